// DBFPGETMEMOTYPE: the data length of an FPT memo and whether it is a picture.
#include "memo/memo.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "wrinfo";
}  // namespace
}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFPGETMEMOTYPE(DBFileHandle handle, uint32_t block, uint32_t* length,
                                      int16_t* picture) {
  return guarded(kModule, [&]() -> Status {
    if (!length || !picture) return RL_FAIL(code::kNullPointer);
    FptMemo* m = nullptr;
    Status st = DBfpLockMemoStruc(handle, m);
    if (st < 0) return st;
    std::uint32_t type = 0, len = 0;
    st = fp_memo_header(kModule, *m, block, type, len);
    if (st < 0) return st;
    *length = len;
    *picture = type == 0 ? 1 : 0;
    return set_code(0);
  });
}
