//===- tests/verify/verify_test.cpp - Proving an export against its source --===//
//
// Exports a generated volume with ExportVolume, then changes one thing (an
// object file, the directory, the index, the catalogue or the image) and
// runs VerifyVolume: a clean export verifies clean, every change gives its
// finding and no clean result, and nothing is written.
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
#include "verify/verify.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The index line of object 7 shows this time as 20170222123456, which holds only because
// SetUpTestSuite sets TZ to UTC.
constexpr int32_t kBlobTime = 1487766896; // 2017-02-22 12:34:56 UTC
// The volume's directory and index names carry this number in ten digits: V0000000042 and
// V0000000042_export.csv.
constexpr int32_t kVolume = 42;
// That is 9437307 bytes, so the second piece runs from byte 8388608 to the end, and byte 8912896,
// changed below, lies inside it.
constexpr size_t kBigSize = 9 * 1024 * 1024 + 123; // more than one 8 MiB piece

// Object 2's bytes come from this fixture. Its expansion gives the 24089 bytes that the findings
// and the index field name.
std::string Fixture(const char *Name) {
  return ReadFileBytes(std::string(HV_COMPRESS_FIXTURES) + "/" + Name);
}

std::string Big() {
  std::string Data(kBigSize, '\0');
  // The byte depends on both its position and its 4096-byte block, so a piece read at the wrong
  // offset differs. The byte-change case recomputes this formula to know the original byte.
  for (size_t I = 0; I < Data.size(); ++I)
    Data[I] = static_cast<char>((I * 7 + I / 4096) & 0xFF);
  return Data;
}

// Every class, an expanded and a kept 8185 object, a group carried over
// three objects, padded fields, an object at otOffset 65535, an empty one
// and one longer than the copy buffer.
std::vector<TTestObject> Volume42() {
  // The objects are exported and listed in this order, so index line N belongs to the N-th object.
  // Object 3's data is not valid implode data, so it is kept as a ".mdz" file. Object 7's eleven
  // bytes lie last in the image.
  return {
      {TestKey(1),
       8184,
       "First document\n",
       kBlobTime,
       {},
       {},
       {{1029, "INV-001"},
        {2048, "AB123"},
        {2049, "12345xyz"},
        {2068, "K42"},
        {2075, "1"},
        {2093, "G1"},
        {9001, "unknown"}}},
      {TestKey(2),
       8185,
       Fixture("text.txt.binary-4096.imp"),
       0,
       {},
       {},
       {{2075, "0"}, {2093, "X"}}},
      {TestKey(3),
       8185,
       "this is not implode data",
       631169999,
       {},
       {},
       {{1029, "kept"}, {2062, std::nullopt}}},
      {TestKey(4), 8192, Big(), -5, {}, {}, {}},
      {TestKey(5), 7, "seven", kBlobTime, uint16_t{65535}, {}, {{1029, "Seven"}}},
      {TestKey(6), 8184, "", kBlobTime, {}, {}, {{2075, "1"}, {2093, "G2"}, {2094, "Z"}}},
      {TestKey(7), 8200, "last object", kBlobTime, {}, {}, {}},
  };
}

// Records what a verification shows; can ask it to stop after object n.
class TVerifyRecorder : public TVerifyHost {
public:
  void ShowMessage(const std::string &Text) override { Messages.push_back(Text); }
  // The volume and the object total, joined by a blank: "42 7" for a run over all of volume 42.
  void InitProgress(int32_t Volume, const TProgress &Progress) override {
    Begun = std::to_string(Volume) + " " + std::to_string(Progress.TotalObjects);
  }
  // Keeps the last count the progress showed, which StopRequested compares with StopAfter.
  void ShowProgress(const TProgressView &View) override { LastChecked = View.ExportedCount; }
  void EndProgress() override { ++Ended; }
  // Never stops while StopAfter is 0. With 2, it stops once the progress has shown two objects,
  // which gives "interrupted after 2 objects".
  bool StopRequested() override { return StopAfter > 0 && LastChecked >= StopAfter; }

  std::vector<std::string> Messages;
  std::string Begun;
  int32_t LastChecked = 0;
  int32_t StopAfter = 0;
  int Ended = 0;
};

