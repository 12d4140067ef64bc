// Field conversions of every type, field names and blank tests.
#include <cmath>

#include "table_fixture.hpp"

using namespace tabletest;

namespace {

// One table with every kind of field; the record buffer is inspected through DBGETRECORDINFO.
class Fields : public TableTest {
 protected:
  // Creates and opens the table, then keeps a pointer to the library's own record buffer. Tests
  // set stored bytes through it and see what a put changed without writing a record.
  void SetUp() override {
    TableTest::SetUp();
    DBFIELDDESC f[8] = {field("N52", 'N', 5, 2), field("C5", 'C', 5),   field("D", 'D'),
                        field("L", 'L'),         field("M", 'M'),       field("N100", 'N', 10, 0),
                        field("B2", 2),          field("B13", 13)};
    p_ = path("F.DBF");
    ASSERT_EQ(DBCREATEFILE(p_.c_str(), 8, f, 1), 0);
    ASSERT_EQ(DBOPENFILE(&h_, p_.c_str(), 1), 0);
    DBRECORDINFO info{};
    ASSERT_EQ(DBGETRECORDINFO(h_, &info), 0);
    rec_ = static_cast<char*>(info.record_buffer);
  }
  void TearDown() override {
    // A test may leave h_ at -1 after closing the table itself; closing -1 merely returns an
    // error, which is ignored here.
    DBCLOSEFILE(h_);
    TableTest::TearDown();
  }
  // Raw bytes of a field; the width sets the length because stored fields have no NUL after them.
  std::string stored(int offset, int width) const { return std::string(rec_ + offset, width); }
  std::string p_;
  DBFileHandle h_ = -1;
  // Belongs to the current open, so a test that opens the table again must fetch it anew.
  char* rec_ = nullptr;
  // Offsets: N52 1, C5 6, D 11, L 19, M 20, N100 30, B2 40, B13 42.
};

struct NumberCase {
  double value;
  int16_t code;
  const char* stored;  // the field after the put (unchanged "xxxxx" field on failure)
};

// The field is five wide with two decimals. Code 206 means that the value was stored with digits
// rounded away; -233 means that it does not fit, and the old bytes stay.
TEST_F(Fields, NumericPutsRoundAndRefuse) {
  // 99.996 looks short enough but rounds to 100.00, which takes six characters, as does -99.99.
  const NumberCase cases[] = {{3.14159, 206, " 3.14"}, {99.99, 0, "99.99"},   {100.0, -233, "xxxxx"},
                              {-9.99, 0, "-9.99"},     {-99.99, -233, "xxxxx"}, {0.0, 0, " 0.00"},
                              {0.005, 206, " 0.01"},   {99.996, -233, "xxxxx"}, {NAN, -233, "xxxxx"},
                              {INFINITY, -233, "xxxxx"}, {1e300, -233, "xxxxx"}};
  for (const NumberCase& c : cases) {
    std::memset(rec_ + 1, 'x', 5);
    EXPECT_EQ(DBPUTFIELDDATA(h_, 0, &c.value), c.code) << c.value;
    EXPECT_EQ(stored(1, 5), c.stored) << c.value;
  }
}

// A get reads the leading number and ignores what follows, so " 1e2x" gives 100 and "1 2" gives 1.
// Text without a number gives 0 with no error, and " 0x10" stops at the x instead of being read as
// hexadecimal.
TEST_F(Fields, NumericGets) {
  const std::pair<const char*, double> cases[] = {{"     ", 0.0}, {"  1.5", 1.5}, {"-1.25", -1.25},
                                                  {" 1e2x", 100.0}, {"abc  ", 0.0}, {" 0x10", 0.0},
                                                  {"  -  ", 0.0}, {"1 2  ", 1.0}};
  for (auto [text, expected] : cases) {
    std::memcpy(rec_ + 1, text, 5);
    // Starts at -1, so an expected 0 must have been written by the call.
    double v = -1;
    EXPECT_EQ(DBGETFIELDDATA(h_, 0, &v), 0) << text;
    EXPECT_EQ(v, expected) << text;
  }
  char text[16];
  std::memcpy(rec_ + 1, "  1.5", 5);
  ASSERT_EQ(DBGETSTRFIELD(h_, 0, text), 0);
  EXPECT_STREQ(text, "  1.5");
}

TEST_F(Fields, CharacterPutsAndGets) {
  EXPECT_EQ(DBPUTFIELDDATA(h_, 1, "ABCDEFG"), 205);
  EXPECT_EQ(stored(6, 5), "ABCDE");
  EXPECT_EQ(DBPUTFIELDDATA(h_, 1, "AB"), 0);
  EXPECT_EQ(stored(6, 5), "AB   ");
  char out[8];
  ASSERT_EQ(DBGETFIELDDATA(h_, 1, out), 0);
  // Padding spaces are part of the value that a get returns.
  EXPECT_STREQ(out, "AB   ");
  EXPECT_EQ(DBPUTNAMEDSTR(h_, "c5", "xy"), 0);
  ASSERT_EQ(DBGETNAMEDSTR(h_, "C5", out), 0);
  EXPECT_STREQ(out, "xy   ");
  // The string forms move text unchanged into fields of any type.
  EXPECT_EQ(DBPUTSTRFIELD(h_, 0, "12345"), 0);
  EXPECT_EQ(stored(1, 5), "12345");
}

// Dates are stored as year, month, day in eight digits, and the style of DBINITIALIZE decides how
// the program sees them. Text made of just spaces and separators stores a blank date, and a date
// that is not valid leaves the field alone.
TEST_F(Fields, DatesInTheTaskStyle) {
  std::memcpy(rec_ + 11, "19920301", 8);
  char out[16];
  ASSERT_EQ(DBGETFIELDDATA(h_, 2, out), 0);
  EXPECT_STREQ(out, "03/01/92");  // style 1
  EXPECT_EQ(DBPUTFIELDDATA(h_, 2, "12/31/99"), 0);
  EXPECT_EQ(stored(11, 8), "19991231");
  EXPECT_EQ(DBPUTFIELDDATA(h_, 2, "13/31/99"), -215);
  EXPECT_EQ(stored(11, 8), "19991231");
  EXPECT_EQ(DBPUTFIELDDATA(h_, 2, "   "), 0);
  EXPECT_EQ(stored(11, 8), "        ");
  EXPECT_EQ(DBPUTFIELDDATA(h_, 2, " /  / "), 0);
  EXPECT_EQ(stored(11, 8), "        ");
  ASSERT_EQ(DBGETFIELDDATA(h_, 2, out), 0);
  EXPECT_STREQ(out, "        ");
  // Month 13 is put directly into the buffer, since a put would refuse it; the get must detect it
  // too.
  std::memcpy(rec_ + 11, "19921301", 8);
  EXPECT_EQ(DBGETFIELDDATA(h_, 2, out), -215);
  std::string longtext(500, '1');
  EXPECT_EQ(DBPUTFIELDDATA(h_, 2, longtext.c_str()), -215);

  // Other styles: re-register with style 4, then 5.
  DBCLOSEFILE(h_);
  // The blank result is as long as the style's text: 8, 6 and 10 characters. Style 5 puts the day
  // first, so 010392 is 1 March 1992.
  for (auto [style, blank, put, expected] :
       {std::tuple{4, "        ", "19920301", "19920301"}, std::tuple{5, "      ", "010392", "010392"},
        std::tuple{7, "          ", "01.03.1992", "01.03.1992"}}) {
    ASSERT_EQ(DBINITIALIZE(40, static_cast<uint16_t>(style)), 0);
    ASSERT_EQ(DBOPENFILE(&h_, p_.c_str(), 1), 0);
    DBRECORDINFO info{};
    ASSERT_EQ(DBGETRECORDINFO(h_, &info), 0);
    rec_ = static_cast<char*>(info.record_buffer);
    ASSERT_EQ(DBGETFIELDDATA(h_, 2, out), 0);
    // The date put in the previous round was never written as a record, so the buffer is blank
    // again after each open.
    EXPECT_STREQ(out, blank) << style;
    ASSERT_EQ(DBPUTFIELDDATA(h_, 2, put), 0) << style;
    EXPECT_EQ(stored(11, 8), "19920301");
    ASSERT_EQ(DBGETFIELDDATA(h_, 2, out), 0);
    EXPECT_STREQ(out, expected);
    DBCLOSEFILE(h_);
  }
  // The loop has closed the last handle; -1 keeps TearDown from closing that number again.
  h_ = -1;
}

TEST_F(Fields, Logicals) {
  // The numbers 0 and 1 work as well as letters of either case; a space or a question mark stores
  // a blank.
  const std::pair<char, char> puts[] = {{0, 'F'}, {'F', 'F'}, {'n', 'F'}, {1, 'T'}, {'Y', 'T'},
                                        {'t', 'T'}, {' ', ' '}, {'?', ' '}};
  for (auto [in, expected] : puts) {
    EXPECT_EQ(DBPUTFIELDDATA(h_, 3, &in), 0) << int(in);
    EXPECT_EQ(rec_[19], expected) << int(in);
  }
  char x = 'X';
  rec_[19] = 'T';
  EXPECT_EQ(DBPUTFIELDDATA(h_, 3, &x), -233);
  EXPECT_EQ(rec_[19], 'T');
  // A blank reads as a question mark and not as false. An unknown letter such as Z returns 0 but
  // leaves the caller's variable as it was, hence the 77.
  const std::pair<char, char> gets[] = {{' ', '?'}, {'T', 1}, {'y', 1}, {'1', 1}, {'N', 0}, {'0', 0}, {'Z', 77}};
  for (auto [stored_byte, expected] : gets) {
    rec_[19] = stored_byte;
    char out = 77;
    EXPECT_EQ(DBGETFIELDDATA(h_, 3, &out), 0);
    EXPECT_EQ(out, expected) << stored_byte;
  }
}

// A memo number is stored as right-aligned decimal text in ten characters. The largest accepted
// value is 2147483647, although ten digits could hold more; one above it is refused and the old
// text stays.
TEST_F(Fields, MemoNumbers) {
  uint32_t v = 0;
  EXPECT_EQ(DBPUTFIELDDATA(h_, 4, &v), 0);
  EXPECT_EQ(stored(20, 10), "         0");
  v = 2147483647u;
  EXPECT_EQ(DBPUTFIELDDATA(h_, 4, &v), 0);
  EXPECT_EQ(stored(20, 10), "2147483647");
  v = 2147483648u;
  EXPECT_EQ(DBPUTFIELDDATA(h_, 4, &v), -233);
  EXPECT_EQ(stored(20, 10), "2147483647");
  std::memset(rec_ + 20, ' ', 10);
  v = 9;
  ASSERT_EQ(DBGETFIELDDATA(h_, 4, &v), 0);
  EXPECT_EQ(v, 0u);
  std::memcpy(rec_ + 20, "       517", 10);
  ASSERT_EQ(DBGETFIELDDATA(h_, 4, &v), 0);
  EXPECT_EQ(v, 517u);
}

TEST_F(Fields, BinaryFieldsRoundTrip) {
  // These bytes are the same as two spaces, so after the put the field cannot be told from a blank
  // one.
  const std::uint8_t two[2] = {0x20, 0x20};
  ASSERT_EQ(DBPUTFIELDDATA(h_, 6, two), 0);
  std::uint8_t out2[2] = {9, 9};
  ASSERT_EQ(DBGETFIELDDATA(h_, 6, out2), 0);
  EXPECT_EQ(out2[0], 0);  // two spaces: a blank field reads as zero bytes
  double d = 3.5;
  ASSERT_EQ(DBPUTFIELDDATA(h_, 7, &d), 0);
  double back = 0;
  ASSERT_EQ(DBGETFIELDDATA(h_, 7, &back), 0);
  EXPECT_EQ(back, 3.5);
}

TEST_F(Fields, NamesNumbersAndBlanks) {
  uint16_t n = 0;
  ASSERT_EQ(DBGETFIELDNUMBER(h_, &n, "n100"), 0);
  // Field numbers start at 0, so the sixth field is number 5.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(DBGETFIELDNUMBER(h_, &n, "NOPE"), -228);
  // A name that is not found sets the number to the field count, 8, which is one past the last
  // valid field.
  EXPECT_EQ(n, 8);
  EXPECT_EQ(DBGETFIELDNUMBER(h_, nullptr, "N100"), -221);
  char name[12];
  ASSERT_EQ(DBGETFIELDNAME(h_, name, 2), 0);
  EXPECT_STREQ(name, "D");
  EXPECT_EQ(DBGETFIELDNAME(h_, name, 8), -227);
  EXPECT_EQ(DBCLEARBUFFER(h_), 0);
  // The blank tests answer 1 or 0 and use negative codes for errors; the answer 1 also shows up in
  // DBGETERRORCODE.
  EXPECT_EQ(DBISFIELDBLANK(h_, 1), 1);
  EXPECT_EQ(DBGETERRORCODE(), 1);
  EXPECT_EQ(DBPUTSTRFIELD(h_, 1, "a"), 0);
  EXPECT_EQ(DBISNAMEDBLANK(h_, "C5"), 0);
  EXPECT_EQ(DBISNAMEDBLANK(h_, "ZZ"), -228);
  EXPECT_EQ(DBISFIELDBLANK(h_, 99), -227);
  double v = 1;
  EXPECT_EQ(DBPUTNAMEDDATA(h_, "N100", &v), 0);
  EXPECT_EQ(DBGETNAMEDDATA(h_, "n100", &v), 0);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(DBGETFIELDDATA(h_, 0, nullptr), -221);
  EXPECT_EQ(DBPUTFIELDDATA(h_, 0, nullptr), -221);
}

// Numeric fields wider than any the formats allow, as other programs may write them, convert
// without overrunning anything.
TEST_F(Fields, WideForeignNumericField) {
  DBCLOSEFILE(h_);
  h_ = -1;
  // Created as a character field, then turned into a numeric one with three decimals by patching
  // its descriptor bytes.
  DBFIELDDESC f[1] = {field("W", 'C', 200)};
  std::string p = path("WIDE.DBF");
  ASSERT_EQ(DBCREATEFILE(p.c_str(), 1, f, 1), 0);
  auto b = read_file(p);
  b[32 + 11] = 'N';
  b[32 + 17] = 3;
  std::vector<std::uint8_t> rec(201, ' ');
  std::string digits = std::string(150, '1') + ".500";
  // Right-aligned like a stored number: 154 characters that end at the last byte of the record.
  std::memcpy(&rec[201 - digits.size()], digits.data(), digits.size());
  // The record goes in front of the end mark, and the count in the header is raised to match it.
  b.insert(b.end() - 1, rec.begin(), rec.end());
  b[4] = 1;
  write_file(p, b);
  ASSERT_EQ(DBOPENFILE(&h_, p.c_str(), 1), 0);
  ASSERT_EQ(DBGETRECORD(h_, 1), 0);
  double v = 0;
  ASSERT_EQ(DBGETFIELDDATA(h_, 0, &v), 0);
  // The value is near 1.1e149, so it is compared as a ratio; an absolute tolerance would mean
  // nothing at that size.
  EXPECT_NEAR(v / 1.1111111111111111e149, 1.0, 1e-12);
  v = 2.25;
  EXPECT_EQ(DBPUTFIELDDATA(h_, 0, &v), 0);
  double back = 0;
  ASSERT_EQ(DBGETFIELDDATA(h_, 0, &back), 0);
  EXPECT_EQ(back, 2.25);
}

// Other programs may write a descriptor with width 0 as the last field. Reads and writes of
// such a field touch no byte outside the record (the sanitizer run checks the buffer's end).
TEST_F(Fields, ZeroWidthForeignFieldsStayInsideTheRecord) {
  // Each round turns the second field into another type of width 0, so its data would begin right
  // after the six-byte record.
  DBCLOSEFILE(h_);
  h_ = -1;
  const std::uint8_t types[] = {'L', 'D', 'N', 'F', 'M', 'C', 4, 13};
  for (std::uint8_t t : types) {
    DBFIELDDESC f[2] = {field("C", 'C', 5), field("X", 'C', 1)};
    std::string p = path("ZERO.DBF");
    ASSERT_EQ(DBCREATEFILE(p.c_str(), 2, f, 3), 0);
    auto b = read_file(p);
    b[64 + 11] = t;       // the second descriptor's type
    b[64 + 16] = 0;       // and its width
    b[10] = 6;            // record length: the flag and C
    if (t == 'M') b[0] |= 0x80;  // a memo field needs the memo version
    const std::string rec = " ABCDE";
    b.insert(b.end() - 1, rec.begin(), rec.end());
    b[4] = 1;
    write_file(p, b);
    ASSERT_EQ(DBOPENFILE(&h_, p.c_str(), 3), 0) << int(t);
    ASSERT_EQ(DBGETRECORD(h_, 1), 0);
    DBRECORDINFO info{};
    ASSERT_EQ(DBGETRECORDINFO(h_, &info), 0);
    const char* r = static_cast<const char*>(info.record_buffer);
    EXPECT_EQ(DBISFIELDBLANK(h_, 1), 0) << int(t);  // width 0 is never blank
    alignas(8) char out[32];
    // A known fill shows whether a get wrote anything.
    std::memset(out, 'z', sizeof out);
    DBGETFIELDDATA(h_, 1, out);
    if (t == 'L') {
      EXPECT_EQ(out[0], 'z');  // no byte, no value
    }
    alignas(8) char in[32] = {};
    // T is a valid logical value, so the put gets as far as storing; for the other types the
    // zeroed input is an empty text or the number 0.
    in[0] = t == 'L' ? 'T' : 0;
    DBPUTFIELDDATA(h_, 1, in);
    DBPUTSTRFIELD(h_, 1, "");
    // Neither put may have changed a byte of the flag or of the neighbouring field C.
    EXPECT_EQ(std::string(r, 6), rec) << int(t);
    ASSERT_EQ(DBCLOSEFILE(h_), 0);
    h_ = -1;
  }
}

}  // namespace
