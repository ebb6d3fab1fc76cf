// The held directory: files made relative to it without a probe per name,
// names in any letter case, share locks on existing files, entries of other
// kinds under a file's name (and under the name an open that deletes first
// makes), removal, the in-kernel range copy and the answers that decline
// it, and bringing a directory to disk.
#include "os/internal/host_error.h"
#include "os/os.h"
#include "os_fixture.h"
#include "tests/support/host_faults.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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

TEST_P(DirLockTest, CreatesNewNamesAndReplacesKnownOnesInAnyCase) {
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
      {"ABC.txt", "abc.TXT", "x"},   // known in other case: replaced
      {"new.txt", "new.txt", "2"},   // written again: replaced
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

  // An exclusive holder keeps the file from being replaced or removed.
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

// What can stand under a name in a directory besides a regular file.
enum class Entry { kFile, kOtherCase, kSymlink, kHardLink, kFifo, kSocket, kDevice, kDirectory };

struct EntryCase {
  Entry kind;
  const char *what;
};

const EntryCase kEntries[] = {
    {Entry::kFile, "a file of an earlier run"},
    {Entry::kOtherCase, "that file in other letter case"},
    {Entry::kSymlink, "a symbolic link to a file elsewhere"},
    {Entry::kHardLink, "a hard link to a file elsewhere"},
    {Entry::kFifo, "a FIFO"},
    {Entry::kSocket, "a socket"},
    {Entry::kDevice, "a character device"},
    {Entry::kDirectory, "a directory"},
};

// Puts an entry of kind at host (a file of that name for kFile; kOtherCase
// puts it in upper case), pointing at outside where it links. False when
// the host does not let this process make it (a device node needs
// privilege).
bool MakeEntry(Entry kind, const std::string &host, const std::string &outside) {
  switch (kind) {
  case Entry::kFile:
    std::ofstream(host) << "old";
    break;
  case Entry::kOtherCase: {
    std::string upper = host;
    for (size_t i = upper.rfind('/') + 1; i < upper.size(); ++i)
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    std::ofstream(upper) << "old";
    break;
  }
  case Entry::kSymlink:
    EXPECT_EQ(symlink(outside.c_str(), host.c_str()), 0);
    break;
  case Entry::kHardLink:
    EXPECT_EQ(link(outside.c_str(), host.c_str()), 0);
    break;
  case Entry::kFifo:
    EXPECT_EQ(mkfifo(host.c_str(), 0666), 0);
    break;
  case Entry::kSocket: {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (host.size() >= sizeof addr.sun_path) {
      ADD_FAILURE() << "too long for a socket's address: " << host;
      close(fd);
      return false;
    }
    std::memcpy(addr.sun_path, host.c_str(), host.size() + 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);
    break;
  }
  case Entry::kDevice:
    // The null device's numbers: creating the node needs privilege.
    return mknod(host.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  case Entry::kDirectory:
    EXPECT_TRUE(std::filesystem::create_directory(host));
    break;
  }
  return true;
}

class DirEntryTest : public DirTest {
protected:
  void SetUp() override {
    DirTest::SetUp();
    // Short, so that a socket's path fits its address.
    std::filesystem::create_directories(OnE("V"));
    WriteHost(outside_, "outside, not to be touched");
  }
  std::string outside_ = OnE("outside.txt");
};

// Whatever stands under an object's name, the writer creates a new regular
// file there and writes into it alone: no link is followed, the file a
// link names keeps its bytes, a FIFO never holds the writer; a directory
// in the way fails with its own status and stays.
TEST_F(DirEntryTest, CreateReplacesEveryEntryInTheWayByANewRegularFile) {
  for (const EntryCase &c : kEntries) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(OnE("V"));
    std::filesystem::create_directories(OnE("V"));
    const std::string host = OnE("V/0xab.md");
    if (!MakeEntry(c.kind, host, outside_))
      continue;
    COsDirectory dir;
    ASSERT_EQ(dir.Open("E:\\V"), 0);
    OsHandle h = dir.Create("0xab.md");
    const std::string onDisk = c.kind == Entry::kOtherCase ? OnE("V/0XAB.MD") : host;
    if (c.kind == Entry::kDirectory) {
      EXPECT_EQ(h, kNoHandle);
      EXPECT_EQ(OsLastError(), kStatusDirectoryInTheWay);
      EXPECT_STREQ(DescribeStatus(OsLastError()), "NtError=336, Is a directory");
      EXPECT_TRUE(std::filesystem::is_directory(host));
    } else {
      Put(h, "new");
      struct stat st;
      ASSERT_EQ(lstat(onDisk.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(ReadHost(onDisk), "new");
    }
    EXPECT_EQ(ReadHost(outside_), "outside, not to be touched");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(OnE("V")), {}), 1);
  }
}

// Reading opens a regular file only: any other entry is refused with one
// status of its own, without following a link or waiting on a FIFO, both
// through the held directory and by a path.
TEST_F(DirEntryTest, OpenToReadOpensRegularFilesAlone) {
  for (const EntryCase &c : kEntries) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(OnE("V"));
    std::filesystem::create_directories(OnE("V"));
    if (!MakeEntry(c.kind, OnE("V/0xab.md"), outside_))
      continue;
    const bool regular =
        c.kind == Entry::kFile || c.kind == Entry::kOtherCase || c.kind == Entry::kHardLink;
    const std::string expected = c.kind == Entry::kHardLink ? "outside, not to be touched" : "old";
    COsDirectory dir;
    ASSERT_EQ(dir.Open("E:\\V"), 0);
    for (OsHandle h : {dir.OpenToRead("0xab.md"), OpenRegularFile("e:\\v\\0xab.md")}) {
      if (!regular) {
        EXPECT_EQ(h, kNoHandle);
        EXPECT_EQ(OsLastError(), kStatusNotRegularFile);
        continue;
      }
      ASSERT_NE(h, kNoHandle);
      char text[64] = {};
      EXPECT_EQ(Os.Read(h, text, sizeof text - 1), static_cast<int64_t>(expected.size()));
      EXPECT_EQ(std::string(text), expected);
      EXPECT_EQ(Os.Close(h), 0);
    }
  }
  COsDirectory dir;
  ASSERT_EQ(dir.Open("E:\\V"), 0);
  EXPECT_EQ(dir.OpenToRead("missing.md"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusFileNotFound);
  EXPECT_EQ(OpenRegularFile("E:\\V\\missing.md"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusFileNotFound);
  EXPECT_EQ(OpenRegularFile("E:\\none\\missing.md"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusPathNotFound);
  // An exclusive holder keeps the reader out, as with Os.Open.
  WriteHost(OnE("V/held.md"), "h");
  OsHandle held = Os.Open("E:\\V\\held.md", "ER");
  ASSERT_NE(held, kNoHandle);
  EXPECT_EQ(dir.OpenToRead("held.md"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusShareViolation);
  EXPECT_EQ(Os.Close(held), 0);
}

// An open that deletes first ("-", as the index file is opened) makes a
// new regular file in place of whatever stands under the name, as the held
// directory does; a directory there stays and fails the open.
TEST_F(DirEntryTest, OpenThatDeletesFirstReplacesEveryEntryInTheWay) {
  for (const EntryCase &c : kEntries) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(OnE("V"));
    std::filesystem::create_directories(OnE("V"));
    if (c.kind == Entry::kOtherCase || !MakeEntry(c.kind, OnE("V/index.csv"), outside_))
      continue;
    OsHandle h = Os.Open("E:\\V\\index.csv", "-+W");
    if (c.kind == Entry::kDirectory) {
      EXPECT_EQ(h, kNoHandle);
      EXPECT_TRUE(std::filesystem::is_directory(OnE("V/index.csv")));
    } else {
      Put(h, "new");
      struct stat st;
      ASSERT_EQ(lstat(OnE("V/index.csv").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(ReadHost(OnE("V/index.csv")), "new");
    }
    EXPECT_EQ(ReadHost(outside_), "outside, not to be touched");
  }
  ASSERT_EQ(symlink(outside_.c_str(), OnE("V/link").c_str()), 0);
  EXPECT_EQ(Os.Delete("E:\\V\\link"), 0);
  EXPECT_FALSE(HostExists(OnE("V/link")));
  EXPECT_EQ(ReadHost(outside_), "outside, not to be touched");
}

// Removing a name removes the link, never the file it names.
TEST_F(DirEntryTest, RemoveTakesALinkAwayAndLeavesItsTarget) {
  ASSERT_EQ(symlink(outside_.c_str(), OnE("V/0xab.md").c_str()), 0);
  COsDirectory dir;
  ASSERT_EQ(dir.Open("E:\\V"), 0);
  EXPECT_EQ(dir.Remove("0xAB.md"), 0);
  EXPECT_FALSE(HostExists(OnE("V/0xab.md")));
  EXPECT_EQ(ReadHost(outside_), "outside, not to be touched");
}

// The held directory tells the names made through it from those it found
// (in any letter case), and the directory and an open file whether their
// path still names them.
TEST_F(DirEntryTest, KnowsWhatItMadeAndWhetherItIsStillInPlace) {
  WriteHost(OnE("V/old.md"), "an earlier run's");
  COsDirectory dir;
  ASSERT_EQ(dir.Open("E:\\V"), 0);
  EXPECT_TRUE(dir.MayHold("OLD.md"));
  EXPECT_FALSE(dir.MadeHere("OLD.md"));
  Put(dir.Create("old.MD"), "new");
  Put(dir.Create("new.tif"), "new");
  EXPECT_TRUE(dir.MadeHere("OLD.MD"));
  EXPECT_TRUE(dir.MadeHere("NEW.TIF"));
  EXPECT_FALSE(dir.MadeHere("new.md"));
  EXPECT_EQ(dir.Remove("old.md"), 0);
  EXPECT_FALSE(dir.MadeHere("old.md"));
  EXPECT_FALSE(dir.MayHold("old.md"));

  OsHandle index = Os.Open("E:\\index.csv", "-+W");
  ASSERT_NE(index, kNoHandle);
  EXPECT_EQ(dir.CheckInPlace(), 0);
  EXPECT_EQ(CheckFileInPlace(index, "E:\\index.csv"), 0);
  std::filesystem::rename(OnE("V"), OnE("V.moved"));
  std::filesystem::create_directories(OnE("V"));
  EXPECT_EQ(dir.CheckInPlace(), kStatusPathNotFound);
  WriteHost(OnE("index.new"), "other");
  std::filesystem::rename(OnE("index.new"), OnE("index.csv"));
  EXPECT_EQ(CheckFileInPlace(index, "E:\\index.csv"), kStatusFileNotFound);
  EXPECT_EQ(Os.Close(index), 0);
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

  // What copy_file_range answers: the copy, the answers of a kernel or file
  // system that declines in-kernel copies (nothing copied, no error: the
  // caller copies itself), and a device's failure.
  struct TCase {
    int answer;
    int64_t copied;
  };
  const TCase cases[] = {
      {0, 50000}, {EXDEV, 0}, {EOPNOTSUPP, 0}, {ENOSYS, 0}, {EINVAL, 0}, {EIO, -1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.answer == 0 ? std::string("in the kernel") : strerror(c.answer));
    host_faults::FailCopyRange(c.answer);
    OsHandle to = Os.Open("E:\\dst.bin", "-+W");
    ASSERT_NE(to, kNoHandle);
    OsSetLastPlatformError(0);
    EXPECT_EQ(Os.CopyRange(from, 1000, to, 50000), c.copied);
    EXPECT_EQ(OsLastPlatformError(), c.copied < 0 ? os_internal::WinErrorOfErrno(EIO) : 0);
    EXPECT_EQ(Os.Close(to), 0);
    EXPECT_EQ(ReadHost(OnE("dst.bin")), c.copied > 0 ? data.substr(1000, 50000) : "");
  }
  host_faults::FailCopyRange(0);
  EXPECT_EQ(Os.Close(from), 0);
}

// Behind a writer, the directory's file system is synced a batch at a
// time, on another thread and through a descriptor of the same directory,
// while the writer goes on; a directory that is not open has nothing
// written behind it.
TEST_F(DirTest, WritesBehindAWriterABatchAtATime) {
  std::filesystem::create_directories(OnE("Vol"));
  struct stat held {};
  ASSERT_EQ(stat(OnE("Vol").c_str(), &held), 0);
  COsDirectory dir;
  ASSERT_EQ(dir.Open("e:\\Vol"), 0);
  host_faults::RecordSyncs(true);
  // Waits until the syncs recorded reach count, for ten seconds at most.
  auto WaitForSyncs = [](size_t count) {
    for (int i = 0; i < 1000 && host_faults::Syncs().size() < count; ++i)
      usleep(10000);
    return host_faults::Syncs().size();
  };
  {
    TWriteBehind behind;
    behind.Start(dir, 4096);
    // Written in pieces: the sync follows each completed batch of 4096.
    const uint32_t pieces[] = {3000, 3000, 1000, 3096};
    size_t batches = 0, total = 0;
    for (uint32_t piece : pieces) {
      Put(dir.Create("f" + std::to_string(total) + ".bin"), std::string(piece, 'x'));
      behind.Written(piece);
      total += piece;
      if (total / 4096 > batches) {
        ++batches;
        EXPECT_EQ(WaitForSyncs(batches), batches);
      }
    }
    behind.Stop();
    behind.Stop();
  }
  const std::vector<host_faults::TSync> syncs = host_faults::Syncs();
  EXPECT_EQ(syncs.size(), 2u);
  for (const host_faults::TSync &sync : syncs) {
    EXPECT_NE(sync.Thread, gettid());
    EXPECT_EQ(sync.Device, held.st_dev);
    EXPECT_EQ(sync.Inode, held.st_ino);
  }

  host_faults::RecordSyncs(true);
  {
    COsDirectory closed;
    TWriteBehind behind;
    behind.Start(closed, 1);
    behind.Written(100);
  }
  EXPECT_TRUE(host_faults::Syncs().empty());
  host_faults::RecordSyncs(false);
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
