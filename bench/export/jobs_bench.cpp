//===- bench/export/jobs_bench.cpp - Volumes at once: --jobs 1 against 4 --===//
//
// hv_bench_jobs HVEXPORT [VOLUMES [OBJECTS [JOBS]]]   (8, 10000 and 4 unless given)
//
// For each catalogue (SQLite in a temporary file; MariaDB when
// $HV_MARIADB_CONN is set, see scripts/db-servers) it makes a demo archive
// of VOLUMES volumes of OBJECTS small objects each (a few hundred bytes to a
// few KiB, a quarter of them compressed, ten properties each) under a fresh
// prefix, then exports all its volumes with the program HVEXPORT, once with
// --jobs 1 and once with --jobs JOBS, each into an empty export directory,
// $HV_BENCH_ROUNDS times (3 unless set), the two taking turns. It prints
// the median wall time of each, the CPU time the exporter's processes used
// (user + system; the catalogue server's is not counted) as cores kept
// busy, and the speed-up: the --jobs 1 time over the --jobs JOBS time.
// $HV_BENCH_DIR keeps the archives, with the last export and the log.
//
//===----------------------------------------------------------------------===//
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
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TTiming {
  double Seconds = 0;
  double CpuSeconds = 0;
};

double CpuOfChildren() {
  rusage Usage{};
  getrusage(RUSAGE_CHILDREN, &Usage);
  auto Secs = [](const timeval &T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
  return Secs(Usage.ru_utime) + Secs(Usage.ru_stime);
}

// One export of every volume into an empty directory; false when it failed.
bool ExportAll(const std::string &Program, const std::string &Out, int Volumes, int Jobs,
               TTiming &Time) {
  fs::remove_all(Out);
  fs::create_directories(Out);
  std::vector<std::string> Args = {Program, "export", "--to", Out, "--jobs", std::to_string(Jobs)};
  for (int V = 1; V <= Volumes; ++V)
    Args.push_back(std::to_string(V));
  std::vector<char *> Argv;
  for (std::string &A : Args)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const double CpuBefore = CpuOfChildren();
  const auto Start = std::chrono::steady_clock::now();
  pid_t Pid = fork();
  if (Pid == 0) {
    int Null = open("/dev/null", O_WRONLY);
    dup2(Null, STDOUT_FILENO);
    execv(Program.c_str(), Argv.data());
    _exit(127);
  }
  int Status = 0;
  if (Pid < 0 || waitpid(Pid, &Status, 0) != Pid)
    return false;
  Time.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  Time.CpuSeconds = CpuOfChildren() - CpuBefore;
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

TTiming Median(std::vector<TTiming> Runs) {
  std::sort(Runs.begin(), Runs.end(),
            [](const TTiming &A, const TTiming &B) { return A.Seconds < B.Seconds; });
  return Runs[Runs.size() / 2];
}

int Bench(const char *Product, const std::string &Connection, const std::string &Program,
          const fs::path &Dir, int Volumes, int Objects, int Jobs, int Rounds) {
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  setenv("BRENNIC_PREFIX", Dir.c_str(), 1);
  TDemoArchive Archive;
  Archive.Prefix = Dir.string();
  Archive.Catalogue =
      Connection.empty() ? SqliteConnectionString((Dir / "catalogue.db").string()) : Connection;
  Archive.Dsn = Archive.Catalogue;
  for (int V = 1; V <= Volumes; ++V)
    Archive.Volumes.push_back({V, Objects, 6, true});
  std::string Error;
  if (MakeDemoArchive(Archive, Error) != 0) {
    std::fprintf(stderr, "%s: cannot make the archive: %s\n", Product, Error.c_str());
    return 1;
  }
  std::vector<TTiming> One, Many;
  const std::string Out = (Dir / "out").string();
  for (int Round = 0; Round < Rounds; ++Round) {
    TTiming T;
    if (!ExportAll(Program, Out, Volumes, 1, T))
      return std::fprintf(stderr, "--jobs 1 failed\n"), 1;
    One.push_back(T);
    if (!ExportAll(Program, Out, Volumes, Jobs, T))
      return std::fprintf(stderr, "--jobs %d failed\n", Jobs), 1;
    Many.push_back(T);
  }
  TTiming A = Median(One), B = Median(Many);
  const double Total = double(Volumes) * Objects;
  std::printf("%s: %d volumes x %d objects, median of %d\n", Product, Volumes, Objects, Rounds);
  std::printf("  --jobs 1  %8.2f s  %8.0f objects/s  CPU %7.2f s (%.2f cores)\n", A.Seconds,
              Total / A.Seconds, A.CpuSeconds, A.CpuSeconds / A.Seconds);
  std::printf("  --jobs %-2d %8.2f s  %8.0f objects/s  CPU %7.2f s (%.2f cores)\n", Jobs, B.Seconds,
              Total / B.Seconds, B.CpuSeconds, B.CpuSeconds / B.Seconds);
  std::printf("  speed-up %.2fx\n", A.Seconds / B.Seconds);
  std::fflush(stdout);
  return 0;
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc < 2) {
    std::fprintf(stderr, "usage: hv_bench_jobs HVEXPORT [VOLUMES [OBJECTS [JOBS]]]\n");
    return 2;
  }
  const std::string Program = fs::absolute(Argv[1]).string();
  const int Volumes = Argc > 2 ? std::atoi(Argv[2]) : 8;
  const int Objects = Argc > 3 ? std::atoi(Argv[3]) : 10000;
  const int Jobs = Argc > 4 ? std::atoi(Argv[4]) : 4;
  const char *RoundsText = std::getenv("HV_BENCH_ROUNDS");
  const int Rounds = std::max(1, RoundsText ? std::atoi(RoundsText) : 3);
  // $HV_BENCH_DIR keeps the archives there for a look afterwards.
  const char *Keep = std::getenv("HV_BENCH_DIR");
  const char *Base = std::getenv("TMPDIR");
  std::string Template = std::string(Base ? Base : "/tmp") + "/hv-jobs-bench.XXXXXX";
  if (Keep)
    Template = Keep;
  else if (!mkdtemp(Template.data()))
    return 1;
  int Failed =
      Bench("SQLite", "", Program, fs::path(Template) / "sqlite", Volumes, Objects, Jobs, Rounds);
  if (const char *Maria = std::getenv("HV_MARIADB_CONN"))
    Failed |= Bench("MariaDB", Maria, Program, fs::path(Template) / "mariadb", Volumes, Objects,
                    Jobs, Rounds);
  else
    std::printf("MariaDB: not configured (HV_MARIADB_CONN unset), skipped\n");
  if (!Keep)
    fs::remove_all(Template);
  return Failed;
}
