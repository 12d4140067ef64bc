// Date texts to names, to other styles, and the days between two date texts.
#include <cstdlib>

#include "dates/dates.hpp"
#include "reclib/dates.h"

namespace {
// Parses date texts through DBStrDateTo3, then turns the result into a weekday or month name, a
// text in another style, or a count of days. A negative status from the parse is already logged,
// so it is returned as it is and nothing is stored.
constexpr const char kModule[] = "cds2s";
}  // namespace

using namespace reclib;

// An empty date text gives the warning 202 and an empty name or text.
RECLIB_EXPORT int16_t DBSTRDATETODAYOFWEEK(char* name, const char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    if (!name) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    const Status st = DBStrDateTo3(text, style, d);
    if (st < 0) return st;
    // An empty text parses to 0, 0, 0, which has no weekday, so the lookup is skipped and the name
    // becomes a lone terminator.
    copy_name(name, st == code::kWarnEmpty ? std::string_view{}
                                           : cal::weekday_name(cal::weekday(cal::day_number(d))));
    return st;
  });
}

RECLIB_EXPORT int16_t DBSTRDATETOMONTH(char* name, const char* text, int16_t style) {
  return guarded(kModule, [&]() -> Status {
    if (!name) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    const Status st = DBStrDateTo3(text, style, d);
    if (st < 0) return st;
    copy_name(name, st == code::kWarnEmpty ? std::string_view{} : cal::month_name(d.month));
    return st;
  });
}

RECLIB_EXPORT int16_t DBCONVERTDATESTR(char* out, int16_t out_style, const char* in,
                                       int16_t in_style) {
  return guarded(kModule, [&]() -> Status {
    if (!out) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    // The input is read completely into d before out is written, so both may point at one buffer
    // if it has room for the new text.
    const Status st = DBStrDateTo3(in, in_style, d);
    if (st < 0) return st;
    if (st == code::kWarnEmpty) {
      out[0] = '\0';
      return st;
    }
    cal::DateText text;
    if (cal::format_date(out_style, d, text) != cal::Outcome::kOk)
      return RL_FAIL(code::kInvalidCommand);
    copy_name(out, text.view());
    return set_code(0);
  });
}

// The count has no sign and leaves out one end: 1 March and 3 March give 2 in either order.
RECLIB_EXPORT int16_t DBDAYSBETWEENSTR(int32_t* days, const char* first, int16_t first_style,
                                       const char* second, int16_t second_style) {
  return guarded(kModule, [&]() -> Status {
    if (!days) return RL_FAIL(code::kNullPointer);
    cal::Date a, b;
    const Status sa = DBStrDateTo3(first, first_style, a);
    if (sa < 0) return sa;
    const Status sb = DBStrDateTo3(second, second_style, b);
    if (sb < 0) return sb;
    // Tested after both parses, so an invalid second text outranks an empty first one. The warning
    // is set again because a good second parse has reset the code to 0. Two equal dates also store
    // 0; the code 202 tells the cases apart.
    if (sa == code::kWarnEmpty || sb == code::kWarnEmpty) {
      *days = 0;
      return quiet(code::kWarnEmpty);
    }
    *days = std::abs(cal::day_number(a) - cal::day_number(b));
    return set_code(0);
  });
}
