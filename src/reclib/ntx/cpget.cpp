// DBclReadPage: makes a page resident (page cache in order of use) and current.
#include <bitset>

#include "ntx/ntx.hpp"

namespace reclib::ntx {
namespace {
// Reads tree pages through the page cache and lays out or checks their item-offset tables.
// DBclReadPage leaves the requested page in cache slot 0 and returns a pointer into that buffer;
// read_checked adds a structural test for callers that cannot assume a sound page. The
// initialisation and checking code share one layout, derived from max_items and item_size.
constexpr const char kModule[] = "cpget";
}  // namespace

// With 10-byte keys the entries run 104, 122, up to 1004. The loop includes max_items because the
// rightmost child needs a slot too.
void NtxIndex::init_page(std::uint8_t* page) const {
  std::memset(page, 0, kPageSize);
  for (int i = 0; i <= max_items; ++i) set_entry(page, i, static_cast<std::uint16_t>(storage_base() + i * item_size));
}

// The count must already be final, since it selects the tail item. Its first four bytes, the child
// offset, are left alone.
void NtxIndex::clear_tail(std::uint8_t* page) const {
  std::uint8_t* it = item(page, count(page));
  std::memset(it + 4, 0, 4u + key_length);
}

Status DBclReadPage(NtxIndex& x, std::uint32_t offset, std::uint8_t*& page) {
  page = nullptr;
  if (offset < kPageSize || offset % kPageSize != 0 || offset >= x.file_length) return RL_FAIL(code::kSeek);
  Status st = x.cache.read(kModule, x.os_handle, x.commit != 0, offset);
  if (st < 0) return st;
  page = x.cache.slot(0).buffer;
  return 0;
}

Status read_checked(NtxIndex& x, std::uint32_t offset, std::uint8_t*& page) {
  Status st = DBclReadPage(x, offset, page);
  if (st < 0) return st;
  // The count must fit, and the offset table must name each item slot exactly once: every later
  // step trusts it.
  bool sound = NtxIndex::count(page) <= x.max_items && page[1] == 0;
  // 128 bits are enough: the shortest key, one byte, gives 90 items at most.
  std::bitset<128> seen;
  const std::uint32_t base = x.storage_base();
  for (int i = 0; sound && i <= x.max_items; ++i) {
    std::uint32_t e = NtxIndex::entry(page, i);
    // The lower bound is tested first because the unsigned subtraction would wrap.
    if (e < base || (e - base) % x.item_size != 0) {
      sound = false;
      break;
    }
    std::uint32_t slot = (e - base) / x.item_size;
    if (slot > x.max_items || seen.test(slot)) {
      sound = false;
      break;
    }
    seen.set(slot);
  }
  if (!sound) {
    page = nullptr;
    return RL_FAIL(code::kCorrupt);
  }
  return 0;
}

void DBclLockPage(NtxIndex& x, int slot) { x.cache.pin(static_cast<std::size_t>(slot)); }

void DBclClearPageBuffer(NtxIndex& x) { index::clear_between_calls(x); }

// For a 4096-byte file with 50 items per page this gives 4 * 50 + 1 = 201. The product is 64-bit
// so that it cannot overflow.
std::uint64_t key_capacity(const NtxIndex& x) {
  return std::uint64_t{x.file_length / kPageSize} * x.max_items + 1;
}

}  // namespace reclib::ntx
