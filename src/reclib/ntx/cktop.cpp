// DBCLGOFIRSTKEY and DBclGoFirstKey; the position saved between calls in shared write-through mode;
// the body of the walk exports.
#include "index/shared.hpp"
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "cktop";
}  // namespace

Status DBclGoFirstKey(NtxIndex& x) {
  Layout l{x};
  return index::tree::btree::go_end(l, false);
}

void save_position(NtxIndex& x, const void* key, std::uint32_t recno) {
  if (!x.shared_write_through()) return;
  if (x.level < 0) {
    x.saved_recno = 0;
    return;
  }
  std::memcpy(x.saved_key.data(), key, x.key_length);
  x.saved_key[x.key_length] = '\0';
  x.saved_recno = recno;
}

Status refind_saved(NtxIndex& x) {
  if (x.saved_recno == 0) return code::kWarnNoMoreKeys;
  Status st = DBclKeySearch(x, x.saved_key.data(), x.key_length, x.saved_recno, 2);
  if (st != code::kWarnKeyNotFound) return st;
  // Gone. The search stopped on the last key equal to it (or the greatest key below). Equal keys
  // lie in the order they were added, which for a table's keys is the order of record numbers:
  // the gone entry lay after the last equal key of a lower record number.
  std::vector<std::uint8_t> cur(x.key_length + 1u);
  std::uint64_t limit = key_capacity(x);
  for (std::uint64_t steps = 0; steps <= limit; ++steps) {
    std::uint32_t r = 0;
    if ((st = return_current(x, cur.data(), r)) < 0) return st;
    if (std::memcmp(cur.data(), x.saved_key.data(), x.key_length) != 0 || r < x.saved_recno)
      return code::kWarnKeyNotFound;
    st = DBclGoPreviousKey(x);
    if (st != 0) return st;  // 203: nothing below it, the position is on the first key
  }
  return RL_FAIL(code::kCorrupt);
}

Status step_from_saved(NtxIndex& x, bool forward) {
  // A move from a lost entry reports the move's own result; with nothing below it, 204.
  static constexpr index::LostRule kLost{false, true};
  return index::refind_then_step(
      forward, kLost, [&] { return refind_saved(x); },
      [&] { return forward ? DBclGoNextKey(x) : DBclGoPreviousKey(x); }, [] { return Status{0}; });
}

Status walk_export(const char* module, FileHandle handle, Walk walk, char* key, std::uint32_t* record) {
  if (!key || !record) return fail(module, __LINE__, code::kNullPointer);
  NtxIndex* x = nullptr;
  Status st = DBclLockIndexStruc(module, handle, x);
  if (st < 0) return st;
  if ((st = refresh_if_stale(*x)) < 0) return st;
  if (walk == Walk::kFirst || walk == Walk::kLast) {
    st = walk == Walk::kFirst ? DBclGoFirstKey(*x) : DBclGoLastKey(*x);
    if (st == 0) st = return_current(*x, key, *record);
    if (st != 0) x->level = -1;
  } else {
    const bool forward = walk == Walk::kNext;
    if (position_saved(*x)) {
      st = step_from_saved(*x, forward);
    } else {
      st = forward ? DBclGoNextKey(*x) : DBclGoPreviousKey(*x);
    }
    if (st == code::kWarnKeyNotFound) {  // the saved entry is gone and nothing lies below it
      x->level = -1;
      DBclClearPageBuffer(*x);
      return set_code(st);
    }
    if (st != code::kWarnEmpty) {
      Status r = return_current(*x, key, *record);
      if (r < 0) st = r;
    }
  }
  if (st >= 0) save_position(*x, key, *record);
  DBclClearPageBuffer(*x);
  return st < 0 ? st : set_code(st);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGOFIRSTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, handle, Walk::kFirst, key, record); });
}
