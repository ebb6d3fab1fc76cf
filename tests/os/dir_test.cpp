// The held directory: files made relative to it without a probe per name,
// names in any letter case, share locks on existing files, removal, the
// in-kernel range copy with its seam, and bringing a directory to disk.
#include "os/internal.h"
#include "os/os.h"
#include "os_fixture.h"

#include <string>
#include <vector>

namespace {

class DirTest : public OsFixture {
protected:
  static void Put(OsHandle h, const std::string &text) {
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(Os.Write(h, text.data(), static_cast<uint32_t>(text.size())),
              static_cast<int64_t>(text.size()));
    EXPECT_EQ(Os.Close(h), 0);
  }
};

// Also where flock is carried as a byte-range lock that needs matching
// access (NFS): the lock is then taken through a descriptor that reads and
// writes.
class DirLockTest : public LockForms<DirTest> {};
INSTANTIATE_TEST_SUITE_P(Locks, DirLockTest, ::testing::Values(false, true), LockFormName);

TEST_P(DirLockTest, CreatesNewNamesAndEmptiesKnownOnesInAnyCase) {
  WriteHost(OnE("Vol/abc.TXT"), "old and long");
  WriteHost(OnE("Vol/keep.txt"), "kept");
  COsDirectory dir;
  // The directory itself is found in any case, once.
  ASSERT_EQ(dir.Open("e:\\VOL"), 0);
  WriteHost(OnE("Vol/late.txt"), "made after the listing");

  struct Case {
    const char *name;   // as created
    const char *onDisk; // the file that gets the text
    const char *text;
  };
  const Case cases[] = {
      {"new.txt", "new.txt", "N"},   // new: created as written
      {"ABC.txt", "abc.TXT", "x"},   // known in other case: emptied
      {"new.txt", "new.txt", "2"},   // written again: emptied
      {"late.txt", "late.txt", "L"}, // not listed, yet there
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Put(dir.Create(c.name), c.text);
    EXPECT_EQ(ReadHost(OnE(std::string("Vol/") + c.onDisk)), c.text);
  }
  EXPECT_FALSE(HostExists(OnE("Vol/ABC.txt")));
  EXPECT_TRUE(dir.MayHold("NEW.TXT"));
  EXPECT_FALSE(dir.MayHold("missing.txt"));

  // An exclusive holder keeps the file from being emptied or removed.
  OsHandle held = Os.Open("E:\\Vol\\keep.txt", "ER");
  ASSERT_NE(held, kNoHandle);
  EXPECT_EQ(dir.Create("KEEP.TXT"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusShareViolation);
  EXPECT_EQ(dir.Remove("keep.txt"), kStatusShareViolation);
  EXPECT_EQ(ReadHost(OnE("Vol/keep.txt")), "kept");
  EXPECT_EQ(Os.Close(held), 0);

  EXPECT_EQ(dir.Remove("NEW.TXT"), 0);
  EXPECT_FALSE(HostExists(OnE("Vol/new.txt")));
  EXPECT_FALSE(dir.MayHold("new.txt"));
  EXPECT_EQ(dir.Remove("missing.txt"), 0);
  EXPECT_EQ(dir.Sync(), 0);
  EXPECT_EQ(SyncDirectory("E:\\Vol"), 0);
}

TEST_F(DirTest, FailuresNameTheirReason) {
  COsDirectory dir;
  EXPECT_EQ(dir.Open("E:\\nodir"), kStatusPathNotFound);
  EXPECT_FALSE(dir.IsOpen());
  EXPECT_EQ(dir.Create("a.txt"), kNoHandle);
  EXPECT_EQ(SyncDirectory("E:\\nodir"), kStatusPathNotFound);
  // A path the host would refuse whole is refused, as an open by the full
  // path would be.
  std::string deep = "E:";
  std::string host = DriveE();
  for (int level = 0; level < 16; ++level) {
    deep += "\\" + std::string(250, 'd');
    host += "/" + std::string(250, 'd');
  }
  std::filesystem::create_directories(host);
  ASSERT_EQ(dir.Open(deep.c_str()), 0);
  EXPECT_EQ(dir.Create(std::string(200, 'f')), kNoHandle);
  EXPECT_STREQ(StatusText(OsLastError()), "Os: Directory or filename too long");
}

TEST_F(DirTest, RangesAreCopiedInTheKernelOrNotAtAll) {
  std::string data;
  for (int i = 0; i < 100000; ++i)
    data += static_cast<char>('a' + i % 26);
  WriteHost(OnE("src.bin"), data);
  OsHandle from = Os.Open("E:\\src.bin", "R");
  ASSERT_NE(from, kNoHandle);
  char piece[5] = {};
  EXPECT_EQ(Os.ReadAt(from, piece, 4, 27), 4);
  EXPECT_STREQ(piece, "bcde");
  EXPECT_EQ(Os.Tell(from), 0); // the handle's position stays
  EXPECT_EQ(Os.Size(from), 100000);
  EXPECT_EQ(Os.ReadAt(from, piece, 4, 99998), 2); // end of file

  for (bool declined : {false, true}) {
    SCOPED_TRACE(declined ? "declined" : "in the kernel");
    os_internal::DeclineCopyRange(declined);
    OsHandle to = Os.Open("E:\\dst.bin", "-+W");
    ASSERT_NE(to, kNoHandle);
    int64_t copied = Os.CopyRange(from, 1000, to, 50000);
    EXPECT_EQ(copied, declined ? 0 : 50000);
    EXPECT_EQ(Os.Close(to), 0);
    EXPECT_EQ(ReadHost(OnE("dst.bin")), declined ? "" : data.substr(1000, 50000));
  }
  os_internal::DeclineCopyRange(false);
  EXPECT_EQ(Os.Close(from), 0);
}

} // namespace

namespace {

// The name index keeps every name it was given, each as often as given, in
// a table that stays within a few bytes a name.
TEST(NameSet, KeepsEveryNameAsOftenAsAddedInFewBytesAName) {
  os_internal::TNameSet set;
  constexpr size_t kNames = 200000;
  std::vector<uint64_t> names;
  uint64_t state = 88172645463325252ull;
  for (size_t i = 0; i < kNames; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    names.push_back(state);
    set.Insert(state);
  }
  for (uint64_t name : names)
    ASSERT_TRUE(set.Contains(name));
  EXPECT_LE(set.SlotCount(), 3 * kNames) << "8-byte slots, at most three a name";
  // 0 and 1 mark free slots inside the table: such hashes are kept too.
  for (uint64_t edge : {0ull, 1ull, 2ull, 3ull}) {
    set.Insert(edge);
    EXPECT_TRUE(set.Contains(edge)) << edge;
  }
  // A name added twice stays known until it is erased twice.
  set.Insert(names[7]);
  set.EraseOne(names[7]);
  EXPECT_TRUE(set.Contains(names[7]));
  set.EraseOne(names[7]);
  EXPECT_FALSE(set.Contains(names[7]));
  set.Insert(names[7]);
  // Erased names leave the others findable, and their slots are used again.
  for (size_t i = 0; i < kNames; i += 2)
    set.EraseOne(names[i]);
  for (size_t i = 1; i < kNames; i += 2)
    ASSERT_TRUE(set.Contains(names[i]));
  size_t misses = 0;
  for (size_t i = 0; i < kNames; i += 2)
    misses += !set.Contains(names[i]);
  EXPECT_EQ(misses, kNames / 2) << "erased names are gone";
  for (size_t i = 0; i < kNames; i += 2)
    set.Insert(names[i]);
  EXPECT_LE(set.SlotCount(), 3 * kNames);
  for (uint64_t name : names)
    ASSERT_TRUE(set.Contains(name));
  set.Clear();
  EXPECT_FALSE(set.Contains(names[1]));
}

} // namespace
