// DBFPGETMEMORECORD and DBFPGETMEMOTOBUFFER: reading an FPT memo whole or in pieces.
#include <algorithm>
#include <cstring>

#include "memo/memo.hpp"

namespace reclib {
namespace {
// Reads FPT memos for the two exports, which differ only in where the bytes go: a new block or the
// host's buffer. Both look up the memo file and call get_memo, which keeps its place in m.read so
// that later calls for the same block carry on where the last one stopped. A new read first passes
// fp_memo_header, which checks the block against the next-free field and the file length.
constexpr const char kModule[] = "wrget";

// The body of both exports: `out` is the host's buffer (option 4) or receives a new block.
Status get_memo(FptMemo& m, std::uint32_t block, char** out, char* host, std::uint32_t max,
                std::uint16_t options) {
  FptMemo::Piece& p = m.read;
  // Carrying on skips the header, so length and position stay those found at the first piece.
  // Another block number, or nothing remaining, starts afresh.
  if (!(p.remaining > 0 && p.block == block)) {
    p = {};
    std::uint32_t type = 0, length = 0;
    Status st = fp_memo_header(kModule, m, block, type, length);
    if (st < 0) return st;
    p.remaining = length;
    // With 64-byte blocks, block 10 gives 10 * 64 + 8 = 648, the first byte after the 8-byte memo
    // header.
    p.position = static_cast<std::uint32_t>(static_cast<std::uint64_t>(block) * m.block_size + 8);
    p.block = block;
  }
  std::uint32_t n = std::min(max, p.remaining);
  Block<char> owned;
  char* dest = host;
  if (!(options & fpopt::kToBuffer)) {
    void* b = nullptr;
    Status st = mem_alloc(&b, n + 1);
    if (st < 0) {
      p = {};
      return st;
    }
    owned.reset(static_cast<char*>(b));
    dest = owned.get();
  }
  if (n > 0) {
    Status st = os_read_at(m.os_handle, p.position, dest, n);
    if (st < 0) {
      p = {};
      return pass_on(kModule, __LINE__, st);
    }
  }
  // The terminator comes on top of the n bytes, so a host buffer needs room for max + 1.
  dest[n] = '\0';
  Status result = 0;
  if (options & fpopt::kPieces) {
    p.position += n;
    p.remaining -= n;
    if (p.remaining > 0) {
      // 1 tells the host that more follows: 250 bytes read with max 100 return 1, 1 and then 0.
      result = 1;
    } else {
      p = {};
    }
  } else {
    p = {};
  }
  // Ownership passes to the caller only here; on the earlier error returns `owned` frees the
  // block.
  if (out) *out = owned.release();
  return set_code(result);
}
}  // namespace

Status fp_memo_header(const char* module, FptMemo& m, std::uint32_t block, std::uint32_t& type,
                      std::uint32_t& length) {
  if (block >= 1 && block >= m.next_free && m.shared()) {
    // Another program may have added memos since the header was read.
    Status st = DBfpGetMemoHeader(m);
    if (st < 0) return st;
  }
  if (block < 1 || block >= m.next_free) return fail(module, __LINE__, code::kSeek);
  std::uint32_t file_length = 0;
  Status st = DBosFileLength(m.os_handle, file_length);
  if (st < 0) return st;
  std::uint64_t at = static_cast<std::uint64_t>(block) * m.block_size;
  if (at + 8 > file_length) return fail(module, __LINE__, code::kCorrupt);
  std::uint8_t head[8];
  st = os_read_at(m.os_handle, static_cast<std::uint32_t>(at), head, sizeof head);
  if (st < 0) return pass_on(module, __LINE__, st);
  type = get_be32(head);
  length = get_be32(head + 4);
  // The sum is 64-bit, so a huge damaged length cannot wrap round and pass.
  if (at + 8 + length > file_length) return fail(module, __LINE__, code::kCorrupt);
  return set_code(0);
}

Status fp_read_whole(FptMemo& m, std::uint32_t block, std::vector<char>& data, bool& picture) {
  // A read in pieces under way on this file is given up.
  m.read = {};
  std::uint32_t type = 0, length = 0;
  Status st = fp_memo_header(kModule, m, block, type, length);
  if (st < 0) return st;
  data.resize(length);
  if (length > 0) {
    st = os_read_at(m.os_handle, static_cast<std::uint32_t>(static_cast<std::uint64_t>(block) * m.block_size + 8),
                    data.data(), length);
    if (st < 0) return pass_on(kModule, __LINE__, st);
  }
  picture = type == 0;
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFPGETMEMORECORD(DBFileHandle handle, uint32_t block, char** data,
                                        uint32_t max_length, uint16_t options) {
  return guarded(kModule, [&]() -> Status {
    if (!data) return RL_FAIL(code::kNullPointer);
    *data = nullptr;
    FptMemo* m = nullptr;
    Status st = DBfpLockMemoStruc(handle, m);
    if (st < 0) return st;
    // kToBuffer is masked out because there is no host buffer here to write to.
    return get_memo(*m, block, data, nullptr, max_length,
                    static_cast<std::uint16_t>(options & ~fpopt::kToBuffer));
  });
}

RECLIB_EXPORT int16_t DBFPGETMEMOTOBUFFER(DBFileHandle handle, uint32_t block, void* buffer,
                                          uint32_t max_length, uint16_t options) {
  return guarded(kModule, [&]() -> Status {
    if (!buffer) return RL_FAIL(code::kNullPointer);
    FptMemo* m = nullptr;
    Status st = DBfpLockMemoStruc(handle, m);
    if (st < 0) return st;
    return get_memo(*m, block, nullptr, static_cast<char*>(buffer), max_length,
                    static_cast<std::uint16_t>(options | fpopt::kToBuffer));
  });
}
