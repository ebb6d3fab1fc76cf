//===- tests/cli/manifest_test.cpp - SHA-256 manifests, end to end --------===//
//
// The real hvexport exports a demo archive with --manifest (or [Main]
// Manifest=1); the real sha256sum checks the manifests it wrote, and
// hvexport verify --manifest checks them without the catalogue. Each change
// to an exported file fails the checks that must see it; runs that fail or
// are stopped leave no manifest; --jobs writes one per volume; without the
// option the export's files are those of an export without it.
//
//===----------------------------------------------------------------------===//
#include "cli/args.h"
#include "core/program.h"
#include "export/names.h"
#include "os/os.h"
#include "tests/cli/support/cli_child.h"
#include "tests/gui/support/app_fixture.h"
#include "tests/support/catalogue_test.h"
#include "tests/support/settings_file.h"
#include "tools/demo/demo_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// coreutils' sha256sum -c in Dir: its exit status.
int Sha256sumCheck(const std::string &Dir, const std::string &Manifest) {
  std::string Command =
      "cd '" + Dir + "' && sha256sum --check --quiet '" + Manifest + "' >/dev/null 2>&1";
  int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

class CliManifest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(MakeArchive({})); }

  void MakeArchive(std::vector<TDemoVolume> Volumes) {
    if (Volumes.empty())
      Volumes = ThreeVolumes();
    ASSERT_EQ(MakeCliArchive(Prefix.Dir(), Conn, std::move(Volumes)), "");
  }

  std::string ExportHost() const { return Prefix.Dir() + "/drives/e/HvExport"; }
  std::string ManifestHost(int32_t Volume) const {
    return ExportHost() + "/" + ManifestFileName(Volume);
  }
  std::string VolumeDir(int32_t Volume) const { return ExportHost() + "/" + VolumeDirName(Volume); }
  std::string FirstFile(int32_t Volume) const {
    std::vector<std::string> Names;
    for (const auto &Entry : fs::directory_iterator(VolumeDir(Volume)))
      Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names.front();
  }
  void FreshExport(const std::vector<std::string> &Args) {
    fs::remove_all(ExportHost());
    fs::create_directories(ExportHost());
    TChildResult R = RunHvexport(Args);
    ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  }

  TPrefix Prefix;
  std::string Conn = SqliteConnectionString(Prefix.Dir() + "/catalogue.db");
};

