// DBFPGETALLTAGINFO: every tag of a compound file, in name order, read from its header.
#include "fox/fox.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "otinfox";

// Fills one record from the header at the given file offset, without opening the tag. The key type
// is not worked out here, so it is reported as '?'.
Status describe(FoxFile& f, const std::uint8_t* name, std::uint32_t header, TagInfo& info) {
  std::memcpy(info.name, name, kTagNameMax);
  info.name[kTagNameMax] = 0;
  info.key_type = '?';
  std::uint8_t h[16];
  Status st = os_read_at(f.os_handle, header, h, sizeof h);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  info.key_length = get_le16(h + hdr::kKeyLength);
  const std::uint8_t options = h[hdr::kOptions];
  // Unique is tested as a bit, but kCompact as a threshold: an options value at or above it counts
  // as compact.
  info.key_flags = static_cast<std::uint16_t>(((options & opt::kUnique) ? DB_FP_FLAG_UNIQUE : 0) |
                                              (options >= opt::kCompact ? DB_FP_FLAG_COMPACT : 0));
  // A header below the threshold ends here, so its descending flag and expression are not filled
  // in.
  if (options < opt::kCompact) return 0;
  std::uint8_t w[10];
  st = os_read_at(f.os_handle, header + hdr::kDescending, w, sizeof w);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  if (get_le16(w)) info.key_flags |= DB_FP_FLAG_DESCENDING;
  const std::uint16_t words = get_le16(w + 8);
  info.expression_length = words;
  // The expression with its terminator: the word + 1 bytes, at most 100.
  const std::uint32_t n = std::min<std::uint32_t>(words + 1u, sizeof info.expression);
  // The text starts 511 bytes plus the word at w + 4 past the header: a word of 1 gives header +
  // 512. A length word of 20 reads 21 bytes.
  st = os_read_at(f.os_handle, header + 511u + get_le16(w + 4), info.expression, n);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  return 0;
}
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPGETALLTAGINFO(DBFileHandle handle, uint16_t* count, TagInfo** tags) {
  return guarded(kModule, [&]() -> Status {
    if (!count || !tags) return RL_FAIL(code::kNullPointer);
    return navigate(kModule, make_tag_handle(handle, 0), [&](FoxFile& f, FoxTag& dir) -> Status {
      // The names and header offsets first, then the headers.
      std::vector<std::pair<std::array<std::uint8_t, kMaxKeyLength + 1>, std::uint32_t>> found;
      Status st = DBfpGoFirstKey(f, dir);
      // No sound directory can hold more entries than its nodes have leaf bytes, so this bound
      // ends a walk that damaged links would keep going round.
      const std::uint64_t limit = std::uint64_t{f.file_length / kNodeSize} * leaf::kArea + 1;
      while (st == 0) {
        // The second test runs before an entry is added, so found stops at 65535 entries and the
        // size fits the 16-bit count.
        if (found.size() > limit || found.size() >= 0xFFFF) return RL_FAIL(code::kCorrupt);
        found.emplace_back();
        // In the directory a key is a tag name, and its record number is the offset of that tag's
        // header.
        if ((st = return_current(f, dir, found.back().first.data(), found.back().second)) < 0) return st;
        st = DBfpGoNextKey(f, dir);
      }
      dir.level = -1;
      // Only a negative status is a failure. The positive one that ends the walk goes on, so a
      // directory without keys gives a count of 0 and still a block.
      if (st < 0) return st;
      void* block = nullptr;
      // One record more than there are tags: record 0 is left unfilled and the tags start at 1.
      // Three tags take four records, filled at 1 to 3, with a count of 3.
      st = mem_alloc(&block, static_cast<std::uint32_t>((found.size() + 1) * sizeof(TagInfo)));
      if (st < 0) return st;
      auto* info = static_cast<TagInfo*>(block);
      for (std::size_t i = 0; i < found.size(); ++i) {
        st = describe(f, found[i].first.data(), found[i].second, info[i + 1]);
        if (st < 0) {
          mem_free(block);
          return st;
        }
      }
      *count = static_cast<std::uint16_t>(found.size());
      *tags = info;
      return 0;
    });
  });
}
