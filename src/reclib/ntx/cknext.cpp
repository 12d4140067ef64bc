// DBCLGONEXTKEY and DBclGoNextKey.
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Steps one entry forward in key order: walk_export calls DBclGoNextKey directly, or through
// step_from_saved when the position must first be found again from the saved entry.
constexpr const char kModule[] = "cknext";
}  // namespace

Status DBclGoNextKey(NtxIndex& x) {
  Layout l{x};
  return index::tree::btree::next(l);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGONEXTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, handle, Walk::kNext, key, record); });
}
