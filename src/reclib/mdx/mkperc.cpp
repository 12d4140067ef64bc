// DBD4GETKEYPERCENT and DBD4GETKEYATPERCENT: a key's place in a tag as a percentage, and back.
#include <vector>

#include "mdx/mlayout.hpp"

using namespace reclib;
using namespace reclib::mdx;

namespace {
// Converts between a key and its place in a tag as a percentage. One direction searches for the
// key, then measures the position the search left; the other goes to the place for a percentage
// and returns its key and record number. Both refresh a stale header first, but only the second
// saves its position.
constexpr const char kModule[] = "mkperc";

Status key_percent(MdxFile& f, MdxTag& t, std::uint16_t* percent, const void* key, std::uint32_t record) {
  std::vector<std::uint8_t> k(t.key_length + 1u, 0);
  std::size_t text = 0;
  prepare_key(t, key, k.data(), &text);
  // prepare_key padded the text with blanks, and DBd4KeySearch prepares the key again: for "AB"
  // the NUL at k[2] makes it count 2 characters, not the full key length.
  if (t.type == 'C' && text < t.key_length) k[text] = 0;  // keep the search by the text's length
  std::uint32_t r = record;
  Status st = DBd4KeySearch(f, t, k.data(), r, record != 0 ? 2 : 1);
  if (st < 0) return st;
  if (st == code::kWarnEmpty) {
    *percent = 0;
    return st;
  }
  Layout l{f, t};
  Status placed = index::tree::position_percent(l, *percent);
  // A failure to measure wins; otherwise the search's own status goes back, so its warning still
  // reaches the caller.
  return placed < 0 ? placed : st;
}

// The returned key ends with a NUL for every tag of secondary type 0 (character and numeric).
Status key_at_percent(MdxFile& f, MdxTag& t, std::uint16_t percent, void* key, std::uint32_t& recno) {
  Layout l{f, t};
  Status st = index::tree::at_percent(l, percent, out_of(key, recno));
  // This writes one byte past the key, so the caller's buffer needs key_length + 1 bytes.
  if (st == 0 && t.secondary == 0) static_cast<std::uint8_t*>(key)[t.key_length] = 0;
  return st;
}

}  // namespace

RECLIB_EXPORT int16_t DBD4GETKEYPERCENT(DBTagHandle tag, uint16_t* percent, const void* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    MdxTag* t = nullptr;
    Status st = lock_open_tag(kModule, tag, f, t);
    if (st < 0) return st;
    if (!percent || !key) return RL_FAIL(code::kNullPointer);
    if ((st = refresh_if_stale(*f, *t)) < 0) return st;
    st = key_percent(*f, *t, percent, key, record);
    DBd4ClearPageBuffer(*f, *t);
    return st < 0 ? st : set_code(st);
  });
}

RECLIB_EXPORT int16_t DBD4GETKEYATPERCENT(DBTagHandle tag, uint16_t percent, void* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status {
    MdxFile* f = nullptr;
    MdxTag* t = nullptr;
    Status st = lock_open_tag(kModule, tag, f, t);
    if (st < 0) return st;
    if (!key || !record) return RL_FAIL(code::kNullPointer);
    if ((st = refresh_if_stale(*f, *t)) < 0) return st;
    st = key_at_percent(*f, *t, percent, key, *record);
    if (st == 0) save_position(*t, key, *record);
    DBd4ClearPageBuffer(*f, *t);
    return st < 0 ? st : set_code(st);
  });
}
