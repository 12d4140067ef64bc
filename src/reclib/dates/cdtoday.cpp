// Today's date from the system clock.
#include "dates/dates.hpp"
#include "platform/platform.hpp"
#include "reclib/dates.h"

namespace {
// Reads the system clock in local time and gives today's date as numbers with the weekday, or as
// text in a chosen style.
constexpr const char kModule[] = "cdtoday";
}  // namespace

using namespace reclib;

RECLIB_EXPORT int16_t DBGETDATE3(int16_t* year, int16_t* month, int16_t* day, int16_t* weekday) {
  return guarded(kModule, [&]() -> Status {
    if (!year || !month || !day || !weekday) return RL_FAIL(code::kNullPointer);
    // One reading supplies all four values, so they belong to the same day even when the call runs
    // across midnight.
    const platform::LocalTime now = platform::local_now();
    *year = static_cast<int16_t>(now.year);
    *month = static_cast<int16_t>(now.month);
    *day = static_cast<int16_t>(now.day);
    *weekday = static_cast<int16_t>(now.weekday);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETDATESTR(char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    if (!text) return RL_FAIL(code::kNullPointer);
    const platform::LocalTime now = platform::local_now();
    cal::DateText out;
    // The text is built in a local first, so on failure the host's buffer keeps what it had. A
    // wrong style and an unusable clock date get different codes.
    switch (cal::format_date(style, {now.year, now.month, now.day}, out)) {
      case cal::Outcome::kOk: break;
      case cal::Outcome::kBadStyle: return RL_FAIL(code::kInvalidCommand);
      default: return RL_FAIL(code::kInvalidDate);  // a clock outside years 0-9999
    }
    copy_name(text, out.view());
    return set_code(0);
  });
}
