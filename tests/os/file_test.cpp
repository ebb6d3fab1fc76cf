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
  const char *mode;
  std::optional<std::string> before; // content, or no file
  Status status;                     // of the open
  std::string after;                 // content after writing "XY"
};

TEST_F(FileTest, ModeLettersChooseCreationTruncationAndAppend) {
  const ModeCase cases[] = {
      {"W", std::nullopt, 101, ""},   {"A", std::nullopt, 101, ""},
      {"R", std::nullopt, 101, ""},   {"+W", std::nullopt, 0, "XY"},
      {"+W", "abcdef", 0, "XYcdef"},  {"w", "abcdef", 0, "XYcdef"},
      {"WT7", "abcdef", 0, "XYcdef"}, {"-+W", "abcdef", 0, "XY"},
      {"-W", "abcdef", 0, "XY"},      {"+WA", "abcdef", 0, "abcdefXY"},
      {"+wa", std::nullopt, 0, "XY"}, {"A", "abc", 0, "abcXY"},
  };
  for (const ModeCase &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.before ? " on " + *c.before : " on missing"));
    std::filesystem::remove(OnE("m.txt"));
    if (c.before)
      WriteHost(OnE("m.txt"), *c.before);
    OsHandle h = Os.Open("E:\\m.txt", c.mode);
    if (c.status != 0) {
      EXPECT_EQ(h, kNoHandle);
      EXPECT_EQ(OsLastError(), c.status);
      EXPECT_FALSE(HostExists(OnE("m.txt")) && !c.before);
      continue;
    }
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(Os.Write(h, "XY", 2), 2);
    EXPECT_EQ(Os.Close(h), 0);
    EXPECT_EQ(ReadHost(OnE("m.txt")), c.after);
  }
}

TEST_F(FileTest, OpenFailuresNameTheReason) {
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
  for (const char *mode : {"R", "r", "RM", "R9T"}) {
    OsHandle h = Os.Open("E:\\r.txt", mode);
    ASSERT_NE(h, kNoHandle) << mode;
    char buf[16] = {};
    EXPECT_EQ(Os.Read(h, buf, sizeof buf), 5) << mode;
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(Os.Read(h, buf, sizeof buf), 0) << "end of file";
    EXPECT_EQ(Os.Write(h, "x", 1), -1) << "read-only handle";
    EXPECT_EQ(Os.Close(h), 0);
  }
}

struct ShareCase {
  const char *first;
  const char *second;
  bool secondOpens;
};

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
  for (const ShareCase &c : kShareCases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    OsHandle first = Os.Open("E:\\v.rer", c.first);
    ASSERT_NE(first, kNoHandle);
    OsHandle second = Os.Open("E:\\V.RER", c.second);
    EXPECT_EQ(second != kNoHandle, c.secondOpens);
    if (second == kNoHandle) {
      EXPECT_EQ(OsLastError(), 107);
    }
    Os.Close(second);
    Os.Close(first);
    OsHandle after = Os.Open("E:\\v.rer", c.second);
    EXPECT_NE(after, kNoHandle) << "free again once the first is closed";
    Os.Close(after);
  }
}

TEST_P(FileShareTest, ExclusiveOpensConflictAcrossProcesses) {
  WriteHost(OnE("v.rer"), "image");
  for (const ShareCase &c : kShareCases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second + " in a child");
    OsHandle first = Os.Open("E:\\v.rer", c.first);
    ASSERT_NE(first, kNoHandle);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OsHandle second = Os.Open("E:\\v.rer", c.second);
      _exit(second == kNoHandle ? OsLastError() : 0);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), c.secondOpens ? 0 : 107);
    Os.Close(first);
  }
}

TEST_F(FileTest, DeleteRefusesAFileHeldOpen) {
  WriteHost(OnE("d.txt"), "data");
  OsHandle h = Os.Open("E:\\d.txt", "R");
  EXPECT_EQ(Os.Delete("E:\\d.txt"), 107);
  // "-" cannot delete it either, yet the new open still starts empty.
  OsHandle w = Os.Open("E:\\d.txt", "-+W");
  ASSERT_NE(w, kNoHandle);
  EXPECT_EQ(Os.Write(w, "N", 1), 1);
  Os.Close(w);
  Os.Close(h);
  EXPECT_EQ(ReadHost(OnE("d.txt")), "N");
  EXPECT_EQ(Os.Delete("e:\\D.TXT"), 0);
  EXPECT_FALSE(HostExists(OnE("d.txt")));
  EXPECT_EQ(Os.Delete("E:\\d.txt"), 101);
  EXPECT_EQ(Os.Delete("E:\\nodir\\d.txt"), 103);
}

TEST_F(FileTest, OverlappedTagIsAcceptedByEveryOperation) {
  WriteHost(OnE("o.txt"), "0123456789");
  OsHandle h = Os.Open("E:\\o.txt", "RO");
  ASSERT_NE(h, kNoHandle);
  EXPECT_NE(h & kOverlappedTag, 0);
  EXPECT_EQ(Os.Seek(h, 4), 4);
  char buf[3] = {};
  EXPECT_EQ(Os.Read(h, buf, 2), 2);
  EXPECT_EQ(std::string(buf), "45");
  EXPECT_EQ(Os.Tell(h), 6);
  EXPECT_EQ(Os.Close(h), 0);
}

