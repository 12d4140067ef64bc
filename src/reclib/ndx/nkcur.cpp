// DBD3GETCURRENTKEY and DBd3GetCurrentKey.
#include <vector>

#include "ndx/ndx.hpp"
#include "ndx/nlayout.hpp"
#include "ndx/nwalk.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
// Reads the entry the index stands on, without moving. The position is either the in-memory path
// of pages or a saved key and record number that must be searched for again, and
// `DBd3GetCurrentKey` picks between them.
constexpr const char kModule[] = "nkcur";
}  // namespace

Status DBd3GetCurrentKey(NdxIndex& x, void* key, std::uint32_t& recno) {
  if (x.shared_write_through() || x.refind_pending) {
    // A record number of 0 marks that nothing is saved.
    if (x.saved_recno == 0 || x.saved_key.empty()) return code::kWarnNoMoreKeys;
    std::vector<std::uint8_t> k(x.saved_key);
    std::uint32_t r = x.saved_recno;
    Status st = DBd3KeySearch(x, k.data(), r, 2);
    if (st == code::kWarnEmpty) return code::kWarnKeyNotFound;
    if (st >= 0 && key) {
      // Character keys carry one byte more for the terminator, so a key length of 10 fills 11
      // bytes of the caller's buffer.
      std::memcpy(key, k.data(), x.key_length + (x.is_char() ? 1u : 0u));
    }
    if (st >= 0) recno = r;
    return st;
  }
  return key_at_position(x, key, recno);
}

Status key_at_position(NdxIndex& x, void* key, std::uint32_t& recno) {
  if (x.level < 0) return code::kWarnNoMoreKeys;
  Layout l{x};
  Layout::Node node{};
  const auto& e = x.path[static_cast<std::size_t>(x.level)];
  Status st = l.read(e.address, node);
  if (st < 0) return st;
  // A path that stops above a leaf, or an item at or past the node's count, names no entry.
  if (!node.leaf() || e.item >= node.count()) return code::kWarnNoMoreKeys;
  l.deliver(node, e.item, out_of(key, recno));
  return 0;
}

namespace {
Status current_step(NdxIndex& x, void* key, std::uint32_t& recno) {
  Status st = DBd3GetCurrentKey(x, key, recno);
  return st == code::kWarnNoMoreKeys ? code::kWarnKeyNotFound : st;
}
}  // namespace

}  // namespace reclib::ndx

using namespace reclib;
using namespace reclib::ndx;

RECLIB_EXPORT int16_t DBD3GETCURRENTKEY(DBFileHandle handle, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return walk_export(kModule, handle, key, record, &current_step, false); });
}
