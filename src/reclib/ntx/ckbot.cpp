// DBCLGOLASTKEY and DBclGoLastKey.
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Moves to the last entry in key order: the export passes Walk::kLast to walk_export, which calls
// DBclGoLastKey and then reads the key found there.
constexpr const char kModule[] = "ckbot";
}  // namespace

// The flag picks the end; DBclGoFirstKey passes false.
Status DBclGoLastKey(NtxIndex& x) {
  Layout l{x};
  return index::tree::btree::go_end(l, true);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

RECLIB_EXPORT int16_t DBCLGOLASTKEY(DBFileHandle handle, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, handle, Walk::kLast, key, record); });
}
