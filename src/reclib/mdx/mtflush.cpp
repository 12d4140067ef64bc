// DBD4FLUSHINDEX, DBd4FlushTag and the header write of flush and close.
#include "index/shared.hpp"
#include "mdx/mdx.hpp"
#include "reclib/mdx.h"

namespace reclib::mdx {
namespace {
// Writes a tag's changed pages and root, and the file's changed header bytes, to disk.
// DBD4FLUSHINDEX takes the file lock when it is needed, writes the header, then flushes the tag
// through the shared rule, which gets write_back as its writing step. flush_all works in the other
// order: tags first, header last.
constexpr const char kModule[] = "mtflush";

// What the shared flush rule sees of one tag: its changes, the file's modes, handle and lock.
struct TagFlush {
  MdxFile& f;
  MdxTag& t;
  std::uint8_t changed;
  std::uint8_t lock_state;
  int os_handle;
  bool read_only() const { return f.read_only(); }
  bool shared() const { return f.shared(); }
};

Status write_back(TagFlush& x) {
  Status st = x.t.cache->write_back(kModule, x.f.os_handle, x.f.commit != 0);
  if (st < 0) return st;
  std::uint8_t root[4];
  put_le32(root, x.t.root);
  // The root pointer goes out after the pages, so an error in the page write leaves the old root
  // in the file.
  st = os_write_at(x.f.os_handle, x.t.header_block * kBlock + thdr::kRoot, root, 4, x.f.commit != 0);
  if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
  // Cleared only when pages and root are both written; a failed flush leaves the tag pending.
  x.t.changed = 0;
  return 0;
}
}  // namespace

Status DBd4FlushTag(MdxFile& f, MdxTag& t) {
  TagFlush view{f, t, t.changed, f.lock_state, f.os_handle};
  return index::flush_index(view, {kLockOffset, kLockLength}, write_back);
}

bool pending(const MdxFile& f) {
  if (f.changed) return true;
  for (const MdxTag& t : f.tags)
    if (t.open && t.changed) return true;
  return false;
}

Status flush_all(MdxFile& f) {
  // Every open tag, also one that another program's deletion left above the tag count.
  for (MdxTag& t : f.tags) {
    if (!t.open || !t.changed) continue;
    Status st = DBd4FlushTag(f, t);
    if (st < 0) return st;
  }
  return write_header_if_changed(f);
}

Status write_header_if_changed(MdxFile& f) {
  if (!f.changed || f.read_only()) return 0;
  // Cleared ahead of the write and set again if it fails, so a later flush tries once more.
  f.changed = 0;
  Status st = write_header_bytes(f, 0, kHeaderCopy);
  if (st < 0) f.changed = 1;
  return st;
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4FLUSHINDEX(DBTagHandle tag) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    MdxTag* t = nullptr;
    Status st = lock_open_tag(kModule, tag, f, t);
    if (st < 0) return st;
    if (f->write_through()) return set_code(code::kWarnNotBuffered);
    if (f->read_only()) return RL_FAIL(code::kReadOnly);
    bool locked_here = false;
    // Locks only when there is something to write and this handle holds no lock yet; locked_here
    // keeps a lock taken earlier from being released below.
    if (f->shared() && !f->lock_state && (f->changed || t->changed)) {
      st = DBosLockData(f->os_handle, 0, kLockOffset, kLockLength);
      if (st < 0) return st;
      f->lock_state = index::kLockHeld;
      locked_here = true;
    }
    st = write_header_if_changed(*f);
    if (st >= 0) st = DBd4FlushTag(*f, *t);
    if (st >= 0 && f->shared()) forget_pages(*t);
    if (locked_here) {
      Status un = DBosLockData(f->os_handle, 1, kLockOffset, kLockLength);
      if (un >= 0) f->lock_state = 0;
      // An unlock error is reported only if the flush itself succeeded.
      if (st >= 0 && un < 0) st = un;
    }
    return st < 0 ? set_code(st) : set_code(0);
  });
}
