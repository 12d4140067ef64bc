// Shared-mode rules that every index family follows: the header refresh that never loses this
// handle's own pending header fields, the position kept by key and record number when the cached
// pages must be forgotten, and the re-finding of such a position before a relative move.
//
// A family supplies its index type (with shared(), write_through(), read_only(), `changed`,
// `cache`, `level`), its flush, its own header read (which knows what the header holds and how
// another program's change shows: a version counter, a page count ...) and its walks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/files.hpp"
#include "frame/frame.hpp"

namespace reclib::index {

// The bytes a family locks for the whole-index lock.
struct LockRegion {
  std::uint32_t offset;
  std::uint32_t length;
};

// Mode bit of every family's open index: the header must be read again before it is used.
constexpr std::uint8_t kHeaderStale = 0x20;

// Mode bits of every family's open index or file (bits 0 and 2 are the pool's).
namespace bits {
constexpr std::uint8_t kReadOnly = mode::kReadOnly;
constexpr std::uint8_t kWriteThrough = 0x02;
constexpr std::uint8_t kShared = mode::kShared;
constexpr std::uint8_t kLockEach = 0x08;
constexpr std::uint8_t kHeaderStale = index::kHeaderStale;
}  // namespace bits
// Lock state of an index holding its whole-index lock.
constexpr std::uint8_t kLockHeld = 4;

// Takes the whole-index lock and refreshes the header through the family's `refresh` (which
// reads what its header holds and forgets the cached pages when it notices, or cannot rule out,
// another program's change). A lock whose header cannot be read is of no use to the caller and
// is given back; the header then stays stale.
template <class Index, class Refresh>
Status lock_index(Index& x, LockRegion region, Refresh refresh) {
  x.lock_state = 0;
  Status st = DBosLockData(x.os_handle, 0, region.offset, region.length);
  if (st < 0) return st;
  x.lock_state = kLockHeld;
  st = refresh(x);
  if (st < 0) {
    if (DBosLockData(x.os_handle, 1, region.offset, region.length) >= 0) x.lock_state = 0;
    return set_code(st);
  }
  x.mode = static_cast<std::uint8_t>(x.mode & ~kHeaderStale);
  return 0;
}

// Releases the whole-index lock. Changes made under it reach the file first, so that the next
// holder reads them; in shared mode the header is stale from now on.
template <class Index, class Flush>
Status unlock_index(Index& x, LockRegion region, Flush flush) {
  if (x.shared() && x.lock_state && x.changed && !x.write_through() && !x.read_only()) {
    Status st = flush(x);
    if (st < 0) return st;
  }
  if (x.lock_state) {
    Status st = DBosLockData(x.os_handle, 1, region.offset, region.length);
    if (st < 0) return st;
    x.lock_state = 0;
  }
  if (x.shared()) x.mode |= kHeaderStale;
  return 0;
}

// The whole-index lock that one add or delete takes for itself when the family's rule asks for
// it and the host does not hold it already; released when the update ends, on every path.
template <class Index>
class UpdateLock {
 public:
  using LockFn = Status (*)(Index&);
  UpdateLock(Index& x, bool wanted, LockFn lock, LockFn unlock)
      : x_(x), wanted_(wanted), lock_(lock), unlock_(unlock) {}
  ~UpdateLock() {
    if (!taken_) return;
    Status keep = current_task() ? current_task()->error : 0;
    release();
    set_code(keep);
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  Status take() {
    if (!wanted_ || x_.lock_state) return 0;
    Status st = lock_(x_);
    if (st >= 0) taken_ = true;
    return st;
  }
  // Releases a lock taken here (writing back what it covered); returns the release's result.
  Status release() {
    if (!taken_) return 0;
    taken_ = false;
    return unlock_(x_);
  }

 private:
  Index& x_;
  bool wanted_;
  LockFn lock_;
  LockFn unlock_;
  bool taken_ = false;
};

// The flush of a delayed-write index: when something changed, the family's write-back (changed
// pages, then its header fields, each with the index's own commit flag) under the whole-index
// lock, taken here for the write when it is not held (the region only: re-reading the header
// now would lose this handle's own root). The file is committed at the end in every case.
template <class Index, class WriteBack>
Status flush_index(Index& x, LockRegion region, WriteBack write_back) {
  Status result = 0;
  if (x.changed && !x.read_only()) {
    bool locked_here = false;
    if (x.shared() && !x.lock_state) {
      result = DBosLockData(x.os_handle, 0, region.offset, region.length);
      locked_here = result >= 0;
    }
    if (result >= 0) result = write_back(x);
    if (locked_here) {
      Status st = DBosLockData(x.os_handle, 1, region.offset, region.length);
      if (result >= 0 && st < 0) result = st;
    }
  }
  Status st = DBosFlushFile(x.os_handle);
  if (result < 0) return set_code(result);
  return st;
}

// Before the header of a shared index is read again: this handle's own root, page count or free
// list that are still pending are newer than the file, so they go out first (the family's flush
// takes the whole-index lock for the write when it is not held). Reading afterwards then gives
// them back unless another program has changed the file since, which only its lock can prevent.
template <class Index, class Flush>
Status write_back_before_refresh(Index& x, Flush flush) {
  if (!x.changed || x.write_through() || x.read_only()) return 0;
  return flush(x);
}

// A search of a network-mode index runs without the whole-index lock, so another program's split
// or merge in progress (between its page writes and its header write) can hide a key from it. A
// search that does not end on its key runs once more under the lock, which waits for that update
// to end. `asked` are the caller's key bytes the search reads (it overwrites them with the key it
// ends on); when the lock cannot be had, the first answer stands.
template <class Index, class Search, class Lock, class Unlock>
Status search_settled(Index& x, bool lock_each, std::uint8_t* key, std::size_t asked, std::uint32_t& record,
                      Search search, Lock lock, Unlock unlock) {
  if (!lock_each || x.lock_state) return search();
  std::vector<std::uint8_t> key_asked(key, key + asked);
  std::uint32_t record_asked = record;
  Status st = search();
  if (st == 0) return st;
  Task* task = current_task();
  Status first_code = task ? task->error : 0;
  if (lock(x) < 0) {
    set_code(first_code);
    return st;
  }
  std::memcpy(key, key_asked.data(), asked);
  record = record_asked;
  st = search();
  Status again_code = task ? task->error : 0;
  Status un = unlock(x);
  if (un < 0 && st >= 0) return un;
  set_code(again_code);
  return st;
}

// The caller's key bytes a search reads: a character key up to its end (and the end mark when it
// comes before the key length), any other key whole.
inline std::size_t asked_key_bytes(const void* key, bool character, std::size_t key_length) {
  if (!character) return key_length;
  std::size_t n = ::strnlen(static_cast<const char*>(key), key_length);
  return n < key_length ? n + 1 : n;
}

// Empties the cache because another program may have changed the pages. A current position is
// kept as the saved key and record number (`current` copies the key at the position into
// saved_key and gives its record number; false when there is none to keep) and found again by
// the next relative move.
template <class Index, class Current>
void forget_pages(Index& x, Current current) {
  if (x.level >= 0 && !x.refind_pending) {
    std::uint32_t r = 0;
    if (current(x, r)) {
      x.saved_recno = r;
      x.refind_pending = true;
    }
  }
  x.cache.clear();
  x.level = -1;
}

// Shared write-through mode keeps nothing between calls: every key operation ends here.
template <class Index>
void clear_between_calls(Index& x) {
  if (!x.shared_write_through()) return;
  x.level = -1;
  x.cache.clear();
}

// How a family reports a saved position that is gone.
struct LostRule {
  bool report_lost;           // a move from a lost position reports 204 (else the move's own status)
  bool stop_when_none_below;  // nothing below the lost position: 204 and no move
};

// A relative move that starts by re-finding a saved position (key and record number).
// `refind` leaves the position on the entry (0), on the greatest entry below it (204), on the
// first entry when none is below (203), or reports an empty index (202). `step` makes the move
// from the position and returns its key; `current` returns the key at the position.
// A move forward from a lost entry goes from the greatest entry below it to the first above it;
// a move back from a lost entry ends on the greatest entry below it (stepping back again would
// pass over it).
template <class Refind, class Step, class Current>
Status refind_then_step(bool forward, LostRule rule, Refind refind, Step step, Current current) {
  Status st = refind();
  if (st < 0 || st == code::kWarnEmpty) return st;
  if (st == 0) return step();
  bool none_below = st == code::kWarnNoMoreKeys;
  if (none_below && rule.stop_when_none_below) return code::kWarnKeyNotFound;
  Status moved = 0;
  if (forward && !none_below) {
    moved = step();
  } else {
    moved = current();
    if (moved == 0 && !forward && none_below) moved = code::kWarnNoMoreKeys;  // nothing before it
  }
  if (moved == 0 && rule.report_lost) moved = code::kWarnKeyNotFound;
  return moved;
}

}  // namespace reclib::index
