// DBD4MAKEKEY: the key of a table's current record for a tag, through the evaluator.
#include <cstring>

#include "expr/eval.hpp"
#include "mdx/mdx.hpp"
#include "reclib/ndx.h"

namespace reclib::mdx {
namespace {
// Turns the value of a tag's expression for a table's current record into key bytes. make_key
// evaluates the expression, then converts the result inside its own block: character values stay
// as they are, while dates and numbers are rewritten as keys. The finished block passes to the
// caller.
constexpr const char kModule[] = "mkmake";

// Gives the block room for `size` bytes (the result blocks are as long as their value).
Status enlarge(Block<>& block, std::uint32_t size) {
  // The block lets go of the pointer before the realloc, which may move the memory; otherwise it
  // would still hold the old address.
  void* p = block.release();
  Status st = mem_realloc(&p, size);
  block.reset(p);
  return st;
}

}  // namespace

Status make_key(FileHandle table, const MdxTag& t, void*& key, char* type, std::uint16_t* length) {
  key = nullptr;
  EvalResult r{};
  Status st = DBEvaluateStr(table, t.expression.c_str(), r);
  if (st < 0) return st;
  Block<> block(r.value);
  switch (r.type) {
    case 'C':
      break;
    case 'D': {
      // The date text is copied out first because the key is written over the same block; the
      // zeroed array keeps at most 15 characters NUL-terminated.
      char text[16] = {};
      std::memcpy(text, block.get(), std::min<std::size_t>(r.length, sizeof text - 1));
      if ((st = enlarge(block, 8)) < 0) return st;
      Task* task = current_task();
      if ((st = DBD3DATETOKEY(block.get(), text, task ? task->date_style : 1)) < 0) return st;
      break;
    }
    case 'N':
    case 'F': {
      double v = 0;
      std::memcpy(&v, block.get(), sizeof v);
      if ((st = enlarge(block, kNumericKey)) < 0) return st;
      double_to_key(static_cast<std::uint8_t*>(block.get()), v);
      break;
    }
    default:
      return RL_FAIL(code::kBadKeyExpr);
  }
  if (type) *type = r.type == 'F' ? 'N' : static_cast<char>(r.type);
  if (length) *length = r.type == 'C' ? static_cast<std::uint16_t>(r.length) : r.type == 'D' ? 8 : kNumericKey;
  // Ownership leaves here only on success; key stays null on the failures above.
  key = block.release();
  return 0;
}
}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4MAKEKEY(DBFileHandle table, DBTagHandle tag, void** key) {
  return guarded(kModule, [&]() -> Status {
    if (!key) return RL_FAIL(code::kNullPointer);
    *key = nullptr;
    MdxFile* f = nullptr;
    MdxTag* t = nullptr;
    Status st = lock_open_tag(kModule, tag, f, t);
    if (st < 0) return st;
    void* k = nullptr;
    if ((st = make_key(table, *t, k, nullptr, nullptr)) < 0) return st;
    *key = k;
    return set_code(0);
  });
}
