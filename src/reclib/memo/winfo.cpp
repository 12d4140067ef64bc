// DBFPGETMEMOINFO: the information record of an open FPT file.
#include <cstring>

#include "memo/memo.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "winfo";
}  // namespace
}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFPGETMEMOINFO(DBFileHandle handle, DBFPTMEMOINFO* info) {
  return guarded(kModule, [&]() -> Status {
    if (!info) return RL_FAIL(code::kNullPointer);
    FptMemo* m = nullptr;
    Status st = DBfpLockMemoStruc(handle, m);
    if (st < 0) return st;
    std::uint8_t flags = static_cast<std::uint8_t>(info->flags & ~0x07);
    if (m->read_only()) flags |= 0x01;
    if (m->shared()) flags |= 0x02;
    if (m->mode & mmode::kWriteThrough) flags |= 0x04;
    info->flags = flags;
    std::memset(info->file_name, 0, sizeof info->file_name);
    std::memcpy(info->file_name, m->name, sizeof info->file_name - 1);
    info->lock_state = m->lock_state;
    info->block_size = static_cast<std::uint16_t>(m->block_size);
    return set_code(0);
  });
}
