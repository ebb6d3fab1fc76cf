//===- tests/cli/verify_test.cpp - hvexport verify on demo archives -------===//
//
// The real hvexport exports a demo archive (SQLite and MariaDB catalogues),
// then verifies it: clean as exported, and after each of a table of changes
// (object file, directory, index, catalogue, image) with its finding and
// status 1. Bad arguments give status 2 before anything runs.
//
//===----------------------------------------------------------------------===//
#include "cli/args.h"
#include "core/program.h"
#include "os/os.h"
#include "tests/cli/support/cli_child.h"
#include "tests/gui/support/app_fixture.h"
#include "tests/support/catalogue_test.h"
#include "tests/support/settings_file.h"
#include "tools/demo/demo_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

// The first file of a volume directory with the given extension.
std::string FirstWith(const std::string &Dir, const std::string &Extension) {
  // directory_iterator has no fixed order, so the names are sorted to pick the same file on every
  // run; the result is empty when no file has the extension.
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(Dir))
    if (Entry.path().extension() == Extension)
      Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names.empty() ? std::string() : Names.front();
}

// Runs once per catalogue product; each test gets a fresh prefix, and SetUp writes the
// three-volume demo archive under it.
class CliVerify : public ::testing::TestWithParam<CatalogueProduct> {
protected:
  void SetUp() override {
    // ASSERT_NO_FATAL_FAILURE is needed because an ASSERT inside MakeArchive returns only from
    // that helper, and SetUp would otherwise go on.
    HV_CATALOGUE_CONNECTION(Conn, GetParam(), Prefix.Dir() + "/catalogue.db");
    ASSERT_NO_FATAL_FAILURE(MakeArchive());
  }

  void MakeArchive() { ASSERT_EQ(MakeCliArchive(Prefix.Dir(), Conn, ThreeVolumes()), ""); }

  // Host directories that the program sees as drives: drives/e/HvExport is what the output names
  // E:\HvExport, and drives/d/HV/V0000000001.RER is D:\HV\V0000000001.RER.
  std::string ExportHost() const { return Prefix.Dir() + "/drives/e/HvExport"; }
  std::string VolumeDir() const { return ExportHost() + "/V0000000001"; }
  std::string IndexHost() const { return ExportHost() + "/V0000000001_export.csv"; }
  std::string ImageHost() const { return Prefix.Dir() + "/drives/d/HV/V0000000001.RER"; }

  TPrefix Prefix;
  std::string Conn;
};

// Volumes 1 and 2 are exported, then the settings and the export tree are taken as snapshots, so
// that verify can be shown to change neither.
TEST_P(CliVerify, CleanExportVerifiesCleanAndWritesOnlyTheLog) {
  ASSERT_EQ(RunHvexport({"export", "1", "2"}).ExitCode, 0);
  const std::string SettingsBefore = ReadFile(kSettingsPath).value_or("");
  const auto FilesBefore = Tree(ExportHost());

  TChildResult R = RunHvexport({"verify", "--exported"});
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  const char *const Lines[] = {
      "V0000000001: verifying 24 objects of D:\\HV\\V0000000001.RER against "
      "E:\\HvExport\\V0000000001\n",
      "V0000000001: 24 objects verified, 0 findings\n",
      "V0000000002: verifying 40 objects of D:\\HV\\V0000000002.RER against "
      "E:\\HvExport\\V0000000002\n",
      "V0000000002: 40 objects verified, 0 findings\n",
      "Summary: 2 of 2 volumes verified clean\n",
  };
  // Each line is searched from where the previous one was found, so the lines must appear in this
  // order, with other output allowed between them.
  size_t At = 0;
  for (const char *Line : Lines) {
    size_t Found = R.Out.find(Line, At);
    EXPECT_NE(Found, std::string::npos) << "missing or out of order: " << Line << R.Out;
    if (Found != std::string::npos)
      At = Found;
  }
  // Only volumes 1 and 2 have a recorded export, so --exported must not touch volume 3.
  EXPECT_FALSE(Has(R.Out, "V0000000003")) << "volume 3 has no export recorded";
  EXPECT_EQ(ReadFile(kSettingsPath).value_or(""), SettingsBefore);
  EXPECT_EQ(Tree(ExportHost()), FilesBefore);
  // The log uses CRLF line ends, unlike stdout, and holds the same verify lines.
  std::string Log = ReadFile(kLogPath).value_or("");
  EXPECT_TRUE(Has(Log, "\r\nBrennic / Halvestor object exporter - 1.40 - hvexport command line\r\n"
                       "Connected: DMBS="));
  EXPECT_TRUE(Has(Log, "V0000000002: 40 objects verified, 0 findings\r\n"
                       "Summary: 2 of 2 volumes verified clean\r\n"))
      << Log;
}

