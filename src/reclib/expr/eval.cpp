// The key-expression evaluator: DBEVALUATESTR, the internal DBEvaluateStr, the step routines
// DBPROCESSTABLE and DBGETVALUE, and the built-in functions.
//
// One evaluation is an EvalContext on the stack of the export that runs it. The innermost running
// evaluation is reachable through `g_active` so that host callbacks can continue it with the step
// exports; that pointer is the module's only shared state and is touched only under the library
// lock. An evaluation started from inside a callback gets a context of its own and restores the
// outer one when it ends, so even that misuse cannot corrupt the running evaluation.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

#include "dates/calendar.hpp"
#include "expr/eval.hpp"
#include "expr/terms.hpp"
#include "frame/frame.hpp"
#include "tables/table.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "eval";

// Nesting of terms (built-ins and callbacks inside one another): deep enough for any real key,
// shallow enough to keep the recursion far from the end of a thread's stack.
constexpr int kMaxDepth = 64;

// Block sizes of field values by type (C is width + 1).
constexpr std::uint16_t kNumberSize = 8;
constexpr std::uint16_t kMemoSize = 4;
constexpr std::uint16_t kLogicalSize = 1;
constexpr std::uint16_t kDateSize = 11;

struct EvalContext {
  // The records are packed (the host's layout); aligned here, and never addressed by member.
  alignas(8) EvalTerm term{};      // DBeval_fr: the term being evaluated
  alignas(8) EvalResult result{};  // DBeval_pr: the value being accumulated
  FileHandle table = -1;       // DBeval_dbf
  const char* begin = nullptr; // the expression text [begin, end)
  const char* end = nullptr;
  int depth = 0;
  EvalContext* outer = nullptr;

  EvalContext() = default;
  EvalContext(const EvalContext&) = delete;
  EvalContext& operator=(const EvalContext&) = delete;
  // Whatever is still owned here (a failure, an exception from a callback) is released.
  ~EvalContext() {
    mem_free(term.value);
    mem_free(result.value);
  }

  std::size_t left() const { return static_cast<std::size_t>(end - term.cursor); }
  std::string_view rest() const { return {term.cursor, left()}; }
  bool cursor_valid() const { return term.cursor >= begin && term.cursor <= end; }
};

// The innermost running evaluation (guarded by the library lock).
EvalContext* g_active = nullptr;

// Makes a context the running one for its scope.
class ActiveScope {
 public:
  explicit ActiveScope(EvalContext& c) : c_(c) {
    c_.outer = g_active;
    g_active = &c_;
  }
  ~ActiveScope() { g_active = c_.outer; }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  EvalContext& c_;
};

