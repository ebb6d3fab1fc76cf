//===- tests/export/export_run_test.cpp - Whole export runs ---------------===//
//
// Runs ExportVolume on generated archives (RER images with known objects and
// their catalogue rows) in SQLite, MariaDB and PostgreSQL catalogues, and
// checks byte for byte what the run leaves behind: the object files, the
// index file, the messages in order and the settings file.
//
//===----------------------------------------------------------------------===//
#include "compress/compress.h"
#include "core/settings.h"
#include "db/db.h"
#include "export/export.h"
#include "export/extract.h"
#include "os/ini.h"
#include "tests/export/support/temp_dir.h"
#include "tests/export/support/test_archive.h"
#include "tests/export/support/test_catalogue.h"
#include "tests/export/support/test_host.h"
#include "tests/support/catalogue_test.h"
#include "tests/support/host_faults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 2017-02-22 12:34:56 UTC; the tests run with TZ=UTC.
constexpr int32_t kBlobTime = 1487766896;

const std::string kLongValue = [] {
  std::string Text;
  for (int I = 0; I < 255; ++I)
    Text += static_cast<char>('a' + I % 26);
  return Text;
}();

const std::string kDoc1 = "First document\n";
const std::string kNotImplode = "this is not implode data";
const std::string kTif = std::string("II*\0\x08\0\0\0tif body", 17);
const std::string kSeven = "seven";

std::string Fixture(const char *Name) {
  return ReadFileBytes(std::string(HV_COMPRESS_FIXTURES) + "/" + Name);
}

std::string Original(const char *Name) {
  return ReadFileBytes(std::string(HV_SOURCE_DIR) + "/tests/compress/originals/" + Name);
}

// Volume 42: every class, the group carry, padding, NULL values, an object
// without properties, one at otOffset 65535 and an empty one; twelve
// unknown property rows.
std::vector<TTestObject> Volume42() {
  std::vector<TTestProperty> First = {
      {1029, "INV-001"}, {2048, "AB123"}, {2049, "12345xyz"}, {2062, "Smith"}, {2068, "K42"},
      {2070, "2017"},    {2075, "1"},     {2082, "DE"},       {2093, "G1"},    {2094, "P1"}};
  for (int32_t NameID = 9001; NameID <= 9011; ++NameID)
    First.push_back({NameID, "unknown"});
  return {
      {TestKey(1), 8184, kDoc1, kBlobTime, {}, {}, First},
      {TestKey(2),
       8185,
       Fixture("text.txt.binary-4096.imp"),
       0,
       {},
       {},
       {{2075, "0"}, {2093, "X"}, {2048, "ABCDEFGHIJK"}, {2068, "ABCDEFGH"}}},
      {TestKey(3),
       8185,
       kNotImplode,
       631169999,
       {},
       {},
       {{1029, kLongValue}, {2048, "AB"}, {2068, "7"}, {2049, "ab"}}},
      {TestKey(4), 8192, kTif, -5, {}, {}, {}},
      {TestKey(5),
       7,
       kSeven,
       kBlobTime,
       uint16_t{65535},
       {},
       {{1029, "Seven"}, {2062, std::nullopt}, {9012, "u"}}},
      {TestKey(6), 8184, "", kBlobTime, {}, {}, {{2075, "1"}, {2093, "G2"}, {2094, "Z"}}},
  };
}

std::vector<std::string> Volume42Lines() {
  return {
      "\\V0000000042\\0x01000102030405060708090A0B0C0D0E.md|42|"
      "0x01000102030405060708090A0B0C0D0E|0x3132333435|8184|15|20170222123456|"
      "INV-001|K0000042|AB000000123|Smith|2017|DE|G1|1|P1|\r\n",
      "\\V0000000042\\0x02000102030405060708090A0B0C0D0E.md|42|"
      "0x02000102030405060708090A0B0C0D0E||8184|24089|19700101000000|"
      "|ABCDEFGH|ABCDEFGHIJK||||G1|0||\r\n",
      "\\V0000000042\\0x03000102030405060708090A0B0C0D0E.mdz|42|"
      "0x03000102030405060708090A0B0C0D0E|0x6162000000|8185|24|19900101000000|" +
          kLongValue + "|70000000|AB000000000||||G1|||\r\n",
      "\\V0000000042\\0x04000102030405060708090A0B0C0D0E.tif|42|"
      "0x04000102030405060708090A0B0C0D0E||8192|17|99991231235959||||||||||\r\n",
      "\\V0000000042\\0x05000102030405060708090A0B0C0D0E.7|42|"
      "0x05000102030405060708090A0B0C0D0E||7|5|20170222123456|Seven||||||G1|||\r\n",
      "\\V0000000042\\0x06000102030405060708090A0B0C0D0E.md|42|"
      "0x06000102030405060708090A0B0C0D0E||8184|0|20170222123456|||||||G2|1|Z|\r\n",
  };
}

// The object files of volume 42, by name, once all six are exported.
std::vector<std::pair<std::string, std::string>> Volume42Files() {
  return {
      {std::string(kTestKeyText[1]) + ".md", kDoc1},
      {std::string(kTestKeyText[2]) + ".md", Original("text.txt")},
      {std::string(kTestKeyText[3]) + ".mdz", kNotImplode},
      {std::string(kTestKeyText[4]) + ".tif", kTif},
      {std::string(kTestKeyText[5]) + ".7", kSeven},
      {std::string(kTestKeyText[6]) + ".md", ""},
  };
}

std::vector<std::string> UnknownNotes() {
  std::vector<std::string> Notes;
  for (int32_t NameID = 9001; NameID <= 9010; ++NameID)
    Notes.push_back("NOTE: Unknown Property, NameID=" + std::to_string(NameID));
  return Notes;
}

std::string Join(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines)
    Text += Line;
  return Text;
}

template <class T> std::vector<T> Concat(std::vector<T> A, const std::vector<T> &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The files of a directory as name and contents, in name order.
std::vector<std::pair<std::string, std::string>> DirectoryFiles(const fs::path &Dir) {
  std::vector<std::pair<std::string, std::string>> Files;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Dir))
    Files.push_back({Entry.path().filename().string(), ReadFileBytes(Entry.path().string())});
  std::sort(Files.begin(), Files.end());
  return Files;
}

template <class T> std::vector<T> Sorted(std::vector<T> Items) {
  std::sort(Items.begin(), Items.end());
  return Items;
}

std::vector<std::string> Without(const std::vector<std::string> &Calls, const std::string &Drop) {
  std::vector<std::string> Kept;
  for (const std::string &Call : Calls)
    if (Call != Drop)
      Kept.push_back(Call);
  return Kept;
}

// One catalogue with its archive, the two export connections and the
// settings file; an export directory "exp" below a temporary directory.
class TExportFixture {
public:
  void Open(CatalogueProduct Product, const std::string &Connection) {
    ASSERT_NO_FATAL_FAILURE(OpenTestCatalogue(Builder, Db, Db2, TablePrefix, Product, Connection));
    ConnectionString = Connection;
    ExportDir = Temp.Path + "/exp";
    fs::create_directories(ExportDir);
  }

  void AddVolume(int32_t Volume, const std::vector<TTestObject> &Objects) {
    std::string Error;
    ASSERT_TRUE(WriteTestVolume(Builder, Volume, RerPath(Volume), Objects, Error)) << Error;
  }

  std::string RerPath(int32_t Volume) const {
    return Temp.Path + "/V" + std::to_string(Volume) + ".rer";
  }
  std::string VolumeDir(int32_t Volume) const {
    char Name[16];
    std::snprintf(Name, sizeof Name, "V%010d", Volume);
    return ExportDir + "/" + Name;
  }
  std::string IndexPath(int32_t Volume) const { return VolumeDir(Volume) + "_export.csv"; }

  bool Export(int32_t Volume, int32_t SelectedCount, TTestHost &Host) {
    TExportInputs In{Volume, ExportDir, RerPath(Volume), SelectedCount};
    TCatalogue Catalogue{Db, Db2, TablePrefix};
    TSettings RunSettings(Settings);
    return ExportVolume(In, Catalogue, RunSettings, Run, Host);
  }

  std::string SettingsText() const { return ReadFileBytes(kSettingsPath); }

  TTempDir Temp;
  std::string ExportDir;
  std::string kSettingsPath = Temp.Path + "/Tollvex.cfg";
  COsIni Settings{kSettingsPath.c_str()};
  CCatalogueBuilder Builder;
  CDatabase Db, Db2;
  std::string TablePrefix;
  std::string ConnectionString;
  TExportRun Run;
};

void UseUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

class ExportRun : public ::testing::TestWithParam<CatalogueProduct> {
protected:
  static void SetUpTestSuite() { UseUtc(); }

  void SetUp() override {
    std::string Connection;
    HV_CATALOGUE_CONNECTION(Connection, GetParam(), F.Temp.Path + "/catalogue.db");
    ASSERT_NO_FATAL_FAILURE(F.Open(GetParam(), Connection));
  }

  // The messages of a completed run of volume 42 by Host.
  std::vector<std::string> CompletedMessages(const TTestHost &Host) {
    EXPECT_FALSE(Host.Progress.empty());
    std::string Elapsed = Host.Progress.empty() ? "" : Host.Progress.back().ElapsedText;
    return Concat(Concat({"Volume 42: Enumerating objects ...", "Enum complete: found 6 objects.",
                          "Begin exporting volume objects ..."},
                         UnknownNotes()),
                  {Elapsed + ": Export of volume 42 objects complete!",
                   "ObjCnt=6, C8184=2, C8185=2, C8192=1, PropCnt=5, UNKN=12"});
  }

  TExportFixture F;
};

TEST_P(ExportRun, ExportsEveryObjectWithItsIndexLine) {
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  TTestHost Host(F.Run, F.Settings);
  EXPECT_TRUE(F.Export(42, 6, Host));

  EXPECT_EQ(DirectoryFiles(F.VolumeDir(42)), Sorted(Volume42Files()));
  EXPECT_EQ(ReadFileBytes(F.IndexPath(42)), Join(Volume42Lines()));
  EXPECT_EQ(Host.Messages, CompletedMessages(Host));
  EXPECT_EQ(F.SettingsText(), "[ExportedVolumes]\n42=6\n");

  std::vector<std::string> Calls = {"RunStarted",
                                    "Msg: Volume 42: Enumerating objects ...",
                                    "Msg: Enum complete: found 6 objects.",
                                    "InitProgress 6 step 1",
                                    "ClearVolumeExported 42",
                                    "Msg: Begin exporting volume objects ...",
                                    "ShowProgress 1"};
  for (const std::string &Note : UnknownNotes())
    Calls.push_back("Msg: " + Note);
  for (int N = 2; N <= 6; ++N)
    Calls.push_back("ShowProgress " + std::to_string(N));
  Calls.push_back("VolumeExported 42 6");
  for (size_t I = Host.Messages.size() - 2; I < Host.Messages.size(); ++I)
    Calls.push_back("Msg: " + Host.Messages[I]);
  Calls.push_back("RunEnded");
  EXPECT_EQ(Without(Host.Calls, "ProcessEvents"), Calls);
  // Once after the count is known and once per object.
  EXPECT_EQ(std::count(Host.Calls.begin(), Host.Calls.end(), "ProcessEvents"), 7);
  EXPECT_TRUE(Host.RunningSeenAtStart);
  EXPECT_FALSE(F.Run.Running);
  EXPECT_EQ(Host.Cells[42], 6);
}

TEST_P(ExportRun, VolumeWithoutObjectsEndsBeforeTheIndexFile) {
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(44, {}));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  TTestHost Host(F.Run, F.Settings);
  EXPECT_FALSE(F.Export(44, 0, Host));

  const std::string Failure = "SQL SELECT objects returned zero rows for V=44";
  EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Volume 44: Enumerating objects ...", Failure,
                                                     "FATAL ERROR: " + Failure}));
  EXPECT_EQ(Host.Calls, (std::vector<std::string>{
                            "RunStarted", "Msg: Volume 44: Enumerating objects ...",
                            "Msg: " + Failure, "RunEnded", "Msg: FATAL ERROR: " + Failure}));
  EXPECT_TRUE(fs::is_directory(F.VolumeDir(44)));
  EXPECT_TRUE(fs::is_empty(F.VolumeDir(44)));
  EXPECT_FALSE(fs::exists(F.IndexPath(44)));
  EXPECT_FALSE(fs::exists(F.kSettingsPath));
  EXPECT_FALSE(F.Run.Running);
}

TEST_P(ExportRun, SecondRunForgetsTheEarlierCountFirst) {
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  TTestHost Host(F.Run, F.Settings);
  ASSERT_TRUE(F.Export(42, 6, Host));
  const std::string Recorded = F.SettingsText();
  ASSERT_EQ(Host.ListExported, 6);
  // A stale object file is replaced, a stranger in the directory stays.
  std::ofstream(F.VolumeDir(42) + "/" + kTestKeyText[1] + ".md") << "stale contents";

  std::string KeyDuringRun;
  int64_t ListedDuringRun = -1;
  Host.OnProgress = [&](int32_t Count) {
    if (Count == 1) {
      KeyDuringRun = F.Settings.Get("ExportedVolumes", "42", "none");
      ListedDuringRun = Host.ListExported;
    }
  };
  Host.Calls.clear();
  Host.Messages.clear();
  Host.Progress.clear();
  EXPECT_TRUE(F.Export(42, 6, Host));

  EXPECT_EQ(KeyDuringRun, "none");
  EXPECT_EQ(ListedDuringRun, 0);
  EXPECT_EQ(Host.ListExported, 6);
  EXPECT_EQ(F.SettingsText(), Recorded);
  EXPECT_EQ(DirectoryFiles(F.VolumeDir(42)), Sorted(Volume42Files()));
  EXPECT_EQ(ReadFileBytes(F.IndexPath(42)), Join(Volume42Lines()));
  EXPECT_EQ(Host.Messages, CompletedMessages(Host));
}

// Runs where the catalogue product plays no part, on one product.
class ExportRunOnOneProduct : public ExportRun {};

TEST_P(ExportRunOnOneProduct, AbortEndsAfterTheObjectInHand) {
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  TTestHost Host(F.Run, F.Settings);
  Host.AbortAt = 3;
  EXPECT_FALSE(F.Export(42, 6, Host));

  std::vector<std::pair<std::string, std::string>> Files = Volume42Files();
  Files.resize(3);
  EXPECT_EQ(DirectoryFiles(F.VolumeDir(42)), Sorted(Files));
  std::vector<std::string> Lines = Volume42Lines();
  Lines.resize(3);
  EXPECT_EQ(ReadFileBytes(F.IndexPath(42)), Join(Lines));
  EXPECT_EQ(Host.Messages,
            Concat(Concat({"Volume 42: Enumerating objects ...", "Enum complete: found 6 objects.",
                           "Begin exporting volume objects ..."},
                          UnknownNotes()),
                   {"LIMIT reached", "FATAL ERROR: LIMIT reached"}));
  EXPECT_EQ(Host.Calls.back(), "Msg: FATAL ERROR: LIMIT reached");
  EXPECT_EQ(Host.Calls.end()[-2], "RunEnded");
  EXPECT_FALSE(fs::exists(F.kSettingsPath));
  EXPECT_EQ(Host.Cells[42], 0);
  EXPECT_FALSE(F.Run.Running);
}

TEST_P(ExportRunOnOneProduct, ShortImageStopsTheRun) {
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(45, {{TestKey(1), 8184, kDoc1, kBlobTime, {}, {}, {}},
                                           {TestKey(2), 8192, kTif, kBlobTime, {}, 1000, {}}}));
  TTestHost Host(F.Run, F.Settings);
  EXPECT_FALSE(F.Export(45, 2, Host));

  // The message names the object and its place in the image.
  const std::string Failure = "Os.Read RER Volume failed, E=Os: File EOF; object " +
                              std::string(kTestKeyText[2]) + " at byte 15 of " + F.RerPath(45);
  EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Volume 45: Enumerating objects ...",
                                                     "Enum complete: found 2 objects.",
                                                     "Begin exporting volume objects ...", Failure,
                                                     "FATAL ERROR: " + Failure}));
  EXPECT_EQ(DirectoryFiles(F.VolumeDir(45)), (std::vector<std::pair<std::string, std::string>>{
                                                 {std::string(kTestKeyText[1]) + ".md", kDoc1},
                                                 {std::string(kTestKeyText[2]) + ".tif", ""}}));
  EXPECT_EQ(ReadFileBytes(F.IndexPath(45)),
            "\\V0000000045\\0x01000102030405060708090A0B0C0D0E.md|45|"
            "0x01000102030405060708090A0B0C0D0E||8184|15|20170222123456||||||||||\r\n");
  EXPECT_FALSE(fs::exists(F.kSettingsPath));
}

