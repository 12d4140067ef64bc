// DBD3GETKEYPERCENT and DBD3GETKEYATPERCENT: a key's place in the index as a percentage, and back.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ndx/ndx.hpp"
#include "ndx/nlayout.hpp"
#include "reclib/ndx.h"

using namespace reclib;
using namespace reclib::ndx;

namespace {
// Converts between an entry and its relative place in the index. One direction searches for the
// key and then measures the position that the search left in the index, so the search must come
// first; the other goes straight to the entry at the percentage.
constexpr const char kModule[] = "nkperc";

Status key_percent(NdxIndex& x, std::uint16_t* percent, const void* key, std::uint32_t record) {
  std::vector<std::uint8_t> k(x.key_length + 1u, 0);
  std::size_t text = 0;
  prepare_key(x, key, k.data(), &text);
  // `DBd3KeySearch` measures the text again, and without this zero the padding blanks would count:
  // "AB" in a 5-byte index would be searched as 5 characters instead of 2.
  if (x.is_char() && text < x.key_length) k[text] = 0;  // keep the search by the text's length
  std::uint32_t r = record;
  Status st = DBd3KeySearch(x, k.data(), r, record != 0 ? 2 : 1);
  if (st < 0) return st;
  if (st == code::kWarnEmpty) {
    *percent = 0;
    return st;
  }
  Layout l{x};
  Status placed = index::tree::position_percent(l, *percent);
  // A failure to measure wins; otherwise the search's own status, warnings included, reaches the
  // caller.
  return placed < 0 ? placed : st;
}

Status key_at_percent(NdxIndex& x, std::uint16_t percent, void* key, std::uint32_t& recno) {
  Layout l{x};
  return index::tree::at_percent(l, percent, out_of(key, recno));
}
}  // namespace

RECLIB_EXPORT int16_t DBD3GETKEYPERCENT(DBFileHandle handle, uint16_t* percent, const void* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!percent || !key) return RL_FAIL(code::kNullPointer);
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = key_percent(*x, percent, key, record);
    DBd3ClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}

RECLIB_EXPORT int16_t DBD3GETKEYATPERCENT(DBFileHandle handle, uint16_t percent, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = key_at_percent(*x, percent, key, *record);
    // Only a plain success is saved, so a warning leaves the earlier saved position as it was.
    if (st == 0) save_position(*x, key, *record);
    DBd3ClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
