// DBD4OPENINDEX, DBD4CLOSEINDEX, the pool's queue-close, and the tags' open and close:
// DBD4OPENTAG, DBD4OPENNAMEDTAG, DBD4CLOSETAG.
#include <cctype>
#include <strings.h>

#include "index/openmode.hpp"
#include "index/queueclose.hpp"
#include "mdx/mdx.hpp"
#include "reclib/mdx.h"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mopen";

Status close_index(FileHandle handle);

[[maybe_unused]] const bool registered = register_kind(kind::kMdx, {&DBd4CloseWinIndex, &close_index});

// The fixed part of the header, in the documented order.
Status check_header(const MdxFile& f) {
  const std::uint8_t* h = f.header;
  if (h[hdr::kVersion] != kVersion) return RL_FAIL(code::kBadVersion);
  std::uint8_t month = h[hdr::kCreated + 1], day = h[hdr::kCreated + 2];
  if (month < 1 || month > 12 || day < 1 || day > 31) return RL_FAIL(code::kChangeDate);
  if (f.blocks_per_page() < 1 || f.blocks_per_page() > 32) return RL_FAIL(code::kPageSize);
  if (get_le16(h + hdr::kPageBytes) != f.page_bytes()) return RL_FAIL(code::kPageAdder);
  if (h[hdr::kMaxEntries] != kEntries) return RL_FAIL(code::kTagTableMax);
  if (h[hdr::kEntryLength] != kEntryLength) return RL_FAIL(code::kTagElementLength);
  // Every page must lie inside a file the 32-bit offsets can reach.
  if (f.next_free() < kFirstPageBlock || f.next_free() > 0xFFFFFFFFu / kBlock) return RL_FAIL(code::kHeaderLength);
  return 0;
}

Status open(DBFileHandle* handle, const char* file_name, std::uint16_t mode_word) {
  if (!handle || !file_name) return RL_FAIL(code::kNullPointer);
  set_code(0);
  MdxFile* f = nullptr;
  FileHandle h = -1;
  Status st = DBAllocNewFilePacket(h, kind::kMdx, f);
  if (st < 0) {
    *handle = -1;
    return st;
  }
  mode_word = index::expand_mode_word(mode_word);
  auto failed = [&](Status c) {
    if (f->os_handle >= 0) DBosCloseFile(f->os_handle);
    free_packet(h);
    *handle = -1;
    return set_code(c);
  };
  // 0x1000 means nothing to an MDX file.
  mode_word = static_cast<std::uint16_t>(mode_word & ~DB_OPEN_NOCOMMIT);
  st = DBosOpenFile(f->os_handle, file_name, mode_word, f->mode, h);
  if (st < 0) return failed(st);
  index::set_mode_bits(*f, mode_word);
  std::uint8_t table_type = static_cast<std::uint8_t>(mode_word & 0xFF);
  if (table_type != 0 && table_type != 2) return failed(RL_FAIL(code::kBadVersion));
  if ((st = DBd4ReadTagTable(*f)) < 0) return failed(st);
  if ((st = check_header(*f)) < 0) return failed(st);
  index::keep_name(f->name, file_name);
  std::uint32_t length = 0;
  st = DBosFileLength(f->os_handle, length);
  if (st < 0) return failed(st);
  *handle = h;
  if (std::uint64_t{length} != std::uint64_t{f->next_free()} * kBlock) return set_code(code::kWarnFileLength);
  return set_code(0);
}

// Writes the pending header and tag changes, then releases everything of the file.
Status close_index(FileHandle handle) {
  MdxFile* f = nullptr;
  Status st = DBd4LockIndexPkt(kModule, handle, f);
  if (st < 0) return st;
  bool locked_here = false;
  if (pending(*f) && f->shared() && !f->lock_state && !f->read_only()) {
    // The region only: reading the header now would lose this handle's own fields.
    st = DBosLockData(f->os_handle, 0, kLockOffset, kLockLength);
    if (st < 0) return st;
    f->lock_state = index::kLockHeld;
    locked_here = true;
  }
  // Every open tag, also one that another program's deletion left above the tag count.
  for (std::size_t t = 0; t < f->tags.size() && st >= 0; ++t)
    if (f->tags[t].open) st = close_tag(*f, f->tags[t]);
  if (st >= 0) st = write_header_if_changed(*f);
  if (st < 0) {
    if (locked_here && DBosLockData(f->os_handle, 1, kLockOffset, kLockLength) >= 0) f->lock_state = 0;
    return set_code(st);
  }
  if (f->lock_state) {
    st = DBosLockData(f->os_handle, 1, kLockOffset, kLockLength);
    if (st < 0) return st;
    f->lock_state = 0;
  }
  st = DBosCloseFile(f->os_handle);
  if (st < 0) return st;
  f->os_handle = -1;
  DBd4i = nullptr;
  free_packet(handle);
  return set_code(0);
}

