// DBD4DELETEKEY (the removal itself is the index engine's).
#include "index/treeupdate.hpp"
#include "mdx/mlayout.hpp"

namespace reclib::mdx {
namespace {
// Deletes a key and record number from a tag: update_export does the lookup, checks, locking and
// position reset, and calls remove back through a pointer for the tree work.
constexpr const char kModule[] = "mkdel";

Status remove(Layout& l, const std::uint8_t* key, std::uint32_t recno, bool unique) {
  return index::tree::bplus::remove(l, key, recno, unique);
}
}  // namespace
}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4DELETEKEY(DBTagHandle tag, const void* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return update_export(kModule, tag, key, record, &remove); });
}
