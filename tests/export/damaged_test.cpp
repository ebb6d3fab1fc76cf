//===- tests/export/damaged_test.cpp - Exports from damaged images --------===//
//
// Runs ExportVolume on images whose reads fail in the kernel: a FUSE file
// system (tests/support/fuse_faults.h) passes the image through and fails
// reads of chosen objects with EIO, for good or the first time only; and
// on images that end too soon. Checks what the run leaves (the files, the
// index and failed files, the settings) against a run of the same volume
// from the undamaged image, and what it says.
//
//===----------------------------------------------------------------------===//
#include "core/settings.h"
#include "db/db.h"
#include "export/export.h"
#include "os/ini.h"
#include "tests/export/support/temp_dir.h"
#include "tests/export/support/test_archive.h"
#include "tests/export/support/test_catalogue.h"
#include "tests/export/support/test_host.h"
#include "tests/support/catalogue_test.h"
#include "tests/support/fuse_faults.h"
#include "verify/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kVolume = 42;
constexpr int32_t kBlobTime = 1487766896;
const std::string kEio = "NtError=1117, Input/output error";
const std::string kEof = "Os: File EOF";

std::string Pattern(size_t Size, int Seed) {
  std::string Bytes(Size, '\0');
  for (size_t I = 0; I < Size; ++I)
    Bytes[I] = static_cast<char>((I * 31 + static_cast<size_t>(Seed) * 7 + I / 97) & 0xFF);
  return Bytes;
}

std::string Imploded() {
  return ReadFileBytes(std::string(HV_COMPRESS_FIXTURES) + "/text.txt.binary-4096.imp");
}

// Six objects: text, an image, a compressed one, text, a compressed one and
// one of another class, each a few KiB and unlike the others.
std::vector<TTestObject> Objects() {
  return {
      {TestKey(1), 8184, Pattern(3000, 1), kBlobTime, {}, {}, {{2062, "Smith"}}},
      {TestKey(2), 8192, Pattern(6000, 2), kBlobTime, {}, {}, {}},
      {TestKey(3), 8185, Imploded(), kBlobTime, {}, {}, {}},
      {TestKey(4), 8184, Pattern(2000, 4), kBlobTime, {}, {}, {}},
      {TestKey(5), 8185, Imploded(), kBlobTime, {}, {}, {}},
      {TestKey(6), 7, Pattern(500, 6), kBlobTime, {}, {}, {}},
  };
}

std::string Key(int N) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "0x%02X000102030405060708090A0B0C0D0E", N);
  return Text;
}

// The files of a directory as name and contents.
std::map<std::string, std::string> DirectoryFiles(const fs::path &Dir) {
  std::map<std::string, std::string> Files;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Dir))
    Files[Entry.path().filename().string()] = ReadFileBytes(Entry.path().string());
  return Files;
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  for (size_t From = 0; From < Text.size();) {
    size_t End = Text.find("\r\n", From);
    End = End == std::string::npos ? Text.size() : End + 2;
    Out.push_back(Text.substr(From, End - From));
    From = End;
  }
  return Out;
}

// The lines (or files) of the reference run but those of the objects
// Skipped (1-based, in order).
std::vector<std::string> LinesWithout(const std::vector<std::string> &All,
                                      const std::vector<int> &Skipped) {
  std::vector<std::string> Kept;
  for (size_t I = 0; I < All.size(); ++I)
    if (std::find(Skipped.begin(), Skipped.end(), static_cast<int>(I) + 1) == Skipped.end())
      Kept.push_back(All[I]);
  return Kept;
}

std::map<std::string, std::string> FilesWithout(std::map<std::string, std::string> All,
                                                const std::vector<int> &Skipped) {
  for (int N : Skipped)
    for (auto It = All.begin(); It != All.end();)
      It = It->first.rfind(Key(N), 0) == 0 ? All.erase(It) : std::next(It);
  return All;
}

std::string Join(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines)
    Text += Line;
  return Text;
}

class TVerifyRecorder : public TVerifyHost {
public:
  void ShowMessage(const std::string &Text) override { Messages.push_back(Text); }
  bool StopRequested() override { return false; }
  std::vector<std::string> Messages;
};

