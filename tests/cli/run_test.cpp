//===- tests/cli/run_test.cpp - hvexport on real catalogues and images ----===//
//
// The program runs as a child process on a demo archive under a fresh
// prefix: SQLite and MariaDB catalogues, RER images on drive D:, the export
// directory E:\HvExport of the settings file. What it recorded is then read
// back as the window reads it.
//
//===----------------------------------------------------------------------===//
#include "core/program.h"
#include "os/os.h"
#include "tests/cli/support/cli_child.h"
#include "tests/gui/support/app_fixture.h"
#include "tests/support/catalogue_test.h"
#include "tests/support/settings_file.h"
#include "tools/demo/demo_archive.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

const char *const kTitleLine = "Brennic / Halvestor object exporter - 1.40 - hvexport command line";

size_t Lines(const std::string &Text) { return size_t(std::count(Text.begin(), Text.end(), '\n')); }

// A demo archive under a fresh prefix, its catalogue on one product.
class CliArchive {
public:
  // Returns what failed, or empty text.
  std::string Make(const std::string &Connection, std::vector<TDemoVolume> Volumes) {
    return MakeCliArchive(Prefix.Dir(), Connection, std::move(Volumes));
  }

  std::string ExportHost() const { return Prefix.Dir() + "/drives/e/HvExport"; }
  std::string SettingsText() const { return ReadFile(kSettingsPath).value_or(""); }
  std::string LogText() const { return ReadFile(kLogPath).value_or(""); }
  std::string Exported(int32_t Volume) const {
    return Settings.Get("ExportedVolumes", std::to_string(Volume).c_str(), "none");
  }

  TPrefix Prefix;
};

// Volume 5 is listed but its image is missing; volume 4 is of another type.
std::vector<TDemoVolume> StandardVolumes() {
  return {{1, 24, 6, true}, {2, 40, 6, true}, {3, 16, 6, true}, {4, 8, 5, true}, {5, 12, 6, false}};
}

class CliRun : public ::testing::TestWithParam<CatalogueProduct> {
protected:
  void SetUp() override {
    std::string Connection;
    HV_CATALOGUE_CONNECTION(Connection, GetParam(), A.Prefix.Dir() + "/catalogue.db");
    Conn = Connection;
    std::string Failure = A.Make(Conn, StandardVolumes());
    ASSERT_EQ(Failure, "");
  }

  std::string Product() const {
    return GetParam() == CatalogueProduct::SQLite ? "SQLite" : "MariaDB";
  }

  CliArchive A;
  std::string Conn;
};

