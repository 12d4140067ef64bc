// The configuration reader on arbitrary bytes: only a RunError (line 6 not a number) may come out,
// and every text stays within its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config.hpp"
#include "dosfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    // Fed in two pieces to exercise a line split across reads.
    visitlog::ConfigReader reader;
    reader.feed(bytes.substr(0, size / 2));
    reader.feed(bytes.substr(size / 2));
    visitlog::Config c = reader.finish();
    if (c.bbs_name.size() > 35 || c.sysop_name.size() > 35 || c.userinfo_path.size() > 64 ||
        c.users_path.size() > 64 || c.today_screen.size() > 255 || c.yesterday_screen.size() > 255 ||
        c.daily_graph.size() > 64 || c.weekly_graph.size() > 64 || c.monthly_graph.size() > 64) {
      std::abort();
    }
  } catch (const visitlog::RunError& e) {
    if (e.code() != 106) std::abort();
  }
  return 0;
}