class DamagedImage : public ::testing::TestWithParam<CatalogueProduct> {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    std::string Connection;
    HV_CATALOGUE_CONNECTION(Connection, GetParam(), Temp.Path + "/catalogue.db");
    ASSERT_NO_FATAL_FAILURE(
        OpenTestCatalogue(Builder, Db, Db2, TablePrefix, GetParam(), Connection));
    fs::create_directories(Temp.Path + "/images");
    std::string Error;
    ASSERT_TRUE(WriteTestVolume(Builder, kVolume, ImagePath(), Objects(), Error)) << Error;
    // Where each object lies in the image, for the faults.
    const std::string Image = ReadFileBytes(ImagePath());
    size_t From = 0;
    for (const TTestObject &Object : Objects()) {
      size_t At = Image.find(Object.Data, From);
      ASSERT_NE(At, std::string::npos);
      Places.push_back(static_cast<int64_t>(At));
      From = At + Object.Data.size();
    }
    // The undamaged run, for what each later run must match.
    ASSERT_EQ(Export(ImagePath(), Temp.Path + "/reference"), TRunOutcome::Complete);
    ReferenceFiles = DirectoryFiles(Temp.Path + "/reference/V0000000042");
    ReferenceLines = Lines(ReadFileBytes(Temp.Path + "/reference/V0000000042_export.csv"));
    ASSERT_EQ(ReferenceLines.size(), 6u);
    Host.Messages.clear();
  }

  std::string ImagePath() const { return Temp.Path + "/images/V42.rer"; }
  std::string MountedImage() const { return Temp.Path + "/mnt/V42.rer"; }
  std::string ExportDir() const { return Temp.Path + "/exp"; }
  std::string VolumeDir() const { return ExportDir() + "/V0000000042"; }
  std::string IndexPath() const { return ExportDir() + "/V0000000042_export.csv"; }
  std::string FailedPath() const { return ExportDir() + "/V0000000042_failed.csv"; }

  // A byte in the middle of object N (1-based) fails.
  TReadFault FaultIn(int N, bool Once = false) const {
    const int64_t Size = static_cast<int64_t>(Objects()[N - 1].Data.size());
    return {"V42.rer", Places[N - 1] + Size / 2, 1, Once};
  }

  // Mounts the image directory with Faults; false (the test skips) where
  // FUSE cannot be had.
  bool MountWith(const std::vector<TReadFault> &Faults) {
    std::string Why;
    if (Mount.Mount(Temp.Path + "/images", Temp.Path + "/mnt", Faults, Why))
      return true;
    SkipReason = Why;
    return false;
  }

  TRunOutcome Export(const std::string &Image, const std::string &Dir, bool KeepGoing = false) {
    fs::create_directories(Dir);
    TExportInputs In{kVolume, Dir, Image, 6};
    In.KeepGoing = KeepGoing;
    TCatalogue Catalogue{Db, Db2, TablePrefix};
    TSettings RunSettings(Settings);
    const bool Completed = ExportVolume(In, Catalogue, RunSettings, Run, Host);
    EXPECT_EQ(Completed, Run.Outcome == TRunOutcome::Complete);
    return Run.Outcome;
  }

  // The failed file's line of object N.
  std::string FailedLine(int N, const std::string &Reason) const {
    const TTestObject Object = Objects()[N - 1];
    return Key(N) + "|" + std::to_string(Places[N - 1] / 1024) + "|" +
           std::to_string(Places[N - 1] % 1024) + "|" + std::to_string(Object.Data.size()) + "|" +
           std::to_string(Object.Class) + "|" + Reason + "|\r\n";
  }

  std::string Recorded() { return Settings.Get("ExportedVolumes", "42", "none"); }

  // The findings of a verification of the export against Image.
  std::vector<std::string> Verify(const std::string &Image, TVerifyOutcome &Outcome) {
    TVerifyInputs In{kVolume, ExportDir(), Image, 6};
    TCatalogue Catalogue{Db, Db2, TablePrefix};
    TVerifyRecorder Recorder;
    VerifyVolume(In, Catalogue, Recorder, Outcome);
    if (Recorder.Messages.size() < 2)
      return Recorder.Messages;
    return {Recorder.Messages.begin() + 1, Recorder.Messages.end() - 1};
  }

  TTempDir Temp;
  std::string SettingsPath = Temp.Path + "/Tollvex.cfg";
  COsIni Settings{SettingsPath.c_str()};
  CCatalogueBuilder Builder;
  CDatabase Db, Db2;
  std::string TablePrefix;
  TExportRun Run;
  TTestHost Host{Run, Settings};
  std::vector<int64_t> Places;
  std::map<std::string, std::string> ReferenceFiles;
  std::vector<std::string> ReferenceLines;
  std::string SkipReason;
  TFaultyMount Mount; // unmounted before the directory goes
};

