// Windows paths on the host, text helpers, directory creation and free space.
#include "os/os.h"
#include "os_fixture.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace {

class PathTest : public OsFixture {
protected:
  // "{P}" in an expected host path stands for the prefix.
  std::string Expand(std::string text) const {
    if (size_t at = text.find("{P}"); at != std::string::npos)
      text.replace(at, 3, prefix_);
    return text;
  }
};

struct TranslationCase {
  const char *windows;
  const char *host;
};

TEST_F(PathTest, HostPathTranslatesDrivesSharesAndHostPaths) {
  std::filesystem::create_directories(prefix_ + "/unc/srv/share");
  const TranslationCase cases[] = {
      {"E:\\a\\b.txt", "{P}/drives/e/a/b.txt"},
      {"e:/a//b", "{P}/drives/e/a/b"},
      {"E:", "{P}/drives/e"},
      {"E:\\", "{P}/drives/e"},
      {"E:\\x\\.\\..\\..\\..\\y", "{P}/drives/e/y"},
      {"\\\\srv\\share\\dir\\f.txt", "{P}/unc/srv/share/dir/f.txt"},
      {"\\\\SRV\\Share", "{P}/unc/srv/share"},
      {"/tmp/hv-none\\V0000000042\\x", "/tmp/hv-none/V0000000042/x"},
      {"rel\\a", "rel/a"},
      {"E:name", "{P}/drives/e/name"},
      {"C:\\Program Files\\Brennic\\Tollvex.cfg", "{P}/drives/c/Program Files/Brennic/Tollvex.cfg"},
  };
  for (const TranslationCase &c : cases)
    EXPECT_EQ(HostPath(c.windows), Expand(c.host)) << c.windows;
  EXPECT_TRUE(std::filesystem::is_directory(prefix_ + "/drives/c/Program Files"));
}

TEST_F(PathTest, PrefixComesFromBrennicPrefixElseXdgDataHomeElseHome) {
  std::string home = prefix_ + "/home";
  std::string xdg = prefix_ + "/xdg";
  struct Case {
    const char *brennic;
    const char *xdgDataHome;
    std::string expected;
  } const cases[] = {
      {prefix_.c_str(), xdg.c_str(), prefix_ + "/drives/c/x"},
      {"", xdg.c_str(), xdg + "/brennic/drives/c/x"},
      {nullptr, xdg.c_str(), xdg + "/brennic/drives/c/x"},
      {nullptr, "", home + "/.local/share/brennic/drives/c/x"},
  };
  const char *savedHome = std::getenv("HOME");
  const char *savedXdg = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> homeBefore, xdgBefore;
  if (savedHome)
    homeBefore = savedHome;
  if (savedXdg)
    xdgBefore = savedXdg;
  setenv("HOME", home.c_str(), 1);
  for (const auto &c : cases) {
    if (c.brennic)
      setenv("BRENNIC_PREFIX", c.brennic, 1);
    else
      unsetenv("BRENNIC_PREFIX");
    setenv("XDG_DATA_HOME", c.xdgDataHome, 1);
    EXPECT_EQ(HostPath("C:\\x"), c.expected);
  }
  for (auto [name, value] :
       {std::pair{"HOME", &homeBefore}, std::pair{"XDG_DATA_HOME", &xdgBefore}}) {
    if (*value)
      setenv(name, (*value)->c_str(), 1);
    else
      unsetenv(name);
  }
  setenv("BRENNIC_PREFIX", prefix_.c_str(), 1);
}

TEST_F(PathTest, MissingDriveIsPathNotFoundAndIsNeverCreated) {
  EXPECT_FALSE(IsDirectory("Q:"));
  EXPECT_EQ(MakeDirectory("Q:\\a\\b", 1), 103);
  EXPECT_EQ(MakeDirectory("q:\\a", 0), 103);
  EXPECT_EQ(Os.Open("Q:\\a.txt", "-+W"), kNoHandle);
  EXPECT_EQ(OsLastError(), 103);
  EXPECT_FALSE(HostExists(prefix_ + "/drives/q"));
  // Linking the drive makes it appear.
  std::filesystem::create_directories(prefix_ + "/mnt/q");
  std::filesystem::create_directory_symlink(prefix_ + "/mnt/q", prefix_ + "/drives/q");
  EXPECT_EQ(MakeDirectory("Q:\\a\\b", 1), 0);
  EXPECT_TRUE(std::filesystem::is_directory(prefix_ + "/mnt/q/a/b"));
}

