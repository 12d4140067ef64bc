// DBD4CREATETAG: writes a tag header and an empty root and adds the tag to the table.
#include <cctype>
#include <cstring>
#include <vector>

#include "index/shared.hpp"
#include "mdx/mdx.hpp"
#include "reclib/mdx.h"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mtnew";

void squeeze_blanks(char* s) {
  char* out = s;
  for (char* in = s; *in; ++in)
    if (*in != ' ') *out++ = *in;
  *out = '\0';
}

struct KeyShape {
  char letter;
  std::uint16_t length;
  std::uint16_t secondary;
};

Status key_shape(std::uint16_t key_type, std::uint16_t key_length, KeyShape& out) {
  std::uint16_t letter = static_cast<std::uint16_t>(key_type & ~(DB_D4_UNIQUE | DB_D4_DESCENDING) & ~0x20);
  switch (letter) {
    case 'C':
      if (key_length < 1 || key_length > 100) return RL_FAIL(code::kKeyLength);
      out = {'C', key_length, 0};
      return 0;
    case 'D': out = {'D', 8, 1}; return 0;
    case 'N': out = {'N', static_cast<std::uint16_t>(kNumericKey), 0}; return 0;
    default: return RL_FAIL(code::kKeyType);
  }
}

Status lock_fn(MdxFile& f) { return DBd4LockIndex(f); }
Status unlock_fn(MdxFile& f) { return DBd4UnLockIndex(f); }

Status write_page(MdxFile& f, std::uint32_t block, const std::vector<std::uint8_t>& page) {
  Status st = os_write_at(f.os_handle, block * kBlock, page.data(), static_cast<std::uint32_t>(page.size()), f.commit != 0);
  if (st < 0) return st == code::kWrite ? RL_FAIL(st) : st;
  return 0;
}

}  // namespace

