// File primitives of Os: open modes, share modes within and across
// processes, 64-bit positions, deletion, sizes, page buffers and the CRC.
#include "os/os.h"
#include "os_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

class FileTest : public OsFixture {};

struct ModeCase {
  const char *Mode;
  std::optional<std::string> Before; // content, or no file
  Status Expected;                   // of the open
  std::string After;                 // content after writing "XY"
};

TEST_F(FileTest, ModeLettersChooseCreationTruncationAndAppend) {
  // Each case removes any earlier m.txt, seeds it if Before is set, opens it with the mode letters
  // and writes "XY" at the start. The table shows these rules. Without "+", opening a missing file
  // fails with 101 and creates nothing, while "+" creates it. "-" empties an existing file and "A"
  // puts writes after the old content. Letters may be lower case, and unknown ones such as "T7"
  // are ignored. "+W" on "abcdef" overwrites only the first two bytes.
  const ModeCase Cases[] = {
      {"W", std::nullopt, 101, ""},   {"A", std::nullopt, 101, ""},
      {"R", std::nullopt, 101, ""},   {"+W", std::nullopt, 0, "XY"},
      {"+W", "abcdef", 0, "XYcdef"},  {"w", "abcdef", 0, "XYcdef"},
      {"WT7", "abcdef", 0, "XYcdef"}, {"-+W", "abcdef", 0, "XY"},
      {"-W", "abcdef", 0, "XY"},      {"+WA", "abcdef", 0, "abcdefXY"},
      {"+wa", std::nullopt, 0, "XY"}, {"A", "abc", 0, "abcXY"},
  };
  for (const ModeCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Mode) + (C.Before ? " on " + *C.Before : " on missing"));
    std::filesystem::remove(OnE("m.txt"));
    if (C.Before)
      WriteHost(OnE("m.txt"), *C.Before);
    OsHandle H = Os.Open("E:\\m.txt", C.Mode);
    if (C.Expected != 0) {
      EXPECT_EQ(H, kNoHandle);
      EXPECT_EQ(OsLastError(), C.Expected);
      // A failed open must not leave a new file behind; a seeded one may remain.
      EXPECT_FALSE(HostExists(OnE("m.txt")) && !C.Before);
      continue;
    }
    ASSERT_NE(H, kNoHandle);
    EXPECT_EQ(Os.Write(H, "XY", 2), 2);
    EXPECT_EQ(Os.Close(H), 0);
    EXPECT_EQ(ReadHost(OnE("m.txt")), C.After);
  }
}

TEST_F(FileTest, OpenFailuresNameTheReason) {
  // A missing folder, an unknown drive letter and a null path all give 103, while a folder opened
  // as a file gives 104.
  EXPECT_EQ(Os.Open("E:\\nodir\\f.txt", "+W"), kNoHandle);
  EXPECT_EQ(OsLastError(), 103);
  EXPECT_EQ(Os.Open("Q:\\f.txt", "+W"), kNoHandle);
  EXPECT_EQ(OsLastError(), 103);
  std::filesystem::create_directories(OnE("dir"));
  EXPECT_EQ(Os.Open("E:\\dir", "R"), kNoHandle);
  EXPECT_EQ(OsLastError(), 104);
  EXPECT_EQ(Os.Open(nullptr, "R"), kNoHandle);
  EXPECT_EQ(OsLastError(), 103);
}

TEST_F(FileTest, ReadsLowerCaseModesAndIgnoresUnknownLetters) {
  WriteHost(OnE("r.txt"), "hello");
  // "RM" and "R9T" show that extra letters do not stop a read-only open; Buf is zeroed with room
  // to spare so the five bytes read form a terminated string for EXPECT_STREQ.
  for (const char *Mode : {"R", "r", "RM", "R9T"}) {
    OsHandle H = Os.Open("E:\\r.txt", Mode);
    ASSERT_NE(H, kNoHandle) << Mode;
    char Buf[16] = {};
    EXPECT_EQ(Os.Read(H, Buf, sizeof Buf), 5) << Mode;
    EXPECT_STREQ(Buf, "hello");
    EXPECT_EQ(Os.Read(H, Buf, sizeof Buf), 0) << "end of file";
    EXPECT_EQ(Os.Write(H, "x", 1), -1) << "read-only handle";
    EXPECT_EQ(Os.Close(H), 0);
  }
}

