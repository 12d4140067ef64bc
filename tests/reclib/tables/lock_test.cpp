// Table locking: the byte ranges of every table type, probed from a second process, lock state,
// lock information, and several processes sharing one table.
#include <functional>
#include <set>

#include "child.hpp"
#include "table_fixture.hpp"

using namespace tabletest;

namespace {

class Locks : public TableTest {};

// True when another open file description holds a lock on the byte at `offset` of `path`.
bool byte_locked_by_other(const std::string& path, std::uint64_t offset) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool locked = byte_locked(fd, offset);
  close(fd);
  return locked;
}

struct Range {
  std::uint64_t offset, length;
};

struct LockCase {
  std::uint16_t type;
  bool production;
  Range file, header, record3;
};

// Two-field tables of 10 records: header length 97 (type 9: 128), record length 31.
const LockCase kCases[] = {
    {1, false, {0, 0x7FFFFFFF}, {4, 4}, {159, 31}},
    {7, false, {0, 0x7FFFFFFF}, {4, 4}, {159, 31}},
    {9, false, {0, 0x7FFFFFFF}, {4, 4}, {190, 31}},
    {2, false, {0x40000000, 0x7FFFFFFF}, {0x40000004, 4}, {0x40000000 + 159, 1}},
    {3, false, {0x40000000, 1}, {0x40000000, 1}, {0x40000000 + 159, 1}},
    {4, true, {0x7F29D48D, 0x00D62B72}, {0x7FFFFFFE, 1}, {0x7FFFFFFB, 1}},
    {8, true, {0x7F29D48D, 0x00D62B72}, {0x7FFFFFFE, 1}, {0x7FFFFFFB, 1}},
    {8, false, {0x40000000, 1}, {0x40000000, 1}, {0x40000000 + 159, 1}},
    {5, false, {1000000000, 1000000000}, {1000000000, 1}, {1000000003, 1}},
    {6, false, {1000000000, 1000000000}, {1000000000, 1}, {1000000003, 1}},
};