// The messages between the opening line and the summary: the findings.
std::vector<std::string> Findings(const std::vector<std::string> &Messages) {
  // A list of fewer than two messages has no opening line and summary to drop, so it is returned
  // as it is.
  if (Messages.size() < 2)
    return Messages;
  return std::vector<std::string>(Messages.begin() + 1, Messages.end() - 1);
}

// Names and contents of every file below Dir, to show nothing was written.
std::vector<std::pair<std::string, std::string>> Tree(const fs::path &Dir) {
  std::vector<std::pair<std::string, std::string>> Files;
  // Non-regular entries are left out, so only file contents and names are compared.
  for (const auto &Entry : fs::recursive_directory_iterator(Dir))
    if (Entry.is_regular_file())
      Files.push_back({Entry.path().string(), ReadFileBytes(Entry.path().string())});
  // Sorted by path, so the comparison before and after does not depend on the order the directory
  // is walked.
  std::sort(Files.begin(), Files.end());
  return Files;
}

void WriteBytes(const std::string &Path, const std::string &Data) {
  // trunc makes shorter data replace the whole file rather than overwrite its start.
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Data;
}

// Each test runs once for each catalogue product that INSTANTIATE_TEST_SUITE_P lists.
class VerifyRun : public ::testing::TestWithParam<CatalogueProduct> {
protected:
  static void SetUpTestSuite() {
    // Times in the index are formatted in the local zone. Fixing it to UTC makes them match the
    // expected text on any machine, and tzset makes the C library read TZ again.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  void SetUp() override {
    std::string Connection;
    // Sets Connection for the product. For SQLite it is the file under Temp, which Tree then sees,
    // so a write to it would show.
    HV_CATALOGUE_CONNECTION(Connection, GetParam(), Temp.Path + "/catalogue.db");
    ASSERT_NO_FATAL_FAILURE(
        OpenTestCatalogue(Builder, Db, Db2, TablePrefix, GetParam(), Connection));
    fs::create_directories(ExportDir);
    std::string Error;
    // Writes volume 42's image at RerPath and its rows in the catalogue. It is called again in
    // EachChangeGivesItsFinding after the rows are deleted.
    ASSERT_TRUE(WriteTestVolume(Builder, kVolume, RerPath, Volume42(), Error)) << Error;
  }

  void Export() {
    TExportRun Run;
    TTestHost Host(Run, Settings);
    // Volume 42, seven objects, written into ExportDir from the image at RerPath.
    TExportInputs In{kVolume, ExportDir, RerPath, 7};
    TCatalogue Catalogue{Db, Db2, TablePrefix};
    TSettings RunSettings(Settings);
    // On failure, the last message the host recorded explains why.
    ASSERT_TRUE(ExportVolume(In, Catalogue, RunSettings, Run, Host))
        << (Host.Messages.empty() ? "" : Host.Messages.back());
  }

  bool Verify(TVerifyRecorder &Host, TVerifyOutcome &Outcome) {
    // The same inputs as Export, so the check covers exactly what Export wrote.
    TVerifyInputs In{kVolume, ExportDir, RerPath, 7};
    TCatalogue Catalogue{Db, Db2, TablePrefix};
    // True only for a clean result. Every finding and every failure gives false.
    return VerifyVolume(In, Catalogue, Host, Outcome);
  }

  std::string File(int Key, const char *Extension) const {
    // The object's file under the volume directory; Extension picks which of its possible names,
    // such as ".md" or ".mdz".
    return VolumeDir + "/" + kTestKeyText[Key] + Extension;
  }
  // The key text of object Key with its hexadecimal digits in lower case.
  static std::string LowerKey(int Key) {
    std::string Text = kTestKeyText[Key];
    for (char &C : Text)
      C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
  }
  // Changes line Number (from 1) of the index file, its CR LF kept.
  void ChangeIndexLine(int Number, const std::function<void(std::string &)> &Change) {
    std::string Index = ReadFileBytes(IndexPath);
    size_t At = 0;
    for (int I = 1; I < Number; ++I)
      At = Index.find("\r\n", At) + 2;
    const size_t End = Index.find("\r\n", At);
    // The line without its CR LF, so a Change that appends puts its text after the last field and
    // the CR LF still ends the line.
    std::string Line = Index.substr(At, End - At);
    Change(Line);
    WriteBytes(IndexPath, Index.substr(0, At) + Line + Index.substr(End));
  }
  std::string Shown(int Key, const char *Extension) const {
    // The name as verify reports it: a backslash between the volume directory and the file.
    return std::string("V0000000042\\") + kTestKeyText[Key] + Extension;
  }
  // The prefix the builder's tables carry, for the raw SQL the cases run.
  std::string Prefix() const { return Builder.TablePrefix(); }

