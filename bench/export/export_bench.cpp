//===- bench/export - Export runs against their I/O and query floors -----===//
//
// hv_bench_export [objects...]          (10000 unless given; 100000 is ten
//                                        times as long)
//
// For each object count, each case and each catalogue (SQLite in a
// temporary file; MariaDB and PostgreSQL when $HV_MARIADB_CONN and
// $HV_PG_CONN are set, see scripts/db-servers) it writes a volume
// (bench/common/volume.h): a RER image, about six properties per object,
// and the catalogue rows. The cases ($HV_BENCH_CASES, e.g. "mixed,stored";
// all three unless set):
//   mixed        objects of a few hundred bytes to 2 MiB (most of them
//                small), a tenth of them compressed;
//   stored       the same sizes, nothing compressed;
//   compressed   every object compressed: the committed text and binary
//                fixtures in both literal modes and all dictionary sizes,
//                as an archive that compressed every document holds.
// Then, each in a fresh process of its own so that peak memory is the
// phase's alone:
//   export       ExportVolume with a host that shows nothing;
//   bytes        the machine's limits (bench/export/limits.h): the bytes
//   files        the export writes, to one file; as many empty files in
//                one directory; each then brought to disk;
//   expand       the expansions' processor time, on one thread;
//   I/O floor    the same files without the catalogue: for each object, one
//                read of its bytes from the image, create its file, write;
//   query floor  the same queries without the files: the objects query,
//                one properties query per object, every row fetched;
//   window       the export again, started in the operator's window on the
//                offscreen platform (settings, activation, a click on the
//                volume's row, "Start Export"); only the run is timed;
//   manifest     the export again, writing the volume's SHA-256 manifest
//                (its files are kept for the two checks);
//   hashcheck    the manifest checked against those files as verify
//                --manifest checks it (one hashing thread per core);
//   sha256sum    the same manifest checked by coreutils' sha256sum -c;
//   network      the export with the catalogue server behind a delay proxy
//                adding $HV_BENCH_DELAY_US (250 unless set) each way; the
//                proxy counts the run's round trips (servers only).
// Around each export phase MariaDB's own command counters are read; the
// servers' export times are shown beside SQLite's of the same volume.
// Each volume is measured twice, its catalogue first with the index on
// (otVolume, otAddr, otOffset) and then with only the indexes the design's
// queries need (hv_objects (otVolume), hv_objects (otKey), hv_properties
// (otKey)); $HV_BENCH_INDEXES ("address", "design") runs one of them. With
// more than one object count it ends with each case's time per object from
// the smallest to the largest count.
// $HV_BENCH_PHASES (e.g. "export,network") runs only the phases named.
// Each phase runs $HV_BENCH_ROUNDS times (3 unless set), the phases taking
// turns. It prints, per phase, objects/s and MB/s (stored bytes) of the
// median time and the highest peak memory (VmHWM); the export's user and
// system time beside the limits' system time, and its limit ratio: the
// export against the larger of the round's two limits, the median and
// spread of the rounds; then the ratio of the export's time to the sum of
// the two floors and that of the window's run to the export's. The window phase is left out of a
// build without Qt; it runs in hv_bench_export_window, built beside this program, so that no other
// phase's process loads the toolkit.
//
//===----------------------------------------------------------------------===//
#include "bench/common/floors.h"
#include "bench/common/quiet_host.h"
#include "bench/common/volume.h"
#include "bench/export/files_bench.h"
#include "bench/export/limits.h"
#include "bench/export/network_phase.h"
#include "core/settings.h"
#include "db/db.h"
#include "export/export.h"
#include "export/extract.h"
#include "export/names.h"
#include "os/ini.h"
#include "tools/catalogue/catalogue_builder.h"
#include "verify/manifest_check.h"
#ifdef HV_BENCH_WINDOW
#include "bench/export/window_run.h"
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kVolume = kBenchVolume;

