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
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

class IniTest : public OsFixture {
protected:
  static constexpr const char *kPath = "C:\\Program Files\\Brennic\\Tollvex.cfg";
  void SetUp() override {
    OsFixture::SetUp();
    ASSERT_EQ(MakeDirectory("C:\\Program Files\\Brennic", 1), 0);
  }
  std::string HostFile() const { return prefix_ + "/drives/c/Program Files/Brennic/Tollvex.cfg"; }
  std::vector<std::string> Keys(COsIni &ini, const char *section) {
    std::vector<std::string> keys;
    std::string key;
    for (bool more = ini.FirstKey(section, key); more; more = ini.NextKey(key))
      keys.push_back(key);
    EXPECT_EQ(key, "");
    return keys;
  }
  static std::vector<std::string> Names(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Folder() const { return prefix_ + "/drives/c/Program Files/Brennic"; }
};

// Writer w sets keys w*1000 .. w*1000+count-1 to "w:i" and then deletes every
// tenth of them again; true when every call reported success.
bool WriteKeys(COsIni &ini, int w, int count) {
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    std::string key = std::to_string(w * 1000 + i),
                value = std::to_string(w) + ":" + std::to_string(i);
    ok = ini.Set("ExportedVolumes", key.c_str(), value.c_str()) && ok;
  }
  for (int i = 0; i < count; i += 10)
    ini.Delete("ExportedVolumes", std::to_string(w * 1000 + i).c_str());
  return ok;
}

// What WriteKeys leaves behind, as key -> value.
std::map<std::string, std::string> Written(int writers, int count) {
  std::map<std::string, std::string> keys;
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < count; ++i)
      if (i % 10 != 0)
        keys[std::to_string(w * 1000 + i)] = std::to_string(w) + ":" + std::to_string(i);
  return keys;
}

std::map<std::string, std::string> Present(COsIni &ini) {
  std::map<std::string, std::string> keys;
  std::string key;
  for (bool more = ini.FirstKey("ExportedVolumes", key); more; more = ini.NextKey(key))
    keys[key] = ini.Get("ExportedVolumes", key.c_str());
  return keys;
}

