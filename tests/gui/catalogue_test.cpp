//===- tests/gui/catalogue_test.cpp - Connecting and filling the list -----===//
#include "tests/gui/support/app_fixture.h"

#include "core/program.h"
#include "tests/support/catalogue_test.h"
#include "tests/support/settings_file.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Only volumes 7 and 9 should reach the list, giving a total of 300 + 100 = 400 objects.
const std::vector<TVolumeSpec> TwoVolumes = {
    {7, 300, 4, 1024, "D:\\HV\\V0007.RER"},
    {9, 100, 4, 1024, "D:\\HV\\V0009.RER"},
    {11, 50, 4, 1024, "D:\\HV\\V0011.RER", 5}, // another type: not listed
    {12, 0, 4, 1024, "D:\\HV\\V0012.RER"},     // no objects: not listed
};

// Reads the first four columns of each row as text, so a test can compare the whole list in one
// expectation.
std::vector<std::vector<std::string>> Rows(const TWindow &Dlg) {
  std::vector<std::vector<std::string>> Out;
  for (int I = 0; I < Dlg.Lv()->topLevelItemCount(); ++I) {
    std::vector<std::string> Cells;
    for (int C = 0; C < 4; ++C)
      Cells.push_back(Dlg.Lv()->topLevelItem(I)->text(C).toStdString());
    Out.push_back(Cells);
  }
  return Out;
}

TEST(Catalogue, UnreachableCatalogueLeavesListEmptyAndSettingsUnchanged) {
  TPrefix Prefix;
  ASSERT_TRUE(SetSetting("Main", "DSN", "DSN=hv_no_such_source;"));
  // The file is read after the DSN is set, so the comparison checks only what opening the window
  // writes.
  const auto Before = ReadFile(kSettingsPath);
  auto Dlg = OpenWindow();
  const QStringList Lines = Messages(*Dlg);
  ASSERT_EQ(Lines.size(), 2) << Lines.join("\n").toStdString();
  EXPECT_TRUE(Lines[0].startsWith("Error: Cannot Connect to DataBase? E="))
      << Lines[0].toStdString();
  // The code after E= must be a real error, not 0.
  EXPECT_NE(Lines[0], "Error: Cannot Connect to DataBase? E=0");
  EXPECT_TRUE(Lines[1].startsWith("... (")) << Lines[1].toStdString();
  EXPECT_EQ(Dlg->Lv()->topLevelItemCount(), 0);
  // Neither rows nor columns are set up when the connection fails.
  EXPECT_EQ(Dlg->Lv()->columnCount(), 0);
  EXPECT_EQ(Dlg->LabPer()->text(), "LabPer");
  EXPECT_EQ(Dlg->LeTOCnt()->text(), "");
  EXPECT_EQ(Dlg->LeExpCnt()->text(), "");
  EXPECT_FALSE(Dlg->BtnStart()->isEnabled());
  EXPECT_EQ(ReadFile(kSettingsPath), Before);
  // Both lines reach the log too.
  EXPECT_NE(ReadFile(kLogPath)->find(Lines[1].toStdString() + "\r\n"), std::string::npos);
}

// The same list on the MySQL family (no prefix) and on "dbo." catalogues.
class CatalogueProducts : public ::testing::TestWithParam<CatalogueProduct> {};

TEST_P(CatalogueProducts, ListsVolumesOfTypeSixWithObjects) {
  TPrefix Prefix;
  std::string Conn;
  HV_CATALOGUE_CONNECTION(Conn, GetParam(), Prefix.Dir() + "/catalogue.db");
  ASSERT_EQ(BuildArchive(Conn, TwoVolumes), "");
  ASSERT_TRUE(SetSetting("Main", "DSN", Conn.c_str()));
  // A stored count of 100 for volume 9 gives that row "100" and an exported total of 100 of 400,
  // shown as "(25%)"; volume 7 has no entry and shows "0".
  ASSERT_TRUE(SetSetting("ExportedVolumes", "9", "100"));

  auto Dlg = OpenWindow();
  CDatabase Probe;
  ASSERT_EQ(Probe.connect(Conn.c_str()), 0);
  // The product name is taken from a separate connection, so the expected lines hold for each
  // product.
  const std::string Product = Probe.getDbmsName();
  const QStringList Lines = Messages(*Dlg);
  ASSERT_EQ(Lines.size(), 2) << Lines.join("\n").toStdString();
  EXPECT_EQ(Lines[0].toStdString(), "Connected: DMBS=" + Product);
  EXPECT_EQ(Lines[1].toStdString(), "Connected(2): DMBS=" + Product);
  // Of the three products, only PostgreSQL catalogues are expected to carry the "dbo." prefix.
  EXPECT_EQ(Dlg->Catalogue.TablePrefix, GetParam() == CatalogueProduct::PostgreSQL ? "dbo." : "");
  EXPECT_TRUE(Dlg->Catalogue.Db2.isConnected());

  const std::vector<std::vector<std::string>> Expected = {{"7", "D:\\HV\\V0007.RER", "300", "0"},
                                                          {"9", "D:\\HV\\V0009.RER", "100", "100"}};
  EXPECT_EQ(Rows(*Dlg), Expected);
  EXPECT_EQ(Dlg->Lv()->headerItem()->text(3), "Objects Exported");
  EXPECT_EQ(Dlg->LeTOCnt()->text(), "400");
  EXPECT_EQ(Dlg->LeExpCnt()->text(), "100");
  EXPECT_EQ(Dlg->LabPer()->text(), "(25%)");
  // A connection string that works is kept in the settings as it was given.
  EXPECT_EQ(Settings.Get("Main", "DSN"), Conn);
}