TEST_F(Locks, RangesOfEveryTypeSeenByAnotherProcess) {
  for (const LockCase& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + (c.production ? " P" : ""));
    std::string p = path("L" + std::to_string(c.type) + (c.production ? "P" : "") + ".DBF");
    DBFIELDDESC f[2] = {field("NAME", 'C', 20), field("AMOUNT", 'N', 10, 2)};
    ASSERT_EQ(DBCREATEFILE(p.c_str(), 2, f, c.type | (c.production ? DB_CREATE_PRODUCTION : 0)), 0);
    DBFileHandle h;
    ASSERT_EQ(DBOPENFILE(&h, p.c_str(), c.type), 0);
    for (int i = 1; i <= 10; ++i) append_row(h, i);
    ASSERT_EQ(DBCLOSEFILE(h), 0);
    ASSERT_EQ(DBOPENFILE(&h, p.c_str(), c.type | DB_OPEN_SHARED), 0);

    ASSERT_EQ(DBLOCKRECORD(h, 3), 0);
    EXPECT_EQ(run_child([&] { return exactly_locked(p.c_str(), c.record3.offset, c.record3.length) ? 0 : 1; }), 0) << "record";
    DBLOCKINFO* info = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(DBGETLOCKINFO(h, &info, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(info[0].kind, DB_LOCK_RECORD);
    EXPECT_EQ(static_cast<uint32_t>(info[0].record), 3u);
    DBFREEMEMORY(info);
    EXPECT_EQ(DBISRECORDLOCKED(h, 3), 1);
    EXPECT_EQ(DBISRECORDLOCKED(h, 4), 0);
    ASSERT_EQ(DBUNLOCKALL(h), 0);
    EXPECT_EQ(run_child([&] { return exactly_locked(p.c_str(), c.record3.offset, 1) ? 1 : 0; }), 0) << "released";

    ASSERT_EQ(DBLOCKHEADER(h), 0);
    EXPECT_EQ(run_child([&] { return exactly_locked(p.c_str(), c.header.offset, c.header.length) ? 0 : 1; }), 0) << "header";
    ASSERT_EQ(DBUNLOCKHEADER(h), 0);

    ASSERT_EQ(DBLOCKFILE(h), 0);
    EXPECT_EQ(run_child([&] { return exactly_locked(p.c_str(), c.file.offset, c.file.length) ? 0 : 1; }), 0) << "file";
    ASSERT_EQ(DBGETLOCKINFO(h, &info, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(info[0].kind, DB_LOCK_FILE);
    DBFREEMEMORY(info);
    DBFILEINFO fi{};
    ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
    EXPECT_EQ(fi.lock_state, 4);
    EXPECT_EQ(fi.lock_count, 1);
    ASSERT_EQ(DBCLOSEFILE(h), 0);
    EXPECT_EQ(run_child([&] { return exactly_locked(p.c_str(), c.file.offset, 1) ? 1 : 0; }), 0) << "closed";
  }
}

TEST_F(Locks, SingleAndSeveralRecordLocks) {
  std::string p = make_filled("S.DBF", 10);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_SHARED), 0);
  ASSERT_EQ(DBLOCKRECORD(h, 5), 0);
  ASSERT_EQ(DBLOCKRECORD(h, 6), 0);
  EXPECT_EQ(DBISRECORDLOCKED(h, 5), 0);
  EXPECT_EQ(DBISRECORDLOCKED(h, 6), 1);
  ASSERT_EQ(DBLOCKRECORD(h, 6), 0);
  DBFILEINFO fi{};
  ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
  EXPECT_EQ(fi.lock_count, 1);
  // Without several record locks, a record lock releases the file lock.
  ASSERT_EQ(DBLOCKFILE(h), 0);
  ASSERT_EQ(DBLOCKRECORD(h, 2), 0);
  EXPECT_EQ(DBISRECORDLOCKED(h, 2), 1);
  ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
  EXPECT_EQ(fi.lock_state, 1);
  ASSERT_EQ(DBCLOSEFILE(h), 0);

  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_SHARED | DB_OPEN_MULTILOCK), 0);
  ASSERT_EQ(DBLOCKRECORD(h, 5), 0);
  ASSERT_EQ(DBLOCKRECORD(h, 6), 0);
  EXPECT_EQ(DBISRECORDLOCKED(h, 5), 1);
  EXPECT_EQ(DBISRECORDLOCKED(h, 6), 1);
  ASSERT_EQ(DBLOCKHEADER(h), 0);
  ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
  EXPECT_EQ(fi.lock_count, 3);
  EXPECT_EQ(fi.lock_state, 3);
  DBLOCKINFO* info = nullptr;
  uint16_t n = 0;
  ASSERT_EQ(DBGETLOCKINFO(h, &info, &n), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(static_cast<uint32_t>(info[0].record), 5u);
  EXPECT_EQ(static_cast<uint32_t>(info[1].record), 6u);
  EXPECT_EQ(info[2].kind, DB_LOCK_HEADER);
  DBFREEMEMORY(info);
  ASSERT_EQ(DBUNLOCKRECORD(h, 5), 0);
  ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
  EXPECT_EQ(fi.lock_count, 2);
  EXPECT_EQ(fi.lock_state, 3);
  ASSERT_EQ(DBUNLOCKRECORD(h, 6), 0);
  ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
  EXPECT_EQ(fi.lock_state, 2);
  ASSERT_EQ(DBUNLOCKALL(h), 0);
  // With several record locks, a record lock under the file lock takes no range.
  ASSERT_EQ(DBLOCKFILE(h), 0);
  ASSERT_EQ(DBLOCKRECORD(h, 3), 0);
  EXPECT_EQ(DBISRECORDLOCKED(h, 3), 0);
  ASSERT_EQ(DBCLOSEFILE(h), 0);

  // Exclusive tables: everything succeeds and nothing is locked.
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  EXPECT_EQ(DBLOCKRECORD(h, 3), 0);
  EXPECT_EQ(DBISRECORDLOCKED(h, 3), 0);
  info = nullptr;
  EXPECT_EQ(DBGETLOCKINFO(h, &info, &n), 0);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(DBGETLOCKINFO(h, nullptr, &n), -221);
  ASSERT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Locks, LockedRecordRefusedToAnotherProcess) {
  std::string p = make_filled("V.DBF", 5);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_SHARED), 0);
  ASSERT_EQ(DBLOCKRECORD(h, 2), 0);
  int r = run_child([&] {
    if (DBINITIALIZE(20, 0) != 0) return 10;
    DBFileHandle c;
    if (DBOPENFILE(&c, p.c_str(), 1 | DB_OPEN_NETWORK) != 0) return 11;
    int result = 0;
    if (DBLOCKRECORD(c, 2) != -237) result = 12;
    if (DBLOCKRECORD(c, 3) != 0) result = 13;
    DBUNLOCKALL(c);
    if (DBLOCKFILE(c) != -237) result = 14;
    // Automatic locking: the rewrite of the locked record fails, the mark of another succeeds.
    if (DBGETRECORD(c, 2) != 0) result = 15;
    uint32_t rec = 2;
    if (DBPUTRECORD(c, &rec, DB_PUT_REWRITE) != -237) result = 16;
    if (DBMARKRECORDINACTIVE(c, 4) != 0) result = 17;
    DBCLOSEFILE(c);
    DBTERMINATE();
    return result;
  });
  EXPECT_EQ(r, 0);
  ASSERT_EQ(DBGETRECORD(h, 4), 201);  // the other process's mark is on disk
  uint32_t rec = 3;
  EXPECT_EQ(DBPUTRECORD(h, &rec, DB_PUT_REWRITE), -242);
  rec = 0;
  EXPECT_EQ(DBPUTRECORD(h, &rec, DB_PUT_APPEND), -242);
  ASSERT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Locks, StaleCountRereadAfterHeaderUnlock) {
  std::string p = make_filled("C.DBF", 3);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_SHARED), 0);
  ASSERT_EQ(DBLOCKHEADER(h), 0);
  uint32_t count = 0;
  ASSERT_EQ(DBGETRECORDCOUNT(h, &count), 0);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(DBUNLOCKHEADER(h), 0);
  EXPECT_EQ(run_child([&] {
              DBINITIALIZE(20, 0);
              DBFileHandle c;
              if (DBOPENFILE(&c, p.c_str(), 1 | DB_OPEN_NETWORK) != 0) return 1;
              append_row(c, 4);
              DBCLOSEFILE(c);
              DBTERMINATE();
              return 0;
            }),
            0);
  ASSERT_EQ(DBGETRECORDCOUNT(h, &count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(DBGETRECORD(h, 4), 0);
  ASSERT_EQ(DBCLOSEFILE(h), 0);
}

// The file's record count as another process reads it.
std::uint32_t count_on_disk(const std::string& p) { return le32(read_file(p), 4); }

// A buffered shared table appends under the header lock; every way that lock goes away (the file
// lock, a single record lock, the unlocks) writes the appended record first, and the count is
// not re-read over it.
TEST_F(Locks, AppendedRecordsSurviveTheReleaseOfTheHeaderLock) {
  struct Case {
    const char* name;
    std::function<int16_t(DBFileHandle)> release;
  };
  const Case cases[] = {
      {"lock file", [](DBFileHandle h) { return DBLOCKFILE(h); }},
      {"lock record", [](DBFileHandle h) { return DBLOCKRECORD(h, 1); }},
      {"unlock header", [](DBFileHandle h) { return DBUNLOCKHEADER(h); }},
      {"unlock all", [](DBFileHandle h) { return DBUNLOCKALL(h); }},
  };
  // Each case in a function of its own: a failed assertion ends only that case.
  auto check = [&](const Case& c, const std::string& p) {
    DBFileHandle h;
    ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_SHARED), 0);
    ASSERT_EQ(DBLOCKHEADER(h), 0);
    append_row(h, 4);
    EXPECT_EQ(count_on_disk(p), 3u);  // still in the cache
    ASSERT_EQ(c.release(h), 0);
    EXPECT_EQ(count_on_disk(p), 4u);
    uint32_t count = 0;
    ASSERT_EQ(DBGETRECORDCOUNT(h, &count), 0);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(DBGETRECORD(h, 4), 0);
    // Another process sees the record, and can rewrite it once it is unlocked.
    ASSERT_EQ(DBUNLOCKALL(h), 0);
    EXPECT_EQ(run_child([&] {
                if (DBINITIALIZE(20, 0) != 0) return 10;
                DBFileHandle o;
                if (DBOPENFILE(&o, p.c_str(), 1 | DB_OPEN_NETWORK) != 0) return 11;
                char text[32] = {};
                if (DBGETRECORD(o, 4) != 0 || DBGETSTRFIELD(o, 0, text) != 0) return 12;
                if (std::string(text).rfind("R4", 0) != 0) return 13;
                DBCLOSEFILE(o);
                DBTERMINATE();
                return 0;
              }),
              0);
    // A rewrite of it under the file lock finds it (it used to give -204).
    ASSERT_EQ(DBLOCKFILE(h), 0);
    ASSERT_EQ(DBGETRECORD(h, 4), 0);
    uint32_t rec = 4;
    EXPECT_EQ(DBPUTRECORD(h, &rec, DB_PUT_REWRITE), 0);
    ASSERT_EQ(DBCLOSEFILE(h), 0);
    auto b = read_file(p);
    EXPECT_EQ(le32(b, 4), 4u);
    EXPECT_EQ(b.size(), 97u + 4 * 31 + 1);
    EXPECT_EQ(b[97 + 3 * 31 + 1], 'R');
    EXPECT_EQ(b[97 + 3 * 31 + 2], '4');
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c, make_filled(std::string("A") + std::to_string(&c - cases) + ".DBF", 3));
  }
}

