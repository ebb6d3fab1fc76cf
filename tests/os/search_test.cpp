// Directory search, wildcard resolution and the directory checksum.
#include "os/os.h"
#include "os_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Every test starts from three files and a directory in logs. The directory d.log shows that
// matches include directories.
class SearchTest : public OsFixture {
protected:
  void SetUp() override {
    OsFixture::SetUp();
    WriteHost(OnE("logs/b.log"), "bb");
    WriteHost(OnE("logs/A.log"), "a");
    WriteHost(OnE("logs/c.txt"), "ccc");
    std::filesystem::create_directories(OnE("logs/d.log"));
  }

  // Copy of one record's fields, taken after each FindNext because the next call overwrites the
  // record.
  struct TSeen {
    std::string Name, Path, Extension;
    uint16_t Kind;
    uint64_t Size;
  };
  // Drains a search: FindNext is called until it returns non-zero, which includes its
  // end-of-search status.
  static std::vector<TSeen> All(OsSearchRecord &R) {
    std::vector<TSeen> Seen;
    std::string Path;
    while (FindNext(R, &Path) == 0)
      Seen.push_back({R.name, Path, R.extension, R.kind, R.size});
    return Seen;
  }
};

TEST_F(SearchTest, FindNextHandsOutMatchesInNameOrderWithoutDotEntries) {
  OsSearchRecord R;
  // "*.LOG" matches the lower-case .log names. FindFirst only opens the search; the entries come
  // from FindNext.
  ASSERT_EQ(FindFirst("E:\\logs", "*.LOG", R), 0);
  std::vector<TSeen> Seen = All(R);
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0].Name, "A.log");
  EXPECT_EQ(Seen[0].Path, "E:\\logs\\A.log");
  EXPECT_EQ(Seen[0].Extension, ".log");
  EXPECT_EQ(Seen[0].Kind, kFileEntry);
  EXPECT_EQ(Seen[0].Size, 1u);
  EXPECT_EQ(Seen[1].Name, "b.log");
  EXPECT_EQ(Seen[2].Name, "d.log");
  // A directory entry reports size 0.
  EXPECT_EQ(Seen[2].Kind, kDirectoryEntry);
  EXPECT_EQ(Seen[2].Size, 0u);
  std::string Path = "stale";
  // Once the matches run out, FindNext empties the path, sets kind to kNoEntry and returns this
  // status. After FindEnd releases findHandle, a further FindNext gives 106.
  EXPECT_EQ(FindNext(R, &Path), kPlatformErrorClass + 18) << "end of the search";
  EXPECT_EQ(Path, "");
  EXPECT_EQ(R.kind, kNoEntry);
  EXPECT_EQ(FindEnd(R), 0);
  EXPECT_EQ(R.findHandle, nullptr);
  EXPECT_EQ(FindNext(R, &Path), 106);
}

TEST_F(SearchTest, EveryPatternSkipsDotEntriesAndReportsTimes) {
  OsSearchRecord R;
  for (const char *Pattern : {"*", "*.*", "?.*", ".*"}) {
    Status First = FindFirst("E:\\logs", Pattern, R);
    if (First != 0)
      continue; // ".*" matches only the dot entries
    for (const TSeen &S : All(R)) {
      EXPECT_NE(S.Name, ".") << Pattern;
      EXPECT_NE(S.Name, "..") << Pattern;
    }
  }
  ASSERT_EQ(FindFirst("E:\\logs", "c.txt", R), 0);
  ASSERT_EQ(FindNext(R, nullptr), 0);
  struct stat St;
  ASSERT_EQ(stat(OnE("logs/c.txt").c_str(), &St), 0);
  // The record's times are the host's stat times plus 3600 seconds, cut to 32 bits.
  EXPECT_EQ(R.written, static_cast<uint32_t>(St.st_mtime + 3600));
  EXPECT_EQ(R.accessed, static_cast<uint32_t>(St.st_atime + 3600));
  EXPECT_EQ(std::string(R.extension), ".txt");
  EXPECT_TRUE(R.haveEntry);
}

TEST_F(SearchTest, FailedSearchesNameTheReason) {
  OsSearchRecord R;
  // No match gives 101, and a missing directory or drive gives 103. A 600-character directory
  // gives 147, and FindNext after a failed FindFirst gives 106.
  EXPECT_EQ(FindFirst("E:\\logs", "*.none", R), 101);
  EXPECT_EQ(FindFirst("E:\\nodir", "*", R), 103);
  EXPECT_EQ(FindFirst("Q:\\", "*", R), 103);
  EXPECT_EQ(FindNext(R, nullptr), 106);
  std::string LongDir = "E:\\" + std::string(600, 'x');
  EXPECT_EQ(FindFirst(LongDir.c_str(), "*", R), 147);
}

TEST_F(SearchTest, ResolveWildcardGivesTheFirstMatch) {
  std::string Out = "stale";
  EXPECT_EQ(ResolveWildcard("E:\\logs\\*.log", Out), 0);
  // The output keeps the drive and directory as given, with a slash after the colon, and joins the
  // first match in name order with a backslash. On failure Out is emptied.
  EXPECT_EQ(Out, "E:/logs\\A.log");
  EXPECT_EQ(ResolveWildcard("e:\\LOGS\\c*", Out), 0);
  EXPECT_EQ(Out, "e:/LOGS\\c.txt");
  EXPECT_EQ(ResolveWildcard("E:\\logs\\*.none", Out), 101);
  EXPECT_EQ(Out, "");
  EXPECT_EQ(ResolveWildcard("E:\\nodir\\*.log", Out), 103);
  EXPECT_EQ(Out, "");
}

