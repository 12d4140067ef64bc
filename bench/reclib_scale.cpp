// One phase of the scale benchmark over a table of N records (about 100 bytes each), run by
// bench/reclib_scale.sh in a process of its own so that the peak memory it reports is that
// phase's alone. Prints "<phase> <records> <CPU seconds>" (user + system of the phase itself).
//
//   bench_reclib_scale DIR N append|read|index|sort|pack|shp-append|shp-read
//
// append: N records through the exports; read: each record and its six fields; index: an NDX of
// the 20-character FIRST field; sort: std::sort of the same N keys with their record numbers
// (the floor of any build); pack: every tenth record marked inactive, then DBPACKFILE;
// shp-append, shp-read: the same records through shapelib's DBF API.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reclib.h"
#ifdef RECLIB_BENCH_SHAPELIB
#include <shapefil.h>
#endif

namespace {

// Runs one phase per process and prints the CPU time it took, user and system time added together.
// main() picks the phase by name and takes the difference of two cpu_seconds() readings, except
// for the sort, which times itself. Values generates the same rows from a record index for every
// phase that writes or sorts, so their work is comparable. The phases depend on files left in DIR:
// read, index and pack need the table of an earlier append, and shp-read needs that of shp-append,
// each with at least N records.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Whole seconds and microseconds are summed separately: 1.9 s user and 0.3 s system give 1 +
  // 1,200,000 / 1e6 = 2.2.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// "<prefix><n>" into a 21-byte buffer, without the printf family (the harness stays cheap).
void label(char* out, const char* prefix, std::size_t prefix_length, std::uint32_t n) {
  // to_chars adds no terminator, so the zero goes where it stopped: "First" and 42 give "First42"
  // with the zero in out[7].
  std::memcpy(out, prefix, prefix_length);
  *std::to_chars(out + prefix_length, out + 20, n).ptr = '\0';
}

struct Values {
  char first[21], last[21], city[41];
  double amount;
  char ok;
  // Overwrites the row in place from a zero-based index, so record r holds the values of r - 1.
  // For i = 123456, first is "First123456", last is "Last456", amount is 234.56 and ok is 0. FIRST
  // differs in every record, while LAST repeats after 1,000.
  void of(std::uint32_t i) {
    label(first, "First", 5, i);
    label(last, "Last", 4, i % 1000);
    label(city, "City of the record number ", 26, i);
    amount = (i % 100000) / 100.0;
    ok = static_cast<char>(i & 1);
  }
};
// The exports are given the date in this form; the shapelib phase writes the same day as 19920301,
// the form a DBF file stores.
constexpr char kDate[] = "03/01/92";

struct Session {
  Session() { DBINITIALIZE(20, 0); }
  ~Session() { DBTERMINATE(); }
};

bool append(const std::string& table, std::uint32_t n) {
  DBFIELDDESC f[6] = {};
  // The order here fixes the field numbers 0 to 5 that append() and read() use, so a change must
  // be made in all three places.
  const struct {
    const char* name;
    char type;
    std::uint8_t width, decimals;
  } layout[6] = {{"FIRST", 'C', 20, 0}, {"LAST", 'C', 20, 0}, {"CITY", 'C', 40, 0},
                 {"AMOUNT", 'N', 10, 2}, {"WHEN", 'D', 8, 0},  {"OK", 'L', 1, 0}};
  for (int i = 0; i < 6; ++i) {
    std::strcpy(f[i].name, layout[i].name);
    f[i].type = layout[i].type;
    f[i].width = layout[i].width;
    f[i].decimals = layout[i].decimals;
  }
  if (DBCREATEFILE(table.c_str(), 6, f, 1) != 0) return false;
  DBFileHandle h;
  if (DBOPENFILE(&h, table.c_str(), 1) != 0) return false;
  Values v;
  for (std::uint32_t i = 0; i < n; ++i) {
    v.of(i);
    DBPUTFIELDDATA(h, 0, v.first);
    DBPUTFIELDDATA(h, 1, v.last);
    DBPUTFIELDDATA(h, 2, v.city);
    DBPUTFIELDDATA(h, 3, &v.amount);
    DBPUTFIELDDATA(h, 4, kDate);
    DBPUTFIELDDATA(h, 5, &v.ok);
    std::uint32_t r;
    // The fields set above become a new record here, and its number comes back in r. The loop
    // stops at the first record that fails.
    if (DBPUTRECORD(h, &r, DB_PUT_APPEND) != 0) return false;
  }
  return DBCLOSEFILE(h) == 0;
}

bool read(const std::string& table, std::uint32_t n, double& sum) {
  DBFileHandle h;
  if (DBOPENFILE(&h, table.c_str(), 1) != 0) return false;
  Values v;
  char date[11];
  for (std::uint32_t r = 1; r <= n; ++r) {
    // A table with fewer than n records fails here, so N must not exceed the N of the append.
    if (DBGETRECORD(h, r) != 0) return false;
    DBGETFIELDDATA(h, 0, v.first);
    DBGETFIELDDATA(h, 1, v.last);
    DBGETFIELDDATA(h, 2, v.city);
    DBGETFIELDDATA(h, 3, &v.amount);
    DBGETFIELDDATA(h, 4, date);
    DBGETFIELDDATA(h, 5, &v.ok);
    // Makes the result depend on every record. first[5] is the first digit after "First": record
    // 43 holds "First42" and 0.42, so it adds 52 + 0.42.
    sum += v.amount + static_cast<unsigned char>(v.first[5]);
  }
  return DBCLOSEFILE(h) == 0;
}

bool index(const std::string& table, const std::string& ndx) {
  DBFileHandle t;
  if (DBOPENFILE(&t, table.c_str(), 1) != 0) return false;
  char expression[] = "FIRST";
  const bool ok = DBD3BUILDINDEX(t, ndx.c_str(), 'C', expression, 20) == 0;
  // The close comes first in the condition, so the table is closed even when the build failed.
  return DBCLOSEFILE(t) == 0 && ok;
}

bool pack(const std::string& table, std::uint32_t n) {
  DBFileHandle h;
  if (DBOPENFILE(&h, table.c_str(), 1) != 0) return false;
  for (std::uint32_t r = 10; r <= n; r += 10)
    if (DBMARKRECORDINACTIVE(h, r) != 0) return false;
  // The call takes the handle's address, and the calls after it use whatever handle it leaves
  // there.
  if (DBPACKFILE(&h) != 0) return false;
  std::uint32_t count = 0;
  DBGETRECORDCOUNT(h, &count);
  // With n = 25, records 10 and 20 are marked and 23 must remain. The check expects a table of
  // exactly n active records, so a packed table needs a new append before it is packed again.
  return DBCLOSEFILE(h) == 0 && count == n - n / 10;
}

// The index build's floor: the same keys (20 bytes and a record number) sorted in memory.
double sort_keys(std::uint32_t n) {
  struct Item {
    std::array<char, 20> key;
    std::uint32_t record;
  };
  std::vector<Item> items(n);
  Values v;
  for (std::uint32_t i = 0; i < n; ++i) {
    v.of(i);
    Item& it = items[i];
    // Blanks fill the key to its full 20 bytes, so the comparison can cover the whole array
    // whatever the length of the text.
    it.key.fill(' ');
    std::memcpy(it.key.data(), v.first, std::strlen(v.first));
    it.record = i + 1;
  }
  // The clock starts after the items are filled, so generating the keys is not counted.
  const double start = cpu_seconds();
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    // Byte order, not numeric order: "First10" comes before "First9". The record number would
    // decide between equal keys.
    const int c = std::memcmp(a.key.data(), b.key.data(), a.key.size());
    return c != 0 ? c < 0 : a.record < b.record;
  });
  const double spent = cpu_seconds() - start;
  // Uses the sorted data so that the sort has a visible result. Record numbers start at 1, so the
  // abort is not reached; n must be at least 1 for front() to have an element.
  if (items.front().record == 0) std::abort();
  return spent;
}

