// The per-task parse table of host-defined names: add, delete, list, look up.
//
// The table is an array of ParseEntry blocks in the task record, sorted by name in byte order.
// It starts with room for 20 entries and grows by 10; each name lives in a block of its own, upper
// case, without a terminator. DBTERMINATE frees what is left.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "expr/eval.hpp"
#include "expr/terms.hpp"
#include "frame/frame.hpp"

namespace reclib {
namespace {
constexpr const char kModule[] = "evalx";
constexpr std::uint16_t kFirstCapacity = 20;
constexpr std::uint16_t kGrowth = 10;

// Compares `text` with an entry's name over the name's length, as unsigned bytes; a text shorter
// than the name compares as if it ended in a zero byte (smaller).
int compare_prefix(std::string_view text, const ParseEntry& e) {
  const std::size_t common = std::min<std::size_t>(text.size(), e.name_length);
  if (common) {
    if (int c = std::memcmp(text.data(), e.name, common)) return c;
  }
  return text.size() < e.name_length ? -1 : 0;
}

// Full byte-order comparison (exact names).
int compare_full(std::string_view text, const ParseEntry& e) {
  return text.compare(std::string_view(e.name, e.name_length));
}

void upper_in_place(char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    s[i] = terms::upper(s[i]);
}

std::string upper_copy(std::string_view s) {
  std::string r(s);
  upper_in_place(r.data(), r.size());
  return r;
}

}  // namespace

bool DBFindParseEntry(std::string_view text, std::uint16_t& index) {
  index = 0;
  Task* t = current_task();
  if (!t || t->parse_entries == 0 || !t->parse_table) return false;
  int low = 0;
  int high = t->parse_entries - 1;
  int middle = 0;
  int last = 0;
  while (low <= high) {
    middle = (low + high) / 2;
    last = compare_prefix(text, t->parse_table[middle]);
    if (last == 0) {
      index = static_cast<std::uint16_t>(middle);
      return true;
    }
    if (last < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  index = static_cast<std::uint16_t>(last > 0 ? middle + 1 : middle);
  return false;
}

}  // namespace reclib

using namespace reclib;

RECLIB_EXPORT int16_t DBADDPARSEENTRY(char* name, DBParseCallback callback) {
  return guarded(kModule, [&]() -> Status {
    if (DBLoadTask() != 0) return RL_FAIL(code::kTaskLookup);
    if (!name || !callback) return RL_FAIL(code::kNullPointer);
    const std::size_t length = std::strlen(name);
    // An empty name would match every term, and the 16-bit length field bounds the rest.
    if (length == 0 || length > 0xFFFF) return RL_FAIL(code::kBadKeyExpr);
    upper_in_place(name, length);
    const std::string_view key(name, length);

    Task* t = current_task();
    std::uint16_t at = 0;
    if (t->parse_entries > 0 && DBFindParseEntry(key, at)) return set_code(code::kWarnExists);

    // Room first, then the name block, so that a failure changes nothing.
    if (!t->parse_table || t->parse_entries == t->parse_capacity) {
      const std::uint32_t wanted =
          t->parse_table ? std::uint32_t{t->parse_capacity} + kGrowth : kFirstCapacity;
      if (wanted > 0xFFFF) return RL_FAIL(code::kMemory);
      void* table = t->parse_table;
      Status st = table ? mem_realloc(&table, wanted * sizeof(ParseEntry))
                        : mem_alloc(&table, wanted * sizeof(ParseEntry));
      if (st != 0) return RL_FAIL(code::kMemory);
      t->parse_table = static_cast<ParseEntry*>(table);
      t->parse_capacity = static_cast<std::uint16_t>(wanted);
      if (t->parse_entries == 0) at = 0;
    }
    void* block = nullptr;
    if (mem_alloc(&block, static_cast<std::uint32_t>(length)) != 0) return RL_FAIL(code::kMemory);
    std::memcpy(block, name, length);

    ParseEntry* table = t->parse_table;
    std::memmove(table + at + 1, table + at, (t->parse_entries - at) * sizeof(ParseEntry));
    table[at].name = static_cast<char*>(block);
    // Stored under a neutral signature; turned back into DBParseCallback before every call.
    table[at].callback = reinterpret_cast<std::int16_t (*)(void*)>(callback);
    table[at].name_length = static_cast<std::uint16_t>(length);
    ++t->parse_entries;
    DBSaveTask();
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBDELETEPARSEENTRY(const char* name) {
  return guarded(kModule, [&]() -> Status {
    if (DBLoadTask() != 0) return RL_FAIL(code::kTaskLookup);
    if (!name) return RL_FAIL(code::kNullPointer);
    // Names are stored upper case, so the name is compared upper case too, and only an entry of
    // exactly this name is deleted (not one that merely begins the text).
    const std::string key = upper_copy(name);
    Task* t = current_task();
    if (t->parse_entries == 0 || !t->parse_table) return set_code(code::kWarnKeyNotFound);
    ParseEntry* begin = t->parse_table;
    ParseEntry* end = begin + t->parse_entries;
    ParseEntry* it = std::lower_bound(begin, end, key, [](const ParseEntry& e, const std::string& k) {
      return compare_full(k, e) > 0;
    });
    if (it == end || compare_full(key, *it) != 0) return set_code(code::kWarnKeyNotFound);

    mem_free(it->name);
    std::memmove(it, it + 1, static_cast<std::size_t>(end - it - 1) * sizeof(ParseEntry));
    --t->parse_entries;
    if (t->parse_entries == 0) {
      mem_free(t->parse_table);
      t->parse_table = nullptr;
      t->parse_capacity = 0;
    } else {
      end[-1] = ParseEntry{};
    }
    DBSaveTask();
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETENTRYSTR(char* buffer, int16_t index) {
  return guarded(kModule, [&]() -> Status {
    if (DBLoadTask() != 0) return RL_FAIL(code::kTaskLookup);
    if (!buffer) return RL_FAIL(code::kNullPointer);
    Task* t = current_task();
    if (index < 0 || index >= t->parse_entries || !t->parse_table)
      return set_code(code::kWarnNoMoreKeys);
    const ParseEntry& e = t->parse_table[index];
    std::memcpy(buffer, e.name, e.name_length);
    buffer[e.name_length] = '\0';
    return set_code(0);
  });
}

RECLIB_EXPORT int16_t DBGETTABLEINFO(uint16_t* count, uint16_t* longest) {
  return guarded(kModule, [&]() -> Status {
    if (DBLoadTask() != 0) return RL_FAIL(code::kTaskLookup);
    if (!count || !longest) return RL_FAIL(code::kNullPointer);
    Task* t = current_task();
    *count = t->parse_entries;
    *longest = 0;
    if (t->parse_entries == 0 || !t->parse_table) return set_code(code::kWarnEmpty);
    for (std::uint16_t i = 0; i < t->parse_entries; ++i)
      *longest = std::max(*longest, t->parse_table[i].name_length);
    return set_code(0);
  });
}
