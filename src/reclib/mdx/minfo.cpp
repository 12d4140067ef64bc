// DBD4GETINDEXINFO: the information record of an open MDX file.
#include <cstring>

#include "index/openmode.hpp"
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
    info->mode = index::info_mode(*f, info->mode);
    std::memcpy(info->file_name, f->name, sizeof info->file_name);
    info->lock_state = f->lock_state;
    return set_code(0);
  });
}
