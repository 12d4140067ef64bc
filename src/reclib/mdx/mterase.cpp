// DBD4DELETETAG: removes a tag from the table and returns every page of its tree to the free list.
#include <cstring>

#include "index/shared.hpp"
#include "mdx/mdx.hpp"
#include "reclib/mdx.h"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mterase";

Status lock_fn(MdxFile& f) { return DBd4LockIndex(f); }
Status unlock_fn(MdxFile& f) { return DBd4UnLockIndex(f); }
}  // namespace

Status remove_entry(MdxFile& f, int k) {
  int last = f.tag_count();
  // The last tag takes the number, open or not, with its cache: a host holding its tag handle
  // switches to the new number.
  if (k != last) f.tags[static_cast<std::size_t>(k)] = std::move(f.tags[static_cast<std::size_t>(last)]);
  f.tags[static_cast<std::size_t>(last)] = MdxTag{};
  f.set_tag_count(static_cast<std::uint16_t>(last - 1));
  relink(f);
  Status st = write_tag_table(f);
  if (st < 0) return st;
  return write_header_bytes(f, hdr::kTagCount, hdr::kTagCount + 2);
}

namespace {

Status delete_tag(FileHandle handle, const char* name) {
  if (!name) return RL_FAIL(code::kNullPointer);
  std::size_t len = std::strlen(name);
  if (len < 1 || len > 10) return RL_FAIL(code::kTagName);
  MdxFile* f = nullptr;
  Status st = DBd4LockIndexPkt(kModule, handle, f);
  if (st < 0) return st;
  if (f->read_only()) return RL_FAIL(code::kReadOnly);
  index::UpdateLock<MdxFile> lock(*f, f->shared(), lock_fn, unlock_fn);
  if ((st = lock.take()) < 0) return st;
  // The table as other programs leave it (see tag creation).
  if (f->shared() && ((st = read_entries(*f)) < 0 || (st = open_tags_in_place(*f, kModule)) < 0)) return st;
  int k = find_tag(*f, name, 1);
  if (k == 0) return RL_FAIL(code::kTagName);
  if (f->tags[static_cast<std::size_t>(k)].open) return RL_FAIL(code::kTagInUse);
  std::uint32_t header_block = f->tags[static_cast<std::size_t>(k)].header_block;
  if ((st = remove_entry(*f, k)) < 0) return st;
  if ((st = free_tag_pages(*f, header_block)) < 0) return st;
  if ((st = lock.release()) < 0) return st;
  return set_code(0);
}
}  // namespace
}  // namespace reclib::mdx

using namespace reclib;

RECLIB_EXPORT int16_t DBD4DELETETAG(DBFileHandle handle, const char* tag_name) {
  return guarded(mdx::kModule, [&]() -> Status { return mdx::delete_tag(handle, tag_name); });
}