bool PhaseExport(const fs::path &Dir, const std::string &Conn, int Objects, bool Manifest = false) {
  TBenchCatalogue C;
  if (!C.Connect(Conn))
    return false;
  TCatalogue &Catalogue = C.Catalogue;
  COsIni Settings((Dir / "Tollvex.cfg").c_str());
  TExportRun Run;
  TQuietHost Host;
  TExportInputs In{kVolume, (Dir / (Manifest ? "mout" : "out")).string(),
                   (Dir / "volume.rer").string(), Objects, Manifest};
  TSettings RunSettings(Settings);
  bool Done = ExportVolume(In, Catalogue, RunSettings, Run, Host);
  if (!Done)
    for (const std::string &Text : Host.Shown)
      std::fprintf(stderr, "export: %s\n", Text.c_str());
  return Done;
}

bool PhaseIo(const fs::path &Dir) {
  int Image = ::open((Dir / "volume.rer").c_str(), O_RDONLY);
  std::FILE *Layout = std::fopen((Dir / "layout.bin").c_str(), "rb");
  void *Buffer =
      mmap(nullptr, kCopyBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Image < 0 || !Layout || Buffer == MAP_FAILED)
    return false;
  fs::path VolumeDir = Dir / "out" / "V0000000007";
  fs::create_directories(VolumeDir);
  std::string Path;
  TLayoutRecord Rec;
  bool Ok = true;
  while (Ok && std::fread(&Rec, sizeof Rec, 1, Layout) == 1) {
    Path = VolumeDir.string() + "/" + LayoutFileName(Rec);
    int Out = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t Size = static_cast<size_t>(Rec.Size);
    Ok = Out >= 0 && ::pread(Image, Buffer, Size, Rec.Position) == static_cast<ssize_t>(Size) &&
         ::write(Out, Buffer, Size) == static_cast<ssize_t>(Size);
    if (Out >= 0)
      ::close(Out);
  }
  munmap(Buffer, kCopyBufferSize);
  std::fclose(Layout);
  ::close(Image);
  return Ok;
}

// The manifest written by the manifest phase, checked as verify --manifest
// checks it; every file must pass.
bool PhaseHashCheck(const fs::path &Dir) {
  class TCountingHost final : public TManifestHost {
  public:
    void Finding(const std::string &Text) override {
      std::fprintf(stderr, "hashcheck: %s\n", Text.c_str());
    }
    void Failure(const std::string &Text) override { Finding(Text); }
    void ShowMessage(const std::string &Text) override { Finding(Text); }
    bool StopRequested() override { return false; }
  } Host;
  TManifestCheckInputs In;
  In.ExportDir = (Dir / "mout").string();
  In.Volume = kVolume;
  TManifestOutcome Out;
  CheckManifest(In, Host, Out);
  return Out.Clean();
}

// The same manifest checked by coreutils alone.
bool PhaseSha256sum(const fs::path &Dir) {
  std::string Command = "cd '" + (Dir / "mout").string() + "' && sha256sum --check --quiet " +
                        ManifestFileName(kVolume);
  return std::system(Command.c_str()) == 0;
}

// The window phase times its run itself: starting the toolkit, connecting
// and filling the list come before it.
bool PhaseWindow(const fs::path &Dir, const std::string &Conn, int Objects, double &Seconds) {
#ifdef HV_BENCH_WINDOW
  return WindowExport(Dir, Conn, kVolume, Objects, Seconds);
#else
  (void)Dir, (void)Conn, (void)Objects, (void)Seconds;
  return false;
#endif
}

// The export with the catalogue server behind the delay proxy.
struct TNetworkRun {
  const fs::path &Dir;
  int Objects;
};
bool PhaseNetwork(const fs::path &Dir, const std::string &Conn, CatalogueProduct Product,
                  int Objects, uint64_t &RoundTrips) {
  TNetworkRun Run{Dir, Objects};
  return RunThroughProxy(
      Conn, Product,
      [](const std::string &Through, void *Context) {
        TNetworkRun &R = *static_cast<TNetworkRun *>(Context);
        return PhaseExport(R.Dir, Through, R.Objects);
      },
      &Run, RoundTrips);
}

// The user and the system time of this process so far, all its threads.
struct TCpuTime {
  double User = 0;
  double System = 0;
};
TCpuTime CpuTime() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  auto Seconds = [](const timeval &T) { return T.tv_sec + T.tv_usec / 1e6; };
  return {Seconds(Usage.ru_utime), Seconds(Usage.ru_stime)};
}