  // Members are built in declaration order: Temp first, because every path below derives from
  // Temp.Path, and SettingsPath before the Settings built from it.
  TTempDir Temp;
  std::string ExportDir = Temp.Path + "/exp";
  std::string VolumeDir = ExportDir + "/V0000000042";
  std::string IndexPath = ExportDir + "/V0000000042_export.csv";
  std::string RerPath = Temp.Path + "/V42.rer";
  std::string SettingsPath = Temp.Path + "/Tollvex.cfg";
  COsIni Settings{SettingsPath.c_str()};
  CCatalogueBuilder Builder;
  CDatabase Db, Db2;
  std::string TablePrefix;
};

TEST_P(VerifyRun, CleanExportVerifiesCleanAndNothingIsWritten) {
  ASSERT_NO_FATAL_FAILURE(Export());
  const auto Before = Tree(Temp.Path);
  TVerifyRecorder Host;
  TVerifyOutcome Outcome;
  EXPECT_TRUE(Verify(Host, Outcome));

  // A clean run shows only the opening line and the summary.
  EXPECT_EQ(Host.Messages,
            (std::vector<std::string>{"V0000000042: verifying 7 objects of " + RerPath +
                                          " against " + ExportDir + "\\V0000000042",
                                      "V0000000042: 7 objects verified, 0 findings"}));
  EXPECT_EQ(Host.Begun, "42 7");
  // The progress reached all seven objects, and EndProgress was called once.
  EXPECT_EQ(Host.LastChecked, 7);
  EXPECT_EQ(Host.Ended, 1);
  EXPECT_EQ(Outcome.Objects, 7);
  EXPECT_EQ(Outcome.Findings, 0);
  EXPECT_FALSE(Outcome.Failed);
  // The whole temporary tree, including the export, the image and a SQLite catalogue file, has the
  // same files with the same bytes.
  EXPECT_EQ(Tree(Temp.Path), Before);
}

