// DBD4GONEXTKEY.
#include "mdx/mlayout.hpp"

namespace reclib::mdx {
namespace {
// Moves a tag one key forward; the true passed to walk_export makes it find a saved position again
// before stepping, when the cached one did not survive.
constexpr const char kModule[] = "mknext";
}  // namespace

Status DBd4GoNextKey(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno) {
  Layout l{f, t};
  return index::tree::bplus::next(l, out_of(key, recno));
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4GONEXTKEY(DBTagHandle tag, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, tag, key, record, &DBd4GoNextKey, true); });
}