// Runs one phase in this process and prints "seconds peak-KiB round-trips
// user-seconds system-seconds synced-seconds" (round trips only through the
// proxy, the seconds of the closing sync only for the limits, else 0).
int RunPhase(const std::string &Phase, const fs::path &Dir) {
  std::ifstream In(Dir / "conn.txt");
  std::string Conn;
  int Objects = 0, Product = 0;
  std::getline(In, Conn);
  In >> Objects >> Product;
  uint64_t RoundTrips = 0;
  double Synced = 0;
  // The checks read what the manifest phase wrote; every other phase
  // writes afresh.
  const bool Checks = Phase == "hashcheck" || Phase == "sha256sum";
  const fs::path Out = Dir / (Phase == "manifest" ? "mout" : "out");
  if (!Checks) {
    fs::remove_all(Out);
    fs::create_directories(Out);
  }
  // The previous phase's files go to disk now, not during this one.
  ::sync();
  double Seconds = 0;
  bool Ok = false;
  const TCpuTime CpuBefore = CpuTime();
  if (Phase == "window") {
    Ok = PhaseWindow(Dir, Conn, Objects, Seconds);
  } else {
    Clock::time_point Start = Clock::now();
    Ok = Phase == "export"      ? PhaseExport(Dir, Conn, Objects)
         : Phase == "manifest"  ? PhaseExport(Dir, Conn, Objects, true)
         : Phase == "hashcheck" ? PhaseHashCheck(Dir)
         : Phase == "sha256sum" ? PhaseSha256sum(Dir)
         : Phase == "network"
             ? PhaseNetwork(Dir, Conn, static_cast<CatalogueProduct>(Product), Objects, RoundTrips)
         : Phase == "io"       ? PhaseIo(Dir)
         : IsFilePhase(Phase)  ? RunFilePhase(Phase, Dir)
         : IsLimitPhase(Phase) ? RunLimitPhase(Phase, Dir, Synced)
                               : QueryFloor(Conn, kVolume);
    Seconds = SecondsSince(Start);
  }
  if (!Ok)
    return 1;
  const TCpuTime CpuAfter = CpuTime();
  std::printf("%f %ld %llu %f %f %f\n", Seconds, PeakKiB(),
              static_cast<unsigned long long>(RoundTrips), CpuAfter.User - CpuBefore.User,
              CpuAfter.System - CpuBefore.System, Synced);
  return 0;
}

struct TPhaseResult {
  double Seconds = 0;
  std::vector<double> RoundSeconds; // each round's time, in round order (summaries)
  double UserSeconds = 0;           // user time of the phase's process, all its threads
  double SystemSeconds = 0;         // its system time
  std::vector<double> RoundCpu;     // each round's user and system time, in round order
  std::vector<double> RoundUser;    // each round's user time (summaries)
  std::vector<double> RoundSystem;  // each round's system time (summaries)
  double SyncedSeconds = 0;         // a limit's closing sync
  std::vector<double> RoundSynced;  // each round's (summaries)
  long PeakKiB = 0;
  unsigned long long RoundTrips = 0;
  long long ServerCommands = -1; // MariaDB's count for the export phase
};

// The window phase runs in hv_bench_export_window beside this program, the
// only one of the two that loads the toolkit: the other phases, the export
// above all, then measure the engine in a process as lean as hvexport's,
// without the pages the toolkit's libraries take at load.
std::string PhaseProgram(const char *Phase) {
  std::string Self = "/proc/" + std::to_string(getpid()) + "/exe";
#ifdef HV_BENCH_WINDOW_PROGRAM
  if (std::strcmp(Phase, "window") == 0) {
    std::error_code Error;
    fs::path Program = fs::read_symlink(Self, Error);
    return Error ? Self : (Program.parent_path() / "hv_bench_export_window").string();
  }
#else
  (void)Phase;
#endif
  return Self;
}

