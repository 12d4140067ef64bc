// DBD4GETINDEXINFO: the information record of an open MDX file.
#include <cstring>

#include "mdx/mdx.hpp"

using namespace reclib;
using namespace reclib::mdx;

namespace {
constexpr const char kModule[] = "minfo";
}  // namespace

RECLIB_EXPORT int16_t DBD4GETINDEXINFO(DBFileHandle handle, IndexFileInfo* info) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    Status st = DBd4LockIndexPkt(kModule, handle, f);
    if (st < 0) return st;
    if (!info) return set_code(code::kNullPointer);  // documented without a log line
    info->tag_count = f->tag_count();
    std::uint8_t m = static_cast<std::uint8_t>(info->mode & ~0x07);
    if (f->read_only()) m |= 0x01;
    if (f->shared()) m |= 0x02;
    if (f->write_through()) m |= 0x04;
    info->mode = m;
    std::memcpy(info->file_name, f->name, sizeof info->file_name);
    info->lock_state = f->lock_state;
    return set_code(0);
  });
}