TEST_P(ExportRunOnOneProduct, ObjectLargerThanTheCopyBuffer) {
  std::string Big(9 * 1024 * 1024 + 123, '\0');
  for (size_t I = 0; I < Big.size(); ++I)
    Big[I] = static_cast<char>((I * 7 + I / 4096) & 0xFF);
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(43, {{TestKey(1), 8192, Big, kBlobTime, {}, {}, {}},
                                           {TestKey(2), 8184, kDoc1, kBlobTime, {}, {}, {}}}));
  TTestHost Host(F.Run, F.Settings);
  EXPECT_TRUE(F.Export(43, 2, Host));

  EXPECT_EQ(ReadFileBytes(F.VolumeDir(43) + "/" + kTestKeyText[1] + ".tif") == Big, true);
  EXPECT_EQ(ReadFileBytes(F.VolumeDir(43) + "/" + kTestKeyText[2] + ".md"), kDoc1);
  EXPECT_EQ(ReadFileBytes(F.IndexPath(43)),
            "\\V0000000043\\0x01000102030405060708090A0B0C0D0E.tif|43|"
            "0x01000102030405060708090A0B0C0D0E||8192|9437307|20170222123456||||||||||\r\n"
            "\\V0000000043\\0x02000102030405060708090A0B0C0D0E.md|43|"
            "0x02000102030405060708090A0B0C0D0E||8184|15|20170222123456||||||||||\r\n");
  EXPECT_EQ(Host.Messages.back(), "ObjCnt=2, C8184=1, C8185=0, C8192=1, PropCnt=0, UNKN=0");
}

// Volume 46: more objects than a page of the objects query and than the run
// reads ahead. Every seventh is compressed (every seventieth of those not
// implode data), every object has properties (group starts, a few unknown
// NameIDs). Classes counts the catalogue's classes 8184, 8185 and 8192.
std::vector<TTestObject> ManyObjects(int32_t Count, int32_t (&Classes)[3]) {
  const std::string Packed = Fixture("text.txt.binary-4096.imp");
  std::vector<TTestObject> Objects;
  for (int32_t I = 0; I < Count; ++I) {
    TTestObject Object;
    Object.Key = CatalogueKey(static_cast<uint64_t>(I) * 7919);
    Object.Class = I % 7 == 6 ? 8185 : I % 3 == 0 ? 8192 : 8184;
    Object.Data = Object.Class != 8185 ? "object " + std::to_string(I) + "\n"
                  : I % 70 == 6        ? kNotImplode
                                       : Packed;
    Object.BlobTime = kBlobTime + I;
    Object.Properties = {{2075, I % 5 == 0 ? "1" : "0"},
                         {2093, "G" + std::to_string(I)},
                         {1029, "D" + std::to_string(I)}};
    if (I % 400 == 3)
      Object.Properties.push_back({9100 + I % 7, "u"});
    Classes[Object.Class == 8184 ? 0 : Object.Class == 8185 ? 1 : 2] += 1;
    Objects.push_back(std::move(Object));
  }
  return Objects;
}

// The file name of volume 46's object I.
std::string ManyObjectsName(int32_t I, const char *Extension) {
  const ObjectKey Key = CatalogueKey(static_cast<uint64_t>(I) * 7919);
  uint8_t Bytes[16];
  std::copy(Key.begin(), Key.end(), Bytes);
  return KeyText(Bytes) + Extension;
}

// Another process's changes to the volume while it is exported, made once
// the third object shows: the second half of its objects and their
// properties deleted, a property of the first half changed, an object
// added. The run reads the catalogue as of its start: the same index as a
// run with nobody else about, all objects counted and recorded. The
// servers take the changes at once; SQLite's writer waits for the run (and
// with a short wait gives up), then its changes go in.
TEST_P(ExportRun, ReadsTheCatalogueAsOfOneMoment) {
  constexpr int32_t kCount = 2600;
  int32_t Classes[3] = {};
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(46, ManyObjects(kCount, Classes)));
  TTestHost Quiet(F.Run, F.Settings);
  ASSERT_TRUE(F.Export(46, kCount, Quiet));
  const std::string Expected = ReadFileBytes(F.IndexPath(46));
  ASSERT_EQ(std::count(Expected.begin(), Expected.end(), '\n'), kCount);

  const bool Sqlite = GetParam() == CatalogueProduct::SQLite;
  CCatalogueBuilder Writer;
  ASSERT_EQ(Writer.Open((F.ConnectionString + (Sqlite ? "Timeout=300;" : "")).c_str(), GetParam()),
            0)
      << Writer.ErrorText();
  const std::string P = F.TablePrefix;
  const std::string Half = std::to_string(kBlobTime + kCount / 2);
  const std::string Changes[] = {
      "DELETE FROM " + P + "hv_properties WHERE otKey IN (SELECT otKey FROM " + P +
          "hv_objects WHERE otVolume=46 AND otBlobTime>=" + Half + ")",
      "DELETE FROM " + P + "hv_objects WHERE otVolume=46 AND otBlobTime>=" + Half,
      "UPDATE " + P + "hv_properties SET otValue='changed' WHERE otNameID=1029",
  };
  const CatalogueObject Added[] = {{CatalogueKey(99), 46, 8184, 1, 0, 0, kBlobTime}};
  std::vector<int32_t> Codes;
  TTestHost Host(F.Run, F.Settings);
  Host.OnProgress = [&](int32_t Shown) {
    if (Shown != 3)
      return;
    for (const std::string &Change : Changes)
      Codes.push_back(Writer.Execute(Change));
    Codes.push_back(Writer.AddObjects(Added));
  };
  fs::remove_all(F.ExportDir);
  fs::create_directories(F.ExportDir);
  EXPECT_TRUE(F.Export(46, kCount, Host));

  ASSERT_EQ(Codes.size(), 4u);
  for (int32_t Code : Codes)
    if (Sqlite)
      EXPECT_NE(Code, 0) << "the catalogue changed under the run";
    else
      EXPECT_EQ(Code, 0) << Writer.ErrorText();
  EXPECT_EQ(Host.Messages[1], "Enum complete: found 2600 objects.");
  EXPECT_EQ(ReadFileBytes(F.IndexPath(46)), Expected);
  EXPECT_EQ(DirectoryFiles(F.VolumeDir(46)).size(), static_cast<size_t>(kCount));
  EXPECT_EQ(F.SettingsText(), "[ExportedVolumes]\n46=2600\n");

  // Once the run is over, SQLite's writer gets in too.
  if (Sqlite) {
    for (const std::string &Change : Changes)
      EXPECT_EQ(Writer.Execute(Change), 0) << Writer.ErrorText();
    EXPECT_EQ(Writer.AddObjects(Added), 0) << Writer.ErrorText();
  }
  CStatement Count(F.Db);
  ASSERT_EQ(Count.sql("SELECT COUNT(*) FROM %shv_objects WHERE otVolume=46", P.c_str()), 0);
  int32_t Left = 0;
  ASSERT_TRUE(Count.bindLong(&Left));
  ASSERT_EQ(Count.fetch(), 0);
  EXPECT_EQ(Left, kCount / 2 + 1);
}

// What a run of volume 46 leaves: its files, its index and the host's
// calls, the elapsed time of the completion message left out.
struct TRunOutcome {
  bool Completed = false;
  std::vector<std::pair<std::string, std::string>> Files;
  std::string Index;
  std::vector<std::string> Calls;
};

// A run of Volume (Count objects) with [Main] ReadAhead and ExpandThreads
// set so, stopped after AbortAt objects (0: not stopped).
TRunOutcome RunVolume(TExportFixture &F, int32_t Volume, int32_t Count, const char *ReadAhead,
                      int32_t AbortAt, const char *ExpandThreads = "") {
  EXPECT_TRUE(F.Settings.Set("Main", "ReadAhead", ReadAhead));
  EXPECT_TRUE(F.Settings.Set("Main", "ExpandThreads", ExpandThreads));
  fs::remove_all(F.ExportDir);
  fs::create_directories(F.ExportDir);
  TTestHost Host(F.Run, F.Settings);
  Host.AbortAt = AbortAt;
  TRunOutcome Outcome;
  Outcome.Completed = F.Export(Volume, Count, Host);
  Outcome.Files = DirectoryFiles(F.VolumeDir(Volume));
  Outcome.Index = ReadFileBytes(F.IndexPath(Volume));
  for (const std::string &Call : Host.Calls)
    Outcome.Calls.push_back(Call.find("objects complete!") == std::string::npos ? Call
                                                                                : "complete");
  return Outcome;
}