#ifdef RECLIB_BENCH_SHAPELIB
bool shp_append(const std::string& path, std::uint32_t n) {
  DBFHandle h = DBFCreate(path.c_str());
  if (!h) return false;
  DBFAddField(h, "FIRST", FTString, 20, 0);
  DBFAddField(h, "LAST", FTString, 20, 0);
  DBFAddField(h, "CITY", FTString, 40, 0);
  DBFAddField(h, "AMOUNT", FTDouble, 10, 2);
  DBFAddNativeFieldType(h, "WHEN", 'D', 8, 0);
  DBFAddNativeFieldType(h, "OK", 'L', 1, 0);
  Values v;
  for (std::uint32_t i = 0; i < n; ++i) {
    v.of(i);
    // shapelib counts records from 0, and writing to the index just past the last record extends
    // the table.
    const int r = static_cast<int>(i);
    DBFWriteStringAttribute(h, r, 0, v.first);
    DBFWriteStringAttribute(h, r, 1, v.last);
    DBFWriteStringAttribute(h, r, 2, v.city);
    DBFWriteDoubleAttribute(h, r, 3, v.amount);
    DBFWriteStringAttribute(h, r, 4, "19920301");
    DBFWriteLogicalAttribute(h, r, 5, v.ok ? 'T' : 'F');
  }
  DBFClose(h);
  return true;
}

