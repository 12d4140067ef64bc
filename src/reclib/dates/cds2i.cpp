// Date texts to dates, day numbers, weekdays and calendar facts.
#include "dates/dates.hpp"
#include "reclib/dates.h"

namespace {
constexpr const char kModule[] = "cds2i";
}  // namespace

namespace reclib {

Status DBStrDateTo3(const char* text, int style, cal::Date& out) {
  if (!text) return RL_FAIL(code::kNullPointer);
  switch (cal::parse_date(text, style, out)) {
    case cal::Outcome::kOk: return set_code(0);
    case cal::Outcome::kEmpty: return quiet(code::kWarnEmpty);
    case cal::Outcome::kBadStyle: return RL_FAIL(code::kInvalidCommand);
    default: return RL_FAIL(code::kInvalidDate);
  }
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBSTRDATETO3(int16_t* year, int16_t* month, int16_t* day, const char* text,
                                   int16_t style) {
  return guarded(kModule, [&]() -> Status {
    if (!year || !month || !day) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    const Status st = DBStrDateTo3(text, style, d);
    if (st < 0) return st;
    *year = static_cast<int16_t>(d.year);
    *month = static_cast<int16_t>(d.month);
    *day = static_cast<int16_t>(d.day);
    return st;
  });
}

RECLIB_EXPORT int16_t DBISVALIDDATESTR(const char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    cal::Date d;
    return DBStrDateTo3(text, style, d);
  });
}

// An empty date text has no day number, weekday or month: these calls give the warning 202 and
// store 0.
RECLIB_EXPORT int16_t DBSTRDATETOLONG(int32_t* day_number, const char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    if (!day_number) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    const Status st = DBStrDateTo3(text, style, d);
    if (st < 0) return st;
    *day_number = st == code::kWarnEmpty ? 0 : cal::day_number(d);
    return st;
  });
}

RECLIB_EXPORT int16_t DBSTRDATETOINTDAYWEEK(int16_t* weekday, const char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    if (!weekday) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    const Status st = DBStrDateTo3(text, style, d);
    if (st < 0) return st;
    *weekday = st == code::kWarnEmpty ? 0 : static_cast<int16_t>(cal::weekday(cal::day_number(d)));
    return st;
  });
}

RECLIB_EXPORT int16_t DBDAYSINMONTHSTR(int16_t* days, const char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    if (!days) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    const Status st = DBStrDateTo3(text, style, d);
    if (st < 0) return st;
    *days = st == code::kWarnEmpty ? 0 : static_cast<int16_t>(cal::days_in_month(d.year, d.month));
    return st;
  });
}

// 1 or 0 for the year of the text (the task's code is 0), or the parse's code; an empty text has
// no year and gives the warning 202 rather than a leap-year answer for year 0.
RECLIB_EXPORT int16_t DBISSTRLEAPYEAR(const char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    cal::Date d;
    const Status st = DBStrDateTo3(text, style, d);
    if (st != 0) return st;
    return cal::is_leap_year(d.year) ? 1 : 0;
  });
}