// The catalogue read ahead on a thread of its own and read as the run goes
// give the same run: the same files, lines, messages and calls, whether
// the reader and the run expand alone or beside a pool of threads (asked
// for, so that it runs whatever the machine's cores). A run stopped while
// the reader waits for it ends as any stopped run.
TEST_P(ExportRunOnOneProduct, ReadAheadKeepsTheRunAsItIs) {
  constexpr int32_t kCount = 2600;
  int32_t Classes[3] = {};
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(46, ManyObjects(kCount, Classes)));
  auto RunWith = [&](const char *ReadAhead, int32_t AbortAt, const char *ExpandThreads = "") {
    return RunVolume(F, 46, kCount, ReadAhead, AbortAt, ExpandThreads);
  };
  const TRunOutcome OneThread = RunWith("0", 0);
  const TRunOutcome Ahead = RunWith("1", 0, "0");

  EXPECT_TRUE(OneThread.Completed);
  EXPECT_TRUE(Ahead.Completed);
  ASSERT_EQ(Ahead.Files.size(), static_cast<size_t>(kCount));
  EXPECT_TRUE(Ahead.Files == OneThread.Files);
  EXPECT_EQ(Ahead.Index, OneThread.Index);
  EXPECT_EQ(Ahead.Calls, OneThread.Calls);
  for (const char *Pool : {"1", "3"}) {
    SCOPED_TRACE(Pool);
    const TRunOutcome Pooled = RunWith("1", 0, Pool);
    EXPECT_TRUE(Pooled.Completed);
    EXPECT_TRUE(Pooled.Files == OneThread.Files);
    EXPECT_EQ(Pooled.Index, OneThread.Index);
    EXPECT_EQ(Pooled.Calls, OneThread.Calls);
  }
  // And what both give is the volume's export: an expanded object, a kept
  // one, the counts.
  const std::string Expanded = ManyObjectsName(13, ".md");
  const std::string Kept = ManyObjectsName(6, ".mdz");
  auto Contents = [&](const std::string &Name) {
    for (const auto &[File, Bytes] : Ahead.Files)
      if (File == Name)
        return Bytes;
    return std::string("(missing)");
  };
  EXPECT_TRUE(Contents(Expanded) == Original("text.txt")) << Expanded;
  EXPECT_EQ(Contents(Kept), kNotImplode);
  EXPECT_EQ(std::count(Ahead.Index.begin(), Ahead.Index.end(), '\n'), kCount);
  ASSERT_GE(Ahead.Calls.size(), 2u);
  EXPECT_EQ(Ahead.Calls.end()[-2],
            "Msg: ObjCnt=" + std::to_string(kCount) + ", C8184=" + std::to_string(Classes[0]) +
                ", C8185=" + std::to_string(Classes[1]) + ", C8192=" + std::to_string(Classes[2]) +
                ", PropCnt=" + std::to_string(kCount) + ", UNKN=7");

  const TRunOutcome Stopped = RunWith("1", 5);
  EXPECT_FALSE(Stopped.Completed);
  EXPECT_EQ(Stopped.Files.size(), 5u);
  EXPECT_EQ(std::count(Stopped.Index.begin(), Stopped.Index.end(), '\n'), 5);
  ASSERT_FALSE(Stopped.Calls.empty());
  EXPECT_EQ(Stopped.Calls.back(), "Msg: FATAL ERROR: LIMIT reached");
}

// A binary-mode stream of one byte repeated: 'a', then Copies copies of 518
// bytes at distance 1, then the end code; it expands to 1 + 518 * Copies
// bytes.
std::string RepeatedByteStream(int Copies) {
  const std::string Literal = "0" + std::string("10000110"); // 'a', lowest bit first
  const std::string Copy = "1" + std::string("0000000") + "01111111" + "11" + "0000";
  std::string Bits = Literal;
  for (int I = 0; I < Copies; ++I)
    Bits += Copy;
  Bits += "1" + std::string("0000000") + "11111111";
  std::string Stream{'\0', '\4'};
  for (size_t I = 0; I < Bits.size(); I += 8) {
    unsigned Byte = 0;
    for (size_t J = 0; J < 8 && I + J < Bits.size(); ++J)
      Byte |= unsigned{Bits[I + J] == '1'} << J;
    Stream.push_back(static_cast<char>(Byte));
  }
  return Stream;
}

// Volume 47: every object compressed, the expansions shared among the
// read-ahead's threads: every fixture (both literal modes, all dictionary
// sizes), far more expanded bytes than are held ahead, an object that
// expands to more than is expanded ahead (written as it is expanded), data
// that is no implode stream and a cut one. The run is the same with one
// thread as with the pool, and each file holds its original.
TEST_P(ExportRunOnOneProduct, ExpansionPoolKeepsTheRunAsItIs) {
  struct TSource {
    std::string Stored;
    std::string Expanded; // empty: kept as stored
  };
  std::vector<TSource> Sources;
  for (const char *Name : {"text.txt", "binary.bin", "repeats.bin"})
    for (const char *Mode : {"binary", "ascii"})
      for (const char *Dict : {"1024", "2048", "4096"})
        Sources.push_back({Fixture((std::string(Name) + "." + Mode + "-" + Dict + ".imp").c_str()),
                           Original(Name)});
  Sources.push_back({RepeatedByteStream(2100), std::string(1 + 518 * 2100, 'a')});
  Sources.push_back({kNotImplode, ""});
  const std::string Text = Fixture("text.txt.binary-2048.imp");
  Sources.push_back({Text.substr(0, Text.size() / 2), ""});

  constexpr int32_t kCount = 700;
  std::vector<TTestObject> Objects;
  for (int32_t I = 0; I < kCount; ++I) {
    TTestObject Object;
    Object.Key = CatalogueKey(static_cast<uint64_t>(I) * 104729);
    Object.Class = 8185;
    Object.Data = Sources[static_cast<size_t>(I) % Sources.size()].Stored;
    Object.BlobTime = kBlobTime + I;
    Object.Properties = {{1029, "D" + std::to_string(I)}};
    Objects.push_back(std::move(Object));
  }
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(47, Objects));

  const TRunOutcome OneThread = RunVolume(F, 47, kCount, "0", 0);
  const TRunOutcome Pool = RunVolume(F, 47, kCount, "1", 0);
  EXPECT_TRUE(OneThread.Completed);
  EXPECT_TRUE(Pool.Completed);
  ASSERT_EQ(Pool.Files.size(), static_cast<size_t>(kCount));
  EXPECT_TRUE(Pool.Files == OneThread.Files);
  EXPECT_EQ(Pool.Index, OneThread.Index);
  EXPECT_EQ(Pool.Calls, OneThread.Calls);
  std::map<std::string, std::string> Files(Pool.Files.begin(), Pool.Files.end());
  for (int32_t I = 0; I < kCount; ++I) {
    const TSource &Source = Sources[static_cast<size_t>(I) % Sources.size()];
    const ObjectKey Key = CatalogueKey(static_cast<uint64_t>(I) * 104729);
    uint8_t Bytes[16];
    std::copy(Key.begin(), Key.end(), Bytes);
    const std::string Name = KeyText(Bytes) + (Source.Expanded.empty() ? ".mdz" : ".md");
    ASSERT_EQ(Files.count(Name), 1u) << Name;
    EXPECT_TRUE(Files[Name] == (Source.Expanded.empty() ? Source.Stored : Source.Expanded))
        << "object " << I;
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, ExportRun,
                         ::testing::Values(CatalogueProduct::SQLite, CatalogueProduct::MariaDB,
                                           CatalogueProduct::PostgreSQL),
                         [](const ::testing::TestParamInfo<CatalogueProduct> &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });
INSTANTIATE_TEST_SUITE_P(Catalogues, ExportRunOnOneProduct,
                         ::testing::Values(CatalogueProduct::SQLite),
                         [](const ::testing::TestParamInfo<CatalogueProduct> &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });

// Runs of one product only: the catalogue server stopped midway (MariaDB),
// a full file system and a Windows export directory (SQLite).
class ExportRunOn : public ::testing::Test {
protected:
  static void SetUpTestSuite() { UseUtc(); }

  void OpenCatalogue(CatalogueProduct Product) {
    std::string Connection;
    HV_CATALOGUE_CONNECTION(Connection, Product, F.Temp.Path + "/catalogue.db");
    ASSERT_NO_FATAL_FAILURE(F.Open(Product, Connection));
  }

