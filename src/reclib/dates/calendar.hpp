// The calendar core: the one place where the library does calendar arithmetic.
//
// Pure functions only (no task state, no I/O, no allocation), all constexpr, so that the date
// exports, the table layer (date fields in the task's style, header stamps) and the index
// families (date keys with their own day counts) share exactly the same rules.
//
//   * Gregorian calendar for every year; valid dates have year 0-9999, month 1-12 and day 1 to the
//     month's length.
//   * Day number n(y, m, d) = days_before(y) + days of months 1..m-1 + d, so 1 January of year 1
//     is day 1 and 31 December 9999 is day 3652059 (kMaxDayNumber). Weekday = n mod 7, 0 = Sunday.
//   * Fifteen date styles (1-15) and two time styles (1 hh:mm:ss, 2 hhmm).
//
// Every fallible routine returns an Outcome whose values are the library's own status codes, so
// a caller inside the library can hand it on with static_cast<Status>.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace reclib::cal {

// Results of the conversions; the values are the library's status codes.
enum class Outcome : std::int16_t {
  kOk = 0,
  kEmpty = 202,      // empty date text: the date is 0, 0, 0 ("WARNING - file is empty")
  kBadStyle = -212,  // style out of range ("ERROR - invalid command")
  kBadDate = -215,   // "ERROR - invalid date"
  kBadTime = -216,   // "ERROR - invalid time"
};

constexpr std::int16_t to_code(Outcome o) { return static_cast<std::int16_t>(o); }

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  friend constexpr bool operator==(const Date&, const Date&) = default;
};

struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend constexpr bool operator==(const Time&, const Time&) = default;
};

constexpr int kMinYear = 0;
constexpr int kMaxYear = 9999;
constexpr std::int32_t kMinDayNumber = 1;        // 1 January of year 1
constexpr std::int32_t kMaxDayNumber = 3652059;  // 31 December 9999
// Astronomical Julian day number of day number 0 (JDN = day number + this), the day count that
// dBASE, Clipper and FoxPro use for their date keys.
constexpr std::int32_t kJulianDayOffset = 1721425;

constexpr int kMinStyle = 1;
constexpr int kMaxStyle = 15;
constexpr int kMinTimeStyle = 1;
constexpr int kMaxTimeStyle = 2;

// Longest date text (without terminator) and longest time text.
constexpr std::size_t kMaxDateText = 10;
constexpr std::size_t kMaxTimeText = 8;

// ---- calendar ------------------------------------------------------------------------------

