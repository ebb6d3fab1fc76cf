// Directory search, wildcard resolution and the directory checksum.
#include "os/os.h"
#include "os_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class SearchTest : public OsFixture {
protected:
  void SetUp() override {
    OsFixture::SetUp();
    WriteHost(OnE("logs/b.log"), "bb");
    WriteHost(OnE("logs/A.log"), "a");
    WriteHost(OnE("logs/c.txt"), "ccc");
    std::filesystem::create_directories(OnE("logs/d.log"));
  }

  struct Seen {
    std::string name, path, extension;
    uint16_t kind;
    uint64_t size;
  };
  static std::vector<Seen> All(OsSearchRecord &r) {
    std::vector<Seen> seen;
    std::string path;
    while (FindNext(r, &path) == 0)
      seen.push_back({r.name, path, r.extension, r.kind, r.size});
    return seen;
  }
};

TEST_F(SearchTest, FindNextHandsOutMatchesInNameOrderWithoutDotEntries) {
  OsSearchRecord r;
  ASSERT_EQ(FindFirst("E:\\logs", "*.LOG", r), 0);
  std::vector<Seen> seen = All(r);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "A.log");
  EXPECT_EQ(seen[0].path, "E:\\logs\\A.log");
  EXPECT_EQ(seen[0].extension, ".log");
  EXPECT_EQ(seen[0].kind, kFileEntry);
  EXPECT_EQ(seen[0].size, 1u);
  EXPECT_EQ(seen[1].name, "b.log");
  EXPECT_EQ(seen[2].name, "d.log");
  EXPECT_EQ(seen[2].kind, kDirectoryEntry);
  EXPECT_EQ(seen[2].size, 0u);
  std::string path = "stale";
  EXPECT_EQ(FindNext(r, &path), kPlatformErrorClass + 18) << "end of the search";
  EXPECT_EQ(path, "");
  EXPECT_EQ(r.kind, kNoEntry);
  EXPECT_EQ(FindEnd(r), 0);
  EXPECT_EQ(r.findHandle, nullptr);
  EXPECT_EQ(FindNext(r, &path), 106);
}

TEST_F(SearchTest, EveryPatternSkipsDotEntriesAndReportsTimes) {
  OsSearchRecord r;
  for (const char *pattern : {"*", "*.*", "?.*", ".*"}) {
    Status first = FindFirst("E:\\logs", pattern, r);
    if (first != 0)
      continue; // ".*" matches only the dot entries
    for (const Seen &s : All(r)) {
      EXPECT_NE(s.name, ".") << pattern;
      EXPECT_NE(s.name, "..") << pattern;
    }
  }
  ASSERT_EQ(FindFirst("E:\\logs", "c.txt", r), 0);
  ASSERT_EQ(FindNext(r, nullptr), 0);
  struct stat st;
  ASSERT_EQ(stat(OnE("logs/c.txt").c_str(), &st), 0);
  EXPECT_EQ(r.written, static_cast<uint32_t>(st.st_mtime + 3600));
  EXPECT_EQ(r.accessed, static_cast<uint32_t>(st.st_atime + 3600));
  EXPECT_EQ(std::string(r.extension), ".txt");
  EXPECT_TRUE(r.haveEntry);
}

TEST_F(SearchTest, FailedSearchesNameTheReason) {
  OsSearchRecord r;
  EXPECT_EQ(FindFirst("E:\\logs", "*.none", r), 101);
  EXPECT_EQ(FindFirst("E:\\nodir", "*", r), 103);
  EXPECT_EQ(FindFirst("Q:\\", "*", r), 103);
  EXPECT_EQ(FindNext(r, nullptr), 106);
  std::string longDir = "E:\\" + std::string(600, 'x');
  EXPECT_EQ(FindFirst(longDir.c_str(), "*", r), 147);
}

