// DBFPOPENMEMO and DBFPCLOSEMEMO: opening and closing an FPT file; the kind's resolver and
// queue-close for the open-file pool.
#include <cstring>

#include "memo/memo.hpp"

namespace reclib {
namespace {
// Opens, resolves and closes FPT files for the open-file pool. fp_open takes a structure from
// start_memo_open, checks the type, file length and block size, and only then fills in the rest;
// every failure after the start goes through give_up_open. Both ways of closing share
// close_handle.
constexpr const char kModule[] = "wopen";

// The initializer runs for its side effect, registering the two close functions for this kind; the
// variable itself is not read here.
[[maybe_unused]] const bool registered = register_kind(kind::kFpt, {&DBfpCloseWinMemo, &fp_close});

Status close_handle(FptMemo& m) {
  // A negative os_handle marks a file already closed, so a repeated call does nothing.
  if (m.os_handle < 0) return 0;
  Status st = 0;
  if (m.lock_state == kHeaderLocked) st = DBfpUnLockMemo(m);
  // When the unlock or the close fails, os_handle stays set, so a later close can try again.
  if (st < 0) return st;
  m.write_holds_lock = false;
  st = DBosCloseFile(m.os_handle);
  if (st < 0) return st;
  m.os_handle = -1;
  return 0;
}
}  // namespace

Status DBfpLockMemoStruc(FileHandle handle, FptMemo*& out) {
  return resolve(kModule, handle, kind::kFpt, out);
}

Status DBfpCloseWinMemo(FileHandle handle) { return queue_close_memo(kModule, handle, kind::kFpt, &close_handle); }

Status fp_close(FileHandle handle) { return close_memo(kModule, handle, kind::kFpt, &close_handle); }

Status fp_open(FileHandle& handle, const char* path, std::uint16_t options) {
  FptMemo* m = nullptr;
  Status st = start_memo_open(kModule, handle, kind::kFpt, path, options, m);
  if (st < 0) return st;
  auto give_up = [&](Status code) { return give_up_open(handle, *m, code); };
  std::uint8_t type = static_cast<std::uint8_t>(options & 0xFF);
  // Only the low byte of the options is the type; the open flags above it are not tested here.
  if (type != 0 && type != 4 && type != 8) return give_up(RL_FAIL(code::kBadVersion));
  std::uint32_t length = 0;
  st = DBosFileLength(m->os_handle, length);
  if (st < 0) return give_up(st);
  if (length < 512) return give_up(RL_FAIL(code::kNotMemo));
  std::uint8_t head[8];
  st = os_read_at(m->os_handle, 0, head, sizeof head);
  if (st < 0) return give_up(pass_on(kModule, __LINE__, st));
  m->next_free = get_be32(head);
  m->block_size = get_be32(head + 4);
  // The size comes from the file itself, so it is bounded before the open succeeds.
  if (m->block_size < kFptMinBlock || m->block_size > kFptMaxBlock) return give_up(RL_FAIL(code::kPageSize));
  std::strncpy(m->name, path, sizeof m->name - 1);
  m->read = {};
  m->write = {};
  m->write_next_free = 0;
  m->write_holds_lock = false;
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFPOPENMEMO(DBFileHandle* handle, const char* path, uint16_t options) {
  return guarded(kModule, [&]() -> Status {
    if (!handle) return RL_FAIL(code::kNullPointer);
    FileHandle h = -1;
    Status st = fp_open(h, path, options);
    *handle = h;
    return st;
  });
}

RECLIB_EXPORT int16_t DBFPCLOSEMEMO(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return fp_close(handle); });
}
