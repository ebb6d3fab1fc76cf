// The settings file: reading with defaults, writing, deleting, key lists,
// the file's atomic rewrite with owner-only access, and changes under the
// lock beside it by several processes and threads at once.
#include "os/os.h"
#include "os_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class IniTest : public OsFixture {
protected:
  // The settings path lies in a folder that SetUp creates, so each test starts with the folder
  // present and the file absent.
  static constexpr const char *kPath = "C:\\Program Files\\Brennic\\Tollvex.cfg";
  void SetUp() override {
    OsFixture::SetUp();
    ASSERT_EQ(MakeDirectory("C:\\Program Files\\Brennic", 1), 0);
  }
  // Drive C maps to drives/c under PrefixDir on the host; tests plant and read files there
  // directly.
  std::string HostFile() const { return PrefixDir + "/drives/c/Program Files/Brennic/Tollvex.cfg"; }
  std::vector<std::string> Keys(COsIni &Ini, const char *Section) {
    std::vector<std::string> Keys;
    std::string Key;
    // The loop ends when FirstKey or NextKey returns false; the check after it requires Key to be
    // cleared at that point rather than left at the last key.
    for (bool More = Ini.FirstKey(Section, Key); More; More = Ini.NextKey(Key))
      Keys.push_back(Key);
    EXPECT_EQ(Key, "");
    return Keys;
  }
  // Names are sorted so that folder listings can be compared whole with expected vectors.
  static std::vector<std::string> Names(const std::string &Dir) {
    std::vector<std::string> Names;
    for (const auto &E : std::filesystem::directory_iterator(Dir))
      Names.push_back(E.path().filename());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  std::string Folder() const { return PrefixDir + "/drives/c/Program Files/Brennic"; }
};

// Writer w sets keys w*1000 .. w*1000+count-1 to "w:i" and then deletes every
// tenth of them again; true when every call reported success.
bool WriteKeys(COsIni &Ini, int W, int Count) {
  bool Ok = true;
  for (int I = 0; I < Count; ++I) {
    // For W = 2 and I = 5 the key is "2005" with value "2:5"; while Count stays at or below 1000,
    // no two writers share a key.
    std::string Key = std::to_string(W * 1000 + I),
                Value = std::to_string(W) + ":" + std::to_string(I);
    // Set stands before && so that every call runs even after one has failed; with the operands
    // swapped, the remaining calls would be skipped. The results of the deletions are not counted.
    Ok = Ini.Set("ExportedVolumes", Key.c_str(), Value.c_str()) && Ok;
  }
  for (int I = 0; I < Count; I += 10)
    Ini.Delete("ExportedVolumes", std::to_string(W * 1000 + I).c_str());
  return Ok;
}

// What WriteKeys leaves behind, as key -> value.
std::map<std::string, std::string> Written(int Writers, int Count) {
  std::map<std::string, std::string> Keys;
  // I % 10 == 0 marks the keys that WriteKeys deletes again: I = 0, 10, 20 and so on.
  for (int W = 0; W < Writers; ++W)
    for (int I = 0; I < Count; ++I)
      if (I % 10 != 0)
        Keys[std::to_string(W * 1000 + I)] = std::to_string(W) + ":" + std::to_string(I);
  return Keys;
}

std::map<std::string, std::string> Present(COsIni &Ini) {
  std::map<std::string, std::string> Keys;
  std::string Key;
  // The map is rebuilt by walking the key list and calling Get for each key, so both must agree.
  for (bool More = Ini.FirstKey("ExportedVolumes", Key); More; More = Ini.NextKey(Key))
    Keys[Key] = Ini.Get("ExportedVolumes", Key.c_str());
  return Keys;
}