// One change each, on a fresh export, and the findings it must give.
TEST_P(VerifyRun, EachChangeGivesItsFinding) {
  struct Case {
    const char *What;
    std::function<void()> Change;
    std::vector<std::string> Findings;
  };
  const std::string Catalogue = Temp.Path + "/catalogue.db";
  const Case Cases[] = {
      {"byte changed in the second piece of a stored object",
       [&] {
         // Object 4 is stored as it is, so its file is compared with the image's bytes.
         std::fstream F(File(4, ".tif"), std::ios::in | std::ios::out | std::ios::binary);
         // 8912896 is 8 MiB plus 512 KiB, inside the second 8 MiB piece.
         F.seekp(8912896);
         // The original byte, recomputed with Big's formula, is XORed with 0x5A, so the written
         // byte surely differs from it.
         F.put('\x5A' ^ static_cast<char>((8912896 * 7 + 8912896 / 4096) & 0xFF));
       },
       {"V0000000042: differs: " + Shown(4, ".tif") + ": byte 8912896 is not the image's"}},
      {"byte changed in an expanded object",
       [&] {
         std::string Text = ReadFileBytes(File(2, ".md"));
         // Flips the low bit of byte 10. The finding names that offset, measured against the
         // expanded object rather than the image.
         Text[10] ^= 1;
         WriteBytes(File(2, ".md"), Text);
       },
       {"V0000000042: differs: " + Shown(2, ".md") + ": byte 10 is not the expanded object's"}},
      {"expanded object cut short",
       [&] { fs::resize_file(File(2, ".md"), 100); },
       {"V0000000042: differs: " + Shown(2, ".md") +
        " has 100 bytes, the object expands to 24089"}},
      {"kept compressed object changed",
       [&] { WriteBytes(File(3, ".mdz"), "this is not implode dat!"); },
       {"V0000000042: differs: " + Shown(3, ".mdz") + ": byte 23 is not the image's"}},
      {"missing file",
       [&] { fs::remove(File(5, ".7")); },
       {"V0000000042: missing: " + Shown(5, ".7")}},
      {"missing expanded file",
       [&] { fs::remove(File(2, ".md")); },
       {"V0000000042: missing: " + Shown(2, ".md")}},
      {"extra files and a directory",
       [&] {
         // Four entries the index does not name: a plain file, a ".mdz" beside expanded object 2's
         // ".md", a ".8184" name for object 1 whose file is ".md", and a directory.
         WriteBytes(VolumeDir + "/notes.txt", "x");
         WriteBytes(File(2, ".mdz"), "stale");
         WriteBytes(File(1, ".8184"), "odd name");
         fs::create_directory(VolumeDir + "/sub");
       },
       {"V0000000042: extra: " + Shown(1, ".8184"), "V0000000042: extra: " + Shown(2, ".mdz"),
        "V0000000042: extra: V0000000042\\notes.txt",
        "V0000000042: extra: V0000000042\\sub (a directory)"}},
      // Entries under an object's name that are no regular file: opened
      // without following or blocking, each one finding.
      {"a symbolic link under an object's name",
       [&] {
         fs::rename(File(5, ".7"), Temp.Path + "/outside.7");
         // The link points at the real file, so its bytes would match. It is still refused because
         // it is not a regular file.
         fs::create_symlink(Temp.Path + "/outside.7", File(5, ".7"));
       },
       {"V0000000042: not a regular file: " + Shown(5, ".7")}},
      {"a FIFO under an object's name",
       [&] {
         fs::remove(File(7, ".8200"));
         // A check that opened it and waited would hang here. The finding must come without
         // blocking.
         ASSERT_EQ(mkfifo(File(7, ".8200").c_str(), 0600), 0);
       },
       {"V0000000042: not a regular file: " + Shown(7, ".8200")}},
      {"a directory under an object's name",
       [&] {
         fs::remove(File(1, ".md"));
         fs::create_directory(File(1, ".md"));
       },
       {"V0000000042: not a regular file: " + Shown(1, ".md")}},
      {"index cut to three lines",
       [&] {
         std::string Index = ReadFileBytes(IndexPath);
         size_t At = 0;
         for (int I = 0; I < 3; ++I)
           At = Index.find("\r\n", At) + 2;
         WriteBytes(IndexPath, Index.substr(0, At));
       },
       {"V0000000042: index line 4: missing: the index ends after 3 lines, 4 objects have no "
        "line"}},
      {"index cut inside its last line",
       [&] {
         std::string Index = ReadFileBytes(IndexPath);
         // Each field ends in '|', as the finding on text after the last field shows. The five
         // bytes cut are the CR LF and three field ends, so 16 fields become 13. The 11 in the
         // line is the length of "last object".
         WriteBytes(IndexPath, Index.substr(0, Index.size() - 5));
       },
       {"V0000000042: index line 7: 13 fields, expected 16: \\V0000000042\\" +
            std::string(kTestKeyText[7]) + ".8200|42|" + kTestKeyText[7] +
            "||8200|11|20170222123456|||||||",
        "V0000000042: index line 7: cut: the file ends inside it"}},
      {"index with a line too many",
       [&] { std::ofstream(IndexPath, std::ios::app | std::ios::binary) << "stray|\r\n"; },
       {"V0000000042: index line 8: extra: 1 lines beyond the catalogue's 7 objects"}},
      {"index field changed",
       [&] {
         std::string Index = ReadFileBytes(IndexPath);
         size_t At = Index.find("|8184|24089|");
         Index.replace(At, 12, "|8185|24089|");
         WriteBytes(IndexPath, Index);
       },
       {"V0000000042: index line 2: differs: class is '8185', expected '8184'"}},
      // Entries found only in another letter case are not the names the
      // index gives: each is named once (not also as missing or extra).
      {"an object file in another letter case",
       [&] { fs::rename(File(5, ".7"), VolumeDir + "/" + LowerKey(5) + ".7"); },
       {"V0000000042: letter case differs: V0000000042\\" + LowerKey(5) + ".7, expected " +
        Shown(5, ".7")}},
      {"the volume directory in another letter case",
       [&] { fs::rename(VolumeDir, ExportDir + "/v0000000042"); },
       {"V0000000042: letter case differs: v0000000042, expected V0000000042"}},
      {"the index file in another letter case",
       [&] { fs::rename(IndexPath, ExportDir + "/V0000000042_EXPORT.CSV"); },
       {"V0000000042: letter case differs: V0000000042_EXPORT.CSV, expected "
        "V0000000042_export.csv"}},
      // What follows a line's last field, and control characters in it, are
      // named as they are.
      {"index line with a blank after its last field",
       [&] { ChangeIndexLine(4, [](std::string &Line) { Line += ' '; }); },
       {"V0000000042: index line 4: text after the last field's '|': ' '"}},
      {"index line with a NUL after its last field",
       [&] { ChangeIndexLine(4, [](std::string &Line) { Line += '\0'; }); },
       {"V0000000042: index line 4: text after the last field's '|': '\\0'"}},
      {"index line with a CR inside",
       [&] {
         // A lone CR does not end a line. It stays in the volume field and is shown escaped.
         ChangeIndexLine(4, [](std::string &Line) { Line.replace(Line.find("|42|"), 4, "|4\r|"); });
       },
       {"V0000000042: index line 4: differs: volume is '4\\r', expected '42'"}},
      {"index file missing",
       [&] { fs::remove(IndexPath); },
       {"V0000000042: missing: V0000000042_export.csv (the index file), E=Os: File not found"}},
      {"property changed in the catalogue",
       [&] {
         // Only object 1 carries G1, yet the finding appears on every line the export gave that
         // value to.
         ASSERT_EQ(Builder.Execute("UPDATE " + Prefix() +
                                   "hv_properties SET otValue='G9' WHERE otValue='G1'"),
                   0)
             << Builder.ErrorText();
       },
       // The group value goes on to the next two objects' lines.
       {"V0000000042: index line 1: differs: property 2093 is 'G1', expected 'G9'",
        "V0000000042: index line 2: differs: property 2093 is 'G1', expected 'G9'",
        "V0000000042: index line 3: differs: property 2093 is 'G1', expected 'G9'",
        "V0000000042: index line 5: differs: property 2093 is 'G1', expected 'G9'"}},
      {"image cut inside its last object",
       [&] { fs::resize_file(RerPath, fs::file_size(RerPath) - 4); },
       {"V0000000042: image too short: " + std::string(kTestKeyText[7]) + " lies at bytes " +
        std::to_string(fs::file_size(RerPath) - 11) + " to " +
        std::to_string(fs::file_size(RerPath)) + " of " + RerPath + ", which has " +
        std::to_string(fs::file_size(RerPath) - 4) + " bytes"}},
  };
  // The expected strings, including the image sizes, were built when Cases was made. That was
  // after SetUp wrote the image, and before any change.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Every case starts from an empty export directory, so no earlier case's change remains.
    fs::remove_all(ExportDir);
    fs::create_directories(ExportDir);
    std::string Error;
    // The property case changes the catalogue and the image case changes the image. Rewriting the
    // volume before each gives back the G1 value and the full image.
    if (std::string(C.What).starts_with("property") || std::string(C.What).starts_with("image")) {
      // Those change the source: a fresh archive for them.
      ASSERT_EQ(Builder.Execute("DELETE FROM " + Prefix() + "hv_properties"), 0);
      ASSERT_EQ(Builder.Execute("DELETE FROM " + Prefix() + "hv_objects"), 0);
      ASSERT_EQ(Builder.Execute("DELETE FROM " + Prefix() + "hv_volumes"), 0);
      ASSERT_TRUE(WriteTestVolume(Builder, kVolume, RerPath, Volume42(), Error)) << Error;
    }
    ASSERT_NO_FATAL_FAILURE(Export());
    std::vector<std::string> Expected = C.Findings; // sizes taken before the change
    C.Change();
    TVerifyRecorder Host;
    TVerifyOutcome Outcome;
    // A finding is never a failure. The check ran, so Failed stays false, and the count matches
    // the lines shown.
    EXPECT_FALSE(Verify(Host, Outcome));
    EXPECT_EQ(Findings(Host.Messages), Expected);
    EXPECT_EQ(Outcome.Findings, static_cast<int32_t>(Expected.size()));
    EXPECT_FALSE(Outcome.Failed);
    // One finding uses the singular word, any other count the plural.
    EXPECT_EQ(Host.Messages.back(), "V0000000042: 7 objects verified, " +
                                        std::to_string(Expected.size()) +
                                        (Expected.size() == 1 ? " finding" : " findings"));
  }
}