struct ShareCase {
  const char *First;
  const char *Second;
  bool SecondOpens;
};

// Each case opens First, then Second on the same file: a second open is refused whenever either
// mode holds "E" in either letter case, while two non-exclusive opens, reading or writing,
// coexist.
const ShareCase kShareCases[] = {
    {"ER", "R", false},  {"ER", "+WA", false}, {"ER", "ER", false}, {"R", "ER", false},
    {"+W", "eR", false}, {"R", "R", true},     {"R", "+W", true},
};

// The share rules hold on local file systems and where flock is carried as
// a byte-range lock that needs matching access (NFS): there the opens that
// cannot take their lock reopen the file for reading and writing.
class FileShareTest : public LockForms<FileTest> {};
INSTANTIATE_TEST_SUITE_P(Locks, FileShareTest, ::testing::Values(false, true), LockFormName);

TEST_P(FileShareTest, ExclusiveOpensConflictWithinTheProcess) {
  WriteHost(OnE("v.rer"), "image");
  for (const ShareCase &C : kShareCases) {
    SCOPED_TRACE(std::string(C.First) + " then " + C.Second);
    OsHandle First = Os.Open("E:\\v.rer", C.First);
    ASSERT_NE(First, kNoHandle);
    // The second open spells the name in upper case, so the conflict is found on the file itself
    // and not on the text of its path.
    OsHandle Second = Os.Open("E:\\V.RER", C.Second);
    EXPECT_EQ(Second != kNoHandle, C.SecondOpens);
    if (Second == kNoHandle) {
      EXPECT_EQ(OsLastError(), 107);
    }
    // Close is called on a refused handle too; After then checks that Second's mode succeeds alone
    // once both are closed, so no lock outlives its handle.
    Os.Close(Second);
    Os.Close(First);
    OsHandle After = Os.Open("E:\\v.rer", C.Second);
    EXPECT_NE(After, kNoHandle) << "free again once the first is closed";
    Os.Close(After);
  }
}

TEST_P(FileShareTest, ExclusiveOpensConflictAcrossProcesses) {
  WriteHost(OnE("v.rer"), "image");
  for (const ShareCase &C : kShareCases) {
    SCOPED_TRACE(std::string(C.First) + " then " + C.Second + " in a child");
    OsHandle First = Os.Open("E:\\v.rer", C.First);
    ASSERT_NE(First, kNoHandle);
    // The child's open is a new open of the file, so it must meet First's lock like any other
    // process. It reports through its exit status, 0 on success or OsLastError otherwise, which
    // fits since 107 is below 256. _exit skips the exit handlers of the forked copy of the test
    // program.
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      OsHandle Second = Os.Open("E:\\v.rer", C.Second);
      _exit(Second == kNoHandle ? OsLastError() : 0);
    }
    int Wstatus = 0;
    ASSERT_EQ(waitpid(Child, &Wstatus, 0), Child);
    ASSERT_TRUE(WIFEXITED(Wstatus));
    EXPECT_EQ(WEXITSTATUS(Wstatus), C.SecondOpens ? 0 : 107);
    Os.Close(First);
  }
}

TEST_F(FileTest, DeleteRefusesAFileHeldOpen) {
  WriteHost(OnE("d.txt"), "data");
  OsHandle H = Os.Open("E:\\d.txt", "R");
  // Delete returns its status directly rather than through OsLastError; the open handle H makes it
  // 107.
  EXPECT_EQ(Os.Delete("E:\\d.txt"), 107);
  // "-" cannot delete it either, yet the new open still starts empty.
  OsHandle W = Os.Open("E:\\d.txt", "-+W");
  ASSERT_NE(W, kNoHandle);
  EXPECT_EQ(Os.Write(W, "N", 1), 1);
  Os.Close(W);
  Os.Close(H);
  // The file holds only "N", with nothing of the old "data" left after it.
  EXPECT_EQ(ReadHost(OnE("d.txt")), "N");
  // Deletion matches drive letter and name without regard to case; a second delete gives 101 and a
  // missing folder 103.
  EXPECT_EQ(Os.Delete("e:\\D.TXT"), 0);
  EXPECT_FALSE(HostExists(OnE("d.txt")));
  EXPECT_EQ(Os.Delete("E:\\d.txt"), 101);
  EXPECT_EQ(Os.Delete("E:\\nodir\\d.txt"), 103);
}