TEST_F(IniTest, MissingFileReadsAsDefaultsAndFirstSetCreatesIt) {
  COsIni Ini(kPath);
  EXPECT_FALSE(Ini.Exists());
  // Without a default, a missing key reads as "".
  EXPECT_EQ(Ini.Get("Main", "ExportDir"), "");
  EXPECT_EQ(Ini.Get("ExportedVolumes", "42", "0"), "0");
  std::string Key = "stale";
  // Key is preset to "stale" to show that FirstKey clears it when there is nothing to list.
  EXPECT_FALSE(Ini.FirstKey("ExportedVolumes", Key));
  EXPECT_EQ(Key, "");
  Ini.Delete("ExportedVolumes", "*");
  Ini.Delete("ExportedVolumes", "42");
  EXPECT_FALSE(Ini.Exists()) << "deleting from nothing writes nothing";

  EXPECT_TRUE(Ini.Set("Main", "ExportDir", "E:\\Exp"));
  EXPECT_TRUE(Ini.Exists());
  // The first Set writes the header and the key with LF line ends and gives the new file mode
  // 0600.
  EXPECT_EQ(ReadHost(HostFile()), "[Main]\nExportDir=E:\\Exp\n");
  struct stat St;
  ASSERT_EQ(stat(HostFile().c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
}

TEST_F(IniTest, ReadsNamesWithoutCaseAndValuesTrimmedAndUnquoted) {
  // The text uses CRLF and holds a comment line, a padded key and value, quoted values, an empty
  // value and a line without "=".
  WriteHost(HostFile(), "; settings\r\n"
                        "[Main]\r\n"
                        "  DSN = DSN=hvdb;UID=hv;PWD=xq; \r\n"
                        "Quoted=\"  spaced  \"\r\n"
                        "Single='x'\r\n"
                        "Empty=\r\n"
                        "no equals sign\r\n"
                        "[ExportedVolumes]\r\n"
                        "42=17\r\n"
                        "43 = 5\r\n");
  COsIni Ini(kPath);
  struct Case {
    const char *Section;
    const char *Key;
    const char *Value;
  } const Cases[] = {
      {"Main", "DSN", "DSN=hvdb;UID=hv;PWD=xq;"},
      {"MAIN", "dsn", "DSN=hvdb;UID=hv;PWD=xq;"},
      {"main", "Quoted", "  spaced  "},
      {"Main", "Single", "x"},
      {"Main", "Empty", ""},
      {"exportedvolumes", "42", "17"},
      {"ExportedVolumes", "43", "5"},
      {"Main", "42", "default"},
      {"Other", "DSN", "default"},
  };
  // Section and key names match in any case. A value keeps its inner "=" signs and trailing ";"
  // but loses the spaces around it, and a pair of double or single quotes is stripped while spaces
  // inside stay.
  for (const auto &C : Cases)
    EXPECT_EQ(Ini.Get(C.Section, C.Key, "default"), C.Value) << C.Key;
  // A null key lists the section's keys, each followed by a NUL, and a null section lists the
  // section names. The first literal is split after "\0" because "\0" followed by digits would
  // read as one octal escape. The length is given because the text holds NULs: 3 + 3 = 6 and 5 +
  // 16 = 21.
  EXPECT_EQ(Ini.Get("ExportedVolumes", nullptr), std::string("42\0"
                                                             "43\0",
                                                             6));
  EXPECT_EQ(Ini.Get(nullptr, nullptr), std::string("Main\0"
                                                   "ExportedVolumes\0",
                                                   21));
  EXPECT_EQ(Keys(Ini, "EXPORTEDVOLUMES"), (std::vector<std::string>{"42", "43"}));
}

// A section read at once holds what Get gives for each of its keys; a key
// that stands again (in another letter case) keeps its first value.
TEST_F(IniTest, EntriesReadASectionAsGetReadsEachKey) {
  WriteHost(HostFile(), "[ExportedVolumes]\r\n"
                        "42=17\r\n"
                        " ; a note\r\n"
                        "43 = \"5\"\r\n"
                        "Key=first\r\n"
                        "KEY=second\r\n"
                        "[Main]\r\n"
                        "44=no\r\n");
  COsIni Ini(kPath);
  using TEntries = std::vector<std::pair<std::string, std::string>>;
  // Entries keeps file order, skips the indented comment, strips the quotes from "5" and drops the
  // later "KEY" line; a missing section and a missing file both give an empty list.
  const TEntries Entries = Ini.Entries("exportedvolumes");
  EXPECT_EQ(Entries, (TEntries{{"42", "17"}, {"43", "5"}, {"Key", "first"}}));
  for (const auto &[Key, Value] : Entries)
    EXPECT_EQ(Ini.Get("ExportedVolumes", Key.c_str()), Value) << Key;
  EXPECT_EQ(Ini.Get("ExportedVolumes", "KEY"), "first");
  EXPECT_TRUE(Ini.Entries("Other").empty());
  EXPECT_TRUE(COsIni("C:\\Program Files\\Brennic\\missing.cfg").Entries("Main").empty());
}

TEST_F(IniTest, SetReplacesInPlaceAndDeleteRemovesKeys) {
  WriteHost(HostFile(), "[Main]\nDSN=a\nExportDir=b\n; keep me\n\n[ExportedVolumes]\n42=1\n43=2\n");
  COsIni Ini(kPath);
  // The replaced line takes the spelling given to Set ("dsn") in place. A new key goes after the
  // section's last line, here the comment, and before the blank line that ends the section. All
  // other lines are kept as they were.
  EXPECT_TRUE(Ini.Set("main", "dsn", "DSN=x;PWD=y;"));
  EXPECT_TRUE(Ini.Set("Main", "New", "n"));
  EXPECT_TRUE(Ini.Set("ExportedVolumes", "44", "3"));
  EXPECT_EQ(ReadHost(HostFile()), "[Main]\ndsn=DSN=x;PWD=y;\nExportDir=b\n; keep me\nNew=n\n\n"
                                  "[ExportedVolumes]\n42=1\n43=2\n44=3\n");
  Ini.Delete("ExportedVolumes", "42");
  EXPECT_EQ(Ini.Get("ExportedVolumes", "42", "0"), "0");
  EXPECT_EQ(Ini.Get("ExportedVolumes", "43", "0"), "2");
  // "*" deletes every key of the section but keeps its header.
  Ini.Delete("ExportedVolumes", "*");
  EXPECT_EQ(Keys(Ini, "ExportedVolumes"), std::vector<std::string>{});
  EXPECT_EQ(ReadHost(HostFile()),
            "[Main]\ndsn=DSN=x;PWD=y;\nExportDir=b\n; keep me\nNew=n\n\n[ExportedVolumes]\n");
  std::string Before = ReadHost(HostFile());
  Ini.Delete("ExportedVolumes", "*");
  EXPECT_EQ(ReadHost(HostFile()), Before) << "a section without keys stays as it is";
  // A null key and value drop the whole Main section, its blank line included, and Set still
  // returns true.
  EXPECT_TRUE(Ini.Set("Main", nullptr, nullptr));
  EXPECT_EQ(ReadHost(HostFile()), "[ExportedVolumes]\n");
}

TEST_F(IniTest, RefusesTextsThatWouldNotReadBackAndUnwritableFolders) {
  COsIni Ini(kPath);
  ASSERT_TRUE(Ini.Set("Main", "DSN", "ok"));
  std::string Before = ReadHost(HostFile());
  // Each text that would change the file's structure when read back is refused: a newline in a
  // value, "=" in a key, "]" in a section name, "[" in a key; none of these calls touches the
  // file.
  EXPECT_FALSE(Ini.Set("Main", "ExportDir", "E:\\a\n[Main]\nDSN=evil"));
  EXPECT_FALSE(Ini.Set("Main", "A=B", "x"));
  EXPECT_FALSE(Ini.Set("Ma]in", "A", "x"));
  EXPECT_FALSE(Ini.Set("Main", "[A]", "x"));
  EXPECT_EQ(ReadHost(HostFile()), Before);
  COsIni Nowhere("E:\\missing\\x.cfg");
  // A settings file in a folder that does not exist cannot be created, so Set returns false.
  EXPECT_FALSE(Nowhere.Set("Main", "DSN", "x"));
}

TEST_F(IniTest, RewriteIsAtomicAndOwnerOnly) {
  WriteHost(HostFile(), "[Main]\nDSN=old\n");
  // The old file is made world-readable first; after Set it is 0600, so the rewrite sets the mode
  // rather than keeping the old one.
  chmod(HostFile().c_str(), 0644);
  COsIni Ini(kPath);
  ASSERT_TRUE(Ini.Set("Main", "DSN", "DSN=hvdb;UID=hv;PWD=secret;"));
  struct stat St;
  ASSERT_EQ(stat(HostFile().c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // Only the settings file and its empty ".lock" sidecar remain, and both are 0600.
  EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"Tollvex.cfg", "Tollvex.cfg.lock"}))
      << "no temporary file is left, only the lock file";
  ASSERT_EQ(stat((HostFile() + ".lock").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  EXPECT_EQ(St.st_size, 0) << "the lock file holds nothing";
  // The same file reached by another spelling of its path.
  COsIni Other("c:\\program files\\BRENNIC\\tollvex.CFG");
  // Get through the other spelling sees the value just written.
  EXPECT_EQ(Other.Get("Main", "DSN"), "DSN=hvdb;UID=hv;PWD=secret;");
}

TEST_F(IniTest, WritersInSeveralProcessesLoseNoEntry) {
  constexpr int kWriters = 3, kKeys = 100;
  COsIni Ini(kPath);
  ASSERT_TRUE(Ini.Set("Main", "DSN", "DSN=hvdb;"));
  int Start[2];
  // The pipe serves as a start barrier: each child reads until end of file, which comes only once
  // every write end is closed, the parent's included.
  ASSERT_EQ(pipe(Start), 0);
  std::vector<pid_t> Children;
  for (int W = 0; W < kWriters; ++W) {
    pid_t Pid = fork();
    if (Pid == 0) { // waits until the parent closes the pipe, so all start at once
      // Each child closes its inherited write end first; otherwise its own copy would keep the
      // pipe open and its read would never end.
      close(Start[1]);
      char C;
      while (read(Start[0], &C, 1) > 0) {
      }
      COsIni Own(kPath);
      _exit(WriteKeys(Own, W, kKeys) ? 0 : 1);
    }
    // If fork fails the loop stops; closing both ends below still releases the children already
    // started, and they are reaped.
    if (Pid < 0)
      break; // the writers started so far still run and are awaited
    Children.push_back(Pid);
  }
  EXPECT_EQ(Children.size(), size_t(kWriters)) << "fork failed";
  close(Start[0]);
  close(Start[1]);
  for (pid_t Pid : Children) {
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "a writer's Set failed";
  }
  // Every key that survives WriteKeys in each process must be present with its value, and the DSN
  // key must be untouched, so no rewrite undid another process's changes.
  EXPECT_EQ(Present(Ini), Written(kWriters, kKeys));
  EXPECT_EQ(Ini.Get("Main", "DSN"), "DSN=hvdb;");
}

TEST_F(IniTest, WritersInSeveralThreadsLoseNoEntryAndReadersNeverMissTheFile) {
  constexpr int kWriters = 4, kKeys = 50;
  // The even-numbered writers all use shared at once, so one COsIni object serves several threads;
  // the odd ones use their own.
  COsIni shared(kPath);
  ASSERT_TRUE(shared.Set("Main", "DSN", "DSN=hvdb;"));
  std::atomic<int> running{kWriters}, failures{0}, misses{0};
  std::vector<std::thread> Threads;
  for (int W = 0; W < kWriters; ++W)
    Threads.emplace_back([&, W] {
      COsIni Own(kPath); // half the writers have their own object, half share one
      if (!WriteKeys(W % 2 ? Own : shared, W, kKeys))
        ++failures;
      --running;
    });
  Threads.emplace_back([&] {
    // The reader polls until all writers are done and counts every moment DSN reads differently as
    // a miss.
    COsIni Reader(kPath);
    while (running > 0)
      if (Reader.Get("Main", "DSN") != "DSN=hvdb;")
        ++misses;
  });
  for (auto &T : Threads)
    T.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(misses, 0) << "a reader saw the file missing or half written";
  EXPECT_EQ(Present(shared), Written(kWriters, kKeys));
}

TEST_F(IniTest, SetWaitsWhileAnotherHoldsTheLock) {
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "a"));
  // The test takes an exclusive flock on its own descriptor of the lock file; flock locks belong
  // to the open file, so Set's lock in this same process still conflicts with it.
  int Fd = open((HostFile() + ".lock").c_str(), O_RDWR);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(flock(Fd, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread Writer([&] {
    EXPECT_TRUE(ini.Set("Main", "DSN", "b"));
    done = true;
  });
  // Set is given 200 ms to show that it waits, and the file must still hold the old value; closing
  // Fd releases the lock and lets Set finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "Set went ahead while the lock was held";
  EXPECT_EQ(ReadHost(HostFile()), "[Main]\nDSN=a\n");
  close(Fd);
  Writer.join();
  EXPECT_EQ(ini.Get("Main", "DSN"), "b");
}

// A node lost with the lock held: its process dies, and with it the lock,
// whether flock is this file system's own or carried as a byte-range lock
// as NFS carries it; the next writer (the requeued task) does not wait.
class IniDeadHolderTest : public IniTest, public ::testing::WithParamInterface<bool> {
protected:
  void TearDown() override {
    // The lock form is reset so that later tests run with the default form.
    host_faults::LikeNfsClients(false);
    IniTest::TearDown();
  }
};
INSTANTIATE_TEST_SUITE_P(Clients, IniDeadHolderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("NfsClients") : "OneMachine";
                         });

TEST_P(IniDeadHolderTest, ALockHeldByAKilledProcessDoesNotHoldTheNextWriter) {
  host_faults::LikeNfsClients(GetParam());
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "a"));
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  // The child takes the lock, reports "L" on the pipe and sleeps until killed; the parent closes
  // its write end before reading, so a child that exits with 2 yields end of file and a failed
  // assertion instead of a hang.
  pid_t Holder = fork();
  ASSERT_GE(Holder, 0);
  if (Holder == 0) {
    int Fd = open((HostFile() + ".lock").c_str(), O_RDWR);
    if (Fd < 0 || flock(Fd, LOCK_EX) != 0)
      _exit(2);
    (void)!write(Ready[1], "L", 1);
    pause();
    _exit(0);
  }
  close(Ready[1]);
  char Said = 0;
  ASSERT_EQ(read(Ready[0], &Said, 1), 1) << "the holder could not take the lock";
  close(Ready[0]);
  std::atomic<bool> Done{false};
  std::thread Writer([&] {
    host_faults::LikeNfsClients(GetParam()); // the form is the calling thread's
    EXPECT_TRUE(ini.Set("Main", "DSN", "b"));
    Done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Done) << "Set went ahead while the holder lived";
  // SIGKILL gives the holder no chance to unlock, so the lock goes only with the process; waitpid
  // returns once the holder has ended.
  kill(Holder, SIGKILL);
  waitpid(Holder, nullptr, 0);
  // The writer gets up to 20 seconds after the kill to finish.
  auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Done && std::chrono::steady_clock::now() < GiveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Done) << "the next writer still waits for the dead holder's lock";
  // std::_Exit ends the process without destructors; destroying the still joinable std::thread
  // would call std::terminate.
  if (!Done)
    std::_Exit(1); // the writer thread cannot be joined
  Writer.join();
  EXPECT_EQ(ini.Get("Main", "DSN"), "b");
}