TEST_F(IniTest, MissingFileReadsAsDefaultsAndFirstSetCreatesIt) {
  COsIni ini(kPath);
  EXPECT_FALSE(ini.Exists());
  EXPECT_EQ(ini.Get("Main", "ExportDir"), "");
  EXPECT_EQ(ini.Get("ExportedVolumes", "42", "0"), "0");
  std::string key = "stale";
  EXPECT_FALSE(ini.FirstKey("ExportedVolumes", key));
  EXPECT_EQ(key, "");
  ini.Delete("ExportedVolumes", "*");
  ini.Delete("ExportedVolumes", "42");
  EXPECT_FALSE(ini.Exists()) << "deleting from nothing writes nothing";

  EXPECT_TRUE(ini.Set("Main", "ExportDir", "E:\\Exp"));
  EXPECT_TRUE(ini.Exists());
  EXPECT_EQ(ReadHost(HostFile()), "[Main]\nExportDir=E:\\Exp\n");
  struct stat st;
  ASSERT_EQ(stat(HostFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniTest, ReadsNamesWithoutCaseAndValuesTrimmedAndUnquoted) {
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
  COsIni ini(kPath);
  struct Case {
    const char *section;
    const char *key;
    const char *value;
  } const cases[] = {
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
  for (const auto &c : cases)
    EXPECT_EQ(ini.Get(c.section, c.key, "default"), c.value) << c.key;
  EXPECT_EQ(ini.Get("ExportedVolumes", nullptr), std::string("42\0"
                                                             "43\0",
                                                             6));
  EXPECT_EQ(ini.Get(nullptr, nullptr), std::string("Main\0"
                                                   "ExportedVolumes\0",
                                                   21));
  EXPECT_EQ(Keys(ini, "EXPORTEDVOLUMES"), (std::vector<std::string>{"42", "43"}));
}

TEST_F(IniTest, SetReplacesInPlaceAndDeleteRemovesKeys) {
  WriteHost(HostFile(), "[Main]\nDSN=a\nExportDir=b\n; keep me\n\n[ExportedVolumes]\n42=1\n43=2\n");
  COsIni ini(kPath);
  EXPECT_TRUE(ini.Set("main", "dsn", "DSN=x;PWD=y;"));
  EXPECT_TRUE(ini.Set("Main", "New", "n"));
  EXPECT_TRUE(ini.Set("ExportedVolumes", "44", "3"));
  EXPECT_EQ(ReadHost(HostFile()), "[Main]\ndsn=DSN=x;PWD=y;\nExportDir=b\n; keep me\nNew=n\n\n"
                                  "[ExportedVolumes]\n42=1\n43=2\n44=3\n");
  ini.Delete("ExportedVolumes", "42");
  EXPECT_EQ(ini.Get("ExportedVolumes", "42", "0"), "0");
  EXPECT_EQ(ini.Get("ExportedVolumes", "43", "0"), "2");
  ini.Delete("ExportedVolumes", "*");
  EXPECT_EQ(Keys(ini, "ExportedVolumes"), std::vector<std::string>{});
  EXPECT_EQ(ReadHost(HostFile()),
            "[Main]\ndsn=DSN=x;PWD=y;\nExportDir=b\n; keep me\nNew=n\n\n[ExportedVolumes]\n");
  std::string before = ReadHost(HostFile());
  ini.Delete("ExportedVolumes", "*");
  EXPECT_EQ(ReadHost(HostFile()), before) << "a section without keys stays as it is";
  EXPECT_TRUE(ini.Set("Main", nullptr, nullptr));
  EXPECT_EQ(ReadHost(HostFile()), "[ExportedVolumes]\n");
}

TEST_F(IniTest, RefusesTextsThatWouldNotReadBackAndUnwritableFolders) {
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "ok"));
  std::string before = ReadHost(HostFile());
  EXPECT_FALSE(ini.Set("Main", "ExportDir", "E:\\a\n[Main]\nDSN=evil"));
  EXPECT_FALSE(ini.Set("Main", "A=B", "x"));
  EXPECT_FALSE(ini.Set("Ma]in", "A", "x"));
  EXPECT_FALSE(ini.Set("Main", "[A]", "x"));
  EXPECT_EQ(ReadHost(HostFile()), before);
  COsIni nowhere("E:\\missing\\x.cfg");
  EXPECT_FALSE(nowhere.Set("Main", "DSN", "x"));
}

TEST_F(IniTest, RewriteIsAtomicAndOwnerOnly) {
  WriteHost(HostFile(), "[Main]\nDSN=old\n");
  chmod(HostFile().c_str(), 0644);
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "DSN=hvdb;UID=hv;PWD=secret;"));
  struct stat st;
  ASSERT_EQ(stat(HostFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"Tollvex.cfg", "Tollvex.cfg.lock"}))
      << "no temporary file is left, only the lock file";
  ASSERT_EQ(stat((HostFile() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0) << "the lock file holds nothing";
  // The same file reached by another spelling of its path.
  COsIni other("c:\\program files\\BRENNIC\\tollvex.CFG");
  EXPECT_EQ(other.Get("Main", "DSN"), "DSN=hvdb;UID=hv;PWD=secret;");
}

TEST_F(IniTest, WritersInSeveralProcessesLoseNoEntry) {
  constexpr int kWriters = 3, kKeys = 100;
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "DSN=hvdb;"));
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) { // waits until the parent closes the pipe, so all start at once
      close(start[1]);
      char c;
      while (read(start[0], &c, 1) > 0) {
      }
      COsIni own(kPath);
      _exit(WriteKeys(own, w, kKeys) ? 0 : 1);
    }
    if (pid < 0)
      break; // the writers started so far still run and are awaited
    children.push_back(pid);
  }
  EXPECT_EQ(children.size(), size_t(kWriters)) << "fork failed";
  close(start[0]);
  close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's Set failed";
  }
  EXPECT_EQ(Present(ini), Written(kWriters, kKeys));
  EXPECT_EQ(ini.Get("Main", "DSN"), "DSN=hvdb;");
}

