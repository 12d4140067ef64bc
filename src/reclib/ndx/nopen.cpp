// DBD3OPENINDEX and DBD3CLOSEINDEX, the queue-close of the pool, and the set-up of the cache,
// the descent path and the item-offset table.
#include <algorithm>
#include <cstring>

#include "index/openmode.hpp"
#include "index/queueclose.hpp"
#include "ndx/ndx.hpp"
#include "reclib/ndx.h"

namespace reclib::ndx {
namespace {
// Opens an index by reserving a packet, opening the file, checking a copy of its header and only
// then sizing the cache, the descent path and the offset table from the checked values. Closing
// runs the other way: changed pages go out, the lock is given back, the file is closed and the
// packet is freed. The pool reaches both ways of closing through the pair of functions registered
// here.
constexpr const char kModule[] = "nopen";

Status close_index(FileHandle handle);

// Initialised at program start only for the effect of the call; nothing reads the value.
[[maybe_unused]] const bool registered = register_kind(kind::kNdx, {&DBd3CloseWinIndex, &close_index});

// Checks the fixed part of the header copy, in the documented order.
Status check_header(NdxIndex& x) {
  const std::uint8_t* h = x.header;
  x.key_length = get_le16(h + hdr::kKeyLength);
  x.max_keys = get_le16(h + hdr::kMaxKeys);
  x.key_type = get_le16(h + hdr::kKeyType);
  x.item_size = get_le16(h + hdr::kItemSize);
  x.unique = h[hdr::kUnique] != 0;
  std::uint32_t kl = x.key_length;
  if (kl < 1 || kl > 100) return RL_FAIL(code::kKeyLength);
  std::uint32_t is = x.item_size;
  // Three item sizes are accepted: 8 bytes plus the key rounded up to even, the same with two
  // bytes more, or the bare key. For key length 5 these are 14, 16 and 13.
  if (is != ((kl + 1) & ~1u) + 8 && is != ((kl + 3) & ~1u) + 8 && is != kl + 8) return RL_FAIL(code::kItemLength);
  if (x.root() < 1 || x.root() > x.page_count()) return RL_FAIL(code::kRootPage);
  // The rightmost child of a full page (item M) must fit the page too, and a page must hold at
  // least two keys for splits and merges to make sense.
  if (std::uint32_t{x.max_keys} * is > 508 || std::uint32_t{x.max_keys} * is + 8 > kPageSize || x.max_keys < 2)
    return RL_FAIL(code::kMaxKeys);
  // The scan stops after kExprMax + 1 bytes, so an expression without a terminator is refused
  // rather than followed past its field.
  if (::strnlen(x.expression(), kExprMax + 1) > kExprMax) return RL_FAIL(code::kBadKeyExpr);
  return 0;
}

Status open(DBFileHandle* handle, const char* file_name, std::uint16_t mode_word) {
  if (!handle || !file_name) return RL_FAIL(code::kNullPointer);
  set_code(0);
  NdxIndex* x = nullptr;
  FileHandle h = -1;
  Status st = DBAllocNewFilePacket(h, kind::kNdx, x);
  if (st < 0) {
    *handle = -1;
    return st;
  }
  mode_word = index::expand_mode_word(mode_word);
  // Marks that no file is open yet, so that failed() knows whether there is one to close.
  x->os_handle = -1;
  // Every failure after the packet is reserved goes through here, so that neither the file nor the
  // packet is left behind and the caller's handle reads -1.
  auto failed = [&](Status code) {
    if (x->os_handle >= 0) DBosCloseFile(x->os_handle);
    free_packet(h);
    *handle = -1;
    return set_code(code);
  };
  st = DBosOpenFile(x->os_handle, file_name, mode_word, x->mode, h);
  if (st < 0) return failed(st);
  index::set_mode_bits(*x, mode_word);
  if (mode_word & DB_OPEN_WRITETHROUGH) x->commit = 1;
  std::uint8_t table_type = static_cast<std::uint8_t>(mode_word & 0xFF);
  if (table_type != 0 && table_type != 1 && table_type != 2 && table_type != 7) return failed(RL_FAIL(code::kBadVersion));
  st = os_read_at(x->os_handle, 0, x->header, kHeaderCopy);
  if (st < 0) return failed(st == code::kRead ? RL_FAIL(st) : st);
  if ((st = check_header(*x)) < 0) return failed(st);
  index::normalise_expression(reinterpret_cast<char*>(x->header + hdr::kExpr));
  if (x->key_type > 6) return failed(RL_FAIL(code::kKeyType));
  index::keep_name(x->name, file_name);
  // Relies on check_header() having filled key_length; the extra byte leaves room for a
  // terminator.
  x->saved_key.assign(x->key_length + 1u, 0);
  st = setup_structures(*x, x->write_through() ? 3 : 10);
  if (st < 0) return failed(st);
  std::uint32_t length = 0;
  st = DBosFileLength(x->os_handle, length);
  if (st < 0) return failed(st);
  *handle = h;
  // A length that disagrees with the page count is only a warning: the handle is already stored
  // and the index stays open.
  if (std::uint64_t{length} != std::uint64_t{x->page_count()} * kPageSize) return set_code(code::kWarnFileLength);
  return set_code(0);
}

// Each step that fails returns at once with the packet still in place, so the handle is not lost
// with changes unwritten or the file open.
Status close_index(FileHandle handle) {
  NdxIndex* x = nullptr;
  Status st = DBd3LockIndexStruc(kModule, handle, x);
  if (st < 0) return st;
  // A write-through index has already written its pages, and a read-only one has none to write.
  if (!x->write_through() && !x->read_only()) {
    st = DBd3FlushIndex(*x);
    if (st < 0) return st;
  }
  if (x->lock_state) {
    st = DBd3UnLockIndex(*x);
    if (st < 0) return st;
  }
  st = DBosCloseFile(x->os_handle);
  if (st < 0) return st;
  x->os_handle = -1;
  // Cleared before the packet goes, so that the global does not keep pointing at it.
  DBd3i = nullptr;
  free_packet(handle);
  return set_code(0);
}
}  // namespace

Status setup_structures(NdxIndex& x, std::uint16_t buffers) {
  // One offset more than max_keys, because the rightmost child of a full page stands in the slot
  // after its last item. With item size 16 the offsets run 4, 20, 36 and so on.
  x.item_offsets.resize(x.max_keys + 1u);
  for (std::size_t i = 0; i < x.item_offsets.size(); ++i)
    x.item_offsets[i] = static_cast<std::uint16_t>(4 + i * x.item_size);
  // An odd max_keys gives the larger part to other: 7 splits into half 3 and other 4.
  x.half = static_cast<std::uint8_t>(x.max_keys / 2);
  x.other = static_cast<std::uint8_t>(x.max_keys - x.half);
  // Sized for the deepest tree, whose interior pages have only half + 1 children each.
  x.path.assign(index::path_levels(x.half + 1u, x.half + 1u), index::PathEntry{});
  x.level = -1;
  // Fewer than three buffers is treated as out of memory, even if some were obtained.
  if (x.cache.allocate(10, buffers) < 3) return RL_FAIL(code::kMemory);
  return 0;
}

Status DBd3CloseWinIndex(FileHandle handle) {
  NdxIndex* x = nullptr;
  FileStruct* s = nullptr;
  Status st = resolve_no_reopen(kModule, handle, kind::kNdx, s);
  if (st < 0) return st;
  // The cast holds because the lookup above asked for the NDX kind.
  x = static_cast<NdxIndex*>(s);
  DBd3i = x;
  return index::queue_close_index(
      handle, *x, bits::kHeaderStale, [](auto& i) { return DBd3FlushIndex(i); },
      [](auto& i) { return DBd3UnLockIndex(i); }, [](auto& i) { forget_pages(i); });
}

}  // namespace reclib::ndx

using namespace reclib;

RECLIB_EXPORT int16_t DBD3OPENINDEX(DBFileHandle* handle, const char* file_name, uint16_t mode) {
  return guarded(ndx::kModule, [&]() -> Status { return ndx::open(handle, file_name, mode); });
}

RECLIB_EXPORT int16_t DBD3CLOSEINDEX(DBFileHandle handle) {
  return guarded(ndx::kModule, [&]() -> Status { return ndx::close_index(handle); });
}
