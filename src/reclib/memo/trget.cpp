// DBXBGETMEMORECORD: reads a memo text by its block number.
#include <algorithm>
#include <cstring>

#include "memo/memo.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "trget";

// Block numbers outside 1 .. block count are refused. A shared file's block count may be stale
// (another program appended memos): the file length decides before a block is refused.
Status check_block(DbtMemo& m, std::uint32_t block, std::uint32_t& length) {
  if (m.steady() && m.known_length) {
    length = m.known_length;
  } else {
    Status st = DBosFileLength(m.os_handle, length);
    if (st < 0) return st;
    if (m.steady()) m.known_length = length;
  }
  if (block >= 1 && block > m.block_count && m.shared()) {
    m.block_count = std::max(m.block_count, length / m.block_size);
  }
  if (block < 1 || block > m.block_count) return RL_FAIL(code::kSeek);
  return 0;
}

// Reads bytes at `at` (all inside the file of `length` bytes): through the read-ahead window when
// nobody can change the file, else directly. Memos are read mostly in file order, so one large
// read serves many of them.
constexpr std::uint32_t kWindow = 64 * 1024;
Status read_bytes(DbtMemo& m, std::uint64_t at, void* out, std::uint32_t n, std::uint32_t length) {
  if (!m.steady() || n > kWindow / 2) return os_read_at(m.os_handle, static_cast<std::uint32_t>(at), out, n);
  if (at < m.window_at || at + n > m.window_at + m.window.size()) {
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindow, length - at));
    if (size < n) return os_read_at(m.os_handle, static_cast<std::uint32_t>(at), out, n);
    m.window.resize(size);
    Status st = os_read_at(m.os_handle, static_cast<std::uint32_t>(at), m.window.data(), size);
    if (st < 0 || last_read_length() != size) {
      m.window.clear();
      return st < 0 ? st : os_read_at(m.os_handle, static_cast<std::uint32_t>(at), out, n);
    }
    m.window_at = at;
  }
  std::memcpy(out, m.window.data() + (at - m.window_at), n);
  return 0;
}

Status read_dbase4(DbtMemo& m, std::uint32_t block, std::uint32_t length, std::vector<char>& text) {
  std::uint64_t at = static_cast<std::uint64_t>(block) * m.block_size;
  if (at + 8 > length) return RL_FAIL(code::kCorrupt);
  std::uint8_t head[8];
  Status st = read_bytes(m, at, head, sizeof head, length);
  if (st < 0) return pass_on(kModule, __LINE__, st);
  std::uint32_t stored = get_le32(&head[4]);
  // The stored length counts the 8-byte block header; it can never reach past the file's end.
  if (stored < 8 || at + stored > length) return RL_FAIL(code::kCorrupt);
  text.resize(stored - 8);
  if (!text.empty()) {
    st = read_bytes(m, at + 8, text.data(), static_cast<std::uint32_t>(text.size()), length);
    if (st < 0) return pass_on(kModule, __LINE__, st);
  }
  return 0;
}

Status read_dbase3(DbtMemo& m, std::uint32_t block, std::uint32_t length, std::vector<char>& text) {
  // Blocks are read in growing runs (fewer system calls for long memos); the outcome is that of
  // reading one block at a time: at most 128 blocks, a short last block at the end of the file
  // accepted, the text ending at the first 0x1A.
  const std::uint64_t at = static_cast<std::uint64_t>(block) * kDbtBlock;
  const std::uint64_t limit = at + static_cast<std::uint64_t>(kDbt3MaxBlocks) * kDbtBlock;
  std::uint64_t pos = at;
  std::uint32_t run = 1;  // blocks in the next read
  text.clear();
  while (pos < limit) {
    if (pos >= length) return RL_FAIL(code::kCorrupt);
    std::uint64_t end = std::min<std::uint64_t>({pos + static_cast<std::uint64_t>(run) * kDbtBlock, limit, length});
    auto want = static_cast<std::uint32_t>(end - pos);
    std::size_t old = text.size();
    text.resize(old + want);
    Status st = read_bytes(m, pos, text.data() + old, want, length);
    if (st < 0) return pass_on(kModule, __LINE__, st);
    auto stop = std::find(text.begin() + static_cast<std::ptrdiff_t>(old), text.end(), static_cast<char>(kMemoEnd));
    if (stop != text.end()) {
      text.erase(stop, text.end());
      return 0;
    }
    pos = end;
    if (pos >= length) return RL_FAIL(code::kCorrupt);
    run = std::min<std::uint32_t>(run * 2, 32);
  }
  return RL_FAIL(code::kFieldLength);
}
}  // namespace

void strip_soft_breaks(std::vector<char>& text) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<std::uint8_t>(text[i]) == kSoftBreak) {
      ++i;  // and the byte after it
      continue;
    }
    text[out++] = text[i];
  }
  text.resize(out);
}

Status xb_read(DbtMemo& m, std::uint32_t block, std::vector<char>& text) {
  std::uint32_t length = 0;
  Status st = check_block(m, block, length);
  if (st < 0) return st;
  st = m.dbase4() ? read_dbase4(m, block, length, text) : read_dbase3(m, block, length, text);
  if (st < 0) return st;
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBXBGETMEMORECORD(DBFileHandle handle, uint32_t block, char** text,
                                        uint16_t option) {
  return guarded(kModule, [&]() -> Status {
    if (!text) return RL_FAIL(code::kNullPointer);
    *text = nullptr;
    DbtMemo* m = nullptr;
    Status st = DBxbLockMemoStruc(handle, m);
    if (st < 0) return st;
    std::vector<char> body;
    st = xb_read(*m, block, body);
    if (st < 0) return st;
    if (option == DB_MEMO_STRIP_SOFT) {
      strip_soft_breaks(body);
    } else if (option != 0) {
      return RL_FAIL(code::kInvalidCommand);
    }
    void* out = nullptr;
    st = mem_alloc(&out, static_cast<std::uint32_t>(body.size() + 1));
    if (st < 0) return st;
    if (!body.empty()) std::memcpy(out, body.data(), body.size());
    static_cast<char*>(out)[body.size()] = '\0';
    *text = static_cast<char*>(out);
    return set_code(0);
  });
}