TEST_P(CliRun, ListShowsTheWindowsRowsTotalsAndSpace) {
  ASSERT_TRUE(Settings.Set("ExportedVolumes", "2", "40"));
  TChildResult R = RunHvexport({"list"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_NE(R.Out.find("Connected: DMBS=" + Product() + "\nConnected(2): DMBS=" + Product() + "\n"),
            std::string::npos)
      << R.Out;
  size_t Table = R.Out.find("  VolumeID");
  ASSERT_NE(Table, std::string::npos) << R.Out;
  std::string Expected = "  VolumeID  RER VolumePath         ObjectCount  Objects Exported\n"
                         "         1  D:\\HV\\V0000000001.RER           24                 0\n"
                         "         2  D:\\HV\\V0000000002.RER           40                40\n"
                         "         3  D:\\HV\\V0000000003.RER           16                 0\n"
                         "         5  D:\\HV\\V0000000005.RER           12                 0\n"
                         "Total Objects: 92  Total Exported: 40 (43%)\n"
                         "Export Space Required/Avail: ? / ";
  EXPECT_EQ(R.Out.substr(Table, Expected.size()), Expected);
  EXPECT_EQ(R.Out.substr(R.Out.size() - 3), "GB\n");
  // The log gets the messages, not the table.
  std::string Log = A.LogText();
  EXPECT_NE(
      Log.find(std::string("\r\n") + kTitleLine + "\r\nConnected: DMBS=" + Product() + "\r\n"),
      std::string::npos)
      << Log;
  EXPECT_FALSE(Has(Log, "VolumeID"));
}

// A log that cannot be opened (a directory stands under its name) is said
// once on the terminal; the run goes on without it.
TEST_P(CliRun, UnwritableLogIsShownOnce) {
  fs::create_directories(HostPath(kLogPath));
  TChildResult R = RunHvexport({"export", "1"});
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  const std::string Shown = "Cannot write log file: C:\\Program Files\\Brennic\\Export.log, E=";
  size_t First = R.Out.find(Shown);
  EXPECT_NE(First, std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find(Shown, First + 1), std::string::npos) << R.Out;
  EXPECT_TRUE(Has(R.Out, "Export of volume 1 objects complete!")) << R.Out;
}

TEST_P(CliRun, ExportsOneVolumeAndTheWindowShowsIt) {
  TChildResult R = RunHvexport({"export", "1"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  const char *const Messages[] = {
      "Volume 1: Enumerating objects ...\n",
      "Enum complete: found 24 objects.\n",
      "Begin exporting volume objects ...\n",
      ": Export of volume 1 objects complete!\n",
      "ObjCnt=24, C8184=6, C8185=6, C8192=6, PropCnt=18, UNKN=0\n",
      "Summary: 1 of 1 volumes completed\n",
  };
  size_t At = 0;
  for (const char *M : Messages) {
    size_t Found = R.Out.find(M, At);
    EXPECT_NE(Found, std::string::npos) << "missing or out of order: " << M << "\n" << R.Out;
    if (Found != std::string::npos)
      At = Found;
  }
  // 8185 objects come out expanded, as .md files; the index has a line each.
  std::map<std::string, int> Extensions;
  for (const auto &Entry : fs::directory_iterator(A.ExportHost() + "/V0000000001"))
    ++Extensions[Entry.path().extension().string()];
  EXPECT_EQ(Extensions, (std::map<std::string, int>{{".md", 12}, {".tif", 6}, {".8200", 6}}));
  EXPECT_EQ(Lines(ReadFile(A.ExportHost() + "/V0000000001_export.csv").value_or("")), 24u);
  EXPECT_EQ(A.Exported(1), "24");
  EXPECT_TRUE(Has(A.LogText(), "ObjCnt=24, C8184=6, C8185=6, C8192=6, PropCnt=18, UNKN=0\r\n"));

  std::unique_ptr<TWindow> Dlg = OpenWindow();
  QList<QTreeWidgetItem *> Row = Dlg->Lv()->findItems("1", Qt::MatchExactly, 0);
  ASSERT_EQ(Row.size(), 1);
  EXPECT_EQ(Row.first()->text(3), "24");
  EXPECT_EQ(Dlg->LeExpCnt()->text(), "24");
}

TEST_P(CliRun, PendingExportsVolumesWithoutEntryInVolumeOrder) {
  ASSERT_EQ(RunHvexport({"export", "2"}).ExitCode, 0);
  TChildResult R = RunHvexport({"export", "--pending", "--to", "E:\\HvExport"});
  EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
  size_t One = R.Out.find("Volume 1: Enumerating objects ...");
  size_t Three = R.Out.find("Volume 3: Enumerating objects ...");
  EXPECT_NE(One, std::string::npos);
  EXPECT_LT(One, Three);
  EXPECT_FALSE(Has(R.Out, "Volume 2: Enumerating"));
  EXPECT_TRUE(Has(R.Out, "RER volume file not found: D:\\HV\\V0000000005.RER\n"));
  EXPECT_TRUE(Has(R.Out, "Summary: 2 of 3 volumes completed; failed: 5\n")) << R.Out;
  EXPECT_EQ(A.Exported(1), "24");
  EXPECT_EQ(A.Exported(2), "40");
  EXPECT_EQ(A.Exported(3), "16");
  EXPECT_EQ(A.Exported(5), "none");
}

// Runs where the catalogue product plays no part, on one product.
class CliRunOnOneProduct : public CliRun {};

TEST_P(CliRunOnOneProduct, AFailingVolumeDoesNotStopTheNext) {
  // The archive holds the images it serves open; this test does the same.
  OsHandle Held = Os.Open("D:\\HV\\V0000000002.RER", "ER");
  ASSERT_NE(Held, kNoHandle);
  TChildResult R = RunHvexport({"export", "5", "2", "3", "77"});
  Os.Close(Held);
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_TRUE(Has(R.Out, "RER volume file not found: D:\\HV\\V0000000005.RER\n"));
  EXPECT_TRUE(Has(R.Out, "RER volume file already opened by Halvestor: D:\\HV\\V0000000002.RER\n"));
  EXPECT_TRUE(Has(R.Out, "Volume 77 is not in the volume list\n"));
  EXPECT_TRUE(Has(R.Out, "ObjCnt=16, C8184=4, C8185=4, C8192=4, PropCnt=12, UNKN=0\n"));
  EXPECT_TRUE(Has(R.Out, "Summary: 1 of 4 volumes completed; failed: 5 2 77\n")) << R.Out;
  EXPECT_EQ(A.Exported(3), "16");
  EXPECT_EQ(A.Exported(2), "none");
}

TEST_P(CliRunOnOneProduct, DryRunChecksAndExportsNothing) {
  TChildResult Ready = RunHvexport({"export", "1", "3", "--dry-run"});
  EXPECT_EQ(Ready.ExitCode, 0) << Ready.Out;
  EXPECT_TRUE(Has(Ready.Out, "Volume 1: ready, 24 objects from D:\\HV\\V0000000001.RER\n"));
  EXPECT_TRUE(Has(Ready.Out, "Summary: 2 of 2 volumes ready, nothing exported\n"));

  TChildResult Pending = RunHvexport({"export", "--pending", "-n"});
  EXPECT_EQ(Pending.ExitCode, 1);
  EXPECT_TRUE(Has(Pending.Out, "RER volume file not found: D:\\HV\\V0000000005.RER\n"));

  TChildResult NoDir = RunHvexport({"export", "1", "--dry-run", "--to", "E:\\Missing"});
  EXPECT_EQ(NoDir.ExitCode, 1);
  EXPECT_TRUE(Has(NoDir.Out, "Export directory not found: E:\\Missing\n"));

  EXPECT_TRUE(fs::is_empty(A.ExportHost()));
  EXPECT_FALSE(Has(A.SettingsText(), "[ExportedVolumes]\n1=")) << A.SettingsText();
  EXPECT_FALSE(Has(Ready.Out, "Enumerating"));
}

TEST_P(CliRun, DsnOptionConnectsWithoutWritingTheSettings) {
  ASSERT_TRUE(Settings.Set("Main", "DSN", "DSN=hv_no_such_source;"));
  TChildResult Failed = RunHvexport({"list"});
  EXPECT_EQ(Failed.ExitCode, 1);
  EXPECT_TRUE(Has(Failed.Out, "Error: Cannot Connect to DataBase? E=1031\n... ")) << Failed.Out;

  TChildResult R = RunHvexport({"--dsn", Conn, "list"});
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_TRUE(Has(R.Out, "D:\\HV\\V0000000003.RER"));
  EXPECT_EQ(Settings.Get("Main", "DSN"), "DSN=hv_no_such_source;");
}

// The work list for schedulers and pipelines: stdout holds the numbers and
// nothing else, the messages go to stderr and the log; a volume drops out of
// the pending list once its export is recorded, and a volume that failed stays.
TEST_P(CliRun, NumbersPrintTheWorkListAlone) {
  ASSERT_TRUE(Settings.Set("ExportedVolumes", "2", "40"));
  struct TCase {
    std::vector<std::string> Args;
    const char *Out;
  };
  const TCase Cases[] = {
      {{"list", "--numbers"}, "1\n2\n3\n5\n"},
      {{"list", "--pending", "--numbers"}, "1\n3\n5\n"},
      {{"-p1", "list", "--to", "E:\\HvExport"}, "1\n3\n5\n"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Args));
    TChildResult R = RunHvexport(C.Args);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out, C.Out);
    EXPECT_TRUE(
        Has(R.Err, "Connected: DMBS=" + Product() + "\nConnected(2): DMBS=" + Product() + "\n"))
        << R.Err;
  }
  EXPECT_TRUE(Has(A.LogText(), "Connected: DMBS=" + Product() + "\r\n"));
  EXPECT_FALSE(Has(A.LogText(), "\r\n1\r\n"));

  ASSERT_EQ(RunHvexport({"export", "1", "3", "5"}).ExitCode, 1);
  TChildResult Left = RunHvexport({"list", "-p1"});
  EXPECT_EQ(Left.ExitCode, 0) << Left.Err;
  EXPECT_EQ(Left.Out, "5\n");

  ASSERT_TRUE(Settings.Set("ExportedVolumes", "5", "12"));
  TChildResult None = RunHvexport({"list", "-p1"});
  EXPECT_EQ(None.ExitCode, 0) << None.Err;
  EXPECT_EQ(None.Out, "");

  // A failed connection leaves stdout empty: a pipeline gets no work.
  TChildResult Failed = RunHvexport({"--dsn", "DSN=hv_no_such_source;", "list", "-1"});
  EXPECT_EQ(Failed.ExitCode, 1);
  EXPECT_EQ(Failed.Out, "");
  EXPECT_TRUE(Has(Failed.Err, "Error: Cannot Connect to DataBase? E=1031\n")) << Failed.Err;
}

INSTANTIATE_TEST_SUITE_P(Catalogues, CliRun,
                         ::testing::Values(CatalogueProduct::SQLite, CatalogueProduct::MariaDB),
                         [](const auto &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });
INSTANTIATE_TEST_SUITE_P(Catalogues, CliRunOnOneProduct,
                         ::testing::Values(CatalogueProduct::SQLite), [](const auto &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });

// A catalogue row without a volume number is listed as the window lists it
// (no number, no stored count) and is never chosen for export.
TEST(CliList, RowWithoutVolumeNumberIsShownButNotExported) {
  TPrefix Prefix;
  const std::string Conn = SqliteCatalogue(Prefix);
  ASSERT_EQ(
      BuildArchive(Conn, {{std::nullopt, 5, 1, 1024, "D:\\V0.RER"}, {3, 2, 1, 1024, "D:\\V3.RER"}}),
      "");
  // A stored count under key 0 must not be taken for the unnumbered row.
  ASSERT_TRUE(SetSetting("ExportedVolumes", "0", "5"));

  TChildResult List = RunHvexport({"--dsn", Conn, "list"});
  ASSERT_EQ(List.ExitCode, 0) << List.Out << List.Err;
  EXPECT_TRUE(Has(List.Out, "\n            D:\\V0.RER                 5                 0\n"))
      << List.Out;
  EXPECT_TRUE(Has(List.Out, "Total Objects: 7  Total Exported: 0 (0%)\n")) << List.Out;
  TChildResult Numbers = RunHvexport({"--dsn", Conn, "list", "--numbers"});
  EXPECT_EQ(Numbers.ExitCode, 0) << Numbers.Err;
  EXPECT_EQ(Numbers.Out, "3\n");

  TChildResult Pending =
      RunHvexport({"--dsn", Conn, "export", "--pending", "-n", "--to", Prefix.Dir()});
  EXPECT_EQ(Pending.ExitCode, 1) << Pending.Out;
  EXPECT_TRUE(Has(Pending.Out, "RER volume file not found: D:\\V3.RER\n")) << Pending.Out;
  EXPECT_TRUE(Has(Pending.Out, "Summary: 0 of 1 volumes ready, nothing exported; failed: 3\n"))
      << Pending.Out;
  EXPECT_FALSE(Has(Pending.Out, "Volume 0"));
}

// export takes --to, else [Main] ExportDir; with neither it stops before
// connecting, with status 2.
TEST(CliExportDir, NeitherToNorSettingIsStatusTwo) {
  TPrefix Prefix;
  TChildResult R = RunHvexport({"export", "1"});
  EXPECT_EQ(R.ExitCode, 2) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Err, "hvexport: no export directory: give --to DIR")) << R.Err;
  EXPECT_EQ(R.Out, "");
}

