// Records and the record cache: reading, appending, rewriting, marks, positions, cache sizes.
#include "table_fixture.hpp"

using namespace tabletest;

namespace {

// Exercises the record layer on DBF files built in a temporary directory, checking what an open
// handle reports against the bytes on disk. A test builds a table with known rows, opens it, reads
// or changes records through the handle, and reads the file back before or after a flush, close or
// queue close. Offsets into the two-column tables rest on a 97-byte header and 31-byte records, so
// record r starts at 97 + (r - 1) * 31. Status 0 is success, 201 a warning and negative codes are
// failures; a successful close comes before the final look at the file.
class Records : public TableTest {};

TEST_F(Records, ReadBoundsAndPosition) {
  std::string p = make_filled("R.DBF", 10);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  // Starts at 99 so that the 0 expected below must have been written by the call: a freshly opened
  // table stands before record 1.
  uint32_t n = 99;
  ASSERT_EQ(DBGETRECORDNUMBER(h, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(DBISBEGINNINGOFFILE(h), 1);
  // Record numbers run from 1 to the count, so with ten records both neighbours of that range, 0
  // and 11, are refused with -204.
  EXPECT_EQ(DBGETRECORD(h, 0), -204);
  EXPECT_EQ(DBGETRECORD(h, 11), -204);
  // The order jumps between the end, the start and the middle, so a read must not depend on
  // following the previous one. Record r holds AMOUNT = r, which lets the value identify the
  // record.
  for (uint32_t r : {10u, 1u, 9u, 5u}) {
    ASSERT_EQ(DBGETRECORD(h, r), 0);
    double v = 0;
    ASSERT_EQ(DBGETFIELDDATA(h, 1, &v), 0);
    EXPECT_EQ(v, r);
  }
  ASSERT_EQ(DBGETRECORD(h, 10), 0);
  EXPECT_EQ(DBISENDOFFILE(h), 1);
  EXPECT_EQ(DBISBEGINNINGOFFILE(h), 0);
  ASSERT_EQ(DBGETRECORDNUMBER(h, &n), 0);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(DBGETRECORDNUMBER(h, nullptr), -221);
  DBRECORDINFO info{};
  ASSERT_EQ(DBGETRECORDINFO(h, &info), 0);
  // One deletion flag byte, 20 for the name and 10 for the amount make 31. The buffer begins with
  // the flag, hence the blank before R10 below.
  EXPECT_EQ(info.record_length, 31);
  EXPECT_EQ(info.field_count, 2);
  EXPECT_EQ(std::memcmp(info.record_buffer, " R10", 4), 0);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Records, AppendReachesFileAtFlush) {
  std::string p = make_filled("A.DBF", 10);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  append_row(h, 11);
  uint32_t count = 0;
  ASSERT_EQ(DBGETRECORDCOUNT(h, &count), 0);
  EXPECT_EQ(count, 11u);
  auto b = read_file(p);
  // The handle already counts 11 records, while the count at header offset 4 still says 10: the
  // append is pending until the flush.
  EXPECT_EQ(le32(b, 4), 10u);
  ASSERT_EQ(DBFLUSHFILE(h), 0);
  b = read_file(p);
  EXPECT_EQ(le32(b, 4), 11u);
  ASSERT_EQ(b.size(), 97u + 11 * 31 + 1);
  EXPECT_EQ(b.back(), 0x1A);
  // Record 11 starts at 97 + 10 * 31 = 407 with its deletion flag, so its name starts one byte
  // later, at 408.
  EXPECT_EQ(b[97 + 10 * 31 + 1], 'R');
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Records, ManyAppendsAcrossCacheRefills) {
  std::string p = make_filled("M.DBF", 1000);
  auto b = read_file(p);
  ASSERT_EQ(b.size(), 97u + 1000 * 31 + 1);
  EXPECT_EQ(le32(b, 4), 1000u);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  // Reads in order through 1000 records, far more than a default cache holds for this length, so
  // the cache has to be refilled along the way.
  for (uint32_t r = 1; r <= 1000; ++r) {
    ASSERT_EQ(DBGETRECORD(h, r), 0);
    double v = 0;
    DBGETFIELDDATA(h, 1, &v);
    ASSERT_EQ(v, r);
  }
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Records, TypedRecordRoundTrip) {
  DBFIELDDESC f[6] = {field("NAME", 'C', 5), field("N", 'N', 8, 3), field("D", 'D'),
                      field("L", 'L'), field("M", 'M'), field("B", 4)};
  std::string p = path("T.DBF");
  ASSERT_EQ(DBCREATEFILE(p.c_str(), 6, f, 1), 0);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  // Typed form of the record, 35 bytes: flag at 0, text with its terminator at 1, double at 7,
  // date text in an 11-byte slot at 15, logical at 26, memo number at 27 and the raw four bytes at
  // 31. The copies below depend on these offsets.
  std::vector<std::uint8_t> typed(1 + 6 + 8 + 11 + 1 + 4 + 4, 0);
  typed[0] = '*';  // ignored: appends are active
  std::memcpy(&typed[1], "abc", 4);
  double d = 12.5;
  std::memcpy(&typed[7], &d, 8);
  std::memcpy(&typed[15], "03/01/92", 9);
  typed[26] = 1;
  uint32_t memo = 42;
  std::memcpy(&typed[27], &memo, 4);
  std::memcpy(&typed[31], "\x01\x02\x03\x04", 4);
  uint32_t r = 0;
  ASSERT_EQ(DBPUTRECORDFROMBUFFER(h, typed.data(), &r, 0), 0);
  EXPECT_EQ(r, 1u);
  // The 0xEE fill makes any byte the call fails to write differ from the expected values.
  std::vector<std::uint8_t> back(typed.size(), 0xEE);
  ASSERT_EQ(DBGETRECORDTOBUFFER(h, back.data(), 1), 0);
  EXPECT_EQ(back[0], ' ');
  // The text comes back padded to the field width of 5 and then terminated, although it went in as
  // the shorter "abc".
  EXPECT_STREQ(reinterpret_cast<char*>(&back[1]), "abc  ");
  std::memcpy(&d, &back[7], 8);
  EXPECT_EQ(d, 12.5);
  EXPECT_STREQ(reinterpret_cast<char*>(&back[15]), "03/01/92");
  EXPECT_EQ(back[26], 1);
  std::memcpy(&memo, &back[27], 4);
  EXPECT_EQ(memo, 42u);
  EXPECT_EQ(std::memcmp(&back[31], "\x01\x02\x03\x04", 4), 0);
  // A null buffer is accepted: the record is fetched without a typed copy being handed out.
  ASSERT_EQ(DBGETRECORDTOBUFFER(h, nullptr, 1), 0);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
  auto b = read_file(p);
  // Header and record length are taken from the file's own header at offsets 8 and 10. The stored
  // record is 1 + 5 + 8 + 8 + 1 + 10 + 4 = 37 bytes, with number and memo as right-aligned text
  // and the date as year, month, day.
  const std::size_t rec = le16(b, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[rec]), le16(b, 10)),
            " abc    12.50019920301T        42\x01\x02\x03\x04");
}

TEST_F(Records, MarksAndDeletedWarnings) {
  std::string p = make_filled("D.DBF", 5);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  EXPECT_EQ(DBMARKRECORDINACTIVE(h, 2), 0);
  // Marking a record that is already inactive succeeds again, so callers need not check its state
  // first.
  EXPECT_EQ(DBMARKRECORDINACTIVE(h, 2), 0);
  EXPECT_EQ(DBMARKRECORDINACTIVE(h, 6), -204);
  EXPECT_EQ(DBGETRECORD(h, 2), 201);
  // The answer for a deleted record is 201, not 1, so a comparison with 1 would miss it.
  EXPECT_EQ(DBISRECORDDELETED(h), 201);
  EXPECT_EQ(DBMARKRECORDACTIVE(h, 2), 0);
  EXPECT_EQ(DBGETRECORD(h, 2), 0);
  EXPECT_EQ(DBISRECORDDELETED(h), 0);
  EXPECT_EQ(DBMARKRECORDINACTIVE(h, 4), 0);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
  auto b = read_file(p);
  // Record 2 was marked and then restored, so its flag is blank again; record 4, at 97 + 3 * 31 =
  // 190, keeps its mark.
  EXPECT_EQ(b[97 + 31], ' ');
  EXPECT_EQ(b[97 + 3 * 31], '*');
  // A flag byte other than space or '*' reads with 201, yet is not "deleted".
  b[97] = '#';
  write_file(p, b);
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  EXPECT_EQ(DBGETRECORD(h, 1), 201);
  EXPECT_EQ(DBISRECORDDELETED(h), 0);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Records, RewriteKeepsChangeInCacheUntilFlush) {
  std::string p = make_filled("W.DBF", 20);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  ASSERT_EQ(DBGETRECORD(h, 12), 0);
  double v = 1234.5;
  ASSERT_EQ(DBPUTFIELDDATA(h, 1, &v), 0);
  uint32_t r = 12;
  ASSERT_EQ(DBPUTRECORD(h, &r, DB_PUT_REWRITE), 0);
  auto b = read_file(p);
  // Record 12 starts at 97 + 11 * 31 = 438, and the amount follows the flag and the 20-byte name
  // at 459. The old text there shows that the rewrite has not reached the file yet.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[97 + 11 * 31 + 21]), 10), "     12.00");
  ASSERT_EQ(DBFLUSHFILE(h), 0);
  b = read_file(p);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[97 + 11 * 31 + 21]), 10), "   1234.50");
  // A rewrite needs an existing record, so 21 of 20 is out of range. An unknown mode and a null
  // record number have failure codes of their own.
  r = 21;
  EXPECT_EQ(DBPUTRECORD(h, &r, DB_PUT_REWRITE), -204);
  EXPECT_EQ(DBPUTRECORD(h, &r, 7), -212);
  EXPECT_EQ(DBPUTRECORD(h, nullptr, 0), -221);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Records, UnbufferedWritesAtOnce) {
  std::string p = make_filled("U.DBF", 3);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1 | DB_OPEN_WRITETHROUGH), 0);
  append_row(h, 4);
  // No flush comes before this read: with write-through, the header count, the record and the end
  // byte must already be in the file.
  auto b = read_file(p);
  EXPECT_EQ(le32(b, 4), 4u);
  EXPECT_EQ(b.size(), 97u + 4 * 31 + 1);
  EXPECT_EQ(b.back(), 0x1A);
  ASSERT_EQ(DBGETRECORD(h, 2), 0);
  ASSERT_EQ(DBPUTSTRFIELD(h, 0, "CHANGED"), 0);
  uint32_t r = 2;
  ASSERT_EQ(DBPUTRECORD(h, &r, DB_PUT_REWRITE), 0);
  b = read_file(p);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[97 + 31 + 1]), 7), "CHANGED");
  // The 5 only has to be overwritten: mode 1 reads the capacity, and an unbuffered table reports
  // 0.
  uint16_t cap = 5;
  EXPECT_EQ(DBGETSETCACHESIZE(h, &cap, 1), 0);
  EXPECT_EQ(cap, 0);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Records, CacheSizes) {
  DBFIELDDESC f[1] = {field("T", 'C', 99)};
  std::string p = path("C.DBF");
  ASSERT_EQ(DBCREATEFILE(p.c_str(), 1, f, 1), 0);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  uint16_t cap = 0;
  ASSERT_EQ(DBGETSETCACHESIZE(h, &cap, 1), 0);
  EXPECT_EQ(cap, 8);
  // Mode 0 sets the capacity and hands back the one in force. A request for 0 is raised to 1.
  cap = 0;
  ASSERT_EQ(DBGETSETCACHESIZE(h, &cap, 0), 0);
  EXPECT_EQ(cap, 1);
  cap = 1000;
  ASSERT_EQ(DBGETSETCACHESIZE(h, &cap, 0), 0);
  // A record is 100 bytes here, so a cache of at most 65535 bytes holds no more than 655 of them
  // and the request for 1000 is cut down.
  EXPECT_LE(cap * 100u, 65535u);
  EXPECT_GT(cap, 600);
  EXPECT_EQ(DBGETSETCACHESIZE(h, &cap, 2), -212);
  // 700 records exceed the largest capacity accepted above, so the appends cannot all wait in the
  // cache until the close.
  for (int i = 1; i <= 700; ++i) {
    std::string t = "R" + std::to_string(i);
    uint32_t r;
    ASSERT_EQ(DBPUTSTRFIELD(h, 0, t.c_str()), 0);
    ASSERT_EQ(DBPUTRECORD(h, &r, 0), 0);
  }
  EXPECT_EQ(DBCLOSEFILE(h), 0);
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  char text[128];
  ASSERT_EQ(DBGETRECORD(h, 700), 0);
  ASSERT_EQ(DBGETSTRFIELD(h, 0, text), 0);
  EXPECT_EQ(std::string(text, 4), "R700");
  EXPECT_EQ(DBCLOSEFILE(h), 0);

  // Default capacities: 8 records, 512 / length for short ones, 16384 / length for long ones.
  struct { std::uint16_t width; int16_t fields; std::uint16_t expected; } cases[] = {
      {9, 1, 51}, {63, 1, 8}, {2047, 1, 8}, {2048, 2, 3}};
  // Lengths include the flag byte: width 9 gives 512 / 10 = 51, and 63 gives 512 / 64 = 8. Width
  // 2047 gives 16384 / 2048 = 8, while two fields of 2048 make 4097 bytes and 16384 / 4097 = 3.
  for (auto [width, count, expected] : cases) {
    DBFIELDDESC g[2] = {field("T", 'C', width), field("U", 'C', width)};
    std::string q = path("W" + std::to_string(width) + ".DBF");
    ASSERT_EQ(DBCREATEFILE(q.c_str(), count, g, 6), 0);
    ASSERT_EQ(DBOPENFILE(&h, q.c_str(), 6), 0);
    ASSERT_EQ(DBGETSETCACHESIZE(h, &cap, 1), 0);
    EXPECT_EQ(cap, expected) << width;
    EXPECT_EQ(DBCLOSEFILE(h), 0);
  }
}

