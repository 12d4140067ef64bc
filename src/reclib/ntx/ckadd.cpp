// DBCLADDKEY (the insertion itself is the index engine's) and the body it shares with
// DBCLDELETEKEY.
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
constexpr const char kModule[] = "ckadd";

Status update(NtxIndex& x, const char* key, std::uint32_t recno, bool add) {
  std::vector<std::uint8_t> k(x.key_length + 1u);
  prepare_key(x, key, k.data());
  Layout l{x};
  Status st = add ? index::tree::btree::add(l, k.data(), recno, x.unique)
                  : index::tree::btree::remove(l, k.data(), recno, x.unique);
  if (st != 0) return st;
  return finish_update(x);
}

}  // namespace

Status update_export(const char* module, FileHandle handle, const char* key, std::uint32_t record, bool add) {
  if (!key) return fail(module, __LINE__, code::kNullPointer);
  NtxIndex* x = nullptr;
  Status st = DBclLockIndexStruc(module, handle, x);
  if (st < 0) return st;
  if (x->read_only()) return fail(module, __LINE__, code::kReadOnly);
  UpdateLock lock(*x);
  if ((st = lock.take()) < 0) return st;
  if ((st = refresh_if_stale(*x)) < 0) return st;
  st = update(*x, key, record, add);
  // No current key after an add or delete, in every mode: also no saved one to step from.
  start_position(*x);
  x->saved_recno = 0;
  DBclClearPageBuffer(*x);
  return st < 0 ? st : set_code(st);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLADDKEY(DBFileHandle handle, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_export(kModule, handle, key, record, true); });
}