TEST_F(FileTest, PositionsGoPastFourGibibytesOnASparseFile) {
  OsHandle h = Os.Open("E:\\big.bin", "-+WR");
  ASSERT_NE(h, kNoHandle);
  const int64_t far = 0x100000000LL;
  EXPECT_EQ(Os.Seek(h, far), far);
  EXPECT_EQ(Os.Write(h, "Z", 1), 1);
  EXPECT_EQ(Os.Tell(h), far + 1);
  char c = 0;
  EXPECT_EQ(Os.Read(h, &c, 1), 0) << "end of file";
  EXPECT_EQ(Os.Seek(h, far), far);
  EXPECT_EQ(Os.Read(h, &c, 1), 1);
  EXPECT_EQ(c, 'Z');
  Os.SeekEnd(h);
  EXPECT_EQ(Os.Tell(h), far + 1);
  EXPECT_EQ(Os.Seek(h, -1), -1);
  EXPECT_EQ(OsLastError(), 4);
  Os.Close(h);
  uint32_t size = 7;
  EXPECT_EQ(Os.FileSize("E:\\big.bin", &size), 0);
  EXPECT_EQ(size, 1u) << "the size is reported modulo 2^32";
}

TEST_F(FileTest, SizesAndFileTests) {
  WriteHost(OnE("s.txt"), "12345");
  std::filesystem::create_directories(OnE("sub"));
  uint32_t size = 9;
  EXPECT_EQ(Os.FileSize("E:\\s.txt", &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(Os.FileSize("E:\\none.txt", &size), 101);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(Os.IsFile("E:\\S.TXT"));
  EXPECT_FALSE(Os.IsFile("E:\\sub"));
  EXPECT_FALSE(Os.IsFile("E:\\none.txt"));
  EXPECT_TRUE(Os.IsDirectory("E:\\Sub"));
  EXPECT_FALSE(Os.IsDirectory("E:\\s.txt"));
}

TEST_F(FileTest, ClosedOrForeignHandlesFail) {
  char c;
  EXPECT_EQ(Os.Read(kNoHandle, &c, 1), -1);
  EXPECT_EQ(OsLastError(), 106);
  EXPECT_EQ(Os.Write(kNoHandle, &c, 1), -1);
  EXPECT_EQ(Os.Tell(kNoHandle), -1);
  EXPECT_EQ(Os.Close(kNoHandle), 106);
}

TEST(PageBuffers, AllocGivesZeroedPagesAndFreeKnowsTheirSize) {
  auto *p = static_cast<unsigned char *>(Os.Alloc(1, 1024));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  for (int i = 0; i < 4096; ++i)
    ASSERT_EQ(p[i], 0) << i;
  p[4095] = 1; // the whole page is usable
  EXPECT_EQ(Os.Free(p), 0);
  EXPECT_EQ(Os.Free(p), 4) << "a block is freed once";
  EXPECT_EQ(Os.Free(nullptr), 4);
  void *big = Os.Alloc(8388608, 1024);
  ASSERT_NE(big, nullptr);
  static_cast<char *>(big)[8388607] = 1;
  EXPECT_EQ(Os.Free(big), 0);
  EXPECT_EQ(Os.Alloc(0, 0), nullptr);
  EXPECT_EQ(Os.LastError(), 4);
}

TEST(Crc32, MatchesThePublishedCheckValue) {
  EXPECT_EQ(Crc32Update("123456789", 9, 0xFFFFFFFF), 0x340BC6D9u);
  EXPECT_EQ(Crc32Update("\x01", 1, 0), 0x77073096u);
  EXPECT_EQ(Crc32Update("abc", 0, 0x1234u), 0x1234u);
  EXPECT_EQ(Crc32Update("abc", -5, 0x1234u), 0x1234u);
  uint32_t split = Crc32Update("6789", 4, Crc32Update("12345", 5, 0xFFFFFFFF));
  EXPECT_EQ(split, 0x340BC6D9u);
}

TEST_F(FileTest, FileCrcCoversCountOrWholeFileAndStopsOnAbort) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7);
  WriteHost(OnE("c.bin"), data);
  uint32_t crc = 0;
  EXPECT_EQ(FileCrc("E:\\c.bin", kWholeFile, 0xFFFFFFFF, &crc), 0);
  EXPECT_EQ(crc, Crc32Update(data.data(), static_cast<int64_t>(data.size()), 0xFFFFFFFF));
  EXPECT_EQ(FileCrc("E:\\c.bin", 40000, 0xFFFFFFFF, &crc), 0);
  EXPECT_EQ(crc, Crc32Update(data.data(), 40000, 0xFFFFFFFF));
  uint32_t untouched = 0xABCD;
  EXPECT_EQ(FileCrc("E:\\missing.bin", kWholeFile, 0, &untouched), 101);
  EXPECT_EQ(untouched, 0xABCDu);
  volatile uint8_t abort = 1;
  EXPECT_EQ(FileCrc("E:\\c.bin", kWholeFile, 0xFFFFFFFF, &untouched, &abort), 32);
  EXPECT_EQ(untouched, 0xABCDu);
}

} // namespace
