// DBD4GETCURRENTKEY: the key at the tag's position.
#include <vector>

#include "mdx/mlayout.hpp"

namespace reclib::mdx {
namespace {
// Reads back the key a tag stands on by one of two routes: a fresh search for the saved key and
// record number, or a direct read of the item the descent path points at. The export goes through
// walk_export, and current_step turns the "no more keys" warning into "key not found".
constexpr const char kModule[] = "mkcur";

Status current_step(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno) {
  Status st = DBd4GetCurrentKey(f, t, key, recno);
  return st == code::kWarnNoMoreKeys ? code::kWarnKeyNotFound : st;
}
}  // namespace

Status DBd4GetCurrentKey(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno) {
  if (f.shared_write_through() || t.refind_pending) {
    if (t.saved_recno == 0 || t.saved_key.empty()) return code::kWarnNoMoreKeys;
    // Copied because the search writes the key it finds into its buffer; r likewise spares the
    // caller's recno on failure.
    std::vector<std::uint8_t> k(t.saved_key);
    std::uint32_t r = t.saved_recno;
    Status st = DBd4KeySearch(f, t, k.data(), r, 2);
    if (st == code::kWarnEmpty) return code::kWarnKeyNotFound;
    if (st >= 0 && key) std::memcpy(key, k.data(), t.key_length + (t.type == 'C' ? 1u : 0u));
    if (st >= 0) recno = r;
    return st;
  }
  return key_at_position(f, t, key, recno);
}

Status key_at_position(MdxFile& f, MdxTag& t, void* key, std::uint32_t& recno) {
  if (t.level < 0) return code::kWarnNoMoreKeys;
  Layout l{f, t};
  Layout::Node node{};
  const auto& e = t.path[static_cast<std::size_t>(t.level)];
  Status st = l.read(e.address, node);
  if (st < 0) return st;
  // A leaf of 5 keys has items 0 to 4, so item 5 holds no key.
  if (!node.leaf() || e.item >= node.count()) return code::kWarnNoMoreKeys;
  l.deliver(node, e.item, out_of(key, recno));
  return 0;
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4GETCURRENTKEY(DBTagHandle tag, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, tag, key, record, &current_step, false); });
}