  // Exports volume 42 into an empty export directory, making Change once
  // the sixth and last object is out: the run fails with Failure and
  // records nothing.
  void ExpectChangeAtTheEndFails(const std::function<void()> &Change, const std::string &Failure) {
    fs::remove_all(F.ExportDir);
    fs::create_directories(F.ExportDir);
    TTestHost Host(F.Run, F.Settings);
    Host.OnProgress = [&](int32_t Count) {
      if (Count == 6)
        Change();
    };
    EXPECT_FALSE(F.Export(42, 6, Host));
    ASSERT_GE(Host.Messages.size(), 2u);
    EXPECT_EQ(Host.Messages.end()[-2], Failure);
    EXPECT_EQ(Host.Messages.back(), "FATAL ERROR: " + Failure);
    EXPECT_EQ(std::count(Host.Calls.begin(), Host.Calls.end(), "VolumeExported 42 6"), 0);
  }

  TExportFixture F;
};

// A second run of a volume that is being exported is refused before it
// touches anything: the first run holds the image for its whole length.
TEST_F(ExportRunOn, SecondRunOfTheSameVolumeIsRefusedWhileTheFirstRuns) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  CDatabase OtherDb, OtherDb2;
  ASSERT_EQ(OtherDb.connect(F.ConnectionString.c_str()), 0);
  ASSERT_EQ(OtherDb2.connect(F.ConnectionString.c_str()), 0);
  TExportRun OtherRun;
  TTestHost Other(OtherRun, F.Settings);
  bool SecondCompleted = true;
  TTestHost Host(F.Run, F.Settings);
  Host.OnProgress = [&](int32_t Count) {
    if (Count != 3)
      return;
    TExportInputs In{42, F.ExportDir, F.RerPath(42), 6};
    TCatalogue Catalogue{OtherDb, OtherDb2, F.TablePrefix};
    TSettings RunSettings(F.Settings);
    SecondCompleted = ExportVolume(In, Catalogue, RunSettings, OtherRun, Other);
  };
  EXPECT_TRUE(F.Export(42, 6, Host));

  const std::string Refused = "RER volume file already opened by Halvestor: " + F.RerPath(42);
  EXPECT_FALSE(SecondCompleted);
  EXPECT_EQ(Other.Messages, (std::vector<std::string>{Refused, "FATAL ERROR: " + Refused}));
  EXPECT_EQ(ReadFileBytes(F.IndexPath(42)), Join(Volume42Lines()));
  EXPECT_EQ(F.SettingsText(), "[ExportedVolumes]\n42=6\n");
}

int DbServers(const char *Command) {
  const char *Dir = std::getenv("HV_SERVERS_DIR");
  if (!Dir)
    return -1;
  std::string Line = std::string(HV_SOURCE_DIR) + "/scripts/db-servers " + Command + " '" + Dir +
                     "' >/dev/null 2>&1";
  return std::system(Line.c_str());
}

// Exports Volume with the MariaDB server stopped once the second object's
// progress shows, and started again afterwards. The run must fail without
// a word of completion.
void ExportWithServerLost(TExportFixture &F, int32_t Volume, int32_t Count, TTestHost &Host) {
  int Stopped = -1;
  Host.OnProgress = [&](int32_t Shown) {
    if (Shown == 2)
      Stopped = DbServers("stop-mariadb");
  };
  bool Completed = F.Export(Volume, Count, Host);
  int Restarted = DbServers("start-mariadb");

  ASSERT_EQ(Stopped, 0);
  EXPECT_EQ(Restarted, 0);
  EXPECT_FALSE(Completed);
  ASSERT_FALSE(Host.Messages.empty());
  for (const std::string &Message : Host.Messages)
    EXPECT_EQ(Message.find("complete!"), std::string::npos) << Message;
  EXPECT_EQ(std::count(Host.Calls.begin(), Host.Calls.end(),
                       "VolumeExported " + std::to_string(Volume) + " " + std::to_string(Count)),
            0);
}

TEST_F(ExportRunOn, CatalogueServerStoppedMidwayFailsTheRun) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::MariaDB));
  if (!std::getenv("HV_SERVERS_DIR"))
    GTEST_SKIP() << "HV_SERVERS_DIR unset: the MariaDB server is not ours to stop";
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  // One query per object, read as the run goes, so that the objects after
  // the stop have their properties still to read (a batch, or the reader
  // ahead, holds all six before it).
  ASSERT_TRUE(F.Settings.Set("Main", "PropertyBatch", "0"));
  ASSERT_TRUE(F.Settings.Set("Main", "ReadAhead", "0"));
  TTestHost Host(F.Run, F.Settings);
  ASSERT_NO_FATAL_FAILURE(ExportWithServerLost(F, 42, 6, Host));

  // An object is read whole, properties and all, before its file is
  // written: objects 3 to 6 came after the stop.
  EXPECT_EQ(Host.Messages.back(),
            "FATAL ERROR: Error: SQL: Select Key properties failed for 4 objects");
  EXPECT_EQ(F.SettingsText(), "[Main]\nPropertyBatch=0\nReadAhead=0\n");
  // The first object's line was complete before the server went away.
  std::string Index = ReadFileBytes(F.IndexPath(42));
  EXPECT_EQ(Index.substr(0, Volume42Lines()[0].size()), Volume42Lines()[0]);
}

// Read ahead, the run meets a lost server where the reader met it: at the
// first object whose row or properties could not be read (rows the server
// had already sent are still read), and the volume is not complete.
TEST_F(ExportRunOn, CatalogueServerStoppedWhileReadingAheadFailsTheRun) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::MariaDB));
  if (!std::getenv("HV_SERVERS_DIR"))
    GTEST_SKIP() << "HV_SERVERS_DIR unset: the MariaDB server is not ours to stop";
  constexpr int32_t kCount = 2600;
  int32_t Classes[3] = {};
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(46, ManyObjects(kCount, Classes)));
  ASSERT_TRUE(F.Settings.Set("Main", "PropertyBatch", "0"));
  TTestHost Host(F.Run, F.Settings);
  ASSERT_NO_FATAL_FAILURE(ExportWithServerLost(F, 46, kCount, Host));

  EXPECT_EQ(Host.Messages.back().rfind("FATAL ERROR: Error: SQL", 0), 0u) << Host.Messages.back();
  EXPECT_EQ(F.SettingsText(), "[Main]\nPropertyBatch=0\n");
  std::string Index = ReadFileBytes(F.IndexPath(46));
  // Every line whose object was read whole carries its 1029 value "D<n>".
  size_t Whole = 0;
  for (size_t At = 0; (At = Index.find("|D", At)) != std::string::npos; ++At)
    ++Whole;
  EXPECT_LT(Whole, static_cast<size_t>(kCount));
  EXPECT_EQ(Index.rfind("\\V0000000046\\" + ManyObjectsName(0, ".tif") + "|46|", 0), 0u);
}