class DepthScope {
 public:
  explicit DepthScope(EvalContext& c) : c_(c) { ++c_.depth; }
  ~DepthScope() { --c_.depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
  bool too_deep() const { return c_.depth > kMaxDepth; }

 private:
  EvalContext& c_;
};

// Gives the term a new value block of `size` bytes. The pointer it replaces is not freed: inside
// the library it is always null here, and a callback that read an argument before owns that block.
Status new_term_block(EvalContext& c, std::size_t size) {
  c.term.value = nullptr;
  if (size > std::numeric_limits<std::uint32_t>::max()) return RL_FAIL(code::kMemory);
  void* p = nullptr;
  if (mem_alloc(&p, static_cast<std::uint32_t>(size)) != 0) return RL_FAIL(code::kMemory);
  c.term.value = p;
  return 0;
}

char* term_text(EvalContext& c) { return static_cast<char*>(c.term.value); }

Status process_term(EvalContext& c);

// DBGETVALUE: one numeric argument after the character at the cursor.
Status get_value(EvalContext& c, std::int16_t& value) {
  if (c.left() == 0) return RL_FAIL(code::kBadKeyExpr);
  ++c.term.cursor;  // the "," before the argument
  const std::string_view rest = c.rest();
  const std::size_t stop = rest.find_first_of(",)");
  if (stop == std::string_view::npos) return RL_FAIL(code::kBadKeyExpr);
  if (stop == 0) return RL_FAIL(code::kBadKeyExpr);
  value = terms::read_int16(rest.substr(0, stop));
  c.term.cursor += stop;
  return 0;
}

// The closing parenthesis of a built-in: one character, never past the end of the text.
void step_close(EvalContext& c) {
  if (c.left() > 0) ++c.term.cursor;
}

Status builtin_dtoc(EvalContext& c) {
  Status st = process_term(c);
  if (st < 0) return st;
  if (c.term.type != 'D') return RL_FAIL(code::kBadKeyExpr);
  if (c.rest().starts_with(",1")) {
    c.term.cursor += 2;
    char* text = term_text(c);
    // A block from a callback may be shorter than a date block: the text moves to one of its own.
    if (c.term.length < kDateSize) {
      void* block = nullptr;
      if (mem_alloc(&block, kDateSize) != 0) return RL_FAIL(code::kMemory);
      std::memcpy(block, text, strnlen(text, c.term.length ? c.term.length - 1u : 0u));
      mem_free(c.term.value);
      c.term.value = block;
      text = term_text(c);
    }
    // What the block says is the task's style: at most 10 characters.
    const std::size_t n = strnlen(text, kDateSize - 1);
    const Task* t = current_task();
    cal::Date d;
    const cal::Outcome o = cal::parse_date({text, n}, t ? t->date_style : 1, d);
    cal::DateText out;
    if (o == cal::Outcome::kOk && cal::format_date(4, d, out) == cal::Outcome::kOk) {
      std::memcpy(text, out.c_str(), out.size + 1);
    } else if (o == cal::Outcome::kEmpty) {
      // A blank date reads as the blank stored form, so that keys keep their length.
      std::memset(text, ' ', 8);
      text[8] = '\0';
    } else {
      // Logged, and the text stays as it was: the term still succeeds.
      DBErrorWrite(kModule, __LINE__, o == cal::Outcome::kOk ? code::kInvalidDate : cal::to_code(o));
    }
  }
  step_close(c);
  c.term.type = 'C';
  c.term.length = kDateSize;
  return st;
}

// LEFT, RIGHT and SUBSTR cut the text in its own block; the block keeps its size, so the term's
// length (the bytes allotted) stays true.
enum class Cut { kLeft, kRight, kSubstr };

Status builtin_cut(EvalContext& c, Cut kind) {
  Status st = process_term(c);
  if (st < 0) return st;
  if (c.term.type != 'C') return RL_FAIL(code::kBadKeyExpr);
  std::int16_t first = 0;
  if (Status s = get_value(c, first); s < 0) return s;
  std::int16_t count = std::numeric_limits<std::int16_t>::max();
  bool has_count = kind != Cut::kSubstr;
  if (kind == Cut::kSubstr && c.left() > 0 && *c.term.cursor != ')') {
    if (Status s = get_value(c, count); s < 0) return s;
    has_count = true;
  }
  step_close(c);
  char* text = term_text(c);
  const std::size_t length = std::strlen(text);
  terms::Span span{};
  switch (kind) {
    case Cut::kLeft: span = terms::left(length, first); break;
    case Cut::kRight: span = terms::right(length, first); break;
    case Cut::kSubstr: span = terms::substr(length, first, has_count, count); break;
  }
  std::memmove(text, text + span.start, span.count);
  text[span.count] = '\0';
  return st;
}

Status builtin_str(EvalContext& c) {
  Status st = process_term(c);
  if (st < 0) return st;
  if (c.term.type != 'N' && c.term.type != 'F') return RL_FAIL(code::kBadKeyExpr);
  std::int16_t width = 10;
  std::int16_t decimals = 0;
  if (c.left() > 0 && *c.term.cursor == ',') {
    if (Status s = get_value(c, width); s < 0) return s;
    if (c.left() > 0 && *c.term.cursor == ',') {
      if (Status s = get_value(c, decimals); s < 0) return s;
    }
  }
  if (c.left() == 0 || *c.term.cursor != ')') return RL_FAIL(code::kBadKeyExpr);
  ++c.term.cursor;

  double x = 0;
  std::memcpy(&x, c.term.value, sizeof x);
  const int w = std::max<int>(width, 0);
  const int d = std::max<int>(decimals, 0);
  // The digits go to a stack buffer unless a huge number of decimals asks for more.
  char small[512];
  std::unique_ptr<char[]> large;
  char* digits = small;
  if (terms::str_bound(d) > sizeof small) {
    large = std::make_unique<char[]>(terms::str_bound(d));
    digits = large.get();
  }
  const std::size_t n = terms::str_digits(x, d, digits, std::max(sizeof small, terms::str_bound(d)));
  void* block = nullptr;
  const std::size_t size = std::max<std::size_t>(n, static_cast<std::size_t>(w)) + 1;
  if (mem_alloc(&block, static_cast<std::uint32_t>(size)) != 0) return RL_FAIL(code::kMemory);
  terms::str_align({digits, n}, w, static_cast<char*>(block));
  mem_free(c.term.value);
  c.term.value = block;
  c.term.type = 'C';
  c.term.length = static_cast<std::uint16_t>(w + 1);
  return st;
}

// A field of the table, by name without regard to case (no log line when there is none: the
// token is then a literal).
const FieldInfo* find_field(const DataStruc& ds, std::string_view name, std::uint16_t& number) {
  for (std::uint16_t i = 0; i < ds.field_count(); ++i) {
    const FieldInfo& f = ds.fields[i];
    const std::size_t n = strnlen(f.name, sizeof f.name);
    if (n != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < n && same; ++k)
      same = terms::upper(f.name[k]) == terms::upper(name[k]);
    if (same) {
      number = i;
      return &f;
    }
  }
  return nullptr;
}

Status token_term(EvalContext& c) {
  const std::string_view rest = c.rest();
  const std::size_t n = terms::token_length(rest);
  if (n == 0 || n > terms::kMaxToken) return RL_FAIL(code::kBadKeyExpr);
  const std::string_view token = rest.substr(0, n);
  c.term.cursor += n;

  // The table is resolved again for every field: a callback may have closed or reopened it.
  DataStruc* ds = nullptr;
  if (Status st = DBLockDataStruc(c.table, ds); st < 0) return st;
  std::uint16_t number = 0;
  if (const FieldInfo* f = find_field(*ds, token, number)) {
    std::uint16_t size = kDateSize;
    switch (f->type) {
      case ftype::kChar: size = static_cast<std::uint16_t>(f->width + 1); break;
      case ftype::kNumeric:
      case ftype::kFloat: size = kNumberSize; break;
      case ftype::kMemo: size = kMemoSize; break;
      case ftype::kLogical: size = kLogicalSize; break;
      default: break;
    }
    // Binary fields hold up to 8 bytes; the block always has room for what the field read writes.
    const std::size_t alloc = f->type == ftype::kChar ? size : std::max<std::size_t>(size, kDateSize);
    if (Status st = new_term_block(c, alloc); st < 0) return st;
    c.term.type = f->type;
    c.term.length = size;
    return DBGetFieldData(*ds, c.term.value, number, f->type);
  }
  if (terms::is_number(token)) {
    if (Status st = new_term_block(c, kNumberSize); st < 0) return st;
    const double v = terms::number_value(token);
    std::memcpy(c.term.value, &v, sizeof v);
    c.term.type = 'N';
    c.term.length = kNumberSize;
    return 0;
  }
  if (Status st = new_term_block(c, n + 1); st < 0) return st;
  std::memcpy(c.term.value, token.data(), n);
  c.term.type = 'C';
  c.term.length = static_cast<std::uint16_t>(n + 1);
  return 0;
}

// DBPROCESSTABLE: one term at the cursor into the term record.
Status process_term(EvalContext& c) {
  DepthScope depth(c);
  if (depth.too_deep()) return RL_FAIL(code::kBadKeyExpr);
  const std::string_view rest = c.rest();

  std::uint16_t index = 0;
  const Task* t = current_task();
  if (t && t->parse_entries > 0 && DBFindParseEntry(rest, index)) {
    // Copied: the callback may change the table.
    const ParseEntry entry = t->parse_table[index];
    c.term.cursor += entry.name_length;
    auto callback = reinterpret_cast<DBParseCallback>(entry.callback);
    const Status st = callback(&c.term);
    // A callback must leave the cursor inside the text.
    if (!c.cursor_valid()) return RL_FAIL(code::kBadKeyExpr);
    if (st < 0) return RL_FAIL(st);
    return st;
  }
  if (rest.starts_with("DTOC(")) {
    c.term.cursor += 5;
    return builtin_dtoc(c);
  }
  if (rest.starts_with("LEFT(")) {
    c.term.cursor += 5;
    return builtin_cut(c, Cut::kLeft);
  }
  if (rest.starts_with("RIGHT(")) {
    c.term.cursor += 6;
    return builtin_cut(c, Cut::kRight);
  }
  if (rest.starts_with("STR(")) {
    c.term.cursor += 4;
    return builtin_str(c);
  }
  if (rest.starts_with("SUBSTR(")) {
    c.term.cursor += 7;
    return builtin_cut(c, Cut::kSubstr);
  }
  return token_term(c);
}

bool is_number_type(std::uint16_t type) { return type == 'N' || type == 'F'; }

// Adds one evaluated term to the result (steps 3 to 7 of the evaluation loop).
Status combine(EvalContext& c, int op) {
  EvalTerm& term = c.term;
  EvalResult& res = c.result;
  // A term must carry a value and a type (a callback may have left neither).
  if (!term.value || term.type == DB_TYPE_NONE || term.type == 0) return RL_FAIL(code::kBadKeyExpr);

  if (term.type == 'C') {
    if (res.type != DB_TYPE_NONE && res.type != 'C') return RL_FAIL(code::kBadKeyExpr);
    const std::size_t add = std::strlen(static_cast<const char*>(term.value));
    const std::size_t total = std::size_t{res.length} + add;
    // The length is reported in 16 bits.
    if (total > 0xFFFF) return RL_FAIL(code::kBadKeyExpr);
    void* block = res.value;
    if (mem_realloc(&block, static_cast<std::uint32_t>(total + 1)) != 0) return RL_FAIL(code::kMemory);
    res.value = block;
    std::memcpy(static_cast<char*>(block) + res.length, term.value, add + 1);
    res.length = static_cast<std::uint16_t>(total);
    res.type = 'C';
  } else if (res.type == DB_TYPE_NONE) {
    mem_free(res.value);
    res.value = term.value;
    term.value = nullptr;
    res.type = term.type;
    res.length = term.length;
    if (term.type == 'D')
      res.length = static_cast<std::uint16_t>(
          strnlen(static_cast<const char*>(res.value), term.length ? term.length : kDateSize));
  } else if (is_number_type(term.type)) {
    if (!is_number_type(res.type)) return RL_FAIL(code::kBadKeyExpr);
    double a = 0;
    double b = 0;
    std::memcpy(&a, res.value, sizeof a);
    std::memcpy(&b, term.value, sizeof b);
    if (op > 0) a += b;
    if (op < 0) a -= b;
    std::memcpy(res.value, &a, sizeof a);
  }
  // Any other type after the first term (D, L, M, binary) is skipped.
  mem_free(term.value);
  term.value = nullptr;
  return 0;
}

Status evaluate(EvalContext& c) {
  Status status = 0;
  while (c.left() > 0) {
    c.term.value = nullptr;
    int op = 0;
    if (*c.term.cursor == '+') {
      op = 1;
      ++c.term.cursor;
    } else if (*c.term.cursor == '-') {
      op = -1;
      ++c.term.cursor;
    }
    const char* before = c.term.cursor;
    status = process_term(c);
    if (status < 0) break;
    // Every term moves on; a callback that does not would hold the loop for ever.
    if (c.term.cursor <= before) {
      status = RL_FAIL(code::kBadKeyExpr);
      break;
    }
    if (Status st = combine(c, op); st < 0) {
      status = st;
      break;
    }
  }
  if (status < 0) {
    mem_free(c.result.value);
    mem_free(c.term.value);
    c.result.value = nullptr;
    c.term.value = nullptr;
  }
  return status;
}

}  // namespace