Status create_tag(FileHandle handle, const char* name, std::uint16_t key_type, char* expression,
                  std::uint16_t key_length, bool& entered) {
  entered = false;
  if (!name || !expression) return RL_FAIL(code::kNullPointer);
  std::size_t name_len = std::strlen(name);
  if (name_len < 1 || name_len > 9) return RL_FAIL(code::kTagName);
  squeeze_blanks(expression);
  std::size_t expr_len = std::strlen(expression);
  if (expr_len > kExprMax) return RL_FAIL(code::kBadKeyExpr);
  MdxFile* f = nullptr;
  Status st = DBd4LockIndexPkt(kModule, handle, f);
  if (st < 0) return st;
  // Nothing in the file changes before the key is known to be sound.
  KeyShape shape{};
  if ((st = key_shape(key_type, key_length, shape)) < 0) return st;
  if (f->read_only()) return RL_FAIL(code::kReadOnly);

  // Under the lock the tag table is the one other programs see: read again, since another
  // program's replacement or deletion and creation leave the tag count as it was.
  index::UpdateLock<MdxFile> lock(*f, f->shared(), lock_fn, unlock_fn);
  if ((st = lock.take()) < 0) return st;
  if (f->shared() && ((st = read_entries(*f)) < 0 || (st = open_tags_in_place(*f, kModule)) < 0)) return st;
  int n = find_tag(*f, name, 1);
  bool replace = n != 0;
  if (!replace) {
    n = f->tag_count() + 1;
    if (n >= kEntries) return RL_FAIL(code::kNoHandles);
  }
  // A tag being replaced must be closed; so must a tag that another program's deletion left
  // open above the tag count, whose number a new tag would take.
  if (f->tags[static_cast<std::size_t>(n)].open) return RL_FAIL(code::kTagInUse);
  MdxTag& t = f->tags[static_cast<std::size_t>(n)];
  std::uint8_t was_changed = f->changed;

  std::uint32_t page_bytes = f->page_bytes();
  std::vector<std::uint8_t> page(page_bytes, 0);
  std::uint8_t format = 0;
  if (key_type & DB_D4_UNIQUE) format |= fmt::kUnique;
  if (key_type & DB_D4_DESCENDING) format |= fmt::kDescending;
  std::string upper(expression);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find("RIGHT(") == std::string::npos && upper.find("LEFT(") == std::string::npos &&
      upper.find("DTOC(") == std::string::npos)
    format |= fmt::kPlain;
  std::uint16_t item = static_cast<std::uint16_t>(item_length_for(shape.length));
  page[thdr::kFormat] = format;
  page[thdr::kType] = static_cast<std::uint8_t>(shape.letter);
  put_le16(page.data() + thdr::kKeyLength, shape.length);
  put_le16(page.data() + thdr::kMaxKeys, static_cast<std::uint16_t>((page_bytes - 12) / item));
  put_le16(page.data() + thdr::kSecondary, shape.secondary);
  put_le16(page.data() + thdr::kItemLength, item);
  std::memcpy(page.data() + thdr::kExpr, upper.c_str(), upper.size() + 1);

  // The new tag's two pages are taken and written before the table names it, and a tag being
  // replaced gives its pages back only after that: until the table changes the old tag is whole,
  // and a failure (or a stop) at any point leaves no entry over pages on the free list. A failure
  // before the table changes gives the new pages back (the file as long as its pages say).
  std::uint32_t header_block = 0, root = 0;
  auto give_back = [&](Status failed) {
    const std::uint8_t zero[4] = {};
    for (std::uint32_t b : {root, header_block})
      if (b != 0 && free_block(*f, b, zero, false) < 0) return failed;
    // The whole allocation goes out: the file may not have seen the pages leave the list or the
    // end move yet. When it cannot, a file of this handle's own writes its header at close.
    Status written = write_header_bytes(*f, hdr::kNextFree, hdr::kFreeCount + 4);
    if (written >= 0 || f->shared_write_through()) f->changed = was_changed;
    DBosSetFileSize(f->os_handle, f->next_free() * kBlock);
    return failed;
  };
  if ((st = allocate_block(*f, header_block)) < 0) return give_back(st);
  if ((st = allocate_block(*f, root)) < 0) return give_back(st);
  // The pages leave the free list in the file before anything is written into them.
  if ((st = write_header_bytes(*f, hdr::kNextFree, hdr::kFreeCount + 4)) < 0) return give_back(st);
  put_le32(page.data() + thdr::kRoot, root);
  if ((st = write_page(*f, header_block, page)) < 0) return give_back(st);
  std::fill(page.begin(), page.end(), std::uint8_t{0});
  if ((st = write_page(*f, root, page)) < 0) return give_back(st);

  // A closed tag: whatever state the number held before is not kept (the tag it described, when
  // one is replaced, was closed).
  MdxTag old = std::move(t);
  t = MdxTag{};
  t.header_block = header_block;
  t.root = root;
  for (std::size_t i = 0; i < name_len; ++i) t.name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  t.format = format;
  t.type = shape.letter;
  if (!replace) f->set_tag_count(static_cast<std::uint16_t>(n));
  relink(*f);
  st = write_tag_table(*f);
  if (st >= 0 && !replace) st = write_header_bytes(*f, hdr::kTagCount, hdr::kTagCount + 2);
  if (st < 0) {
    t = std::move(old);
    if (!replace) f->set_tag_count(static_cast<std::uint16_t>(n - 1));
    relink(*f);
    write_tag_table(*f);
    return give_back(st);
  }
  entered = true;
  // The header fields that changed are in the file now.
  f->changed = was_changed;
  if (replace && (st = free_tag_pages(*f, old.header_block)) < 0) return st;
  if ((st = lock.release()) < 0) return st;
  return set_code(0);
}
}  // namespace reclib::mdx

using namespace reclib;

RECLIB_EXPORT int16_t DBD4CREATETAG(DBFileHandle handle, const char* tag_name, uint16_t key_type, char* expression,
                                    uint16_t key_length) {
  return guarded(mdx::kModule, [&]() -> Status {
    bool entered = false;
    return mdx::create_tag(handle, tag_name, key_type, expression, key_length, entered);
  });
}
