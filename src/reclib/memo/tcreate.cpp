// DBXBCREATEMEMO: a new, empty DBT file in the layout of the table type.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "memo/memo.hpp"

namespace reclib {
namespace {
// Builds an empty DBT file in memory, header block plus end mark, and writes it from offset 0 in
// one call. The export checks the factor before it creates the file, so a refused factor touches
// no file; write_new_dbt checks it again because the pack calls that function directly.
constexpr const char kModule[] = "tcreate";
}  // namespace

Status write_new_dbt(const char* module, int fd, std::string_view base_name, std::uint16_t factor,
                     unsigned table_type) {
  if (factor < 1 || factor > 32) return fail(module, __LINE__, code::kPageSize);
  int layout = dbt_layout(table_type);
  if (layout == 0) return fail(module, __LINE__, code::kBadVersion);
  // Only the dBASE IV layout uses the factor: 4 gives 2048-byte blocks there, while dBASE III
  // stays at 512.
  std::size_t block = layout == 4 ? factor * 512u : kDbtBlock;
  // Header block, then the final 0x1A.
  std::vector<std::uint8_t> buf(block + 1, 0);
  put_le32(buf.data(), 1);
  if (layout == 4) {
    std::size_t n = std::min<std::size_t>(base_name.size(), 8);
    for (std::size_t i = 0; i < n; ++i)
      buf[8 + i] = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(base_name[i])));
    buf[18] = 2;
    buf[19] = 1;
    put_le16(&buf[20], static_cast<std::uint16_t>(block));
  }
  // With this byte a 512-byte header block makes a 513-byte file; 513 / 512 is 1, which matches
  // the next-free value set above.
  buf[block] = kMemoEnd;
  Status st = os_write_at(fd, 0, buf.data(), static_cast<std::uint32_t>(buf.size()), false);
  if (st < 0) return pass_on(module, __LINE__, st);
  return set_code(0);
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBXBCREATEMEMO(const char* path, uint16_t factor, uint16_t table_type) {
  return guarded(kModule, [&]() -> Status {
    if (!path) return RL_FAIL(code::kNullPointer);
    if (factor < 1 || factor > 32) return RL_FAIL(code::kPageSize);
    int fd = -1;
    Status st = DBosCreateFile(fd, path);
    if (st < 0) return st;
    st = write_new_dbt(kModule, fd, path_base(path), factor, table_type);
    Status closed = DBosCloseFile(fd);
    if (st < 0) return set_code(st);
    if (closed < 0) return closed;
    return set_code(0);
  });
}
