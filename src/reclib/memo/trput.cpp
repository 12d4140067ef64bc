// DBXBPUTMEMORECORD: writes a memo text as a new memo or over an existing one. The dBASE III layout
// only ever appends; the dBASE IV layout keeps freed space in a chain of free runs and reuses it.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "memo/memo.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "trput";

bool is_blank(char c) { return c == ' '; }

// ---- dBASE III ---------------------------------------------------------------------------------

// Counts the bytes before the first 0x1A of the memo at `block`, looking no further than `enough`
// bytes (the caller only needs to know whether the memo reaches that far). A damaged memo without
// terminator is measured up to the end of the file.
Status measure_dbase3(DbtMemo& m, std::uint32_t block, std::uint64_t enough, std::uint64_t& out) {
  std::uint32_t length = 0;
  Status st = DBosFileLength(m.os_handle, length);
  if (st < 0) return st;
  std::uint64_t at = static_cast<std::uint64_t>(block) * kDbtBlock;
  std::uint64_t counted = 0;
  char buf[kDbtBlock];
  while (counted < enough && at + counted < length) {
    std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kDbtBlock, length - at - counted));
    st = os_read_at(m.os_handle, static_cast<std::uint32_t>(at + counted), buf, want);
    if (st < 0) return pass_on(kModule, __LINE__, st);
    const char* end = std::find(buf, buf + want, static_cast<char>(kMemoEnd));
    counted += static_cast<std::uint64_t>(end - buf);
    if (end != buf + want) break;
  }
  out = counted;
  return 0;
}

Status write_dbase3(DbtMemo& m, std::uint32_t& block, std::string_view text, std::uint8_t line,
                    bool replace) {
  std::string stored = (line != 0 && m.memo_type != 6) ? soft_wrap(text, line) : std::string(text);
  stored.push_back(static_cast<char>(kMemoEnd));
  stored.push_back(static_cast<char>(kMemoEnd));
  // A get reads at most 128 blocks: a longer memo could never be read back.
  if (stored.size() > static_cast<std::size_t>(kDbt3MaxBlocks) * kDbtBlock) return RL_FAIL(code::kFieldLength);
  std::uint64_t needed = (stored.size() + kDbtBlock - 1) / kDbtBlock;
  bool in_place = false;
  if (replace) {
    if (block < 1 || block > m.block_count) return RL_FAIL(code::kSeek);
    in_place = true;
    if (stored.size() > kDbtBlock) {
      std::uint64_t old = 0;
      Status st = measure_dbase3(m, block, (needed - 1) * kDbtBlock + 1, old);
      if (st < 0) return st;
      if ((old + kDbtBlock - 1) / kDbtBlock < needed) in_place = false;
    }
  }
  std::uint32_t at = in_place ? block : m.next_free();
  if (at == 0) return RL_FAIL(code::kCorrupt);  // the next-free field would point at the header
  std::uint64_t offset = static_cast<std::uint64_t>(at) * kDbtBlock;
  if (offset + stored.size() > kMaxOffset) return RL_FAIL(code::kSeek);
  Status st = os_write_at(m.os_handle, static_cast<std::uint32_t>(offset), stored.data(),
                          static_cast<std::uint32_t>(stored.size()), m.commit);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  std::uint8_t next[4];
  std::memcpy(next, m.header, 4);
  if (!in_place) {
    // Text and terminator fill (T + 2) / 512 + 1 blocks: when they end exactly on a block
    // boundary one unused block is left, as every dBASE III writer does.
    std::uint64_t nf = static_cast<std::uint64_t>(at) + stored.size() / kDbtBlock + 1;
    if (nf > 0xFFFFFFFFull) return RL_FAIL(code::kSeek);
    put_le32(next, static_cast<std::uint32_t>(nf));
  }
  st = os_write_at(m.os_handle, 0, next, sizeof next, m.commit);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  std::memcpy(m.header, next, 4);
  if (at >= m.block_count) m.block_count = at;
  block = at;
  return 0;
}

// ---- dBASE IV ----------------------------------------------------------------------------------

struct Run {
  std::uint32_t next;
  std::uint32_t size;
};

Status read_run(DbtMemo& m, std::uint32_t at, Run& run) {
  std::uint8_t buf[8];
  Status st = os_read_at(m.os_handle, static_cast<std::uint32_t>(static_cast<std::uint64_t>(at) * m.block_size),
                         buf, sizeof buf);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  run.next = get_le32(buf);
  run.size = get_le32(buf + 4);
  return 0;
}

Status write_run(DbtMemo& m, std::uint32_t at, const Run& run) {
  std::uint8_t buf[8];
  put_le32(buf, run.next);
  put_le32(buf + 4, run.size);
  Status st = os_write_at(m.os_handle, static_cast<std::uint32_t>(static_cast<std::uint64_t>(at) * m.block_size),
                          buf, sizeof buf, m.commit);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  return 0;
}

