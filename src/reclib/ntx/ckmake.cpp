// DBCLMAKEKEY: the key of a table's current record, through the evaluator.
#include <cstdio>

#include "dates/dates.hpp"
#include "expr/eval.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckmake";
}  // namespace

// Evaluates the index's expression for the table's current record; on success `key` is a block
// the caller frees with mem_free, holding the key text and a NUL, and `length` the text length.
Status make_key(FileHandle table, NtxIndex& x, void*& key, std::uint16_t& length) {
  key = nullptr;
  EvalResult r{};
  Status st = DBEvaluateStr(table, x.expression(), r);
  if (st < 0) return st;
  Block<> block(r.value);
  length = r.length;
  switch (r.type) {
    case 'C':
      break;
    case 'D': {
      Task* t = current_task();
      char text[cal::kMaxDateText + 1] = {};
      std::memcpy(text, block.get(), std::min<std::size_t>(r.length, cal::kMaxDateText));
      void* p = block.release();
      if ((st = mem_realloc(&p, 9)) < 0) {
        mem_free(p);
        return st;
      }
      block.reset(p);
      char* out = static_cast<char*>(block.get());
      cal::Date d;
      st = DBStrDateTo3(text, t ? t->date_style : 1, d);
      if (st < 0) return st;
      if (st == code::kWarnEmpty) {
        std::memcpy(out, "        ", 9);
      } else {
        cal::DateText k;
        cal::Outcome o = cal::format_date(4, d, k);
        if (o != cal::Outcome::kOk) return RL_FAIL(cal::to_code(o));
        std::memcpy(out, k.c_str(), 9);
      }
      length = 8;
      break;
    }
    case 'N':
    case 'F': {
      double v = 0;
      std::memcpy(&v, block.get(), sizeof v);
      void* p = block.release();
      if ((st = mem_realloc(&p, x.key_length + 1u)) < 0) {
        mem_free(p);
        return st;
      }
      block.reset(p);
      char* out = static_cast<char*>(block.get());
      if (!format_number(x, v, out, x.key_length + 1u)) return RL_FAIL(code::kBadKeyExpr);
      // Negative numbers take the form DBCLDOUBLETOKEY and the build give them, so that keys
      // made here find the keys a build wrote (and sort by value).
      if (out[0] == '-') {
        negative_key_form(out);
        std::size_t n = std::strlen(out);
        std::memset(out + n, ' ', x.key_length - n);
        out[x.key_length] = '\0';
      }
      length = x.key_length;
      break;
    }
    default:
      return RL_FAIL(code::kBadKeyExpr);
  }
  key = block.release();
  return 0;
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLMAKEKEY(DBFileHandle table, DBFileHandle index, void** key) {
  return guarded(kModule, [&]() -> Status {
    if (!key) return RL_FAIL(code::kNullPointer);
    *key = nullptr;
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, index, x);
    if (st < 0) return st;
    void* k = nullptr;
    std::uint16_t length = 0;
    st = make_key(table, *x, k, length);
    if (st < 0) return st;
    *key = k;
    return set_code(0);
  });
}
