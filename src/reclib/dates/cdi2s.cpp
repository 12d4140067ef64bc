// Dates and day numbers to date texts.
#include "dates/dates.hpp"
#include "reclib/dates.h"

namespace {
// Writes a date, given as three parts or as a day number, as text in a chosen style. The text is
// built in a local and copied out only on success, so a refused date or style leaves the host's
// buffer untouched.
constexpr const char kModule[] = "cdi2s";
}  // namespace

using namespace reclib;

RECLIB_EXPORT int16_t DBDATE3TOSTR(char* text, int16_t style, int16_t year, int16_t month,
                                   int16_t day) {
  return guarded(kModule, [&]() -> Status {
    if (!text) return RL_FAIL(code::kNullPointer);
    cal::DateText out;
    switch (cal::format_date(style, {year, month, day}, out)) {
      case cal::Outcome::kOk: break;
      case cal::Outcome::kBadDate: return RL_FAIL(code::kInvalidDate);
      default: return RL_FAIL(code::kInvalidCommand);
    }
    copy_name(text, out.view());
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBLONGDATETOSTR(char* text, int16_t style, int32_t day_number) {
  return guarded(kModule, [&]() -> Status {
    if (!text) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    if (!cal::date_of_day_number(day_number, d)) return RL_FAIL(code::kInvalidDate);
    cal::DateText out;
    // The date was just derived from an accepted day number, so a refusal is put down to the
    // style; DBDATE3TOSTR has to tell the two apart.
    if (cal::format_date(style, d, out) != cal::Outcome::kOk)
      return RL_FAIL(code::kInvalidCommand);
    copy_name(text, out.view());
    return set_code(0);
  });
}
