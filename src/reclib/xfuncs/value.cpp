// Arguments of the xBase functions: evaluation through DBPROCESSTABLE, and values handed back.
#include <cstring>

#include "xfuncs/xfuncs.hpp"

namespace reclib::xfuncs {

std::string_view Value::text() const {
  if (!block_) return {};
  const char* p = static_cast<const char*>(block_);
  // A length of 0 gives no bound, so the NUL alone ends the text then.
  return {p, length_ ? ::strnlen(p, length_) : std::strlen(p)};
}

double Value::number() const {
  double d = 0;
  if (block_) std::memcpy(&d, block_, sizeof d);
  return d;
}

bool Value::logical() const { return block_ && *static_cast<const unsigned char*>(block_) == 1; }

std::string Value::date8() const {
  const std::string_view s = text();
  // A blank date skips the conversion; a failed one below ends in the same 8 blanks, so callers
  // see both as blank.
  if (s.find_first_not_of(' ') == std::string_view::npos) return std::string(8, ' ');
  int16_t style = 4;
  char style_name[DB_DATE_STYLE_NAME_SIZE + 8] = {};
  DBGETDEFAULTDATESTYLE(&style, style_name);
  const std::string in(s);
  char out[DB_DATE_TEXT_SIZE + 8] = {};
  if (DBCONVERTDATESTR(out, 4, in.c_str(), style) != 0 || std::strlen(out) != 8) return std::string(8, ' ');
  return out;
}

std::int16_t expect(EvalTerm* t, char c) {
  if (*t->cursor != c) return kBadExpr;
  ++t->cursor;
  return 0;
}

// Each term is moved out of the record before the next is evaluated, since both use the same
// record. Texts gather in `text`, numbers in `sum`, and the sign read after one term applies to
// the next: 5-2+1 goes 5, 3, 4. On success the record holds no value and `out` owns the result.
std::int16_t read_argument(EvalTerm* t, Value& out) {
  out.reset();
  std::string text;
  bool is_text = false;
  double sum = 0;
  int op = 0;
  for (;;) {
    std::int16_t st = DBPROCESSTABLE();
    if (st < 0) return st;
    Value term;
    term.take(t);
    if (term.empty()) return kBadExpr;
    if (term.type() == 'C') {
      if (!out.empty()) return kBadExpr;  // text after a number, date or logical
      text += term.text();
      is_text = true;
    } else if (is_text) {
      if (term.is_number()) return kBadExpr;
    } else if (out.empty()) {
      out = std::move(term);
      if (out.is_number()) sum = out.number();
    } else if (term.is_number() && out.is_number()) {
      if (op > 0) sum += term.number();
      if (op < 0) sum -= term.number();
    }
    // Any other value after the first (a date, a logical) is passed over, as the evaluator does.
    const char next = *t->cursor;
    // Another character stays at the cursor for the caller to judge, with expect() or read_op().
    if (next != '+' && next != '-') break;
    op = next == '+' ? 1 : -1;
    ++t->cursor;
  }
  if (is_text) {
    if (std::int16_t st = give_text(t, text); st < 0) return st;
    out.take(t);
    return 0;
  }
  // An unchanged sum keeps the first term's own block and type, F included; a changed one becomes
  // a new N.
  if (out.is_number() && out.number() != sum) {
    if (std::int16_t st = give_number(t, sum); st < 0) return st;
    out.take(t);
  }
  return 0;
}

namespace {
std::int16_t give_block(EvalTerm* t, const void* bytes, std::size_t size, std::uint16_t type, std::uint16_t length) {
  void* block = nullptr;
  // Value::reset() releases blocks with DBFREEMEMORY, so they are allocated through the same
  // library. The record changes only once the allocation has succeeded.
  if (DBALLOCATEMEMORY(&block, static_cast<std::uint32_t>(size)) != 0 || !block) return kNoMemory;
  std::memcpy(block, bytes, size);
  t->value = block;
  t->type = type;
  t->length = length;
  return 0;
}
}  // namespace

std::int16_t give_text(EvalTerm* t, std::string_view text) {
  // The NUL counts too: 65534 characters need 65535 bytes, the largest length that fits.
  if (text.size() >= 0xFFFF) return kBadExpr;  // a term's length is 16 bits
  std::string copy(text);
  return give_block(t, copy.c_str(), copy.size() + 1, 'C', static_cast<std::uint16_t>(copy.size() + 1));
}

std::int16_t give_number(EvalTerm* t, double v) { return give_block(t, &v, sizeof v, 'N', sizeof v); }

std::int16_t give_logical(EvalTerm* t, bool v) {
  const unsigned char b = v ? 1 : 0;
  return give_block(t, &b, 1, 'L', 1);
}

}  // namespace reclib::xfuncs
