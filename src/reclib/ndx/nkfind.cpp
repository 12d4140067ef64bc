// Key comparison, the descent search and DBD3KEYSEARCH.
#include <cstring>

#include "index/shared.hpp"
#include "ndx/ndx.hpp"
#include "ndx/nlayout.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
// Orders keys and searches the tree for one. A search pads the caller's key with `prepare_key`,
// descends through the index engine, and writes the entry it reaches back over the caller's key
// and record number. The export then applies the search type, which may step to a neighbouring
// entry, and saves the final position for later calls.
constexpr const char kModule[] = "nkfind";

// The last byte is the most significant, so comparison runs from the end: 256 (00 01) beats 255
// (FF 00) on its top byte. With `sign_in_top` the top bit is masked out, leaving the sign to the
// caller.
int compare_magnitude(const std::uint8_t* a, const std::uint8_t* b, int len, bool sign_in_top) {
  int top = len - 1;
  int ta = a[top], tb = b[top];
  if (sign_in_top) {
    ta &= 0x7F;
    tb &= 0x7F;
  }
  if (ta != tb) return ta < tb ? -1 : 1;
  for (int i = top - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
}  // namespace

int compare_keys(const std::uint8_t* a, const std::uint8_t* b, int type, int len) {
  if (len <= 0) return 0;
  switch (type) {
    case 0: {
      int r = std::memcmp(a, b, static_cast<std::size_t>(len));
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    case 1:
    case 2:
    case 4:
    case 6: {
      bool na = a[len - 1] & 0x80, nb = b[len - 1] & 0x80;
      if (na != nb) return na ? -1 : 1;
      // For doubles, -2 has the larger magnitude than -1, so the result is negated. Two-byte
      // integers -2 (FE FF) and -1 (FF FF) already compare in the right order.
      int r = compare_magnitude(a, b, len, true);
      // Floating-point magnitudes grow away from zero on both sides; two's complement ones do not.
      return (na && (type == 1 || type == 2)) ? -r : r;
    }
    case 3:
    case 5: return compare_magnitude(a, b, len, false);
    case 7: return 0;
    case 8:
      for (int i = 0; i < len; ++i) {
        // Only a '?' in `a` matches any byte; one in `b` is compared as itself.
        if (a[i] == '?') continue;
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      return 0;
    default: return 0;
  }
}

// `out` needs `key_length` bytes and gets no terminator. Character keys are blank-padded: "AB" in
// a 5-byte index becomes "AB" and three blanks, with a text length of 2. Other keys are copied
// whole.
void prepare_key(const NdxIndex& x, const void* key, std::uint8_t* out, std::size_t* text_length) {
  const auto* k = static_cast<const std::uint8_t*>(key);
  if (x.is_char()) {
    std::size_t n = ::strnlen(static_cast<const char*>(key), x.key_length);
    std::memcpy(out, k, n);
    std::memset(out + n, ' ', x.key_length - n);
    if (text_length) *text_length = n;
  } else {
    std::memcpy(out, k, x.key_length);
    if (text_length) *text_length = x.key_length;
  }
}

void save_position(NdxIndex& x, const void* key, std::uint32_t recno) {
  if (!x.shared_write_through() || x.saved_key.empty()) return;
  // A call that ends without a position (no current key) leaves none to step from.
  if (x.level < 0) {
    x.saved_recno = 0;
    return;
  }
  std::memcpy(x.saved_key.data(), key, x.key_length);
  x.saved_key[x.key_length] = 0;
  x.saved_recno = recno;
}

Status DBd3KeySearch(NdxIndex& x, std::uint8_t* key, std::uint32_t& recno, int mode) {
  std::vector<std::uint8_t> work(x.key_length + 1u, 0);
  std::size_t text = 0;
  prepare_key(x, key, work.data(), &text);
  int len = x.key_length;
  // Outside mode 2 a short text is compared by its own length, so "AB" can match "ABC". Mode 2
  // compares the full padded key.
  if (x.is_char() && mode != 2 && text < x.key_length) len = static_cast<int>(text);
  Layout l{x};
  return index::tree::bplus::search(l, work.data(), len, recno, mode, out_of(key, recno));
}

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3KEYSEARCH(DBFileHandle handle, void* key, uint32_t* record, uint16_t type) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    auto* k = static_cast<std::uint8_t*>(key);
    auto once = [&]() -> Status {
      Status s = refresh_if_stale(*x);
      if (s < 0) return s;
      s = DBd3KeySearch(*x, k, *record, type == 2 ? 2 : 1);
      if (s >= 0 && s != code::kWarnEmpty) {
        // Stepping overwrites `k`, so a copy is needed to tell whether the neighbour still has the
        // same key.
        std::vector<std::uint8_t> found(k, k + x->key_length);
        Layout l{*x};
        s = index::tree::apply_search_type(
            l, type, s, [&] { return DBd3GoNextKey(*x, k, *record); },
            [&] { return DBd3GoPreviousKey(*x, k, *record); },
            [&] { return std::memcmp(found.data(), k, x->key_length) == 0; });
        if (s >= 0) save_position(*x, k, *record);
      }
      DBd3ClearPageBuffer(*x);
      return s;
    };
    st = index::search_settled(*x, x->lock_each(), k, index::asked_key_bytes(k, x->is_char(), x->key_length),
                               *record, once, DBd3LockIndex, DBd3UnLockIndex);
    return st < 0 ? st : set_code(st);
  });
}

RECLIB_EXPORT int16_t _DBD3COMPAREKEYS(const void* a, const void* b, uint16_t type, uint16_t length) {
  if (!a || !b) return 0;
  return static_cast<int16_t>(compare_keys(static_cast<const std::uint8_t*>(a), static_cast<const std::uint8_t*>(b),
                                           type, length));
}