// A writer kept waiting by another's lock says so once, after a second,
// and then waits on; one that finds the lock free says nothing.
TEST_F(IniTest, AWriterKeptWaitingSaysSoOnce) {
  COsIni ini(kPath);
  int Said = 0;
  // With the lock free, the callback passed to Set is never called.
  ASSERT_TRUE(ini.Set("Main", "DSN", "a", [&] { ++Said; }));
  EXPECT_EQ(Said, 0);
  int Fd = open((HostFile() + ".lock").c_str(), O_RDWR);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(flock(Fd, LOCK_EX), 0);
  std::mutex lock;
  std::condition_variable told;
  std::thread Writer([&] {
    // Delete takes the same kind of callback and returns true once it has done its work.
    EXPECT_TRUE(ini.Delete("Main", "DSN", [&] {
      std::lock_guard<std::mutex> guard(lock);
      ++Said;
      told.notify_one();
    }));
  });
  {
    std::unique_lock<std::mutex> Guard(lock);
    // The predicate covers a notification sent before the wait began and spurious wakeups.
    told.wait(Guard, [&] { return Said > 0; });
  }
  // Told, and still waiting: the file is as it was.
  EXPECT_EQ(ReadHost(HostFile()), "[Main]\nDSN=a\n");
  close(Fd);
  Writer.join();
  // Once the lock is released and the writer joined, the callback has run exactly once and the
  // delete has taken effect.
  EXPECT_EQ(Said, 1);
  EXPECT_EQ(ini.Get("Main", "DSN", "none"), "none");
}