namespace {

// The evaluation proper, over a text that ends in a NUL at `expression.end()`: host functions
// read the text as a C string.
Status evaluate_text(FileHandle table, std::string_view expression, EvalResult& result) {
  result = EvalResult{nullptr, DB_TYPE_NONE, 0};
  DataStruc* ds = nullptr;
  if (Status st = DBLockDataStruc(table, ds); st < 0) return st;

  EvalContext c;
  c.table = table;
  c.begin = expression.data();
  c.end = expression.data() + expression.size();
  c.term.cursor = c.begin;
  c.result.type = DB_TYPE_NONE;
  void* empty = nullptr;
  if (mem_alloc(&empty, 1) != 0) return RL_FAIL(code::kMemory);
  c.result.value = empty;
  Status st;
  {
    ActiveScope active(c);
    st = evaluate(c);
  }
  result = c.result;
  c.result.value = nullptr;  // handed over (null after a failure)
  return st;
}

}  // namespace

Status DBEvaluateStr(FileHandle table, std::string_view expression, EvalResult& result) {
  // Key expressions stored in index headers are NUL-padded: the text ends at the first NUL.
  expression = expression.substr(0, std::min(expression.size(), expression.find('\0')));
  // The view need not be terminated, so the text is evaluated from a terminated copy.
  char small[256];
  std::unique_ptr<char[]> large;
  char* copy = small;
  if (expression.size() >= sizeof small) {
    large = std::make_unique<char[]>(expression.size() + 1);
    copy = large.get();
  }
  std::memcpy(copy, expression.data(), expression.size());
  copy[expression.size()] = '\0';
  return evaluate_text(table, {copy, expression.size()}, result);
}