// One line per file of the volume directory and one for the index, in
// sha256sum's format; sha256sum -c, verify --manifest and verify pass.
TEST_F(CliManifest, ExportWithManifestPassesSha256sumAndBothVerifies) {
  // Two threads expand and hash beside the reader, whatever the machine's
  // cores.
  ASSERT_TRUE(Settings.Set("Main", "ExpandThreads", "2"));
  ASSERT_NO_FATAL_FAILURE(FreshExport({"export", "1", "2", "--manifest"}));
  // The settings ask for it too, for the window and the command line alike;
  // here without the read-ahead, which otherwise makes the digests of small
  // stored objects and of expansions.
  ASSERT_TRUE(Settings.Set("Main", "Manifest", "1"));
  ASSERT_TRUE(Settings.Set("Main", "ReadAhead", "0"));
  ASSERT_EQ(RunHvexport({"export", "3"}).ExitCode, 0);

  for (int32_t Volume : {1, 2, 3}) {
    SCOPED_TRACE(Volume);
    std::string Text = ReadFile(ManifestHost(Volume)).value_or("");
    size_t Files = std::distance(fs::directory_iterator(VolumeDir(Volume)), {});
    EXPECT_EQ(static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')), Files + 1);
    std::string Name = fs::path(VolumeDir(Volume)).filename().string();
    std::istringstream Lines(Text);
    std::string Line;
    while (std::getline(Lines, Line)) {
      ASSERT_GE(Line.size(), 67u) << Line;
      EXPECT_EQ(Line.find_first_not_of("0123456789abcdef"), 64u) << Line;
      EXPECT_EQ(Line.substr(64, 2), "  ");
      std::string Path = Line.substr(66);
      EXPECT_TRUE(Path.rfind(Name + "/0x", 0) == 0 || Path == Name + "_export.csv") << Path;
    }
    EXPECT_TRUE(Has(Text, "  " + Name + "_export.csv\n")) << Text;
    EXPECT_EQ(Sha256sumCheck(ExportHost(), ManifestFileName(Volume)), 0);
    EXPECT_FALSE(fs::exists(ManifestHost(Volume) + ".part"));
  }
  TChildResult Only = RunHvexport({"verify", "--manifest", "--all"});
  EXPECT_EQ(Only.ExitCode, 0) << Only.Out << Only.Err;
  EXPECT_TRUE(Has(Only.Out, "V0000000002: 41 files checked, 0 findings\n")) << Only.Out;
  EXPECT_TRUE(Has(Only.Out, "Summary: 3 of 3 volumes verified clean\n")) << Only.Out;
  EXPECT_FALSE(Has(Only.Out, "Connected")) << "no catalogue for a manifest check";
  TChildResult Full = RunHvexport({"verify", "1", "2", "3"});
  EXPECT_EQ(Full.ExitCode, 0) << Full.Out;
}

// Each change and what sees it: sha256sum -c sees changed and missing
// files, verify --manifest also the extra one, and verify a changed file's
// digest beside its own findings.
TEST_F(CliManifest, ChangedMissingAndExtraFilesAreFindings) {
  struct Case {
    const char *What;
    std::function<std::string()> Change; // returns the finding of verify --manifest
    bool Sha256sumFails;
    const char *FullVerifyFinding; // or null
  };
  const Case Cases[] = {
      {"changed file",
       [&] {
         std::string Name = FirstFile(1);
         std::fstream F(VolumeDir(1) + "/" + Name, std::ios::in | std::ios::out | std::ios::binary);
         F.seekp(3);
         F.put('#');
         return "V0000000001: differs: V0000000001\\" + Name +
                ": its SHA-256 is not the manifest's";
       },
       true, "its SHA-256 is not the manifest's"},
      {"missing file",
       [&] {
         std::string Name = FirstFile(1);
         fs::remove(VolumeDir(1) + "/" + Name);
         return "V0000000001: missing: V0000000001\\" + Name + "\n";
       },
       true, nullptr},
      {"changed index",
       [&] {
         std::ofstream(ExportHost() + "/V0000000001_export.csv", std::ios::app) << "x|\r\n";
         return std::string("V0000000001: differs: V0000000001_export.csv: its SHA-256");
       },
       true, "differs: V0000000001_export.csv: its SHA-256 is not the manifest's"},
      {"extra file",
       [&] {
         std::ofstream(VolumeDir(1) + "/stray.txt") << "stray";
         return std::string("V0000000001: extra: V0000000001\\stray.txt\n");
       },
       false, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    ASSERT_NO_FATAL_FAILURE(FreshExport({"export", "1", "--manifest"}));
    std::string Finding = C.Change();
    EXPECT_EQ(Sha256sumCheck(ExportHost(), ManifestFileName(1)) != 0, C.Sha256sumFails);
    TChildResult R = RunHvexport({"verify", "--manifest", "1"});
    EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Out, Finding)) << Finding << "\n" << R.Out;
    EXPECT_TRUE(Has(R.Out, "Summary: 0 of 1 volumes verified clean; with findings: 1\n")) << R.Out;
    if (C.FullVerifyFinding) {
      TChildResult Full = RunHvexport({"verify", "1"});
      EXPECT_EQ(Full.ExitCode, 1);
      EXPECT_TRUE(Has(Full.Out, C.FullVerifyFinding)) << Full.Out;
    }
  }
}

// A manifest is the run's to give: one that names files outside the
// volume, or lines of another format, are findings and nothing outside is
// read; a volume without a manifest is not verified.
TEST_F(CliManifest, ForeignLinesAndMissingManifestsAreNoProof) {
  ASSERT_NO_FATAL_FAILURE(FreshExport({"export", "1", "--manifest"}));
  std::ofstream(ManifestHost(1), std::ios::app) << std::string(64, 'a') << "  ../../odbc.ini\n"
                                                << std::string(64, 'a') << "  /etc/passwd\n"
                                                << "not a line\n";
  TChildResult R = RunHvexport({"verify", "--manifest", "1", "2"});
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_TRUE(Has(R.Out, "V0000000001: manifest line 26: '../../odbc.ini' is not a file of "
                         "V0000000001\n"))
      << R.Out;
  EXPECT_TRUE(Has(R.Out, "V0000000001: manifest line 27: '/etc/passwd' is not a file of"));
  EXPECT_TRUE(Has(R.Out, "V0000000001: manifest line 28: not a line of sha256sum's format\n"));
  EXPECT_TRUE(Has(R.Out, "V0000000002: failed: no manifest: V0000000002_manifest-sha256.txt, "
                         "E=Os: File not found\n"))
      << R.Out;
  EXPECT_TRUE(Has(R.Out, "Summary: 0 of 2 volumes verified clean; with findings: 1; not "
                         "verified: 2\n"))
      << R.Out;
  fs::remove(ManifestHost(1));
  TChildResult None = RunHvexport({"verify", "--manifest", "--all"});
  EXPECT_EQ(None.ExitCode, 1);
  EXPECT_TRUE(Has(None.Out, "No volume to verify: no manifest in E:\\HvExport\n")) << None.Out;
}

