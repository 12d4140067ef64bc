// DBFBCREATEINDEX, DBFPCREATEINDEX and DBfpNewTagOrFile: a new single index, an empty compound
// index, or the header blocks and empty root of a new tag in an open compound index.
#include <cctype>

#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Builds the header and the empty root node of an index in one memory buffer and writes them to a
// file created here or into an open compound file. The exports check their pointers and pass no
// open file; DBfpNewTagOrFile then settles options, key type and offsets, and writes the header
// before the root. With an open file it also moves that file's length and free-list head, which
// are put back when one of the writes fails.
constexpr const char kModule[] = "icreate";

Status write_at(const char* module, int fd, std::uint32_t at, const void* data, std::uint32_t n, bool commit) {
  Status st = os_write_at(fd, at, data, n, commit);
  return st == code::kWrite ? fail(module, __LINE__, st) : st;
}
}  // namespace

void remove_blanks(char* s) {
  char* out = s;
  for (char* in = s; *in; ++in)
    if (*in != ' ') *out++ = *in;
  *out = '\0';
}

Status DBfpNewTagOrFile(const char* module, const char* file_name, std::uint16_t type_word, char* expression,
                        std::uint16_t key_length, FoxFile* into, std::uint32_t* header_offset) {
  const bool compound = type_word & create::kCompound;
  const bool new_compound_file = compound && !into;
  if (!new_compound_file) {
    // The caller's buffer is edited in place, and the length is checked only after the blanks are
    // gone: 219 remaining characters pass, 220 are refused.
    remove_blanks(expression);
    if (std::strlen(expression) >= kExprLimit) return fail(module, __LINE__, code::kBadKeyExpr);
  }
  std::uint8_t options = (type_word & create::kUnique) ? opt::kUnique : 0;
  // A new compound file gets 0xE0, a tag in one 0x60 and a plain compact index 0x20.
  // FoxTag::compact() relies on these being at least 0x20, which the unique bit alone does not
  // reach.
  if (compound)
    options |= into ? opt::kCompact | opt::kCompound : opt::kCompact | opt::kCompound | opt::kDirectory;
  else if (type_word & create::kCompact)
    options |= opt::kCompact;
  std::string expr;
  std::uint32_t was_length = 0, was_free = 0;
  if (new_compound_file) {
    key_length = kTagNameMax;
  } else {
    // The unique flag 0x80 shares the low byte with the letter.
    switch (std::toupper(type_word & 0x7F)) {
      case 'C':
        if (key_length < 1 || key_length > kMaxKeyLength) return fail(module, __LINE__, code::kKeyLength);
        break;
      case 'D':
      case 'N':
        key_length = 8;
        break;
      case 'L':
        key_length = 1;
        break;
      default:
        return fail(module, __LINE__, code::kKeyType);
    }
    for (const char* c = expression; *c; ++c)
      expr.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
  }
  const bool compact = options & opt::kCompact;
  std::vector<std::uint8_t> blocks(compact ? kCompactHeaderSize + kNodeSize : 2 * kNodeSize, 0);
  std::uint8_t* h = blocks.data();
  put_le16(h + hdr::kKeyLength, key_length);
  h[hdr::kOptions] = options;
  std::uint8_t* root_node = h + (compact ? kCompactHeaderSize : kNodeSize);
  std::uint32_t header_at = 0;
  std::uint32_t root = 0;
  if (!compact) {
    put_le32(h + hdr::kRoot, kNodeSize);
    put_le32(h + hdr::kFreeHead, kNoLink);
    put_le32(h + hdr::kEnd, 2 * kNodeSize);
    std::memcpy(h + hdr::kExprNonCompact, expr.data(), expr.size());
    init_empty_root(root_node, nullptr);
    root = kNodeSize;
  } else {
    // Counts the terminator: 8 characters store 9, an empty expression 1. With the start word 1
    // the text is read from 511 + 1 = 512, where it is copied below.
    const std::uint16_t words = static_cast<std::uint16_t>(expr.size() + 1);
    put_le16(h + hdr::kDescending, (type_word & create::kDescending) ? 1 : 0);
    put_le16(h + hdr::kExprLength, words);
    put_le16(h + hdr::kExprStart, 1);
    put_le16(h + hdr::kExprRead, words);
    std::memcpy(h + hdr::kExprCompact, expr.data(), expr.size());
    const LeafShape shape = shape_for_new(key_length, options & opt::kDirectory);
    init_empty_root(root_node, &shape);
    if (!into) {
      root = kCompactHeaderSize;
    } else {
      header_at = into->file_length;
      was_length = into->file_length;
      was_free = into->free_head;
      // Both blocks are counted even if the root then comes from the free list, and the sum is
      // 64-bit so that it cannot wrap before the comparison.
      if (std::uint64_t{header_at} + kCompactHeaderSize + kNodeSize > kLockCompact)
        return fail(module, __LINE__, code::kSeek);
      into->file_length += kCompactHeaderSize;
      // Both 0 and kNoLink mean an empty list. With a length of 3072 and an empty list, the header
      // goes to 3072, the root to 4096 and the length becomes 4608; with a free node for the root
      // the length becomes 4096.
      if (into->free_head != 0 && into->free_head != kNoLink) {
        root = into->free_head;
        if (!valid_node(*into, root)) return fail(module, __LINE__, code::kCorrupt);
        std::uint8_t next[4];
        Status st = os_read_at(into->os_handle, root, next, 4);
        if (st < 0) return st == code::kRead ? fail(module, __LINE__, st) : st;
        // The first four bytes of a free node link to the next one, which becomes the head in
        // memory; no head is written to the file here.
        into->free_head = get_le32(next);
      } else {
        root = into->file_length;
        into->file_length += kNodeSize;
      }
    }
  }
  put_le32(h + hdr::kRoot, root);
  if (header_offset) *header_offset = header_at;

  int fd = -1;
  Status st = 0;
  if (into) {
    fd = into->os_handle;
  } else {
    st = DBosCreateFile(fd, file_name);
    if (st < 0) return st;
  }
  const bool commit = into && into->commit;
  const std::uint32_t header_bytes = compact ? kCompactHeaderSize : kNodeSize;
  st = write_at(module, fd, header_at, h, header_bytes, commit);
  if (st >= 0) st = write_at(module, fd, root, root_node, kNodeSize, commit);
  if (into) {
    // A failed write leaves the file as it was: its length, and a root taken from the free list
    // back at the head of the list (its link was not overwritten by a write that failed).
    if (st < 0) {
      into->file_length = was_length;
      into->free_head = was_free;
      DBosSetFileSize(fd, was_length);
    }
    return st;
  }
  // The new file is closed even after a failed write, whose status then takes precedence over that
  // of the close.
  Status closed = DBosCloseFile(fd);
  if (st < 0) return set_code(st);
  return closed < 0 ? closed : set_code(0);
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFBCREATEINDEX(const char* file_name, uint16_t type_word, char* expression,
                                      uint16_t key_length) {
  return guarded(kModule, [&]() -> Status {
    set_code(0);
    if (!file_name || (!expression && !(type_word & create::kCompound))) return RL_FAIL(code::kNullPointer);
    char empty[1] = {};
    // A new compound file does not use the expression, so an empty buffer can replace a null one.
    return DBfpNewTagOrFile(kModule, file_name, type_word, expression ? expression : empty, key_length, nullptr,
                            nullptr);
  });
}

RECLIB_EXPORT int16_t DBFPCREATEINDEX(const char* file_name) {
  return guarded(kModule, [&]() -> Status {
    set_code(0);
    if (!file_name) return RL_FAIL(code::kNullPointer);
    char empty[1] = {};
    return DBfpNewTagOrFile(kModule, file_name, create::kCompound, empty, kTagNameMax, nullptr, nullptr);
  });
}
