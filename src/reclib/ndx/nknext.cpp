// DBD3GONEXTKEY and DBd3GoNextKey.
#include "ndx/ndx.hpp"
#include "ndx/nlayout.hpp"
#include "ndx/nwalk.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
// Steps to the entry after the current one. The export asks `walk_export` to refind, so a position
// that exists only as a saved key is searched for again before the step.
constexpr const char kModule[] = "nknext";
}  // namespace

Status DBd3GoNextKey(NdxIndex& x, void* key, std::uint32_t& recno) {
  Layout l{x};
  return index::tree::bplus::next(l, out_of(key, recno));
}

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3GONEXTKEY(DBFileHandle handle, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, handle, key, record, &DBd3GoNextKey, true); });
}
