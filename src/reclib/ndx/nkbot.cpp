// DBD3GOLASTKEY.
#include "ndx/ndx.hpp"
#include "ndx/nwalk.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
// Moves to the index's last entry by calling `go_end` with its `last` flag set. The export asks
// for no refind, since the last entry doesn't depend on the previous position.
constexpr const char kModule[] = "nkbot";
}  // namespace

Status DBd3GoLastKey(NdxIndex& x, void* key, std::uint32_t& recno) { return go_end(x, true, key, recno); }

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3GOLASTKEY(DBFileHandle handle, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, handle, key, record, &DBd3GoLastKey, false); });
}
