//===- tests/core/core_test.cpp - Volume list and connection rules --------===//
#include "core/catalogue.h"
#include "core/settings.h"
#include "core/volume_list.h"
#include "os/ini.h"
#include "tools/catalogue/catalogue_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Makes a fresh directory from the pattern, since mkdtemp replaces the XXXXXX in place, and
// removes it with everything in it when the object goes out of scope.
struct TTemp {
  TTemp() {
    char Pattern[] = "/tmp/hvcore.XXXXXX";
    Path = mkdtemp(Pattern);
  }
  ~TTemp() { fs::remove_all(Path); }
  std::string Path;
};

// Gives each test its own SQLite catalogue with its tables already made, plus a settings file in
// the same directory. Temp is declared first, so its Path exists before Connection and Settings
// are built from it, and it is destroyed last.
class CoreOnSQLite : public ::testing::Test {
protected:
  void SetUp() override {
    Connection = SqliteConnectionString(Temp.Path + "/catalogue.db");
    ASSERT_EQ(Builder.Open(Connection.c_str(), CatalogueProduct::SQLite), 0) << Builder.ErrorText();
    ASSERT_EQ(Builder.CreateTables(), 0) << Builder.ErrorText();
  }
  TTemp Temp;
  std::string Connection;
  CCatalogueBuilder Builder;
  COsIni Settings{(Temp.Path + "/Tollvex.cfg").c_str()};
};

// 1,048,576 blocks of 1,024 bytes make one GiB, so the multiples below give volume sizes in whole
// GiB.
constexpr int32_t kGiBBlocks = 1048576; // of 1,024 bytes

// The listed rows as text: number|count|path|exported|entry.
std::vector<std::string> RowTexts(const TVolumeList &List) {
  std::vector<std::string> Out;
  for (const TVolumeRow &Row : List.Rows)
    Out.push_back(Row.VolumeText() + "|" + std::to_string(Row.ObjectCount) + "|" + Row.Path + "|" +
                  Row.Exported + "|" + (Row.HasEntry ? "entry" : "none"));
  return Out;
}

TEST_F(CoreOnSQLite, VolumeListHoldsTypeSixVolumesWithObjectsAndTheirStoredCounts) {
  // The fields are number, type, object count, blocks, block size and path; std::nullopt stands
  // for a NULL column.
  const std::vector<CatalogueVolume> Volumes = {
      {9, 6, 40, kGiBBlocks, 1024, "D:\\V9.RER"},
      {3, 6, 24, 3 * kGiBBlocks, 1024, "D:\\V3.RER"},
      {4, 5, 10, kGiBBlocks, 1024, "D:\\V4.RER"}, // another type: not listed
      {5, 6, 0, kGiBBlocks, 1024, "D:\\V5.RER"},  // no objects: not listed
      {7, 6, 16, 2 * kGiBBlocks, 1024, std::nullopt},
      {std::nullopt, 6, 2, kGiBBlocks, 1024, "D:\\VX.RER"},
  };
  ASSERT_EQ(Builder.AddVolumes(Volumes), 0) << Builder.ErrorText();
  // Exported counts are keyed by volume number. Volume 7's "abc" checks that text which is not a
  // number is kept as shown.
  ASSERT_TRUE(Settings.Set("ExportedVolumes", "9", "40"));
  ASSERT_TRUE(Settings.Set("ExportedVolumes", "7", "abc"));
  ASSERT_TRUE(Settings.Set("ExportedVolumes", "3", "5"));

  CDatabase Db;
  ASSERT_EQ(Db.connect(Connection.c_str()), 0);
  TVolumeList List;
  std::string Error;
  ASSERT_TRUE(ReadVolumeList(Db, "", Settings, List, Error)) << Error;
  // NULL sorts first; a NULL path reads as empty; a NULL number has no entry.
  EXPECT_EQ(RowTexts(List),
            (std::vector<std::string>{"|2|D:\\VX.RER|0|none", "3|24|D:\\V3.RER|5|entry",
                                      "7|16||abc|entry", "9|40|D:\\V9.RER|40|entry"}));
  // 82 = 40 + 24 + 16 + 2, the stored counts of the four listed rows.
  EXPECT_EQ(List.ListTotal, 82u);
  EXPECT_EQ(List.ListExported, 45u); // "abc" counts as 0
  // Still to export: the one-character counts ("0" of the NULL row, "5").
  EXPECT_EQ(List.RequiredGB, 4u);
  EXPECT_EQ(List.Find(7)->Path, "");
  EXPECT_EQ(List.Find(4), nullptr);

  // An unknown schema prefix must fail, and the error must name it.
  EXPECT_FALSE(ReadVolumeList(Db, "nosuchschema.", Settings, List, Error));
  EXPECT_NE(Error.find("nosuchschema"), std::string::npos) << Error;
}

TEST(ForgetExported, TakesTheShownCountOutOfTheTotal) {
  struct Case {
    const char *Shown;
    uint32_t Before;
    bool Changed;
    uint32_t After;
  };
  // Shown always ends as "0". Only a number is taken from Total; "24" turns 50 into 26. Only "0"
  // reports no change; "abc" and "" report a change but leave Total alone.
  const Case Cases[] = {
      {"0", 50, false, 50},
      {"24", 50, true, 26},
      {"abc", 50, true, 50},
      {"", 50, true, 50},
  };
  for (const Case &C : Cases) {
    std::string Shown = C.Shown;
    uint32_t Total = C.Before;
    EXPECT_EQ(ForgetExported(Shown, Total), C.Changed) << C.Shown;
    EXPECT_EQ(Total, C.After) << C.Shown;
    EXPECT_EQ(Shown, "0") << C.Shown;
  }
}

