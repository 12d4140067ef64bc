// DBD3ADDKEY (the insertion itself is the index engine's), the body it shares with DBD3DELETEKEY,
// and the header's root field.
#include <cstring>
#include <vector>

#include "ndx/ndx.hpp"
#include "ndx/nlayout.hpp"
#include "ndx/nupdate.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
constexpr const char kModule[] = "nkadd";

Status write_root_now(NdxIndex& x) {
  if (!x.write_through()) {
    x.changed = 1;
    return 0;
  }
  Status st = os_write_at(x.os_handle, hdr::kRoot, x.header + hdr::kRoot, 4, x.commit != 0);
  return st == code::kWrite ? RL_FAIL(st) : st;
}

Status add(Layout& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  return index::tree::bplus::add(l, key, recno, unique);
}
}  // namespace

Status write_root_field(NdxIndex& x) { return write_root_now(x); }

Status update_export(const char* module, FileHandle handle, const void* key, std::uint32_t recno, Update update) {
  NdxIndex* x = nullptr;
  Status st = DBd3LockIndexStruc(module, handle, x);
  if (st < 0) return st;
  if (!key) return fail(module, __LINE__, code::kNullPointer);
  if (x->read_only()) return fail(module, __LINE__, code::kReadOnly);
  UpdateLock lock(*x);
  if ((st = lock.take()) < 0) return st;
  std::vector<std::uint8_t> k(x->key_length + 1u, 0);
  prepare_key(*x, key, k.data(), nullptr);
  Layout l{*x};
  st = update(l, k.data(), recno, x->unique);
  start_position(*x);
  Status released = lock.release();
  DBd3ClearPageBuffer(*x);
  // No current key after an add or delete, in every mode: also no saved one to step from.
  start_position(*x);
  x->saved_recno = 0;
  if (st < 0) return st;
  if (released < 0) return released;
  return set_code(st);
}

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3ADDKEY(DBFileHandle handle, const void* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_export(kModule, handle, key, record, &add); });
}
