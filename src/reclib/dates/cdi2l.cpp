// Dates to day numbers and back; weekdays of day numbers.
#include "dates/dates.hpp"
#include "reclib/dates.h"

namespace {
// Converts a year, month and day to a single day number and back, and gets the weekday of such a
// number. Each export checks its output pointers, then has cal judge the date or number, and
// stores only once both pass, so a failed call leaves the host's variables as they were.
constexpr const char kModule[] = "cdi2l";
}  // namespace

using namespace reclib;

RECLIB_EXPORT int16_t DBDATE3TOLONG(int32_t* day_number, int16_t year, int16_t month,
                                    int16_t day) {
  return guarded(kModule, [&]() -> Status {
    if (!day_number) return RL_FAIL(code::kNullPointer);
    if (!cal::is_valid_date(year, month, day)) return RL_FAIL(code::kInvalidDate);
    *day_number = cal::day_number(year, month, day);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBLONGDATETO3(int16_t* year, int16_t* month, int16_t* day,
                                    int32_t day_number) {
  return guarded(kModule, [&]() -> Status {
    if (!year || !month || !day) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    // The date goes to a local first, so the host gets all three parts or none.
    if (!cal::date_of_day_number(day_number, d)) return RL_FAIL(code::kInvalidDate);
    *year = static_cast<int16_t>(d.year);
    *month = static_cast<int16_t>(d.month);
    *day = static_cast<int16_t>(d.day);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBLONGDATETODAYOFWEEK(int16_t* weekday, int32_t day_number) {
  return guarded(kModule, [&]() -> Status {
    if (!weekday) return RL_FAIL(code::kNullPointer);
    // The range check must come before cal::weekday, whose result is stored without a further
    // look.
    if (!cal::is_valid_day_number(day_number)) return RL_FAIL(code::kInvalidDate);
    *weekday = static_cast<int16_t>(cal::weekday(day_number));
    return set_code(0);
  });
}
