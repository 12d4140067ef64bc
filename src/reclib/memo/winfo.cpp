// DBFPGETMEMOINFO: the information record of an open FPT file.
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
    memo_info(*m, *info);
    info->block_size = static_cast<std::uint16_t>(m->block_size);
    return set_code(0);
  });
}