// The diagnostic connection ("DIAG") reads the tables by their bare names
// whatever the product: on a PostgreSQL catalogue, whose tables are in schema
// dbo, the volume query then names hv_volumes without "dbo." and finds no
// table. The program runs in a process of its own, so the driver manager
// reads the data source "hvdb" defined here afresh.
TEST(CliDiag, DiagLeavesThePrefixEmptyOnADboCatalogue) {
  TPrefix Prefix;
  std::string Conn;
  HV_CATALOGUE_CONNECTION(Conn, CatalogueProduct::PostgreSQL, Prefix.Dir() + "/catalogue.db");
  ASSERT_EQ(BuildArchive(Conn, {{3, 2, 1, 1024, "D:\\V3.RER"}}), "");
  const char *Port = std::getenv("HV_PG_PORT");
  ASSERT_NE(Port, nullptr) << "HV_PG_PORT names the PostgreSQL server's port";
  const std::string Ini = Prefix.Dir() + "/odbc.ini";
  std::ofstream(Ini) << "[hvdb]\nDriver=PostgreSQL ANSI\nServername=127.0.0.1\nPort=" << Port
                     << "\nDatabase=hvdb\nUsername=hv\nPassword=xq\n";
  const char *Old = std::getenv("ODBCINI");
  const std::optional<std::string> Saved = Old ? std::optional<std::string>(Old) : std::nullopt;
  setenv("ODBCINI", Ini.c_str(), 1);
  TChildResult R = RunHvexport({"--dsn", "DIAG", "list"});
  Saved ? setenv("ODBCINI", Saved->c_str(), 1) : unsetenv("ODBCINI");

  EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
  EXPECT_EQ(R.Out.rfind("Trying dialog connect ...\nError: SQL: Select volumes: ", 0), 0u) << R.Out;
  EXPECT_TRUE(Has(R.Out, "\"hv_volumes\" does not exist")) << R.Out;
  EXPECT_FALSE(Has(R.Out, "Connected"));
}

