// DBFPKEYSEARCH and DBfpKeySearch: the descent search and the search types of the engine, with
// this family's own type 3 (and its 15, defined on 3); the key forms of a search and of a result;
// the position kept between calls.
#include <algorithm>

#include "fox/olayout.hpp"
#include "index/shared.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
constexpr const char kModule[] = "okfind";
}  // namespace

Status Layout::read(std::uint32_t offset, Node& node) {
  std::uint8_t* page = nullptr;
  Status st = DBfpReadPage(f, x, offset, page);
  if (st < 0) return st;
  node.page = page;
  node.d.reset();
  if (reuse) {
    auto it = x.decoded.find(offset);
    if (it != x.decoded.end() && it->second.pad == x.pad && std::memcmp(it->second.bytes.data(), page, kNodeSize) == 0)
      node.d = std::const_pointer_cast<Decoded>(it->second.node);  // read only: see `reuse`
  }
  if (!node.d) {
    node.d = std::make_shared<Decoded>();
    node.d->leaf = node_attributes(page) & node::kLeaf;
    if ((st = decode_node(x, page, node.d->keys, &node.d->children)) < 0) return st;
    if (reuse) {
      // As many views as the tag caches pages; all go when that many are held.
      if (x.decoded.size() >= std::max<std::size_t>(x.cache.buffers(), 4)) x.decoded.clear();
      auto& v = x.decoded[offset];
      std::memcpy(v.bytes.data(), page, kNodeSize);
      v.pad = x.pad;
      v.node = node.d;
    }
  }
  // The tag's record-number mask and leaf shape come from the first leaf read (FoxBase: all ones).
  if (node.d->leaf && x.compact() && x.record_mask == 0) {
    read_shape(page, x.shape);
    x.record_mask = x.shape.record_mask;
  }
  return 0;
}

std::size_t form_key(const FoxTag& t, const void* key, std::uint8_t* out) {
  if (t.key_type != 'C' && t.pad != ' ') {
    std::memcpy(out, key, t.key_length);
    return t.key_length;
  }
  const char* s = static_cast<const char*>(key);
  std::size_t len = ::strnlen(s, t.key_length);
  std::memcpy(out, s, len);
  std::memset(out + len, ' ', t.key_length - len);
  return len;
}

Status DBfpKeySearch(FoxFile& f, FoxTag& t, const std::uint8_t* key, std::size_t len, std::uint32_t recno, int mode) {
  Layout l{f, t, true};
  return index::tree::bplus::search(l, key, static_cast<int>(len), recno, mode, index::Out{});
}

Status DBfpGoFirstKey(FoxFile& f, FoxTag& t) {
  Layout l{f, t, true};
  return index::tree::bplus::go_end(l, false, index::Out{});
}
Status DBfpGoLastKey(FoxFile& f, FoxTag& t) {
  Layout l{f, t, true};
  return index::tree::bplus::go_end(l, true, index::Out{});
}
Status DBfpGoNextKey(FoxFile& f, FoxTag& t) {
  Layout l{f, t, true};
  return index::tree::bplus::next(l, index::Out{});
}
Status DBfpGoPreviousKey(FoxFile& f, FoxTag& t) {
  Layout l{f, t, true};
  return index::tree::bplus::previous(l, index::Out{});
}

Status return_current(FoxFile& f, FoxTag& t, void* key_out, std::uint32_t& recno) {
  if (t.level < 0) return code::kWarnKeyNotFound;
  Layout l{f, t, true};
  Layout::Node node;
  const index::PathEntry& e = t.path[static_cast<std::size_t>(t.level)];
  Status st = l.read(e.address, node);
  if (st < 0) return st;
  if (!node.leaf() || e.item >= node.count()) return RL_FAIL(code::kCorrupt);
  l.deliver(node, e.item, index::Out{key_out, &recno});
  return 0;
}

