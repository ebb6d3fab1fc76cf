//===- tests/cli/damaged_test.cpp - hvexport on damaged images ------------===//
//
// The real hvexport program on a demo archive whose images are read through
// a FUSE file system that fails reads of a chosen byte with EIO
// (tests/support/fuse_faults.h): --keep-going skips the object and exits 3,
// --jobs shows the volume as partial in its summary, without the option the
// volume fails, and once the image is whole again the volume completes and
// its failed file goes.
//
//===----------------------------------------------------------------------===//
#include "core/program.h"
#include "os/os.h"
#include "tests/cli/support/cli_child.h"
#include "tests/gui/support/app_fixture.h"
#include "tests/support/catalogue_test.h"
#include "tests/support/fuse_faults.h"
#include "tests/support/settings_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Fields(const std::string &Line) {
  std::vector<std::string> Out;
  for (size_t From = 0, Bar; (Bar = Line.find('|', From)) != std::string::npos; From = Bar + 1)
    Out.push_back(Line.substr(From, Bar - From));
  return Out;
}

class CliDamaged : public ::testing::TestWithParam<CatalogueProduct> {
protected:
  // Volumes 1 (24 objects) and 2 (16); the images are read through FUSE
  // at drive D's HV folder, the byte in the middle of volume 1's failing.
  void SetUp() override {
    std::string Connection;
    HV_CATALOGUE_CONNECTION(Connection, GetParam(), Prefix.Dir() + "/catalogue.db");
    ASSERT_EQ(MakeCliArchive(Prefix.Dir(), Connection, {{1, 24, 6, true}, {2, 16, 6, true}}), "");
    Drive = Prefix.Dir() + "/drives/d";
    fs::rename(Drive + "/HV", Drive + "/HV-disk");
    Bad = static_cast<int64_t>(fs::file_size(Drive + "/HV-disk/V0000000001.RER") / 2);
    std::string Why;
    if (!Mount.Mount(Drive + "/HV-disk", Drive + "/HV", {{"V0000000001.RER", Bad, 1, false}}, Why))
      GTEST_SKIP() << Why;
  }

  // The image whole again: the folder itself in place of the mount.
  void Restore() {
    Mount.Unmount();
    fs::remove(Drive + "/HV");
    fs::rename(Drive + "/HV-disk", Drive + "/HV");
  }

  std::string Exported(int32_t Volume) const {
    return Settings.Get("ExportedVolumes", std::to_string(Volume).c_str(), "none");
  }
  std::string ExportDir() const { return Prefix.Dir() + "/drives/e/HvExport"; }
  std::string FailedPath() const { return ExportDir() + "/V0000000001_failed.csv"; }

  // The failed file holds one line, of the object that holds the bad byte,
  // which has neither a file nor an index line.
  void ExpectOneObjectListed() {
    const std::string Failed = ReadFile(FailedPath()).value_or("");
    ASSERT_EQ(std::count(Failed.begin(), Failed.end(), '\n'), 1) << Failed;
    const std::vector<std::string> F = Fields(Failed);
    ASSERT_EQ(F.size(), 6u) << Failed;
    const int64_t Start = std::stoll(F[1]) * 1024 + std::stoll(F[2]);
    EXPECT_LE(Start, Bad);
    EXPECT_GT(Start + std::stoll(F[3]), Bad);
    EXPECT_EQ(F[5], "NtError=1117, Input/output error");
    EXPECT_EQ(Failed.substr(Failed.size() - 3), "|\r\n");
    const std::string Index = ReadFile(ExportDir() + "/V0000000001_export.csv").value_or("");
    EXPECT_EQ(std::count(Index.begin(), Index.end(), '\n'), 23);
    EXPECT_FALSE(Has(Index, F[0]));
    for (const auto &[Name, Bytes] : Tree(ExportDir() + "/V0000000001"))
      EXPECT_FALSE(Has(Name, F[0])) << Name;
    EXPECT_EQ(Tree(ExportDir() + "/V0000000001").size(), 23u);
  }

  TPrefix Prefix;
  std::string Drive;
  int64_t Bad = 0;
  TFaultyMount Mount; // unmounted before the prefix goes
};

// One after the other and with --jobs: volume 1 partial (exit 3), volume 2
// complete; then the restored image completes volume 1.
TEST_P(CliDamaged, KeepGoingExitsThreeAndARunAfterTheRestoreCompletes) {
  for (const char *Jobs : {"1", "2"}) {
    SCOPED_TRACE(Jobs);
    TChildResult R = RunHvexport({"export", "1", "2", "--keep-going", "--jobs", Jobs});
    EXPECT_EQ(R.ExitCode, 3) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Out, "Summary: 1 of 2 volumes completed; partial: 1 (1 object not read)\n"))
        << R.Out;
    EXPECT_TRUE(Has(R.Out, "Export of volume 1 incomplete: 1 of 24 objects could not be read, "
                           "listed in E:\\HvExport\\V0000000001_failed.csv\n"))
        << R.Out;
    EXPECT_EQ(Exported(1), "none");
    EXPECT_EQ(Exported(2), "16");
    ASSERT_NO_FATAL_FAILURE(ExpectOneObjectListed());
  }
  TChildResult Pending = RunHvexport({"list", "--pending", "--numbers"});
  EXPECT_EQ(Pending.Out, "1\n");
  // The journal keeps what the partial run left out, for status and the
  // cluster script's summary.
  TChildResult Status = RunHvexport({"status", "1", "--format", "csv"});
  EXPECT_TRUE(Has(Status.Out, ",partial,")) << Status.Out;
  EXPECT_TRUE(Has(Status.Out, "1,true,24,,partial,")) << Status.Out;
  EXPECT_TRUE(Has(Status.Out, ",jobs worker,23,")) << Status.Out; // the objects exported
  EXPECT_TRUE(Has(Status.Out, ",\"Export of volume 1 incomplete: 1 of 24 objects could not be "
                              "read, listed in E:\\HvExport\\V0000000001_failed.csv\","))
      << Status.Out;

  Restore();
  TChildResult R = RunHvexport({"export", "1", "--keep-going"});
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Out, "Summary: 1 of 1 volumes completed\n")) << R.Out;
  EXPECT_EQ(Exported(1), "24");
  EXPECT_FALSE(fs::exists(FailedPath()));
  EXPECT_EQ(Tree(ExportDir() + "/V0000000001").size(), 24u);
}

// Without --keep-going the volume fails at the object (exit 1), as it
// always did, naming it.
TEST_P(CliDamaged, WithoutKeepGoingTheVolumeFails) {
  TChildResult R = RunHvexport({"export", "1", "2"});
  EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Out, "FATAL ERROR: Os.Read RER Volume failed, E=NtError=1117, Input/output "
                         "error; object 0x"))
      << R.Out;
  EXPECT_TRUE(Has(R.Out, "Summary: 1 of 2 volumes completed; failed: 1\n")) << R.Out;
  EXPECT_FALSE(fs::exists(FailedPath()));
  EXPECT_EQ(Exported(1), "none");
}

INSTANTIATE_TEST_SUITE_P(Catalogues, CliDamaged,
                         ::testing::Values(CatalogueProduct::SQLite, CatalogueProduct::MariaDB),
                         [](const auto &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });

} // namespace