bool SpawnPhase(const char *Phase, const fs::path &Dir, TPhaseResult &Result) {
  std::string Command =
      "'" + PhaseProgram(Phase) + "' --phase " + Phase + " '" + Dir.string() + "'";
  std::FILE *Child = popen(Command.c_str(), "r");
  if (!Child)
    return false;
  int Read = std::fscanf(Child, "%lf %ld %llu %lf %lf %lf", &Result.Seconds, &Result.PeakKiB,
                         &Result.RoundTrips, &Result.UserSeconds, &Result.SystemSeconds,
                         &Result.SyncedSeconds);
  return pclose(Child) == 0 && Read == 6;
}

// The phases in the order a round runs them; the machine's limits and the
// window's run follow the export's directly, so that they see the same load.
const char *const kPhases[] = {"export",   "bytes",     "files",     "expand",
#if defined(HV_BENCH_WINDOW) || defined(HV_BENCH_WINDOW_PROGRAM)
                               "window",
#endif
                               "manifest", "hashcheck", "sha256sum", "network", "io",
                               "query",    "floor",     "output",    "copy"};

// $HV_BENCH_PHASES (names separated by commas) leaves the other phases out;
// all run unless it is set.
bool PhaseWanted(const char *Phase) { return Wanted("HV_BENCH_PHASES", Phase); }

// $HV_BENCH_CASES (names separated by commas) leaves the other cases out;
// all run unless it is set.
bool CaseWanted(const char *Case) { return Wanted("HV_BENCH_CASES", Case); }

// $HV_BENCH_ROUNDS, else 3.
int Rounds() {
  const char *Text = std::getenv("HV_BENCH_ROUNDS");
  int Value = Text ? std::atoi(Text) : 0;
  return Value > 0 ? Value : 3;
}

// The median time (the mean of the middle two for an even count), each
// round's time and the highest peak.
TPhaseResult Summary(const std::vector<TPhaseResult> &Runs) {
  TPhaseResult Result;
  for (const TPhaseResult &R : Runs) {
    Result.RoundSeconds.push_back(R.Seconds);
    Result.RoundCpu.push_back(R.UserSeconds + R.SystemSeconds);
    Result.RoundUser.push_back(R.UserSeconds);
    Result.RoundSystem.push_back(R.SystemSeconds);
    Result.RoundSynced.push_back(R.SyncedSeconds);
    Result.PeakKiB = std::max(Result.PeakKiB, R.PeakKiB);
  }
  Result.Seconds = Median(Result.RoundSeconds);
  Result.RoundTrips = Runs.back().RoundTrips;
  Result.ServerCommands = Runs.back().ServerCommands;
  return Result;
}

// The files of the phases before, kept out of the way until the round's
// end: removed just before a phase, their inodes would slow the file
// creation of that phase alone (RemoveAndSettle).
class TSetAside {
public:
  TSetAside(const fs::path &Dir, uint64_t PhaseBytes) : Dir(Dir), PhaseBytes(PhaseBytes) {}
  // Moves the directory a phase writes out of its way.
  void Before(const char *Phase) {
    if (std::strcmp(Phase, "hashcheck") == 0 || std::strcmp(Phase, "sha256sum") == 0)
      return;
    // Past about 8 GB the files go at once, settling before the phase.
    if (Kept * PhaseBytes > 8000000000ull)
      Clear();
    const fs::path Out = Dir / (std::strcmp(Phase, "manifest") == 0 ? "mout" : "out");
    std::error_code Error;
    fs::create_directories(Dir / "set-aside", Error);
    fs::rename(Out, Dir / "set-aside" / std::to_string(Kept), Error);
    Kept += !Error;
  }
  // Removes what the round kept, and waits until its inodes are given out
  // again.
  void Clear() {
    std::error_code Error;
    fs::create_directories(Dir / "set-aside", Error);
    fs::rename(Dir / "out", Dir / "set-aside" / "out", Error);
    fs::rename(Dir / "mout", Dir / "set-aside" / "mout", Error);
    RemoveAndSettle(Dir / "set-aside");
    Kept = 0;
  }

private:
  const fs::path &Dir;
  uint64_t PhaseBytes;
  uint64_t Kept = 0;
};