// Writes block header, text and filler up to the end of the memo's last block.
Status write_memo4(DbtMemo& m, std::uint32_t at, std::string_view text, std::uint64_t blocks) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(blocks * m.block_size), 0);
  buf[0] = 0xFF;
  buf[1] = 0xFF;
  buf[2] = 0x08;
  buf[3] = 0x00;
  put_le32(&buf[4], static_cast<std::uint32_t>(text.size() + 8));
  std::copy(text.begin(), text.end(), buf.begin() + 8);
  Status st = os_write_at(m.os_handle, static_cast<std::uint32_t>(static_cast<std::uint64_t>(at) * m.block_size),
                          buf.data(), static_cast<std::uint32_t>(buf.size()), m.commit);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  return 0;
}

Status write_dbase4(DbtMemo& m, std::uint32_t& block, std::string_view text, bool replace) {
  const std::uint64_t bs = m.block_size;
  const std::uint64_t stored = text.size() + 8;
  if (stored > 0xFFFFFFFFull) return RL_FAIL(code::kBadData);
  const std::uint64_t k = (stored + bs - 1) / bs;
  std::uint32_t length = 0;
  Status st = DBosFileLength(m.os_handle, length);
  if (st < 0) return st;

  // Replace: in place when the new text fits the old memo's blocks, else the old blocks are
  // freed after the new memo is written.
  std::optional<std::pair<std::uint32_t, std::uint64_t>> freed;  // first block, blocks
  if (replace) {
    if (block < 1 || block > m.block_count) return RL_FAIL(code::kSeek);
    std::uint64_t at = static_cast<std::uint64_t>(block) * bs;
    if (at + 8 > length) return RL_FAIL(code::kCorrupt);
    std::uint8_t head[8];
    st = os_read_at(m.os_handle, static_cast<std::uint32_t>(at), head, sizeof head);
    if (st < 0) return pass_on(kModule, __LINE__, st);
    std::uint32_t old_stored = get_le32(head + 4);
    // A block that holds no sound memo is refused: its length would decide what gets overwritten
    // or freed.
    if (old_stored < 8 || at + old_stored > length) return RL_FAIL(code::kCorrupt);
    std::uint64_t old_blocks = (old_stored + bs - 1) / bs;
    if (stored <= old_blocks * bs) {
      st = write_memo4(m, block, text, k);
      if (st < 0) return st;
      return 0;
    }
    freed.emplace(block, old_blocks);
  }

  const std::uint32_t old_next = m.next_free();
  std::uint32_t next = old_next;
  // The end of the used area, where a memo goes when no free run fits: the block count, but a
  // last block that another program left unpadded counts whole (unless all it holds is the
  // end-of-file byte of a file just created), block 0 is always the header, and a next-free field
  // beyond the file (no run free, the file cut short) still marks the end of the memos the header
  // knows of. A new memo never lands inside the last memo or the header.
  std::uint32_t count = m.block_count;
  std::uint64_t whole = length / bs;
  if (const std::uint64_t tail = length % bs; tail > 1) {
    ++whole;
  } else if (tail == 1) {
    std::uint8_t last = 0;
    st = os_read_at(m.os_handle, length - 1, &last, 1);
    if (st < 0) return pass_on(kModule, __LINE__, st);
    if (last != kMemoEnd) ++whole;
  }
  if (whole > count) count = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, 0xFFFFFFFFu));
  if (count < 1) count = 1;
  if (old_next > count) count = old_next;
  // Walk the free chain: take the first run of at least k blocks whole, and find the last run that
  // remains. Run headers to rewrite are collected and written after the memo itself.
  std::map<std::uint32_t, Run> rewrite;
  std::optional<std::uint32_t> taken;
  std::uint32_t last = 0;  // last remaining run (0: none)
  Run last_run{};
  std::uint32_t steps = 0;
  for (std::uint32_t cur = old_next; cur < count;) {
    if (++steps > count) return RL_FAIL(code::kCorrupt);  // a chain that loops
    Run run{};
    st = read_run(m, cur, run);
    if (st < 0) return st;
    if (run.size == 0 || static_cast<std::uint64_t>(cur) + run.size > count) return RL_FAIL(code::kCorrupt);
    if (!taken && run.size >= k) {
      taken = cur;
      if (last == 0) {
        next = run.next;
      } else {
        last_run.next = run.next;
        rewrite[last] = last_run;
      }
    } else {
      last = cur;
      last_run = run;
    }
    cur = run.next;
  }
  std::uint32_t at = 0;
  if (taken) {
    at = *taken;
  } else {
    if ((static_cast<std::uint64_t>(count) + k) * bs > kMaxOffset + 1) return RL_FAIL(code::kSeek);
    at = count;
    if (next == count) next = static_cast<std::uint32_t>(next + k);
    count = static_cast<std::uint32_t>(count + k);
  }
  if (freed) {
    rewrite[freed->first] = Run{count, static_cast<std::uint32_t>(freed->second)};
    if (next == count || last == 0) {
      if (next != count) rewrite[freed->first].next = next;  // damaged chain: prepend instead
      next = freed->first;
    } else {
      last_run.next = freed->first;
      rewrite[last] = last_run;
    }
  } else if (next != count && last != 0) {
    last_run.next = count;  // the chain still ends at the end of the used area
    rewrite[last] = last_run;
  }

  st = write_memo4(m, at, text, k);
  if (st < 0) return st;
  for (const auto& [where, run] : rewrite) {
    st = write_run(m, where, run);
    if (st < 0) return st;
  }
  if (count > m.block_count) m.block_count = count;
  if (next != old_next) {
    std::uint8_t buf[4];
    put_le32(buf, next);
    st = os_write_at(m.os_handle, 0, buf, sizeof buf, m.commit);
    if (st < 0) return pass_on(kModule, __LINE__, st);
    m.set_next_free(next);
  }
  block = at;
  return 0;
}

