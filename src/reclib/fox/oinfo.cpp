// DBFPGETINDEXINFO: the file's information record.
#include "fox/fox.hpp"
#include "fox/info.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Copies the mode, name and lock state of an open file into the caller's record, and holds the two
// helpers that turn a tag's options and expression into record fields.
constexpr const char kModule[] = "oinfo";
}  // namespace

std::uint16_t info_flags(const FoxTag& t) {
  std::uint16_t flags = t.unique() ? DB_FP_FLAG_UNIQUE : 0;
  if (t.compact()) flags |= DB_FP_FLAG_COMPACT;
  if (t.compact() && t.descending) flags |= DB_FP_FLAG_DESCENDING;
  return flags;
}

std::uint16_t info_expression(const FoxTag& t, char (&out)[100]) {
  const std::size_t len = t.expression.size();
  // An expression of 99 characters is copied with its NUL; one of 100 or more fills the array
  // without a terminator. The returned length is the full one and can exceed 100.
  std::memcpy(out, t.expression.c_str(), len < sizeof out ? len + 1 : sizeof out);
  return static_cast<std::uint16_t>(len);
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFPGETINDEXINFO(DBFileHandle handle, IndexFileInfo* info) {
  return guarded(kModule, [&]() -> Status {
    // A null record is refused without a log line.
    if (!info) return quiet(code::kNullPointer);
    FoxFile* f = nullptr;
    Status st = DBfpLockIndexPkt(kModule, handle, f);
    if (st < 0) return st;
    info->mode = index::info_mode(*f);
    std::memcpy(info->file_name, f->name, sizeof info->file_name);
    info->lock_state = f->lock_state;
    return set_code(0);
  });
}
