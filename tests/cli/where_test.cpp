//===- tests/cli/where_test.cpp - What hvexport meets where it writes -----===//
//
// The real hvexport on a SQLite demo archive, with the export directory as
// an operator may leave it: entries of other kinds under the objects' names,
// a long path, a small file system mounted there; and with an environment
// it inherits.
//
//===----------------------------------------------------------------------===//
#include "cli/args.h"
#include "core/program.h"
#include "os/os.h"
#include "tests/cli/support/cli_child.h"
#include "tests/gui/support/app_fixture.h"
#include "tests/support/catalogue_test.h"
#include "tests/support/settings_file.h"
#include "tools/demo/demo_archive.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// The regular files of Dir (no links followed) with their bytes.
std::map<std::string, std::string> Files(const std::string &Dir) {
  std::map<std::string, std::string> Out;
  for (const auto &Entry : fs::directory_iterator(Dir))
    if (Entry.is_regular_file() && !Entry.is_symlink())
      Out[Entry.path().filename().string()] = ReadFile(Entry.path().string()).value_or("");
  return Out;
}

class CliWhere : public ::testing::Test {
protected:
  void SetUp() override {
    HV_CATALOGUE_CONNECTION(Conn, CatalogueProduct::SQLite, Prefix.Dir() + "/catalogue.db");
    ASSERT_EQ(MakeCliArchive(Prefix.Dir(), Conn, ThreeVolumes()), "");
  }

  std::string ExportHost() const { return Prefix.Dir() + "/drives/e/HvExport"; }
  std::string VolumeDir() const { return ExportHost() + "/V0000000001"; }
  // The bytes the list gives a volume: its image in whole 1024-byte blocks.
  uint64_t VolumeBytes(int Volume) const {
    std::string Image = Prefix.Dir() + "/drives/d/HV/V000000000" + std::to_string(Volume) + ".RER";
    return (fs::file_size(Image) + 1023) / 1024 * 1024;
  }

  TPrefix Prefix;
  std::string Conn;
};

// Entries that an export must never write through or wait on.
enum class TInTheWay { Symlink, HardLink, Fifo };

// A second export finds, under the names of the first one's files, a link
// to a file outside the export directory, a hard link to one, and a FIFO.
// It writes new regular files in their place and leaves the outside files
// as they were, and verify finds the export clean. A directory under an
// object's name fails the volume with a message that names it.
TEST_F(CliWhere, EntriesInTheWayAreReplacedNeverWrittenThrough) {
  ASSERT_EQ(RunHvexport({"export", "1"}).ExitCode, 0);
  const std::map<std::string, std::string> Exported = Files(VolumeDir());
  ASSERT_GE(Exported.size(), 4u);
  const std::string Outside = Prefix.Dir() + "/outside.txt";
  std::ofstream(Outside) << "not the exporter's";
  const TInTheWay Kinds[] = {TInTheWay::Symlink, TInTheWay::HardLink, TInTheWay::Fifo};
  auto Name = Exported.begin();
  for (TInTheWay Kind : Kinds) {
    const std::string Path = VolumeDir() + "/" + (Name++)->first;
    fs::remove(Path);
    if (Kind == TInTheWay::Symlink)
      fs::create_symlink(Outside, Path);
    else if (Kind == TInTheWay::HardLink)
      fs::create_hard_link(Outside, Path);
    else
      ASSERT_EQ(mkfifo(Path.c_str(), 0666), 0);
  }
  TChildResult Again = RunHvexport({"export", "1"});
  EXPECT_EQ(Again.ExitCode, 0) << Again.Out << Again.Err;
  EXPECT_EQ(ReadFile(Outside), "not the exporter's");
  EXPECT_EQ(Files(VolumeDir()), Exported);
  for (const auto &Entry : fs::directory_iterator(VolumeDir()))
    EXPECT_TRUE(Entry.is_regular_file() && !Entry.is_symlink() && fs::hard_link_count(Entry) == 1)
        << Entry.path();
  TChildResult Verified = RunHvexport({"verify", "1"});
  EXPECT_EQ(Verified.ExitCode, 0) << Verified.Out;

  const std::string Blocked = Name->first;
  fs::remove(VolumeDir() + "/" + Blocked);
  fs::create_directory(VolumeDir() + "/" + Blocked);
  TChildResult Failed = RunHvexport({"export", "1"});
  EXPECT_EQ(Failed.ExitCode, 1);
  EXPECT_TRUE(Has(Failed.Out, "FATAL ERROR: Os.Write export object file failed, E=a directory is "
                              "in the way: E:\\HvExport\\V0000000001\\" +
                                  Blocked + "\n"))
      << Failed.Out;
  EXPECT_TRUE(fs::is_directory(VolumeDir() + "/" + Blocked));
}

// With an export directory of about 480 characters the whole path of every
// object file passes the 516 characters of the Windows search record; verify
// still lists the whole volume directory and finds the file that is extra.
TEST_F(CliWhere, VerifyListsEveryEntryUnderALongExportDirectory) {
  std::string Long = Prefix.Dir();
  while (Long.size() < 470)
    Long += "/" + std::string(std::min<size_t>(100, 470 - Long.size()), 'L');
  ASSERT_GE(Long.size(), 470u);
  fs::create_directories(Long);
  ASSERT_EQ(RunHvexport({"export", "1", "--to", Long}).ExitCode, 0);
  TChildResult Clean = RunHvexport({"verify", "1", "--to", Long});
  EXPECT_EQ(Clean.ExitCode, 0) << Clean.Out;
  std::ofstream(Long + "/V0000000001/stray.txt") << "x";
  TChildResult R = RunHvexport({"verify", "1", "--to", Long});
  EXPECT_EQ(R.ExitCode, 1) << R.Out;
  EXPECT_TRUE(Has(R.Out, "V0000000001: extra: V0000000001\\stray.txt\n")) << R.Out;
}

