// DBfpLockIndexPkt and DBfpLockIndexStruc: the handle lookup of every FoxPro export.
#include "fox/fox.hpp"

namespace reclib::fox {
namespace {
// Turns public handles into the file and tag objects behind them. A tag handle is split into a
// file handle, looked up like any other, and a slot number in that file's tag table.
constexpr const char kModule[] = "oslock";
}  // namespace

Status DBfpLockIndexPkt(const char* module, FileHandle handle, FoxFile*& file) {
  file = nullptr;
  return resolve(module ? module : kModule, handle, kind::kFox, file);
}

Status DBfpLockIndexStruc(const char* module, std::uint32_t tag_handle, FoxFile*& file, FoxTag*& tag) {
  tag = nullptr;
  Status st = DBfpLockIndexPkt(module, tag_file(tag_handle), file);
  if (st < 0) return st;
  int n = tag_number(tag_handle);
  // The range is tested before the slot is indexed. An empty slot gives the same code as a number
  // out of range.
  if (n < 0 || n >= static_cast<int>(kMaxTags) || !file->tags[static_cast<std::size_t>(n)])
    return fail(module ? module : kModule, __LINE__, code::kTagHandle);
  tag = file->tags[static_cast<std::size_t>(n)].get();
  return 0;
}

}  // namespace reclib::fox