// Runs every phase Rounds times, the phases taking turns, so that a change
// in the machine's load falls on all of them alike. A phase that fails once
// runs no more and has no figures. Each round starts after the files of the
// one before are removed and settled; within a round the files a phase
// writes are set aside for the next phase rather than removed.
// MariaDB's command count is read around each export phase on a connection
// of its own (Counter; not connected for other products).
std::map<std::string, std::optional<TPhaseResult>>
RunRounds(const fs::path &Dir, int Rounds, uint64_t PhaseBytes, CDatabase &Counter) {
  std::map<std::string, std::vector<TPhaseResult>> Runs;
  std::set<std::string> Failed;
  for (const char *Phase : kPhases)
    if (!PhaseWanted(Phase))
      Failed.insert(Phase);
  TSetAside SetAside(Dir, PhaseBytes);
  for (int Round = 0; Round < Rounds; ++Round) {
    SetAside.Clear();
    for (const char *Phase : kPhases) {
      TPhaseResult Result;
      if (!Failed.count(Phase))
        SetAside.Before(Phase);
      bool Counted = Counter.isConnected() && std::strcmp(Phase, "export") == 0;
      long long Before = Counted ? ServerCommands(Counter) : -1;
      if (Failed.count(Phase) || !SpawnPhase(Phase, Dir, Result)) {
        Failed.insert(Phase);
        continue;
      }
      long long After = Counted ? ServerCommands(Counter) : -1;
      if (Before >= 0 && After >= 0)
        Result.ServerCommands = After - Before;
      Runs[Phase].push_back(Result);
    }
  }
  std::map<std::string, std::optional<TPhaseResult>> Figures;
  for (const char *Phase : kPhases)
    if (!Failed.count(Phase))
      Figures[Phase] = Summary(Runs[Phase]);
  return Figures;
}

// The manifest's cost: the export with it against the export without, and
// verify --manifest's check against sha256sum -c, each the median of the
// rounds' own ratios.
template <typename TLine>
void ReportManifest(std::map<std::string, std::optional<TPhaseResult>> &Figures, int Objects,
                    const TLine &Line) {
  const std::optional<TPhaseResult> &Export = Figures["export"], &With = Figures["manifest"],
                                    &Check = Figures["hashcheck"], &Sum = Figures["sha256sum"];
  if (With) {
    Line("manifest", *With);
    if (Export)
      std::printf("  export with manifest / export = %.2f (goal: at most 1.15); processor "
                  "time %.2f\n",
                  MedianRatio(With->RoundSeconds, Export->RoundSeconds),
                  MedianRatio(With->RoundCpu, Export->RoundCpu));
  }
  if (Check && Sum) {
    std::printf("  %-12s %8.2f s  %9.0f files/s  peak %6.1f MiB (%u hashing threads)\n",
                "hashcheck", Check->Seconds, (Objects + 1) / Check->Seconds,
                Check->PeakKiB / 1024.0, std::thread::hardware_concurrency());
    std::printf("  %-12s %8.2f s  %9.0f files/s\n", "sha256sum -c", Sum->Seconds,
                (Objects + 1) / Sum->Seconds);
    std::printf("  verify --manifest / sha256sum -c = %.2f (goal: at most 1.20; below 1.00 "
                "with more than one core)\n",
                MedianRatio(Check->RoundSeconds, Sum->RoundSeconds));
  } else if (PhaseWanted("hashcheck") || PhaseWanted("sha256sum")) {
    std::printf("  manifest checks: a check failed\n");
  }
}

// The SQLite export's time per object count, case and indexes, for the
// servers' ratios.
std::map<std::tuple<int, TVolumeCase, std::string>, double> SqliteExportSeconds;

// The catalogue's indexes in each case: the one on (otVolume, otAddr,
// otOffset) that the tests' catalogues have, or only those the design's
// queries need (a real archive's catalogue may have no more). "%s" takes
// the table prefix.
struct TIndexCase {
  const char *Name;
  const char *Create[3];
};
constexpr TIndexCase kIndexCases[] = {
    {"address",
     {"CREATE INDEX hv_objects_volume ON %shv_objects (otVolume, otAddr, otOffset)",
      "CREATE INDEX hv_properties_key ON %shv_properties (otKey)", nullptr}},
    {"design",
     {"CREATE INDEX hv_objects_volume ON %shv_objects (otVolume)",
      "CREATE INDEX hv_objects_key ON %shv_objects (otKey)",
      "CREATE INDEX hv_properties_key ON %shv_properties (otKey)"}},
};
// The indexes any case may have made, with their tables.
constexpr const char *kIndexes[][2] = {
    {"hv_objects_volume", "hv_objects"},
    {"hv_objects_key", "hv_objects"},
    {"hv_properties_key", "hv_properties"},
};

