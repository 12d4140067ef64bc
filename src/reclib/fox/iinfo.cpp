// DBFBGETINDEXINFO: the single-index information record of tag 0.
#include "fox/fox.hpp"
#include "fox/info.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Fills the caller's record from the state of an open file and its tag 0; the record stays
// untouched when the handle lookup fails.
constexpr const char kModule[] = "iinfo";
constexpr std::uint16_t kFormatFoxBase = 3;
constexpr std::uint16_t kFormatCompact = 8;
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

RECLIB_EXPORT int16_t DBFBGETINDEXINFO(DBFileHandle handle, IndexInfo* info) {
  return guarded(kModule, [&]() -> Status {
    if (!info) return RL_FAIL(code::kNullPointer);
    FoxFile* f = nullptr;
    Status st = DBfpLockIndexPkt(kModule, handle, f);
    if (st < 0) return st;
    const FoxTag& t = *f->tags[0];
    // Copies the size of the record's field, which must therefore not be larger than the 80 bytes
    // of FoxFile::name.
    std::memcpy(info->file_name, f->name, sizeof info->file_name);
    info->mode = index::info_mode(*f);
    info->key_length = t.key_length;
    info->key_type = t.key_type;
    info->key_flags = info_flags(t);
    // The decimals field carries a format number here, not a count of decimals.
    info->decimals = f->compact() ? kFormatCompact : kFormatFoxBase;
    info->lock_state = f->lock_state;
    info->expression_length = info_expression(t, info->expression);
    return set_code(0);
  });
}
