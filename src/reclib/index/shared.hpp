// Shared-mode rules that every index family follows: the header refresh that never loses this
// handle's own pending header fields, the position kept by key and record number when the cached
// pages must be forgotten, and the re-finding of such a position before a relative move.
//
// A family supplies its index type (with shared(), write_through(), read_only(), `changed`,
// `cache`, `level`), its flush, its own header read (which knows what the header holds and how
// another program's change shows: a version counter, a page count ...) and its walks.
#pragma once

#include "frame/frame.hpp"

namespace reclib::index {

// Before the header of a shared index is read again: this handle's own root, page count or free
// list that are still pending are newer than the file, so they go out first (the family's flush
// takes the whole-index lock for the write when it is not held). Reading afterwards then gives
// them back unless another program has changed the file since, which only its lock can prevent.
template <class Index, class Flush>
Status write_back_before_refresh(Index& x, Flush flush) {
  if (!x.changed || x.write_through() || x.read_only()) return 0;
  return flush(x);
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
