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

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

class DirTest : public OsFixture {
protected:
  static void Put(OsHandle H, const std::string &Text) {
    ASSERT_NE(H, kNoHandle);
    EXPECT_EQ(Os.Write(H, Text.data(), static_cast<uint32_t>(Text.size())),
              static_cast<int64_t>(Text.size()));
    EXPECT_EQ(Os.Close(H), 0);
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
  COsDirectory Dir;
  // The directory itself is found in any case, once.
  ASSERT_EQ(Dir.Open("e:\\VOL"), 0);
  WriteHost(OnE("Vol/late.txt"), "made after the listing");

  struct Case {
    const char *Name;   // as created
    const char *OnDisk; // the file that gets the text
    const char *Text;
  };
  const Case Cases[] = {
      {"new.txt", "new.txt", "N"},   // new: created as written
      {"ABC.txt", "ABC.txt", "x"},   // known in other case: replaced, spelt as given
      {"new.txt", "new.txt", "2"},   // written again: replaced
      {"late.txt", "late.txt", "L"}, // not listed, yet there
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Put(Dir.Create(C.Name), C.Text);
    EXPECT_EQ(ReadHost(OnE(std::string("Vol/") + C.OnDisk)), C.Text);
  }
  EXPECT_FALSE(HostExists(OnE("Vol/abc.TXT")));
  EXPECT_TRUE(Dir.MayHold("NEW.TXT"));
  EXPECT_FALSE(Dir.MayHold("missing.txt"));

  // An exclusive holder keeps the file from being replaced or removed.
  OsHandle Held = Os.Open("E:\\Vol\\keep.txt", "ER");
  ASSERT_NE(Held, kNoHandle);
  EXPECT_EQ(Dir.Create("KEEP.TXT"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusShareViolation);
  EXPECT_EQ(Dir.Remove("keep.txt"), kStatusShareViolation);
  EXPECT_EQ(ReadHost(OnE("Vol/keep.txt")), "kept");
  EXPECT_EQ(Os.Close(Held), 0);

  EXPECT_EQ(Dir.Remove("NEW.TXT"), 0);
  EXPECT_FALSE(HostExists(OnE("Vol/new.txt")));
  EXPECT_FALSE(Dir.MayHold("new.txt"));
  EXPECT_EQ(Dir.Remove("missing.txt"), 0);
  EXPECT_EQ(Dir.Sync(), 0);
  EXPECT_EQ(SyncDirectory("E:\\Vol"), 0);
}

// What can stand under a name in a directory besides a regular file.
enum class Entry { kFile, kOtherCase, kSymlink, kHardLink, kFifo, kSocket, kDevice, kDirectory };

struct EntryCase {
  Entry Kind;
  const char *What;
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
bool MakeEntry(Entry Kind, const std::string &Host, const std::string &Outside) {
  switch (Kind) {
  case Entry::kFile:
    std::ofstream(Host) << "old";
    break;
  case Entry::kOtherCase: {
    std::string Upper = Host;
    for (size_t I = Upper.rfind('/') + 1; I < Upper.size(); ++I)
      Upper[I] = static_cast<char>(std::toupper(static_cast<unsigned char>(Upper[I])));
    std::ofstream(Upper) << "old";
    break;
  }
  case Entry::kSymlink:
    EXPECT_EQ(symlink(Outside.c_str(), Host.c_str()), 0);
    break;
  case Entry::kHardLink:
    EXPECT_EQ(link(Outside.c_str(), Host.c_str()), 0);
    break;
  case Entry::kFifo:
    EXPECT_EQ(mkfifo(Host.c_str(), 0666), 0);
    break;
  case Entry::kSocket: {
    int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Addr{};
    Addr.sun_family = AF_UNIX;
    if (Host.size() >= sizeof Addr.sun_path) {
      ADD_FAILURE() << "too long for a socket's address: " << Host;
      close(Fd);
      return false;
    }
    std::memcpy(Addr.sun_path, Host.c_str(), Host.size() + 1);
    EXPECT_EQ(bind(Fd, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr), 0);
    close(Fd);
    break;
  }
  case Entry::kDevice:
    // The null device's numbers: creating the node needs privilege.
    return mknod(Host.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  case Entry::kDirectory:
    EXPECT_TRUE(std::filesystem::create_directory(Host));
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
    // Named once the test's own prefix is known: a name made before it
    // would be the same for every test, in every process.
    OutsideFile = OnE("outside.txt");
    WriteHost(OutsideFile, "outside, not to be touched");
  }
  std::string OutsideFile;
};

// Whatever stands under an object's name, the writer creates a new regular
// file there and writes into it alone: no link is followed, the file a
// link names keeps its bytes, a FIFO never holds the writer; a directory
// in the way fails with its own status and stays.
TEST_F(DirEntryTest, CreateReplacesEveryEntryInTheWayByANewRegularFile) {
  for (const EntryCase &C : kEntries) {
    SCOPED_TRACE(C.What);
    std::filesystem::remove_all(OnE("V"));
    std::filesystem::create_directories(OnE("V"));
    const std::string Host = OnE("V/0xab.md");
    if (!MakeEntry(C.Kind, Host, OutsideFile))
      continue;
    COsDirectory Dir;
    ASSERT_EQ(Dir.Open("E:\\V"), 0);
    OsHandle H = Dir.Create("0xab.md");
    // The new file carries the name as given, whatever spelling stood there.
    const std::string OnDisk = Host;
    if (C.Kind == Entry::kDirectory) {
      EXPECT_EQ(H, kNoHandle);
      EXPECT_EQ(OsLastError(), kStatusDirectoryInTheWay);
      EXPECT_STREQ(DescribeStatus(OsLastError()), "NtError=336, Is a directory");
      EXPECT_TRUE(std::filesystem::is_directory(Host));
    } else {
      Put(H, "new");
      struct stat St;
      ASSERT_EQ(lstat(OnDisk.c_str(), &St), 0);
      EXPECT_TRUE(S_ISREG(St.st_mode));
      EXPECT_EQ(St.st_nlink, 1u);
      EXPECT_EQ(ReadHost(OnDisk), "new");
    }
    EXPECT_EQ(ReadHost(OutsideFile), "outside, not to be touched");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(OnE("V")), {}), 1);
  }
}

// Reading opens a regular file only: any other entry is refused with one
// status of its own, without following a link or waiting on a FIFO, both
// through the held directory and by a path.
TEST_F(DirEntryTest, OpenToReadOpensRegularFilesAlone) {
  for (const EntryCase &C : kEntries) {
    SCOPED_TRACE(C.What);
    std::filesystem::remove_all(OnE("V"));
    std::filesystem::create_directories(OnE("V"));
    if (!MakeEntry(C.Kind, OnE("V/0xab.md"), OutsideFile))
      continue;
    const bool Regular =
        C.Kind == Entry::kFile || C.Kind == Entry::kOtherCase || C.Kind == Entry::kHardLink;
    const std::string Expected = C.Kind == Entry::kHardLink ? "outside, not to be touched" : "old";
    COsDirectory Dir;
    ASSERT_EQ(Dir.Open("E:\\V"), 0);
    for (OsHandle H : {Dir.OpenToRead("0xab.md"), OpenRegularFile("e:\\v\\0xab.md")}) {
      if (!Regular) {
        EXPECT_EQ(H, kNoHandle);
        EXPECT_EQ(OsLastError(), kStatusNotRegularFile);
        continue;
      }
      ASSERT_NE(H, kNoHandle);
      char Text[64] = {};
      EXPECT_EQ(Os.Read(H, Text, sizeof Text - 1), static_cast<int64_t>(Expected.size()));
      EXPECT_EQ(std::string(Text), Expected);
      EXPECT_EQ(Os.Close(H), 0);
    }
  }
  COsDirectory Dir;
  ASSERT_EQ(Dir.Open("E:\\V"), 0);
  EXPECT_EQ(Dir.OpenToRead("missing.md"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusFileNotFound);
  EXPECT_EQ(OpenRegularFile("E:\\V\\missing.md"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusFileNotFound);
  EXPECT_EQ(OpenRegularFile("E:\\none\\missing.md"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusPathNotFound);
  // An exclusive holder keeps the reader out, as with Os.Open.
  WriteHost(OnE("V/held.md"), "h");
  OsHandle Held = Os.Open("E:\\V\\held.md", "ER");
  ASSERT_NE(Held, kNoHandle);
  EXPECT_EQ(Dir.OpenToRead("held.md"), kNoHandle);
  EXPECT_EQ(OsLastError(), kStatusShareViolation);
  EXPECT_EQ(Os.Close(Held), 0);
}

// An open that deletes first ("-", as the index file is opened) makes a
// new regular file in place of whatever stands under the name, as the held
// directory does; a directory there stays and fails the open.
TEST_F(DirEntryTest, OpenThatDeletesFirstReplacesEveryEntryInTheWay) {
  for (const EntryCase &C : kEntries) {
    SCOPED_TRACE(C.What);
    std::filesystem::remove_all(OnE("V"));
    std::filesystem::create_directories(OnE("V"));
    if (C.Kind == Entry::kOtherCase || !MakeEntry(C.Kind, OnE("V/index.csv"), OutsideFile))
      continue;
    OsHandle H = Os.Open("E:\\V\\index.csv", "-+W");
    if (C.Kind == Entry::kDirectory) {
      EXPECT_EQ(H, kNoHandle);
      EXPECT_TRUE(std::filesystem::is_directory(OnE("V/index.csv")));
    } else {
      Put(H, "new");
      struct stat St;
      ASSERT_EQ(lstat(OnE("V/index.csv").c_str(), &St), 0);
      EXPECT_TRUE(S_ISREG(St.st_mode));
      EXPECT_EQ(St.st_nlink, 1u);
      EXPECT_EQ(ReadHost(OnE("V/index.csv")), "new");
    }
    EXPECT_EQ(ReadHost(OutsideFile), "outside, not to be touched");
  }
  ASSERT_EQ(symlink(OutsideFile.c_str(), OnE("V/link").c_str()), 0);
  EXPECT_EQ(Os.Delete("E:\\V\\link"), 0);
  EXPECT_FALSE(HostExists(OnE("V/link")));
  EXPECT_EQ(ReadHost(OutsideFile), "outside, not to be touched");
}

// Where the lock needs a descriptor of its own (NFS), an open that deletes
// first opens its file a second time: a link or another file put under the
// name in between is neither written through nor emptied.
TEST_F(DirEntryTest, OpenThatDeletesFirstTakesNothingPutThereBeforeItsLock) {
  const std::string Name = OnE("V/index.csv");
  const std::function<void()> Changes[] = {
      [&] {
        std::filesystem::remove(Name);
        ASSERT_EQ(symlink(OutsideFile.c_str(), Name.c_str()), 0);
      },
      [&] {
        std::filesystem::remove(Name);
        ASSERT_EQ(link(OutsideFile.c_str(), Name.c_str()), 0);
      },
  };
  for (const auto &Change : Changes) {
    host_faults::LocksNeedMatchingAccess(true);
    host_faults::OnLockRefused(Change);
    OsHandle H = Os.Open("E:\\V\\index.csv", "-+W");
    host_faults::LocksNeedMatchingAccess(false);
    // Refused, or the file it made itself (a link cannot be opened so, and
    // the open goes on unlocked): nothing is written through.
    if (H != kNoHandle) {
      EXPECT_EQ(Os.Write(H, "new", 3), 3);
      EXPECT_EQ(Os.Close(H), 0);
    }
    EXPECT_EQ(ReadHost(OutsideFile), "outside, not to be touched");
    std::filesystem::remove(Name);
  }
}

// Removing a name removes the link, never the file it names.
TEST_F(DirEntryTest, RemoveTakesALinkAwayAndLeavesItsTarget) {
  ASSERT_EQ(symlink(OutsideFile.c_str(), OnE("V/0xab.md").c_str()), 0);
  COsDirectory Dir;
  ASSERT_EQ(Dir.Open("E:\\V"), 0);
  EXPECT_EQ(Dir.Remove("0xAB.md"), 0);
  EXPECT_FALSE(HostExists(OnE("V/0xab.md")));
  EXPECT_EQ(ReadHost(OutsideFile), "outside, not to be touched");
}

// The held directory tells the names made through it from those it found
// (in any letter case), and the directory and an open file whether their
// path still names them.
TEST_F(DirEntryTest, KnowsWhatItMadeAndWhetherItIsStillInPlace) {
  WriteHost(OnE("V/old.md"), "an earlier run's");
  COsDirectory Dir;
  ASSERT_EQ(Dir.Open("E:\\V"), 0);
  EXPECT_TRUE(Dir.MayHold("OLD.md"));
  EXPECT_FALSE(Dir.MadeHere("OLD.md"));
  Put(Dir.Create("old.MD"), "new");
  Put(Dir.Create("new.tif"), "new");
  EXPECT_TRUE(Dir.MadeHere("OLD.MD"));
  EXPECT_TRUE(Dir.MadeHere("NEW.TIF"));
  EXPECT_FALSE(Dir.MadeHere("new.md"));
  EXPECT_EQ(Dir.Remove("old.md"), 0);
  EXPECT_FALSE(Dir.MadeHere("old.md"));
  EXPECT_FALSE(Dir.MayHold("old.md"));

  OsHandle Index = Os.Open("E:\\index.csv", "-+W");
  ASSERT_NE(Index, kNoHandle);
  EXPECT_EQ(Dir.CheckInPlace(), 0);
  EXPECT_EQ(CheckFileInPlace(Index, "E:\\index.csv"), 0);
  std::filesystem::rename(OnE("V"), OnE("V.moved"));
  std::filesystem::create_directories(OnE("V"));
  EXPECT_EQ(Dir.CheckInPlace(), kStatusPathNotFound);
  WriteHost(OnE("index.new"), "other");
  std::filesystem::rename(OnE("index.new"), OnE("index.csv"));
  EXPECT_EQ(CheckFileInPlace(Index, "E:\\index.csv"), kStatusFileNotFound);
  EXPECT_EQ(Os.Close(Index), 0);
}

// One listing proves that every file made through the directory is still
// there under exactly the name it was made with, and names every entry the
// writer did not make; a file removed, or renamed to another letter case,
// shows, and one look per name says which.
TEST_F(DirEntryTest, SurveyProvesTheMadeFilesByTheirExactNames) {
  WriteHost(OnE("V/earlier.md"), "an earlier run's");
  COsDirectory Dir;
  ASSERT_EQ(Dir.Open("E:\\V"), 0);
  for (const char *Name : {"0xA1.md", "0xB2.tif", "0xC3.md", "gone.md"})
    Put(Dir.Create(Name), Name);
  EXPECT_EQ(Dir.Remove("gone.md"), 0);
  WriteHost(OnE("V/late.txt"), "put there during the run");

  COsDirectory::TSurvey Survey;
  ASSERT_EQ(Dir.Survey(Survey), 0);
  EXPECT_TRUE(Survey.AllMade);
  std::sort(Survey.Others.begin(), Survey.Others.end());
  EXPECT_EQ(Survey.Others, (std::vector<std::string>{"earlier.md", "late.txt"}));
  EXPECT_TRUE(Dir.HoldsFile("0xA1.md"));

  struct Case {
    const char *What;
    std::function<void()> Change;
    const char *Gone; // the name HoldsFile no longer finds
  } Cases[] = {
      {"removed", [&] { std::filesystem::remove(OnE("V/0xB2.tif")); }, "0xB2.tif"},
      {"renamed to another letter case",
       [&] { std::filesystem::rename(OnE("V/0xC3.md"), OnE("V/0XC3.MD")); }, "0xC3.md"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    C.Change();
    ASSERT_EQ(Dir.Survey(Survey), 0);
    EXPECT_FALSE(Survey.AllMade);
    EXPECT_FALSE(Dir.HoldsFile(C.Gone));
  }
  EXPECT_TRUE(Dir.HoldsFile("0xA1.md"));
  // A FIFO or a link under a name is no file held.
  ASSERT_EQ(mkfifo(OnE("V/fifo.md").c_str(), 0666), 0);
  EXPECT_FALSE(Dir.HoldsFile("fifo.md"));
  COsDirectory Closed;
  EXPECT_EQ(Closed.Survey(Survey), kStatusNotOpen);
}

// An entry found only in another letter case is given the exact spelling;
// one so spelt already, or none at all, is left as it is.
TEST_F(DirEntryTest, MatchSpellingRenamesAnEntryInAnotherLetterCase) {
  std::filesystem::create_directories(OnE("v0000000001"));
  WriteHost(OnE("v0000000001/a.md"), "kept");
  EXPECT_EQ(EntrySpelling("E:\\V0000000001"), "v0000000001");
  EXPECT_EQ(MatchSpelling("E:\\V0000000001"), 0);
  EXPECT_EQ(EntrySpelling("E:\\V0000000001"), "V0000000001");
  EXPECT_FALSE(HostExists(OnE("v0000000001")));
  EXPECT_EQ(ReadHost(OnE("V0000000001/a.md")), "kept");
  EXPECT_EQ(MatchSpelling("E:\\V0000000001"), 0);
  EXPECT_EQ(MatchSpelling("E:\\none"), 0);
  EXPECT_EQ(EntrySpelling("E:\\none"), "");
  // An open that deletes first makes its file under the name as written.
  WriteHost(OnE("INDEX.CSV"), "old");
  OsHandle H = Os.Open("E:\\index.csv", "-+W");
  Put(H, "new");
  EXPECT_FALSE(HostExists(OnE("INDEX.CSV")));
  EXPECT_EQ(ReadHost(OnE("index.csv")), "new");
}

TEST_F(DirTest, FailuresNameTheirReason) {
  COsDirectory Dir;
  EXPECT_EQ(Dir.Open("E:\\nodir"), kStatusPathNotFound);
  EXPECT_FALSE(Dir.IsOpen());
  EXPECT_EQ(Dir.Create("a.txt"), kNoHandle);
  EXPECT_EQ(SyncDirectory("E:\\nodir"), kStatusPathNotFound);
  // A path the host would refuse whole is refused, as an open by the full
  // path would be.
  std::string Deep = "E:";
  std::string Host = DriveE();
  for (int Level = 0; Level < 16; ++Level) {
    Deep += "\\" + std::string(250, 'd');
    Host += "/" + std::string(250, 'd');
  }
  std::filesystem::create_directories(Host);
  ASSERT_EQ(Dir.Open(Deep.c_str()), 0);
  EXPECT_EQ(Dir.Create(std::string(200, 'f')), kNoHandle);
  EXPECT_STREQ(StatusText(OsLastError()), "Os: Directory or filename too long");
}

TEST_F(DirTest, RangesAreCopiedInTheKernelOrNotAtAll) {
  std::string Data;
  for (int I = 0; I < 100000; ++I)
    Data += static_cast<char>('a' + I % 26);
  WriteHost(OnE("src.bin"), Data);
  OsHandle From = Os.Open("E:\\src.bin", "R");
  ASSERT_NE(From, kNoHandle);
  char Piece[5] = {};
  EXPECT_EQ(Os.ReadAt(From, Piece, 4, 27), 4);
  EXPECT_STREQ(Piece, "bcde");
  EXPECT_EQ(Os.Tell(From), 0); // the handle's position stays
  EXPECT_EQ(Os.Size(From), 100000);
  EXPECT_EQ(Os.ReadAt(From, Piece, 4, 99998), 2); // end of file

  // What copy_file_range answers: the copy, the answers of a kernel or file
  // system that declines in-kernel copies (nothing copied, no error: the
  // caller copies itself), and a device's failure.
  struct TCase {
    int Answer;
    int64_t Copied;
  };
  const TCase Cases[] = {
      {0, 50000}, {EXDEV, 0}, {EOPNOTSUPP, 0}, {ENOSYS, 0}, {EINVAL, 0}, {EIO, -1},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Answer == 0 ? std::string("in the kernel") : strerror(C.Answer));
    host_faults::FailCopyRange(C.Answer);
    OsHandle To = Os.Open("E:\\dst.bin", "-+W");
    ASSERT_NE(To, kNoHandle);
    OsSetLastPlatformError(0);
    EXPECT_EQ(Os.CopyRange(From, 1000, To, 50000), C.Copied);
    EXPECT_EQ(OsLastPlatformError(), C.Copied < 0 ? os_internal::WinErrorOfErrno(EIO) : 0);
    EXPECT_EQ(Os.Close(To), 0);
    EXPECT_EQ(ReadHost(OnE("dst.bin")), C.Copied > 0 ? Data.substr(1000, 50000) : "");
  }
  host_faults::FailCopyRange(0);
  EXPECT_EQ(Os.Close(From), 0);
}

// Behind a writer, the directory's file system is synced a batch at a
// time, on another thread and through a descriptor of the same directory,
// while the writer goes on; a directory that is not open has nothing
// written behind it.
TEST_F(DirTest, WritesBehindAWriterABatchAtATime) {
  std::filesystem::create_directories(OnE("Vol"));
  struct stat Held {};
  ASSERT_EQ(stat(OnE("Vol").c_str(), &Held), 0);
  COsDirectory Dir;
  ASSERT_EQ(Dir.Open("e:\\Vol"), 0);
  host_faults::RecordSyncs(true);
  // Waits until the syncs recorded reach count, for ten seconds at most.
  auto WaitForSyncs = [](size_t Count) {
    for (int I = 0; I < 1000 && host_faults::Syncs().size() < Count; ++I)
      usleep(10000);
    return host_faults::Syncs().size();
  };
  {
    TWriteBehind Behind;
    Behind.Start(Dir, 4096);
    // Written in pieces: the sync follows each completed batch of 4096.
    const uint32_t Pieces[] = {3000, 3000, 1000, 3096};
    size_t Batches = 0, Total = 0;
    for (uint32_t Piece : Pieces) {
      Put(Dir.Create("f" + std::to_string(Total) + ".bin"), std::string(Piece, 'x'));
      Behind.Written(Piece);
      Total += Piece;
      if (Total / 4096 > Batches) {
        ++Batches;
        EXPECT_EQ(WaitForSyncs(Batches), Batches);
      }
    }
    Behind.Stop();
    Behind.Stop();
  }
  const std::vector<host_faults::TSync> Syncs = host_faults::Syncs();
  EXPECT_EQ(Syncs.size(), 2u);
  for (const host_faults::TSync &Sync : Syncs) {
    EXPECT_NE(Sync.Thread, gettid());
    EXPECT_EQ(Sync.Device, Held.st_dev);
    EXPECT_EQ(Sync.Inode, Held.st_ino);
  }

  host_faults::RecordSyncs(true);
  {
    COsDirectory Closed;
    TWriteBehind Behind;
    Behind.Start(Closed, 1);
    Behind.Written(100);
  }
  EXPECT_TRUE(host_faults::Syncs().empty());
  host_faults::RecordSyncs(false);
}

} // namespace

namespace {

// The name index keeps every name it was given, each as often as given, in
// a table that stays within a few bytes a name.
TEST(NameSet, KeepsEveryNameAsOftenAsAddedInFewBytesAName) {
  os_internal::TNameSet Set;
  constexpr size_t kNames = 200000;
  std::vector<uint64_t> Names;
  uint64_t State = 88172645463325252ull;
  for (size_t I = 0; I < kNames; ++I) {
    State ^= State << 13, State ^= State >> 7, State ^= State << 17;
    Names.push_back(State);
    Set.Insert(State);
  }
  for (uint64_t Name : Names)
    ASSERT_TRUE(Set.Contains(Name));
  EXPECT_LE(Set.SlotCount(), 3 * kNames) << "8-byte slots, at most three a name";
  // 0 and 1 mark free slots inside the table: such hashes are kept too.
  for (uint64_t Edge : {0ull, 1ull, 2ull, 3ull}) {
    Set.Insert(Edge);
    EXPECT_TRUE(Set.Contains(Edge)) << Edge;
  }
  // A name added twice stays known until it is erased twice.
  Set.Insert(Names[7]);
  Set.EraseOne(Names[7]);
  EXPECT_TRUE(Set.Contains(Names[7]));
  Set.EraseOne(Names[7]);
  EXPECT_FALSE(Set.Contains(Names[7]));
  Set.Insert(Names[7]);
  // Erased names leave the others findable, and their slots are used again.
  for (size_t I = 0; I < kNames; I += 2)
    Set.EraseOne(Names[I]);
  for (size_t I = 1; I < kNames; I += 2)
    ASSERT_TRUE(Set.Contains(Names[I]));
  size_t Misses = 0;
  for (size_t I = 0; I < kNames; I += 2)
    Misses += !Set.Contains(Names[I]);
  EXPECT_EQ(Misses, kNames / 2) << "erased names are gone";
  for (size_t I = 0; I < kNames; I += 2)
    Set.Insert(Names[I]);
  EXPECT_LE(Set.SlotCount(), 3 * kNames);
  for (uint64_t Name : Names)
    ASSERT_TRUE(Set.Contains(Name));
  Set.Clear();
  EXPECT_FALSE(Set.Contains(Names[1]));
}

} // namespace