// Without the option the export's files are those of today; with it, the
// same files and the manifest beside them.
TEST_F(CliManifest, WithoutTheOptionNothingChanges) {
  ASSERT_NO_FATAL_FAILURE(FreshExport({"export", "1", "2"}));
  auto Plain = Tree(ExportHost());
  for (const auto &[Name, Bytes] : Plain)
    EXPECT_FALSE(Has(Name, "manifest")) << Name;
  ASSERT_NO_FATAL_FAILURE(FreshExport({"export", "1", "2", "--manifest"}));
  auto With = Tree(ExportHost());
  ASSERT_EQ(With.erase(ManifestFileName(1)) + With.erase(ManifestFileName(2)), 2u);
  EXPECT_EQ(With, Plain);
}

// A run that fails or is stopped leaves no manifest of its volume, not even
// the one of the run before.
TEST_F(CliManifest, FailedOrStoppedRunLeavesNoManifest) {
  ASSERT_NO_FATAL_FAILURE(FreshExport({"export", "1", "--manifest"}));
  ASSERT_TRUE(fs::exists(ManifestHost(1)));
  const std::string Image = Prefix.Dir() + "/drives/d/HV/V0000000001.RER";
  fs::resize_file(Image, fs::file_size(Image) / 2);
  TChildResult Failed = RunHvexport({"export", "1", "--manifest"});
  EXPECT_EQ(Failed.ExitCode, 1) << Failed.Out;
  EXPECT_TRUE(Has(Failed.Out, "FATAL ERROR: Os.Read RER Volume failed")) << Failed.Out;
  EXPECT_FALSE(fs::exists(ManifestHost(1)));
  EXPECT_FALSE(fs::exists(ManifestHost(1) + ".part"));

  ASSERT_NO_FATAL_FAILURE(MakeArchive({{1, 20000, 6, true}}));
  // The manifest of an earlier run, and the temporary of a killed one.
  std::ofstream(ManifestHost(1)) << std::string(64, '0') << "  V0000000001_export.csv\n";
  std::ofstream(ManifestHost(1) + ".part") << "cut";
  CChild Child;
  ASSERT_TRUE(Child.Start(HvexportPath(), {"export", "1", "--manifest"}));
  ASSERT_TRUE(Child.WaitForOutput("Begin exporting volume objects ...\n"));
  Child.Kill(SIGINT);
  TChildResult Stopped = Child.Finish();
  EXPECT_EQ(Stopped.ExitCode, 130) << Stopped.Out;
  EXPECT_TRUE(Has(Stopped.Out, "FATAL ERROR: LIMIT reached\n")) << Stopped.Out;
  EXPECT_FALSE(fs::exists(ManifestHost(1)));
  EXPECT_FALSE(fs::exists(ManifestHost(1) + ".part"));
}