// A tmpfs of 1 MiB under the temporary directory, for as long as it lives.
struct TSmallFileSystem {
  explicit TSmallFileSystem(const std::string &Dir) : Path(Dir) {
    fs::create_directories(Path);
    Mounted = mount("tmpfs", Path.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~TSmallFileSystem() {
    if (Mounted)
      umount2(Path.c_str(), MNT_DETACH);
  }
  // Takes every free block but Leave bytes.
  void Fill(uintmax_t Leave = 0) {
    {
      std::ofstream Out(Path + "/filler", std::ios::binary);
      std::string Block(4096, 'f');
      while (Out.write(Block.data(), Block.size()))
        ;
    }
    uintmax_t Size = fs::file_size(Path + "/filler");
    fs::resize_file(Path + "/filler", Size > Leave ? Size - Leave : 0);
  }
  std::string Path;
  bool Mounted = false;
};

TEST_F(ExportRunOn, FullFileSystemStopsTheRun) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  // The object file cannot take 2 MiB; an empty object fits, its line not;
  // a compressed object fits, its expansion not.
  struct Case {
    int32_t Volume;
    int32_t Class;
    std::string Data;
    bool FillFirst;
    uintmax_t Leave;
    std::string Failure;
  };
  const std::string Compressed = Fixture("repeats.bin.binary-4096.imp");
  ASSERT_GT(Original("repeats.bin").size(), Compressed.size() + 40960);
  const Case Cases[] = {
      {46, 8192, std::string(2 * 1024 * 1024, 'x'), false, 0,
       "Os.Write export object file failed, E=Os: Device is full"},
      {47, 8192, "", true, 0, "Write csv file failed, E=Os: Device is full"},
      {48, 8185, Compressed, true, Compressed.size() + 16384,
       "Os.Write export object file failed, E=Os: Device is full"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Volume);
    ASSERT_NO_FATAL_FAILURE(
        F.AddVolume(C.Volume, {{TestKey(1), C.Class, C.Data, kBlobTime, {}, {}, {}},
                               {TestKey(2), 8184, kDoc1, kBlobTime, {}, {}, {}}}));
    F.ExportDir = F.Temp.Path + "/small" + std::to_string(C.Volume);
    TSmallFileSystem Small(F.ExportDir);
    if (!Small.Mounted)
      GTEST_SKIP() << "mount of a tmpfs refused here";
    if (C.FillFirst)
      Small.Fill(C.Leave);
    TTestHost Host(F.Run, F.Settings);
    EXPECT_FALSE(F.Export(C.Volume, 2, Host));
    ASSERT_GE(Host.Messages.size(), 2u);
    EXPECT_EQ(Host.Messages.end()[-2], C.Failure);
    EXPECT_EQ(Host.Messages.back(), "FATAL ERROR: " + C.Failure);
    for (const std::string &Message : Host.Messages)
      EXPECT_EQ(Message.find("complete!"), std::string::npos) << Message;
    // The run stopped at the first object (its line written for an empty one).
    EXPECT_EQ(Host.Progress.size(), C.Volume == 47 ? 1u : 0u);
    EXPECT_FALSE(fs::exists(F.kSettingsPath));
    // No expansion cut short stays behind.
    EXPECT_FALSE(fs::exists(F.VolumeDir(C.Volume) + "/" + kTestKeyText[1] + ".md"));
  }
}

// The directory the run writes into, or its index file, taken from its
// path while the last object is written: the count must not stand for
// files that are not where the volume's export is looked for.
TEST_F(ExportRunOn, VolumeDirectoryOrIndexMovedDuringTheRunFailsIt) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  const std::string Dir = F.VolumeDir(42), Index = F.IndexPath(42);
  struct Case {
    const char *What;
    std::function<void()> Change;
    std::string Failure;
  } Cases[] = {
      {"directory removed", [&] { fs::remove_all(Dir); },
       "Os.Write export object file failed, E=Os: Path not found"},
      {"directory renamed", [&] { fs::rename(Dir, Dir + ".moved"); },
       "Os.Write export object file failed, E=Os: Path not found"},
      {"directory renamed, another made in its place",
       [&] {
         fs::rename(Dir, Dir + ".moved");
         fs::create_directory(Dir);
       },
       "Os.Write export object file failed, E=Os: Path not found"},
      {"index file removed", [&] { fs::remove(Index); },
       "Write csv file failed, E=Os: File not found"},
      {"index file replaced",
       [&] {
         std::ofstream(Index + ".new") << "other";
         fs::rename(Index + ".new", Index);
       },
       "Write csv file failed, E=Os: File not found"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    ASSERT_NO_FATAL_FAILURE(ExpectChangeAtTheEndFails(C.Change, C.Failure));
    EXPECT_FALSE(fs::exists(F.kSettingsPath));
  }
}

// Files of the run taken from the volume directory while it runs (removed,
// or renamed to another letter case): the run looks for every file it made
// before it records anything, fails naming how many are gone and the first
// in the index's order, and leaves no count and no manifest.
TEST_F(ExportRunOn, FilesTakenAwayDuringTheRunFailIt) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  const std::string Dir = F.VolumeDir(42);
  const std::string Manifest = F.ExportDir + "/V0000000042_manifest-sha256.txt";
  const std::string Shown = F.ExportDir + "\\V0000000042\\";
  struct Case {
    const char *What;
    std::function<void()> Change;
    std::string Failure;
  } Cases[] = {
      {"two files removed",
       [&] {
         fs::remove(Dir + "/" + kTestKeyText[4] + ".tif");
         fs::remove(Dir + "/" + kTestKeyText[2] + ".md");
       },
       "Files gone from the volume directory during the run: 2, the first: " + Shown +
           kTestKeyText[2] + ".md"},
      {"one file renamed to another letter case",
       [&] {
         fs::rename(Dir + "/" + kTestKeyText[1] + ".md", Dir + "/" + kTestKeyText[1] + ".MD");
       },
       "Files gone from the volume directory during the run: 1, the first: " + Shown +
           kTestKeyText[1] + ".md"},
  };
  for (const char *WithManifest : {"0", "1"}) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(std::string(C.What) + ", manifest " + WithManifest);
      fs::remove(F.kSettingsPath);
      ASSERT_TRUE(F.Settings.Set("Main", "Manifest", WithManifest));
      ASSERT_NO_FATAL_FAILURE(ExpectChangeAtTheEndFails(C.Change, C.Failure));
      EXPECT_EQ(F.SettingsText(), std::string("[Main]\nManifest=") + WithManifest + "\n");
      EXPECT_FALSE(fs::exists(Manifest));
      EXPECT_FALSE(fs::exists(Manifest + ".part"));
    }
  }
}

// An export over an earlier one: the volume directory, the index file and
// an object file left in another letter case are replaced by entries spelt
// as the index names them; files of the earlier export that this one does
// not make (names of the export's own form) go, anything else is named and
// stays.
TEST_F(ExportRunOn, EarlierExportIsReplacedUnderTheExactNames) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  fs::create_directories(F.ExportDir + "/v0000000042");
  const std::string Old = F.ExportDir + "/v0000000042/";
  std::ofstream(Old + std::string(kTestKeyText[1]).substr(0, 2) +
                "01000102030405060708090a0b0c0d0e.MD")
      << "old";
  std::ofstream(Old + kTestKeyText[1] + "_2.md") << "an earlier repeat";
  std::ofstream(Old + "0x0F000102030405060708090A0B0C0D0E.8200") << "an object no longer listed";
  std::ofstream(Old + "notes.txt") << "the operator's";
  fs::create_directory(Old + "0x0E000102030405060708090A0B0C0D0E.md");
  std::ofstream(F.ExportDir + "/V0000000042_EXPORT.CSV") << "old index|\r\n";
  TTestHost Host(F.Run, F.Settings);
  ASSERT_TRUE(F.Export(42, 6, Host));

  const std::string Dir = F.VolumeDir(42);
  EXPECT_TRUE(fs::is_directory(Dir));
  EXPECT_FALSE(fs::exists(F.ExportDir + "/v0000000042"));
  EXPECT_FALSE(fs::exists(F.ExportDir + "/V0000000042_EXPORT.CSV"));
  EXPECT_EQ(ReadFileBytes(F.IndexPath(42)), Join(Volume42Lines()));
  EXPECT_EQ(ReadFileBytes(Dir + "/" + kTestKeyText[1] + ".md"), kDoc1);
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(Dir))
    Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{
                       std::string(kTestKeyText[1]) + ".md", std::string(kTestKeyText[2]) + ".md",
                       std::string(kTestKeyText[3]) + ".mdz", std::string(kTestKeyText[4]) + ".tif",
                       std::string(kTestKeyText[5]) + ".7", std::string(kTestKeyText[6]) + ".md",
                       "0x0E000102030405060708090A0B0C0D0E.md", "notes.txt"}));
  const std::string Shown = F.ExportDir + "\\V0000000042";
  for (const std::string &Note :
       {"NOTE: Not a file of this export, left in place: " + Shown +
            "\\0x0E000102030405060708090A0B0C0D0E.md",
        "NOTE: Not a file of this export, left in place: " + Shown + "\\notes.txt",
        "NOTE: 2 files of an earlier export removed from " + Shown})
    EXPECT_EQ(std::count(Host.Messages.begin(), Host.Messages.end(), Note), 1) << Note;
  EXPECT_EQ(F.SettingsText(), "[ExportedVolumes]\n42=6\n");
}

// A directory under the index file's, the manifest's or its temporary's
// name says so, and the run records nothing.
TEST_F(ExportRunOn, DirectoryInTheWayOfTheRunsOwnFilesIsNamed) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  const std::string Manifest = F.ExportDir + "\\V0000000042_manifest-sha256.txt";
  const std::pair<std::string, std::string> Cases[] = {
      {"V0000000042_export.csv", "Open csv file failed, E=a directory is in the way: " +
                                     F.ExportDir + "\\V0000000042_export.csv"},
      {"V0000000042_manifest-sha256.txt",
       "Open manifest file failed, E=a directory is in the way: " + Manifest},
      {"V0000000042_manifest-sha256.txt.part",
       "Open manifest file failed, E=a directory is in the way: " + Manifest + ".part"},
  };
  ASSERT_TRUE(F.Settings.Set("Main", "Manifest", "1"));
  for (const auto &[Name, Failure] : Cases) {
    SCOPED_TRACE(Name);
    fs::remove_all(F.ExportDir);
    fs::create_directories(F.ExportDir + "/" + Name);
    TTestHost Host(F.Run, F.Settings);
    EXPECT_FALSE(F.Export(42, 6, Host));
    ASSERT_GE(Host.Messages.size(), 2u);
    EXPECT_EQ(Host.Messages.end()[-2], Failure);
    EXPECT_TRUE(fs::is_directory(F.ExportDir + "/" + Name));
    EXPECT_EQ(F.SettingsText(), "[Main]\nManifest=1\n");
  }
}

