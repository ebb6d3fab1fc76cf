//===- tests/export/extract_test.cpp - Objects out of a real RER image ----===//
//
// Each test writes a (sparse) RER image with plain file I/O, opens it through
// Os as the export run does and extracts rows from it into a volume
// directory given once as a drive path ("E:\Exp\V0000000042" under a private
// BRENNIC_PREFIX) and once as a host path. Compressed objects use the
// implode fixtures of tests/compress, made by an independent implementation.
//
//===----------------------------------------------------------------------===//
#include "export/extract.h"

#include "os/os.h"
#include "tests/export/support/temp_dir.h"
#include "tests/support/host_faults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<char>;

const fs::path kFixtureDir = fs::path(HV_SOURCE_DIR) / "tests" / "compress";
constexpr size_t kCopyBufferSize = 8 << 20; // the run's copy buffer

TBytes ReadBytes(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  EXPECT_TRUE(In.good()) << Path;
  return TBytes(std::istreambuf_iterator<char>(In), {});
}

TBytes Pattern(size_t Size, unsigned Seed) {
  TBytes Bytes(Size);
  for (size_t I = 0; I < Size; ++I)
    Bytes[I] = static_cast<char>((I * 131 + Seed) ^ (I >> 9));
  return Bytes;
}

// Writes Bytes into the image at Position; what lies between stays a hole.
void PutBytes(const fs::path &Image, int64_t Position, const TBytes &Bytes) {
  int Fd = ::open(Image.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(Fd, 0) << Image;
  ASSERT_EQ(::pwrite(Fd, Bytes.data(), Bytes.size(), Position), static_cast<ssize_t>(Bytes.size()));
  ::close(Fd);
}

TObjectRow MakeRow(uint8_t Index, int32_t Class, int32_t Size, int32_t Addr, int16_t Offset) {
  TObjectRow Row;
  for (uint8_t I = 0; I < 16; ++I)
    Row.otKey[I] = static_cast<uint8_t>(0xA0 + I);
  Row.otKey[15] = Index;
  Row.otClass = Class;
  Row.otSize = Size;
  Row.otAddr = Addr;
  Row.otOffset = Offset;
  return Row;
}

enum class TDirKind { Drive, Host };

void PrintTo(TDirKind Kind, std::ostream *Out) {
  *Out << (Kind == TDirKind::Drive ? "drive path" : "host path");
}

class ExtractTest : public ::testing::TestWithParam<TDirKind> {
protected:
  void SetUp() override {
    char Template[] = "/tmp/hvextract.XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Root = Template;
    ASSERT_EQ(setenv("BRENNIC_PREFIX", (Root / "prefix").c_str(), 1), 0);
    fs::create_directories(Root / "prefix" / "drives" / "e");
    Image = Root / "V0042.RER";
    Copy.resize(kCopyBufferSize);
    Buffer = {Copy.data(), Copy.size()};
    SetExportDir("Exp");
    fs::create_directories(HostVolumeDir);
  }

  void TearDown() override {
    Files.Close();
    host_faults::FailCopyRange(0);
    if (Rer != kNoHandle)
      Os.Close(Rer);
    fs::remove_all(Root);
    unsetenv("BRENNIC_PREFIX");
  }

  // The export directory Name, on drive E: or as a host path under Root.
  void SetExportDir(const std::string &Name) {
    FilesOpen = false;
    if (GetParam() == TDirKind::Drive) {
      VolumeDir = "E:\\" + Name + "\\V0000000042";
      HostVolumeDir = Root / "prefix" / "drives" / "e" / Name / "V0000000042";
    } else {
      VolumeDir = (Root / Name).string() + "\\V0000000042";
      HostVolumeDir = Root / Name / "V0000000042";
    }
  }

  void OpenImage() {
    Rer = Os.Open(Image.c_str(), "R");
    ASSERT_NE(Rer, kNoHandle);
  }

  // Extracts Row; As and ObjectPath then say what it became and where.
  bool Extract(const TObjectRow &Row) {
    ObjectPath.clear();
    Failure.clear();
    As = TExportedAs{};
    if (!FilesOpen) {
      Files.Buffer = Buffer;
      Files.Open(VolumeDir, Rer, 0);
      FilesOpen = true;
    }
    bool Done = ExtractObject(Row, KeyText(Row.otKey), Files, As, Failure);
    ObjectPath = VolumeDir + "\\" + As.FileName;
    return Done;
  }

  // The extensions of the files in the volume directory named by Row's key.
  std::set<std::string> FilesOf(const TObjectRow &Row) {
    std::set<std::string> Extensions;
    const std::string Key = KeyText(Row.otKey);
    for (const auto &Entry : fs::directory_iterator(HostVolumeDir)) {
      std::string Name = Entry.path().filename().string();
      if (Name.rfind(Key, 0) == 0)
        Extensions.insert(Name.substr(Key.size()));
    }
    return Extensions;
  }

  fs::path Root, Image, HostVolumeDir;
  std::string VolumeDir, ObjectPath, Failure;
  TExportedAs As;
  TBytes Copy;
  TCopyBuffer Buffer;
  TObjectFiles Files;
  bool FilesOpen = false;
  OsHandle Rer = kNoHandle;
};

TEST_P(ExtractTest, NamesAndPositions) {
  TObjectRow Row = MakeRow(0x5C, 8184, 0, 4194305, -1);
  Row.otKey[0] = 0x01;
  Row.otKey[1] = 0xAB;
  EXPECT_EQ(KeyText(Row.otKey), "0x01ABA2A3A4A5A6A7A8A9AAABACADAE5C");
  // otAddr * 1024 passes 4 GiB; otOffset -1 counts as 65535.
  EXPECT_EQ(ObjectPosition(Row), int64_t{4194305} * 1024 + 65535);
  Row.otOffset = -32768;
  EXPECT_EQ(ObjectPosition(Row), int64_t{4194305} * 1024 + 32768);
  const std::pair<int32_t, const char *> Extensions[] = {
      {8184, ".md"},   {8185, ".mdz"}, {8192, ".tif"}, {7, ".7"},
      {8186, ".8186"}, {0, ".0"},      {-3, ".-3"},
  };
  for (const auto &[Class, Extension] : Extensions)
    EXPECT_EQ(ClassExtension(Class), Extension) << Class;
}

// One image holds the objects of every case; each case has a key of its own.
TEST_P(ExtractTest, EdgeCasesOfOneImage) {
  const TBytes Fixture = ReadBytes(kFixtureDir / "fixtures" / "text.txt.ascii-4096.imp");
  const TBytes Original = ReadBytes(kFixtureDir / "originals" / "text.txt");
  const TBytes Cut(Fixture.begin(), Fixture.begin() + Fixture.size() / 2);
  TBytes NotImplode = Pattern(2000, 7);
  NotImplode[0] = 0, NotImplode[1] = 9; // no dictionary size of the format
  const int32_t Far = 4194304 + 5;      // 4 GiB + 5 KiB
  const int32_t EndAddr = 4194320;      // the image ends at EndAddr * 1024

  struct TCase {
    const char *Name;
    int32_t Class, Size, Addr;
    int16_t Offset;
    TBytes Data;           // placed at the row's position
    const char *Failure;   // "" for success
    const char *Extension; // the one file that stays
    int32_t FinalClass, FinalSize;
    TBytes Content; // what it holds
  };
  const TCase Cases[] = {
      {"document", 8184, 1000, 1, 0, Pattern(1000, 1), "", ".md", 8184, 1000, Pattern(1000, 1)},
      {"size 0", 8192, 0, 2, 0, {}, "", ".tif", 8192, 0, {}},
      {"offset -1 is 65535", 8192, 500, 3, -1, Pattern(500, 3), "", ".tif", 8192, 500,
       Pattern(500, 3)},
      {"past 4 GiB, class 7", 7, 300, Far, 100, Pattern(300, 4), "", ".7", 7, 300, Pattern(300, 4)},
      {"8185 expands", 8185, static_cast<int32_t>(Fixture.size()), 200, 0, Fixture, "", ".md", 8184,
       static_cast<int32_t>(Original.size()), Original},
      {"8185 not implode", 8185, 2000, 300, 0, NotImplode, "", ".mdz", 8185, 2000, NotImplode},
      {"8185 cut short", 8185, static_cast<int32_t>(Cut.size()), 400, 0, Cut, "", ".mdz", 8185,
       static_cast<int32_t>(Cut.size()), Cut},
      {"range past the end",
       8184,
       100,
       EndAddr - 1,
       1014,
       Pattern(10, 5),
       "Os.Read RER Volume failed, E=Os: File EOF",
       ".md",
       8184,
       100,
       {}},
      {"negative size",
       8192,
       -5,
       500,
       0,
       {},
       "Os.Read RER Volume failed, E=Os: Invalid Parameter",
       ".tif",
       8192,
       -5,
       {}},
      {"position -1",
       8192,
       10,
       -1,
       1023,
       {},
       "Os.Seek failed, E=Os: Invalid Parameter",
       ".tif",
       8192,
       10,
       {}},
  };
  for (uint8_t I = 0; I < std::size(Cases); ++I)
    if (!Cases[I].Data.empty()) {
      TObjectRow Row = MakeRow(I, 0, 0, Cases[I].Addr, Cases[I].Offset);
      PutBytes(Image, ObjectPosition(Row), Cases[I].Data);
    }
  ASSERT_EQ(fs::file_size(Image), uint64_t{EndAddr} * 1024);
  OpenImage();

  // Once with in-kernel copies, once with the kernel declining them (the
  // copy through the buffer), each into a fresh directory.
  for (bool Declined : {false, true}) {
    SCOPED_TRACE(Declined ? "kernel copies declined" : "kernel copies");
    host_faults::FailCopyRange(Declined ? EXDEV : 0);
    SetExportDir(Declined ? "ExpDeclined" : "Exp");
    fs::create_directories(HostVolumeDir);
    for (uint8_t I = 0; I < std::size(Cases); ++I) {
      const TCase &Case = Cases[I];
      SCOPED_TRACE(Case.Name);
      TObjectRow Row = MakeRow(I, Case.Class, Case.Size, Case.Addr, Case.Offset);
      EXPECT_EQ(Extract(Row), *Case.Failure == 0);
      EXPECT_EQ(Failure, Case.Failure);
      EXPECT_EQ(As.Class, Case.FinalClass);
      EXPECT_EQ(As.Size, Case.FinalSize);
      EXPECT_EQ(FilesOf(Row), std::set<std::string>{Case.Extension});
      const std::string Name = KeyText(Row.otKey) + Case.Extension;
      EXPECT_EQ(ObjectPath, VolumeDir + "\\" + Name);
      EXPECT_EQ(ReadBytes(HostVolumeDir / Name), Case.Content);
    }
    // The kernel copied (this file system takes copy_file_range), or the
    // buffer did once the kernel declined.
    EXPECT_EQ(Files.KernelCopies, !Declined);
  }
}

// A key met again empties its file, whoever wrote it and in whatever letter
// case; a compressed object and its expansion never both stay.
TEST_P(ExtractTest, SameKeyReplacesTheEarlierFile) {
  const TBytes Fixture = ReadBytes(kFixtureDir / "fixtures" / "text.txt.ascii-4096.imp");
  PutBytes(Image, 1024, Pattern(5000, 1));
  PutBytes(Image, 8192, Pattern(100, 2));
  PutBytes(Image, 16384, Fixture);
  PutBytes(Image, 65536, Pattern(300, 3));
  OpenImage();
  TObjectRow First = MakeRow(1, 8192, 5000, 1, 0);
  TObjectRow Second = MakeRow(1, 8192, 100, 8, 0);
  ASSERT_TRUE(Extract(First)) << Failure;
  ASSERT_TRUE(Extract(Second)) << Failure;
  EXPECT_EQ(ReadBytes(HostVolumeDir / (KeyText(First.otKey) + ".tif")), Pattern(100, 2));

  // Left by an earlier writer, in lower case: found, emptied, kept as spelt.
  TObjectRow Lower = MakeRow(0xAB, 8192, 100, 8, 0);
  std::string LowerName = KeyText(Lower.otKey) + ".TIF";
  for (char &C : LowerName)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  std::ofstream(HostVolumeDir / LowerName) << std::string(9000, 's');
  FilesOpen = false; // a new run, which lists the directory
  ASSERT_TRUE(Extract(Lower)) << Failure;
  EXPECT_EQ(FilesOf(Lower), std::set<std::string>{}); // no upper-case twin
  EXPECT_EQ(ReadBytes(HostVolumeDir / LowerName), Pattern(100, 2));

  // Stored, then expanded, then not expandable: one file each time.
  TObjectRow Stored = MakeRow(7, 8185, static_cast<int32_t>(Fixture.size()), 16, 0);
  host_faults::FailCopyRange(EXDEV);
  TObjectRow Expands = Stored;
  ASSERT_TRUE(Extract(Expands)) << Failure;
  EXPECT_EQ(FilesOf(Expands), std::set<std::string>{".md"});
  TObjectRow NotImplode = MakeRow(7, 8185, 300, 64, 0);
  ASSERT_TRUE(Extract(NotImplode)) << Failure;
  EXPECT_EQ(FilesOf(NotImplode), std::set<std::string>{".mdz"});
  EXPECT_EQ(ReadBytes(HostVolumeDir / (KeyText(NotImplode.otKey) + ".mdz")), Pattern(300, 3));
  TObjectRow Again = Stored;
  ASSERT_TRUE(Extract(Again)) << Failure;
  EXPECT_EQ(FilesOf(Again), std::set<std::string>{".md"});
}

// 20 MiB: in the kernel at once, or through the 8 MiB buffer in pieces;
// every byte in its place either way.
TEST_P(ExtractTest, ObjectLargerThanTheBufferIsCopiedInPieces) {
  const TBytes Data = Pattern(20 << 20, 9);
  PutBytes(Image, 0, Pattern(3000, 8));
  PutBytes(Image, 3 * 1024 + 17, Data);
  OpenImage();
  for (bool Declined : {false, true}) {
    host_faults::FailCopyRange(Declined ? EXDEV : 0);
    FilesOpen = false;
    TObjectRow Row = MakeRow(Declined ? 2 : 3, 8192, static_cast<int32_t>(Data.size()), 3, 17);
    ASSERT_TRUE(Extract(Row)) << Failure;
    EXPECT_EQ(As.Size, static_cast<int32_t>(Data.size()));
    EXPECT_TRUE(ReadBytes(HostVolumeDir / (KeyText(Row.otKey) + ".tif")) == Data) << Declined;
    EXPECT_EQ(Files.KernelCopies, !Declined);
  }
}

// An expansion the file system does not take whole fails the object: a
// file size limit (RLIMIT_FSIZE) between the compressed and the expanded
// size. The compressed form fits, so keeping it would pass unnoticed.
TEST_P(ExtractTest, ExpansionThatCannotBeWrittenFails) {
  const TBytes Fixture = ReadBytes(kFixtureDir / "fixtures" / "repeats.bin.binary-4096.imp");
  const TBytes Original = ReadBytes(kFixtureDir / "originals" / "repeats.bin");
  ASSERT_LT(Fixture.size() + 4096, Original.size());
  PutBytes(Image, 1024, Fixture);
  OpenImage();
  struct rlimit Saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
  struct sigaction Ignore = {}, Old = {};
  Ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &Ignore, &Old), 0);
  struct rlimit Small = Saved;
  Small.rlim_cur = (Fixture.size() + 4096) / 4096 * 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  TObjectRow Row = MakeRow(5, 8185, static_cast<int32_t>(Fixture.size()), 1, 0);
  bool Extracted = Extract(Row);
  setrlimit(RLIMIT_FSIZE, &Saved);
  sigaction(SIGXFSZ, &Old, nullptr);

  EXPECT_FALSE(Extracted);
  EXPECT_EQ(Failure.rfind("Os.Write export object file failed, E=", 0), 0u) << Failure;
  EXPECT_EQ(Failure.find("(null)"), std::string::npos) << Failure;
  // No partial expansion stays to pass for a whole one.
  EXPECT_EQ(FilesOf(Row), std::set<std::string>{});
}

