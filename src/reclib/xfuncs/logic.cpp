// Conditions: IIF, EMPTY and the logical NOT ("!" and ".NOT.").
#include <string>

#include "xfuncs/xfuncs.hpp"

namespace reclib::xfuncs {
namespace {

enum class Op { None, Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contains };

// The comparison operator at the cursor, stepped over.
Op read_op(EvalTerm* t) {
  const char* p = t->cursor;
  struct Spelling {
    const char* text;
    Op op;
  };
  // Longest spellings first.
  static constexpr Spelling kOps[] = {{"==", Op::ExactEq}, {"<>", Op::Ne}, {"!=", Op::Ne}, {"<=", Op::Le}, {">=", Op::Ge},
                                      {"=", Op::Eq},       {"#", Op::Ne},  {"<", Op::Lt},  {">", Op::Gt},  {"$", Op::Contains}};
  for (const auto& s : kOps) {
    const std::string_view text(s.text);
    if (std::string_view(p).starts_with(text)) {
      t->cursor += text.size();
      return s.op;
    }
  }
  return Op::None;
}

bool truth(const Value& v, bool& out) {
  if (v.type() == 'L') out = v.logical();
  else if (v.is_number()) out = v.number() != 0;
  else return false;
  return true;
}

// -1, 0, 1; `prefix` compares text over the right side's length, as "=" does in xBase.
int compare(const Value& a, const Value& b, bool prefix) {
  if (a.type() == 'C') {
    std::string_view x = a.text(), y = b.text();
    if (prefix && x.size() > y.size()) x = x.substr(0, y.size());
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.type() == 'D') {
    const std::string x = a.date8(), y = b.date8();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.type() == 'L') return static_cast<int>(a.logical()) - static_cast<int>(b.logical());
  const double x = a.number(), y = b.number();
  return x < y ? -1 : x > y ? 1 : 0;
}

// A condition: an argument, optionally compared with a second one.
std::int16_t condition(EvalTerm* t, bool& out) {
  Value left;
  if (std::int16_t st = read_argument(t, left); st < 0) return st;
  const Op op = read_op(t);
  if (op == Op::None) return truth(left, out) ? 0 : kBadExpr;
  Value right;
  if (std::int16_t st = read_argument(t, right); st < 0) return st;
  const bool numbers = left.is_number() && right.is_number();
  if (!numbers && left.type() != right.type()) return kBadExpr;
  if (op == Op::Contains) {
    if (left.type() != 'C') return kBadExpr;
    out = right.text().find(left.text()) != std::string_view::npos;
    return 0;
  }
  const int c = compare(left, right, op == Op::Eq);
  switch (op) {
    case Op::Eq:
    case Op::ExactEq: out = c == 0; break;
    case Op::Ne: out = c != 0; break;
    case Op::Lt: out = c < 0; break;
    case Op::Le: out = c <= 0; break;
    case Op::Gt: out = c > 0; break;
    case Op::Ge: out = c >= 0; break;
    default: return kBadExpr;
  }
  return 0;
}

}  // namespace

// IIF(cond,a,b). Both branches are evaluated (keys have no side effects) and one is kept.
// A bare field name cannot stand left of an operator: the evaluator's tokens end only at
// , ) + and -, so "AMOUNT>0" reads as one word; EMPTY(), a function or a logical field can.
std::int16_t fn_iif(EvalTerm* t) {
  bool yes = false;
  if (std::int16_t st = condition(t, yes); st < 0) return st;
  if (std::int16_t st = expect(t, ','); st < 0) return st;
  Value a, b;
  if (std::int16_t st = read_argument(t, a); st < 0) return st;
  if (std::int16_t st = expect(t, ','); st < 0) return st;
  if (std::int16_t st = read_argument(t, b); st < 0) return st;
  if (std::int16_t st = expect(t, ')'); st < 0) return st;
  (yes ? a : b).hand_to(t);
  return 0;
}

std::int16_t fn_empty(EvalTerm* t) {
  Value v;
  if (std::int16_t st = read_argument(t, v); st < 0) return st;
  if (std::int16_t st = expect(t, ')'); st < 0) return st;
  bool empty = false;
  switch (v.type()) {
    case 'C': empty = v.text().find_first_not_of(' ') == std::string_view::npos; break;
    case 'D': empty = v.date8() == "        "; break;
    case 'N':
    case 'F': empty = v.number() == 0; break;
    case 'L': empty = !v.logical(); break;
    default: return kBadExpr;
  }
  return give_logical(t, empty);
}

// "!" and ".NOT." apply to the one term that follows.
std::int16_t fn_not(EvalTerm* t) {
  if (std::int16_t st = DBPROCESSTABLE(); st < 0) return st;
  Value v;
  v.take(t);
  if (v.type() != 'L') return kBadExpr;
  return give_logical(t, !v.logical());
}

}  // namespace reclib::xfuncs
