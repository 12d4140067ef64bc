// DBd3ReadPage: makes a page resident (page cache in order of use) and current.
#include "ndx/ndx.hpp"

namespace reclib::ndx {
namespace {
// Brings pages into the cache and hands out a pointer to the buffer in slot 0, where a read leaves
// the current page. The pointer is null after a failure.
constexpr const char kModule[] = "npget";
}  // namespace

Status DBd3ReadPage(NdxIndex& x, std::uint32_t page_no, std::uint8_t*& page) {
  page = nullptr;
  if (page_no < 1 || page_no >= x.page_count()) return RL_FAIL(code::kSeek);
  Status st = x.cache.read(kModule, x.os_handle, x.commit != 0, page_no);
  if (st < 0) return st;
  page = x.cache.slot(0).buffer;
  return 0;
}

Status read_checked(NdxIndex& x, std::uint32_t page_no, std::uint8_t*& page) {
  Status st = DBd3ReadPage(x, page_no, page);
  if (st < 0) return st;
  int n = NdxIndex::count(page);
  // A count above max_keys would lead item access beyond the offset table, so such a page is
  // refused before use.
  if (n < 0 || n > x.max_keys) {
    page = nullptr;
    return RL_FAIL(code::kCorrupt);
  }
  return 0;
}

void DBd3LockPage(NdxIndex& x, int slot) { x.cache.pin(static_cast<std::size_t>(slot)); }

void DBd3ClearPageBuffer(NdxIndex& x) { index::clear_between_calls(x); }

}  // namespace reclib::ndx