// Objects 2 (stored) and 5 (compressed, read ahead) fail for good: with
// KeepGoing both are skipped after two more reads each, the rest is the
// undamaged run's; a later run from the restored image completes.
TEST_P(DamagedImage, KeepGoingSkipsUnreadableObjectsAndALaterRunCompletes) {
  if (!MountWith({FaultIn(2), FaultIn(5)}))
    GTEST_SKIP() << SkipReason;
  std::ofstream(FailedPath()) << "an earlier run's list\r\n";
  EXPECT_EQ(Export(MountedImage(), ExportDir(), true), TRunOutcome::Partial);

  EXPECT_EQ(Run.SkippedCount, 2);
  EXPECT_EQ(DirectoryFiles(VolumeDir()), FilesWithout(ReferenceFiles, {2, 5}));
  EXPECT_EQ(ReadFileBytes(IndexPath()), Join(LinesWithout(ReferenceLines, {2, 5})));
  EXPECT_EQ(ReadFileBytes(FailedPath()), FailedLine(2, kEio) + FailedLine(5, kEio));
  const std::string Retry2 =
      "NOTE: Reading object " + Key(2) + " failed, E=" + kEio + "; trying again";
  const std::string Retry5 =
      "NOTE: Reading object " + Key(5) + " failed, E=" + kEio + "; trying again";
  EXPECT_EQ(Host.Messages,
            (std::vector<std::string>{
                "Volume 42: Enumerating objects ...", "Enum complete: found 6 objects.",
                "Begin exporting volume objects ...", Retry2, Retry2,
                "Object " + Key(2) + " skipped: Os.Read RER Volume failed, E=" + kEio, Retry5,
                Retry5, "Object " + Key(5) + " skipped: Os.Read RER Volume failed, E=" + kEio,
                "Export of volume 42 incomplete: 2 of 6 objects could not be read, listed in " +
                    ExportDir() + "\\V0000000042_failed.csv",
                "ObjCnt=4, C8184=2, C8185=1, C8192=0, PropCnt=1, UNKN=0"}));
  EXPECT_EQ(Recorded(), "none");
  EXPECT_EQ(Host.Cells[kVolume], 0);

  // The image restored: every object as usual, the failed file gone.
  Mount.Unmount();
  ASSERT_TRUE(MountWith({}));
  Host.Messages.clear();
  EXPECT_EQ(Export(MountedImage(), ExportDir(), true), TRunOutcome::Complete);
  EXPECT_EQ(DirectoryFiles(VolumeDir()), ReferenceFiles);
  EXPECT_EQ(ReadFileBytes(IndexPath()), Join(ReferenceLines));
  EXPECT_FALSE(fs::exists(FailedPath()));
  EXPECT_EQ(Recorded(), "6");
  EXPECT_EQ(Host.Messages.end()[-1], "ObjCnt=6, C8184=2, C8185=2, C8192=1, PropCnt=1, UNKN=0");
}

// Without KeepGoing the first object that stays unreadable ends the run,
// and the message names it and its place.
TEST_P(DamagedImage, WithoutKeepGoingTheFirstUnreadableObjectStopsTheRun) {
  if (!MountWith({FaultIn(2), FaultIn(5)}))
    GTEST_SKIP() << SkipReason;
  EXPECT_EQ(Export(MountedImage(), ExportDir()), TRunOutcome::Failed);

  const std::string Failure = "Os.Read RER Volume failed, E=" + kEio + "; object " + Key(2) +
                              " at byte " + std::to_string(Places[1]) + " of " + MountedImage();
  ASSERT_GE(Host.Messages.size(), 2u);
  EXPECT_EQ(Host.Messages.end()[-2], Failure);
  EXPECT_EQ(Host.Messages.end()[-1], "FATAL ERROR: " + Failure);
  EXPECT_EQ(std::count_if(Host.Messages.begin(), Host.Messages.end(),
                          [](const std::string &M) { return M.rfind("NOTE: Reading", 0) == 0; }),
            2);
  EXPECT_EQ(ReadFileBytes(IndexPath()), ReferenceLines[0]);
  EXPECT_FALSE(fs::exists(FailedPath()));
  EXPECT_EQ(Recorded(), "none");
}

