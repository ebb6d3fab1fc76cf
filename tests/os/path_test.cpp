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

// Fixture that adds only Expand to OsFixture, so each test still gets its own prefix and an empty
// drive E.
class PathTest : public OsFixture {
protected:
  // "{P}" in an expected host path stands for the prefix.
  std::string Expand(std::string Text) const {
    // Only the first "{P}" is replaced; each expected path here holds at most one, at its start.
    if (size_t At = Text.find("{P}"); At != std::string::npos)
      Text.replace(At, 3, PrefixDir);
    return Text;
  }
};

struct TranslationCase {
  const char *Windows;
  const char *Host;
};

TEST_F(PathTest, HostPathTranslatesDrivesSharesAndHostPaths) {
  // The share directory exists in lower case so that "\\SRV\Share" resolves to it through the
  // case-insensitive lookup. The cases also show that ".." steps stop at the drive root (x, then
  // three ups, gives drives/e/y). Host paths and relative paths only have backslashes turned into
  // slashes, and "E:name" is joined to the drive root.
  std::filesystem::create_directories(PrefixDir + "/unc/srv/share");
  const TranslationCase Cases[] = {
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
  for (const TranslationCase &C : Cases)
    EXPECT_EQ(HostPath(C.Windows), Expand(C.Host)) << C.Windows;
  // Translating the C: path has left its parent directories on the host. Only the directory is
  // checked here, not the file.
  EXPECT_TRUE(std::filesystem::is_directory(PrefixDir + "/drives/c/Program Files"));
}

TEST_F(PathTest, PrefixComesFromBrennicPrefixElseXdgDataHomeElseHome) {
  std::string Home = PrefixDir + "/home";
  std::string Xdg = PrefixDir + "/xdg";
  // Rows follow the lookup order. A non-empty BRENNIC_PREFIX wins. An empty or unset one falls
  // back to XDG_DATA_HOME plus "/brennic", and an empty XDG_DATA_HOME falls back to HOME plus
  // "/.local/share/brennic".
  struct Case {
    const char *Brennic;
    const char *XdgDataHome;
    std::string Expected;
  } const Cases[] = {
      {PrefixDir.c_str(), Xdg.c_str(), PrefixDir + "/drives/c/x"},
      {"", Xdg.c_str(), Xdg + "/brennic/drives/c/x"},
      {nullptr, Xdg.c_str(), Xdg + "/brennic/drives/c/x"},
      {nullptr, "", Home + "/.local/share/brennic/drives/c/x"},
  };
  // Pointers from getenv may be invalidated by the setenv calls below, so the old values are
  // copied into optionals before anything changes.
  const char *SavedHome = std::getenv("HOME");
  const char *SavedXdg = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> HomeBefore, XdgBefore;
  if (SavedHome)
    HomeBefore = SavedHome;
  if (SavedXdg)
    XdgBefore = SavedXdg;
  setenv("HOME", Home.c_str(), 1);
  for (const auto &C : Cases) {
    if (C.Brennic)
      setenv("BRENNIC_PREFIX", C.Brennic, 1);
    else
      unsetenv("BRENNIC_PREFIX");
    setenv("XDG_DATA_HOME", C.XdgDataHome, 1);
    EXPECT_EQ(HostPath("C:\\x"), C.Expected);
  }
  // Restores HOME and XDG_DATA_HOME as they were found, unsetting those that were absent, so other
  // tests see the same environment.
  for (auto [name, value] :
       {std::pair{"HOME", &HomeBefore}, std::pair{"XDG_DATA_HOME", &XdgBefore}}) {
    if (*value)
      setenv(name, (*value)->c_str(), 1);
    else
      unsetenv(name);
  }
  // BRENNIC_PREFIX goes back to this test's directory, since the last cases left it unset.
  setenv("BRENNIC_PREFIX", PrefixDir.c_str(), 1);
}

TEST_F(PathTest, MissingDriveIsPathNotFoundAndIsNeverCreated) {
  EXPECT_FALSE(IsDirectory("Q:"));
  // A missing drive gives 103 whether one level or the whole path is asked, in either letter case.
  // Open fails with kNoHandle and leaves 103 as the last error.
  EXPECT_EQ(MakeDirectory("Q:\\a\\b", 1), 103);
  EXPECT_EQ(MakeDirectory("q:\\a", 0), 103);
  EXPECT_EQ(Os.Open("Q:\\a.txt", "-+W"), kNoHandle);
  EXPECT_EQ(OsLastError(), 103);
  // None of the calls above may create drives/q as a side effect.
  EXPECT_FALSE(HostExists(PrefixDir + "/drives/q"));
  // Linking the drive makes it appear.
  std::filesystem::create_directories(PrefixDir + "/mnt/q");
  // A symlink at drives/q is followed: the recursive create now succeeds, and its levels appear
  // under the link's target.
  std::filesystem::create_directory_symlink(PrefixDir + "/mnt/q", PrefixDir + "/drives/q");
  EXPECT_EQ(MakeDirectory("Q:\\a\\b", 1), 0);
  EXPECT_TRUE(std::filesystem::is_directory(PrefixDir + "/mnt/q/a/b"));
}

TEST_F(PathTest, ExistingEntriesAreFoundInAnyCaseAndNewNamesKeepTheirs) {
  WriteHost(OnE("Data/Sub/File.TXT"), "x");
  // Existing levels are matched case-insensitively and returned in their on-disk case. Levels
  // after the last existing one keep the case they were given, so NewDir and New.Txt are not
  // lower-cased.
  EXPECT_EQ(HostPath("e:\\DATA\\sub\\file.txt"), OnE("Data/Sub/File.TXT"));
  EXPECT_EQ(HostPath("E:\\data\\NewDir\\New.Txt"), OnE("Data/NewDir/New.Txt"));
  // Names created through the library and by others are found at once.
  OsHandle H = Os.Open("E:\\DATA\\Zeta.Log", "+W");
  ASSERT_NE(H, kNoHandle);
  Os.Close(H);
  EXPECT_TRUE(HostExists(OnE("Data/Zeta.Log")));
  // A file just created through Open is found in another case straight away.
  EXPECT_EQ(HostPath("E:\\data\\ZETA.LOG"), OnE("Data/Zeta.Log"));
  WriteHost(OnE("Data/Other.txt"), "y");
  // A file written directly on the host, outside the library, is found in another case as well.
  EXPECT_EQ(HostPath("E:\\data\\OTHER.TXT"), OnE("Data/Other.txt"));
  // Host paths too, with "\" read as "/".
  std::filesystem::create_directories(PrefixDir + "/MiXed/Dir");
  // The prefix is followed by a backslash and lower-case levels, yet the result shows the on-disk
  // MiXed/Dir.
  EXPECT_EQ(HostPath(PrefixDir + "\\mixed\\DIR\\n.txt"), PrefixDir + "/MiXed/Dir/n.txt");
}

// The name index follows our own deletions and replacements: a name deleted
// through the library is no longer found in another case, and one created
// again in a new case is found as created.
TEST_F(PathTest, NamesDeletedOrReplacedThroughTheLibraryAreForgotten) {
  ASSERT_EQ(Os.MakeDir("E:\\Vol"), 0);
  for (const char *Name : {"E:\\Vol\\Obj.mdz", "E:\\Vol\\Other.md"}) {
    OsHandle H = Os.Open(Name, "-+W");
    ASSERT_NE(H, kNoHandle) << Name;
    Os.Close(H);
  }
  EXPECT_EQ(HostPath("E:\\VOL\\OBJ.MDZ"), OnE("Vol/Obj.mdz"));
  // Deleting in a different case than the file was created in must still remove Obj.mdz.
  ASSERT_EQ(Os.Delete("E:\\vol\\obj.MDZ"), 0);
  EXPECT_FALSE(HostExists(OnE("Vol/Obj.mdz")));
  // With no entry left, the lookup returns the name as written rather than the deleted Obj.mdz.
  EXPECT_EQ(HostPath("E:\\Vol\\OBJ.MDZ"), OnE("Vol/OBJ.MDZ"));
  OsHandle H = Os.Open("E:\\Vol\\OBJ.MDZ", "-+W");
  ASSERT_NE(H, kNoHandle);
  Os.Close(H);
  // The recreated OBJ.MDZ is now the on-disk name, so a lower-case lookup returns it. Other.md,
  // untouched, still resolves to its own case.
  EXPECT_EQ(HostPath("E:\\vol\\obj.mdz"), OnE("Vol/OBJ.MDZ"));
  EXPECT_EQ(HostPath("E:\\vol\\OTHER.MD"), OnE("Vol/Other.md"));
}

// A name another program creates between two changes of ours is found in
// any case: our own change does not make the index pass over it.
TEST_F(PathTest, NamesCreatedByOthersBetweenOurChangesAreFound) {
  ASSERT_EQ(Os.MakeDir("E:\\Mix"), 0);
  // Round 0 creates Ours.txt, and then Theirs.TXT appears from outside. Round 1 opens Ours.txt
  // again, a second change of ours after the outside one, before Theirs is looked up.
  for (int Round = 0; Round < 2; ++Round) {
    OsHandle H = Os.Open("E:\\Mix\\Ours.txt", "-+W");
    ASSERT_NE(H, kNoHandle);
    Os.Close(H);
    EXPECT_EQ(HostPath("E:\\Mix\\ours.TXT"), OnE("Mix/Ours.txt"));
    if (Round == 0)
      WriteHost(OnE("Mix/Theirs.TXT"), "z");
  }
  EXPECT_EQ(HostPath("E:\\mix\\theirs.txt"), OnE("Mix/Theirs.TXT"));
}

TEST_F(PathTest, MakeDirectoryCreatesOneLevelOrTheWholePath) {
  std::filesystem::create_directories(OnE("x"));
  WriteHost(OnE("file.txt"), "f");
  struct Case {
    const char *Path;
    int Recursive;
    // Rows run in order, so the second row relies on the first having made y and z. Recursive
    // calls return 0 when everything is already there. A level that exists as a file gives 120, as
    // does an existing target asked non-recursively. A missing parent gives 103.
    Status Expected;
  } const Cases[] = {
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
  for (const auto &C : Cases)
    EXPECT_EQ(MakeDirectory(C.Path, C.Recursive), C.Expected) << C.Path;
  EXPECT_TRUE(std::filesystem::is_directory(OnE("x/y/z")));
  EXPECT_TRUE(std::filesystem::is_directory(OnE("x/w")));
  // Os.MakeDir makes one level and returns the same statuses as the non-recursive MakeDirectory.
  EXPECT_EQ(Os.MakeDir("E:\\x\\w"), 120);
  EXPECT_EQ(Os.MakeDir("E:\\x\\v"), 0);
  EXPECT_EQ(Os.MakeDir("E:\\none\\v"), 103);
}

// PathPrefix splits at backslashes. It copies into Out the text before the Level-th backslash, or
// the whole path when it has exactly Level levels, and returns Level. With fewer levels, or Level
// 0, it returns 0. The empty fourth level of "C:\a\b\" counts, so Level 4 keeps the trailing
// backslash. Level 1 on "\\s\t" is the empty text before the first backslash.
TEST(PathText, PathPrefixCutsAtTheLevelthBackslash) {
  struct Case {
    const char *Path;
    int Level;
    int Result;
    const char *Out;
  } const Cases[] = {
      {"C:\\a\\b", 1, 1, "C:"},
      {"C:\\a\\b", 2, 2, "C:\\a"},
      {"C:\\a\\b", 3, 3, "C:\\a\\b"},
      {"C:\\a\\b", 4, 0, nullptr},
      {"C:\\a\\b\\", 4, 4, "C:\\a\\b\\"},
      {"\\\\s\\t", 1, 1, ""},
      {"x", 1, 1, "x"},
      {"x", 0, 0, nullptr},
  };
  for (const auto &C : Cases) {
    std::string Out;
    EXPECT_EQ(PathPrefix(C.Path, C.Level, Out), C.Result) << C.Path << " " << C.Level;
    // Out is checked only where a cut is expected; the failing rows leave it unchecked.
    if (C.Out) {
      EXPECT_EQ(Out, C.Out);
    }
  }
}

TEST_F(PathTest, DiskSpaceAsksTheRootOfDrivesSharesAndHostPaths) {
  struct statvfs Vfs;
  ASSERT_EQ(statvfs(DriveE().c_str(), &Vfs), 0);
  // Total is expected in blocks of f_frsize bytes, and Cluster in f_frsize.
  const uint64_t ExpectedTotal = uint64_t{Vfs.f_blocks} * Vfs.f_frsize / Vfs.f_frsize;
  std::filesystem::create_directories(PrefixDir + "/unc/srv/share");
  // A drive path, a bare drive, a path inside a share and a bare server name all resolve to the
  // prefix's file system, so each must match the drive's figures.
  for (const char *Path : {"E:\\x\\y", "e:", "\\\\srv\\share\\dir\\f", "\\\\srv"}) {
    uint64_t Total = 0, Used = 0, Free = 0;
    uint32_t Cluster = 0;
    ASSERT_EQ(DiskSpace(Path, &Total, &Used, &Free, &Cluster), 0) << Path;
    EXPECT_EQ(Cluster, Vfs.f_frsize) << Path;
    EXPECT_EQ(Total, ExpectedTotal) << Path;
    EXPECT_EQ(Used + Free, Total) << Path;
  }
  // A host path whose levels do not exist still succeeds, and null pointers skip those outputs.
  std::string HostPath = PrefixDir + "\\no\\such\\dir";
  uint32_t Cluster = 0;
  EXPECT_EQ(DiskSpace(HostPath.c_str(), nullptr, nullptr, nullptr, &Cluster), 0);
  EXPECT_EQ(Cluster, Vfs.f_frsize);
  EXPECT_EQ(DiskSpace("Q:\\x", nullptr, nullptr, nullptr, nullptr), 103);
  EXPECT_EQ(DiskSpace("\\\\nosrv\\share\\x", nullptr, nullptr, nullptr, nullptr), 103);
  uint64_t Bytes = 0, Free = 0;
  ASSERT_EQ(FreeDiskBytes("E:\\", &Bytes), 0);
  ASSERT_EQ(DiskSpace("E:\\", nullptr, nullptr, &Free, &Cluster), 0);
  // Free bytes come in whole clusters, and the temporary directory's file system is expected to
  // have some space left.
  EXPECT_EQ(Bytes % Cluster, 0u);
  EXPECT_GT(Bytes, 0u);
  EXPECT_EQ(FreeDiskBytes("Q:\\", &Bytes), 103);
}

// A file system mounted at a directory while the object lives.
struct TMounted {
  explicit TMounted(const std::string &Dir) : Dir(Dir) {
    Ok = mount("tmpfs", Dir.c_str(), "tmpfs", 0, "size=2m") == 0;
    // strerror is taken at once, before any later call can change errno.
    Why = Ok ? "" : std::strerror(errno);
  }
  ~TMounted() {
    // MNT_DETACH unmounts lazily, so the destructor does not fail while the mount is still busy.
    if (Ok)
      umount2(Dir.c_str(), MNT_DETACH);
  }
  std::string Dir, Why;
  bool Ok = false;
};

// A file system mounted below a drive's root is the one that holds the
// paths there: the path itself is asked, or its nearest existing directory,
// whether it is reached as written, in other letter case or through a link.
TEST_F(PathTest, DiskSpaceIsThatOfTheFileSystemAtThePath) {
  std::filesystem::create_directories(OnE("Exp"));
  TMounted Small(OnE("Exp"));
  if (!Small.Ok)
    GTEST_SKIP() << "cannot mount a file system here: " << Small.Why;
  std::filesystem::create_directory_symlink(OnE("Exp"), OnE("Link"));
  struct statvfs AtMount, AtDrive;
  ASSERT_EQ(statvfs(OnE("Exp").c_str(), &AtMount), 0);
  ASSERT_EQ(statvfs(DriveE().c_str(), &AtDrive), 0);
  // Distinct file system ids show the mount took effect; otherwise every case would pass against
  // the drive's own figures.
  ASSERT_NE(AtMount.f_fsid, AtDrive.f_fsid);
  // The cases reach the mount directly, in another case through a subpath that does not exist,
  // through the Link symlink, and as a host path. The drive root and a missing directory under it
  // belong to the drive.
  const std::pair<std::string, const struct statvfs *> Cases[] = {
      {"E:\\Exp", &AtMount},
      {"e:\\EXP\\V0000000010\\new", &AtMount},
      {"E:\\Link\\V0000000010", &AtMount},
      {OnE("Exp") + "\\V0000000010", &AtMount},
      {"E:\\", &AtDrive},
      {"E:\\NoSuch\\Dir", &AtDrive},
  };
  for (const auto &[path, vfs] : Cases) {
    uint64_t Total = 0, Bytes = 0;
    uint32_t Cluster = 0;
    ASSERT_EQ(DiskSpace(path.c_str(), &Total, nullptr, nullptr, &Cluster), 0) << path;
    EXPECT_EQ(Cluster, vfs->f_frsize) << path;
    EXPECT_EQ(Total, vfs->f_blocks) << path;
    ASSERT_EQ(FreeDiskBytes(path.c_str(), &Bytes), 0) << path;
    // Free bytes are compared only on this test's own tmpfs, as f_bavail blocks times f_frsize.
    if (vfs == &AtMount) {
      EXPECT_EQ(Bytes, uint64_t{AtMount.f_bavail} * AtMount.f_frsize) << path;
    }
  }
}

} // namespace
