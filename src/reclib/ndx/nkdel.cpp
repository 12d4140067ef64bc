// DBD3DELETEKEY (the removal itself is the index engine's).
#include <cstring>
#include <vector>

#include "ndx/ndx.hpp"
#include "ndx/nlayout.hpp"
#include "ndx/nupdate.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nkdel";

Status remove(NdxIndex& x, const void* key, std::uint32_t recno) {
  std::vector<std::uint8_t> k(x.key_length + 1u, 0);
  prepare_key(x, key, k.data(), nullptr);
  Layout l{x};
  return index::tree::bplus::remove(l, k.data(), recno, x.unique);
}
}  // namespace
}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3DELETEKEY(DBFileHandle handle, const void* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!key) return RL_FAIL(code::kNullPointer);
    if (x->read_only()) return RL_FAIL(code::kReadOnly);
    UpdateLock lock(*x);
    if ((st = lock.take()) < 0) return st;
    st = remove(*x, key, record);
    start_position(*x);
    Status released = lock.release();
    DBd3ClearPageBuffer(*x);
    start_position(*x);
    if (st < 0) return st;
    if (released < 0) return released;
    return set_code(st);
  });
}