Status refresh_if_stale(FoxFile& f, FoxTag& t) {
  if (!(f.mode & bits::kHeaderStale)) return 0;
  Status st = DBfpGetIndexHeader(f, t);
  if (st < 0) return st;
  f.mode = static_cast<std::uint8_t>(f.mode & ~bits::kHeaderStale);
  // Stale again at the next call unless the lock is held: others may write in between.
  if (f.shared() && !f.lock_state) f.mode |= bits::kHeaderStale;
  return 0;
}

bool position_saved(const FoxFile& f, const FoxTag& t) {
  return f.shared_write_through() ? t.saved_recno != 0 : t.refind_pending;
}

void save_position(FoxFile& f, FoxTag& t, const void* key, std::uint32_t recno) {
  if (!f.shared_write_through()) return;
  if (t.level < 0) {
    t.saved_recno = 0;
    return;
  }
  std::memcpy(t.saved_key.data(), key, t.key_length);
  t.saved_key[t.key_length] = 0;
  t.saved_recno = recno;
}

void clear_between_calls(FoxFile& f, FoxTag& t) {
  if (!f.shared_write_through()) return;
  t.level = -1;
  t.cache.clear();
}

namespace {
// The saved entry found again: 0 on it; 204 gone, the position on the greatest entry below it;
// 203 gone with nothing below (the position on the first entry); 202 empty.
Status refind_saved(FoxFile& f, FoxTag& t) {
  if (t.saved_recno == 0 && !t.refind_pending) return code::kWarnNoMoreKeys;
  t.refind_pending = false;
  std::vector<std::uint8_t> saved(t.saved_key.begin(), t.saved_key.end());
  Status st = DBfpKeySearch(f, t, saved.data(), t.key_length, t.saved_recno, 2);
  if (st != code::kWarnKeyNotFound && st != code::kWarnNoMoreKeys) return st;
  std::vector<std::uint8_t> cur(t.key_length + 1u);
  std::uint32_t r = 0;
  Status c = return_current(f, t, cur.data(), r);
  if (c < 0) return c;
  int order = std::memcmp(cur.data(), saved.data(), t.key_length);
  if (order == 0) order = r < t.saved_recno ? -1 : 1;
  return order < 0 ? code::kWarnKeyNotFound : code::kWarnNoMoreKeys;
}
}  // namespace