TEST_F(IniTest, StaleTemporariesAreRemovedByTheNextWrite) {
  COsIni Ini(kPath);
  ASSERT_TRUE(Ini.Set("Main", "DSN", "DSN=hvdb;PWD=old;"));
  // The cases show which names count as stale: the settings file's exact name, ".tmp." and then
  // exactly six letters or digits. Names with five or seven characters, a "-", another base name
  // or another letter case are kept. Each planted file is a full copy of the settings.
  struct Case {
    const char *Name;
    bool Stale;
  } const Cases[] = {
      {"Tollvex.cfg.tmp.Ab3xY9", true},  {"Tollvex.cfg.tmp.zzzzzz", true},
      {"Tollvex.cfg.tmp.Ab3xY", false},  {"Tollvex.cfg.tmp.Ab3xY9x", false},
      {"Tollvex.cfg.tmp.Ab-xY9", false}, {"Tollvex.cfg.backup", false},
      {"Other.cfg.tmp.Ab3xY9", false},   {"tollvex.cfg.tmp.Ab3xY9", false},
  };
  for (const auto &C : Cases)
    WriteHost(Folder() + "/" + C.Name, "[Main]\nDSN=DSN=hvdb;PWD=old;\n");
  ASSERT_TRUE(Ini.Set("Main", "DSN", "DSN=hvdb;PWD=new;"));
  for (const auto &C : Cases)
    EXPECT_EQ(HostExists(Folder() + "/" + C.Name), !C.Stale) << C.Name;
  EXPECT_EQ(Ini.Get("Main", "DSN"), "DSN=hvdb;PWD=new;");
}

