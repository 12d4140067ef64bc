// DBD3GETINDEXINFO: the information record of an open index.
#include <cstring>

#include "index/openmode.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

using namespace reclib;
using namespace reclib::ndx;

namespace {
// Copies what the open index holds in memory into the caller's record, reading no index page.
// `info->mode` goes in as well as out, so the caller sets it before the call.
constexpr const char kModule[] = "ninfo";
}  // namespace

RECLIB_EXPORT int16_t DBD3GETINDEXINFO(DBFileHandle handle, NdxIndexInfo* info) {
  return guarded(kModule, [&]() -> Status {
    NdxIndex* x = nullptr;
    Status st = DBd3LockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    if (!info) return RL_FAIL(code::kNullPointer);
    std::memcpy(info->file_name, x->name, sizeof info->file_name);
    info->mode = index::info_mode(*x, info->mode);
    info->key_length = x->key_length;
    // Types 0 and 1 turn into the letters 'C' and 'N', while another type passes through as its
    // number, so 3 stays 3.
    info->key_type = x->key_type == 0 ? 'C' : x->key_type == 1 ? 'N' : x->key_type;
    info->key_flags = x->unique ? 0x80 : 0;
    info->lock_state = x->lock_state;
    std::size_t len = std::strlen(x->expression());
    info->expression_length = static_cast<std::uint16_t>(len);
    std::memset(info->expression, 0, sizeof info->expression);
    std::memcpy(info->expression, x->expression(), std::min(len + 1, sizeof info->expression));
    return set_code(0);
  });
}