// Setting values that are not taken are said once, as the run starts; an
// asked number of expanding threads is taken up to the cores the process
// may run on.
TEST_F(ExportRunOn, SettingsNotTakenAreSaidAndThreadsStayWithinTheCores) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  auto Threads = [] {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  };
  cpu_set_t Set;
  ASSERT_EQ(sched_getaffinity(0, sizeof Set, &Set), 0);
  const long Cores = CPU_COUNT(&Set);
  const struct {
    const char *Threads, *Manifest;
    std::vector<std::string> Notes;
  } Cases[] = {
      {"abc",
       "yes",
       {"NOTE: [Main] ExpandThreads=abc is not a number from 0 to 64; the cores decide",
        "NOTE: [Main] Manifest=yes is not 0 or 1; no manifest unless the run is asked for one"}},
      {"65",
       "2",
       {"NOTE: [Main] ExpandThreads=65 is not a number from 0 to 64; the cores decide",
        "NOTE: [Main] Manifest=2 is not 0 or 1; no manifest unless the run is asked for one"}},
      {"-1", "0", {"NOTE: [Main] ExpandThreads=-1 is not a number from 0 to 64; the cores decide"}},
      {"64", "", {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Threads);
    ASSERT_TRUE(F.Settings.Set("Main", "ExpandThreads", C.Threads));
    ASSERT_TRUE(F.Settings.Set("Main", "Manifest", C.Manifest));
    TTestHost Host(F.Run, F.Settings);
    const long Before = Threads();
    long During = 0;
    Host.OnProgress = [&](int32_t Count) {
      if (Count == 1)
        During = Threads();
    };
    ASSERT_TRUE(F.Export(42, 6, Host));
    std::vector<std::string> Notes;
    for (const std::string &Message : Host.Messages)
      if (Message.rfind("NOTE: [Main]", 0) == 0)
        Notes.push_back(Message);
    EXPECT_EQ(Notes, C.Notes);
    if (!C.Notes.empty()) {
      EXPECT_EQ(Host.Messages.front(), C.Notes.front());
    }
    // The pool, the reader and the thread that writes behind.
    EXPECT_LE(During - Before, Cores + 2);
  }
}

// A run kept waiting for the settings file by another writer's lock says
// so once a second has passed, and goes on when the lock is free.
TEST_F(ExportRunOn, WaitForTheSettingsLockIsSaid) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  ASSERT_TRUE(F.Settings.Set("ExportedVolumes", "42", "6"));
  int Held = open((F.kSettingsPath + ".lock").c_str(), O_RDWR);
  ASSERT_GE(Held, 0);
  ASSERT_EQ(flock(Held, LOCK_EX), 0);
  const std::string Waiting =
      "Waiting for the settings file, held locked by another writer: " + F.kSettingsPath;
  struct TLockHost : TTestHost {
    using TTestHost::TTestHost;
    void ShowMessage(const std::string &Text) override {
      TTestHost::ShowMessage(Text);
      if (OnMessage)
        OnMessage(Text);
    }
    std::function<void(const std::string &)> OnMessage;
  } Host(F.Run, F.Settings);
  Host.OnMessage = [&](const std::string &Text) {
    if (Text == Waiting && Held >= 0) {
      close(Held);
      Held = -1;
    }
  };
  EXPECT_TRUE(F.Export(42, 6, Host));
  EXPECT_EQ(Held, -1);
  EXPECT_EQ(std::count(Host.Messages.begin(), Host.Messages.end(), Waiting), 1);
  EXPECT_EQ(F.SettingsText(), "[ExportedVolumes]\n42=6\n");
}

// Makes a folder unchangeable (chattr +i: as root too, where permission bits
// stop nothing) for as long as it lives.
struct TImmutableFolder {
  explicit TImmutableFolder(const std::string &Path) : Path(Path) {
    Set = std::system(("chattr +i '" + Path + "' 2>/dev/null").c_str()) == 0;
  }
  ~TImmutableFolder() {
    if (Set)
      std::system(("chattr -i '" + Path + "'").c_str());
  }
  std::string Path;
  bool Set = false;
};

// A settings file that cannot be written: the earlier count cannot be
// voided, so the run stops before it touches a file of the volume.
TEST_F(ExportRunOn, UnwritableSettingsStopTheRunBeforeItsFiles) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  const std::string Folder = F.Temp.Path + "/settings";
  fs::create_directories(Folder);
  COsIni Ini((Folder + "/Tollvex.cfg").c_str());
  TSettings RunSettings(Ini);
  TExportInputs In{42, F.ExportDir, F.RerPath(42), 6};
  TCatalogue Catalogue{F.Db, F.Db2, F.TablePrefix};
  TTestHost First(F.Run, Ini);
  ASSERT_TRUE(ExportVolume(In, Catalogue, RunSettings, F.Run, First));
  std::ofstream(F.IndexPath(42), std::ios::app | std::ios::binary) << "older line|\r\n";
  const auto Files = DirectoryFiles(F.VolumeDir(42));
  const std::string IndexBefore = ReadFileBytes(F.IndexPath(42));
  const std::string Recorded = ReadFileBytes(Folder + "/Tollvex.cfg");
  ASSERT_EQ(Recorded, "[ExportedVolumes]\n42=6\n");

  TImmutableFolder Frozen(Folder);
  if (!Frozen.Set)
    GTEST_SKIP() << "chattr +i is refused here";
  TTestHost Host(F.Run, Ini);
  EXPECT_FALSE(ExportVolume(In, Catalogue, RunSettings, F.Run, Host));
  const std::string Failure = "Cannot write settings file: " + Folder + "/Tollvex.cfg";
  EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Volume 42: Enumerating objects ...",
                                                     "Enum complete: found 6 objects.", Failure,
                                                     "FATAL ERROR: " + Failure}));
  EXPECT_EQ(std::count(Host.Calls.begin(), Host.Calls.end(), "ClearVolumeExported 42"), 0);
  EXPECT_EQ(ReadFileBytes(F.IndexPath(42)), IndexBefore);
  EXPECT_EQ(DirectoryFiles(F.VolumeDir(42)), Files);
  EXPECT_EQ(ReadFileBytes(Folder + "/Tollvex.cfg"), Recorded);
}

