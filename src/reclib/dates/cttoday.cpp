// The time of day from the system clock.
#include "dates/dates.hpp"
#include "platform/platform.hpp"
#include "reclib/dates.h"

namespace {
// Reads the local time of day from the system clock and gives it as numbers down to hundredths, or
// as text in a chosen style.
constexpr const char kModule[] = "cttoday";
}  // namespace

using namespace reclib;

RECLIB_EXPORT int16_t DBGETTIME3(int16_t* hour, int16_t* minute, int16_t* second,
                                 int16_t* hundredths) {
  return guarded(kModule, [&]() -> Status {
    if (!hour || !minute || !second || !hundredths) return RL_FAIL(code::kNullPointer);
    // A single reading keeps the parts consistent: separate ones could mix 10:59 and 11:00 into
    // 10:00. The second is passed on as the clock gives it, without the cap at 59 that
    // DBGETTIMESTR applies.
    const platform::LocalTime now = platform::local_now();
    *hour = static_cast<int16_t>(now.hour);
    *minute = static_cast<int16_t>(now.minute);
    *second = static_cast<int16_t>(now.second);
    *hundredths = static_cast<int16_t>(now.hundredths);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETTIMESTR(char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    if (!text) return RL_FAIL(code::kNullPointer);
    const platform::LocalTime now = platform::local_now();
    // A leap second (60) is shown as 59: the text must stay a valid time.
    const cal::Time t{now.hour, now.minute, now.second > 59 ? 59 : now.second};
    cal::TimeText out;
    // With the second capped, a refusal other than the style means the clock's own values did not
    // form a valid time.
    switch (cal::format_time(style, t, out)) {
      case cal::Outcome::kOk: break;
      case cal::Outcome::kBadStyle: return RL_FAIL(code::kInvalidCommand);
      default: return RL_FAIL(code::kInvalidTime);
    }
    copy_name(text, out.view());
    return set_code(0);
  });
}
