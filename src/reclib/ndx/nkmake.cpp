// DBD3MAKEKEY: the key of a table's current record, through the evaluator.
#include <cstring>

#include "dates/dates.hpp"
#include "expr/eval.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nkmake";
}  // namespace

// Evaluates the index's expression for the table's current record; on success `key` is a block
// the caller frees with mem_free and `type` the result's letter ('C', 'N' or 'D').
Status make_key(FileHandle table, NdxIndex& x, void*& key, std::uint16_t& type, std::uint16_t& length) {
  key = nullptr;
  EvalResult r{};
  Status st = DBEvaluateStr(table, x.expression(), r);
  if (st < 0) return st;
  Block<> block(r.value);
  type = r.type;
  length = r.length;
  switch (r.type) {
    case 'C':
      break;
    case 'N':
    case 'F':
      type = 'N';
      break;
    case 'D': {
      Task* t = current_task();
      cal::Date d;
      st = DBStrDateTo3(static_cast<const char*>(block.get()), t ? t->date_style : 1, d);
      if (st < 0) return st;
      double k = st == code::kWarnEmpty ? kBlankDateKey : date_key(d.year, d.month, d.day);
      void* p = block.release();
      if (r.length + 1u < sizeof k && (st = mem_realloc(&p, sizeof k)) < 0) {
        mem_free(p);
        return st;
      }
      block.reset(p);
      std::memcpy(block.get(), &k, sizeof k);
      length = sizeof k;
      break;
    }
    default:
      return RL_FAIL(code::kBadKeyExpr);
  }
  key = block.release();
  set_code(0);
  return 0;
}

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3MAKEKEY(DBFileHandle table, DBFileHandle index, void** key) {
  return guarded(kModule, [&]() -> Status {
    if (!key) return RL_FAIL(code::kNullPointer);
    *key = nullptr;
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, index, x);
    if (st < 0) return st;
    void* k = nullptr;
    std::uint16_t type = 0, length = 0;
    st = make_key(table, *x, k, type, length);
    if (st < 0) return st;
    *key = k;
    return set_code(0);
  });
}
