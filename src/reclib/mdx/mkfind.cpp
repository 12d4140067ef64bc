// Key comparison, the descent search and DBD4KEYSEARCH.
#include <cstring>
#include <vector>

#include "index/shared.hpp"
#include "mdx/mlayout.hpp"
#include "reclib/ndx.h"

namespace reclib::mdx {
namespace {
// Finds a key in a tag and supplies the pieces other calls share: key comparison, page reading,
// key preparation, position saving and the stale-header check. The search export refreshes a stale
// header, descends with the prepared key, lets the search type move on to a neighbouring key, then
// saves where it ended. The saved key and record number let a later call find that position again
// by search.
constexpr const char kModule[] = "mkfind";
constexpr std::uint16_t kNdxDateType = 1;  // date keys are NDX date keys, ordered alike
}  // namespace

int compare_keys(const MdxTag& t, const std::uint8_t* a, const std::uint8_t* b, int len) {
  // Only the default case uses len; numeric and date keys are compared whole.
  switch (t.type) {
    case 'N': return compare_numeric(a, b);
    case 'D': return _DBD3COMPAREKEYS(a, b, kNdxDateType, 8);
    default: {
      int r = std::memcmp(a, b, static_cast<std::size_t>(len));
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
  }
}

Status Layout::read(std::uint32_t block, Node& node) {
  node.t = &x;
  Status st = DBd4ReadPage(f, x, block, node.page);
  if (st < 0) return st;
  // The count is used to index item_offsets, so one above max_keys is refused before leaf() or
  // item() can act on it.
  if (get_le16(node.page) > x.max_keys) {
    node.page = nullptr;
    return RL_FAIL(code::kCorrupt);
  }
  return 0;
}

void prepare_key(const MdxTag& t, const void* key, std::uint8_t* out, std::size_t* text_length) {
  const auto* k = static_cast<const std::uint8_t*>(key);
  if (t.type == 'C') {
    // The scan stops at key_length, so a full-length key needs no NUL.
    std::size_t n = ::strnlen(static_cast<const char*>(key), t.key_length);
    std::memcpy(out, k, n);
    std::memset(out + n, ' ', t.key_length - n);
    if (text_length) *text_length = n;
  } else {
    std::memcpy(out, k, t.key_length);
    if (text_length) *text_length = t.key_length;
  }
}

void save_position(MdxTag& t, const void* key, std::uint32_t recno) {
  if (t.saved_key.empty()) return;
  // A call that ends without a position (no current key) leaves none to step from.
  if (t.level < 0) {
    t.saved_recno = 0;
    return;
  }
  std::memcpy(t.saved_key.data(), key, t.key_length);
  t.saved_key[t.key_length] = 0;
  t.saved_recno = recno;
}

Status refresh_if_stale(MdxFile& f, MdxTag& t) {
  if (!(f.mode & bits::kHeaderStale)) return 0;
  Status st = DBd4GetIndexHeader(f, &t);
  if (st < 0) return st;
  if (!t.cache->any_changed()) forget_pages(t);
  return 0;
}

Status DBd4KeySearch(MdxFile& f, MdxTag& t, std::uint8_t* key, std::uint32_t& recno, int mode) {
  std::vector<std::uint8_t> work(t.key_length + 1u, 0);
  std::size_t text = 0;
  prepare_key(t, key, work.data(), &text);
  int len = t.key_length;
  // With "AB" and a key length of 10, mode 1 compares 2 bytes, so "ABLE" matches; mode 2 compares
  // all 10, blanks included. Empty text gives len 0, which compares equal to every key.
  if (t.type == 'C' && mode != 2 && text < t.key_length) len = static_cast<int>(text);
  Layout l{f, t};
  return index::tree::bplus::search(l, work.data(), len, recno, mode, out_of(key, recno));
}

}  // namespace reclib::mdx

using namespace reclib;
using namespace reclib::mdx;

RECLIB_EXPORT int16_t DBD4KEYSEARCH(DBTagHandle tag, void* key, uint32_t* record, uint16_t type) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    MdxTag* t = nullptr;
    Status st = lock_open_tag(kModule, tag, f, t);
    if (st < 0) return st;
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    auto* k = static_cast<std::uint8_t*>(key);
    auto once = [&]() -> Status {
      Status s = refresh_if_stale(*f, *t);
      if (s < 0) return s;
      s = DBd4KeySearch(*f, *t, k, *record, type == 2 ? 2 : 1);
      if (s >= 0 && s != code::kWarnEmpty) {
        // Stepping to a neighbour overwrites k, so the found key is copied for the test of whether
        // a step stayed on an equal key.
        std::vector<std::uint8_t> found(k, k + t->key_length);
        Layout l{*f, *t};
        s = index::tree::apply_search_type(
            l, type, s, [&] { return DBd4GoNextKey(*f, *t, k, *record); },
            [&] { return DBd4GoPreviousKey(*f, *t, k, *record); },
            [&] { return std::memcmp(found.data(), k, t->key_length) == 0; });
        if (s >= 0) save_position(*t, k, *record);
      }
      DBd4ClearPageBuffer(*f, *t);
      return s;
    };
    st = index::search_settled(*f, f->lock_each(), k, index::asked_key_bytes(k, t->type == 'C', t->key_length),
                               *record, once, DBd4LockIndex, DBd4UnLockIndex);
    return st < 0 ? st : set_code(st);
  });
}
