// DBFPOPENMEMO and DBFPCLOSEMEMO: opening and closing an FPT file; the kind's resolver and
// queue-close for the open-file pool.
#include <cstring>

#include "memo/memo.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "wopen";

[[maybe_unused]] const bool registered = register_kind(kind::kFpt, {&DBfpCloseWinMemo, &fp_close});

Status close_handle(FptMemo& m) {
  if (m.os_handle < 0) return 0;
  Status st = 0;
  if (m.lock_state == kHeaderLocked) st = DBfpUnLockMemo(m);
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

Status DBfpCloseWinMemo(FileHandle handle) {
  FileStruct* s = nullptr;
  Status st = resolve_no_reopen(kModule, handle, kind::kFpt, s);
  if (st < 0) return st;
  if (packet(handle)->closed_by_queue) return set_code(0);
  st = close_handle(*static_cast<FptMemo*>(s));
  if (st < 0) return st;
  return set_code(0);
}

Status fp_close(FileHandle handle) {
  FileStruct* s = nullptr;
  Status st = resolve_no_reopen(kModule, handle, kind::kFpt, s);
  if (st < 0) return st;
  if (!packet(handle)->closed_by_queue) {
    st = close_handle(*static_cast<FptMemo*>(s));
    if (st < 0) return st;
  }
  free_packet(handle);
  return set_code(0);
}

Status fp_open(FileHandle& handle, const char* path, std::uint16_t options) {
  handle = -1;
  if (!path) return RL_FAIL(code::kNullPointer);
  FptMemo* m = nullptr;
  Status st = DBAllocNewFilePacket(handle, kind::kFpt, m);
  if (st < 0) return st;
  auto give_up = [&](Status code) {
    if (m->os_handle >= 0) {
      DBosCloseFile(m->os_handle);
      m->os_handle = -1;
    }
    free_packet(handle);
    handle = -1;
    return set_code(code);
  };
  options = memo_open_options(options);
  if (std::strlen(path) >= kMemoNameLength) return give_up(RL_FAIL(code::kInvalidFilename));
  st = DBosOpenFile(m->os_handle, path, options, m->mode, handle);
  if (st < 0) return give_up(st);
  m->commit = (options & DB_OPEN_WRITETHROUGH) ? 1 : 0;
  m->mode |= mmode::kWriteThrough;
  if ((options & DB_OPEN_NETWORK) && m->shared()) m->mode |= mmode::kAutoLock;
  if (m->shared()) m->mode |= mmode::kStale;
  std::uint8_t type = static_cast<std::uint8_t>(options & 0xFF);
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
