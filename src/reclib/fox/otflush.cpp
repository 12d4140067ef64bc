// DBFPFLUSHINDEX and DBfpFlushIndex: a tag's changed nodes, then its header fields.
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "otflush";

Status write_word(FoxFile& f, std::uint32_t at, std::uint32_t value) {
  std::uint8_t b[4];
  put_le32(b, value);
  Status st = os_write_at(f.os_handle, at, b, 4, f.commit != 0);
  return st == code::kWrite ? RL_FAIL(st) : st;
}

Status write_back(FoxFile& f, FoxTag& t) {
  Status st = t.cache.write_back(kModule, f.os_handle, f.commit != 0);
  if (st < 0) return st;
  const bool first = t.header_offset == 0;
  if (first) t.free_head = f.free_head;
  if (first && !f.compact()) t.end = f.file_length;
  // Other programs read this word of a compact header as the tag's change counter: they drop
  // what they cached of the tag when it moves.
  if (f.compact()) ++t.end;
  std::uint8_t h[12];
  put_le32(h + hdr::kRoot, t.root);
  put_le32(h + hdr::kFreeHead, t.free_head);
  put_le32(h + hdr::kEnd, t.end);
  st = os_write_at(f.os_handle, t.header_offset, h, sizeof h, f.commit != 0);
  if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
  // The free list is the file's: a tag's allocations and frees change its head too.
  if (!first) {
    st = write_word(f, hdr::kFreeHead, f.free_head);
    if (st < 0) return st;
  }
  t.changed = 0;
  return 0;
}
}  // namespace

Status DBfpFlushIndex(FoxFile& f, FoxTag& t) {
  Status result = 0;
  if (t.changed && !f.read_only()) {
    const index::LockRegion region = f.lock_region();
    bool locked_here = false;
    if (f.shared() && !f.lock_state) {
      result = DBosLockData(f.os_handle, 0, region.offset, region.length);
      locked_here = result >= 0;
    }
    if (result >= 0) result = write_back(f, t);
    if (locked_here) {
      Status st = DBosLockData(f.os_handle, 1, region.offset, region.length);
      if (result >= 0 && st < 0) result = st;
    }
  }
  Status st = DBosFlushFile(f.os_handle);
  if (result < 0) return set_code(result);
  return st;
}

Status flush_all(FoxFile& f) {
  for (std::size_t i = kMaxTags; i-- > 0;) {
    if (!f.tags[i]) continue;
    Status st = DBfpFlushIndex(f, *f.tags[i]);
    if (st < 0) return st;
  }
  f.changed = 0;
  return 0;
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status flush(std::uint32_t tag_handle) {
  FoxFile* f = nullptr;
  FoxTag* t = nullptr;
  Status st = DBfpLockIndexStruc(kModule, tag_handle, f, t);
  if (st < 0) return st;
  if (f->write_through()) return set_code(code::kWarnNotBuffered);
  if (f->read_only()) return RL_FAIL(code::kReadOnly);
  st = DBfpFlushIndex(*f, *t);
  if (st < 0) return st;
  if (f->shared()) forget_pages(*f, *t);
  return set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPFLUSHINDEX(DBTagHandle tag) {
  return guarded(kModule, [&]() -> Status { return flush(tag); });
}

RECLIB_EXPORT int16_t DBFBFLUSHINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return flush(make_tag_handle(handle, 0)); });
}