TEST_F(IniTest, WritersInSeveralThreadsLoseNoEntryAndReadersNeverMissTheFile) {
  constexpr int kWriters = 4, kKeys = 50;
  COsIni shared(kPath);
  ASSERT_TRUE(shared.Set("Main", "DSN", "DSN=hvdb;"));
  std::atomic<int> running{kWriters}, failures{0}, misses{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      COsIni own(kPath); // half the writers have their own object, half share one
      if (!WriteKeys(w % 2 ? own : shared, w, kKeys))
        ++failures;
      --running;
    });
  threads.emplace_back([&] {
    COsIni reader(kPath);
    while (running > 0)
      if (reader.Get("Main", "DSN") != "DSN=hvdb;")
        ++misses;
  });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(misses, 0) << "a reader saw the file missing or half written";
  EXPECT_EQ(Present(shared), Written(kWriters, kKeys));
}

TEST_F(IniTest, SetWaitsWhileAnotherHoldsTheLock) {
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "a"));
  int fd = open((HostFile() + ".lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    EXPECT_TRUE(ini.Set("Main", "DSN", "b"));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "Set went ahead while the lock was held";
  EXPECT_EQ(ReadHost(HostFile()), "[Main]\nDSN=a\n");
  close(fd);
  writer.join();
  EXPECT_EQ(ini.Get("Main", "DSN"), "b");
}

// A node lost with the lock held: its process dies, and with it the lock,
// whether flock is this file system's own or carried as a byte-range lock
// as NFS carries it; the next writer (the requeued task) does not wait.
class IniDeadHolderTest : public IniTest, public ::testing::WithParamInterface<bool> {
protected:
  void TearDown() override {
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
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = open((HostFile() + ".lock").c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
      _exit(2);
    (void)!write(ready[1], "L", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char said = 0;
  ASSERT_EQ(read(ready[0], &said, 1), 1) << "the holder could not take the lock";
  close(ready[0]);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    host_faults::LikeNfsClients(GetParam()); // the form is the calling thread's
    EXPECT_TRUE(ini.Set("Main", "DSN", "b"));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "Set went ahead while the holder lived";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done) << "the next writer still waits for the dead holder's lock";
  if (!done)
    std::_Exit(1); // the writer thread cannot be joined
  writer.join();
  EXPECT_EQ(ini.Get("Main", "DSN"), "b");
}

TEST_F(IniTest, StaleTemporariesAreRemovedByTheNextWrite) {
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "DSN=hvdb;PWD=old;"));
  struct Case {
    const char *name;
    bool stale;
  } const cases[] = {
      {"Tollvex.cfg.tmp.Ab3xY9", true},  {"Tollvex.cfg.tmp.zzzzzz", true},
      {"Tollvex.cfg.tmp.Ab3xY", false},  {"Tollvex.cfg.tmp.Ab3xY9x", false},
      {"Tollvex.cfg.tmp.Ab-xY9", false}, {"Tollvex.cfg.backup", false},
      {"Other.cfg.tmp.Ab3xY9", false},   {"tollvex.cfg.tmp.Ab3xY9", false},
  };
  for (const auto &c : cases)
    WriteHost(Folder() + "/" + c.name, "[Main]\nDSN=DSN=hvdb;PWD=old;\n");
  ASSERT_TRUE(ini.Set("Main", "DSN", "DSN=hvdb;PWD=new;"));
  for (const auto &c : cases)
    EXPECT_EQ(HostExists(Folder() + "/" + c.name), !c.stale) << c.name;
  EXPECT_EQ(ini.Get("Main", "DSN"), "DSN=hvdb;PWD=new;");
}

TEST_F(IniTest, WriterKilledMidWriteLeavesATemporaryThatTheNextWriteRemoves) {
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "x"));
  const std::vector<std::string> clean = Names(Folder());
  const std::string big(4 << 20, 'v'); // long enough to catch the writer with its temporary open
  bool leftOver = false;
  for (int attempt = 0; attempt < 20 && !leftOver; ++attempt) {
    pid_t pid = fork();
    if (pid == 0) {
      COsIni own(kPath);
      for (;;)
        own.Set("Main", "Big", big.c_str());
    }
    ASSERT_GT(pid, 0);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Names(Folder()).size() <= clean.size() && std::chrono::steady_clock::now() < giveUp) {
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    leftOver = Names(Folder()) != clean;
  }
  ASSERT_TRUE(leftOver) << "no writer was caught mid-write";
  ASSERT_TRUE(ini.Set("Main", "DSN", "y"));
  EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"Tollvex.cfg", "Tollvex.cfg.lock"}));
  EXPECT_EQ(ini.Get("Main", "DSN"), "y");
  std::string value = ini.Get("Main", "Big", "none");
  EXPECT_TRUE(value == "none" || value == big) << "the file holds a half-written value";
}