TEST_F(FileTest, OverlappedTagIsAcceptedByEveryOperation) {
  WriteHost(OnE("o.txt"), "0123456789");
  // "O" sets the kOverlappedTag bit in the handle, and Seek, Read, Tell and Close all take the
  // tagged value: seeking to 4 and reading two bytes leaves the position at 6.
  OsHandle H = Os.Open("E:\\o.txt", "RO");
  ASSERT_NE(H, kNoHandle);
  EXPECT_NE(H & kOverlappedTag, 0);
  EXPECT_EQ(Os.Seek(H, 4), 4);
  char Buf[3] = {};
  EXPECT_EQ(Os.Read(H, Buf, 2), 2);
  EXPECT_EQ(std::string(Buf), "45");
  EXPECT_EQ(Os.Tell(H), 6);
  EXPECT_EQ(Os.Close(H), 0);
}

TEST_F(FileTest, PositionsGoPastFourGibibytesOnASparseFile) {
  OsHandle H = Os.Open("E:\\big.bin", "-+WR");
  ASSERT_NE(H, kNoHandle);
  // Far is 2^32, the first position that does not fit in 32 bits; one byte written there makes the
  // file 2^32 + 1 bytes long.
  const int64_t Far = 0x100000000LL;
  EXPECT_EQ(Os.Seek(H, Far), Far);
  EXPECT_EQ(Os.Write(H, "Z", 1), 1);
  EXPECT_EQ(Os.Tell(H), Far + 1);
  char C = 0;
  // The write leaves the position at end of file, so a read there gives 0 rather than an error.
  EXPECT_EQ(Os.Read(H, &C, 1), 0) << "end of file";
  EXPECT_EQ(Os.Seek(H, Far), Far);
  EXPECT_EQ(Os.Read(H, &C, 1), 1);
  EXPECT_EQ(C, 'Z');
  Os.SeekEnd(H);
  EXPECT_EQ(Os.Tell(H), Far + 1);
  // A negative target fails with -1 and sets error 4.
  EXPECT_EQ(Os.Seek(H, -1), -1);
  EXPECT_EQ(OsLastError(), 4);
  Os.Close(H);
  // Size starts at 7 so the check sees it overwritten; (2^32 + 1) mod 2^32 gives 1.
  uint32_t Size = 7;
  EXPECT_EQ(Os.FileSize("E:\\big.bin", &Size), 0);
  EXPECT_EQ(Size, 1u) << "the size is reported modulo 2^32";
}

TEST_F(FileTest, SizesAndFileTests) {
  WriteHost(OnE("s.txt"), "12345");
  std::filesystem::create_directories(OnE("sub"));
  // Size is preset to 9, and on the missing file it is reset to 0 along with the 101 status.
  // IsFile and IsDirectory match names without case and are false for a missing name or for the
  // other kind.
  uint32_t Size = 9;
  EXPECT_EQ(Os.FileSize("E:\\s.txt", &Size), 0);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Os.FileSize("E:\\none.txt", &Size), 101);
  EXPECT_EQ(Size, 0u);
  EXPECT_TRUE(Os.IsFile("E:\\S.TXT"));
  EXPECT_FALSE(Os.IsFile("E:\\sub"));
  EXPECT_FALSE(Os.IsFile("E:\\none.txt"));
  EXPECT_TRUE(Os.IsDirectory("E:\\Sub"));
  EXPECT_FALSE(Os.IsDirectory("E:\\s.txt"));
}

