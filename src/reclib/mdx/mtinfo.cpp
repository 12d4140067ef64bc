// DBD4GETTAGINFO: the information record of one tag.
#include <cstring>

#include "mdx/mdx.hpp"

namespace reclib::mdx {
namespace {
// Fills a tag's information record from memory when the tag is open and from its header page when
// it is closed. DBD4GETTAGINFO resolves the handle and calls fill_tag_info, which goes through
// read_tag_header for a closed tag. Both ways end in fill, so the records have the same form.
constexpr const char kModule[] = "mtinfo";

void fill(TagInfo& info, const char* name, std::uint16_t key_length, char type, std::uint8_t format, const char* expr,
          std::size_t expr_len) {
  std::memset(&info, 0, sizeof info);
  // At most one byte less than the field is copied, so the zero fill above always leaves a
  // terminator.
  std::memcpy(info.name, name, ::strnlen(name, sizeof info.name - 1));
  info.key_length = key_length;
  info.key_type = static_cast<std::uint8_t>(type);
  // The file's format bits become the caller's flags: a tag both unique and descending gives 0x80
  // | 0x100 = 0x180.
  info.key_flags = static_cast<std::uint16_t>(((format & fmt::kUnique) ? 0x80 : 0) | ((format & fmt::kDescending) ? 0x100 : 0));
  info.expression_length = static_cast<std::uint16_t>(expr_len);
  std::memcpy(info.expression, expr, std::min(expr_len + 1, sizeof info.expression));
}
}  // namespace

Status read_tag_header(MdxFile& f, const MdxTag& t, TagHeaderBytes& h) {
  h.fill(0);
  // The block number comes from the file's tag table, so it is checked before it becomes a file
  // offset.
  if (!f.valid_page(t.header_block)) return RL_FAIL(code::kSeek);
  Status st = os_read_at(f.os_handle, t.header_block * kBlock, h.data(), kTagHeaderRead);
  if (st < 0) return st == code::kRead ? RL_FAIL(st) : st;
  return 0;
}

Status fill_tag_info(MdxFile& f, int n, TagInfo& info) {
  const MdxTag& t = f.tags[static_cast<std::size_t>(n)];
  if (t.open) {
    fill(info, t.name, t.key_length, t.type, t.format, t.expression.c_str(), t.expression.size());
    return 0;
  }
  // A closed tag has no expression in memory: its header tells.
  TagHeaderBytes h;
  Status st = read_tag_header(f, t, h);
  if (st < 0) return st;
  const char* expr = reinterpret_cast<const char*>(h.data() + thdr::kExpr);
  std::size_t len = ::strnlen(expr, kExprMax + 1);
  if (len > kExprMax) return RL_FAIL(code::kBadKeyExpr);
  // The name comes from the table entry in memory, everything else from the header page.
  fill(info, t.name, get_le16(h.data() + thdr::kKeyLength), static_cast<char>(h[thdr::kType]), h[thdr::kFormat], expr, len);
  return 0;
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4GETTAGINFO(DBTagHandle tag, TagInfo* info) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    int n = 0;
    Status st = DBd4LockIndexStruc(kModule, tag, f, n);
    if (st < 0) return st;
    if (!info) return RL_FAIL(code::kNullPointer);
    if (n > f->tag_count() && !f->tags[static_cast<std::size_t>(n)].open) return RL_FAIL(code::kTagHandle);
    st = fill_tag_info(*f, n, *info);
    return st < 0 ? st : set_code(0);
  });
}