TEST_F(SearchTest, DirectoryCrcChainsFilesRecursivelyAndKeepsTheMarker) {
  WriteHost(OnE("vol/f1"), "abc");
  WriteHost(OnE("vol/sub/f2"), "defg");
  WriteHost(OnE("vol/vol.crc0x1234ABCD"), "not summed");
  // Contents are chained in name order, f1 then sub/f2, each update starting from the previous
  // value. The marker's content is left out, and the hex after ".crc" is what RecordedDirectoryCrc
  // returns.
  uint32_t Expected = Crc32Update("defg", 4, Crc32Update("abc", 3, 0xFFFFFFFF));
  uint32_t Crc = 0;
  EXPECT_EQ(DirectoryCrc("E:\\vol", 0xFFFFFFFF, &Crc), 0);
  EXPECT_EQ(Crc, Expected);
  EXPECT_EQ(RecordedDirectoryCrc(), 0x1234ABCDu);

  EXPECT_EQ(DirectoryCrc("E:\\novol", 0x55, &Crc), 0);
  EXPECT_EQ(Crc, 0x55u) << "a missing directory adds nothing";
  // A non-zero abort flag stops the walk with status 32 and a zero Crc.
  volatile uint8_t Abort = 1;
  EXPECT_EQ(DirectoryCrc("E:\\vol", 0xFFFFFFFF, &Crc, &Abort), 32);
  EXPECT_EQ(Crc, 0u);
}

// Neither a long directory path nor long names stop a listing: every entry
// comes, though the whole path of each passes 516 characters, the room of
// the Windows search record.
TEST_F(SearchTest, ListsEveryEntryWhateverTheLengthOfItsWholePath) {
  const std::string Level(235, 'p');
  const std::string Dir = "E:\\" + Level + "\\" + Level + "\\V0000000010";
  ASSERT_GT(Dir.size(), 480u);
  // The names already sort in the order listed and each file holds its own name. So Seen[I] is
  // compared to Names[I], with a size equal to the name's length.
  const std::vector<std::string> Names = {"0x000102030405060708090A0B0C0D0E0F.md", "extra.txt",
                                          std::string(200, 'n') + ".tif", std::string(255, 'z')};
  for (const std::string &Name : Names)
    WriteHost(OnE(Level + "/" + Level + "/V0000000010/" + Name), Name);
  OsSearchRecord R;
  ASSERT_EQ(FindFirst(Dir.c_str(), "*", R), 0);
  std::vector<TSeen> Seen = All(R);
  ASSERT_EQ(Seen.size(), Names.size());
  for (size_t I = 0; I < Names.size(); ++I) {
    EXPECT_EQ(Seen[I].Name, Names[I]);
    EXPECT_EQ(Seen[I].Path, Dir + "\\" + Names[I]);
    EXPECT_EQ(Seen[I].Size, Names[I].size());
    EXPECT_EQ(Seen[I].Kind, kFileEntry);
  }
  EXPECT_GT(Seen.back().Path.size(), 516u + 200u);
  EXPECT_EQ(Seen[2].Extension, ".tif");
}

// Makes (or removes) levels nested directories of name below host, one
// relative step at a time, so their whole path may pass what the host takes.
void NestedDirectories(const std::string &Host, const std::string &Name, int Levels, bool Make) {
  // Each level is opened through the descriptor of the one before, so no call passes a whole path,
  // and a failed open stops the descent. On removal the deepest descriptor is only closed; then
  // each level removes its child while climbing. With 2 levels, Fds is host, n1, n2: n2 is removed
  // through n1, then n1 through host.
  std::vector<int> Fds = {open(Host.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int I = 0; I < Levels && Fds.back() >= 0; ++I) {
    if (Make)
      mkdirat(Fds.back(), Name.c_str(), 0777);
    Fds.push_back(openat(Fds.back(), Name.c_str(), O_RDONLY | O_DIRECTORY));
  }
  if (Fds.back() >= 0)
    close(Fds.back());
  Fds.pop_back();
  for (int I = static_cast<int>(Fds.size()) - 1; I >= 0; --I) {
    if (!Make)
      unlinkat(Fds[I], Name.c_str(), AT_REMOVEDIR);
    close(Fds[I]);
  }
}

TEST_F(SearchTest, DirectoryCrcReportsADirectoryItCannotList) {
  // Seventeen levels of 250-character names pass the host's whole-path
  // limit, so the deepest directory cannot be listed by its path.
  std::string Name(250, 'n');
  WriteHost(OnE("vol/f"), "x");
  NestedDirectories(OnE("vol"), Name, 17, true);
  uint32_t Crc = 1;
  // DirectoryCrc reports such a directory with 147, the status of an overlong search path, and
  // zeroes Crc instead of keeping the starting 1.
  EXPECT_EQ(DirectoryCrc("E:\\vol", 0xFFFFFFFF, &Crc), 147);
  EXPECT_EQ(Crc, 0u);
  // Removal takes the same relative steps, from the deepest level up.
  NestedDirectories(OnE("vol"), Name, 17, false);
}

} // namespace
