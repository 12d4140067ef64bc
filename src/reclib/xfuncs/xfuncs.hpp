// The xBase function set of key expressions (UPPER, DTOS, STR, IIF, ...), built only on the
// parse-table extension point: each function is a parse-table callback that reads its arguments
// with DBPROCESSTABLE and DBGETVALUE on the evaluator's term record and leaves its value there.
// Nothing here reaches into the evaluator: a host could have written this module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reclib.h"

namespace reclib::xfuncs {

constexpr std::int16_t kBadExpr = -207;  // "ERROR - bad user specified key expression"
constexpr std::int16_t kNoMemory = -203;

// One value taken over from the term record: the block is freed with DBFREEMEMORY unless handed
// back to the record.
class Value {
 public:
  Value() = default;
  ~Value() { reset(); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  Value(Value&& o) noexcept : block_(o.block_), type_(o.type_), length_(o.length_) { o.block_ = nullptr; }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      reset();
      block_ = o.block_;
      type_ = o.type_;
      length_ = o.length_;
      o.block_ = nullptr;
    }
    return *this;
  }
  // Takes the value the term record holds now and clears the record's pointer.
  void take(EvalTerm* t) {
    reset();
    block_ = t->value;
    type_ = t->type;
    length_ = t->length;
    t->value = nullptr;
  }
  // Hands the block over to the term record, which the evaluator frees or passes on.
  void hand_to(EvalTerm* t) {
    t->value = block_;
    t->type = type_;
    t->length = length_;
    block_ = nullptr;
  }
  void reset() {
    if (block_) DBFREEMEMORY(block_);
    block_ = nullptr;
  }
  std::uint16_t type() const { return type_; }
  bool empty() const { return block_ == nullptr; }
  bool is_number() const { return type_ == 'N' || type_ == 'F'; }
  // C and D: the text (to its NUL, never past the block's length).
  std::string_view text() const;
  double number() const;   // N, F
  bool logical() const;    // L: 1 true; 0 and '?' (blank) false
  std::string date8() const;  // D: yyyymmdd, or 8 blanks for a blank or unreadable date

 private:
  void* block_ = nullptr;
  std::uint16_t type_ = DB_TYPE_NONE;
  std::uint16_t length_ = 0;
};

// Evaluates one argument: terms joined by "+" and "-" up to the "," or ")" that follows, combined
// as the evaluator combines a whole expression (texts join, numbers add and subtract, the first
// date or logical stands alone).
std::int16_t read_argument(EvalTerm* t, Value& out);
// Steps over the expected character at the cursor; -207 when another one stands there.
std::int16_t expect(EvalTerm* t, char c);
// Leaves a value in the term record: text as type C (length = bytes allotted), a number as N.
std::int16_t give_text(EvalTerm* t, std::string_view text);
std::int16_t give_number(EvalTerm* t, double v);
std::int16_t give_logical(EvalTerm* t, bool v);

// The callbacks, by group.
std::int16_t fn_upper(EvalTerm* t);
std::int16_t fn_lower(EvalTerm* t);
std::int16_t fn_trim(EvalTerm* t);
std::int16_t fn_ltrim(EvalTerm* t);
std::int16_t fn_alltrim(EvalTerm* t);
std::int16_t fn_quote2(EvalTerm* t);
std::int16_t fn_quote1(EvalTerm* t);
std::int16_t fn_dtos(EvalTerm* t);
std::int16_t fn_str(EvalTerm* t);
std::int16_t fn_val(EvalTerm* t);
std::int16_t fn_descend(EvalTerm* t);
std::int16_t fn_iif(EvalTerm* t);
std::int16_t fn_empty(EvalTerm* t);
std::int16_t fn_not(EvalTerm* t);

// STR's text: x rounded half away from zero to `decimals` places, right-aligned in `width`
// characters; `width` asterisks when it does not fit.
std::string str_text(double x, int width, int decimals);
// The leading decimal number of a text as VAL reads it (blanks, sign, digits, point, digits).
double val_number(std::string_view text);

}  // namespace reclib::xfuncs