// With a production index the file lock's range depends on the record count when it was taken:
// after appends under it, the lock information still names it the file lock, it still keeps
// other programs out, and it is released.
TEST_F(Locks, FileLockReportedAfterTheCountChanged) {
  for (std::uint16_t type : {3, 4, 8}) {
    SCOPED_TRACE("type " + std::to_string(type));
    std::string p = path("P" + std::to_string(type) + ".DBF");
    DBFIELDDESC f[2] = {field("NAME", 'C', 20), field("AMOUNT", 'N', 10, 2)};
    ASSERT_EQ(DBCREATEFILE(p.c_str(), 2, f, type | DB_CREATE_PRODUCTION), 0);
    DBFileHandle h;
    ASSERT_EQ(DBOPENFILE(&h, p.c_str(), type), 0);
    for (int i = 1; i <= 10; ++i) append_row(h, i);
    ASSERT_EQ(DBCLOSEFILE(h), 0);
    ASSERT_EQ(DBOPENFILE(&h, p.c_str(), type | DB_OPEN_SHARED), 0);
    ASSERT_EQ(DBLOCKFILE(h), 0);
    append_row(h, 11);
    append_row(h, 12);
    ASSERT_EQ(DBFLUSHFILE(h), 0);
    DBLOCKINFO* info = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(DBGETLOCKINFO(h, &info, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(info[0].kind, DB_LOCK_FILE);
    DBFREEMEMORY(info);
    // The range taken with 10 records is what is held.
    EXPECT_EQ(run_child([&] { return exactly_locked(p.c_str(), 0x7F29D497u - 10, 10 + 0x00D62B68u) ? 0 : 1; }), 0);
    auto other = [&](int16_t want) {
      return run_child([&] {
        if (DBINITIALIZE(20, 0) != 0) return 10;
        DBFileHandle o;
        if (DBOPENFILE(&o, p.c_str(), static_cast<uint16_t>(type | DB_OPEN_SHARED)) != 0) return 11;
        int r = DBLOCKRECORD(o, 12) == want ? 0 : 12;
        DBCLOSEFILE(o);
        DBTERMINATE();
        return r;
      });
    };
    EXPECT_EQ(other(-237), 0);
    ASSERT_EQ(DBUNLOCKALL(h), 0);
    EXPECT_EQ(other(0), 0);
    ASSERT_EQ(DBCLOSEFILE(h), 0);
  }
}

// Setting the production-index flag of a type 8 table moves its lock ranges: refused while the
// table holds locks, which stay held where they are; accepted once they are released.
TEST_F(Locks, ProductionIndexRefusedWhileType8HoldsLocks) {
  std::string p = path("X8.DBF");
  DBFIELDDESC f[2] = {field("NAME", 'C', 20), field("AMOUNT", 'N', 10, 2)};
  ASSERT_EQ(DBCREATEFILE(p.c_str(), 2, f, 8), 0);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 8), 0);
  for (int i = 1; i <= 5; ++i) append_row(h, i);
  ASSERT_EQ(DBCLOSEFILE(h), 0);
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 8 | DB_OPEN_SHARED | DB_OPEN_MULTILOCK), 0);
  const std::uint64_t rec3_old = 0x40000000u + 97 + 2 * 31;
  for (auto take : {+[](DBFileHandle x) { return DBLOCKRECORD(x, 3); }, +[](DBFileHandle x) { return DBLOCKFILE(x); },
                    +[](DBFileHandle x) { return DBLOCKHEADER(x); }}) {
    ASSERT_EQ(take(h), 0);
    EXPECT_EQ(DBSETPRODUCTIONINDEX(h), -237);
    EXPECT_EQ(read_file(p)[28], 0);
    DBFILEINFO fi{};
    ASSERT_EQ(DBGETFILEINFO(h, &fi), 0);
    EXPECT_EQ(fi.production, 0);
    EXPECT_EQ(fi.lock_count, 1);
    EXPECT_EQ(run_child([&] { return byte_locked_by_other(p, 0x40000000u) || byte_locked_by_other(p, rec3_old) ? 0 : 1; }), 0);
    ASSERT_EQ(DBUNLOCKALL(h), 0);
    EXPECT_EQ(run_child([&] { return byte_locked_by_other(p, 0x40000000u) || byte_locked_by_other(p, rec3_old) ? 1 : 0; }), 0);
  }
  ASSERT_EQ(DBSETPRODUCTIONINDEX(h), 0);
  EXPECT_EQ(read_file(p)[28], 1);
  ASSERT_EQ(DBLOCKRECORD(h, 3), 0);
  EXPECT_EQ(run_child([&] { return exactly_locked(p.c_str(), 0x7FFFFFFEu - 3, 1) ? 0 : 1; }), 0);
  ASSERT_EQ(DBUNLOCKALL(h), 0);
  EXPECT_EQ(run_child([&] { return byte_locked_by_other(p, 0x7FFFFFFEu - 3) ? 1 : 0; }), 0);
  // Type 2 ranges do not follow the flag: the call stays allowed under a lock.
  std::string p2 = make_simple("X2.DBF", 2);
  DBFileHandle h2;
  ASSERT_EQ(DBOPENFILE(&h2, p2.c_str(), 2 | DB_OPEN_SHARED), 0);
  ASSERT_EQ(DBLOCKFILE(h2), 0);
  EXPECT_EQ(DBSETPRODUCTIONINDEX(h2), 0);
  ASSERT_EQ(DBCLOSEFILE(h2), 0);
  ASSERT_EQ(DBCLOSEFILE(h), 0);
}

