// DBCLGETINDEXINFO: the index's information record.
#include "index/openmode.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Fills the caller's IndexInfo from the index structure the handle leads to; the flags and the
// expression length are worked out here, while the key type is a fixed '?'.
constexpr const char kModule[] = "cinfo";
}  // namespace
}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGETINDEXINFO(DBFileHandle handle, IndexInfo* info) {
  return guarded(kModule, [&]() -> Status {
    if (!info) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    std::memcpy(info->file_name, x->name, sizeof info->file_name);
    info->mode = index::info_mode(*x);
    info->key_length = x->key_length;
    info->key_type = '?';
    std::uint16_t flags = x->unique ? 0x80 : 0;
    // Only the first seven characters count, and only in capitals: a unique index on DESCEND(NAME)
    // gets 0x80 | 0x100 = 0x180.
    if (std::strncmp(x->expression(), "DESCEND", 7) == 0) flags |= 0x100;
    info->key_flags = flags;
    info->decimals = x->decimals;
    info->lock_state = x->lock_state;
    std::size_t len = ::strnlen(x->expression(), kExprField - 1);
    info->expression_length = static_cast<std::uint16_t>(len);
    // A text that fits takes the byte after it along as its end; a longer one fills the field with
    // no terminator, while expression_length keeps the length measured above.
    std::size_t copy = len < sizeof info->expression ? len + 1 : sizeof info->expression;
    std::memcpy(info->expression, x->expression(), copy);
    return set_code(0);
  });
}
