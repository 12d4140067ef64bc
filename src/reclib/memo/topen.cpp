// DBXBOPENMEMO and DBXBCLOSEMEMO: opening and closing a DBT file; the kind's resolver and
// queue-close for the open-file pool.
#include <cstring>

#include "memo/memo.hpp"

namespace reclib {
namespace {
// Opens a DBT file by checking its header against the layout of the table type, and closes it in
// two ways: the queue-close keeps the slot for a later reopen, the full close frees it. Both ways
// go through close_handle.
constexpr const char kModule[] = "topen";

// Runs during static initialization; the variable exists only for this call, which hands the pool
// the two close functions of the kind.
[[maybe_unused]] const bool registered = register_kind(kind::kDbt, {&DBxbCloseWinMemo, &xb_close});

// Releases the header lock and the system handle of an open file.
Status close_handle(DbtMemo& m) {
  m.known_length = 0;  // the file may change while closed
  m.window.clear();
  if (m.os_handle < 0) return 0;
  Status st = 0;
  // The lock is released while the system handle is still open. If either step fails, os_handle
  // stays set, so the close can be tried again.
  if (m.lock_state == kHeaderLocked) st = DBxbUnLockMemo(m);
  if (st < 0) return st;
  st = DBosCloseFile(m.os_handle);
  if (st < 0) return st;
  m.os_handle = -1;
  return 0;
}
}  // namespace

Status DBxbLockMemoStruc(FileHandle handle, DbtMemo*& out) {
  return resolve(kModule, handle, kind::kDbt, out);
}

Status DBxbCloseWinMemo(FileHandle handle) { return queue_close_memo(kModule, handle, kind::kDbt, &close_handle); }

Status xb_close(FileHandle handle) { return close_memo(kModule, handle, kind::kDbt, &close_handle); }

Status xb_open(FileHandle& handle, const char* path, std::uint16_t options) {
  DbtMemo* m = nullptr;
  Status st = start_memo_open(kModule, handle, kind::kDbt, path, options, m);
  if (st < 0) return st;
  // On any failure from here on: close, free, handle -1, keep the code.
  auto give_up = [&](Status code) { return give_up_open(handle, *m, code); };
  // The low byte of the options is the table type; 0 becomes 1, and both select the dBASE III
  // layout.
  std::uint8_t type = static_cast<std::uint8_t>(options & 0xFF);
  m->memo_type = type == 0 ? 1 : type;
  if (dbt_layout(m->memo_type) == 0) return give_up(RL_FAIL(code::kBadVersion));
  std::uint32_t length = 0;
  st = DBosFileLength(m->os_handle, length);
  if (st < 0) return give_up(st);
  // Also ensures that the 24 header bytes read next exist.
  if (length < kDbtBlock) return give_up(RL_FAIL(code::kNotMemo));
  st = os_read_at(m->os_handle, 0, m->header, sizeof m->header);
  if (st < 0) return give_up(pass_on(kModule, __LINE__, st));
  // start_memo_open refused names of 80 characters or more, so the copy is whole and the last byte
  // of the zeroed field still ends it.
  std::strncpy(m->name, path, sizeof m->name - 1);
  if (m->dbase4()) {
    std::uint16_t bs = get_le16(&m->header[20]);
    if (bs < 512 || bs > 16384) return give_up(RL_FAIL(code::kPageSize));
    const std::uint8_t* h = m->header;
    // Bytes 18 and 19 must hold the 2 and 1 that write_new_dbt stores; it leaves the other four
    // zero.
    if (h[16] != 0 || h[17] != 0 || h[18] != 2 || h[19] != 1 || h[22] != 0 || h[23] != 0)
      return give_up(RL_FAIL(code::kUnknownSwitch));
    m->block_size = bs;
  } else {
    m->block_size = kDbtBlock;
  }
  m->block_count = length / m->block_size;
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBXBOPENMEMO(DBFileHandle* handle, const char* path, uint16_t options) {
  return guarded(kModule, [&]() -> Status {
    if (!handle) return RL_FAIL(code::kNullPointer);
    // Passed back even when the open fails, so the caller then holds -1.
    FileHandle h = -1;
    Status st = xb_open(h, path, options);
    *handle = h;
    return st;
  });
}

RECLIB_EXPORT int16_t DBXBCLOSEMEMO(DBFileHandle handle) {
  return guarded(kModule, [&]() -> Status { return xb_close(handle); });
}
