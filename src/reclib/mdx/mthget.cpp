// DBD4GETINDEXHEADER and DBd4GetIndexHeader: read again what other programs change in the
// header (tag count, next free block, free list) and the current tag's root.
#include "index/shared.hpp"
#include "mdx/mdx.hpp"
#include "reclib/mdx.h"

namespace reclib::mdx {
namespace {
// Brings the header, the tag table and one tag's root in memory up to date with the file.
// DBd4GetIndexHeader flushes pending changes, reads and checks the header fields, reads the table
// again if the tag count differs, and then takes the current tag's root. forget_pages lends the
// shared rule a way to save the key and record number of the tag's position.
constexpr const char kModule[] = "mthget";
}  // namespace

Status read_entries(MdxFile& f) {
  std::uint8_t table[kTableBytes];
  Status st = os_read_at(f.os_handle, kTableOffset, table, kTableBytes);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  std::memcpy(f.table, table, kTableBytes);
  // Runs to the count held in memory, so a caller with a newer count stores it first. Entry 0 is
  // included because it carries links too.
  for (int t = 0; t <= f.tag_count(); ++t) {
    MdxTag& tag = f.tags[static_cast<std::size_t>(t)];
    const std::uint8_t* e = table + t * kEntryLength;
    tag.forward = e[entry::kForward];
    tag.backward = e[entry::kBackward];
    // An open tag takes only the new links; its header block, name and type stay as they are in
    // memory.
    if (tag.open) continue;
    tag.header_block = get_le32(e + entry::kHeaderBlock);
    std::memcpy(tag.name, e + entry::kName, kTagNameField - 1);
    tag.name[kTagNameField - 1] = '\0';
    tag.type = static_cast<char>(e[entry::kType]);
  }
  return 0;
}

Status DBd4GetIndexHeader(MdxFile& f, MdxTag* current) {
  // This handle's own changes go out first, because the bytes read below replace those header
  // fields in memory.
  if (pending(f) && !f.write_through() && !f.read_only()) {
    Status st = flush_all(f);
    if (st < 0) return st;
  }
  std::uint8_t fresh[16];
  Status st = os_read_at(f.os_handle, hdr::kTagCount, fresh, sizeof fresh);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  std::uint16_t count = get_le16(fresh);
  std::uint32_t next = get_le32(fresh + 4);
  // Another program's damage must not send later reads astray.
  if (count >= kEntries) return RL_FAIL(code::kTagCount);
  // The upper limit keeps next * kBlock within 32 bits.
  if (next < kFirstPageBlock || next > 0xFFFFFFFFu / kBlock) return RL_FAIL(code::kHeaderLength);
  // Compared before the copy below overwrites the old header fields.
  bool table_changed = count != f.tag_count();
  std::memcpy(f.header + hdr::kTagCount, fresh, sizeof fresh);
  if (table_changed && (st = read_entries(f)) < 0) return st;
  if (current) {
    std::uint8_t root[4];
    st = os_read_at(f.os_handle, current->header_block * kBlock + thdr::kRoot, root, 4);
    if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
    // Checked before it is stored, so a bad root leaves the tag with the one it had.
    if (!f.valid_page(get_le32(root))) return RL_FAIL(code::kRootPage);
    current->root = get_le32(root);
  }
  return 0;
}

void forget_pages(MdxTag& t) {
  if (!t.cache) return;
  // What the shared rule sees of a tag: its position and its cache.
  struct View {
    MdxTag& t;
    std::int16_t& level;
    bool& refind_pending;
    std::uint32_t& saved_recno;
    index::PageCache& cache;
  } view{t, t.level, t.refind_pending, t.saved_recno, *t.cache};
  index::forget_pages(view, [](View& v, std::uint32_t& recno) {
    MdxTag& tag = v.t;
    if (tag.saved_key.size() < tag.key_length + 1u) tag.saved_key.assign(tag.key_length + 1u, 0);
    const index::PathEntry& e = tag.path[static_cast<std::size_t>(tag.level)];
    if (v.cache.find(e.address) < 0) return false;
    // The position's leaf is the page most recently read at that address.
    for (std::size_t i = 0; i < v.cache.loaded(); ++i) {
      const index::PageSlot& s = v.cache.slot(i);
      if (s.address != e.address) continue;
      std::uint16_t n = get_le16(s.buffer);
      // Saves a position only if the count fits the page, the item exists and the four bytes after
      // the last item are zero. With n = 3, items 0 to 2 qualify and item 3 does not.
      if (n > tag.max_keys || e.item >= n || get_le32(s.buffer + tag.item_offsets[n]) != 0) return false;
      const std::uint8_t* item = s.buffer + tag.item_offsets[e.item];
      std::memcpy(tag.saved_key.data(), item + 4, tag.key_length);
      tag.saved_key[tag.key_length] = 0;
      recno = get_le32(item);
      return true;
    }
    return false;
  });
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4GETINDEXHEADER(DBTagHandle tag) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    MdxTag* t = nullptr;
    Status st = lock_open_tag(kModule, tag, f, t);
    if (st < 0) return st;
    if (!f->shared()) return set_code(0);
    st = DBd4GetIndexHeader(*f, t);
    return st < 0 ? st : set_code(0);
  });
}
