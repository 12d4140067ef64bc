// Date keys: DBD3DATETOKEY, DBD3KEYTODATE and the day count of NDX date keys,
// trunc((year - 1) x 365.25) + day of the year + 1721410 (the Julian day number for 1901-2100).
#include <cmath>
#include <cstring>

#include "dates/calendar.hpp"
#include "dates/dates.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nkdate";
constexpr std::int64_t kBase = 1721410;

std::int64_t days_before(std::int64_t year) { return static_cast<std::int64_t>(std::trunc((year - 1) * 365.25)); }
}  // namespace

double date_key(int year, int month, int day) {
  // (year - 1) x 1461 / 4 truncates as trunc((year - 1) x 365.25) does, without the doubles.
  return static_cast<double>((std::int64_t{year} - 1) * 1461 / 4 + cal::day_of_year(year, month, day) + kBase);
}

bool key_date(double key, int& year, int& month, int& day) {
  if (!std::isfinite(key) || key < 0 || key > 1.0e9) return false;
  std::int64_t n = static_cast<std::int64_t>(std::trunc(key)) - kBase;
  std::int64_t y = static_cast<std::int64_t>(std::floor((n - 1) / 365.25)) + 1;
  while (y > -1 && days_before(y) >= n) --y;
  while (days_before(y + 1) < n) ++y;
  if (y < cal::kMinYear || y > cal::kMaxYear) return false;
  int left = static_cast<int>(n - days_before(y));
  int yy = static_cast<int>(y);
  // The scheme gives century years 366 numbers; the one Gregorian lacks reads as 31 December.
  if (left > cal::days_in_year(yy)) left = cal::days_in_year(yy);
  int m = 1;
  while (left > cal::days_in_month(yy, m)) left -= cal::days_in_month(yy, m++);
  year = yy;
  month = m;
  day = left;
  return true;
}

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3DATETOKEY(void* key, const char* date, uint16_t date_style) {
  return guarded(kModule, [&]() -> Status {
    if (!key || !date) return RL_FAIL(code::kNullPointer);
    cal::Date d;
    Status st = DBStrDateTo3(date, date_style, d);
    if (st < 0) return st;
    double k = st == code::kWarnEmpty ? kBlankDateKey : date_key(d.year, d.month, d.day);
    std::memcpy(key, &k, sizeof k);
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBD3KEYTODATE(char* date, uint16_t date_style, const void* key) {
  return guarded(kModule, [&]() -> Status {
    if (!date || !key) return RL_FAIL(code::kNullPointer);
    double k = 0;
    std::memcpy(&k, key, sizeof k);
    if (!cal::is_valid_style(date_style)) return RL_FAIL(code::kInvalidCommand);
    if (k == kBlankDateKey) {
      // The blank date reads back as the empty text that DBD3DATETOKEY takes for it.
      date[0] = '\0';
      return set_code(0);
    }
    cal::Date d;
    if (!key_date(k, d.year, d.month, d.day)) return RL_FAIL(code::kInvalidDate);
    cal::DateText text;
    cal::Outcome o = cal::format_date(date_style, d, text);
    if (o != cal::Outcome::kOk) return RL_FAIL(cal::to_code(o));
    std::memcpy(date, text.c_str(), text.size + 1);
    return set_code(0);
  });
}