TEST_F(Records, HostBufferIsUsedAndNeverFreed) {
  std::string p = make_filled("H.DBF", 2);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  // Exactly one record long, with no room for a terminator, so the comparisons below pass explicit
  // lengths. It has to outlive the handle's use of it.
  std::vector<char> mine(31, 'x');
  ASSERT_EQ(DBSETBUFFERADDRESS(h, mine.data()), 0);
  ASSERT_EQ(DBGETRECORD(h, 2), 0);
  EXPECT_EQ(std::string(mine.data(), 3), " R2");
  ASSERT_EQ(DBCLEARBUFFER(h), 0);
  EXPECT_EQ(std::string(mine.data(), 31), std::string(31, ' '));
  EXPECT_EQ(DBCLOSEFILE(h), 0);  // must not free `mine` (ASan would report it)
}

}  // namespace

namespace {

TEST_F(Records, QueueCloseWritesPendingAppends) {
  std::string p = make_filled("QC.DBF", 2);
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  append_row(h, 3);
  // Closing the queue writes the pending third row but leaves the handle usable, so the size must
  // already be 97 + 3 * 31 + 1 = 191.
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  auto b = read_file(p);
  EXPECT_EQ(le32(b, 4), 3u);
  EXPECT_EQ(b.size(), 97u + 3 * 31 + 1);
  append_row(h, 4);  // reopened transparently
  ASSERT_EQ(DBCLOSEFILE(h), 0);
  EXPECT_EQ(le32(read_file(p), 4), 4u);
  // A queue-closed table whose file went away fails with -205 and stays queue-closed.
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  ASSERT_EQ(DBCLOSEQUEUE(), 0);
  std::filesystem::rename(p, p + ".gone");
  EXPECT_EQ(DBGETRECORD(h, 1), -205);
  std::filesystem::rename(p + ".gone", p);
  // The same handle works once the file is back, so the failed reopen above must not have
  // discarded the table's state.
  EXPECT_EQ(DBGETRECORD(h, 1), 0);
  ASSERT_EQ(DBCLOSEFILE(h), 0);
}

TEST_F(Records, FileHeaderRereadOnlyWhenShared) {
  std::string p = make_filled("FH.DBF", 2);
  DBFileHandle shared_h, other;
  ASSERT_EQ(DBOPENFILE(&shared_h, p.c_str(), 1 | DB_OPEN_SHARED), 0);
  ASSERT_EQ(DBOPENFILE(&other, p.c_str(), 1 | DB_OPEN_NETWORK), 0);
  append_row(other, 3);  // automatic locking: on disk at once
  ASSERT_EQ(DBGETFILEHEADER(shared_h), 0);
  DBFILEINFO fi{};
  uint32_t count = 0;
  ASSERT_EQ(DBLOCKHEADER(shared_h), 0);
  ASSERT_EQ(DBGETRECORDCOUNT(shared_h, &count), 0);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(DBGETFILEINFO(shared_h, &fi), 0);
  EXPECT_EQ(fi.lock_state, 2);
  // Without the record lock a shared table refuses rewrites and marks.
  ASSERT_EQ(DBUNLOCKALL(shared_h), 0);
  EXPECT_EQ(DBMARKRECORDINACTIVE(shared_h, 1), -242);
  ASSERT_EQ(DBLOCKRECORD(shared_h, 1), 0);
  EXPECT_EQ(DBMARKRECORDINACTIVE(shared_h, 1), 0);
  // The flush puts the mark into the file before the second handle reads record 1 and expects the
  // 201 warning.
  ASSERT_EQ(DBFLUSHFILE(shared_h), 0);
  EXPECT_EQ(DBGETRECORD(other, 1), 201);
  ASSERT_EQ(DBCLOSEFILE(other), 0);
  ASSERT_EQ(DBCLOSEFILE(shared_h), 0);
  // The handle opened when the table had two records closes last, and the count must still be 3
  // afterwards.
  EXPECT_EQ(le32(read_file(p), 4), 3u);
}

}  // namespace
