// DBFPGETKEYPERCENT and DBFPGETKEYATPERCENT: a key's place as a percentage, and the key at one.
#include "fox/olayout.hpp"
#include "reclib/fox.h"

namespace reclib::fox {
namespace {
// Turns a key into its relative place in the tag and a percentage back into a key. Both directions
// run inside navigate and leave the arithmetic to the index engine: one searches first and
// measures the position found, the other lets the engine pick the entry and then saves it as the
// position.
constexpr const char kModule[] = "okperc";
}  // namespace
}  // namespace reclib::fox

using namespace reclib;
using namespace reclib::fox;

namespace {
Status key_percent(std::uint32_t tag_handle, std::uint16_t* percent, const char* key, std::uint32_t record) {
  if (!percent || !key) return RL_FAIL(code::kNullPointer);
  return navigate(kModule, tag_handle, [&](FoxFile& f, FoxTag& t) -> Status {
    std::vector<std::uint8_t> k(t.key_length + 1u);
    std::size_t len = form_key(t, key, k.data());
    // A nonzero record asks for that exact entry, with the full key length; zero searches by the
    // key bytes given, so a short character key matches as a prefix.
    Status st = record ? DBfpKeySearch(f, t, k.data(), t.key_length, record, 2) : DBfpKeySearch(f, t, k.data(), len, 0, 1);
    // A key that is not found goes on: the percentage is then that of the neighbouring entry where
    // the search stopped.
    if (st < 0 || st == code::kWarnEmpty) return st;
    Layout l{f, t};
    std::uint16_t p = 0;
    Status pst = index::tree::position_percent(l, p);
    if (pst < 0) return pst;
    *percent = p;
    // The search was only a means to measure, so its position is not kept as the current one.
    t.level = -1;
    return 0;
  });
}

Status key_at_percent(std::uint32_t tag_handle, std::uint16_t percent, char* key, std::uint32_t* record) {
  if (!key || !record) return RL_FAIL(code::kNullPointer);
  return navigate(kModule, tag_handle, [&](FoxFile& f, FoxTag& t) -> Status {
    Layout l{f, t};
    Status st = index::tree::at_percent(l, percent, index::Out{key, record});
    // Warnings count here too: without a delivered entry there is nothing to save.
    if (st != 0) {
      t.level = -1;
      return st;
    }
    save_position(f, t, key, *record);
    return 0;
  });
}
}  // namespace

RECLIB_EXPORT int16_t DBFPGETKEYPERCENT(DBTagHandle tag, uint16_t* percent, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return key_percent(tag, percent, key, record); });
}
RECLIB_EXPORT int16_t DBFBGETKEYPERCENT(DBFileHandle handle, uint16_t* percent, const char* key, uint32_t record) {
  return guarded(kModule, [&]() -> Status { return key_percent(make_tag_handle(handle, 0), percent, key, record); });
}
RECLIB_EXPORT int16_t DBFPGETKEYATPERCENT(DBTagHandle tag, uint16_t percent, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return key_at_percent(tag, percent, key, record); });
}
RECLIB_EXPORT int16_t DBFBGETKEYATPERCENT(DBFileHandle handle, uint16_t percent, char* key, uint32_t* record) {
  return guarded(kModule, [&]() -> Status { return key_at_percent(make_tag_handle(handle, 0), percent, key, record); });
}