// $HV_BENCH_INDEXES (case names separated by commas), else both.
bool IndexCaseWanted(const char *Name) { return Wanted("HV_BENCH_INDEXES", Name); }

// Gives the catalogue the indexes of a case (and fresh statistics).
bool UseIndexes(const std::string &Conn, CatalogueProduct Product, const TIndexCase &Case) {
  CCatalogueBuilder Builder;
  if (Builder.Open(Conn.c_str(), Product))
    return false;
  const std::string Prefix = Builder.TablePrefix();
  for (const auto &Index : kIndexes) {
    std::string Text = Product == CatalogueProduct::MariaDB
                           ? std::string("DROP INDEX IF EXISTS ") + Index[0] + " ON " + Index[1]
                           : "DROP INDEX IF EXISTS " + Prefix + Index[0];
    if (Builder.Execute(Text))
      return false;
  }
  for (const char *Create : Case.Create) {
    if (!Create)
      continue;
    char Text[256];
    std::snprintf(Text, sizeof Text, Create, Prefix.c_str());
    if (Builder.Execute(Text))
      return false;
  }
  const std::string Analyze =
      Product == CatalogueProduct::MariaDB ? "ANALYZE TABLE hv_objects, hv_properties" : "ANALYZE";
  return Builder.Execute(Analyze) == 0;
}

// One volume on one catalogue, as the phases of a case measure it.
struct TBenchVolume {
  CatalogueProduct Product;
  const std::string &Conn;
  const fs::path &Dir;
  int Objects;
  TVolumeCase Case;
  TVolumeFigures Figures;
};

std::optional<double> BenchCase(const TBenchVolume &Volume, const char *IndexCase);

// How the figures name a case.
const char *CaseTitle(TVolumeCase Case) {
  static constexpr const char *kTitles[] = {"mixed", "stored only", "every object compressed"};
  return kTitles[static_cast<int>(Case)];
}

// The limit ratio each case should stay within: expanding costs processor
// time that writing stored bytes does not.
double LimitGoal(TVolumeCase Case) { return Case == TVolumeCase::Compressed ? 1.3 : 1.2; }

// $HV_BENCH_SMALL=1: stored objects of 200 bytes to 1 KiB only.
bool SmallObjects() {
  const char *Small = std::getenv("HV_BENCH_SMALL");
  return Small && std::atoi(Small);
}

// Export time per object by product, index case and object count, for the
// flatness of each across the counts.
std::map<std::string, std::map<int, double>> SecondsPerObject;

void Bench(CatalogueProduct Product, const std::string &Conn, const fs::path &Dir, int Objects,
           TVolumeCase Case) {
  const char *Name = CatalogueProductName(Product);
  TBenchVolume Volume{Product, Conn, Dir, Objects, Case, {}};
  Clock::time_point Start = Clock::now();
  if (!GenerateVolume(Dir, Conn, Product, {Objects, Case, SmallObjects(), true}, Volume.Figures))
    return;
  std::printf("%s, %d objects, %s: %.1f MB stored (%d compressed), %.1f MB written, generated in "
              "%.1f s\n",
              Name, Objects, CaseTitle(Case), Volume.Figures.StoredBytes / 1e6,
              Volume.Figures.Compressed, Volume.Figures.WrittenBytes / 1e6, SecondsSince(Start));
  std::fflush(stdout);
  std::map<std::string, double> ExportSeconds;
  for (const TIndexCase &Indexes : kIndexCases) {
    if (!IndexCaseWanted(Indexes.Name))
      continue;
    if (!UseIndexes(Conn, Product, Indexes)) {
      std::printf("  %s indexes: could not be made\n", Indexes.Name);
      continue;
    }
    std::printf(" catalogue with the %s indexes\n", Indexes.Name);
    std::fflush(stdout);
    if (std::optional<double> Seconds = BenchCase(Volume, Indexes.Name)) {
      ExportSeconds[Indexes.Name] = *Seconds;
      SecondsPerObject[std::string(Name) + ", " + CaseTitle(Case) + ", " + Indexes.Name +
                       " indexes"][Objects] = *Seconds / Objects;
    }
  }
  if (ExportSeconds.count("address") && ExportSeconds.count("design"))
    std::printf("  export with the design's indexes / with the address index = %.2f "
                "(goal: at most 1.30)\n",
                ExportSeconds["design"] / ExportSeconds["address"]);
  std::fflush(stdout);
}