Status DBEvaluateStr(FileHandle table, const char* expression, EvalResult& result) {
  if (!expression) {
    result = EvalResult{nullptr, DB_TYPE_NONE, 0};
    return RL_FAIL(code::kNullPointer);
  }
  return evaluate_text(table, expression, result);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBEVALUATESTR(DBFileHandle handle, char* expression, EvalResult* result) {
  return guarded(kModule, [&]() -> Status {
    if (!expression || !result) {
      if (result) *result = EvalResult{nullptr, DB_TYPE_NONE, 0};
      return RL_FAIL(code::kNullPointer);
    }
    terms::normalize(expression);
    EvalResult r{};
    Status st = DBEvaluateStr(handle, expression, r);
    *result = r;
    return set_code(st);
  });
}

RECLIB_EXPORT int16_t DBPROCESSTABLE(void) {
  return guarded(kModule, [&]() -> Status {
    if (!find_task()) return set_code(code::kTaskLookup);
    EvalContext* c = g_active;
    if (!c) return RL_FAIL(code::kInvalidCommand);
    // The record's value pointer is replaced, not freed: see new_term_block.
    c->term.value = nullptr;
    Status st = process_term(*c);
    return set_code(st);
  });
}

RECLIB_EXPORT int16_t DBGETVALUE(int16_t* value) {
  return guarded(kModule, [&]() -> Status {
    if (!find_task()) return set_code(code::kTaskLookup);
    if (!value) return RL_FAIL(code::kNullPointer);
    EvalContext* c = g_active;
    if (!c) return RL_FAIL(code::kInvalidCommand);
    std::int16_t v = 0;
    Status st = get_value(*c, v);
    if (st == 0) *value = v;
    return set_code(st);
  });
}
