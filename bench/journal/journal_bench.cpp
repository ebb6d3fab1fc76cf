//===- bench/journal/journal_bench.cpp - What the run journal costs ------===//
//
// hv_bench_journal HVEXPORT [VOLUMES [STATUS_VOLUMES [LINES]]]
//                                            (1000, 10000 and 100000 unless given)
//
// Two questions, each answered as a ratio in one run:
//
// 1. The journal's lines per volume: a demo archive of VOLUMES volumes of
//    one object each (SQLite) is exported with --jobs 2, with the journal
//    ([Main] RunJournal=1) and without it (RunJournal=0), the two taking
//    turns $HV_BENCH_ROUNDS times (3 unless set), each into an empty export
//    directory. It prints the median wall time of each and their ratio
//    (goal: at most 1.02).
// 2. hvexport status over STATUS_VOLUMES listed volumes and a journal of
//    LINES lines, against hvexport list on the same catalogue: the median
//    wall time of each over the rounds, their ratio (goal: at most 2), and
//    status's peak resident memory (goal: under 64 MiB).
//
// $HV_BENCH_DIR keeps the archives there.
//
//===----------------------------------------------------------------------===//
#include "core/journal.h"
#include "core/program.h"
#include "os/ini.h"
#include "os/path.h"
#include "tools/catalogue/catalogue_builder.h"
#include "tools/demo/demo_archive.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TTiming {
  double Seconds = 0;
  double PeakMiB = 0;
};

