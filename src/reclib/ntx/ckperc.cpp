// DBCLGETKEYPERCENT and DBCLGETKEYATPERCENT: a key's place as a percentage and back.
#include <cmath>

#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Turns a key into its place in the index as a percentage, and a percentage back into an entry.
// The first direction searches for the key and measures where the search stopped; the second lets
// the engine pick the entry and makes it the current one. Both refresh a stale index first and
// clear the page buffer last.
constexpr const char kModule[] = "ckperc";

Status key_percent(NtxIndex& x, std::uint16_t& percent, const char* key, std::uint32_t recno) {
  std::vector<std::uint8_t> k(x.key_length + 1u);
  std::size_t len = prepare_key(x, key, k.data());
  // Record 0 asks for the key text alone, compared over its given length; any other number asks
  // for that exact entry over the full key length.
  int mode = recno != 0 ? 2 : 1;
  if (mode == 2) len = x.key_length;
  Status st = DBclKeySearch(x, k.data(), len, recno, mode);
  // A key that is not found goes on: the place where the search stopped is measured instead.
  if (st < 0) return st;
  if (st == code::kWarnEmpty) {
    // An empty index has no place to measure: 0 with the warning that says why.
    percent = 0;
    return st;
  }
  Layout l{x};
  return index::tree::position_percent(l, percent);
}

Status key_at_percent(NtxIndex& x, std::uint16_t percent, void* key, std::uint32_t& recno) {
  Layout l{x};
  return index::tree::at_percent(l, percent, index::Out{key, &recno});
}
}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGETKEYPERCENT(DBFileHandle handle, uint16_t* percent, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    if (!percent || !key) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    // The search moves the current position, but no save_position follows, so a saved entry stays
    // as it was.
    st = key_percent(*x, *percent, key, record);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}

RECLIB_EXPORT int16_t DBCLGETKEYATPERCENT(DBFileHandle handle, uint16_t percent, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = key_at_percent(*x, percent, key, *record);
    // Warnings drop the position too, and this must come before save_position, which reads the
    // level to decide between saving the entry and forgetting it.
    if (st != 0) x->level = -1;
    if (st >= 0) save_position(*x, key, *record);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