// Every worker of --jobs writes its own volume's manifest.
TEST_F(CliManifest, JobsWriteOneManifestPerVolume) {
  fs::remove_all(ExportHost());
  fs::create_directories(ExportHost());
  TChildResult R = RunHvexport({"export", "--pending", "--jobs", "3", "--manifest"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  for (int32_t Volume : {1, 2, 3}) {
    SCOPED_TRACE(Volume);
    ASSERT_TRUE(fs::exists(ManifestHost(Volume)));
    EXPECT_EQ(Sha256sumCheck(ExportHost(), ManifestFileName(Volume)), 0);
  }
  TChildResult Check = RunHvexport({"verify", "--manifest", "3", "1", "2"});
  EXPECT_EQ(Check.ExitCode, 0) << Check.Out;
}

// On a terminal the check shows a progress line per volume, of the lines
// of its manifest, that stays on the screen with all of them checked; off a
// terminal only the messages come.
TEST_F(CliManifest, TerminalShowsTheFilesChecked) {
  ASSERT_NO_FATAL_FAILURE(FreshExport({"export", "2", "3", "--manifest"}));
  TChildResult Screen = RunHvexportOnTerminal({"verify", "--manifest", "2", "3"});
  EXPECT_EQ(Screen.ExitCode, 0) << Screen.Out;
  // The terminal turns each "\n" into "\r\n"; 40 and 16 files, and the index.
  for (const char *Last : {"V0000000002 [#", "] 41/41 ", "V0000000003 [#", "] 17/17 "})
    EXPECT_TRUE(Has(Screen.Out, Last)) << Last << "\n" << Screen.Out;
  EXPECT_TRUE(Has(Screen.Out, "V0000000002: 41 files checked, 0 findings\r\n")) << Screen.Out;
  TChildResult Plain = RunHvexport({"verify", "--manifest", "2", "3"});
  EXPECT_EQ(Plain.ExitCode, 0);
  EXPECT_FALSE(Has(Plain.Out, "[#")) << Plain.Out;
  EXPECT_FALSE(Has(Plain.Err, "[#")) << Plain.Err;
}

// The process Pid and every process below it (the workers of --jobs).
std::vector<pid_t> ProcessTree(pid_t Pid) {
  std::vector<pid_t> Tree{Pid};
  for (size_t At = 0; At < Tree.size(); ++At) {
    const std::string Task = "/proc/" + std::to_string(Tree[At]) + "/task/";
    std::error_code Error;
    for (const auto &Thread : fs::directory_iterator(Task, Error)) {
      std::ifstream Children(Thread.path() / "children");
      for (pid_t Child; Children >> Child;)
        Tree.push_back(Child);
    }
  }
  return Tree;
}

// Whether the process Pid has ended (a zombie included).
bool Ended(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Text((std::istreambuf_iterator<char>(Stat)), {});
  const size_t Close = Text.rfind(')');
  return Close == std::string::npos || Close + 2 >= Text.size() || Text[Close + 2] == 'Z';
}

// Whether every thread of the process Pid is stopped (by SIGSTOP).
bool AllStopped(pid_t Pid) {
  std::error_code Error;
  for (const auto &Thread :
       fs::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error)) {
    std::ifstream Stat(Thread.path() / "stat");
    std::string Text((std::istreambuf_iterator<char>(Stat)), {});
    const size_t Close = Text.rfind(')');
    if (Close != std::string::npos && Close + 2 < Text.size() && Text[Close + 2] != 'T')
      return false;
  }
  return true;
}

// The object files in Dir.
std::vector<std::string> FilesIn(const std::string &Dir) {
  std::vector<std::string> Names;
  std::error_code Error;
  for (const auto &Entry : fs::directory_iterator(Dir, Error))
    Names.push_back(Entry.path().filename().string());
  return Names;
}

// Files taken from the volume directory while the run is stopped between
// two of its writes (SIGSTOP; the files are removed while nothing of the
// run moves): the run ends without recording the volume, says how many
// files are gone and which first, and leaves no manifest, with and
// without --manifest and --jobs.
TEST_F(CliManifest, FilesRemovedWhileTheRunIsStoppedFailTheVolume) {
  constexpr int32_t kObjects = 5000;
  ASSERT_NO_FATAL_FAILURE(MakeArchive({{1, kObjects, 6, true}}));
  const std::vector<std::vector<std::string>> Runs = {
      {"export", "1"},
      {"export", "1", "--manifest"},
      {"export", "1", "--jobs", "2", "--manifest"},
  };
  for (const std::vector<std::string> &Args : Runs) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    fs::remove_all(ExportHost());
    fs::create_directories(ExportHost());
    CChild Child;
    ASSERT_TRUE(Child.Start(HvexportPath(), Args));
    // Stopped once at least ten of its files are there: between two writes
    // of the run, whose last object is still to come.
    while (FilesIn(VolumeDir(1)).size() < 10) {
      ASSERT_FALSE(Ended(Child.Id())) << "the run ended before its tenth file";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<pid_t> Stopped = ProcessTree(Child.Id());
    for (pid_t Pid : Stopped)
      kill(Pid, SIGSTOP);
    for (pid_t Pid : Stopped)
      while (!AllStopped(Pid))
        std::this_thread::yield();
    std::vector<std::string> Written = FilesIn(VolumeDir(1));
    ASSERT_LT(Written.size(), static_cast<size_t>(kObjects)) << "the run was not stopped midway";
    std::sort(Written.begin(), Written.end());
    std::vector<std::string> Removed(Written.begin(), Written.begin() + 10);
    for (const std::string &Name : Removed)
      ASSERT_TRUE(fs::remove(VolumeDir(1) + "/" + Name));
    for (pid_t Pid : ProcessTree(Child.Id()))
      kill(Pid, SIGCONT);
    TChildResult R = Child.Finish();

    EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
    // The first of them in the index's order names the failure.
    std::ifstream Index(ExportHost() + "/V0000000001_export.csv");
    std::string First;
    for (std::string Line; First.empty() && std::getline(Index, Line);) {
      std::string Name = Line.substr(13, Line.find('|') - 13);
      if (std::binary_search(Removed.begin(), Removed.end(), Name))
        First = Name;
    }
    const std::string Failure =
        "Files gone from the volume directory during the run: 10, the first: "
        "E:\\HvExport\\V0000000001\\" +
        First;
    EXPECT_TRUE(Has(R.Out, "FATAL ERROR: " + Failure + "\n")) << Failure << "\n" << R.Out;
    EXPECT_FALSE(Has(R.Out, "complete!")) << R.Out;
    EXPECT_EQ(Settings.Get("ExportedVolumes", "1", "none"), "none");
    EXPECT_FALSE(fs::exists(ManifestHost(1)));
    EXPECT_FALSE(fs::exists(ManifestHost(1) + ".part"));
  }
}

// A file size limit (ulimit -f) fails the write that passes it with its
// message: the process is not ended by SIGXFSZ, and no temporary stays.
TEST_F(CliManifest, FileSizeLimitFailsTheWriteWithItsMessage) {
  fs::remove_all(ExportHost());
  fs::create_directories(ExportHost());
  CChild Child;
  ASSERT_TRUE(Child.Start("/bin/sh", {"-c", "ulimit -f 2 && exec \"$0\" \"$@\"", HvexportPath(),
                                      "export", "2", "--manifest"}));
  TChildResult R = Child.Finish();
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Out, "FATAL ERROR: ")) << R.Out;
  EXPECT_TRUE(Has(R.Out, "Device is full")) << R.Out;
  EXPECT_FALSE(fs::exists(ManifestHost(2)));
  EXPECT_FALSE(fs::exists(ManifestHost(2) + ".part"));
  EXPECT_EQ(Settings.Get("ExportedVolumes", "2", "none"), "none");
}

