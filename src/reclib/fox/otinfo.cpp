// DBFPGETTAGINFO: one open tag's information record.
#include "fox/fox.hpp"
#include "fox/info.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "otinfo";
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

// The record is filled from the open tag's structure in memory, with no header read here, and
// stays untouched when the handle lookup fails.
RECLIB_EXPORT int16_t DBFPGETTAGINFO(DBTagHandle tag, TagInfo* info) {
  return guarded(kModule, [&]() -> Status {
    if (!info) return RL_FAIL(code::kNullPointer);
    FoxFile* f = nullptr;
    FoxTag* t = nullptr;
    Status st = DBfpLockIndexStruc(kModule, tag, f, t);
    if (st < 0) return st;
    // Zeroing first supplies the terminator: at most kTagNameMax bytes are copied, and t->name
    // need not end in a zero itself.
    std::memset(info->name, 0, sizeof info->name);
    std::memcpy(info->name, t->name, ::strnlen(t->name, kTagNameMax));
    info->key_length = t->key_length;
    info->key_type = t->key_type;
    info->key_flags = info_flags(*t);
    info->expression_length = info_expression(*t, info->expression);
    return set_code(0);
  });
}