// A small file system mounted at the export directory while it lives.
class CMount {
public:
  explicit CMount(const std::string &Dir) : Dir(Dir) {
    Mounted = mount("tmpfs", Dir.c_str(), "tmpfs", 0, "size=2m") == 0;
    Why = Mounted ? "" : std::strerror(errno);
  }
  ~CMount() {
    if (Mounted)
      umount2(Dir.c_str(), MNT_DETACH);
  }
  std::string Dir, Why;
  bool Mounted = false;
};

// The space hvexport reports and checks is that of the file system at the
// export directory, not of its drive: a dry run says exactly which volume
// does not fit in its free bytes, and the list shows its free space.
TEST_F(CliWhere, SpaceIsReadAtTheExportDirectory) {
  CMount Small(ExportHost());
  if (!Small.Mounted)
    GTEST_SKIP() << "cannot mount a file system here: " << Small.Why;
  struct statvfs Vfs;
  ASSERT_EQ(statvfs(ExportHost().c_str(), &Vfs), 0);
  uint64_t Free = uint64_t(Vfs.f_bavail) * Vfs.f_frsize;
  const uint64_t Fits = VolumeBytes(3), TooBig = VolumeBytes(2);
  ASSERT_LT(Fits, TooBig);
  // Leave room for volume 3 but not for volume 2, whole blocks either way.
  const uint64_t Keep = (Fits + TooBig) / 2 / Vfs.f_frsize * Vfs.f_frsize;
  ASSERT_GT(Free, Keep);
  std::ofstream(ExportHost() + "/filler", std::ios::binary) << std::string(Free - Keep, 'f');
  ASSERT_EQ(statvfs(ExportHost().c_str(), &Vfs), 0);
  Free = uint64_t(Vfs.f_bavail) * Vfs.f_frsize;
  ASSERT_GE(Free, Fits);
  ASSERT_LT(Free, TooBig);

  uint64_t Read = 0;
  ASSERT_EQ(FreeDiskBytes("E:\\HvExport", &Read), 0);
  EXPECT_EQ(Read, Free);
  TChildResult Dry = RunHvexport({"export", "3", "2", "--dry-run"});
  EXPECT_EQ(Dry.ExitCode, 1) << Dry.Out;
  EXPECT_TRUE(Has(Dry.Out, "Export Space Required/Avail: ? / 0GB\n")) << Dry.Out;
  EXPECT_TRUE(Has(Dry.Out, "Volume 3: ready, 16 objects")) << Dry.Out;
  EXPECT_TRUE(Has(Dry.Out, "Volume 2: does not fit: " + std::to_string(TooBig) + " bytes, " +
                               std::to_string(Free) + " bytes free in E:\\HvExport\n"))
      << Dry.Out;
  EXPECT_TRUE(Has(Dry.Out, "Summary: 1 of 2 volumes ready, nothing exported; failed: 2\n"))
      << Dry.Out;
  TChildResult List = RunHvexport({"list"});
  EXPECT_EQ(List.ExitCode, 0);
  EXPECT_TRUE(Has(List.Out, "Export Space Required/Avail: ? / 0GB")) << List.Out;
}

// A variable in the operator's environment never makes a worker of --jobs:
// every volume named is exported, one after the other or at once.
TEST_F(CliWhere, AnInheritedWorkerVariableChangesNothing) {
  setenv("HVEXPORT_WORKER", "1", 1);
  TChildResult Plain = RunHvexport({"export", "1", "2"});
  TChildResult Jobs = RunHvexport({"export", "3", "--jobs", "2"});
  unsetenv("HVEXPORT_WORKER");
  EXPECT_EQ(Plain.ExitCode, 0) << Plain.Out << Plain.Err;
  EXPECT_TRUE(Has(Plain.Out, "Summary: 2 of 2 volumes completed\n")) << Plain.Out;
  EXPECT_EQ(Jobs.ExitCode, 0) << Jobs.Out << Jobs.Err;
  EXPECT_TRUE(Has(Jobs.Out, "Summary: 1 of 1 volumes completed\n")) << Jobs.Out;
  for (const char *Volume : {"1", "2", "3"})
    EXPECT_NE(Settings.Get("ExportedVolumes", Volume, "none"), "none") << Volume;
}

// Only the exact worker argument makes a worker, of export with one volume.
TEST(CliWorkerArgument, OnlyTheExactArgumentWithOneVolume) {
  struct TCase {
    std::vector<std::string> Args;
    bool Accepted;
    bool Worker;
  };
  const TCase Cases[] = {
      {{"export", "7", kWorkerArgument}, true, true},
      {{"export", "7"}, true, false},
      {{"export", "7", "8", kWorkerArgument}, false, false},
      {{"export", "--pending", kWorkerArgument}, false, false},
      {{"export", "7", "--jobs", "2", kWorkerArgument}, false, false},
      {{"list", kWorkerArgument}, false, false},
      {{"verify", "7", kWorkerArgument}, false, false},
      {{"export", "7", "--worker"}, false, false},
      {{"export", "7", "--", kWorkerArgument}, false, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Args));
    TCliOptions Options;
    std::string Error;
    EXPECT_EQ(ParseCliArguments(C.Args, Options, Error), C.Accepted) << Error;
    if (C.Accepted) {
      EXPECT_EQ(Options.Worker, C.Worker);
    }
  }
}

} // namespace
