//===- tests/export/catalogue_read_test.cpp - How a run reads its catalogue ===//
//
// Properties in batches against one query per object over the same
// catalogue (every product), objects across page boundaries with ties of
// place and key, object values that do not fit their types (SQLite keeps
// any number in any column), and index fields holding line breaks and "|".
//
//===----------------------------------------------------------------------===//
#include "core/settings.h"
#include "db/db.h"
#include "export/export.h"
#include "export/extract.h"
#include "export/reader.h"
#include "os/ini.h"
#include "tests/export/support/temp_dir.h"
#include "tests/export/support/test_archive.h"
#include "tests/export/support/test_catalogue.h"
#include "tests/export/support/test_host.h"
#include "tests/support/catalogue_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One catalogue, its two export connections and a settings file.
struct TCatalogueFixture {
  void Open(CatalogueProduct Product, const std::string &Connection) {
    ASSERT_NO_FATAL_FAILURE(OpenTestCatalogue(Builder, Db, Db2, TablePrefix, Product, Connection));
  }
  std::string RerPath(int32_t Volume) const {
    return Temp.Path + "/V" + std::to_string(Volume) + ".rer";
  }
  std::string IndexPath(const std::string &ExportDir, int32_t Volume) const {
    char Name[32];
    std::snprintf(Name, sizeof Name, "/V%010d_export.csv", Volume);
    return ExportDir + Name;
  }
  // Exports Volume into its own directory below the temporary one with the
  // settings text given; the run's messages without the elapsed time.
  bool Export(int32_t Volume, const std::string &Dir, const std::string &SettingsText,
              std::vector<std::string> &Messages, std::string &Index) {
    std::string ExportDir = Temp.Path + "/" + Dir;
    fs::create_directories(ExportDir);
    std::string KSettingsPath = ExportDir + ".cfg";
    { std::ofstream(KSettingsPath) << SettingsText; }
    COsIni Settings(KSettingsPath.c_str());
    TExportRun Run;
    TTestHost Host(Run, Settings);
    TExportInputs In{Volume, ExportDir, RerPath(Volume), 1};
    TCatalogue Catalogue{Db, Db2, TablePrefix};
    TSettings RunSettings(Settings);
    bool Completed = ExportVolume(In, Catalogue, RunSettings, Run, Host);
    Messages.clear();
    for (const std::string &Message : Host.Messages) {
      size_t Elapsed = Message.find(": Export of volume");
      Messages.push_back(Elapsed == std::string::npos ? Message : Message.substr(Elapsed));
    }
    Index = ReadFileBytes(IndexPath(ExportDir, Volume));
    return Completed;
  }

  TTempDir Temp;
  CCatalogueBuilder Builder;
  CDatabase Db, Db2;
  std::string TablePrefix;
};

// A volume of Count small objects whose properties take every shape the
// reading must keep: none, a NameID twice, unknown NameIDs, NULL values, a
// group start, and keys that repeat at other places.
std::vector<TTestObject> MixedVolume(int Count) {
  std::vector<TTestObject> Objects;
  for (int N = 0; N < Count; ++N) {
    TTestObject O;
    O.Key = CatalogueKey(static_cast<uint64_t>(N % 997 == 500 ? 3 : N));
    O.Data = "object " + std::to_string(N);
    O.BlobTime = 1487766896;
    std::string Name = std::to_string(N);
    if (N % 7 != 0) {
      O.Properties.push_back({1029, "doc" + Name});
      O.Properties.push_back({2093, "x" + Name});
    }
    if (N % 5 == 0)
      O.Properties.insert(O.Properties.end(), {{2062, "first" + Name}, {2062, "later" + Name}});
    if (N % 11 == 0)
      O.Properties.push_back({9100 + N % 3, "unknown"});
    if (N % 13 == 0)
      O.Properties.insert(O.Properties.end(), {{2070, std::nullopt}, {2082, std::nullopt}});
    if (N % 17 == 0)
      O.Properties.insert(O.Properties.end(), {{2075, "1"}, {2093, "G" + Name}});
    Objects.push_back(std::move(O));
  }
  return Objects;
}

std::string KeyOf(const ObjectKey &Key) {
  uint8_t Bytes[16];
  std::copy(Key.begin(), Key.end(), Bytes);
  return KeyText(Bytes);
}

size_t Lines(const std::string &Text) {
  return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

class CatalogueRead : public ::testing::TestWithParam<CatalogueProduct> {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    std::string Connection;
    HV_CATALOGUE_CONNECTION(Connection, GetParam(), F.Temp.Path + "/catalogue.db");
    ASSERT_NO_FATAL_FAILURE(F.Open(GetParam(), Connection));
  }
  TCatalogueFixture F;
};