// [Main] ExpandThreads: a whole number from 0 to 64 sets the pool's
// threads; anything else leaves them to the cores (-1).
TEST(RunSettings, ExpandThreadsTakesOnlyAWholeNumberInItsRange) {
  TTemp Temp;
  COsIni Ini((Temp.Path + "/Tollvex.cfg").c_str());
  // Settings reads through Ini, so each Set below is seen by the next ExpandThreads call without a
  // new TSettings.
  TSettings Settings(Ini);
  EXPECT_EQ(Settings.ExpandThreads(), -1) << "not set";
  // "99999999999" exceeds an int, and "3x" and "3.5" have text after the digits; like values
  // outside 0..64, they give -1.
  const std::pair<const char *, int> Cases[] = {
      {"0", 0}, {"3", 3},    {"64", 64}, {"65", -1},  {"-2", -1},
      {"", -1}, {"two", -1}, {"3x", -1}, {"3.5", -1}, {"99999999999", -1},
  };
  for (const auto &[Text, Threads] : Cases) {
    ASSERT_TRUE(Ini.Set("Main", "ExpandThreads", Text));
    EXPECT_EQ(Settings.ExpandThreads(), Threads) << "'" << Text << "'";
  }
}

TEST_F(CoreOnSQLite, ConnectionRulesByConnectionString) {
  struct Case {
    const char *Name;
    std::string Dsn;
    bool WriteBack;
    std::vector<std::string> Messages; // "..." stands for the driver's text
    bool Connected, SecondConnected;
    std::string StoredDsn;
  };
  // Names an ODBC driver that does not exist, so this connection must fail.
  const std::string Bad = "DRIVER=NoSuchDriver;";
  const Case Cases[] = {
      {"Ordinary",
       Connection,
       true,
       {"Connected: DMBS=SQLite", "Connected(2): DMBS=SQLite"},
       true,
       true,
       Connection},
      {"NotWrittenBack",
       Connection,
       false,
       {"Connected: DMBS=SQLite", "Connected(2): DMBS=SQLite"},
       true,
       true,
       ""},
      {"Failing",
       Bad,
       true,
       {"Error: Cannot Connect to DataBase? E=1031", "..."},
       false,
       false,
       ""},
      // The data source hvdb alone, user and password from its definition;
      // no second connection, no write-back, bare table names.
      {"Diagnostic", "DIAG", true, {"Trying dialog connect ..."}, true, false, ""},
  };
  // The diagnostic connection's data source hvdb is this catalogue.
  const std::string OdbcIni = Temp.Path + "/odbc.ini";
  // The DIAG case connects to the data source hvdb. This file points it at the fixture's
  // catalogue, using the driver named in HV_SQLITE_DRIVER, or SQLite3 if that is unset.
  std::FILE *Ini = std::fopen(OdbcIni.c_str(), "w");
  ASSERT_NE(Ini, nullptr);
  std::fprintf(Ini, "[hvdb]\nDriver=%s\nDatabase=%s/catalogue.db\n",
               std::getenv("HV_SQLITE_DRIVER") ? std::getenv("HV_SQLITE_DRIVER") : "SQLite3",
               Temp.Path.c_str());
  std::fclose(Ini);
  // The ODBC driver manager finds the file above through ODBCINI; the 1 replaces any value already
  // set.
  setenv("ODBCINI", OdbcIni.c_str(), 1);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Removing the settings file makes the stored DSN reflect only this case's write-back.
    fs::remove(Temp.Path + "/Tollvex.cfg");
    TCatalogueConnection Catalogue;
    // Starting from a stale prefix shows that ConnectByRules sets TablePrefix itself.
    Catalogue.TablePrefix = "stale.";
    struct TSaid final : TMessageSink {
      std::vector<std::string> Lines;
      void ShowMessage(const std::string &Text) override { Lines.push_back(Text); }
    } Sink;
    const std::vector<std::string> &Said = Sink.Lines;
    ConnectByRules(Catalogue, C.Dsn, C.WriteBack, Settings, Sink);
    ASSERT_EQ(Said.size(), C.Messages.size());
    for (size_t I = 0; I < Said.size(); ++I) {
      // The driver's own text varies, so only its "... " start is checked.
      if (C.Messages[I] == "...")
        EXPECT_EQ(Said[I].rfind("... ", 0), 0u) << Said[I];
      else
        EXPECT_EQ(Said[I], C.Messages[I]);
    }
    EXPECT_EQ(Catalogue.Db.isConnected(), C.Connected);
    EXPECT_EQ(Catalogue.Db2.isConnected(), C.SecondConnected);
    EXPECT_EQ(Catalogue.TablePrefix, ""); // SQLite, or the diagnostic connection
    EXPECT_EQ(Settings.Get("Main", "DSN"), C.StoredDsn);
  }
}

} // namespace
