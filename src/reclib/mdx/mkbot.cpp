// DBD4GOLASTKEY.
#include "mdx/mlayout.hpp"

namespace reclib::mdx {
namespace {
// Reports the key at the high end of a tag; the export hands the step below to walk_export, which
// looks up the tag, checks the pointers and saves the position.
constexpr const char kModule[] = "mkbot";
}  // namespace

Status DBd4GoLastKey(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno) {
  Layout l{f, t};
  return index::tree::bplus::go_end(l, true, out_of(key, recno));
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4GOLASTKEY(DBTagHandle tag, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, tag, key, record, &DBd4GoLastKey, false); });
}
