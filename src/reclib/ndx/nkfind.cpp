// Key comparison, the descent search and DBD3KEYSEARCH.
#include <cstring>

#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nkfind";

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
      int r = compare_magnitude(a, b, len, true);
      // Floating-point magnitudes grow away from zero on both sides; two's complement ones do not.
      return (na && (type == 1 || type == 2)) ? -r : r;
    }
    case 3:
    case 5: return compare_magnitude(a, b, len, false);
    case 7: return 0;
    case 8:
      for (int i = 0; i < len; ++i) {
        if (a[i] == '?') continue;
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      return 0;
    default: return 0;
  }
}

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

Status push_level(NdxIndex& x, std::uint32_t page_no, std::uint16_t item) {
  if (x.level + 1 >= static_cast<int>(x.path.size())) return RL_FAIL(code::kCorrupt);
  ++x.level;
  x.path[static_cast<std::size_t>(x.level)] = index::PathEntry{page_no, item, 0};
  return 0;
}

void return_current(NdxIndex& x, const std::uint8_t* leaf, void* key_out, std::uint32_t& recno) {
  int i = x.path[static_cast<std::size_t>(x.level)].item;
  if (key_out) {
    auto* out = static_cast<std::uint8_t*>(key_out);
    std::memcpy(out, x.key(leaf, i), x.key_length);
    if (x.is_char()) out[x.key_length] = 0;
  }
  recno = x.recno(leaf, i);
}

void save_position(NdxIndex& x, const void* key, std::uint32_t recno) {
  if (!x.shared_write_through() || x.saved_key.empty()) return;
  std::memcpy(x.saved_key.data(), key, x.key_length);
  x.saved_key[x.key_length] = 0;
  x.saved_recno = recno;
}

// The descent search: `skey` holds key length bytes, `len` is the comparison length.
Status search(NdxIndex& x, const std::uint8_t* skey, int len, std::uint32_t target, int mode, void* key_out,
              std::uint32_t& recno_out) {
  std::uint8_t* page = nullptr;
  start_position(x);
  Status st = read_checked(x, x.root(), page);
  if (st < 0) return st;
  if (NdxIndex::count(page) == 0) return code::kWarnEmpty;
  x.level = 0;
  x.path[0] = index::PathEntry{x.root(), 0, 0};
  // A search by key and record number walks the leaves of a run of equal keys (their interior
  // items carry no record number), so it may step through as many leaves as the file has
  // pages, and no more unless the tree loops.
  std::uint32_t steps = 0;
  for (;;) {
    int n = NdxIndex::count(page);
    bool interior = !NdxIndex::is_leaf(page);
    int lo = 0, hi = n - 1, mid = 0;
    bool match = false;
    while (lo <= hi) {
      mid = (lo + hi) / 2;
      int c = compare_keys(skey, x.key(page, mid), x.key_type, len);
      if (c == 0) {
        if (interior) {
          c = -1;
        } else if (mode == 2) {
          std::uint32_t r = x.recno(page, mid);
          c = target < r ? -1 : target > r ? 1 : 0;
          if (c == 0) {
            match = true;
            break;
          }
        } else if (mid != lo) {
          hi = mid;
          continue;
        } else {
          match = true;
          break;
        }
      }
      if (c > 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    auto& entry = x.path[static_cast<std::size_t>(x.level)];
    if (match) {
      entry.item = static_cast<std::uint16_t>(mid);
      return_current(x, page, key_out, recno_out);
      return 0;
    }
    if (interior) {
      entry.item = static_cast<std::uint16_t>(lo);
      std::uint32_t child = x.child(page, lo);
      if ((st = push_level(x, child, 0)) < 0) return st;
      if ((st = read_checked(x, child, page)) < 0) return st;
      continue;
    }
    entry.item = static_cast<std::uint16_t>(mid);
    if (lo == n) {
      if (++steps > x.page_count()) return RL_FAIL(code::kCorrupt);
      st = DBd3GoNextKey(x, key_out, recno_out);
      if (st == code::kWarnNoMoreKeys) return code::kWarnKeyNotFound;
      if (st < 0) return st;
      if ((st = read_checked(x, x.path[static_cast<std::size_t>(x.level)].address, page)) < 0) return st;
      continue;
    }
    if (hi >= 0) {
      entry.item = static_cast<std::uint16_t>(hi);
      return_current(x, page, key_out, recno_out);
      return code::kWarnKeyNotFound;
    }
    st = DBd3GoPreviousKey(x, key_out, recno_out);
    if (st == 0) return code::kWarnKeyNotFound;
    return st;
  }
}

Status DBd3KeySearch(NdxIndex& x, std::uint8_t* key, std::uint32_t& recno, int mode) {
  std::vector<std::uint8_t> work(x.key_length + 1u, 0);
  std::size_t text = 0;
  prepare_key(x, key, work.data(), &text);
  int len = x.key_length;
  if (x.is_char() && mode != 2 && text < x.key_length) len = static_cast<int>(text);
  return search(x, work.data(), len, recno, mode, key, recno);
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
    if ((st = refresh_if_stale(*x)) < 0) return st;
    auto* k = static_cast<std::uint8_t*>(key);
    st = DBd3KeySearch(*x, k, *record, type == 2 ? 2 : 1);
    if (st >= 0 && st != code::kWarnEmpty) {
      if (type == 11 && st == 0) st = DBd3GoPreviousKey(*x, k, *record);
      if (st >= 0) {
        switch (type) {
          case 11:
          case 12:
            if (st == code::kWarnKeyNotFound) st = 0;
            else if (st == code::kWarnNoMoreKeys) st = code::kWarnKeyNotFound;
            break;
          case 13:
            if (st == code::kWarnNoMoreKeys) st = code::kWarnKeyNotFound;
            break;
          case 15:
            if (st == 0) {
              std::vector<std::uint8_t> found(k, k + x->key_length);
              while (st == 0 && std::memcmp(found.data(), k, x->key_length) == 0) {
                st = DBd3GoNextKey(*x, k, *record);
                if (st == code::kWarnNoMoreKeys) st = code::kWarnKeyNotFound;
              }
              if (st != 0) break;
            }
            [[fallthrough]];
          case 14:
            if (st == code::kWarnNoMoreKeys) {
              st = 0;
            } else if (st == code::kWarnKeyNotFound) {
              st = DBd3GoNextKey(*x, k, *record);
              if (st == code::kWarnNoMoreKeys) st = code::kWarnKeyNotFound;
            }
            break;
          default: break;
        }
      }
      if (st >= 0) save_position(*x, k, *record);
    }
    DBd3ClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}

RECLIB_EXPORT int16_t _DBD3COMPAREKEYS(const void* a, const void* b, uint16_t type, uint16_t length) {
  if (!a || !b) return 0;
  return static_cast<int16_t>(compare_keys(static_cast<const std::uint8_t*>(a), static_cast<const std::uint8_t*>(b),
                                           type, length));
}