// Without the explode library every compressed object is kept as stored,
// and the run says so once. The library is loaded once per process, so
// the run goes in a child of its own.
TEST_F(ExportRunOn, MissingExplodeLibraryIsSaidOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  EXPECT_EXIT(
      {
        // The library is looked for once per process, on whichever thread
        // expands first: hidden here and looked for here, before the run's
        // threads start.
        host_faults::HideLibrary("libdclexplode.so");
        std::vector<char> None;
        ExplodeBytes("", 0, 1, None);
        TTestHost Host(F.Run, F.Settings);
        bool Completed = F.Export(42, 6, Host);
        const std::string Note = "NOTE: the explode library libdclexplode.so cannot be loaded: "
                                 "compressed objects are kept as stored (.mdz)";
        auto Notes = std::count(Host.Messages.begin(), Host.Messages.end(), Note);
        // Said before the first compressed object's progress.
        auto At = std::find(Host.Calls.begin(), Host.Calls.end(), "Msg: " + Note);
        bool Early =
            At != Host.Calls.end() && At + 1 != Host.Calls.end() && At[1] == "ShowProgress 2";
        bool Kept = ReadFileBytes(F.VolumeDir(42) + "/" + kTestKeyText[2] + ".mdz") ==
                        Fixture("text.txt.binary-4096.imp") &&
                    !fs::exists(F.VolumeDir(42) + "/" + kTestKeyText[2] + ".md");
        std::fprintf(stderr, "completed %d notes %d early %d kept %d\n", Completed,
                     static_cast<int>(Notes), Early, Kept);
        std::exit(Completed && Notes == 1 && Early && Kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The export of volume 42 into $HV_DURABLE_RUN_DIR, run only by the test
// below, in a process of its own that strace watches.
TEST_F(ExportRunOn, DISABLED_DurableRunChild) {
  const char *Dir = std::getenv("HV_DURABLE_RUN_DIR");
  ASSERT_NE(Dir, nullptr);
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  F.ExportDir = Dir;
  COsIni Settings((std::string(Dir) + "/Tollvex.cfg").c_str());
  TTestHost Host(F.Run, Settings);
  TExportInputs In{42, F.ExportDir, F.RerPath(42), 6};
  TCatalogue Catalogue{F.Db, F.Db2, F.TablePrefix};
  TSettings RunSettings(Settings);
  EXPECT_TRUE(ExportVolume(In, Catalogue, RunSettings, F.Run, Host));
}

// The run's system calls, watched by strace: the volume's count is written
// to the settings file only after the object files and the volume directory
// (one syncfs of their file system and an fsync of the directory), the
// index file and the export directory are brought to disk, and those come
// after the last object file was written.
TEST_F(ExportRunOn, CompletionIsRecordedOnlyOnceTheFilesAreOnDisk) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed";
  const std::string Exp = F.Temp.Path + "/durable";
  fs::create_directories(Exp);
  const std::string Trace = F.Temp.Path + "/trace.txt";
  // LeakSanitizer cannot check a process that runs under ptrace: the
  // traced child runs without it (plain builds ignore the setting).
  const std::string Command =
      "ASAN_OPTIONS=detect_leaks=0 HV_DURABLE_RUN_DIR='" + Exp + "' strace -f -qq -y -o '" + Trace +
      "' -e trace=openat,syncfs,fsync,rename,renameat,renameat2 /proc/" + std::to_string(getpid()) +
      "/exe --gtest_also_run_disabled_tests --gtest_filter=ExportRunOn.DISABLED_DurableRunChild"
      " >/dev/null 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0);
  ASSERT_EQ(ReadFileBytes(Exp + "/Tollvex.cfg"), "[ExportedVolumes]\n42=6\n");

  std::vector<std::string> Calls;
  std::istringstream In(ReadFileBytes(Trace));
  for (std::string Line; std::getline(In, Line);)
    Calls.push_back(Line);
  // The position of the first call from From on that holds every part, or -1.
  auto First = [&](std::vector<std::string> Parts, long From) {
    for (size_t I = static_cast<size_t>(std::max(From, 0L)); I < Calls.size(); ++I) {
      bool All = true;
      for (const std::string &Part : Parts)
        All = All && Calls[I].find(Part) != std::string::npos;
      if (All)
        return static_cast<long>(I);
    }
    return -1L;
  };
  const std::string Dir = Exp + "/V0000000042";
  long LastObject = -1;
  for (long At = 0; (At = First({"openat(", Dir + "/0x", "O_CREAT"}, At)) >= 0; ++At)
    LastObject = At;
  ASSERT_GE(LastObject, 0) << ReadFileBytes(Trace);
  // The first of each after the last object file; then the settings file.
  const long Syncs[] = {
      First({"syncfs(", "<" + Dir + ">) = 0"}, LastObject),
      First({"fsync(", "<" + Dir + ">) = 0"}, LastObject),
      First({"fsync(", "<" + Dir + "_export.csv>) = 0"}, LastObject),
      First({"fsync(", "<" + Exp + ">) = 0"}, LastObject),
  };
  const long Recorded = First({"rename", "\"" + Exp + "/Tollvex.cfg\") = 0"}, LastObject);
  EXPECT_GT(Recorded, LastObject) << ReadFileBytes(Trace);
  for (long Call : Syncs) {
    EXPECT_GT(Call, LastObject) << ReadFileBytes(Trace);
    EXPECT_LT(Call, Recorded) << ReadFileBytes(Trace);
  }
}

// SQLite counts no SELECT rows: the listed count stands in, and the run
// still goes on to the last row.
TEST_F(ExportRunOn, UncountedRowsUseTheListedCount) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  TTestHost Host(F.Run, F.Settings);
  EXPECT_TRUE(F.Export(42, 9, Host));
  EXPECT_EQ(Host.Messages[1], "Enum complete: found 9 objects.");
  EXPECT_EQ(Host.Calls[3], "InitProgress 9 step 1");
  EXPECT_EQ(Host.Messages.back(), "ObjCnt=6, C8184=2, C8185=2, C8192=1, PropCnt=5, UNKN=12");
  EXPECT_EQ(ReadFileBytes(F.IndexPath(42)), Join(Volume42Lines()));
}

// Failures before the first object, with paths far longer than 255
// characters kept whole in their texts.
TEST_F(ExportRunOn, FailuresBeforeTheLoopCarryTheirPathsWhole) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  std::string Deep = F.Temp.Path;
  for (int I = 0; I < 30; ++I)
    Deep += "/missing-" + std::to_string(I);
  struct Case {
    std::string ExportDir, RerPath;
    std::vector<std::string> Messages;
  };
  const std::string NoDir = "Cannot create Export volume dir: " + Deep + "\\V0000000042";
  const std::string NoRer = "Error: Open(RER): path=" + Deep + "/V42.rer, 103, Os: Path not found";
  const Case Cases[] = {
      {Deep, F.RerPath(42), {NoDir, "FATAL ERROR: " + NoDir}},
      {F.ExportDir, Deep + "/V42.rer", {NoRer, "FATAL ERROR: " + NoRer}},
  };
  for (const Case &C : Cases) {
    TTestHost Host(F.Run, F.Settings);
    TExportInputs In{42, C.ExportDir, C.RerPath, 6};
    TCatalogue Catalogue{F.Db, F.Db2, F.TablePrefix};
    TSettings RunSettings(F.Settings);
    EXPECT_FALSE(ExportVolume(In, Catalogue, RunSettings, F.Run, Host));
    EXPECT_EQ(Host.Messages, C.Messages);
    EXPECT_FALSE(F.Run.Running);
  }
  EXPECT_FALSE(fs::exists(F.IndexPath(42)));
}

// A count that cannot be recorded is no completed export.
TEST_F(ExportRunOn, UnwritableSettingsFileFailsTheRun) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  const std::string Path = F.Temp.Path + "/no-such-dir/Tollvex.cfg";
  COsIni Unwritable(Path.c_str());
  TTestHost Host(F.Run, Unwritable);
  TExportInputs In{42, F.ExportDir, F.RerPath(42), 6};
  TCatalogue Catalogue{F.Db, F.Db2, F.TablePrefix};
  TSettings RunSettings(Unwritable);
  EXPECT_FALSE(ExportVolume(In, Catalogue, RunSettings, F.Run, Host));
  const std::string Failure = "Cannot write settings file: " + Path;
  ASSERT_GE(Host.Messages.size(), 2u);
  EXPECT_EQ(Host.Messages.end()[-2], Failure);
  EXPECT_EQ(Host.Messages.back(), "FATAL ERROR: " + Failure);
  EXPECT_EQ(std::count(Host.Calls.begin(), Host.Calls.end(), "VolumeExported 42 6"), 0);
  EXPECT_EQ(ReadFileBytes(F.IndexPath(42)), Join(Volume42Lines()));
}

TEST_F(ExportRunOn, WindowsExportDirectoryGivesTheSameFiles) {
  HV_ASSERT_READY(OpenCatalogue(CatalogueProduct::SQLite));
  ASSERT_NO_FATAL_FAILURE(F.AddVolume(42, Volume42()));
  const std::string Prefix = F.Temp.Path + "/prefix";
  fs::create_directories(Prefix + "/drives");
  fs::create_directories(F.Temp.Path + "/drive-e/Exp");
  fs::create_directory_symlink(F.Temp.Path + "/drive-e", Prefix + "/drives/e");
  const char *OldPrefix = std::getenv("BRENNIC_PREFIX");
  std::string Saved = OldPrefix ? OldPrefix : "";
  setenv("BRENNIC_PREFIX", Prefix.c_str(), 1);

  TTestHost Host(F.Run, F.Settings);
  TExportInputs In{42, "E:\\Exp", F.RerPath(42), 6};
  TCatalogue Catalogue{F.Db, F.Db2, F.TablePrefix};
  TSettings RunSettings(F.Settings);
  bool Completed = ExportVolume(In, Catalogue, RunSettings, F.Run, Host);
  if (OldPrefix)
    setenv("BRENNIC_PREFIX", Saved.c_str(), 1);
  else
    unsetenv("BRENNIC_PREFIX");

  EXPECT_TRUE(Completed);
  const std::string Exp = F.Temp.Path + "/drive-e/Exp";
  EXPECT_EQ(DirectoryFiles(Exp + "/V0000000042"), Sorted(Volume42Files()));
  EXPECT_EQ(ReadFileBytes(Exp + "/V0000000042_export.csv"), Join(Volume42Lines()));
}

} // namespace
