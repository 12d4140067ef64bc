// DBFPPUTMEMORECORD: writing an FPT memo whole or in pieces, as a new memo at the next free block
// or in place over a memo whose blocks are large enough.
#include "memo/memo.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "wrput";

constexpr std::uint16_t kKnownOptions = fpopt::kPicture | fpopt::kPieces | fpopt::kReplace;

bool continues(const FptMemo& m, std::uint32_t block, std::uint16_t options) {
  return m.write.remaining > 0 && (options & fpopt::kPieces) && block == m.write.block;
}

// Drops an unfinished memo written in pieces (its blocks were never counted in the next-free
// field, so the next new memo reuses them) and the header lock kept for it.
void abandon(FptMemo& m) {
  if (m.write_holds_lock) {
    Status keep = current_task() ? current_task()->error : 0;
    DBfpUnLockMemo(m);
    set_code(keep);
  }
  m.write = {};
  m.write_next_free = 0;
  m.write_holds_lock = false;
  m.write_under_lock = false;
  m.write_lock_lost = false;
}

Status start_memo(FptMemo& m, std::uint32_t& block, std::uint32_t total, std::uint16_t options) {
  const std::uint64_t bs = m.block_size;
  const std::uint64_t need = static_cast<std::uint64_t>(total) + 8;
  std::uint64_t at = 0;
  std::uint32_t new_next = 0;
  bool in_place = false;
  if (options & fpopt::kReplace) {
    std::uint32_t type = 0, old_length = 0;
    Status st = fp_memo_header(kModule, m, block, type, old_length);
    if (st < 0) return st;
    std::uint64_t rounded = (static_cast<std::uint64_t>(old_length) + bs - 1) / bs * bs;
    if (rounded >= need) {
      in_place = true;
      at = static_cast<std::uint64_t>(block) * bs;
    }
  }
  if (!in_place) {
    std::uint32_t next = m.next_free;
    // A next-free field inside the header area is damage: a memo there would destroy the header.
    if (next < fpt_header_blocks(m.block_size)) return RL_FAIL(code::kCorrupt);
    std::uint64_t blocks = (need + bs - 1) / bs;
    if ((next + blocks) * bs > kMaxOffset + 1) return RL_FAIL(code::kSeek);
    at = static_cast<std::uint64_t>(next) * bs;
    // Space past the next-free block is unused by definition (an abandoned memo, for one).
    Status st = DBosSetFileSize(m.os_handle, static_cast<std::uint32_t>(at));
    if (st < 0) return st;
    new_next = static_cast<std::uint32_t>(next + blocks);
    block = next;
  }
  std::uint8_t head[8];
  put_be32(head, (options & fpopt::kPicture) ? 0 : 1);
  put_be32(head + 4, total);
  Status st = os_write_at(m.os_handle, static_cast<std::uint32_t>(at), head, sizeof head, m.commit);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  m.write.remaining = total;
  m.write.position = static_cast<std::uint32_t>(at + 8);
  m.write.block = block;
  m.write_next_free = new_next;
  m.write_under_lock = m.lock_state == kHeaderLocked;
  m.write_lock_lost = false;
  return 0;
}

Status finish_memo(FptMemo& m) {
  std::uint32_t next = m.write_next_free;
  m.write = {};
  m.write_next_free = 0;
  if (next == 0) return 0;  // written in place: the header does not change
  // The last block is filled up, so that the file ends where the next memo will start.
  std::uint32_t length = 0;
  Status st = DBosFileLength(m.os_handle, length);
  if (st < 0) return st;
  std::uint64_t end = static_cast<std::uint64_t>(next) * m.block_size;
  if (length < end && end <= kMaxOffset) {
    st = DBosSetFileSize(m.os_handle, static_cast<std::uint32_t>(end));
    if (st < 0) return st;
  }
  std::uint8_t buf[4];
  put_be32(buf, next);
  st = os_write_at(m.os_handle, 0, buf, sizeof buf, m.commit);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  m.next_free = next;
  return 0;
}
}  // namespace

Status fp_write(FptMemo& m, std::uint32_t& block, const void* data, std::uint32_t total,
                std::uint32_t piece, std::uint16_t options) {
  const bool pieces = options & fpopt::kPieces;
  if (!continues(m, block, options)) {
    m.write = {};
    m.write_next_free = 0;
    // A piece can never be longer than what the memo has room for.
    if (pieces && piece > total) return RL_FAIL(code::kBadData);
    Status st = start_memo(m, block, total, options);
    if (st < 0) return st;
  }
  std::uint32_t len = pieces ? piece : total;
  if (len > m.write.remaining) {
    abandon(m);
    return RL_FAIL(code::kBadData);
  }
  if (len > 0) {
    Status st = os_write_at(m.os_handle, m.write.position, data, len, m.commit);
    if (st < 0) {
      abandon(m);
      return pass_on(kModule, __LINE__, st);
    }
  }
  m.write.position += len;
  m.write.remaining -= len;
  if (m.write.remaining == 0) {
    Status st = finish_memo(m);
    if (st < 0) return st;
  }
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFPPUTMEMORECORD(DBFileHandle handle, uint32_t* block, const void* data,
                                        uint32_t total_length, uint32_t piece_length,
                                        uint16_t options) {
  return guarded(kModule, [&]() -> Status {
    if (!data || !block) return RL_FAIL(code::kNullPointer);
    if (total_length == 0) return RL_FAIL(code::kBadData);
    FptMemo* m = nullptr;
    Status st = DBfpLockMemoStruc(handle, m);
    if (st < 0) return st;
    if (m->read_only()) return RL_FAIL(code::kReadOnly);
    if (m->write.remaining > 0 && !continues(*m, *block, options)) abandon(*m);
    // A memo whose header lock went away between its pieces ends here: another writer may have
    // been given the same blocks meanwhile, and nothing more of it is written.
    if (m->write.remaining > 0 && m->write_lock_lost) {
      abandon(*m);
      return RL_FAIL(code::kMustLock);
    }
    // Network mode: the header lock for this call, or, for a memo written in pieces, until its
    // last piece, so that no other writer is handed the same blocks in between.
    bool took = false;
    if (m->auto_lock() && m->lock_state != kHeaderLocked) {
      st = DBfpLockMemo(*m);
      if (st < 0) return st;
      took = true;
    }
    auto release = [&](Status result) {
      bool holds = took || m->write_holds_lock;
      if (holds && m->write.remaining > 0 && result >= 0) {
        m->write_holds_lock = true;  // keep it for the next piece
      } else if (holds) {
        m->write_holds_lock = false;
        DBfpUnLockMemo(*m);
        set_code(result);
      }
      return result;
    };
    if (m->shared() && m->lock_state != kHeaderLocked) return release(RL_FAIL(code::kMustLock));
    if (options & ~kKnownOptions) return release(RL_FAIL(code::kInvalidCommand));
    std::uint32_t where = *block;
    st = fp_write(*m, where, data, total_length, piece_length, options);
    if (st < 0) return release(st);
    *block = where;
    return release(set_code(0));
  });
}