// One change each, on a fresh archive and export, and its finding.
TEST_P(CliVerify, EachChangeGivesItsFindingAndStatusOne) {
  // Each Change alters a fresh export of volume 1 and returns the finding line that verify must
  // print for it.
  struct Case {
    const char *What;
    std::function<std::string()> Change; // returns the finding's line
  };
  const Case Cases[] = {
      {"changed byte",
       [&] {
         std::string Name = FirstWith(VolumeDir(), ".tif");
         // Opened for both reading and writing, so the byte at offset 5 is changed in place; the
         // seekp after get sets the write position back to 5.
         std::fstream F(VolumeDir() + "/" + Name, std::ios::in | std::ios::out | std::ios::binary);
         F.seekg(5);
         char C = static_cast<char>(F.get());
         F.seekp(5);
         // XOR with 0x20 flips one bit, so the byte always changes: for example 0x41 becomes 0x61.
         F.put(static_cast<char>(C ^ 0x20));
         return "V0000000001: differs: V0000000001\\" + Name + ": byte 5 is not the image's\n";
       }},
      {"missing file",
       [&] {
         std::string Name = FirstWith(VolumeDir(), ".8200");
         fs::remove(VolumeDir() + "/" + Name);
         return "V0000000001: missing: V0000000001\\" + Name + "\n";
       }},
      {"extra file",
       [&] {
         std::ofstream(VolumeDir() + "/stray.txt") << "x";
         return std::string("V0000000001: extra: V0000000001\\stray.txt\n");
       }},
      {"cut index",
       [&] {
         // Keeps the first 10 CRLF-ended lines; volume 1 has 24 objects, so 24 - 10 = 14 have no
         // line, as the expected finding says.
         std::string Index = ReadFile(IndexHost()).value_or("");
         size_t At = 0;
         for (int I = 0; I < 10; ++I)
           At = Index.find("\r\n", At) + 2;
         std::ofstream(IndexHost(), std::ios::binary | std::ios::trunc) << Index.substr(0, At);
         return std::string("V0000000001: index line 11: missing: the index ends after 10 "
                            "lines, 14 objects have no line\n");
       }},
      {"changed property in the catalogue",
       [&] {
         CCatalogueBuilder Builder;
         // EXPECT is used instead of ASSERT because an ASSERT inside a lambda that returns a
         // string does not compile.
         EXPECT_EQ(Builder.Open(Conn.c_str(), GetParam()), 0) << Builder.ErrorText();
         EXPECT_EQ(
             Builder.Execute("UPDATE hv_properties SET otValue='CHANGED' WHERE otNameID=2062"), 0)
             << Builder.ErrorText();
         std::string Line = ReadFile(IndexHost()).value_or("");
         Line = Line.substr(0, Line.find("\r\n"));
         // Only fields followed by a '|' are collected; Fields.at(10) is the eleventh field, the
         // index's value for property 2062, and at() throws if the line is shorter.
         std::vector<std::string> Fields;
         for (size_t From = 0, Bar; (Bar = Line.find('|', From)) != std::string::npos;
              From = Bar + 1)
           Fields.push_back(Line.substr(From, Bar - From));
         return "V0000000001: index line 1: differs: property 2062 is '" + Fields.at(10) +
                "', expected 'CHANGED'\n";
       }},
      {"truncated image",
       [&] {
         // Cuts 10 bytes off the image; only the start of the finding is matched, and the rest of
         // the line is not checked.
         uintmax_t Size = fs::file_size(ImageHost());
         fs::resize_file(ImageHost(), Size - 10);
         return std::string("V0000000001: image too short: ");
       }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Each case rebuilds the archive and clears the export, so no change carries over into the
    // next case.
    ASSERT_NO_FATAL_FAILURE(MakeArchive());
    fs::remove_all(ExportHost());
    fs::create_directories(ExportHost());
    ASSERT_EQ(RunHvexport({"export", "1"}).ExitCode, 0);
    std::string Finding = C.Change();
    TChildResult R = RunHvexport({"verify", "1"});
    EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Out, Finding)) << Finding << "\n" << R.Out;
    EXPECT_TRUE(Has(R.Out, "Summary: 0 of 1 volumes verified clean; with findings: 1\n")) << R.Out;
  }
}

