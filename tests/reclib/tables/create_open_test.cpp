// Create, open, close, flush and the file information calls.
#include "table_fixture.hpp"

using namespace tabletest;

namespace {

class CreateOpen : public TableTest {};

TEST_F(CreateOpen, TwoFieldTableLayout) {
  std::string p = make_simple("T.DBF");
  auto b = read_file(p);
  ASSERT_EQ(b.size(), 98u);
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(le32(b, 4), 0u);
  EXPECT_EQ(le16(b, 8), 97);
  EXPECT_EQ(le16(b, 10), 31);
  EXPECT_EQ(b[96], 0x0D);
  EXPECT_EQ(b[97], 0x1A);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[32])), "NAME");
  EXPECT_EQ(b[32 + 11], 'C');
  EXPECT_EQ(b[32 + 16], 20);
  EXPECT_EQ(b[64 + 16], 10);
  EXPECT_EQ(b[64 + 17], 2);
  EXPECT_GE(b[1], 120);  // stamped today, 2020 or later
  DBFileHandle h;
  ASSERT_EQ(DBOPENFILE(&h, p.c_str(), 1), 0);
  EXPECT_EQ(DBCLOSEFILE(h), 0);
}

}  // namespace