// Takes the header lock for one put in network mode and releases it on every exit.
class PutLock {
 public:
  explicit PutLock(DbtMemo& m) : m_(m) {}
  Status take() {
    if (!m_.auto_lock() || m_.lock_state == kHeaderLocked) return 0;
    Status st = DBxbLockMemo(m_);
    if (m_.lock_state == kHeaderLocked) taken_ = true;
    return st;
  }
  ~PutLock() {
    if (!taken_) return;
    Status keep = current_task() ? current_task()->error : 0;
    DBxbUnLockMemo(m_);
    set_code(keep);
  }
  PutLock(const PutLock&) = delete;
  PutLock& operator=(const PutLock&) = delete;

 private:
  DbtMemo& m_;
  bool taken_ = false;
};
}  // namespace

std::string soft_wrap(std::string_view text, unsigned line) {
  std::string out;
  out.reserve(text.size() + text.size() / std::max(line, 1u) * 2 + 2);
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    // A hard return within the line's first `line` characters ends the line as it is.
    std::size_t limit = std::min(n, pos + line);
    std::size_t cr = text.substr(pos, limit - pos).find('\r');
    if (cr != std::string_view::npos) cr += pos;
    if (cr != std::string_view::npos && cr + 1 < n) {
      out.append(text.substr(pos, cr + 2 - pos));
      pos = cr + 2;
      continue;
    }
    if (n - pos <= line) {
      out.append(text.substr(pos));
      break;
    }
    // Words with their trailing blank while the line stays within `line` characters.
    std::size_t end = pos;
    while (end < n) {
      std::size_t w = end;
      while (w < n && !is_blank(text[w])) ++w;
      if (w < n) ++w;  // the word's trailing blank
      if (w - pos > line) break;
      end = w;
    }
    if (end == pos) end = pos + line;  // a single word longer than the line is cut
    out.append(text.substr(pos, end - pos));
    pos = end;
    if (pos < n) {
      out.push_back(static_cast<char>(kSoftBreak));
      out.push_back('\n');
    }
  }
  return out;
}

Status xb_write(DbtMemo& m, std::uint32_t& block, std::string_view text, std::uint8_t line,
                bool replace) {
  Status st = m.dbase4() ? write_dbase4(m, block, text, replace) : write_dbase3(m, block, text, line, replace);
  if (st < 0) return st;
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBXBPUTMEMORECORD(DBFileHandle handle, uint32_t* block, const char* text,
                                        uint16_t option) {
  return guarded(kModule, [&]() -> Status {
    if (!text || !block) return RL_FAIL(code::kNullPointer);
    if (text[0] == '\0') return RL_FAIL(code::kBadData);
    DbtMemo* m = nullptr;
    Status st = DBxbLockMemoStruc(handle, m);
    if (st < 0) return st;
    if (m->read_only()) return RL_FAIL(code::kReadOnly);
    PutLock lock(*m);
    st = lock.take();
    if (st < 0) return st;
    if (m->shared() && m->lock_state != kHeaderLocked) return RL_FAIL(code::kMustLock);
    std::uint8_t line = static_cast<std::uint8_t>(option & 0xFF);
    if (line != 0 && (line < 10 || line > 132)) return RL_FAIL(code::kSoftLine);
    std::uint32_t where = *block;
    st = xb_write(*m, where, text, line, (option & DB_MEMO_REPLACE) != 0);
    if (st < 0) return st;
    *block = where;
    return set_code(0);
  });
}
