// DBCLDELETEKEY (the removal itself is the index engine's).
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckdel";

Status delete_key(NtxIndex& x, const char* key, std::uint32_t recno) {
  std::vector<std::uint8_t> k(x.key_length + 1u);
  prepare_key(x, key, k.data());
  Layout l{x};
  Status st = index::tree::btree::remove(l, k.data(), recno, x.unique);
  if (st != 0) return st;
  return finish_update(x);
}

}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLDELETEKEY(DBFileHandle handle, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    if (!key) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (x->read_only()) return RL_FAIL(code::kReadOnly);
    UpdateLock lock(*x);
    if ((st = lock.take()) < 0) return st;
    if ((st = refresh_if_stale(*x)) < 0) return st;
    st = delete_key(*x, key, record);
    start_position(*x);
    DBclClearPageBuffer(*x);
    return st < 0 ? st : set_code(st);
  });
}