// Two pages and more of objects, with three more rows of one object's
// place and key at the end of the first page: batches and single queries
// give the same index and the same messages, caps and counters included.
TEST_P(CatalogueRead, BatchesAndSingleQueriesGiveTheSameRun) {
  const int Count = 2 * kObjectPageRows + 100;
  std::string Error;
  ASSERT_TRUE(WriteTestVolume(F.Builder, 42, F.RerPath(42), MixedVolume(Count), Error)) << Error;
  // The object that ends the first page, three times more.
  CStatement Place(F.Db);
  ASSERT_EQ(Place.sql("SELECT otKey,otAddr,otOffset FROM %shv_objects WHERE otVolume=42 "
                      "ORDER BY otAddr,otOffset",
                      F.TablePrefix.c_str()),
            0)
      << Place.getErrorText();
  uint8_t Key[16] = {};
  int32_t Addr = 0;
  int16_t Offset = 0;
  Place.bindBinary(Key);
  Place.bindLong(&Addr);
  Place.bindShort(&Offset);
  for (int N = 0; N < kObjectPageRows; ++N)
    ASSERT_EQ(Place.fetch(), 0) << Place.getErrorText();
  Place.closeCursor();
  ObjectKey Same;
  std::copy(std::begin(Key), std::end(Key), Same.begin());
  std::vector<CatalogueObject> Ties(3, CatalogueObject{Same, 42, 8184, 0, Addr, Offset, 0});
  ASSERT_EQ(F.Builder.AddObjects(Ties), 0) << F.Builder.ErrorText();

  std::vector<std::string> Batched, Single;
  std::string BatchedIndex, SingleIndex;
  EXPECT_TRUE(F.Export(42, "batched", "", Batched, BatchedIndex));
  EXPECT_TRUE(F.Export(42, "single", "[Main]\nPropertyBatch=0\n", Single, SingleIndex));

  EXPECT_EQ(Batched, Single);
  EXPECT_EQ(BatchedIndex, SingleIndex);
  EXPECT_EQ(Lines(BatchedIndex), static_cast<size_t>(Count + 3));
  ASSERT_FALSE(Batched.empty());
  // The three more rows share the properties of the object they repeat.
  std::vector<TTestObject> Objects = MixedVolume(Count);
  int PropCnt =
      3 + static_cast<int>(std::count_if(Objects.begin(), Objects.end(), [](const TTestObject &O) {
        return !O.Properties.empty();
      }));
  EXPECT_EQ(Batched.back(), "ObjCnt=" + std::to_string(Count + 3) +
                                ", C8184=" + std::to_string(Count + 3) +
                                ", C8185=0, C8192=0, PropCnt=" + std::to_string(PropCnt) +
                                ", UNKN=" + std::to_string((Count + 10) / 11));
  EXPECT_EQ(std::count(Batched.begin(), Batched.end(), "NOTE: Unknown Property, NameID=9100"), 4);
  // Every object once in place order, the three more rows beside theirs.
  std::vector<std::string> Keys, Expected;
  for (size_t From = 0, End; (End = BatchedIndex.find("\r\n", From)) != std::string::npos;
       From = End + 2) {
    std::string Line = BatchedIndex.substr(From, End - From);
    size_t Second = Line.find('|', Line.find('|') + 1);
    Keys.push_back(Line.substr(Second + 1, Line.find('|', Second + 1) - Second - 1));
  }
  for (int N = 0; N < Count; ++N) {
    uint8_t Bytes[16];
    std::copy(Objects[N].Key.begin(), Objects[N].Key.end(), Bytes);
    for (int Times = N == kObjectPageRows - 1 ? 4 : 1; Times > 0; --Times)
      Expected.push_back(KeyText(Bytes));
  }
  EXPECT_EQ(Keys, Expected);
  // A NameID twice keeps the later value; the group's value is carried.
  EXPECT_NE(BatchedIndex.find("|doc10|||later10|||G0|||\r\n"), std::string::npos);
}

// The rows of volume 42 as Reader gives them: key and place, one a line.
std::vector<std::string> ReadAll(TObjectReader &Reader) {
  std::vector<std::string> Rows;
  std::string Failure;
  for (;;) {
    TObjectRow Row;
    bool Found = false;
    if (!Reader.Next(Row, Found, Failure)) {
      Rows.push_back("failed: " + Failure);
      break;
    }
    if (!Found)
      break;
    Rows.push_back(KeyText(Row.otKey) + " " + std::to_string(Row.otAddr) + " " +
                   std::to_string(Row.otOffset));
  }
  Reader.Close();
  return Rows;
}

