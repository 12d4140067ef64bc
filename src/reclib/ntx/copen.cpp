// DBCLOPENINDEX and DBCLCLOSEINDEX, and the queue-close of the pool.
#include "index/openmode.hpp"
#include "index/queueclose.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Opening turns an NTX file into a pool packet: it takes a handle, opens the file, copies the
// header, reads the length, checks one against the other, then sizes the saved key, descent path
// and page cache from the decoded fields. Errors after the handle is taken go through one cleanup.
// Closing flushes, unlocks, closes and frees the packet in that order, while the queue-close hands
// the family's own flush, unlock and forget routines to the index engine. Open and both closes set
// or clear the family's current index, DBcli.
constexpr const char kModule[] = "copen";

Status close_export(FileHandle handle) { return close_index(handle); }
// Runs during static initialisation and gives the pool both ways to close this kind: the
// queue-close first, then the full close.
[[maybe_unused]] const bool registered = register_kind(kind::kNtx, {&DBclCloseWinIndex, &close_export});

// Checks the fixed part of the header copy, in the documented order.
Status check_header(NtxIndex& x) {
  const std::uint8_t* h = x.header;
  x.item_size = get_le16(h + hdr::kItemSize);
  x.key_length = get_le16(h + hdr::kKeyLength);
  x.decimals = get_le16(h + hdr::kDecimals);
  x.max_items = get_le16(h + hdr::kMaxItems);
  x.half = get_le16(h + hdr::kHalf);
  x.unique = h[hdr::kUnique] != 0;
  // A key length of 10 must come with item size 18, 50 items at most and a half of 25. Page code
  // relies on these agreeing: 51 slots of 18 bytes after a 104-byte offset table end at byte 1022
  // of 1024.
  if (x.key_length < 1 || x.key_length > 100) return RL_FAIL(code::kKeyLength);
  if (x.item_size != x.key_length + 8) return RL_FAIL(code::kItemLength);
  std::uint32_t root = x.root();
  // Needs file_length, so the length must be read before this check. Page 0 is the header and
  // cannot be the root.
  if (root < kPageSize || root >= x.file_length || root % kPageSize != 0) return RL_FAIL(code::kRootPage);
  if (x.max_items != max_items_for(x.key_length)) return RL_FAIL(code::kMaxKeys);
  if (x.half != x.max_items / 2) return RL_FAIL(code::kMinKeys);
  // Requires a NUL within the 256-byte field, because the expression is later handed on as a C
  // string.
  if (::strnlen(x.expression(), kExprField) >= kExprField) return RL_FAIL(code::kBadKeyExpr);
  return 0;
}
}  // namespace

Status open_index(FileHandle& handle, const char* file_name, std::uint16_t mode_word) {
  set_code(0);
  NtxIndex* x = nullptr;
  FileHandle h = -1;
  // The caller's handle stays -1 until every check has passed.
  handle = -1;
  Status st = DBAllocNewFilePacket(h, kind::kNtx, x);
  if (st < 0) return st;
  mode_word = index::expand_mode_word(mode_word);
  x->os_handle = -1;
  // Usable once the packet exists. The file is closed before the packet holding its descriptor is
  // freed, and DBcli is cleared so that it cannot point at freed memory.
  auto failed = [&](Status c) {
    if (x->os_handle >= 0) DBosCloseFile(x->os_handle);
    x->os_handle = -1;
    free_packet(h);
    DBcli = nullptr;
    return set_code(c);
  };
  st = DBosOpenFile(x->os_handle, file_name, mode_word, x->mode, h);
  if (st < 0) return failed(st);
  index::set_mode_bits(*x, mode_word);
  if (mode_word & DB_OPEN_WRITETHROUGH) x->commit = 1;
  std::uint8_t low = static_cast<std::uint8_t>(mode_word & 0xFF);
  if (low != 0 && low != 5 && low != 6) return failed(RL_FAIL(code::kBadVersion));
  // The header first: another program grows the file before its header names a new page, so a
  // length read after the header covers every page the header names.
  st = os_read_at(x->os_handle, 0, x->header, kHeaderCopy);
  if (st < 0) return failed(st == code::kRead ? RL_FAIL(st) : st);
  st = DBosFileLength(x->os_handle, x->file_length);
  if (st < 0) return failed(st);
  if ((st = check_header(*x)) < 0) return failed(st);
  index::normalise_expression(x->expression());
  // Names longer than the field keep their first 79 characters here; the file itself opened
  // under its whole name.
  index::keep_name(x->name, file_name);
  // These sizes come from fields that check_header has decoded, so they cannot be set up earlier.
  // The extra key byte leaves room for a NUL.
  x->saved_key.assign(x->key_length + 1u, 0);
  x->path.assign(index::path_levels(x->half + 1u, x->half), index::PathEntry{});
  x->level = -1;
  if (x->cache.allocate(10, x->write_through() ? 3 : 10) < 3) return failed(RL_FAIL(code::kMemory));
  handle = h;
  // The handle has already been given out, so with this warning the caller holds an open index
  // that must be closed.
  if (x->file_length % kPageSize != 0) return set_code(code::kWarnFileLength);
  return set_code(0);
}

Status close_index(FileHandle handle) {
  NtxIndex* x = nullptr;
  Status st = DBclLockIndexStruc(kModule, handle, x);
  if (st < 0) return st;
  // Write-through updates have already reached the file. The flush comes before the unlock, so
  // pending pages go out while the lock is still held; a failed step returns with the packet still
  // allocated.
  if (!x->write_through() && !x->read_only()) {
    st = DBclFlushIndex(*x);
    if (st < 0) return st;
  }
  if (x->lock_state) {
    st = DBclUnLockIndex(*x);
    if (st < 0) return st;
  }
  st = DBosCloseFile(x->os_handle);
  if (st < 0) return st;
  x->os_handle = -1;
  DBcli = nullptr;
  free_packet(handle);
  return set_code(0);
}

// Does not go through DBclLockIndexStruc, so it has to set DBcli itself.
Status DBclCloseWinIndex(FileHandle handle) {
  FileStruct* s = nullptr;
  Status st = resolve_no_reopen(kModule, handle, kind::kNtx, s);
  if (st < 0) return st;
  NtxIndex* x = static_cast<NtxIndex*>(s);
  DBcli = x;
  return index::queue_close_index(
      handle, *x, bits::kHeaderStale, [](auto& i) { return DBclFlushIndex(i); },
      [](auto& i) { return DBclUnLockIndex(i); }, [](auto& i) { forget_pages(i); });
}

}  // namespace reclib::ntx

using namespace reclib;

RECLIB_EXPORT int16_t DBCLOPENINDEX(DBFileHandle* handle, const char* file_name, uint16_t mode) {
  return guarded(ntx::kModule, [&]() -> Status {
    if (!handle || !file_name) return fail(ntx::kModule, __LINE__, code::kNullPointer);
    FileHandle h = -1;
    // The result is stored even when the open fails; the caller then receives -1.
    Status st = ntx::open_index(h, file_name, mode);
    *handle = h;
    return st;
  });
}

RECLIB_EXPORT int16_t DBCLCLOSEINDEX(DBFileHandle handle) {
  return guarded(ntx::kModule, [&]() -> Status { return ntx::close_index(handle); });
}
