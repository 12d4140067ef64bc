// DBXBGETMEMOHEADER: re-reads the shared state of a DBT file (next-free field, block count).
#include <cstring>

#include "memo/memo.hpp"

namespace reclib {
namespace {
// Brings the header copy of a shared file up to date with its current contents; DBxbLockMemo runs
// the same refresh once it holds the header lock.
constexpr const char kModule[] = "thget";
}  // namespace

Status DBxbGetMemoHeader(DbtMemo& m) {
  std::uint8_t next[4];
  Status st = os_read_at(m.os_handle, 0, next, sizeof next);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  std::uint32_t length = 0;
  st = DBosFileLength(m.os_handle, length);
  if (st < 0) return st;
  // Copied only after both reads succeeded, so a failure leaves the old values in place.
  std::memcpy(m.header, next, sizeof next);
  // A partial last block is not counted: 1300 / 512 gives 2.
  m.block_count = length / m.block_size;
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBXBGETMEMOHEADER(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status {
    DbtMemo* m = nullptr;
    Status st = DBxbLockMemoStruc(handle, m);
    if (st < 0) return st;
    if (!m->shared()) return set_code(0);
    return DBxbGetMemoHeader(*m);
  });
}