INSTANTIATE_TEST_SUITE_P(Products, CatalogueProducts,
                         ::testing::Values(CatalogueProduct::SQLite, CatalogueProduct::MariaDB,
                                           CatalogueProduct::PostgreSQL),
                         [](const auto &Info) {
                           // Each instance is named after its product rather than its index.
                           return std::string(CatalogueProductName(Info.param));
                         });

// A private ODBC data source "hvdb" on a SQLite catalogue, for the built-in
// connection string and the diagnostic connection.
class DataSourceHvdb : public ::testing::Test {
protected:
  void SetUp() override {
    // The catalogue is built before odbc.ini is written, so the data source's Database line names
    // a file that already exists.
    ASSERT_EQ(BuildArchive(SqliteCatalogue(Prefix), TwoVolumes), "");
    // The old value is saved before it is overwritten, so TearDown can put it back.
    Keep("ODBCINI");
    // The driver as the catalogue builder names it, from the same driver list.
    const char *Driver = std::getenv("HV_SQLITE_DRIVER");
    const std::string Ini = Prefix.Dir() + "/odbc.ini";
    // HV_SQLITE_DRIVER, when set, chooses the driver; otherwise "SQLite3" is used.
    std::ofstream(Ini) << "[hvdb]\nDriver=" << (Driver ? Driver : "SQLite3")
                       << "\nDatabase=" << Prefix.Dir() << "/catalogue.db\n";
    setenv("ODBCINI", Ini.c_str(), 1);
  }
  void TearDown() override {
    // Restores each saved variable and unsets those that had no value before the test.
    for (const auto &[Name, Value] : Saved)
      Value ? setenv(Name.c_str(), Value->c_str(), 1) : unsetenv(Name.c_str());
  }
  void Keep(const char *Name) {
    const char *Value = std::getenv(Name);
    Saved.emplace_back(Name, Value ? std::optional<std::string>(Value) : std::nullopt);
  }

  TPrefix Prefix;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

// With no DSN setting, the window falls back to its built-in string for the data source hvdb,
// connects with it and saves it.
TEST_F(DataSourceHvdb, WithoutDsnTheBuiltInStringIsUsedAndRemembered) {
  auto Dlg = OpenWindow();
  EXPECT_EQ(Messages(*Dlg), QStringList({"Connected: DMBS=SQLite", "Connected(2): DMBS=SQLite"}));
  EXPECT_EQ(Dlg->Lv()->topLevelItemCount(), 2);
  EXPECT_EQ(Settings.Get("Main", "DSN"), "DSN=hvdb;UID=hv;PWD=xq;");
}

// The data source alone: no product message, no second connection, an empty
// prefix (on every product: see CliDiag for a "dbo." catalogue) and nothing
// written to the settings file.
TEST_F(DataSourceHvdb, DiagConnectsTheDataSourceAloneAndWritesNothing) {
  ASSERT_TRUE(SetSetting("Main", "DSN", "DIAG"));
  const auto Before = ReadFile(kSettingsPath);
  auto Dlg = OpenWindow();
  // Only the one attempt line is expected, with no product messages.
  EXPECT_EQ(Messages(*Dlg), QStringList({"Trying dialog connect ..."}));
  EXPECT_TRUE(Dlg->Catalogue.Db.isConnected());
  EXPECT_FALSE(Dlg->Catalogue.Db2.isConnected());
  EXPECT_EQ(Dlg->Catalogue.TablePrefix, "");
  EXPECT_EQ(Dlg->Lv()->topLevelItemCount(), 2);
  EXPECT_EQ(ReadFile(kSettingsPath), Before);
}

// Only "DIAG" in capitals selects the diagnostic connection; "diag" is tried as a connection
// string, fails, stays in the settings and leaves the list empty.
TEST_F(DataSourceHvdb, DiagInLowerCaseIsAnOrdinaryStringAndFails) {
  ASSERT_TRUE(SetSetting("Main", "DSN", "diag"));
  auto Dlg = OpenWindow();
  const QStringList Lines = Messages(*Dlg);
  ASSERT_EQ(Lines.size(), 2);
  EXPECT_TRUE(Lines[0].startsWith("Error: Cannot Connect to DataBase? E="));
  EXPECT_EQ(Settings.Get("Main", "DSN"), "diag");
  EXPECT_EQ(Dlg->Lv()->topLevelItemCount(), 0);
}

} // namespace