bool shp_read(const std::string& path, std::uint32_t n, double& sum) {
  DBFHandle h = DBFOpen(path.c_str(), "rb");
  if (!h) return false;
  for (int i = 0; i < static_cast<int>(n); ++i) {
    // shapelib returns a pointer into a buffer of its own that the next read may overwrite, so a
    // byte is taken at once instead of keeping the pointer.
    sum += static_cast<unsigned char>(DBFReadStringAttribute(h, i, 0)[5]);
    sum += static_cast<unsigned char>(DBFReadStringAttribute(h, i, 1)[0]);
    sum += static_cast<unsigned char>(DBFReadStringAttribute(h, i, 2)[0]);
    sum += DBFReadDoubleAttribute(h, i, 3);
    sum += static_cast<unsigned char>(DBFReadStringAttribute(h, i, 4)[0]);
    sum += static_cast<unsigned char>(DBFReadLogicalAttribute(h, i, 5)[0]);
  }
  DBFClose(h);
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DIR N append|read|index|sort|pack|shp-append|shp-read\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const auto n = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::string phase = argv[3];
  const std::string table = dir + "/SCALE.DBF";
  double sum = 0;
  bool ok = true;
  double start = cpu_seconds();
  if (phase == "sort") {
    const double spent = sort_keys(n);
    std::printf("%s %u %.3f\n", phase.c_str(), n, spent);
    return 0;
  }
  if (phase == "append" || phase == "read" || phase == "index" || phase == "pack") {
    Session s;
    // Restarts the clock once the library is initialised, so that cost is left out. The Session
    // ends with this block, before the final reading, so shutting the library down is counted.
    start = cpu_seconds();
    if (phase == "append") ok = append(table, n);
    if (phase == "read") ok = read(table, n, sum);
    if (phase == "index") ok = index(table, dir + "/SCALE.NDX");
    if (phase == "pack") ok = pack(table, n);
#ifdef RECLIB_BENCH_SHAPELIB
  } else if (phase == "shp-append") {
    ok = shp_append(dir + "/shp.dbf", n);
  } else if (phase == "shp-read") {
    ok = shp_read(dir + "/shp.dbf", n, sum);
#endif
  } else {
    std::fprintf(stderr, "unknown phase %s\n", phase.c_str());
    return 2;
  }
  const double spent = cpu_seconds() - start;
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", phase.c_str());
    return 1;
  }
  // Testing sum keeps the values that were read in use. They are not negative, so the suffix does
  // not show up in the output.
  std::printf("%s %u %.3f%s\n", phase.c_str(), n, spent, sum < 0 ? " (sum)" : "");
  return 0;
}
