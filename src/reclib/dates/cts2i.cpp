// Time texts to times of day, and the seconds between two time texts.
#include <cstdlib>

#include "dates/dates.hpp"
#include "reclib/dates.h"

namespace {
// Parses time texts into hour, minute and second, checks them, and measures the seconds between
// two of them. The exports share DBStrTimeTo3, which logs its own failures, so they pass a
// negative status on unchanged.
constexpr const char kModule[] = "cts2i";
}  // namespace

namespace reclib {

Status DBStrTimeTo3(const char* text, int style, cal::Time& out) {
  if (!text) return RL_FAIL(code::kNullPointer);
  // Unlike the date parser, this has no warning for an empty text: anything but success or a wrong
  // style ends as kInvalidTime.
  switch (cal::parse_time(text, style, out)) {
    case cal::Outcome::kOk: return set_code(0);
    case cal::Outcome::kBadStyle: return RL_FAIL(code::kInvalidCommand);
    default: return RL_FAIL(code::kInvalidTime);
  }
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBSTRTIMETO3(int16_t* hour, int16_t* minute, int16_t* second,
                                   const char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    if (!hour || !minute || !second) return RL_FAIL(code::kNullPointer);
    cal::Time t;
    const Status st = DBStrTimeTo3(text, style, t);
    if (st < 0) return st;
    *hour = static_cast<int16_t>(t.hour);
    *minute = static_cast<int16_t>(t.minute);
    *second = static_cast<int16_t>(t.second);
    return st;
  });
}

RECLIB_EXPORT int16_t DBISVALIDTIMESTR(const char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    cal::Time t;
    return DBStrTimeTo3(text, style, t);
  });
}

// Both times are taken as lying in the same day, with no wrap at midnight: 23:59:00 and 00:01:00
// are 86340 and 60 seconds into the day and give 86280, not 120.
RECLIB_EXPORT int16_t DBSECONDSBETWEENSTR(int32_t* seconds, const char* first,
                                          int16_t first_style, const char* second,
                                          int16_t second_style) {
  return guarded(kModule, [&]() -> Status {
    cal::Time a, b;
    const Status sa = DBStrTimeTo3(first, first_style, a);
    if (sa < 0) return sa;
    const Status sb = DBStrTimeTo3(second, second_style, b);
    if (sb < 0) return sb;
    // The pointer is checked after both parses, so a bad text is reported ahead of a null output.
    if (!seconds) return RL_FAIL(code::kNullPointer);
    *seconds = std::abs(cal::seconds_of_day(a) - cal::seconds_of_day(b));
    return set_code(0);
  });
}