// With nothing exported, --exported finds no volume and gives status 1, not 0, so an empty run is
// never reported as clean.
TEST_P(CliVerify, NothingExportedOrUnknownVolumeIsNoProof) {
  TChildResult None = RunHvexport({"verify", "--exported"});
  EXPECT_EQ(None.ExitCode, 1) << None.Out;
  EXPECT_TRUE(Has(None.Out, "No volume to verify: no listed volume has a completed export "
                            "recorded\n"))
      << None.Out;

  TChildResult Unknown = RunHvexport({"verify", "77"});
  EXPECT_EQ(Unknown.ExitCode, 1);
  EXPECT_TRUE(Has(Unknown.Out, "Volume 77 is not in the volume list\n"));
  EXPECT_TRUE(Has(Unknown.Out, "Summary: 0 of 1 volumes verified clean; not verified: 77\n"))
      << Unknown.Out;

  // A recorded export whose volume left the list is checked, and fails.
  ASSERT_EQ(RunHvexport({"export", "1"}).ExitCode, 0);
  // Records an export of volume 9, which is not in the list, so --exported checks volume 1 clean
  // and counts 9 as not verified: 1 of 2.
  ASSERT_TRUE(Settings.Set("ExportedVolumes", "9", "6"));
  TChildResult Left = RunHvexport({"verify", "--exported"});
  EXPECT_EQ(Left.ExitCode, 1) << Left.Out;
  EXPECT_TRUE(Has(Left.Out, "V0000000001: 24 objects verified, 0 findings\n")) << Left.Out;
  EXPECT_TRUE(Has(Left.Out, "Volume 9 is not in the volume list\n")) << Left.Out;
  EXPECT_TRUE(Has(Left.Out, "Summary: 1 of 2 volumes verified clean; not verified: 9\n"))
      << Left.Out;
}

// The third argument names each instance after its catalogue product, instead of an index.
INSTANTIATE_TEST_SUITE_P(Catalogues, CliVerify,
                         ::testing::Values(CatalogueProduct::SQLite, CatalogueProduct::MariaDB),
                         [](const auto &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });

TEST(CliVerifyArguments, VerifyFormsParse) {
  TCliOptions Out;
  std::string Error;
  // The repeated 3 is dropped while the first order is kept, giving {3, 1}; --to is accepted
  // together with verify.
  ASSERT_TRUE(ParseCliArguments({"verify", "3", "1", "3", "--to", "E:\\Exp"}, Out, Error)) << Error;
  EXPECT_EQ(Out.Command, TCliCommand::Verify);
  EXPECT_EQ(Out.Volumes, (std::vector<int32_t>{3, 1}));
  EXPECT_FALSE(Out.Exported);
  // Out is reused, so the empty Volumes shows that parsing resets it; "--exp" given before the
  // command still sets Exported.
  ASSERT_TRUE(ParseCliArguments({"--exp", "verify"}, Out, Error)) << Error;
  EXPECT_TRUE(Out.Exported);
  EXPECT_TRUE(Out.Volumes.empty());
}

// Bad arguments: status 2 and the reason, before any connection.
TEST(CliVerifyArguments, BadArgumentsExitTwo) {
  TPrefix Prefix;
  const std::pair<std::vector<std::string>, std::string> Cases[] = {
      {{"verify"}, "'verify' needs volume numbers or '--exported'"},
      {{"verify", "4x"}, "'4x' is not a volume number"},
      {{"verify", "--exported", "3"}, "'--exported' and volume numbers exclude each other"},
      {{"verify", "1", "--dry-run"}, "option '--dry-run' applies to 'export' only"},
      {{"verify", "--pending"}, "option '--pending' applies to 'export' only"},
      {{"export", "1", "--exported"}, "option '--exported' applies to 'verify' only"},
      {{"list", "--exported"}, "option '--exported' applies to 'verify' only"},
      {{"verify", "1"}, "no export directory: give --to DIR"},
  };
  for (const auto &[Args, Reason] : Cases) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    TChildResult R = RunHvexport(Args);
    EXPECT_EQ(R.ExitCode, 2) << R.Out << R.Err;
    // rfind with position 0 matches only at the start, so stderr must begin with "hvexport: " and
    // the reason.
    EXPECT_EQ(R.Err.rfind("hvexport: " + Reason, 0), 0u) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  EXPECT_FALSE(fs::exists(Prefix.Dir() + "/drives/c/Program Files/Brennic/Export.log"));
}

} // namespace
