// DBD4CREATEINDEX: writes the header block and an empty tag table.
#include <cctype>
#include <cstring>
#include <string_view>

#include "index/newfile.hpp"
#include "mdx/mdx.hpp"
#include "reclib/mdx.h"
#include "tables/table.hpp"

namespace reclib::mdx {
namespace {
constexpr const char kModule[] = "mcreate";
constexpr std::size_t kBaseNameMax = 8;

// The characters after the last ':', '\' or '/', up to the last '.'.
std::string_view base_name(std::string_view path) {
  // Directories go before the dot is looked for, so a dot in a directory name does not cut the
  // path: "C:\data.v1\sales" gives "sales".
  std::size_t start = path.find_last_of(":\\/");
  path.remove_prefix(start == std::string_view::npos ? 0 : start + 1);
  std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return path;
}

Status create(const char* file_name, std::uint16_t blocks, std::uint16_t options) {
  if (!file_name) return RL_FAIL(code::kNullPointer);
  set_code(0);
  if (blocks < 1 || blocks > 32) return RL_FAIL(code::kPageSize);
  std::string_view base = base_name(file_name);
  // An empty base name passes and leaves the name field all zero. The limit of 8 also keeps the
  // copy below inside the 16-byte field.
  if (base.size() > kBaseNameMax) return RL_FAIL(code::kInvalidFilename);

  // Zero fill supplies what is not set below: a tag count of 0, an empty free list and the three
  // blocks of the tag table.
  std::uint8_t block[4 * kBlock] = {};
  block[hdr::kVersion] = kVersion;
  std::uint16_t year = 0;
  std::uint8_t month = 0, day = 0;
  today(year, month, day);
  // The year is kept in one byte as an offset from 1900, so 2024 is stored as 124.
  std::uint8_t date[3] = {static_cast<std::uint8_t>(year - 1900), month, day};
  std::memcpy(block + hdr::kCreated, date, 3);
  std::memcpy(block + hdr::kUpdated, date, 3);
  for (std::size_t i = 0; i < base.size(); ++i)
    block[hdr::kName + i] = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(base[i])));
  put_le16(block + hdr::kBlocks, blocks);
  // At the largest page, 32 x 512 = 16384 still fits the 16-bit field.
  put_le16(block + hdr::kPageBytes, static_cast<std::uint16_t>(blocks * kBlock));
  block[hdr::kProduction] = (options & DB_D4_PRODUCTION) ? 1 : 0;
  block[hdr::kMaxEntries] = kEntries;
  block[hdr::kEntryLength] = kEntryLength;
  // The first page allocated will be block 4, right after the tag table. Until this number
  // advances, valid_page accepts no block.
  put_le32(block + hdr::kNextFree, kFirstPageBlock);

  return index::write_new_file(kModule, file_name, {block});
}
}  // namespace
}  // namespace reclib::mdx

using namespace reclib;

RECLIB_EXPORT int16_t DBD4CREATEINDEX(const char* file_name, uint16_t blocks_per_page, uint16_t options) {
  return guarded(mdx::kModule, [&]() -> Status { return mdx::create(file_name, blocks_per_page, options); });
}