// Runs Program with Args to its end, its output thrown away; false when it
// failed.
bool RunProgram(const std::string &Program, std::vector<std::string> Args, TTiming &Time) {
  Args.insert(Args.begin(), Program);
  std::vector<char *> Argv;
  for (std::string &A : Args)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const auto Start = std::chrono::steady_clock::now();
  pid_t Pid = fork();
  if (Pid == 0) {
    int Null = open("/dev/null", O_WRONLY);
    dup2(Null, STDOUT_FILENO);
    dup2(Null, STDERR_FILENO);
    execv(Program.c_str(), Argv.data());
    _exit(127);
  }
  int Status = 0;
  rusage Usage{};
  if (Pid < 0 || wait4(Pid, &Status, 0, &Usage) != Pid)
    return false;
  Time.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  Time.PeakMiB = double(Usage.ru_maxrss) / 1024.0;
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

int Rounds() {
  const char *Text = std::getenv("HV_BENCH_ROUNDS");
  return std::max(1, Text ? std::atoi(Text) : 3);
}

int ExportBench(const std::string &Program, const fs::path &Dir, int Volumes) {
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  setenv("BRENNIC_PREFIX", Dir.c_str(), 1);
  TDemoArchive Archive;
  Archive.Prefix = Dir.string();
  Archive.Catalogue = SqliteConnectionString((Dir / "catalogue.db").string());
  Archive.Dsn = Archive.Catalogue;
  for (int V = 1; V <= Volumes; ++V)
    Archive.Volumes.push_back({V, 1, 6, true});
  std::string Error;
  if (MakeDemoArchive(Archive, Error) != 0)
    return std::fprintf(stderr, "cannot make the archive: %s\n", Error.c_str()), 1;
  COsIni Ini(kSettingsPath);
  const std::string Out = (Dir / "out").string();
  std::vector<std::string> Args = {"export", "--to", Out, "--jobs", "2"};
  for (int V = 1; V <= Volumes; ++V)
    Args.push_back(std::to_string(V));
  std::vector<double> With, Without;
  for (int Round = 0; Round < Rounds(); ++Round) {
    // Each round takes the two in the other order.
    for (int Turn = 0; Turn < 2; ++Turn) {
      const bool Journal = (Round + Turn) % 2 == 0;
      Ini.Set("Main", "RunJournal", Journal ? "1" : "0");
      fs::remove_all(Out);
      fs::create_directories(Out);
      TTiming T;
      if (!RunProgram(Program, Args, T))
        return std::fprintf(stderr, "the export failed\n"), 1;
      (Journal ? With : Without).push_back(T.Seconds);
    }
  }
  const double A = Median(With), B = Median(Without);
  std::printf("Export of %d one-object volumes, --jobs 2, median of %d (SQLite)\n", Volumes,
              Rounds());
  std::printf("  with the journal     %8.2f s\n", A);
  std::printf("  without the journal  %8.2f s\n", B);
  std::printf("  ratio %.3f (goal: at most 1.02)\n", A / B);
  std::fflush(stdout);
  return 0;
}

// A journal of Lines lines over Volumes volumes: each volume's runs and
// verifications, ended over the last days.
void WriteJournal(int Volumes, int Lines) {
  std::ofstream Out(HostPath(kJournalPath), std::ios::binary);
  const int64_t Now = UtcNowMs();
  static constexpr TRunOutcome kOutcomes[] = {TRunOutcome::Failed, TRunOutcome::Aborted,
                                              TRunOutcome::Complete};
  for (int L = 0; L < Lines; ++L) {
    TJournalEntry E;
    E.Volume = 1 + L % Volumes;
    E.EndMs = Now - int64_t(Lines - L) * 5000;
    E.StartMs = E.EndMs - 4000;
    E.Host = "node" + std::to_string(L % 8);
    E.Pid = 1000 + L;
    E.FrontEnd = "jobs worker";
    E.ExportDir = "E:\\HvExport";
    if (L % 10 == 9) {
      E.Run = TJournalRun::Verify;
      E.Verdict = TVerifyVerdict::Clean;
      E.Objects = 100;
    } else {
      E.Run = TJournalRun::Export;
      E.Outcome = kOutcomes[L % 3];
      E.Objects = 100;
      E.Exported = E.Outcome == TRunOutcome::Complete ? 100 : 40;
      E.Bytes = uint64_t(E.Exported) * 8000;
      if (E.Outcome == TRunOutcome::Failed)
        E.Message = "Os.Write export object file failed, E=Os: Device is full";
      else if (E.Outcome == TRunOutcome::Aborted)
        E.Message = "LIMIT reached";
    }
    Out << JournalLine(E);
  }
}

int StatusBench(const std::string &Program, const fs::path &Dir, int Volumes, int Lines) {
  fs::remove_all(Dir);
  fs::create_directories(Dir / "drives" / "e" / "HvExport");
  fs::create_directories(Dir / "drives" / "c" / "Program Files" / "Brennic");
  setenv("BRENNIC_PREFIX", Dir.c_str(), 1);
  const std::string Connection = SqliteConnectionString((Dir / "catalogue.db").string());
  CCatalogueBuilder Builder;
  if (Builder.Open(Connection.c_str(), CatalogueProduct::SQLite) != 0 ||
      Builder.CreateTables() != 0)
    return std::fprintf(stderr, "catalogue: %s\n", Builder.ErrorText().c_str()), 1;
  std::vector<CatalogueVolume> Rows;
  for (int V = 1; V <= Volumes; ++V)
    Rows.push_back({V, 6, 100, 800, 1024, "D:\\HV\\V" + std::to_string(V) + ".RER"});
  if (Builder.AddVolumes(Rows) != 0)
    return std::fprintf(stderr, "catalogue: %s\n", Builder.ErrorText().c_str()), 1;
  COsIni Ini(kSettingsPath);
  if (!Ini.Set("Main", "DSN", Connection.c_str()))
    return std::fprintf(stderr, "cannot write the settings\n"), 1;
  Ini.Set("Main", "ExportDir", "E:\\HvExport");
  for (int V = 3; V <= Volumes; V += 3)
    Ini.Set("ExportedVolumes", std::to_string(V).c_str(), "100");
  WriteJournal(Volumes, Lines);
  std::vector<double> List, Status;
  double PeakStatus = 0, PeakList = 0;
  for (int Round = 0; Round < Rounds(); ++Round) {
    TTiming T;
    if (!RunProgram(Program, {"list"}, T))
      return std::fprintf(stderr, "hvexport list failed\n"), 1;
    List.push_back(T.Seconds);
    PeakList = std::max(PeakList, T.PeakMiB);
    if (!RunProgram(Program, {"status"}, T))
      return std::fprintf(stderr, "hvexport status failed\n"), 1;
    Status.push_back(T.Seconds);
    PeakStatus = std::max(PeakStatus, T.PeakMiB);
  }
  const double A = Median(Status), B = Median(List);
  std::printf("status over %d volumes and a journal of %d lines (%.1f MB), median of %d\n", Volumes,
              Lines, double(fs::file_size(HostPath(kJournalPath))) / 1e6, Rounds());
  std::printf("  hvexport status  %8.3f s  peak %.1f MiB\n", A, PeakStatus);
  std::printf("  hvexport list    %8.3f s  peak %.1f MiB\n", B, PeakList);
  std::printf("  ratio %.2f (goal: at most 2); status's peak %.1f MiB (goal: under 64)\n", A / B,
              PeakStatus);
  std::fflush(stdout);
  return 0;
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc < 2) {
    std::fprintf(stderr, "usage: hv_bench_journal HVEXPORT [VOLUMES [STATUS_VOLUMES [LINES]]]\n");
    return 2;
  }
  const std::string Program = fs::absolute(Argv[1]).string();
  const int Volumes = Argc > 2 ? std::atoi(Argv[2]) : 1000;
  const int StatusVolumes = Argc > 3 ? std::atoi(Argv[3]) : 10000;
  const int Lines = Argc > 4 ? std::atoi(Argv[4]) : 100000;
  const char *Keep = std::getenv("HV_BENCH_DIR");
  const char *Base = std::getenv("TMPDIR");
  std::string Template = std::string(Base ? Base : "/tmp") + "/hv-journal-bench.XXXXXX";
  if (Keep)
    Template = Keep;
  else if (!mkdtemp(Template.data()))
    return 1;
  int Failed = StatusBench(Program, fs::path(Template) / "status", StatusVolumes, Lines);
  Failed |= ExportBench(Program, fs::path(Template) / "export", Volumes);
  if (!Keep)
    fs::remove_all(Template);
  return Failed;
}
