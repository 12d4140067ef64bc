// DBD3GETINDEXHEADER and DBd3GetIndexHeader: re-read the root page number and page count.
#include "index/shared.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nhget";
}  // namespace

Status DBd3GetIndexHeader(NdxIndex& x) {
  Status st = index::write_back_before_refresh(x, DBd3FlushIndex);
  if (st < 0) return st;
  std::uint8_t fresh[8];
  st = os_read_at(x.os_handle, 0, fresh, sizeof fresh);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  std::uint32_t root = get_le32(fresh), count = get_le32(fresh + 4);
  // Another program's damage must not send later reads astray.
  if (root < 1 || root >= count) return RL_FAIL(code::kRootPage);
  std::memcpy(x.header, fresh, sizeof fresh);
  return 0;
}

Status refresh_if_stale(NdxIndex& x) {
  if (!(x.mode & bits::kHeaderStale)) return 0;
  Status st = DBd3GetIndexHeader(x);
  if (st < 0) return st;
  // Pages may have changed under a cache that another program did not see.
  if (!x.cache.any_changed()) forget_pages(x);
  return 0;
}

void forget_pages(NdxIndex& x) {
  index::forget_pages(x, [](NdxIndex& i, std::uint32_t& recno) {
    const index::PathEntry& e = i.path[static_cast<std::size_t>(i.level)];
    std::uint8_t* page = nullptr;
    if (read_checked(i, e.address, page) < 0 || !NdxIndex::is_leaf(page) || e.item >= NdxIndex::count(page))
      return false;
    std::memcpy(i.saved_key.data(), i.key(page, e.item), i.key_length);
    i.saved_key[i.key_length] = 0;
    recno = i.recno(page, e.item);
    return true;
  });
}

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3GETINDEXHEADER(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!x->shared()) return set_code(0);
    st = DBd3GetIndexHeader(*x);
    return st < 0 ? st : set_code(0);
  });
}