TEST_F(IniTest, SymlinkedFileIsWrittenThroughToItsTarget) {
  struct Case {
    const char *name;     // of the link in the program folder
    std::string link;     // its text
    std::string target;   // the file finally reached
    std::string chainVia; // a second link on the way, or empty
  } const cases[] = {
      {"Relative.cfg", "shared/relative.cfg", Folder() + "/shared/relative.cfg", ""},
      {"Absolute.cfg", OnE("conf/absolute.cfg"), OnE("conf/absolute.cfg"), ""},
      {"Chain.cfg", OnE("conf/via.cfg"), OnE("conf/chained.cfg"), OnE("conf/via.cfg")},
      {"Dangling.cfg", OnE("conf/new.cfg"), OnE("conf/new.cfg"), ""},
  };
  std::filesystem::create_directories(OnE("conf"));
  for (const auto &c : cases) {
    bool preset = std::string(c.name) != "Dangling.cfg";
    if (preset)
      WriteHost(c.target, "[Main]\nDSN=kept\n");
    if (!c.chainVia.empty()) {
      ASSERT_EQ(symlink(c.target.c_str(), c.chainVia.c_str()), 0);
    }
    std::string linkPath = Folder() + "/" + c.name;
    ASSERT_EQ(symlink(c.link.c_str(), linkPath.c_str()), 0);
    COsIni ini(("C:\\Program Files\\Brennic\\" + std::string(c.name)).c_str());
    ASSERT_TRUE(ini.Set("Main", "ExportDir", "E:\\Exp")) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(linkPath)) << c.name;
    EXPECT_EQ(std::filesystem::read_symlink(linkPath), c.link) << c.name;
    if (!c.chainVia.empty()) {
      EXPECT_TRUE(std::filesystem::is_symlink(c.chainVia)) << c.name;
    }
    EXPECT_EQ(ReadHost(c.target),
              preset ? "[Main]\nDSN=kept\nExportDir=E:\\Exp\n" : "[Main]\nExportDir=E:\\Exp\n")
        << c.name;
    EXPECT_TRUE(HostExists(c.target + ".lock")) << c.name;
    EXPECT_FALSE(HostExists(linkPath + ".lock")) << c.name;
    EXPECT_EQ(ini.Get("Main", "ExportDir"), "E:\\Exp") << c.name;
    EXPECT_TRUE(ini.Exists()) << c.name;
  }
}

TEST_F(IniTest, WritesFailAndKeepTheFileWhenItCannotBeLockedOrRead) {
  struct Case {
    const char *what;
    const char *path;         // the settings file
    bool onlyWithPermissions; // root passes permission checks
    std::function<void(const std::string &host)> prepare;
  } const cases[] = {
      {"the folder is a file", "C:\\Program Files\\Brennic\\Tollvex.cfg\\inner.cfg", false,
       [](const std::string &) {}},
      {"the lock's name is taken by a directory", kPath, false,
       [](const std::string &host) { std::filesystem::create_directory(host + ".lock"); }},
      {"the lock's name is a symbolic link", kPath, false,
       [this](const std::string &host) {
         std::filesystem::create_symlink(OnE("planted"), host + ".lock");
       }},
      {"the folder is read-only", kPath, true,
       [this](const std::string &) { chmod(Folder().c_str(), 0555); }},
      {"the file cannot be read", kPath, true,
       [](const std::string &host) { chmod(host.c_str(), 0200); }},
  };
  for (const auto &c : cases) {
    if (c.onlyWithPermissions && geteuid() == 0) {
      std::printf("skipped \"%s\": permissions do not bite for root\n", c.what);
      continue;
    }
    std::filesystem::remove_all(Folder());
    WriteHost(HostFile(), "[Main]\nDSN=a\n");
    c.prepare(HostFile());
    COsIni ini(c.path);
    EXPECT_FALSE(ini.Set("Main", "DSN", "b")) << c.what;
    ini.Delete("Main", "DSN");
    chmod(Folder().c_str(), 0755);
    chmod(HostFile().c_str(), 0600);
    EXPECT_EQ(ReadHost(HostFile()), "[Main]\nDSN=a\n") << c.what;
    EXPECT_FALSE(HostExists(OnE("planted"))) << c.what;
  }
}

} // namespace
