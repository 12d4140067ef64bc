// DBFPMAKEKEY: the key of a table's current record through the evaluator, in the tag's form.
#include "dates/dates.hpp"
#include "expr/eval.hpp"
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Evaluates the tag's expression on the table and turns the result into key bytes in a block
// handed to the caller. The export bodies look up the tag, and make_key then converts by the type
// of the result, not by the tag's key type. Dates and numbers become 8-byte doubles in key form,
// logicals become T or F, and character results pass through as evaluated.
constexpr const char kModule[] = "okmake";
}  // namespace

Status make_key(FileHandle table, const FoxTag& t, void*& key, std::uint16_t& length) {
  key = nullptr;
  EvalResult r{};
  Status st = DBEvaluateStr(table, t.expression.c_str(), r);
  if (st < 0) return st;
  // Owns the evaluator's buffer, so every early return below frees it; only the release at the end
  // passes it on.
  Block<> block(r.value);
  length = r.length;
  auto resize = [&](std::uint32_t n) -> Status {
    // The block lets go first, because the reallocation may move the memory and leave it with a
    // stale pointer.
    void* p = block.release();
    Status s = mem_realloc(&p, n);
    block.reset(p);
    return s;
  };
  switch (r.type) {
    case 'C':
      break;
    case 'D': {
      char text[cal::kMaxDateText + 1] = {};
      // The text is copied out before the resize and the key overwrite its buffer; the zeroed
      // array supplies the terminator.
      std::memcpy(text, block.get(), std::min<std::size_t>(r.length, cal::kMaxDateText));
      if ((st = resize(9)) < 0) return st;
      auto* out = static_cast<std::uint8_t*>(block.get());
      cal::Date d;
      Task* task = current_task();
      st = DBStrDateTo3(text, task ? task->date_style : 1, d);
      if (st < 0) return st;
      // An empty date has a fixed key of its own and skips the validity check.
      if (st == code::kWarnEmpty)
        std::memcpy(out, kBlankDateKey, 8);
      else if (!cal::is_valid_date(d))
        return RL_FAIL(code::kInvalidDate);
      else
        double_to_key(static_cast<double>(cal::key_day(d)), out);
      out[8] = 0;
      length = 8;
      break;
    }
    case 'L': {
      // Read before the resize; an empty result counts as false.
      const char c = r.length > 0 ? static_cast<const char*>(block.get())[0] : 0;
      const bool yes = c == 1 || c == 'T' || c == 't' || c == 'Y' || c == 'y';
      if ((st = resize(2)) < 0) return st;
      auto* out = static_cast<char*>(block.get());
      out[0] = yes ? 'T' : 'F';
      out[1] = 0;
      length = 1;
      break;
    }
    case 'N':
    case 'F': {
      double v = 0;
      std::memcpy(&v, block.get(), sizeof v);
      if ((st = resize(9)) < 0) return st;
      auto* out = static_cast<std::uint8_t*>(block.get());
      double_to_key(v, out);
      out[8] = 0;
      length = 8;
      break;
    }
    default:
      return RL_FAIL(code::kBadKeyExpr);
  }
  key = block.release();
  return 0;
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status make(DBFileHandle table, std::uint32_t tag_handle, void** key) {
  if (!key) return RL_FAIL(code::kNullPointer);
  *key = nullptr;
  FoxFile* f = nullptr;
  FoxTag* t = nullptr;
  Status st = DBfpLockIndexStruc(kModule, tag_handle, f, t);
  if (st < 0) return st;
  void* k = nullptr;
  std::uint16_t length = 0;
  // The caller's pointer, already cleared, stays null on failure.
  if ((st = make_key(table, *t, k, length)) < 0) return st;
  *key = k;
  return set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPMAKEKEY(DBFileHandle table, DBTagHandle tag, void** key) {
  return guarded(kModule, [&]() -> Status { return make(table, tag, key); });
}
RECLIB_EXPORT int16_t DBFBMAKEKEY(DBFileHandle table, DBFileHandle index, void** key) {
  return guarded(kModule, [&]() -> Status { return make(table, make_tag_handle(index, 0), key); });
}