TEST_F(FileTest, ClosedOrForeignHandlesFail) {
  char C;
  // Each operation refuses kNoHandle: Read, Write and Tell answer -1, Read sets 106, and Close
  // returns 106 directly.
  EXPECT_EQ(Os.Read(kNoHandle, &C, 1), -1);
  EXPECT_EQ(OsLastError(), 106);
  EXPECT_EQ(Os.Write(kNoHandle, &C, 1), -1);
  EXPECT_EQ(Os.Tell(kNoHandle), -1);
  EXPECT_EQ(Os.Close(kNoHandle), 106);
}

TEST(PageBuffers, AllocGivesZeroedPagesAndFreeKnowsTheirSize) {
  // A request for a single byte still yields a 4096-aligned block whose whole first page is zeroed
  // and writable.
  auto *P = static_cast<unsigned char *>(Os.Alloc(1, 1024));
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(P) % 4096, 0u);
  for (int I = 0; I < 4096; ++I)
    ASSERT_EQ(P[I], 0) << I;
  P[4095] = 1; // the whole page is usable
  EXPECT_EQ(Os.Free(P), 0);
  // Freeing the same block a second time, or freeing nullptr, returns 4.
  EXPECT_EQ(Os.Free(P), 4) << "a block is freed once";
  EXPECT_EQ(Os.Free(nullptr), 4);
  // The 8 MiB block is touched at its last byte to show that its full length is usable.
  void *Big = Os.Alloc(8388608, 1024);
  ASSERT_NE(Big, nullptr);
  static_cast<char *>(Big)[8388607] = 1;
  EXPECT_EQ(Os.Free(Big), 0);
  // A zero-sized request returns nullptr and sets error 4.
  EXPECT_EQ(Os.Alloc(0, 0), nullptr);
  EXPECT_EQ(Os.LastError(), 4);
}

TEST(Crc32, MatchesThePublishedCheckValue) {
  EXPECT_EQ(Crc32Update("123456789", 9, 0xFFFFFFFF), 0x340BC6D9u);
  EXPECT_EQ(Crc32Update("\x01", 1, 0), 0x77073096u);
  // A length of 0 or below leaves the running value unchanged.
  EXPECT_EQ(Crc32Update("abc", 0, 0x1234u), 0x1234u);
  EXPECT_EQ(Crc32Update("abc", -5, 0x1234u), 0x1234u);
  // Feeding "12345" and then "6789" gives the same value as all nine bytes at once, so a caller
  // may hash in pieces by passing each result on.
  uint32_t Split = Crc32Update("6789", 4, Crc32Update("12345", 5, 0xFFFFFFFF));
  EXPECT_EQ(Split, 0x340BC6D9u);
}

TEST_F(FileTest, FileCrcCoversCountOrWholeFileAndStopsOnAbort) {
  // Data holds the low byte of I * 7 for each index; FileCrc results are checked against
  // Crc32Update over the same bytes in memory.
  std::string Data(100000, '\0');
  for (size_t I = 0; I < Data.size(); ++I)
    Data[I] = static_cast<char>(I * 7);
  WriteHost(OnE("c.bin"), Data);
  uint32_t Crc = 0;
  EXPECT_EQ(FileCrc("E:\\c.bin", kWholeFile, 0xFFFFFFFF, &Crc), 0);
  EXPECT_EQ(Crc, Crc32Update(Data.data(), static_cast<int64_t>(Data.size()), 0xFFFFFFFF));
  // With a count of 40000 only that prefix of the file is hashed.
  EXPECT_EQ(FileCrc("E:\\c.bin", 40000, 0xFFFFFFFF, &Crc), 0);
  EXPECT_EQ(Crc, Crc32Update(Data.data(), 40000, 0xFFFFFFFF));
  uint32_t Untouched = 0xABCD;
  // On a missing file the status is 101 and the output is left as it was.
  EXPECT_EQ(FileCrc("E:\\missing.bin", kWholeFile, 0, &Untouched), 101);
  EXPECT_EQ(Untouched, 0xABCDu);
  // Abort is nonzero before the call, so FileCrc returns 32 and stores no partial result in the
  // output.
  volatile uint8_t Abort = 1;
  EXPECT_EQ(FileCrc("E:\\c.bin", kWholeFile, 0xFFFFFFFF, &Untouched, &Abort), 32);
  EXPECT_EQ(Untouched, 0xABCDu);
}

} // namespace
