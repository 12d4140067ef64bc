// DBd4ReadTagTable and DBd4ReadPage: the header and tag table at open, and the per-tag page cache.
#include "mdx/mdx.hpp"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mpget";
}  // namespace

// Header bytes land in f.header before the tag count is checked, so a failing call has already
// replaced the handle's copy.
Status DBd4ReadTagTable(MdxFile& f) {
  Status st = os_read_at(f.os_handle, 0, f.header, kHeaderCopy);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  // The table buffer holds 48 entries whatever the header claims.
  if (f.tag_count() >= kEntries || f.tag_count() >= f.header[hdr::kMaxEntries]) return RL_FAIL(code::kTagCount);
  st = os_read_at(f.os_handle, kTableOffset, f.table, kTableBytes);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  // Entry 0 heads the table, so the bound is inclusive: a count of 3 fills tags 0 to 3. Tags above
  // the count keep their old fields.
  for (int t = 0; t <= f.tag_count(); ++t) {
    const std::uint8_t* e = f.table + t * kEntryLength;
    MdxTag& tag = f.tags[static_cast<std::size_t>(t)];
    tag.header_block = get_le32(e + entry::kHeaderBlock);
    std::memcpy(tag.name, e + entry::kName, kTagNameField - 1);
    tag.name[kTagNameField - 1] = '\0';
    tag.forward = e[entry::kForward];
    tag.backward = e[entry::kBackward];
    tag.type = static_cast<char>(e[entry::kType]);
  }
  return 0;
}

Status DBd4ReadPage(MdxFile& f, MdxTag& t, std::uint32_t block, std::uint8_t*& page) {
  page = nullptr;
  if (!f.valid_page(block)) return RL_FAIL(code::kSeek);
  Status st = t.cache->read(kModule, f.os_handle, f.commit != 0, block);
  if (st < 0) return st;
  // The page just read is expected in slot 0; callers get a pointer into the cache's buffer, not a
  // copy.
  page = t.cache->slot(0).buffer;
  return 0;
}

void DBd4LockPage(MdxTag& t, int slot) { t.cache->pin(static_cast<std::size_t>(slot)); }

void DBd4ClearPageBuffer(MdxFile& f, MdxTag& t) {
  // Without write-through, DBd4WritePage only marks pages changed, so clearing here would lose
  // unwritten changes.
  if (!f.shared_write_through()) return;
  t.level = -1;
  t.cache->clear();
}

}  // namespace reclib::mdx
