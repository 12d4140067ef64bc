// DBCLGOPREVIOUSKEY and DBclGoPreviousKey.
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Steps one entry back in key order, on the same path through walk_export as the forward step.
constexpr const char kModule[] = "ckprev";
}  // namespace

// refind_saved also uses this to pass back over equal keys whose record numbers are not below the
// lost one.
Status DBclGoPreviousKey(NtxIndex& x) {
  Layout l{x};
  return index::tree::btree::previous(l);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGOPREVIOUSKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, handle, Walk::kPrevious, key, record); });
}