TEST_F(SearchTest, ResolveWildcardGivesTheFirstMatch) {
  std::string out = "stale";
  EXPECT_EQ(ResolveWildcard("E:\\logs\\*.log", out), 0);
  EXPECT_EQ(out, "E:/logs\\A.log");
  EXPECT_EQ(ResolveWildcard("e:\\LOGS\\c*", out), 0);
  EXPECT_EQ(out, "e:/LOGS\\c.txt");
  EXPECT_EQ(ResolveWildcard("E:\\logs\\*.none", out), 101);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ResolveWildcard("E:\\nodir\\*.log", out), 103);
  EXPECT_EQ(out, "");
}

TEST_F(SearchTest, DirectoryCrcChainsFilesRecursivelyAndKeepsTheMarker) {
  WriteHost(OnE("vol/f1"), "abc");
  WriteHost(OnE("vol/sub/f2"), "defg");
  WriteHost(OnE("vol/vol.crc0x1234ABCD"), "not summed");
  uint32_t expected = Crc32Update("defg", 4, Crc32Update("abc", 3, 0xFFFFFFFF));
  uint32_t crc = 0;
  EXPECT_EQ(DirectoryCrc("E:\\vol", 0xFFFFFFFF, &crc), 0);
  EXPECT_EQ(crc, expected);
  EXPECT_EQ(RecordedDirectoryCrc(), 0x1234ABCDu);

  EXPECT_EQ(DirectoryCrc("E:\\novol", 0x55, &crc), 0);
  EXPECT_EQ(crc, 0x55u) << "a missing directory adds nothing";
  volatile uint8_t abort = 1;
  EXPECT_EQ(DirectoryCrc("E:\\vol", 0xFFFFFFFF, &crc, &abort), 32);
  EXPECT_EQ(crc, 0u);
}

// Neither a long directory path nor long names stop a listing: every entry
// comes, though the whole path of each passes 516 characters, the room of
// the Windows search record.
TEST_F(SearchTest, ListsEveryEntryWhateverTheLengthOfItsWholePath) {
  const std::string level(235, 'p');
  const std::string dir = "E:\\" + level + "\\" + level + "\\V0000000010";
  ASSERT_GT(dir.size(), 480u);
  const std::vector<std::string> names = {"0x000102030405060708090A0B0C0D0E0F.md", "extra.txt",
                                          std::string(200, 'n') + ".tif", std::string(255, 'z')};
  for (const std::string &name : names)
    WriteHost(OnE(level + "/" + level + "/V0000000010/" + name), name);
  OsSearchRecord r;
  ASSERT_EQ(FindFirst(dir.c_str(), "*", r), 0);
  std::vector<Seen> seen = All(r);
  ASSERT_EQ(seen.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(seen[i].name, names[i]);
    EXPECT_EQ(seen[i].path, dir + "\\" + names[i]);
    EXPECT_EQ(seen[i].size, names[i].size());
    EXPECT_EQ(seen[i].kind, kFileEntry);
  }
  EXPECT_GT(seen.back().path.size(), 516u + 200u);
  EXPECT_EQ(seen[2].extension, ".tif");
}

// Makes (or removes) levels nested directories of name below host, one
// relative step at a time, so their whole path may pass what the host takes.
void NestedDirectories(const std::string &host, const std::string &name, int levels, bool make) {
  std::vector<int> fds = {open(host.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < levels && fds.back() >= 0; ++i) {
    if (make)
      mkdirat(fds.back(), name.c_str(), 0777);
    fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  }
  if (fds.back() >= 0)
    close(fds.back());
  fds.pop_back();
  for (int i = static_cast<int>(fds.size()) - 1; i >= 0; --i) {
    if (!make)
      unlinkat(fds[i], name.c_str(), AT_REMOVEDIR);
    close(fds[i]);
  }
}

TEST_F(SearchTest, DirectoryCrcReportsADirectoryItCannotList) {
  // Seventeen levels of 250-character names pass the host's whole-path
  // limit, so the deepest directory cannot be listed by its path.
  std::string name(250, 'n');
  WriteHost(OnE("vol/f"), "x");
  NestedDirectories(OnE("vol"), name, 17, true);
  uint32_t crc = 1;
  EXPECT_EQ(DirectoryCrc("E:\\vol", 0xFFFFFFFF, &crc), 147);
  EXPECT_EQ(crc, 0u);
  NestedDirectories(OnE("vol"), name, 17, false);
}

} // namespace