TEST_F(PathTest, ExistingEntriesAreFoundInAnyCaseAndNewNamesKeepTheirs) {
  WriteHost(OnE("Data/Sub/File.TXT"), "x");
  EXPECT_EQ(HostPath("e:\\DATA\\sub\\file.txt"), OnE("Data/Sub/File.TXT"));
  EXPECT_EQ(HostPath("E:\\data\\NewDir\\New.Txt"), OnE("Data/NewDir/New.Txt"));
  // Names created through the library and by others are found at once.
  OsHandle h = Os.Open("E:\\DATA\\Zeta.Log", "+W");
  ASSERT_NE(h, kNoHandle);
  Os.Close(h);
  EXPECT_TRUE(HostExists(OnE("Data/Zeta.Log")));
  EXPECT_EQ(HostPath("E:\\data\\ZETA.LOG"), OnE("Data/Zeta.Log"));
  WriteHost(OnE("Data/Other.txt"), "y");
  EXPECT_EQ(HostPath("E:\\data\\OTHER.TXT"), OnE("Data/Other.txt"));
  // Host paths too, with "\" read as "/".
  std::filesystem::create_directories(prefix_ + "/MiXed/Dir");
  EXPECT_EQ(HostPath(prefix_ + "\\mixed\\DIR\\n.txt"), prefix_ + "/MiXed/Dir/n.txt");
}

// The name index follows our own deletions and replacements: a name deleted
// through the library is no longer found in another case, and one created
// again in a new case is found as created.
TEST_F(PathTest, NamesDeletedOrReplacedThroughTheLibraryAreForgotten) {
  ASSERT_EQ(Os.MakeDir("E:\\Vol"), 0);
  for (const char *name : {"E:\\Vol\\Obj.mdz", "E:\\Vol\\Other.md"}) {
    OsHandle h = Os.Open(name, "-+W");
    ASSERT_NE(h, kNoHandle) << name;
    Os.Close(h);
  }
  EXPECT_EQ(HostPath("E:\\VOL\\OBJ.MDZ"), OnE("Vol/Obj.mdz"));
  ASSERT_EQ(Os.Delete("E:\\vol\\obj.MDZ"), 0);
  EXPECT_FALSE(HostExists(OnE("Vol/Obj.mdz")));
  EXPECT_EQ(HostPath("E:\\Vol\\OBJ.MDZ"), OnE("Vol/OBJ.MDZ"));
  OsHandle h = Os.Open("E:\\Vol\\OBJ.MDZ", "-+W");
  ASSERT_NE(h, kNoHandle);
  Os.Close(h);
  EXPECT_EQ(HostPath("E:\\vol\\obj.mdz"), OnE("Vol/OBJ.MDZ"));
  EXPECT_EQ(HostPath("E:\\vol\\OTHER.MD"), OnE("Vol/Other.md"));
}

// A name another program creates between two changes of ours is found in
// any case: our own change does not make the index pass over it.
TEST_F(PathTest, NamesCreatedByOthersBetweenOurChangesAreFound) {
  ASSERT_EQ(Os.MakeDir("E:\\Mix"), 0);
  for (int round = 0; round < 2; ++round) {
    OsHandle h = Os.Open("E:\\Mix\\Ours.txt", "-+W");
    ASSERT_NE(h, kNoHandle);
    Os.Close(h);
    EXPECT_EQ(HostPath("E:\\Mix\\ours.TXT"), OnE("Mix/Ours.txt"));
    if (round == 0)
      WriteHost(OnE("Mix/Theirs.TXT"), "z");
  }
  EXPECT_EQ(HostPath("E:\\mix\\theirs.txt"), OnE("Mix/Theirs.TXT"));
}