// A run's snapshot lets every product read the volume with one query: by
// stepping or streaming where the connection streams (SQLite), by a cursor
// of SQL on PostgreSQL, whole where MariaDB's driver holds the result and
// no index makes pages cheap. Without a snapshot PostgreSQL has no cursor
// and reads pages. Every way gives the same rows in the same order as a
// plain query.
TEST_P(CatalogueRead, OneQueryAndPagesGiveTheSameRows) {
  const int Count = 2 * kObjectPageRows + 100;
  std::string Error;
  ASSERT_TRUE(WriteTestVolume(F.Builder, 42, F.RerPath(42), MixedVolume(Count), Error)) << Error;
  std::vector<std::string> Plain;
  {
    CStatement All(F.Db);
    ASSERT_EQ(All.sql("SELECT otKey,otAddr,otOffset FROM %shv_objects WHERE otVolume=42 "
                      "ORDER BY otAddr,otOffset,otKey",
                      F.TablePrefix.c_str()),
              0);
    uint8_t Key[16] = {};
    int32_t Addr = 0;
    int16_t Offset = 0;
    All.bindBinary(Key);
    All.bindLong(&Addr);
    All.bindShort(&Offset);
    while (All.fetch() == 0)
      Plain.push_back(KeyText(Key) + " " + std::to_string(Addr) + " " + std::to_string(Offset));
  }
  ASSERT_EQ(Plain.size(), static_cast<size_t>(Count));

  using TWay = TObjectReader::TWay;
  const bool Pg = GetParam() == CatalogueProduct::PostgreSQL;
  // A driver that holds whole results reads pages while the index on the
  // address makes them cheap.
  const TWay OneQuery = F.Db.streamsResults() ? TWay::Stream : TWay::Pages;
  auto ReadInRun = [&](TWay Expected) {
    TCatalogueSnapshot Snapshot(F.Db, F.Db2);
    ASSERT_TRUE(Snapshot.Begin(Error)) << Error;
    TObjectReader InRun(F.Db, F.TablePrefix, 42);
    ASSERT_TRUE(InRun.Start(Error)) << Error;
    EXPECT_EQ(InRun.Way(), Expected);
    EXPECT_EQ(ReadAll(InRun), Plain);
  };
  ASSERT_NO_FATAL_FAILURE(ReadInRun(Pg ? TWay::Cursor : OneQuery));

  TObjectReader Outside(F.Db, F.TablePrefix, 42);
  ASSERT_TRUE(Outside.Start(Error)) << Error;
  EXPECT_EQ(Outside.Way(), Pg ? TWay::Pages : OneQuery);
  EXPECT_EQ(ReadAll(Outside), Plain);

  // With only the design's indexes every product reads the one query.
  const bool Maria = GetParam() == CatalogueProduct::MariaDB;
  const std::string Prefix = F.TablePrefix;
  ASSERT_EQ(F.Builder.Execute(Maria ? "DROP INDEX hv_objects_volume ON hv_objects"
                                    : "DROP INDEX " + Prefix + "hv_objects_volume"),
            0)
      << F.Builder.ErrorText();
  ASSERT_EQ(
      F.Builder.Execute("CREATE INDEX hv_objects_volume ON " + Prefix + "hv_objects (otVolume)"), 0)
      << F.Builder.ErrorText();
  ASSERT_NO_FATAL_FAILURE(ReadInRun(Pg ? TWay::Cursor : TWay::Stream));
}

INSTANTIATE_TEST_SUITE_P(Catalogues, CatalogueRead,
                         ::testing::Values(CatalogueProduct::SQLite, CatalogueProduct::MariaDB,
                                           CatalogueProduct::PostgreSQL),
                         [](const ::testing::TestParamInfo<CatalogueProduct> &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });

class CatalogueValues : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    std::string Connection;
    HV_CATALOGUE_CONNECTION(Connection, CatalogueProduct::SQLite, F.Temp.Path + "/catalogue.db");
    ASSERT_NO_FATAL_FAILURE(F.Open(CatalogueProduct::SQLite, Connection));
  }
  TCatalogueFixture F;
};

