//===- tests/export/index_test.cpp - Property fields of an index line -----===//
//
// How one stored property value becomes its field; the lines as a whole
// are checked by the export runs in export_run_test.cpp.
//
//===----------------------------------------------------------------------===//
#include "export/index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Case {
  int32_t NameID;
  std::string Value;
  std::string Field;
};

std::string FieldOf(const TPropertyRecord &R, int32_t NameID) {
  switch (NameID) {
  case 1029:
    return R.P1029;
  case 2048:
    return R.P2048;
  case 2049:
    return R.P2049;
  case 2062:
    return R.P2062;
  case 2068:
    return R.P2068;
  case 2070:
    return R.P2070;
  case 2075:
    return R.P2075;
  case 2082:
    return R.P2082;
  case 2093:
    return R.P2093;
  case 2094:
    return R.P2094;
  }
  return "?";
}

TEST(IndexFields, StoredValuesBecomeTheirFields) {
  const std::string Long(255, 'v');
  const Case Cases[] = {
      {2048, "AB123", "AB000000123"},
      {2048, "AB", "AB000000000"},
      {2048, "A", "A0000000000"},
      {2048, "ABCDEFGHIJK", "ABCDEFGHIJK"},
      {2048, "ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
      {2048, "", ""},
      {2068, "K42", "K0000042"},
      {2068, "7", "70000000"},
      {2068, "ABCDEFGH", "ABCDEFGH"},
      {2068, "", ""},
      {2049, "12345xyz", "0x3132333435"},
      {2049, "ab", "0x6162000000"},
      {2049, "", "0x0000000000"},
      {1029, Long, Long},
      {2093, Long, Long},
      {2082, "a value longer than eight", "a value longer than eight"},
      // Line ends and "|" become blanks, one each; 2049 keeps the raw bytes.
      {1029, "line1\r\nline2", "line1  line2"},
      {2062, "a|b|", "a b "},
      {2094, "\n", " "},
      {2048, "A|", "A 000000000"},
      {2068, "\r7", " 0000007"},
      {2049, "|\r\n", "0x7C0D0A0000"},
  };
  for (const Case &C : Cases) {
    TPropertyRecord Record;
    Record.Clear();
    // The value buffer as the fetch leaves it: the text, then zero bytes.
    char Value[kPropertyValueSize] = {};
    std::memcpy(Value, C.Value.data(), C.Value.size());
    ASSERT_TRUE(StoreProperty(Record, C.NameID, Value)) << C.NameID;
    EXPECT_EQ(FieldOf(Record, C.NameID), C.Field) << C.NameID << " " << C.Value;
  }
}

TEST(IndexFields, UnknownNameIdsAreNotStoredAndClearEmptiesEveryField) {
  TPropertyRecord Record;
  Record.Clear();
  for (int32_t NameID : {1029, 2048, 2049, 2062, 2068, 2070, 2075, 2082, 2093, 2094})
    ASSERT_TRUE(StoreProperty(Record, NameID, "x"));
  EXPECT_FALSE(StoreProperty(Record, 2050, "x"));
  EXPECT_FALSE(StoreProperty(Record, 0, "x"));
  Record.Any = true;
  Record.Clear();
  for (int32_t NameID : {1029, 2048, 2049, 2062, 2068, 2070, 2075, 2082, 2093, 2094})
    EXPECT_EQ(FieldOf(Record, NameID), "") << NameID;
  EXPECT_FALSE(Record.Any);
}

} // namespace