TEST(CliManifestArguments, FormsAndMisuse) {
  TCliOptions Out;
  std::string Error;
  ASSERT_TRUE(ParseCliArguments({"verify", "--manifest", "--all"}, Out, Error)) << Error;
  EXPECT_TRUE(Out.Manifest && Out.All);
  ASSERT_TRUE(ParseCliArguments({"export", "-p", "--man", "-j2"}, Out, Error)) << Error;
  EXPECT_TRUE(Out.Manifest && Out.Pending);
  const std::pair<std::vector<std::string>, std::string> Bad[] = {
      {{"verify", "--manifest"}, "'verify --manifest' needs volume numbers or '--all'"},
      {{"verify", "--manifest", "--all", "3"}, "'--all' and volume numbers exclude each other"},
      {{"verify", "--manifest", "--exported"}, "'--exported' reads the settings"},
      {{"verify", "--all"}, "option '--all' applies to 'verify --manifest' only"},
      {{"export", "1", "--all"}, "option '--all' applies to 'verify --manifest' only"},
      {{"list", "--manifest"}, "option '--manifest' applies to 'export' and 'verify' only"},
  };
  for (const auto &[Args, Reason] : Bad) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    EXPECT_FALSE(ParseCliArguments(Args, Out, Error));
    EXPECT_EQ(Error.rfind(Reason, 0), 0u) << Error;
  }
}

} // namespace