// Reads and checks a tag header and sets up the tag's tree state. A tag already open is not
// opened twice: `n` becomes the number it is open under (another program's deletion may have
// moved the file's number of a tag open here).
Status open_tag(MdxFile& f, int& n) {
  MdxTag& t = f.tags[static_cast<std::size_t>(n)];
  if (t.open) return 0;
  for (int m = 1; m < kEntries; ++m) {
    const MdxTag& other = f.tags[static_cast<std::size_t>(m)];
    if (other.open && other.header_block == t.header_block) {
      n = m;
      return 0;
    }
  }
  TagHeaderBytes bytes;
  Status st = read_tag_header(f, t, bytes);
  if (st < 0) return st;
  const std::uint8_t* h = bytes.data();
  std::uint32_t kl = get_le16(h + thdr::kKeyLength);
  std::uint32_t il = get_le16(h + thdr::kItemLength);
  std::uint32_t mk = get_le16(h + thdr::kMaxKeys);
  std::uint32_t root = get_le32(h + thdr::kRoot);
  char type = static_cast<char>(h[thdr::kType]);
  std::uint16_t secondary = get_le16(h + thdr::kSecondary);
  if (kl < 1 || kl > 100) return RL_FAIL(code::kKeyLength);
  if (il != item_length_for(kl)) return RL_FAIL(code::kItemLength);
  if (!f.valid_page(root)) return RL_FAIL(code::kRootPage);
  // A node must hold its items and the rightmost number, and at least two keys for splits.
  if (mk * il > f.page_bytes() - 12 || mk < 2) return RL_FAIL(code::kMaxKeys);
  const char* expr = reinterpret_cast<const char*>(h + thdr::kExpr);
  if (::strnlen(expr, kExprMax + 1) > kExprMax) return RL_FAIL(code::kBadKeyExpr);
  if (h[thdr::kFormat] & ~fmt::kKnown) return RL_FAIL(code::kKeyFormat);
  if (type != 'C' && type != 'D' && type != 'N') return RL_FAIL(code::kKeyType);
  if (secondary > 1) return RL_FAIL(code::kKeyType);
  // Date and numeric keys are read whole by every comparison.
  if ((type == 'D' && kl != 8) || (type == 'N' && kl != kNumericKey)) return RL_FAIL(code::kKeyLength);

  t.expression.clear();
  for (const char* c = expr; *c; ++c)
    if (*c != ' ') t.expression.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
  t.key_length = static_cast<std::uint16_t>(kl);
  t.item_length = static_cast<std::uint16_t>(il);
  t.max_keys = static_cast<std::uint16_t>(mk);
  t.secondary = secondary;
  t.format = h[thdr::kFormat];
  t.type = type;
  t.root = root;
  t.saved_key.assign(f.shared_write_through() ? kl + 1 : 0, 0);
  t.saved_recno = 0;
  t.refind_pending = false;
  t.item_offsets.resize(mk + 1);
  for (std::size_t i = 0; i <= mk; ++i) t.item_offsets[i] = static_cast<std::uint16_t>(kNodeItems + i * il);
  t.half = static_cast<std::uint16_t>(mk / 2);
  t.other = static_cast<std::uint16_t>(mk - t.half);
  t.path.assign(index::path_levels(t.half + 1u, t.half + 1u), index::PathEntry{});
  t.level = -1;
  t.cache = std::make_unique<index::PageCache>(f.page_bytes(), kBlock);
  if (t.cache->allocate(10, f.write_through() ? 3 : 10) < 3) {
    release_tag(t);
    return RL_FAIL(code::kMemory);
  }
  t.open = true;
  t.changed = 0;
  return 0;
}

Status lock_fn(MdxFile& f) { return DBd4LockIndex(f); }
Status unlock_fn(MdxFile& f) { return DBd4UnLockIndex(f); }

