// DBD4ADDKEY (the insertion itself is the index engine's) and the body of the update exports.
#include <vector>

#include "index/treeupdate.hpp"
#include "mdx/mlayout.hpp"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mkadd";

Status lock_fn(MdxFile& f) { return DBd4LockIndex(f); }
Status unlock_fn(MdxFile& f) { return DBd4UnLockIndex(f); }

Status add(Layout& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  return index::tree::bplus::add(l, key, recno, unique);
}
}  // namespace

// Every update of a shared file runs under the whole-file lock (taken here when the host does not
// hold it): without it, it could overwrite another program's pages of any tag.
Status update_export(const char* module, std::int32_t tag_handle, const void* key, std::uint32_t recno, Update update) {
  MdxFile* f = nullptr;
  MdxTag* t = nullptr;
  Status st = lock_open_tag(module, tag_handle, f, t);
  if (st < 0) return st;
  if (!key) return fail(module, __LINE__, code::kNullPointer);
  if (f->read_only()) return fail(module, __LINE__, code::kReadOnly);
  index::UpdateLock<MdxFile> lock(*f, f->shared(), lock_fn, unlock_fn);
  if ((st = lock.take()) < 0) return st;
  std::vector<std::uint8_t> k(t->key_length + 1u, 0);
  prepare_key(*t, key, k.data(), nullptr);
  Layout l{*f, *t};
  st = update(l, k.data(), recno, t->unique());
  index::tree::start_position(*t);
  Status released = lock.release();
  DBd4ClearPageBuffer(*f, *t);
  // No current key after an add or delete, in every mode: also no saved one to step from.
  index::tree::start_position(*t);
  t->saved_recno = 0;
  if (st < 0) return st;
  if (released < 0) return released;
  return set_code(st);
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4ADDKEY(DBTagHandle tag, const void* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_export(kModule, tag, key, record, &add); });
}