TEST_F(IniTest, WriterKilledMidWriteLeavesATemporaryThatTheNextWriteRemoves) {
  COsIni Ini(kPath);
  ASSERT_TRUE(Ini.Set("Main", "DSN", "x"));
  const std::vector<std::string> Clean = Names(Folder());
  // The child repeats Set forever and is killed, so it never reaches _exit.
  const std::string Big(4 << 20, 'v'); // long enough to catch the writer with its temporary open
  bool LeftOver = false;
  for (int Attempt = 0; Attempt < 20 && !LeftOver; ++Attempt) {
    pid_t Pid = fork();
    if (Pid == 0) {
      COsIni Own(kPath);
      for (;;)
        Own.Set("Main", "Big", Big.c_str());
    }
    ASSERT_GT(Pid, 0);
    auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The busy loop runs until the folder holds more entries than the clean listing, meaning a
    // temporary has appeared, or until 10 seconds pass.
    while (Names(Folder()).size() <= Clean.size() && std::chrono::steady_clock::now() < GiveUp) {
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    // The kill may land between writes and leave the folder clean, so up to 20 attempts are made.
    LeftOver = Names(Folder()) != Clean;
  }
  ASSERT_TRUE(LeftOver) << "no writer was caught mid-write";
  ASSERT_TRUE(Ini.Set("Main", "DSN", "y"));
  EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"Tollvex.cfg", "Tollvex.cfg.lock"}));
  EXPECT_EQ(Ini.Get("Main", "DSN"), "y");
  std::string Value = Ini.Get("Main", "Big", "none");
  // The killed writer's value is either absent or whole, because the file is the one from before
  // or after a complete rewrite.
  EXPECT_TRUE(Value == "none" || Value == Big) << "the file holds a half-written value";
}

