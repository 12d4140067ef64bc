// Conversions: DTOS, STR, VAL and DESCEND.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "xfuncs/xfuncs.hpp"

namespace reclib::xfuncs {

std::string str_text(double x, int width, int decimals) {
  width = std::clamp(width, 0, 255);
  decimals = std::clamp(decimals, 0, 255);
  if (!std::isfinite(x)) return std::string(static_cast<std::size_t>(width), '*');
  // The shortest digits that give x back are the number the table holds ("2.675", not the
  // binary value just below it); those digits are rounded half away from zero, as xBase STR does.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed);
  if (r.ec != std::errc()) return std::string(static_cast<std::size_t>(width), '*');
  std::string digits(buf, r.ptr);
  std::size_t point = digits.find('.');
  std::string whole = point == std::string::npos ? digits : digits.substr(0, point);
  std::string frac = point == std::string::npos ? std::string() : digits.substr(point + 1);
  const auto keep = static_cast<std::size_t>(decimals);
  bool up = frac.size() > keep && frac[keep] >= '5';
  frac.resize(keep, '0');
  std::string all = whole + frac;
  if (up) {
    std::size_t k = all.size();
    while (k > 0 && all[k - 1] == '9') all[--k] = '0';
    if (k == 0) all.insert(0, "1");
    else ++all[k - 1];
  }
  whole = all.substr(0, all.size() - keep);
  frac = all.substr(all.size() - keep);
  const bool zero = whole.find_first_not_of('0') == std::string::npos && frac.find_first_not_of('0') == std::string::npos;
  std::string text = (x < 0 && !zero ? "-" : "") + whole + (keep ? "." + frac : "");
  if (static_cast<int>(text.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

double val_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t from = i;
  bool point = false;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || (s[i] == '.' && !point))) {
    point = point || s[i] == '.';
    ++i;
  }
  double v = 0;
  std::from_chars(s.data() + from, s.data() + i, v, std::chars_format::fixed);  // nothing read: 0
  return negative ? -v : v;
}

std::int16_t fn_dtos(EvalTerm* t) {
  Value v;
  if (std::int16_t st = read_argument(t, v); st < 0) return st;
  if (v.type() != 'D') return kBadExpr;
  if (std::int16_t st = expect(t, ')'); st < 0) return st;
  return give_text(t, v.date8());
}

std::int16_t fn_str(EvalTerm* t) {
  Value v;
  if (std::int16_t st = read_argument(t, v); st < 0) return st;
  if (!v.is_number()) return kBadExpr;
  std::int16_t width = 10, decimals = 0;
  if (*t->cursor == ',') {
    if (std::int16_t st = DBGETVALUE(&width); st < 0) return st;
    if (*t->cursor == ',')
      if (std::int16_t st = DBGETVALUE(&decimals); st < 0) return st;
  }
  if (std::int16_t st = expect(t, ')'); st < 0) return st;
  return give_text(t, str_text(v.number(), width, decimals));
}

std::int16_t fn_val(EvalTerm* t) {
  Value v;
  if (std::int16_t st = read_argument(t, v); st < 0) return st;
  if (v.type() != 'C') return kBadExpr;
  if (std::int16_t st = expect(t, ')'); st < 0) return st;
  return give_number(t, val_number(v.text()));
}

// Keys that sort the other way round. Text: every byte b becomes 256 - b, with 0 kept, which is
// what the Clipper indexes that use DESCEND hold; numbers change sign; a date becomes the
// negated day number; a logical its opposite.
std::int16_t fn_descend(EvalTerm* t) {
  Value v;
  if (std::int16_t st = read_argument(t, v); st < 0) return st;
  if (std::int16_t st = expect(t, ')'); st < 0) return st;
  switch (v.type()) {
    case 'C': {
      std::string s(v.text());
      for (auto& c : s) {
        const auto b = static_cast<unsigned char>(c);
        c = static_cast<char>(b == 0 ? 0 : 256 - b);
      }
      // 256 - b is never 0 for a byte above 0: the text keeps its length through the NUL end.
      return give_text(t, s);
    }
    case 'N':
    case 'F': return give_number(t, -v.number());
    case 'D': {
      const std::string d = v.date8();
      std::int32_t day = 0;
      if (d != "        " && DBSTRDATETOLONG(&day, d.c_str(), 4) != 0) day = 0;
      return give_number(t, -static_cast<double>(day));
    }
    case 'L': return give_logical(t, !v.logical());
    default: return kBadExpr;
  }
}

}  // namespace reclib::xfuncs