// Runs the phases on the catalogue as it is; the export's median time.
std::optional<double> BenchCase(const TBenchVolume &Volume, const char *IndexCase) {
  const CatalogueProduct Product = Volume.Product;
  const std::string &Conn = Volume.Conn;
  const fs::path &Dir = Volume.Dir;
  const int Objects = Volume.Objects;
  const uint64_t Stored = Volume.Figures.StoredBytes;
  const std::tuple<int, TVolumeCase, std::string> SqliteKey{Objects, Volume.Case, IndexCase};
  CDatabase Counter;
  if (Product == CatalogueProduct::MariaDB)
    Counter.connect(Conn.c_str());
  std::map<std::string, std::optional<TPhaseResult>> Figures =
      RunRounds(Dir, Rounds(), Volume.Figures.WrittenBytes, Counter);
  const std::optional<TPhaseResult> &Export = Figures["export"], &Io = Figures["io"],
                                    &Query = Figures["query"];
  auto Line = [&](const char *What, const TPhaseResult &R) {
    std::printf("  %-12s %8.2f s  %9.0f objects/s  %7.1f MB/s  peak %6.1f MiB  %7.1f us/object\n",
                What, R.Seconds, Objects / R.Seconds, Stored / 1e6 / R.Seconds, R.PeakKiB / 1024.0,
                R.Seconds * 1e6 / Objects);
  };
  if (Export) {
    Line("export", *Export);
    if (Product == CatalogueProduct::SQLite)
      SqliteExportSeconds[SqliteKey] = Export->Seconds;
    else if (SqliteExportSeconds.count(SqliteKey))
      std::printf("  export / SQLite export = %.2f (goal for MariaDB: at most 1.30)\n",
                  Export->Seconds / SqliteExportSeconds[SqliteKey]);
    if (Export->ServerCommands >= 0)
      std::printf("  server commands (Questions + Com_stmt_prepare/reset/close): %lld, "
                  "%.4f per object\n",
                  Export->ServerCommands, static_cast<double>(Export->ServerCommands) / Objects);
  }
  if (const std::optional<TPhaseResult> &Network = Figures["network"]) {
    char What[32];
    std::snprintf(What, sizeof What, "via %.2f ms", NetworkDelayMicroseconds() / 1000.0);
    Line(What, *Network);
    std::printf("  round trips (proxy): %llu, %.4f per object (goal: at most 0.02)\n",
                Network->RoundTrips, static_cast<double>(Network->RoundTrips) / Objects);
    if (Export)
      std::printf("  via proxy / loopback = %.2f (goal: at most 2.00)\n",
                  Network->Seconds / Export->Seconds);
  }
  ReportManifest(Figures, Objects, Line);
  std::optional<double> Seconds;
  if (Export)
    Seconds = Export->Seconds;
  if (!Export) {
    std::fflush(stdout);
    return Seconds;
  }
  if (Io && Query) {
    Line("I/O floor", *Io);
    Line("query floor", *Query);
    std::printf("  export / (I/O floor + query floor) = %.2f\n",
                Export->Seconds / (Io->Seconds + Query->Seconds));
  }
  auto RoundsOf = [&](const char *Phase) {
    return Figures[Phase] ? Figures[Phase]->RoundSeconds : std::vector<double>();
  };
  // Each round's figure of a phase, none when it did not run.
  auto Of = [&](const char *Phase, std::vector<double> TPhaseResult::*Rounds) {
    return Figures[Phase] ? (*Figures[Phase]).*Rounds : std::vector<double>();
  };
  ReportLimits(
      {Export->RoundSeconds, Export->RoundUser, Export->RoundSystem,
       Of("bytes", &TPhaseResult::RoundSeconds), Of("bytes", &TPhaseResult::RoundSystem),
       Of("bytes", &TPhaseResult::RoundSynced), Of("files", &TPhaseResult::RoundSeconds),
       Of("files", &TPhaseResult::RoundSystem), Of("files", &TPhaseResult::RoundSynced),
       Of("expand", &TPhaseResult::RoundCpu)},
      {Objects, Volume.Figures.Compressed, Volume.Figures.WrittenBytes, LimitGoal(Volume.Case)});
  ReportFileFigures(Dir, Objects,
                    {Export->RoundSeconds, RoundsOf("floor"), RoundsOf("output"), RoundsOf("copy"),
                     RoundsOf("io")});
#if defined(HV_BENCH_WINDOW) || defined(HV_BENCH_WINDOW_PROGRAM)
  if (const std::optional<TPhaseResult> &Window = Figures["window"]) {
    Line("window", *Window);
    std::printf("  window / export = %.2f (goal: at most 1.10)\n",
                Window->Seconds / Export->Seconds);
  } else if (PhaseWanted("window")) {
    std::printf("  window: the run failed\n");
  }
#endif
  std::fflush(stdout);
  return Seconds;
}
} // namespace