// Several processes append to one table at once: no record lost, no number handed out twice.
class Appenders : public TableTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Appenders, NoRecordLost) {
  const bool automatic = GetParam();
  std::string p = make_simple("APP.DBF");
  constexpr int kProcs = 4, kEach = 150;
  std::vector<pid_t> pids;
  for (int k = 0; k < kProcs; ++k) {
    pids.push_back(spawn([&, k] {
      DBINITIALIZE(20, 0);
      DBFileHandle c;
      // Another process may be between its record write and its header write: 207 is fine.
      if (DBOPENFILE(&c, p.c_str(), 1 | (automatic ? DB_OPEN_NETWORK : DB_OPEN_SHARED)) < 0) return 1;
      for (int i = 0; i < kEach; ++i) {
        if (!automatic) {
          while (DBLOCKHEADER(c) != 0) sched_yield();
        }
        std::string v = std::to_string(k) + ":" + std::to_string(i);
        double num = k * 1000 + i;
        uint32_t rec = 0;
        DBCLEARBUFFER(c);
        DBPUTFIELDDATA(c, 0, v.c_str());
        DBPUTFIELDDATA(c, 1, &num);
        int16_t st;
        while ((st = DBPUTRECORD(c, &rec, 0)) == -237) sched_yield();
        if (st != 0) return 2;
        if (!automatic) {
          if (DBFLUSHFILE(c) != 0) return 3;
          if (DBUNLOCKHEADER(c) != 0) return 4;
        }
      }
      DBCLOSEFILE(c);
      DBTERMINATE();
      return 0;
    }));
  }
  for (pid_t pid : pids) EXPECT_EQ(wait_exit(pid), 0);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  uint32_t count = 0;
  ASSERT_EQ(DBGETRECORDCOUNT(h, &count), 0);
  ASSERT_EQ(count, static_cast<uint32_t>(kProcs * kEach));
  std::set<std::string> seen;
  for (uint32_t r = 1; r <= count; ++r) {
    ASSERT_EQ(DBGETRECORD(h, r), 0);
    char text[32];
    DBGETSTRFIELD(h, 0, text);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcs * kEach));
  ASSERT_EQ(DBCLOSEFILE(h), 0);
  auto b = read_file(p);
  EXPECT_EQ(b.size(), 97u + count * 31 + 1);
}

INSTANTIATE_TEST_SUITE_P(Mode, Appenders, ::testing::Values(false, true));

}  // namespace