constexpr bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Length of a month, 0 for a month outside 1-12.
constexpr int days_in_month(int year, int month) {
  constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kLengths[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

constexpr int days_in_year(int year) { return is_leap_year(year) ? 366 : 365; }

constexpr bool is_valid_date(int year, int month, int day) {
  return year >= kMinYear && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in_month(year, month);
}
constexpr bool is_valid_date(const Date& d) { return is_valid_date(d.year, d.month, d.day); }

// Days before 1 January of `year` counted from day 1 = 1 January of year 1. For years 1 and up
// this is the classic 365 (y-1) + (y-1)/4 - (y-1)/100 + (y-1)/400. Year 0 uses floor division, so
// that its 366 days get distinct numbers (-365 .. 0) instead of 29 February and 1 March sharing one.
constexpr std::int32_t days_before(int year) {
  const std::int32_t y = year - 1;
  auto floor_div = [](std::int32_t a, std::int32_t b) { return a / b - (a % b < 0 ? 1 : 0); };
  return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// Day of the year, 1 for 1 January (the date is not checked).
constexpr int day_of_year(int year, int month, int day) {
  // Days of the common year before each month; a month past December counts the whole year.
  constexpr int kBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  const int m = month < 1 ? 1 : (month > 13 ? 13 : month);
  return day + kBefore[m - 1] + (m > 2 && is_leap_year(year) ? 1 : 0);
}

// Day number of a date (the date is not checked: call is_valid_date first). Dates in year 0
// give -365 .. 0.
constexpr std::int32_t day_number(int year, int month, int day) {
  return days_before(year) + day_of_year(year, month, day);
}
constexpr std::int32_t day_number(const Date& d) { return day_number(d.year, d.month, d.day); }

constexpr bool is_valid_day_number(std::int64_t n) {
  return n >= kMinDayNumber && n <= kMaxDayNumber;
}

// Date of a day number in 1..kMaxDayNumber; false (and `out` untouched) for any other number.
constexpr bool date_of_day_number(std::int32_t n, Date& out) {
  if (!is_valid_day_number(n)) return false;
  // 146097 days in 400 years: the estimate is at most one year off either way.
  int year = static_cast<int>((static_cast<std::int64_t>(n) - 1) * 400 / 146097) + 1;
  while (days_before(year) >= n) --year;
  while (days_before(year + 1) < n) ++year;
  int left = n - days_before(year);  // day of the year
  int month = 1;
  while (left > days_in_month(year, month)) left -= days_in_month(year, month++);
  out = Date{year, month, left};
  return true;
}

// Weekday of a day number, 0 = Sunday (0-6 also for the numbers of year 0).
constexpr int weekday(std::int32_t n) { return static_cast<int>(((n % 7) + 7) % 7); }

// Astronomical Julian day numbers, for the index families' date keys.
constexpr std::int32_t julian_day(std::int32_t day_number) { return day_number + kJulianDayOffset; }
constexpr std::int32_t day_number_of_julian(std::int32_t jdn) { return jdn - kJulianDayOffset; }

// The day count of the xBase date keys (NDX, MDX and FoxPro indexes): trunc((year - 1) x 365.25)
// + day of the year + kKeyDayOffset, the day of the year counting Gregorian leap days. It equals
// the Julian day number from 1901-01-01 to 2100-12-31 (2000-01-01 gives 2451545).
constexpr std::int32_t kKeyDayOffset = 1721410;

// Key day of a date (the date is not checked: call is_valid_date first).
constexpr std::int32_t key_day(const Date& d) {
  return (d.year - 1) * 1461 / 4 + day_of_year(d.year, d.month, d.day) + kKeyDayOffset;
}

// The date of a key day, n = key day - kKeyDayOffset: year = (4n - 1) div 1461 + 1, day of the
// year = n - trunc((year - 1) x 365.25), then the months of that year. (The often quoted
// year = 4n div 1461 + 1 gives day 0 of the next year for 31 December of years divisible by 4.)
// False (and `out` untouched) when the count names no valid date of years 1-9999 that gives
// this key day back.
constexpr bool date_of_key_day(std::int32_t key, Date& out) {
  const std::int64_t n = static_cast<std::int64_t>(key) - kKeyDayOffset;
  if (n < 1 || n > 4 * static_cast<std::int64_t>(kMaxDayNumber)) return false;
  const int year = static_cast<int>((4 * n - 1) / 1461 + 1);
  if (year > kMaxYear) return false;
  int left = static_cast<int>(n - static_cast<std::int64_t>(year - 1) * 1461 / 4);
  int month = 1;
  while (month <= 12 && left > days_in_month(year, month)) left -= days_in_month(year, month++);
  const Date d{year, month, left};
  if (!is_valid_date(d) || key_day(d) != key) return false;
  out = d;
  return true;
}

// ---- names -------------------------------------------------------------------------------------

// "Sunday" .. "Saturday" for 0-6; empty outside.
constexpr std::string_view weekday_name(int weekday) {
  constexpr std::string_view kNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  return weekday >= 0 && weekday <= 6 ? kNames[weekday] : std::string_view{};
}

// "January" .. "December" for 1-12; empty outside.
constexpr std::string_view month_name(int month) {
  constexpr std::string_view kNames[12] = {"January", "February", "March",     "April",
                                           "May",     "June",     "July",      "August",
                                           "September", "October", "November", "December"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : std::string_view{};
}

constexpr bool is_valid_style(int style) { return style >= kMinStyle && style <= kMaxStyle; }

// The style's name as DBGETDEFAULTDATESTYLE reports it; empty outside 1-15.
constexpr std::string_view style_name(int style) {
  constexpr std::string_view kNames[15] = {
      "Gregorian (mm/dd/yy)", "Gregorian (mm/dd/yyyy)", "Julian (yyyy/ddd)",
      "dBASE (yyyymmdd)",     "DMY (ddmmyy)",           "German (dd.mm.yy)",
      "German (dd.mm.yyyy)",  "British (dd/mm/yy)",     "British (dd/mm/yyyy)",
      "French (dd/mm/yy)",    "French (dd/mm/yyyy)",    "Italian (dd-mm-yy)",
      "Italian (dd-mm-yyyy)", "ENSI (yy.mm.dd)",        "ENSI (yyyy.mm.dd)"};
  return is_valid_style(style) ? kNames[style - 1] : std::string_view{};
}

// ---- style table -------------------------------------------------------------------------------

namespace detail {

// Order of the three parts in a style's text.
enum class Order : std::uint8_t { kMdy, kDmy, kYmd, kYd };

struct StyleInfo {
  std::uint8_t length;     // formatted length
  std::uint8_t min_len;    // accepted text lengths when parsing
  std::uint8_t max_len;
  char separator;          // 0 for the styles without separators
  bool short_year;         // 2-digit year (0-99 read as 1900-1999)
  bool backslash;          // '\' is read as '/'
  Order order;
};

constexpr StyleInfo kStyles[15] = {
    {8, 6, 8, '/', true, true, Order::kMdy},     // 1 mm/dd/yy
    {10, 8, 10, '/', false, true, Order::kMdy},  // 2 mm/dd/yyyy
    {8, 8, 8, '/', false, true, Order::kYd},     // 3 yyyy/ddd
    {8, 8, 8, 0, false, false, Order::kYmd},     // 4 yyyymmdd
    {6, 6, 6, 0, true, false, Order::kDmy},      // 5 ddmmyy
    {8, 6, 8, '.', true, false, Order::kDmy},    // 6 dd.mm.yy
    {10, 8, 10, '.', false, false, Order::kDmy}, // 7 dd.mm.yyyy
    {8, 6, 8, '/', true, false, Order::kDmy},    // 8 dd/mm/yy
    {10, 8, 10, '/', false, false, Order::kDmy}, // 9 dd/mm/yyyy
    {8, 6, 8, '/', true, false, Order::kDmy},    // 10 dd/mm/yy
    {10, 8, 10, '/', false, false, Order::kDmy}, // 11 dd/mm/yyyy
    {8, 6, 8, '-', true, false, Order::kDmy},    // 12 dd-mm-yy
    {10, 8, 10, '-', false, false, Order::kDmy}, // 13 dd-mm-yyyy
    {8, 6, 8, '.', true, false, Order::kYmd},    // 14 yy.mm.dd
    {10, 8, 10, '.', false, false, Order::kYmd}, // 15 yyyy.mm.dd
};

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal integer as the C library reads one: leading white space skipped, an optional sign,
// then digits up to the first other character. Saturates instead of overflowing.
constexpr int read_int(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 1000000000) v = 1000000000;
  }
  return static_cast<int>(negative ? -v : v);
}

// Writes `value` (0 <= value < 10^width) with leading zeros.
constexpr char* put_digits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace detail

// Length of a style's text (6, 8 or 10); 0 for a style outside 1-15.
constexpr std::size_t date_text_length(int style) {
  return is_valid_style(style) ? detail::kStyles[style - 1].length : 0;
}

// A formatted text: NUL-terminated in `text`, `size` characters long.
template <std::size_t N>
struct Text {
  std::array<char, N + 1> text{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {text.data(), size}; }
  constexpr const char* c_str() const { return text.data(); }
};
using DateText = Text<kMaxDateText>;
using TimeText = Text<kMaxTimeText>;

// ---- date texts --------------------------------------------------------------------------------

// Formats a date in a style: kBadDate for an invalid date (checked first), kBadStyle for a style
// outside 1-15; `out` is written only on success.
constexpr Outcome format_date(int style, const Date& d, DateText& out) {
  if (!is_valid_date(d)) return Outcome::kBadDate;
  if (!is_valid_style(style)) return Outcome::kBadStyle;
  const detail::StyleInfo& s = detail::kStyles[style - 1];
  const int year = s.short_year ? d.year % 100 : d.year;
  const int year_width = s.short_year ? 2 : 4;
  DateText t;
  char* p = t.text.data();
  auto sep = [&p, &s]() {
    if (s.separator) *p++ = s.separator;
  };
  switch (s.order) {
    case detail::Order::kMdy:
      p = detail::put_digits(p, d.month, 2);
      sep();
      p = detail::put_digits(p, d.day, 2);
      sep();
      p = detail::put_digits(p, year, year_width);
      break;
    case detail::Order::kDmy:
      p = detail::put_digits(p, d.day, 2);
      sep();
      p = detail::put_digits(p, d.month, 2);
      sep();
      p = detail::put_digits(p, year, year_width);
      break;
    case detail::Order::kYmd:
      p = detail::put_digits(p, year, year_width);
      sep();
      p = detail::put_digits(p, d.month, 2);
      sep();
      p = detail::put_digits(p, d.day, 2);
      break;
    case detail::Order::kYd:
      p = detail::put_digits(p, year, 4);
      sep();
      p = detail::put_digits(p, day_of_year(d.year, d.month, d.day), 3);
      break;
  }
  *p = '\0';
  t.size = static_cast<std::size_t>(p - t.text.data());
  out = t;
  return Outcome::kOk;
}

// The usual stored date, eight digits "yyyymmdd", read as one 8-byte word: false (and `out`
// untouched) when any byte is not a digit. The date itself is not checked. Index builds read
// one per record; parse_date gives the same parts for such a text.
inline bool stored_date_digits(const char* p, Date& out) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  // Every byte 0x30-0x39: its high nibble is 3, and still 3 after adding 6.
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
  if ((x & kHigh) != kThrees || ((x + 0x0606060606060606ull) & kHigh) != kThrees) return false;
  const std::uint64_t d = x - kThrees;
  // Byte 2k becomes the two-digit number of characters 2k and 2k+1 (at most 99: no carry).
  const std::uint64_t pairs = d * 10 + (d >> 8);
  out.year = static_cast<int>((pairs & 0xFF) * 100 + ((pairs >> 16) & 0xFF));
  out.month = static_cast<int>((pairs >> 32) & 0xFF);
  out.day = static_cast<int>((pairs >> 48) & 0xFF);
  return true;
}

// Parses a date text in a style.
//   * empty or all-space text: kEmpty and 0, 0, 0 (before the style is looked at);
//   * style outside 1-15: kBadStyle;
//   * length (leading spaces included) outside the style's range: kBadDate;
//   * styles 4 and 5 take their parts by position; the others drop every space (styles 1-3 also
//     read '\' as '/'), take a text of only the separators as empty, and split at the first and
//     second separator (kBadDate when one is missing);
//   * 2-digit-year styles read years 0-99 as 1900-1999;
//   * the result must be a valid date, else kBadDate.
// `out` is written on kOk and kEmpty only.
constexpr Outcome parse_date(std::string_view text, int style, Date& out) {
  bool blank = true;
  for (char c : text)
    if (c != ' ') {
      blank = false;
      break;
    }
  if (blank) {
    out = Date{};
    return Outcome::kEmpty;
  }
  if (!is_valid_style(style)) return Outcome::kBadStyle;
  const detail::StyleInfo& s = detail::kStyles[style - 1];
  if (text.size() < s.min_len || text.size() > s.max_len) return Outcome::kBadDate;

  Date d;
  if (s.separator == 0) {
    if (style == 4 && text.size() == 8 && detail::all_digits(text)) {
      // The usual stored date: eight digits, read without the general integer reader.
      auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
      d.year = two(0) * 100 + two(2);
      d.month = two(4);
      d.day = two(6);
    } else if (style == 4) {
      d.year = detail::read_int(text.substr(0, 4));
      d.month = detail::read_int(text.substr(4, 2));
      d.day = detail::read_int(text.substr(6, 2));
    } else {
      d.day = detail::read_int(text.substr(0, 2));
      d.month = detail::read_int(text.substr(2, 2));
      d.year = detail::read_int(text.substr(4, 2));
    }
  } else {
    // At most 10 characters: the length was checked above.
    char buf[kMaxDateText] = {};
    std::size_t n = 0;
    for (char c : text) {
      if (c == ' ') continue;
      buf[n++] = (s.backslash && c == '\\') ? '/' : c;
    }
    const std::string_view rest(buf, n);
    const std::size_t separators = s.order == detail::Order::kYd ? 1 : 2;
    bool only_separators = n == separators;
    for (std::size_t i = 0; i < n && only_separators; ++i) only_separators = buf[i] == s.separator;
    if (only_separators) {
      out = Date{};
      return Outcome::kEmpty;
    }
    const std::size_t first = rest.find(s.separator);
    if (first == std::string_view::npos) return Outcome::kBadDate;
    const std::string_view a = rest.substr(0, first);
    if (s.order == detail::Order::kYd) {
      d.year = detail::read_int(a);
      int left = detail::read_int(rest.substr(first + 1));
      int month = 1;
      while (month <= 12 && left > days_in_month(d.year, month))
        left -= days_in_month(d.year, month++);
      d.month = month;  // 13 when the day of the year is beyond the year's end
      d.day = left;
    } else {
      const std::size_t second = rest.find(s.separator, first + 1);
      if (second == std::string_view::npos) return Outcome::kBadDate;
      const int p1 = detail::read_int(a);
      const int p2 = detail::read_int(rest.substr(first + 1, second - first - 1));
      const int p3 = detail::read_int(rest.substr(second + 1));
      switch (s.order) {
        case detail::Order::kMdy: d = Date{p3, p1, p2}; break;
        case detail::Order::kDmy: d = Date{p3, p2, p1}; break;
        default: d = Date{p1, p2, p3}; break;
      }
    }
  }
  if (s.short_year && d.year >= 0 && d.year <= 99) d.year += 1900;
  if (!is_valid_date(d)) return Outcome::kBadDate;
  out = d;
  return Outcome::kOk;
}

// ---- times -------------------------------------------------------------------------------------

constexpr bool is_valid_time(const Time& t) {
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

constexpr std::int32_t seconds_of_day(const Time& t) {
  return t.hour * 3600 + t.minute * 60 + t.second;
}

// Style 1 hh:mm:ss, style 2 hhmm. kBadTime for an invalid time (checked first), kBadStyle for
// any other style; `out` is written only on success.
constexpr Outcome format_time(int style, const Time& t, TimeText& out) {
  if (!is_valid_time(t)) return Outcome::kBadTime;
  if (style != 1 && style != 2) return Outcome::kBadStyle;
  TimeText r;
  char* p = detail::put_digits(r.text.data(), t.hour, 2);
  if (style == 1) *p++ = ':';
  p = detail::put_digits(p, t.minute, 2);
  if (style == 1) {
    *p++ = ':';
    p = detail::put_digits(p, t.second, 2);
  }
  *p = '\0';
  r.size = static_cast<std::size_t>(p - r.text.data());
  out = r;
  return Outcome::kOk;
}

// Parses a time text: it must be exactly the text format_time writes for the numbers read, except
// that in style 1 a space may stand for the first digit. kBadTime for anything else, kBadStyle
// for a style other than 1 or 2; `out` is written only on success.
constexpr Outcome parse_time(std::string_view text, int style, Time& out) {
  Time t;
  if (style == 1) {
    if (text.size() != 8) return Outcome::kBadTime;
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return Outcome::kBadTime;
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos || second > first + 5) return Outcome::kBadTime;
    t.hour = detail::read_int(text.substr(0, first));
    t.minute = detail::read_int(text.substr(first + 1, second - first - 1));
    t.second = detail::read_int(text.substr(second + 1));
  } else if (style == 2) {
    if (text.size() != 4) return Outcome::kBadTime;
    t.hour = detail::read_int(text.substr(0, 2));
    t.minute = detail::read_int(text.substr(2, 2));
  } else {
    return Outcome::kBadStyle;
  }
  if (!is_valid_time(t)) return Outcome::kBadTime;
  TimeText canonical;
  format_time(style, t, canonical);
  if (canonical.size != text.size()) return Outcome::kBadTime;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == canonical.text[i]) continue;
    if (i == 0 && style == 1 && text[0] == ' ') continue;
    return Outcome::kBadTime;
  }
  out = t;
  return Outcome::kOk;
}

}  // namespace reclib::cal
