// Drives one whole run with arguments and a USERINFO.BBS taken from the input, against an
// in-memory file whose opens, reads and writes fail as the input says. Whatever happens, the
// bytes outside the speed and port fields must come out as they went in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dos_file.hpp"
#include "record.hpp"
#include "run.hpp"

namespace {

class MemoryFile final : public portspd::FileService {
 public:
  MemoryFile(std::vector<std::uint8_t> content, std::uint32_t failures)
      : content(std::move(content)), failures_(failures) {}

  std::vector<std::uint8_t> content;
  int writes = 0;

  bool exists(const std::string&) override { return !fail(); }
  int open(const std::string&, int& handle) override {
    handle = fail() ? -1 : 3;
    return handle < 0 ? 32 : 0;
  }
  int read_start(int, std::span<std::uint8_t> buffer, std::size_t& got) override {
    got = 0;
    if (fail()) return 30;
    got = std::min(buffer.size(), content.size());
    std::copy_n(content.begin(), got, buffer.begin());
    return 0;
  }
  int write_start(int, std::span<const std::uint8_t> data) override {
    if (fail()) return 29;
    ++writes;
    if (content.size() < data.size()) content.resize(data.size());
    std::copy(data.begin(), data.end(), content.begin());
    return 0;
  }
  void close(int) override {}
  void pause_between_tries() override {}

 private:
  // One bit of the input per operation decides whether it fails.
  bool fail() {
    const bool f = (failures_ & 1u) != 0;
    failures_ >>= 1;
    return f;
  }
  std::uint32_t failures_;
};

// Splits off the text up to the next NUL byte.
std::string_view take_field(std::string_view& rest) {
  const auto end = rest.find('\0');
  const std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::uint32_t failures = 0;
  for (int i = 0; i < 4; ++i) failures = (failures << 8) | data[i];
  const std::uint8_t arg_count = data[4] % 5;
  std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);

  std::vector<std::string_view> args;
  for (int i = 0; i < arg_count; ++i) args.push_back(take_field(rest));
  const std::vector<std::uint8_t> original(rest.begin(), rest.end());

  MemoryFile file(original, failures);
  std::ostringstream out, diag;
  const int code = portspd::run(args, file, out, diag);
  if (code != 0 && code != 1) std::abort();
  if (code == 1 && file.writes != 0) std::abort();

  const std::size_t expected_size = file.writes ? std::max(original.size(), portspd::kRecordSize)
                                                : original.size();
  if (file.content.size() != expected_size) std::abort();
  for (std::size_t i = 0; i < file.content.size(); ++i) {
    const bool speed = i >= portspd::kSpeedOffset &&
                       i < portspd::kSpeedOffset + portspd::kSpeedWidth;
    const bool port = i == portspd::kPortOffset;
    if (file.writes && (speed || port)) continue;
    const std::uint8_t before = i < original.size() ? original[i] : 0;
    if (file.content[i] != before) std::abort();
  }
  return 0;
}