// SQLite keeps any number (or text) in any column: a value outside its
// column's type ends the run before the first object, naming the volume,
// the key and the column, instead of being wrapped.
TEST_F(CatalogueValues, ValuesOutsideTheirTypesEndTheRun) {
  struct Case {
    const char *Column;
    const char *Value; // as SQL
    const char *Shown;
    const char *Range;
  };
  const char *const Int32 = "from -2147483648 to 2147483647";
  const Case Cases[] = {
      {"otSize", "1099511627776", "'1099511627776'", Int32},
      {"otOffset", "2147483648", "'2147483648'", "from -32768 to 65535"},
      {"otClass", "'abc'", "'abc'", Int32},
      {"otAddr", "1.5", "'1.5'", Int32},
      {"otBlobTime", "-2147483649", "'-2147483649'", Int32},
      {"otAddr", "NULL", "NULL", Int32},
  };
  auto Rewrite = [this] {
    std::string Error;
    ASSERT_EQ(F.Builder.CreateTables(), 0) << F.Builder.ErrorText();
    ASSERT_TRUE(WriteTestVolume(F.Builder, 42, F.RerPath(42),
                                {{TestKey(1), 8184, "data", 0, {}, {}, {{1029, "a"}}}}, Error))
        << Error;
  };
  for (const Case &C : Cases) {
    ASSERT_NO_FATAL_FAILURE(Rewrite());
    ASSERT_EQ(F.Builder.Execute(std::string("UPDATE hv_objects SET ") + C.Column + "=" + C.Value),
              0)
        << F.Builder.ErrorText();
    std::vector<std::string> Messages;
    std::string Index;
    std::string Dir = std::string("run-") + C.Column + std::to_string(&C - Cases);
    EXPECT_FALSE(F.Export(42, Dir, "", Messages, Index));
    const std::string Failure = "Error: Volume 42, key " + KeyOf(TestKey(1)) + ": column " +
                                C.Column + " holds " + C.Shown + ", not a whole number " + C.Range;
    EXPECT_EQ(Messages, (std::vector<std::string>{"Volume 42: Enumerating objects ...", Failure,
                                                  "FATAL ERROR: " + Failure}));
    EXPECT_FALSE(fs::exists(F.IndexPath(F.Temp.Path + "/" + Dir, 42)));
  }
  // Keys that cannot be one: none, or longer than 16 bytes.
  const std::pair<const char *, std::string> Keys[] = {
      {"NULL", "Error: Volume 42: an object without a key (otKey NULL)"},
      {"X'000102030405060708090A0B0C0D0E0F10111213'",
       "Error: Volume 42, key 0x000102030405060708090A0B0C0D0E0F: column otKey holds 20 "
       "bytes, not 16"}};
  for (const auto &[Value, Failure] : Keys) {
    ASSERT_NO_FATAL_FAILURE(Rewrite());
    ASSERT_EQ(F.Builder.Execute(std::string("UPDATE hv_objects SET otKey=") + Value), 0);
    std::vector<std::string> Messages;
    std::string Index;
    EXPECT_FALSE(F.Export(42, std::string("key-") + Value[0], "", Messages, Index));
    EXPECT_EQ(Messages, (std::vector<std::string>{"Volume 42: Enumerating objects ...", Failure,
                                                  "FATAL ERROR: " + Failure}));
  }
  // Values at the ends of their ranges are taken as they are.
  ASSERT_NO_FATAL_FAILURE(Rewrite());
  ASSERT_EQ(F.Builder.Execute("UPDATE hv_objects SET otClass=2147483647, otBlobTime=-2147483648"),
            0);
  std::vector<std::string> Messages;
  std::string Index;
  EXPECT_TRUE(F.Export(42, "edges", "", Messages, Index));
  EXPECT_NE(Index.find("|2147483647|4|99991231235959|a|"), std::string::npos) << Index;
}

// CR, LF and "|" inside a text field become blanks, the carried group
// value too; property 2049 is taken from the raw bytes.
TEST_F(CatalogueValues, IndexFieldsStayOneLine) {
  std::string Error;
  ASSERT_TRUE(WriteTestVolume(F.Builder, 42, F.RerPath(42),
                              {{TestKey(1),
                                8184,
                                "a",
                                0,
                                {},
                                {},
                                {{1029, "line1\r\nline2"},
                                 {2062, "a|b"},
                                 {2049, "|\r\n"},
                                 {2075, "1"},
                                 {2093, "g\r\n|"},
                                 {2048, "A\n"}}},
                               {TestKey(2), 8184, "b", 0, {}, {}, {{2075, "0"}, {2094, "end\r"}}}},
                              Error))
      << Error;
  std::vector<std::string> Messages;
  std::string Index;
  EXPECT_TRUE(F.Export(42, "exp", "", Messages, Index));
  EXPECT_EQ(Index, "\\V0000000042\\0x01000102030405060708090A0B0C0D0E.md|42|"
                   "0x01000102030405060708090A0B0C0D0E|0x7C0D0A0000|8184|1|19700101000000|"
                   "line1  line2||A 000000000|a b|||g   |1||\r\n"
                   "\\V0000000042\\0x02000102030405060708090A0B0C0D0E.md|42|"
                   "0x02000102030405060708090A0B0C0D0E||8184|1|19700101000000|"
                   "||||||g   |0|end |\r\n");
}

} // namespace
