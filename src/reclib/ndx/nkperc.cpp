// DBD3GETKEYPERCENT and DBD3GETKEYATPERCENT: a key's place in the index as a percentage, and back.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

using namespace reclib;
using namespace reclib::ndx;

namespace {
constexpr const char kModule[] = "nkperc";

Status key_percent(NdxIndex& x, std::uint16_t* percent, const void* key, std::uint32_t record) {
  std::vector<std::uint8_t> k(x.key_length + 1u, 0);
  std::size_t text = 0;
  prepare_key(x, key, k.data(), &text);
  if (x.is_char() && text < x.key_length) k[text] = 0;  // keep the search by the text's length
  std::uint32_t r = record;
  Status st = DBd3KeySearch(x, k.data(), r, record != 0 ? 2 : 1);
  if (st < 0) return st;
  if (st == code::kWarnEmpty) {
    *percent = 0;
    return st;
  }
  double sum = 0.0, width = 100.0;
  for (int level = 0; level <= x.level; ++level) {
    std::uint8_t* page = nullptr;
    const auto& e = x.path[static_cast<std::size_t>(level)];
    Status rs = read_checked(x, e.address, page);
    if (rs < 0) return rs;
    int n = NdxIndex::count(page) + (NdxIndex::is_leaf(page) ? 0 : 1);
    if (n <= 0) return RL_FAIL(code::kCorrupt);
    width /= n;
    sum += e.item * width;
  }
  *percent = static_cast<std::uint16_t>(std::trunc(sum + 0.49));
  return st;
}

Status key_at_percent(NdxIndex& x, std::uint16_t percent, void* key, std::uint32_t& recno) {
  std::int64_t p = std::min<std::uint16_t>(percent, 100);
  start_position(x);
  std::uint32_t page_no = x.root();
  for (;;) {
    Status st = push_level(x, page_no, 0);
    if (st < 0) return st;
    std::uint8_t* page = nullptr;
    if ((st = read_checked(x, page_no, page)) < 0) return st;
    std::int64_t n = NdxIndex::count(page);
    auto& e = x.path[static_cast<std::size_t>(x.level)];
    if (NdxIndex::is_leaf(page)) {
      if (n == 0) {
        x.level = -1;
        return code::kWarnEmpty;
      }
      std::int64_t i = p * n / 100;
      if (i >= n) i = n - 1;
      e.item = static_cast<std::uint16_t>(i);
      return_current(x, page, key, recno);
      return 0;
    }
    std::int64_t nc = n + 1;
    std::int64_t i = p * nc / 100;
    if (i >= nc) i = nc - 1;
    p = ((p * 100 - i * 10000 / nc) * nc) / 100;
    p = std::clamp<std::int64_t>(p, 0, 100);
    e.item = static_cast<std::uint16_t>(i);
    page_no = x.child(page, static_cast<int>(i));
  }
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
    if (st == 0) save_position(*x, key, *record);
    DBd3ClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