Status step_from_saved(FoxFile& f, FoxTag& t, bool forward) {
  static constexpr index::LostRule kLost{false, true};
  return index::refind_then_step(
      forward, kLost, [&] { return refind_saved(f, t); },
      [&] { return forward ? DBfpGoNextKey(f, t) : DBfpGoPreviousKey(f, t); }, [] { return Status{0}; });
}

}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {

// Whether the key at the position compares with the search key: <0, 0, >0.
Status compare_current(FoxFile& f, FoxTag& t, const std::uint8_t* key, std::size_t len, int& order) {
  std::vector<std::uint8_t> cur(t.key_length + 1u);
  std::uint32_t r = 0;
  Status st = return_current(f, t, cur.data(), r);
  if (st < 0) return st;
  order = std::memcmp(cur.data(), key, len);
  return 0;
}

// The position on the last key equal to or below the search key: 0; 203 when every key is
// greater (the position on the first); 204 when every key is smaller and the last differs.
Status search_last_at_or_below(FoxFile& f, FoxTag& t, const std::uint8_t* key, std::size_t len) {
  Status st = DBfpKeySearch(f, t, key, len, 0, 1);
  if (st < 0 || st == code::kWarnEmpty) return st;
  int order = 0;
  if (st == 0) {
    // Over the equal keys to the last of them.
    const std::uint64_t limit = Layout{f, t}.step_limit();
    for (std::uint64_t steps = 0; steps <= limit; ++steps) {
      st = DBfpGoNextKey(f, t);
      if (st == code::kWarnNoMoreKeys) return 0;
      if (st < 0) return st;
      if ((st = compare_current(f, t, key, len, order)) < 0) return st;
      if (order != 0) {
        st = DBfpGoPreviousKey(f, t);
        return st < 0 ? st : Status{0};
      }
    }
    return RL_FAIL(code::kCorrupt);
  }
  if ((st = compare_current(f, t, key, len, order)) < 0) return st;
  if (order > 0) return code::kWarnNoMoreKeys;
  st = DBfpGoNextKey(f, t);
  if (st == code::kWarnNoMoreKeys) return code::kWarnKeyNotFound;
  if (st < 0) return st;
  st = DBfpGoPreviousKey(f, t);
  return st < 0 ? st : Status{0};
}

Status search(FoxFile& f, FoxTag& t, char* key, std::uint32_t* record, std::uint16_t type) {
  std::vector<std::uint8_t> k(t.key_length + 1u);
  std::size_t len = form_key(t, key, k.data());
  Status st = 0;
  if (type == 3 || type == 15) {
    // This family's 15 is defined on its 3: the entry after the last key equal to or below the
    // search key, 203 past the end (the engine's 15 steps over the run of the key found first).
    st = search_last_at_or_below(f, t, k.data(), len);
    if (type == 15) {
      if (st == 0) st = DBfpGoNextKey(f, t);
      else if (st == code::kWarnNoMoreKeys) st = 0;
    }
  } else {
    const int mode = type == 2 ? 2 : 1;
    if (mode == 2) len = t.key_length;
    st = DBfpKeySearch(f, t, k.data(), len, *record, mode);
    if (st == code::kWarnKeyNotFound) {
      // The engine leaves the position below a missing key, or above it when none is below.
      int order = 0;
      Status c = compare_current(f, t, k.data(), len, order);
      if (c < 0) return c;
      if (order > 0) st = code::kWarnNoMoreKeys;
    }
    if (st >= 0 && st != code::kWarnEmpty) {
      Layout l{f, t};
      st = index::tree::apply_search_type(
          l, type, st, [&] { return DBfpGoNextKey(f, t); }, [&] { return DBfpGoPreviousKey(f, t); },
          [&] {
            int order = 0;
            return compare_current(f, t, k.data(), len, order) >= 0 && order == 0;
          });
    }
  }
  if (st == code::kWarnEmpty) t.level = -1;
  if (st < 0 || st == code::kWarnEmpty) return st;
  Status r = return_current(f, t, key, *record);
  return r < 0 ? r : st;
}

Status search_export(std::uint32_t tag_handle, char* key, std::uint32_t* record, std::uint16_t type) {
  if (!key || !record) return RL_FAIL(code::kNullPointer);
  FoxFile* f = nullptr;
  FoxTag* t = nullptr;
  Status st = DBfpLockIndexStruc(kModule, tag_handle, f, t);
  if (st < 0) return st;
  auto once = [&]() -> Status {
    return navigate(kModule, tag_handle, [&](FoxFile& file, FoxTag& tag) -> Status {
      Status s = search(file, tag, key, record, type);
      if (s >= 0) save_position(file, tag, key, *record);
      return s;
    });
  };
  auto* k = reinterpret_cast<std::uint8_t*>(key);
  bool character = t->key_type == 'C' || t->pad == ' ';
  return index::search_settled(*f, f->lock_each(), k, index::asked_key_bytes(k, character, t->key_length), *record,
                               once, DBfpLockIndex, DBfpUnLockIndex);
}
}  // namespace

RECLIB_EXPORT int16_t DBFPKEYSEARCH(DBTagHandle tag, char* key, uint32_t* record, uint16_t search_type) {
  return guarded(kModule, [&]() -> Status { return search_export(tag, key, record, search_type); });
}

RECLIB_EXPORT int16_t DBFBKEYSEARCH(DBFileHandle handle, char* key, uint32_t* record, uint16_t search_type) {
  return guarded(kModule, [&]() -> Status { return search_export(make_tag_handle(handle, 0), key, record, search_type); });
}
