// DBd4LockIndexPkt and DBd4LockIndexStruc: the handle lookups of every MDX export.
#include "mdx/mdx.hpp"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mslock";
}  // namespace

MdxFile* DBd4i = nullptr;

// A queue-closed file is opened again here too: tag creation and deletion write to it.
Status DBd4LockIndexPkt(const char* module, FileHandle handle, MdxFile*& out) {
  out = nullptr;
  Status st = resolve(module ? module : kModule, handle, kind::kMdx, out);
  DBd4i = out;
  return st;
}

Status DBd4LockIndexStruc(const char* module, std::int32_t tag_handle, MdxFile*& file, int& tag_no) {
  tag_no = tag_of(tag_handle);
  Status st = DBd4LockIndexPkt(module, file_of(tag_handle), file);
  if (st < 0) return st;
  if (tag_no < 1 || tag_no > kMaxTags) return fail(module ? module : kModule, __LINE__, code::kTagHandle);
  return st;
}

Status lock_open_tag(const char* module, std::int32_t tag_handle, MdxFile*& file, MdxTag*& tag) {
  tag = nullptr;
  int n = 0;
  Status st = DBd4LockIndexStruc(module, tag_handle, file, n);
  if (st < 0) return st;
  if (!file->tags[static_cast<std::size_t>(n)].open) return fail(module ? module : kModule, __LINE__, code::kTagHandle);
  tag = &file->tags[static_cast<std::size_t>(n)];
  return st;
}

}  // namespace reclib::mdx
