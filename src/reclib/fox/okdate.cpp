// DBFPDATETOKEY and DBFPKEYTODATE: date keys are the transformed double of the key day count.
#include <cmath>

#include "dates/calendar.hpp"
#include "dates/dates.hpp"
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Converts between date text and date keys, with kBlankDateKey standing for a blank date in both
// directions. Text is parsed, checked and turned into a day number whose double becomes the key;
// the way back reverses this and refuses numbers that give no date.
constexpr const char kModule[] = "okdate";

// An empty text counts as blank, and at most kMaxDateText + 1 characters are looked at.
bool blank_text(const char* s) {
  for (std::size_t i = 0; i <= cal::kMaxDateText && s[i]; ++i)
    if (s[i] != ' ') return false;
  return true;
}
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status to_key(char* key, const char* date, std::uint16_t style) {
  if (!key || !date) return RL_FAIL(code::kNullPointer);
  DBLoadTask();
  auto* out = reinterpret_cast<std::uint8_t*>(key);
  if (blank_text(date)) {
    std::memcpy(out, kBlankDateKey, 8);
    return set_code(0);
  }
  cal::Date d;
  Status st = DBStrDateTo3(date, style, d);
  if (st < 0) return st;
  if (!cal::is_valid_date(d)) return RL_FAIL(code::kInvalidDate);
  double_to_key(static_cast<double>(cal::key_day(d)), out);
  return set_code(0);
}

Status from_key(char* date, std::uint16_t style, const char* key) {
  if (!date || !key) return RL_FAIL(code::kNullPointer);
  DBLoadTask();
  // Checked before the blank key, because the width of the blank text depends on the style.
  if (!cal::is_valid_style(style)) return RL_FAIL(code::kInvalidCommand);
  if (std::memcmp(key, kBlankDateKey, 8) == 0) {
    const std::size_t n = cal::date_text_length(style);
    std::memset(date, ' ', n);
    date[n] = '\0';
    return set_code(0);
  }
  const double day = std::trunc(key_to_double(reinterpret_cast<const std::uint8_t*>(key)));
  cal::Date d;
  // The negated range also refuses a NaN and keeps the cast within 32 bits. A stored 1.9 was
  // truncated to day 1 and passes the range; 0.9 became 0 and is refused.
  if (!(day >= 1 && day <= 2147483647.0) || !cal::date_of_key_day(static_cast<std::int32_t>(day), d))
    return RL_FAIL(code::kInvalidDate);
  cal::DateText text;
  cal::Outcome o = cal::format_date(style, d, text);
  if (o != cal::Outcome::kOk) return RL_FAIL(cal::to_code(o));
  // The caller's buffer is written only here, so a failed conversion leaves it unchanged.
  std::memcpy(date, text.c_str(), text.size + 1);
  return set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPDATETOKEY(char* key, const char* date, uint16_t date_style) {
  return guarded(kModule, [&]() -> Status { return to_key(key, date, date_style); });
}
RECLIB_EXPORT int16_t DBFBDATETOKEY(char* key, const char* date, uint16_t date_style) {
  return guarded(kModule, [&]() -> Status { return to_key(key, date, date_style); });
}
RECLIB_EXPORT int16_t DBFPKEYTODATE(char* date, uint16_t date_style, const char* key) {
  return guarded(kModule, [&]() -> Status { return from_key(date, date_style, key); });
}
RECLIB_EXPORT int16_t DBFBKEYTODATE(char* date, uint16_t date_style, const char* key) {
  return guarded(kModule, [&]() -> Status { return from_key(date, date_style, key); });
}