// Export directories of more than 127 characters work; one beyond what the
// host takes ends the run with the write failure, never a shortened path.
TEST_P(ExtractTest, LongExportDirectories) {
  PutBytes(Image, 1024, Pattern(64, 1));
  OpenImage();
  SetExportDir(std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(60, 'c'));
  fs::create_directories(HostVolumeDir);
  TObjectRow Row = MakeRow(3, 8192, 64, 1, 0);
  ASSERT_TRUE(Extract(Row)) << Failure;
  EXPECT_GT(ObjectPath.size(), 200u);
  EXPECT_EQ(ReadBytes(HostVolumeDir / (KeyText(Row.otKey) + ".tif")), Pattern(64, 1));

  std::string TooLong;
  for (int Level = 0; Level < 20; ++Level)
    TooLong += std::string(250, 'd') + "/";
  SetExportDir(TooLong + "e");
  for (int32_t Size : {64, 0}) {
    TObjectRow Row = MakeRow(4, 8192, Size, 1, 0);
    EXPECT_FALSE(Extract(Row)) << Size;
    EXPECT_EQ(Failure, "Os.Write export object file failed, E=Os: Directory or filename too long");
  }
}

INSTANTIATE_TEST_SUITE_P(VolumeDirs, ExtractTest,
                         ::testing::Values(TDirKind::Drive, TDirKind::Host),
                         [](const ::testing::TestParamInfo<TDirKind> &Info) {
                           return Info.param == TDirKind::Drive ? "DrivePath" : "HostPath";
                         });

} // namespace