TEST_F(IniTest, SymlinkedFileIsWrittenThroughToItsTarget) {
  // The relative link text is resolved against the link's own folder, the chain passes through a
  // second link, and the dangling link's target does not exist yet, so Set creates it.
  struct Case {
    const char *Name;     // of the link in the program folder
    std::string Link;     // its text
    std::string Target;   // the file finally reached
    std::string ChainVia; // a second link on the way, or empty
  } const Cases[] = {
      {"Relative.cfg", "shared/relative.cfg", Folder() + "/shared/relative.cfg", ""},
      {"Absolute.cfg", OnE("conf/absolute.cfg"), OnE("conf/absolute.cfg"), ""},
      {"Chain.cfg", OnE("conf/via.cfg"), OnE("conf/chained.cfg"), OnE("conf/via.cfg")},
      {"Dangling.cfg", OnE("conf/new.cfg"), OnE("conf/new.cfg"), ""},
  };
  std::filesystem::create_directories(OnE("conf"));
  for (const auto &C : Cases) {
    bool Preset = std::string(C.Name) != "Dangling.cfg";
    if (Preset)
      WriteHost(C.Target, "[Main]\nDSN=kept\n");
    if (!C.ChainVia.empty()) {
      ASSERT_EQ(symlink(C.Target.c_str(), C.ChainVia.c_str()), 0);
    }
    std::string LinkPath = Folder() + "/" + C.Name;
    ASSERT_EQ(symlink(C.Link.c_str(), LinkPath.c_str()), 0);
    COsIni Ini(("C:\\Program Files\\Brennic\\" + std::string(C.Name)).c_str());
    // Set writes to the final target and leaves each link as a link with unchanged text, and the
    // lock file is made beside the target, not beside the link.
    ASSERT_TRUE(Ini.Set("Main", "ExportDir", "E:\\Exp")) << C.Name;
    EXPECT_TRUE(std::filesystem::is_symlink(LinkPath)) << C.Name;
    EXPECT_EQ(std::filesystem::read_symlink(LinkPath), C.Link) << C.Name;
    if (!C.ChainVia.empty()) {
      EXPECT_TRUE(std::filesystem::is_symlink(C.ChainVia)) << C.Name;
    }
    EXPECT_EQ(ReadHost(C.Target),
              Preset ? "[Main]\nDSN=kept\nExportDir=E:\\Exp\n" : "[Main]\nExportDir=E:\\Exp\n")
        << C.Name;
    EXPECT_TRUE(HostExists(C.Target + ".lock")) << C.Name;
    EXPECT_FALSE(HostExists(LinkPath + ".lock")) << C.Name;
    EXPECT_EQ(Ini.Get("Main", "ExportDir"), "E:\\Exp") << C.Name;
    EXPECT_TRUE(Ini.Exists()) << C.Name;
  }
}

