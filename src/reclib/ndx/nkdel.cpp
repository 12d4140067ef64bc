// DBD3DELETEKEY (the removal itself is the index engine's).
#include "ndx/nupdate.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
// Deletes a key and record number pair by handing `update_export` the tree's removal as its step.
// That shared body takes the lock, pads the key and afterwards drops the current position.
constexpr const char kModule[] = "nkdel";

Status remove(Layout& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  return index::tree::bplus::remove(l, key, recno, unique);
}
}  // namespace
}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3DELETEKEY(DBFileHandle handle, const void* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_export(kModule, handle, key, record, &remove); });
}