// Ctrl-C in the middle of a volume: the object in hand is finished, the
// volume ends with "LIMIT reached" and no entry, and no further volume starts.
TEST(CliInterrupt, CtrlCEndsTheVolumeWithLimitReached) {
  CliArchive A;
  const int32_t Big = 20000;
  ASSERT_EQ(A.Make(SqliteConnectionString(A.Prefix.Dir() + "/catalogue.db"),
                   {{1, Big, 6, true}, {2, 16, 6, true}}),
            "");
  // An earlier export of the volume is forgotten when its run starts.
  ASSERT_TRUE(Settings.Set("ExportedVolumes", "1", "20000"));
  CChild Child;
  ASSERT_TRUE(Child.Start(HvexportPath(), {"export", "1", "2"}));
  ASSERT_TRUE(Child.WaitForOutput("Begin exporting volume objects ...\n"));
  Child.Kill(SIGINT);
  TChildResult R = Child.Finish();
  EXPECT_EQ(R.ExitCode, 130) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Out, "\nLIMIT reached\nFATAL ERROR: LIMIT reached\n")) << R.Out;
  EXPECT_TRUE(Has(R.Out, "Summary: 0 of 2 volumes completed; failed: 1; not started: 2\n"));
  EXPECT_TRUE(Has(R.Err, "interrupted"));
  EXPECT_FALSE(Has(R.Out, "Volume 2: Enumerating"));
  EXPECT_EQ(A.Exported(1), "none");
  size_t Written = Lines(ReadFile(A.ExportHost() + "/V0000000001_export.csv").value_or(""));
  EXPECT_GE(Written, 1u);
  EXPECT_LT(Written, size_t(Big));
  EXPECT_TRUE(Has(A.LogText(), "FATAL ERROR: LIMIT reached\r\n"));
}

} // namespace
