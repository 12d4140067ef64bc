// DBFPCREATEMEMO: a new, empty FPT file.
#include <vector>

#include "memo/memo.hpp"

namespace reclib {
namespace {
// Creates an empty FPT file: a zeroed header area of whole blocks that starts with two big-endian
// numbers, the header's block count and the block size. write_new_fpt works on an already open
// descriptor, so packing uses it for its work file too.
constexpr const char kModule[] = "wcreate";
}  // namespace

Status write_new_fpt(const char* module, int fd, std::uint16_t factor) {
  std::uint32_t bs = fpt_block_size(factor);
  if (bs == 0) return fail(module, __LINE__, code::kPageSize);
  std::uint32_t blocks = fpt_header_blocks(bs);
  // The whole header area, zero after the 8 header bytes.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(blocks) * bs, 0);
  // fp_open loads these four bytes as next_free, so free space in a new file starts right behind
  // the header.
  put_be32(buf.data(), blocks);
  put_be32(buf.data() + 4, bs);
  Status st = os_write_at(fd, 0, buf.data(), static_cast<std::uint32_t>(buf.size()), false);
  if (st < 0) return pass_on(module, __LINE__, st);
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBFPCREATEMEMO(const char* path, uint16_t factor) {
  return guarded(kModule, [&]() -> Status {
    if (!path) return RL_FAIL(code::kNullPointer);
    // Tested before the file is created, so a bad factor fails without touching the disk.
    if (fpt_block_size(factor) == 0) return RL_FAIL(code::kPageSize);
    int fd = -1;
    Status st = DBosCreateFile(fd, path);
    if (st < 0) return st;
    st = write_new_fpt(kModule, fd, factor);
    // Closed even after a failed write; the write's error then wins over the close's.
    Status closed = DBosCloseFile(fd);
    if (st < 0) return set_code(st);
    if (closed < 0) return closed;
    return set_code(0);
  });
}
