// Fuzz target of the date and time text parsers: first byte = style, the rest = the text.
// Whatever is accepted must be a valid date or time that formats and reads back the same, and
// the exports must agree with the calendar core.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dates/calendar.hpp"
#include "reclib.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reclib::cal;
  if (size < 1) return 0;
  const int style = static_cast<std::int8_t>(data[0]);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* c_text = text.c_str();  // an embedded NUL ends the text for the exports

  Date d{-1, -1, -1};
  const Outcome o = parse_date(c_text, style, d);
  int16_t y = -1, m = -1, day = -1;
  check(DBSTRDATETO3(&y, &m, &day, c_text, static_cast<int16_t>(style)) == to_code(o));
  if (o == Outcome::kOk) {
    check(is_valid_date(d));
    check(y == d.year && m == d.month && day == d.day);
    DateText t;
    check(format_date(style, d, t) == Outcome::kOk);
    Date back;
    if (parse_date(t.view(), style, back) == Outcome::kOk) {
      check(back.month == d.month && back.day == d.day && back.year % 100 == d.year % 100);
    } else {
      // Only a short year can lose the leap day: 29/02/400 is written 29/02/00 and reads 1900.
      check(t.size < 10 && style != 3 && style != 4 && d.month == 2 && d.day == 29);
    }
    if (d.year >= 1) {
      Date again;
      check(date_of_day_number(day_number(d), again) && again == d);
    }
  } else if (o == Outcome::kEmpty) {
    check(d == Date{});
  }

  Time tm{-1, -1, -1};
  const Outcome ot = parse_time(c_text, style, tm);
  check(DBISVALIDTIMESTR(c_text, static_cast<int16_t>(style)) == to_code(ot));
  if (ot == Outcome::kOk) {
    check(is_valid_time(tm));
    TimeText t;
    check(format_time(style, tm, t) == Outcome::kOk);
    Time back;
    check(parse_time(t.view(), style, back) == Outcome::kOk && back == tm);
  }
  return 0;
}