// A read that fails once and then answers: said once, and the object is
// exported as usual; the compressed one's first read is the read-ahead's.
TEST_P(DamagedImage, ReadThatFailsOnceIsTriedAgainAndSucceeds) {
  if (!MountWith({FaultIn(2, true), FaultIn(5, true)}))
    GTEST_SKIP() << SkipReason;
  EXPECT_EQ(Export(MountedImage(), ExportDir()), TRunOutcome::Complete);

  EXPECT_EQ(DirectoryFiles(VolumeDir()), ReferenceFiles);
  EXPECT_EQ(ReadFileBytes(IndexPath()), Join(ReferenceLines));
  std::vector<std::string> Notes;
  for (const std::string &M : Host.Messages)
    if (M.rfind("NOTE: Reading", 0) == 0)
      Notes.push_back(M);
  EXPECT_EQ(Notes,
            (std::vector<std::string>{
                "NOTE: Reading object " + Key(2) + " failed, E=" + kEio + "; trying again",
                "NOTE: Reading object " + Key(5) + " failed, E=" + kEio + "; trying again"}));
  EXPECT_EQ(Recorded(), "6");
  EXPECT_FALSE(fs::exists(FailedPath()));
}

// [Main] ReadRetries=0: no read is made again; [Main] KeepGoing=1 skips as
// the option does.
TEST_P(DamagedImage, SettingsTurnRetriesOffAndKeepGoingOn) {
  if (!MountWith({FaultIn(2)}))
    GTEST_SKIP() << SkipReason;
  Settings.Set("Main", "ReadRetries", "0");
  Settings.Set("Main", "KeepGoing", "1");
  EXPECT_EQ(Export(MountedImage(), ExportDir()), TRunOutcome::Partial);
  EXPECT_EQ(std::count_if(Host.Messages.begin(), Host.Messages.end(),
                          [](const std::string &M) { return M.rfind("NOTE: Reading", 0) == 0; }),
            0);
  EXPECT_EQ(ReadFileBytes(FailedPath()), FailedLine(2, kEio));
  EXPECT_EQ(DirectoryFiles(VolumeDir()), FilesWithout(ReferenceFiles, {2}));
}

// An image that ends inside object 5 and before object 6: both are skipped
// at once (bytes past the end never come back), the others exported.
TEST_P(DamagedImage, TruncatedImageSkipsTheObjectsPastItsEnd) {
  const std::string Short = Temp.Path + "/short.rer";
  fs::copy_file(ImagePath(), Short);
  fs::resize_file(Short, static_cast<uintmax_t>(Places[4] + 10));
  Settings.Set("Main", "Manifest", "1");
  EXPECT_EQ(Export(Short, ExportDir(), true), TRunOutcome::Partial);

  EXPECT_EQ(DirectoryFiles(VolumeDir()), FilesWithout(ReferenceFiles, {5, 6}));
  EXPECT_EQ(ReadFileBytes(IndexPath()), Join(LinesWithout(ReferenceLines, {5, 6})));
  EXPECT_EQ(ReadFileBytes(FailedPath()), FailedLine(5, kEof) + FailedLine(6, kEof));
  // The manifest names the files written: four objects and the index.
  const std::string Manifest = ReadFileBytes(ExportDir() + "/V0000000042_manifest-sha256.txt");
  EXPECT_EQ(std::count(Manifest.begin(), Manifest.end(), '\n'), 5) << Manifest;
  EXPECT_EQ(Manifest.find(Key(5)), std::string::npos);
  EXPECT_EQ(Manifest.find(Key(6)), std::string::npos);
  // Verified against the image it was made from: partial, and else clean;
  // a file left where a skipped object would be is no part of the export.
  TVerifyOutcome Outcome;
  EXPECT_EQ(Verify(Short, Outcome),
            (std::vector<std::string>{"V0000000042: partial export: 2 objects listed as failed"}));
  EXPECT_EQ(Outcome.Objects, 6);
  EXPECT_EQ(Outcome.Findings, 1);
  std::ofstream(VolumeDir() + "/" + Key(6) + ".7") << "stray";
  EXPECT_EQ(Verify(Short, Outcome),
            (std::vector<std::string>{"V0000000042: partial export: 2 objects listed as failed",
                                      "V0000000042: extra: V0000000042\\" + Key(6) + ".7"}));
  EXPECT_EQ(std::count_if(Host.Messages.begin(), Host.Messages.end(),
                          [](const std::string &M) { return M.rfind("NOTE: Reading", 0) == 0; }),
            0);
  EXPECT_EQ(Host.Messages.end()[-2],
            "Export of volume 42 incomplete: 2 of 6 objects could not be read, listed in " +
                ExportDir() + "\\V0000000042_failed.csv");
}

INSTANTIATE_TEST_SUITE_P(Catalogues, DamagedImage,
                         ::testing::Values(CatalogueProduct::SQLite, CatalogueProduct::MariaDB),
                         [](const ::testing::TestParamInfo<CatalogueProduct> &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });

} // namespace