// Failures: the check cannot be made, which is never a clean result.
TEST_P(VerifyRun, FailuresAreNeverClean) {
  ASSERT_NO_FATAL_FAILURE(Export());
  struct Case {
    const char *What;
    std::string RerPath;
    int32_t StopAfter;
    std::vector<std::string> Messages;
  };
  const std::string Missing = Temp.Path + "/missing.rer";
  // With no image, the run fails before the opening line and checks nothing.
  const Case Cases[] = {
      {"image missing",
       Missing,
       0,
       {"V0000000042: failed: Error: Open(RER): path=" + Missing + ", 101, Os: File not found",
        "V0000000042: not verified: 0 objects checked, 0 findings"}},
      {"stopped after two objects",
       RerPath,
       2,
       {"V0000000042: verifying 7 objects of " + RerPath + " against " + ExportDir +
            "\\V0000000042",
        "V0000000042: failed: interrupted after 2 objects",
        "V0000000042: not verified: 2 objects checked, 0 findings"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    TVerifyRecorder Host;
    // With 2, StopRequested turns true once two objects have been shown as checked.
    Host.StopAfter = C.StopAfter;
    TVerifyOutcome Outcome;
    TVerifyInputs In{kVolume, ExportDir, C.RerPath, 7};
    TCatalogue Catalogue{Db, Db2, TablePrefix};
    EXPECT_FALSE(VerifyVolume(In, Catalogue, Host, Outcome));
    EXPECT_EQ(Host.Messages, C.Messages);
    EXPECT_TRUE(Outcome.Failed);
  }
}

// An object the catalogue gained after the export, and a volume directory
// that is gone: one finding each, not one per object.
TEST_P(VerifyRun, ChangedCatalogueAndMissingDirectory) {
  ASSERT_NO_FATAL_FAILURE(Export());
  // Object 7 is "last object", eleven bytes, so both its file and its index line now disagree with
  // the catalogue's 10.
  ASSERT_EQ(Builder.Execute("UPDATE " + Prefix() + "hv_objects SET otSize=10 WHERE otClass=8200"),
            0)
      << Builder.ErrorText();
  TVerifyRecorder Host;
  TVerifyOutcome Outcome;
  EXPECT_FALSE(Verify(Host, Outcome));
  EXPECT_EQ(Findings(Host.Messages),
            (std::vector<std::string>{
                "V0000000042: differs: " + Shown(7, ".8200") + " has 11 bytes, the object 10",
                "V0000000042: index line 7: differs: size is '11', expected '10'"}));

  // With the directory gone, the index line is still checked. The objects' files are named once as
  // a group, not seven times.
  fs::remove_all(VolumeDir);
  TVerifyRecorder Gone;
  EXPECT_FALSE(Verify(Gone, Outcome));
  EXPECT_EQ(Findings(Gone.Messages),
            (std::vector<std::string>{
                "V0000000042: missing: V0000000042 (the volume directory)",
                "V0000000042: index line 7: differs: size is '11', expected '10'",
                "V0000000042: missing: the files of all 7 objects (no volume directory "
                "V0000000042)"}));
}

INSTANTIATE_TEST_SUITE_P(Catalogues, VerifyRun,
                         ::testing::Values(CatalogueProduct::SQLite, CatalogueProduct::MariaDB,
                                           CatalogueProduct::PostgreSQL),
                         [](const ::testing::TestParamInfo<CatalogueProduct> &Info) {
                           // Gives each instance the product's name instead of a number.
                           return std::string(CatalogueProductName(Info.param));
                         });

// Volume 3 of a new SQLite catalogue, written from the objects a case
// makes, its image and an empty export directory.
struct TOwnVolume {
  TTempDir Temp;
  CDatabase Db, Db2;
  std::string Prefix;
  // Declared after Temp, Db, Db2 and Prefix, so those exist when the catalogue in Use is built
  // from them.
  struct {
    TCatalogue Catalogue;
    std::string Rer;
    std::string ExportDir;
  } Use{{Db, Db2, Prefix}, Temp.Path + "/V3.rer", Temp.Path + "/exp"};

  void Make(const std::vector<TTestObject> &Objects) {
    std::string Connection;
    HV_CATALOGUE_CONNECTION(Connection, CatalogueProduct::SQLite, Temp.Path + "/catalogue.db");
    CCatalogueBuilder Builder;
    // A new SQLite catalogue under this volume's own Temp, with tables created here rather than by
    // OpenTestCatalogue.
    ASSERT_EQ(Builder.Open(Connection.c_str(), CatalogueProduct::SQLite), 0);
    ASSERT_EQ(Builder.CreateTables(), 0);
    std::string Error;
    ASSERT_TRUE(WriteTestVolume(Builder, 3, Use.Rer, Objects, Error)) << Error;
    ASSERT_EQ(Db.connect(Connection.c_str()), 0);
    ASSERT_EQ(Db2.connect(Connection.c_str()), 0);
    // Prefix is filled only here, after both connections are open.
    Prefix = TablePrefixFor(Db);
    fs::create_directories(Use.ExportDir);
  }

  COsIni Settings{(Temp.Path + "/Tollvex.cfg").c_str()};
  TExportRun Run;
  /// Exports the volume's Count objects through Host (made over Run and
  /// Settings); true when the run completed.
  bool Export(TTestHost &Host, int32_t Count) {
    TSettings RunSettings(Settings);
    // Volume 3, into Use.ExportDir from Use.Rer.
    return ExportVolume({3, Use.ExportDir, Use.Rer, Count}, Use.Catalogue, RunSettings, Run, Host);
  }
};

// More findings than are shown: the rest are counted and the summary says so.
TEST(VerifyCap, FindingsAfterTheHundredthAreCountedOnly) {
  std::vector<TTestObject> Objects;
  for (int I = 0; I < 130; ++I) {
    // 130 distinct keys, each object class 8192, stored as it is.
    ObjectKey Key = CatalogueKey(static_cast<uint64_t>(I));
    Objects.push_back({Key, 8192, "object " + std::to_string(I), kBlobTime, {}, {}, {}});
  }
  TOwnVolume V;
  ASSERT_NO_FATAL_FAILURE(V.Make(Objects));
  auto &[Catalogue, Rer, ExportDir] = V.Use;
  TTestHost ExportHost(V.Run, V.Settings);
  ASSERT_TRUE(V.Export(ExportHost, 130));
  for (const auto &Entry : fs::directory_iterator(ExportDir + "/V0000000003"))
    fs::resize_file(Entry.path(), 1);

  TVerifyRecorder Host;
  TVerifyOutcome Outcome;
  EXPECT_FALSE(VerifyVolume({3, ExportDir, Rer, 130}, Catalogue, Host, Outcome));
  EXPECT_EQ(Outcome.Findings, 130);
  // 102 messages: the opening line, the first 100 findings and the summary.
  EXPECT_EQ(Host.Messages.size(), 102u);
  EXPECT_EQ(Host.Messages.back(),
            "V0000000003: 130 objects verified, 130 findings (the first 100 shown)");
}

// Rows that share a key keep an object file each: the later ones take the
// next free suffix (a class-8185 object needs its ".md" and ".mdz" names
// free), the first ten are noted, every index line names its own file with
// the key in its third field, and the export verifies clean.
TEST(RepeatedKeys, EveryObjectKeepsAFileOfItsOwn) {
  const std::string K1 = kTestKeyText[1], K2 = kTestKeyText[2], K3 = kTestKeyText[3];
  struct Row {
    int Key;
    int32_t Class;
    const char *Data;
    std::string File; // as written, under the volume directory
  } Rows[] = {
      {1, 8184, "first", K1 + ".md"},
      {1, 8184, "second", K1 + "_2.md"},
      {2, 8192, "image", K2 + ".tif"},
      {1, 8185, "kept, not implode data", K1 + "_3.mdz"}, // ".md" and ".mdz" free
      {2, 8184, "other class", K2 + ".md"},               // no earlier ".md" of key 2
      {1, 8192, "first image", K1 + ".tif"},
  };
  std::vector<TTestObject> Objects;
  std::vector<std::string> Files;
  for (const Row &R : Rows) {
    Objects.push_back({TestKey(static_cast<uint8_t>(R.Key)),
                       R.Class,
                       R.Data,
                       kBlobTime,
                       {},
                       {},
                       {{1029, "shared"}}});
    Files.push_back(R.File);
  }
  for (int J = 0; J < 12; ++J) { // key 3 twelve times: eleven repeats
    Objects.push_back({TestKey(3), 8200, "third " + std::to_string(J), kBlobTime, {}, {}, {}});
    // The first keeps the plain name, and the rest take _2 to _12.
    Files.push_back(K3 + (J == 0 ? "" : "_" + std::to_string(J + 1)) + ".8200");
  }
  const int32_t Count = static_cast<int32_t>(Objects.size());
  TOwnVolume V;
  ASSERT_NO_FATAL_FAILURE(V.Make(Objects));
  auto &[Catalogue, Rer, ExportDir] = V.Use;
  TTestHost Host(V.Run, V.Settings);
  // Twice: a second run over the first one's files names every object
  // alike.
  ASSERT_TRUE(V.Export(Host, Count)) << Host.Messages.back();
  // Only the second run's notes are counted, so they show that it names the objects as the first
  // run did.
  Host.Messages.clear();
  ASSERT_TRUE(V.Export(Host, Count)) << Host.Messages.back();

  std::vector<std::string> Notes;
  for (const std::string &M : Host.Messages)
    if (M.starts_with("NOTE: Repeated key"))
      Notes.push_back(M);
  // Thirteen objects take a suffix: K1_2, K1_3 and K3_2 to K3_12. Rows 5 and 6 find their names
  // free and take none. Notes stop at ten, so Notes[9] is K3_9.
  ASSERT_EQ(Notes.size(), 10u); // of thirteen repeats
  EXPECT_EQ(Notes[0], "NOTE: Repeated key " + K1 + ": written as " + K1 + "_2.md");
  EXPECT_EQ(Notes[1], "NOTE: Repeated key " + K1 + ": written as " + K1 + "_3.mdz");
  EXPECT_EQ(Notes[2], "NOTE: Repeated key " + K3 + ": written as " + K3 + "_2.8200");
  EXPECT_EQ(Notes[9], "NOTE: Repeated key " + K3 + ": written as " + K3 + "_9.8200");

  const std::string Dir = ExportDir + "/V0000000003";
  std::vector<std::string> Lines;
  std::string Index = ReadFileBytes(ExportDir + "/V0000000003_export.csv");
  // Splits at CR LF. Text after the last CR LF would be dropped, so the size check below also
  // catches a cut final line.
  for (size_t At = 0, End; (End = Index.find("\r\n", At)) != std::string::npos; At = End + 2)
    Lines.push_back(Index.substr(At, End - At));
  ASSERT_EQ(Lines.size(), Objects.size());
  for (size_t I = 0; I < Objects.size(); ++I) {
    SCOPED_TRACE(Files[I]);
    EXPECT_EQ(ReadFileBytes(Dir + "/" + Files[I]), Objects[I].Data);
    // The third field keeps the row's own key, not the suffixed name: rows past the first six are
    // all key 3.
    EXPECT_TRUE(Lines[I].starts_with("\\V0000000003\\" + Files[I] + "|3|" +
                                     kTestKeyText[I < 6 ? Rows[I].Key : 3] + "|"))
        << Lines[I];
  }
  // Exactly one file per object, so the second run left none of the first run's files beside its
  // own.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), Count);

  TVerifyRecorder Check;
  TVerifyOutcome Outcome;
  EXPECT_TRUE(VerifyVolume({3, ExportDir, Rer, Count}, Catalogue, Check, Outcome));
  EXPECT_EQ(Check.Messages.back(),
            "V0000000003: " + std::to_string(Count) + " objects verified, 0 findings");
}

} // namespace