TEST_F(PathTest, MakeDirectoryCreatesOneLevelOrTheWholePath) {
  std::filesystem::create_directories(OnE("x"));
  WriteHost(OnE("file.txt"), "f");
  struct Case {
    const char *path;
    int recursive;
    Status status;
  } const cases[] = {
      {"E:\\x\\y\\z", 1, 0},         // creates y and z
      {"E:\\x\\y\\z", 1, 0},         // all there: still 0
      {"E:\\x\\y\\z\\", 1, 0},       // trailing backslash
      {"E:\\x", 0, 120},             // one level on an existing directory
      {"E:\\missing\\y", 0, 103},    // parent missing
      {"E:\\file.txt\\sub", 1, 120}, // a level exists as a file
      {"E:\\file.txt", 0, 120},
      {"\\\\srv\\share\\d", 1, 103}, // empty first level
      {"E:\\x\\w", 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(MakeDirectory(c.path, c.recursive), c.status) << c.path;
  EXPECT_TRUE(std::filesystem::is_directory(OnE("x/y/z")));
  EXPECT_TRUE(std::filesystem::is_directory(OnE("x/w")));
  EXPECT_EQ(Os.MakeDir("E:\\x\\w"), 120);
  EXPECT_EQ(Os.MakeDir("E:\\x\\v"), 0);
  EXPECT_EQ(Os.MakeDir("E:\\none\\v"), 103);
}

TEST(PathText, PathPrefixCutsAtTheLevelthBackslash) {
  struct Case {
    const char *path;
    int level;
    int result;
    const char *out;
  } const cases[] = {
      {"C:\\a\\b", 1, 1, "C:"},
      {"C:\\a\\b", 2, 2, "C:\\a"},
      {"C:\\a\\b", 3, 3, "C:\\a\\b"},
      {"C:\\a\\b", 4, 0, nullptr},
      {"C:\\a\\b\\", 4, 4, "C:\\a\\b\\"},
      {"\\\\s\\t", 1, 1, ""},
      {"x", 1, 1, "x"},
      {"x", 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    std::string out;
    EXPECT_EQ(PathPrefix(c.path, c.level, out), c.result) << c.path << " " << c.level;
    if (c.out) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST_F(PathTest, DiskSpaceAsksTheRootOfDrivesSharesAndHostPaths) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(DriveE().c_str(), &vfs), 0);
  const uint64_t expectedTotal = uint64_t{vfs.f_blocks} * vfs.f_frsize / vfs.f_frsize;
  std::filesystem::create_directories(prefix_ + "/unc/srv/share");
  for (const char *path : {"E:\\x\\y", "e:", "\\\\srv\\share\\dir\\f", "\\\\srv"}) {
    uint64_t total = 0, used = 0, free = 0;
    uint32_t cluster = 0;
    ASSERT_EQ(DiskSpace(path, &total, &used, &free, &cluster), 0) << path;
    EXPECT_EQ(cluster, vfs.f_frsize) << path;
    EXPECT_EQ(total, expectedTotal) << path;
    EXPECT_EQ(used + free, total) << path;
  }
  std::string hostPath = prefix_ + "\\no\\such\\dir";
  uint32_t cluster = 0;
  EXPECT_EQ(DiskSpace(hostPath.c_str(), nullptr, nullptr, nullptr, &cluster), 0);
  EXPECT_EQ(cluster, vfs.f_frsize);
  EXPECT_EQ(DiskSpace("Q:\\x", nullptr, nullptr, nullptr, nullptr), 103);
  EXPECT_EQ(DiskSpace("\\\\nosrv\\share\\x", nullptr, nullptr, nullptr, nullptr), 103);
  uint64_t bytes = 0, free = 0;
  ASSERT_EQ(FreeDiskBytes("E:\\", &bytes), 0);
  ASSERT_EQ(DiskSpace("E:\\", nullptr, nullptr, &free, &cluster), 0);
  EXPECT_EQ(bytes % cluster, 0u);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(FreeDiskBytes("Q:\\", &bytes), 103);
}

// A file system mounted at a directory while the object lives.
struct TMounted {
  explicit TMounted(const std::string &dir) : dir(dir) {
    ok = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") == 0;
    why = ok ? "" : std::strerror(errno);
  }
  ~TMounted() {
    if (ok)
      umount2(dir.c_str(), MNT_DETACH);
  }
  std::string dir, why;
  bool ok = false;
};

// A file system mounted below a drive's root is the one that holds the
// paths there: the path itself is asked, or its nearest existing directory,
// whether it is reached as written, in other letter case or through a link.
TEST_F(PathTest, DiskSpaceIsThatOfTheFileSystemAtThePath) {
  std::filesystem::create_directories(OnE("Exp"));
  TMounted small(OnE("Exp"));
  if (!small.ok)
    GTEST_SKIP() << "cannot mount a file system here: " << small.why;
  std::filesystem::create_directory_symlink(OnE("Exp"), OnE("Link"));
  struct statvfs atMount, atDrive;
  ASSERT_EQ(statvfs(OnE("Exp").c_str(), &atMount), 0);
  ASSERT_EQ(statvfs(DriveE().c_str(), &atDrive), 0);
  ASSERT_NE(atMount.f_fsid, atDrive.f_fsid);
  const std::pair<std::string, const struct statvfs *> cases[] = {
      {"E:\\Exp", &atMount},
      {"e:\\EXP\\V0000000010\\new", &atMount},
      {"E:\\Link\\V0000000010", &atMount},
      {OnE("Exp") + "\\V0000000010", &atMount},
      {"E:\\", &atDrive},
      {"E:\\NoSuch\\Dir", &atDrive},
  };
  for (const auto &[path, vfs] : cases) {
    uint64_t total = 0, bytes = 0;
    uint32_t cluster = 0;
    ASSERT_EQ(DiskSpace(path.c_str(), &total, nullptr, nullptr, &cluster), 0) << path;
    EXPECT_EQ(cluster, vfs->f_frsize) << path;
    EXPECT_EQ(total, vfs->f_blocks) << path;
    ASSERT_EQ(FreeDiskBytes(path.c_str(), &bytes), 0) << path;
    if (vfs == &atMount) {
      EXPECT_EQ(bytes, uint64_t{atMount.f_bavail} * atMount.f_frsize) << path;
    }
  }
}

} // namespace
