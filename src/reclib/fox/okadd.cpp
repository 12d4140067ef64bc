// DBFPADDKEY: a key added through the engine's B+ update over FoxPro nodes.
#include "fox/olayout.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Adds or deletes one key of a tag through update_key, which both add exports call, the
// file-handle form with tag 0. It takes the lock, refreshes a stale header, makes room for a wider
// record number, runs the tree update and then resets the position.
constexpr const char kModule[] = "okadd";
}  // namespace

Status update_key(const char* module, std::uint32_t tag_handle, const void* key, std::uint32_t record, bool adding) {
  if (!key) return fail(module, __LINE__, code::kNullPointer);
  FoxFile* f = nullptr;
  FoxTag* t = nullptr;
  Status st = DBfpLockIndexStruc(module, tag_handle, f, t);
  if (st < 0) return st;
  if (f->read_only()) return fail(module, __LINE__, code::kReadOnly);
  UpdateLock lock(*f);
  if ((st = lock.take()) < 0) return st;
  // Done under the lock, so that in lock-around-each-update mode the header is not refreshed
  // before another program's update has finished.
  if ((st = refresh_if_stale(*f, *t)) < 0) return st;
  Layout l{*f, *t};
  if (adding && t->compact()) {
    if (t->record_mask == 0) {
      // The first leaf gives the tag's record-number mask.
      st = DBfpGoFirstKey(*f, *t);
      if (st < 0) return st;
      if (t->record_mask == 0) {
        Layout::Node root;
        if ((st = l.read(t->root, root)) < 0) return st;
      }
    }
    // With a mask of 0xFFFF, record 65535 still fits, while 65536 makes widen rewrite the tag
    // first.
    if (record > t->record_mask) {
      // No leaf entry holds more than 31 bits: the key is refused before anything changes.
      if (record > leaf::kMaxRecord) return fail(module, __LINE__, code::kRecordTooWide);
      st = widen(*f, *t, record);
      if (st < 0) return st;
    }
  }
  std::vector<std::uint8_t> k(t->key_length + 1u);
  form_key(*t, key, k.data());
  st = adding ? index::tree::bplus::add(l, k.data(), record, t->unique())
              : index::tree::bplus::remove(l, k.data(), record, t->unique());
  // Comes before the status check because even a failed update may have changed nodes on the old
  // path.
  index::tree::start_position(*t);
  t->saved_recno = 0;
  clear_between_calls(*f, *t);
  if (st < 0) return st;
  // A positive status goes back to the caller but marks nothing as changed.
  if (st == 0) {
    t->changed = 1;
    f->changed = 1;
  }
  Status released = lock.release();
  if (released < 0) return released;
  return set_code(st);
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPADDKEY(DBTagHandle tag, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_key(kModule, tag, key, record, true); });
}
RECLIB_EXPORT int16_t DBFBADDKEY(DBFileHandle handle, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_key(kModule, make_tag_handle(handle, 0), key, record, true); });
}
