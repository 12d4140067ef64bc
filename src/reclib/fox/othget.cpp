// DBFPGETINDEXHEADER and DBfpGetIndexHeader: a tag's root, free-list head and end value again.
//
// The headers carry no version counter, so nothing tells whether another program changed a
// node: in shared mode a refresh forgets the tag's cached nodes (this handle's own pending
// changes went out first), keeping a current position by key to be found again.
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "othget";
}  // namespace

Status DBfpGetIndexHeader(FoxFile& f, FoxTag& t) {
  Status st = index::write_back_before_refresh(f, flush_all);
  if (st < 0) return st;
  std::uint8_t fresh[12];
  st = os_read_at(f.os_handle, t.header_offset, fresh, sizeof fresh);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  std::uint32_t length = f.file_length;
  if (f.compact()) {
    // Another program may have grown the file: its new nodes must be readable.
    st = DBosFileLength(f.os_handle, length);
    if (st < 0) return st;
  } else {
    length = get_le32(fresh + hdr::kEnd);
  }
  const std::uint32_t root = get_le32(fresh + hdr::kRoot);
  if (root < kNodeSize || root % kNodeSize != 0 || root >= length) return RL_FAIL(code::kRootPage);
  t.root = root;
  t.free_head = get_le32(fresh + hdr::kFreeHead);
  t.end = get_le32(fresh + hdr::kEnd);
  // The first header holds the file's free list, in every form: another program may have taken
  // or freed nodes since.
  if (t.header_offset == 0) f.free_head = t.free_head;
  f.file_length = length;
  if (f.shared()) forget_pages(f, t);
  return 0;
}

void forget_pages(FoxFile& f, FoxTag& t) {
  index::forget_pages(t, [&f](FoxTag& x, std::uint32_t& recno) {
    return return_current(f, x, x.saved_key.data(), recno) >= 0;
  });
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status get_header(std::uint32_t tag_handle) {
  FoxFile* f = nullptr;
  FoxTag* t = nullptr;
  Status st = DBfpLockIndexStruc(kModule, tag_handle, f, t);
  if (st < 0) return st;
  if (!f->shared()) return set_code(0);
  st = DBfpGetIndexHeader(*f, *t);
  if (st >= 0 && t != f->tags[0].get()) st = DBfpGetIndexHeader(*f, *f->tags[0]);
  return st < 0 ? st : set_code(0);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPGETINDEXHEADER(DBTagHandle tag) {
  return guarded(kModule, [&]() -> Status { return get_header(tag); });
}

RECLIB_EXPORT int16_t DBFBGETINDEXHEADER(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return get_header(make_tag_handle(handle, 0)); });
}
