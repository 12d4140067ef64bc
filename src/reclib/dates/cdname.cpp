// Weekday and month names, leap years and month lengths.
#include "dates/dates.hpp"
#include "reclib/dates.h"

namespace {
// Looks up weekday and month names and answers leap-year and month-length questions from plain
// numbers. The range checks come before the cal lookups, and a number out of range gives
// kInvalidDate with the output left alone.
constexpr const char kModule[] = "cdname";
}  // namespace

using namespace reclib;

RECLIB_EXPORT int16_t DBDAYOFWEEK(char* name, int16_t weekday) {
  return guarded(kModule, [&]() -> Status {
    if (!name) return RL_FAIL(code::kNullPointer);
    // Weekdays count from 0 to 6, while months below count from 1 to 12.
    if (weekday < 0 || weekday > 6) return RL_FAIL(code::kInvalidDate);
    copy_name(name, cal::weekday_name(weekday));
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBMONTHTOSTR(char* name, int16_t month) {
  return guarded(kModule, [&]() -> Status {
    if (!name) return RL_FAIL(code::kNullPointer);
    if (month < 1 || month > 12) return RL_FAIL(code::kInvalidDate);
    copy_name(name, cal::month_name(month));
    return set_code(0);
  });
}

// The answer is the result itself; the task's code is left alone.
RECLIB_EXPORT int16_t DBISLEAPYEAR(int16_t year) { return cal::is_leap_year(year) ? 1 : 0; }

RECLIB_EXPORT int16_t DBDAYSINMONTH(int16_t* days, int16_t year, int16_t month) {
  return guarded(kModule, [&]() -> Status {
    if (!days) return RL_FAIL(code::kNullPointer);
    // The year matters for February: 2023 gives 28 days and 2024 gives 29. Year 0 is refused.
    if (year < 1 || year > cal::kMaxYear || month < 1 || month > 12)
      return RL_FAIL(code::kInvalidDate);
    *days = static_cast<int16_t>(cal::days_in_month(year, month));
    return set_code(0);
  });
}
