// VISITLOG.DAT and VISITORS.DAT images on arbitrary bytes, turned into the screens drawn from them:
// no crash, and the plain files never carry an escape byte taken from the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "data_files.hpp"
#include "graphs.hpp"
#include "screens.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);

  // The same bytes serve twice, here as a call log and further down as usage records, so one input
  // drives both decoders.
  auto log = visitlog::decode_call_log(bytes);
  visitlog::CallerScreenInput in;
  in.bbs_name = "Fuzz BBS";
  in.sysop_name = "Sysop";
  in.day_word = "Today";
  in.today = visitlog::Date{2026, 3, 10};
  // The signed cast lets the count go negative: a first byte of 0xFF asks for -1 callers.
  in.callers_to_print = size > 0 ? static_cast<std::int8_t>(data[0]) : 20;
  in.allow_local = size % 2 == 0;
  visitlog::ScreenPair s = visitlog::render_caller_screen(in, log, visitlog::colour_pair(1 + static_cast<int>(size % 9)));
  if (s.plain.find('\x1b') != std::string::npos) std::abort();

  std::vector<visitlog::HourCounters> days;
  // Stepping by whole records keeps first<> inside the span; a partial record at the end is
  // ignored.
  for (std::size_t at = 0; at + visitlog::kUsageRecordSize <= size; at += visitlog::kUsageRecordSize) {
    days.push_back(visitlog::decode_usage(bytes.subspan(at).first<visitlog::kUsageRecordSize>()).minutes);
  }
  // With no whole record, days.size() - 1 below would wrap around.
  if (!days.empty()) {
    // The length alone shapes the call: 1000 bytes give 16:40, 1000, false and true.
    visitlog::UsageCall call{{static_cast<int>(size % 24), static_cast<int>(size % 60)}, static_cast<int>(size % 1500),
                             size % 3 == 0, size % 5 == 0};
    // Decoded again because days keeps just the minutes, while the update takes the full record.
    visitlog::DayUsageRecord last = visitlog::decode_usage(bytes.subspan((days.size() - 1) * visitlog::kUsageRecordSize)
                                                               .first<visitlog::kUsageRecordSize>());
    auto update = visitlog::plan_usage_update(last, days.size(), call, in.today);
    // A counter the update changed is never negative; new records hold no negative counter.
    for (std::size_t i = 0; i < update.records.size(); ++i) {
      for (std::size_t hour = 0; hour < 24; ++hour) {
        auto now = update.records[i].minutes[hour];
        // Record 0 is compared with the stored one, since a negative counter from the input may
        // stay there untouched.
        bool changed = i > 0 || now != last.minutes[hour];
        if (changed && now < 0) std::abort();
      }
    }
    auto range = visitlog::graph_range(days.size(), 1 + static_cast<int>(size % 31));
    // This must come before subspan, which has undefined behaviour past the end.
    if (range.first + range.taken > days.size()) std::abort();
    visitlog::BarHeights h = visitlog::bar_heights(std::span(days).subspan(range.first, range.taken), range.days);
    for (int v : h) {
      if (v < 0 || v > 10) std::abort();
    }
    visitlog::render_graph(visitlog::graph_title(in.bbs_name, "Yesterday"), h, visitlog::colour_pair(5));
  }
  return 0;
}
