// A small table with one record for the evaluator's tests:
//   NAME C10 "SMITH", CITY C10 "BONN", NICK C5 "SMITH", LOWER C8 "smith", AMOUNT N10.2 12.5,
//   PRICE N10.5 3.14159, COUNT N5 7, RATE F8.2 1.25, BIRTH D 1992-03-01, HIRED D 2001-12-24,
//   NODATE D blank, ACTIVE L true, WIDE C200 (200 x "W").
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace exprtest {

inline DBFIELDDESC field(const char* name, char type, uint16_t width, uint16_t decimals = 0) {
  DBFIELDDESC f{};
  std::strncpy(f.name, name, sizeof f.name - 1);
  f.type = static_cast<uint16_t>(type);
  f.width = width;
  f.decimals = decimals;
  return f;
}

class TableFixture : public ::testing::Test {
 protected:
  // Date style of the task; the record is written in style 4 whatever it is.
  explicit TableFixture(uint16_t date_style = 1) : task_(40, date_style) {}

  void SetUp() override {
    ASSERT_EQ(task_.status(), 0);
    std::vector<DBFIELDDESC> fields = {
        field("NAME", 'C', 10),    field("CITY", 'C', 10),   field("NICK", 'C', 5),
        field("LOWER", 'C', 8),    field("AMOUNT", 'N', 10, 2), field("PRICE", 'N', 10, 5),
        field("COUNT", 'N', 5),    field("RATE", 'F', 8, 2),  field("BIRTH", 'D', 8),
        field("HIRED", 'D', 8),    field("NODATE", 'D', 8),  field("ACTIVE", 'L', 1),
        field("WIDE", 'C', 200)};
    path_ = dir_.file("PEOPLE.DBF");
    ASSERT_EQ(DBCREATEFILE(path_.c_str(), static_cast<int16_t>(fields.size()), fields.data(), 2), 0);
    ASSERT_EQ(DBOPENFILE(&handle_, path_.c_str(), 2), 0);
    ASSERT_EQ(DBCLEARBUFFER(handle_), 0);
    put("NAME", "SMITH");
    put("CITY", "BONN");
    put("NICK", "SMITH");
    put("LOWER", "smith");
    put("AMOUNT", "12.5");
    put("PRICE", "3.14159");
    put("COUNT", "7");
    put("RATE", "1.25");
    put("ACTIVE", "T");
    put("WIDE", std::string(200, 'W'));
    put_date("BIRTH", "19920301");
    put_date("HIRED", "20011224");
    uint32_t record = 0;
    ASSERT_EQ(DBPUTRECORD(handle_, &record, DB_PUT_APPEND), 0);
    ASSERT_EQ(record, 1u);
    ASSERT_EQ(DBCLEARBUFFER(handle_), 0);
    ASSERT_EQ(DBGETRECORD(handle_, 1), 0);
  }

  void TearDown() override { DBCLOSEFILE(handle_); }

  // Stores text as the field's stored form (DBPUTNAMEDSTR moves text unchanged).
  void put(const char* name, const std::string& text) {
    ASSERT_EQ(DBPUTNAMEDSTR(handle_, name, text.c_str()), 0) << name;
  }
  // A date in its stored form yyyymmdd, whatever the task's style.
  void put_date(const char* name, const char* yyyymmdd) { put(name, yyyymmdd); }

  testutil::TempDir dir_;
  testutil::Task task_;
  std::string path_;
  DBFileHandle handle_ = -1;
};

// An evaluation's outcome through the export, with the block freed.
struct Outcome {
  int16_t status = 0;
  uint16_t type = 0;
  uint16_t length = 0;
  bool has_value = false;
  std::string text;   // C, D: the text; L: the byte; M: 4 bytes
  double number = 0;  // N, F
  std::string expression_after;
};

inline Outcome evaluate(DBFileHandle handle, const std::string& expression) {
  std::vector<char> text(expression.begin(), expression.end());
  text.push_back('\0');
  EvalResult r{reinterpret_cast<void*>(0x1), 0, 0};
  Outcome o;
  o.status = DBEVALUATESTR(handle, text.data(), &r);
  o.type = r.type;
  o.length = r.length;
  o.has_value = r.value != nullptr;
  o.expression_after = text.data();
  if (r.value) {
    if (r.type == 'N' || r.type == 'F') {
      std::memcpy(&o.number, r.value, sizeof o.number);
    } else if (r.type == 'L') {
      o.text.assign(static_cast<const char*>(r.value), 1);
    } else if (r.type == 'M') {
      o.text.assign(static_cast<const char*>(r.value), 4);
    } else {
      o.text = static_cast<const char*>(r.value);
    }
    EXPECT_EQ(DBFREEMEMORY(r.value), 0);
  }
  return o;
}

}  // namespace exprtest
