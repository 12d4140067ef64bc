// DBCLDATETOKEY and DBCLKEYTODATE: date keys are the date written YYYYMMDD.
#include "dates/calendar.hpp"
#include "dates/dates.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Converts between dates as the caller writes them and eight-character date keys, going through
// cal::Date in both directions. Blank dates skip the parser and become eight blanks either way.
// With year, month and day in that order, comparing keys as text also compares the dates: 5 March
// 2024 gives 20240305.
constexpr const char kModule[] = "ckdate";
constexpr int kKeyStyle = 4;  // YYYYMMDD

// Stops at a NUL or after n characters, so an empty text counts as blank too.
bool blank(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n && s[i]; ++i)
    if (s[i] != ' ') return false;
  return true;
}
}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLDATETOKEY(char* key, const char* date, uint16_t date_style) {
  return guarded(kModule, [&]() -> Status {
    if (!key || !date) return RL_FAIL(code::kNullPointer);
    DBLoadTask();
    if (blank(date, cal::kMaxDateText + 1)) {
      // Nine bytes: eight blanks and the terminator, so the caller's buffer needs room for both.
      std::memcpy(key, "        ", 9);
      return set_code(0);
    }
    cal::Date d;
    Status st = DBStrDateTo3(date, date_style, d);
    if (st < 0) return st;
    cal::DateText text;
    cal::Outcome o = cal::format_date(kKeyStyle, d, text);
    if (o != cal::Outcome::kOk) return RL_FAIL(cal::to_code(o));
    std::memcpy(key, text.c_str(), 9);
    key[8] = '\0';
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBCLKEYTODATE(char* date, uint16_t date_style, const char* key) {
  return guarded(kModule, [&]() -> Status {
    if (!date || !key) return RL_FAIL(code::kNullPointer);
    DBLoadTask();
    if (blank(key, 8)) {
      std::memcpy(date, "        ", 9);
      return set_code(0);
    }
    // The key may come without a terminator, so its eight characters are copied and closed here
    // before parsing.
    char text[9];
    std::memcpy(text, key, 8);
    text[8] = '\0';
    cal::Date d;
    Status st = DBStrDateTo3(text, kKeyStyle, d);
    if (st < 0) return st;
    // Checked only now, so a blank key succeeds whatever the style.
    if (!cal::is_valid_style(date_style)) return RL_FAIL(code::kInvalidCommand);
    cal::DateText out;
    cal::Outcome o = cal::format_date(date_style, d, out);
    if (o != cal::Outcome::kOk) return RL_FAIL(cal::to_code(o));
    std::memcpy(date, out.c_str(), out.size + 1);
    return set_code(0);
  });
}