TEST_F(IniTest, WritesFailAndKeepTheFileWhenItCannotBeLockedOrRead) {
  // Each case sets up a state in which the lock cannot be taken or the file cannot be read: Set
  // must fail and Delete must leave the file as written. In the first case the settings file
  // itself stands where the path expects a folder, so Prepare has nothing to do.
  struct Case {
    const char *What;
    const char *Path;         // the settings file
    bool OnlyWithPermissions; // root passes permission checks
    std::function<void(const std::string &Host)> Prepare;
  } const Cases[] = {
      {"the folder is a file", "C:\\Program Files\\Brennic\\Tollvex.cfg\\inner.cfg", false,
       [](const std::string &) {}},
      {"the lock's name is taken by a directory", kPath, false,
       [](const std::string &Host) { std::filesystem::create_directory(Host + ".lock"); }},
      {"the lock's name is a symbolic link", kPath, false,
       [this](const std::string &Host) {
         // The link points at a file under E that must never appear, so the lock file is not
         // opened through a link.
         std::filesystem::create_symlink(OnE("planted"), Host + ".lock");
       }},
      {"the folder is read-only", kPath, true,
       [this](const std::string &) { chmod(Folder().c_str(), 0555); }},
      {"the file cannot be read", kPath, true,
       [](const std::string &Host) { chmod(Host.c_str(), 0200); }},
  };
  for (const auto &C : Cases) {
    // Root passes permission checks, so the permission cases would not fail for it and are
    // skipped.
    if (C.OnlyWithPermissions && geteuid() == 0) {
      std::printf("skipped \"%s\": permissions do not bite for root\n", C.What);
      continue;
    }
    // The folder is removed and rewritten so that each case starts from the same file, whatever
    // the previous case left.
    std::filesystem::remove_all(Folder());
    WriteHost(HostFile(), "[Main]\nDSN=a\n");
    C.Prepare(HostFile());
    COsIni Ini(C.Path);
    EXPECT_FALSE(Ini.Set("Main", "DSN", "b")) << C.What;
    Ini.Delete("Main", "DSN");
    // Permissions are restored before the file is read back and before the next case removes the
    // folder.
    chmod(Folder().c_str(), 0755);
    chmod(HostFile().c_str(), 0600);
    EXPECT_EQ(ReadHost(HostFile()), "[Main]\nDSN=a\n") << C.What;
    EXPECT_FALSE(HostExists(OnE("planted"))) << C.What;
  }
}

} // namespace
