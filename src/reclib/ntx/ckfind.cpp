// DBCLKEYSEARCH and DBclKeySearch: the descent search with its search types.
#include "index/shared.hpp"
#include "ntx/clayout.hpp"
#include "ntx/ntx.hpp"
#include "reclib/ntx.h"

namespace reclib::ntx {
namespace {
// Searches the tree for a key and reports the entry it settles on. The export refreshes the index
// and runs search, which pads the key, descends with DBclKeySearch, lets the search type adjust
// the position and reads the entry there. The result is then saved for later calls. The helpers
// prepare_key and return_current also serve the other key functions.
constexpr const char kModule[] = "ckfind";

// The key at the current position (the page is read by the caller).
const std::uint8_t* current_key(NtxIndex& x, std::uint32_t& recno, Status& st) {
  std::uint8_t* page = nullptr;
  const index::PathEntry& e = x.path[static_cast<std::size_t>(x.level)];
  st = read_checked(x, e.address, page);
  if (st < 0) return nullptr;
  // The slot after the last key holds only a child, so an item equal to the count is no entry
  // either.
  if (e.item >= NtxIndex::count(page)) {
    st = RL_FAIL(code::kCorrupt);
    return nullptr;
  }
  recno = NtxIndex::recno(page, e.item);
  return NtxIndex::key(page, e.item);
}

}  // namespace

// Pads with blanks to the key length but returns the length before padding, which lets a search
// compare just the given part. No terminator is written.
std::size_t prepare_key(const NtxIndex& x, const void* key, std::uint8_t* out) {
  const char* s = static_cast<const char*>(key);
  std::size_t len = ::strnlen(s, x.key_length);
  std::memcpy(out, s, len);
  std::memset(out + len, ' ', x.key_length - len);
  return len;
}

// key_out needs key_length + 1 bytes, as a NUL follows the key.
Status return_current(NtxIndex& x, void* key_out, std::uint32_t& recno) {
  if (x.level < 0) return code::kWarnKeyNotFound;
  Status st = 0;
  const std::uint8_t* key = current_key(x, recno, st);
  if (!key) return st;
  char* out = static_cast<char*>(key_out);
  std::memcpy(out, key, x.key_length);
  out[x.key_length] = '\0';
  return 0;
}

Status DBclKeySearch(NtxIndex& x, const std::uint8_t* k, std::size_t len, std::uint32_t want, int mode) {
  Layout l{x};
  return index::tree::btree::search(l, k, static_cast<int>(len), want, mode);
}

}  // namespace reclib::ntx

using namespace reclib;
using namespace reclib::ntx;

namespace {

Status search(NtxIndex& x, char* key, std::uint32_t* record, std::uint16_t type) {
  std::vector<std::uint8_t> k(x.key_length + 1u);
  std::size_t len = prepare_key(x, key, k.data());
  int mode = type == 2 ? 2 : 1;
  // Type 2 looks for one entry, padded key and record number together. With a key length of 10,
  // SMITH is compared over 10 bytes here but over 5 for the other types.
  if (mode == 2) len = x.key_length;
  Status st = DBclKeySearch(x, k.data(), len, *record, mode);
  // No current position remains, so save_position will also drop the saved entry.
  if (st == code::kWarnEmpty) x.level = -1;
  if (st < 0 || st == code::kWarnEmpty) return st;
  std::vector<std::uint8_t> found(x.key_length + 1u), cur(x.key_length + 1u);
  std::uint32_t rec = 0;
  // Keeps the matched key, because the last callback below must tell whether a step has left the
  // run of equal keys.
  if (type == 15 && st == 0 && (st = return_current(x, found.data(), rec)) < 0) return st;
  Layout l{x};
  st = index::tree::apply_search_type(
      l, type, st, [&] { return DBclGoNextKey(x); }, [&] { return DBclGoPreviousKey(x); },
      [&] {
        std::uint32_t rr = 0;
        return return_current(x, cur.data(), rr) >= 0 && std::memcmp(cur.data(), found.data(), x.key_length) == 0;
      });
  if (st < 0) return st;
  // The caller gets the entry landed on even when the search ended in a warning; that warning is
  // still returned.
  Status r = return_current(x, key, *record);
  return r < 0 ? r : st;
}

}  // namespace

RECLIB_EXPORT int16_t DBCLKEYSEARCH(DBFileHandle handle, char* key, uint32_t* record, uint16_t search_type) {
  return guarded(kModule, [&]() -> Status {
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    NtxIndex* x = nullptr;
    Status st = DBclLockIndexStruc(kModule, handle, x);
    if (st < 0) return st;
    // One complete attempt. It overwrites key and *record with what it finds, so they no longer
    // hold what was asked afterwards.
    auto once = [&]() -> Status {
      Status s = refresh_if_stale(*x);
      if (s < 0) return s;
      s = search(*x, key, record, search_type);
      if (s >= 0) save_position(*x, key, *record);
      DBclClearPageBuffer(*x);
      return s;
    };
    auto* k = reinterpret_cast<std::uint8_t*>(key);
    st = index::search_settled(*x, x->lock_each(), k, index::asked_key_bytes(k, true, x->key_length), *record, once,
                               DBclLockIndex, DBclUnLockIndex);
    return st < 0 ? st : set_code(st);
  });
}
