// DBXBGETMEMOINFO: the information record of an open DBT file.
#include "memo/memo.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "tinfo";
}  // namespace
}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBXBGETMEMOINFO(DBFileHandle handle, DBMEMOINFO* info) {
  return guarded(kModule, [&]() -> Status {
    if (!info) return RL_FAIL(code::kNullPointer);
    DbtMemo* m = nullptr;
    Status st = DBxbLockMemoStruc(handle, m);
    if (st < 0) return st;
    memo_info(*m, *info);
    info->memo_type = m->memo_type;
    info->block_size = m->block_size;
    return set_code(0);
  });
}
