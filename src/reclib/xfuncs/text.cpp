// Text functions: UPPER, LOWER, TRIM/RTRIM, LTRIM, ALLTRIM, and quoted literals.
#include <string>

#include "xfuncs/xfuncs.hpp"

namespace reclib::xfuncs {
namespace {

// One C argument and the closing parenthesis.
std::int16_t text_argument(EvalTerm* t, Value& v) {
  if (std::int16_t st = read_argument(t, v); st < 0) return st;
  if (v.type() != 'C') return kBadExpr;
  return expect(t, ')');
}

template <class F>
std::int16_t map_text(EvalTerm* t, F change) {
  Value v;
  if (std::int16_t st = text_argument(t, v); st < 0) return st;
  return give_text(t, change(std::string(v.text())));
}

std::string trim_right(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
std::string trim_left(std::string s) {
  const auto b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// A quoted literal: the text up to the closing quote, which must come.
std::int16_t quoted(EvalTerm* t, char quote) {
  const char* p = t->cursor;
  const char* e = p;
  while (*e && *e != quote) ++e;
  if (*e != quote) return kBadExpr;
  t->cursor = e + 1;
  return give_text(t, std::string_view(p, static_cast<std::size_t>(e - p)));
}

}  // namespace

// Case changes touch the ASCII letters only: the evaluator knows no code page, and keys made
// here must not depend on the host's locale.
std::int16_t fn_upper(EvalTerm* t) {
  return map_text(t, [](std::string s) {
    for (auto& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  });
}

std::int16_t fn_lower(EvalTerm* t) {
  return map_text(t, [](std::string s) {
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  });
}

std::int16_t fn_trim(EvalTerm* t) { return map_text(t, trim_right); }
std::int16_t fn_ltrim(EvalTerm* t) { return map_text(t, trim_left); }
std::int16_t fn_alltrim(EvalTerm* t) { return map_text(t, [](std::string s) { return trim_left(trim_right(std::move(s))); }); }

std::int16_t fn_quote2(EvalTerm* t) { return quoted(t, '"'); }
std::int16_t fn_quote1(EvalTerm* t) { return quoted(t, '\''); }

}  // namespace reclib::xfuncs