int main(int Argc, char **Argv) {
  if (Argc == 4 && std::strcmp(Argv[1], "--phase") == 0)
    return RunPhase(Argv[2], Argv[3]);
  std::vector<int> Counts;
  for (int I = 1; I < Argc; ++I)
    Counts.push_back(std::atoi(Argv[I]));
  if (Counts.empty())
    Counts = {10000};
  // $HV_BENCH_DIR keeps the last volume there for a look afterwards.
  const char *Keep = std::getenv("HV_BENCH_DIR");
  const char *Base = std::getenv("TMPDIR");
  std::string Template = std::string(Base ? Base : "/tmp") + "/hv-export-bench.XXXXXX";
  if (!Keep && !mkdtemp(Template.data()))
    return 1;
  fs::path Dir = Keep ? fs::path(Keep) : fs::path(Template);
  fs::create_directories(Dir);
  for (int Objects : Counts)
    for (TVolumeCase Case : {TVolumeCase::Mixed, TVolumeCase::Stored, TVolumeCase::Compressed}) {
      if (!CaseWanted(VolumeCaseName(Case)))
        continue;
      Bench(CatalogueProduct::SQLite, SqliteConnectionString((Dir / "catalogue.db").string()), Dir,
            Objects, Case);
      if (const char *Maria = std::getenv("HV_MARIADB_CONN"))
        Bench(CatalogueProduct::MariaDB, Maria, Dir, Objects, Case);
      else
        std::printf("MariaDB: not configured (HV_MARIADB_CONN unset), skipped\n");
      if (const char *Pg = std::getenv("HV_PG_CONN"))
        Bench(CatalogueProduct::PostgreSQL, Pg, Dir, Objects, Case);
      else
        std::printf("PostgreSQL: not configured (HV_PG_CONN unset), skipped\n");
      fs::remove_all(Dir / "out");
      fs::remove_all(Dir / "set-aside");
    }
  if (Counts.size() > 1)
    for (const auto &[Case, PerObject] : SecondsPerObject) {
      auto [Lowest, Highest] =
          std::minmax_element(PerObject.begin(), PerObject.end(),
                              [](const auto &A, const auto &B) { return A.second < B.second; });
      std::printf("%s: export time per object %.1f to %.1f us over %zu counts, highest / lowest "
                  "= %.2f (goal: at most 1.20)\n",
                  Case.c_str(), Lowest->second * 1e6, Highest->second * 1e6, PerObject.size(),
                  Highest->second / Lowest->second);
    }
  if (!Keep)
    fs::remove_all(Dir);
  return 0;
}