// Opens tag `number`, or when `name` is given the tag of that name.
Status open_tag_export(DBTagHandle* out, FileHandle handle, int number, const char* name) {
  MdxFile* f = nullptr;
  Status st = DBd4LockIndexPkt(kModule, handle, f);
  if (st < 0) return st;
  // Entry 0 heads the table and names no tag. The tag count is checked once the header is read
  // again (another program may have created tags).
  if (!name && (number < 1 || number > kMaxTags || (!f->shared() && number > f->tag_count())))
    return RL_FAIL(code::kTagName);
  // In a shared file the tag's entry and root are taken from the file as other programs leave
  // it: the header and the table are read again (a replacement, or a deletion and a creation,
  // may leave the tag count as it was), and no one splits the root meanwhile.
  index::UpdateLock<MdxFile> lock(*f, f->shared(), lock_fn, unlock_fn);
  if ((st = lock.take()) < 0) return st;
  if (f->shared() && (st = read_entries(*f)) < 0) return st;
  int n = name ? find_tag(*f, name, 1) : number;
  if (n < 1 || n > f->tag_count()) return RL_FAIL(code::kTagName);
  st = open_tag(*f, n);
  if (st < 0) return st;
  if ((st = lock.release()) < 0) return st;
  *out = static_cast<DBTagHandle>((static_cast<std::uint32_t>(n) << 16) | static_cast<std::uint16_t>(handle));
  return set_code(0);
}
}  // namespace

int find_tag(const MdxFile& f, const char* name, int first) {
  for (int t = first; t <= f.tag_count(); ++t)
    if (::strcasecmp(f.tags[static_cast<std::size_t>(t)].name, name) == 0) return t;
  return 0;
}

Status open_tags_in_place(const MdxFile& f, const char* module) {
  for (int n = 1; n < kEntries; ++n) {
    const MdxTag& t = f.tags[static_cast<std::size_t>(n)];
    if (!t.open) continue;
    if (n > f.tag_count() || get_le32(f.table + n * kEntryLength + entry::kHeaderBlock) != t.header_block)
      return fail(module, __LINE__, code::kTagInUse);
  }
  return 0;
}

void release_tag(MdxTag& t) {
  t.cache.reset();
  t.path.clear();
  t.item_offsets.clear();
  t.expression.clear();
  t.saved_key.clear();
  t.refind_pending = false;
  t.level = -1;
  t.open = false;
  t.changed = 0;
}

Status close_tag(MdxFile& f, MdxTag& t) {
  if (!t.open) return 0;
  if (!f.write_through() && !f.read_only()) {
    Status st = DBd4FlushTag(f, t);
    if (st < 0) return st;
  }
  release_tag(t);
  return 0;
}

Status DBd4CloseWinIndex(FileHandle handle) {
  FileStruct* s = nullptr;
  Status st = resolve_no_reopen(kModule, handle, kind::kMdx, s);
  if (st < 0) return st;
  MdxFile* f = static_cast<MdxFile*>(s);
  DBd4i = f;
  return index::queue_close_tags(
      handle, *f, f->tags, bits::kHeaderStale, flush_all, [](MdxFile& x) { return DBd4UnLockIndex(x); },
      [](MdxTag& tag) {
        if (tag.open) forget_pages(tag);
      });
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4OPENINDEX(DBFileHandle* handle, const char* file_name, uint16_t mode) {
  return guarded(kModule, [&]() -> Status { return open(handle, file_name, mode); });
}

RECLIB_EXPORT int16_t DBD4CLOSEINDEX(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return close_index(handle); });
}

RECLIB_EXPORT int16_t DBD4OPENTAG(DBTagHandle* tag, DBFileHandle handle, uint16_t tag_number) {
  return guarded(kModule, [&]() -> Status {
    if (!tag) return RL_FAIL(code::kNullPointer);
    *tag = -1;
    return open_tag_export(tag, handle, tag_number, nullptr);
  });
}

RECLIB_EXPORT int16_t DBD4OPENNAMEDTAG(DBTagHandle* tag, DBFileHandle handle, const char* tag_name) {
  return guarded(kModule, [&]() -> Status {
    if (!tag || !tag_name) return RL_FAIL(code::kNullPointer);
    *tag = -1;
    std::size_t len = std::strlen(tag_name);
    if (len < 1 || len > 10) return RL_FAIL(code::kTagName);
    return open_tag_export(tag, handle, 0, tag_name);
  });
}

RECLIB_EXPORT int16_t DBD4CLOSETAG(DBTagHandle tag) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    int n = 0;
    Status st = DBd4LockIndexStruc(kModule, tag, f, n);
    if (st < 0) return st;
    // An open tag closes whatever its number (another program's deletion may have lowered the
    // tag count below it).
    if (n > f->tag_count() && !f->tags[static_cast<std::size_t>(n)].open) return RL_FAIL(code::kTagHandle);
    st = close_tag(*f, f->tags[static_cast<std::size_t>(n)]);
    return st < 0 ? st : set_code(0);
  });
}
