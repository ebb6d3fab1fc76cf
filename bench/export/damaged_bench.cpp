//===- bench/export/damaged - Exports of damaged images -------------------===//
//
// hv_bench_damaged [objects]            (10000 unless given)
//
// Writes one volume (SQLite catalogue in a temporary directory; objects of
// a few hundred bytes to 2 MiB, most of them small, a tenth compressed) and
// exports it in four ways, the phases taking turns for $HV_BENCH_ROUNDS
// rounds (3 unless set):
//   plain        from the image, as always;
//   keep-going   from the image with KeepGoing: nothing fails, so the
//                option must cost nothing (goal: at most 1.02 times plain);
//   fuse         through a FUSE file system that passes the image through
//                (tests/support/fuse_faults.h), with KeepGoing;
//   damaged      through the same file system failing reads of 10 objects
//                with EIO, with KeepGoing: each is read three times in all
//                and skipped (goal: at most 1.1 times fuse plus the retry
//                pauses, 10 x 1.1 s).
// After the rounds it checks that the damaged run exported the other
// objects byte-identical to the fuse run (files and index lines) and listed
// the 10 in its failed file. It prints the median times and the ratios of
// the medians of round-by-round ratios. Without FUSE (no /dev/fuse, no
// permission) the last two phases are left out, and it says why; so they
// are when $HV_BENCH_PHASES does not name "damaged".
//
//===----------------------------------------------------------------------===//
#include "bench/common/floors.h"
#include "bench/common/quiet_host.h"
#include "bench/common/volume.h"
#include "core/settings.h"
#include "db/db.h"
#include "export/export.h"
#include "export/extract.h"
#include "os/ini.h"
#include "tests/support/fuse_faults.h"
#include "tools/catalogue/catalogue_builder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kVolume = kBenchVolume;
constexpr int kDamaged = 10;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The objects whose reads fail: spread over the volume, of every class.
std::vector<int> DamagedObjects(int Objects) {
  std::vector<int> Picked;
  for (int K = 0; K < kDamaged; ++K)
    Picked.push_back((137 + K * (Objects / kDamaged) + K) % Objects);
  return Picked;
}

// The volume's objects as the damage needs them: where each lies in the
// image, its size and its key's text, in the objects' order.
struct TVolume {
  std::vector<int64_t> Positions;
  std::vector<int32_t> Sizes;
  std::vector<std::string> Keys;
};

// The benchmarks' mixed volume (a tenth compressed) in Dir/images.
bool Generate(const fs::path &Dir, const std::string &Conn, int Objects, TVolume &V) {
  fs::create_directories(Dir / "images");
  TVolumeSpec Spec;
  Spec.Objects = Objects;
  Spec.KeepLayout = true;
  TVolumeFigures Figures;
  if (!GenerateVolume(Dir / "images", Conn, CatalogueProduct::SQLite, Spec, Figures))
    return false;
  for (const TLayoutRecord &Rec : Figures.Layout) {
    V.Positions.push_back(Rec.Position);
    V.Sizes.push_back(Rec.Size);
    V.Keys.push_back(KeyText(Rec.Key));
  }
  return true;
}

struct TPhase {
  const char *Name;
  std::string Image; // the image's path for the run
  bool KeepGoing;
  TRunOutcome Expected;
  std::vector<double> Seconds;
  std::vector<double> Pauses; // the retry pauses within each run
};

// One export into Dir/out-NAME (made afresh, outside the time); its time.
bool RunPhase(const fs::path &Dir, const std::string &Conn, int Objects, TPhase &P) {
  const fs::path Out = Dir / (std::string("out-") + P.Name);
  fs::remove_all(Out);
  fs::create_directories(Out);
  TBenchCatalogue C;
  if (!C.Connect(Conn))
    return false;
  TCatalogue &Catalogue = C.Catalogue;
  COsIni Settings((Dir / "Tollvex.cfg").c_str());
  TSettings RunSettings(Settings);
  TExportRun Run;
  TQuietHost Host;
  TExportInputs In{kVolume, Out.string(), P.Image, Objects};
  In.KeepGoing = P.KeepGoing;
  // The earlier phases' writes and removals reach the disk first, so that
  // this run's syncfs brings only its own.
  sync();
  const Clock::time_point Start = Clock::now();
  ExportVolume(In, Catalogue, RunSettings, Run, Host);
  P.Seconds.push_back(std::chrono::duration<double>(Clock::now() - Start).count());
  double Pause = 0;
  // Each damaged object: its retries' pauses in order.
  const int PerObject = RunSettings.ReadRetries();
  for (int N = 0; N < Host.Retries; ++N)
    Pause += ReadRetryPauseMs(PerObject > 0 ? N % PerObject + 1 : 1) / 1000.0;
  P.Pauses.push_back(Pause);
  if (Run.Outcome == P.Expected)
    return true;
  std::fprintf(stderr, "%s: unexpected outcome\n", P.Name);
  for (const std::string &Text : Host.Shown)
    std::fprintf(stderr, "  %s\n", Text.c_str());
  return false;
}

std::map<std::string, std::string> Files(const fs::path &Dir) {
  std::map<std::string, std::string> Out;
  for (const fs::directory_entry &E : fs::directory_iterator(Dir))
    Out[E.path().filename().string()] = ReadAll(E.path());
  return Out;
}

// The damaged run against the fuse run: every other object byte-identical,
// every other index line the same, the damaged ones listed.
bool SameButDamaged(const fs::path &Dir, const TVolume &V, const std::vector<int> &Damaged) {
  char Name[16];
  std::snprintf(Name, sizeof Name, "V%010d", kVolume);
  std::map<std::string, std::string> Whole = Files(Dir / "out-fuse" / Name);
  const std::map<std::string, std::string> Partial = Files(Dir / "out-damaged" / Name);
  for (int I : Damaged)
    for (auto It = Whole.begin(); It != Whole.end();)
      It =
          It->first.rfind(V.Keys[static_cast<size_t>(I)], 0) == 0 ? Whole.erase(It) : std::next(It);
  const std::string WholeIndex = ReadAll(Dir / "out-fuse" / (std::string(Name) + "_export.csv"));
  std::string Expected;
  for (size_t From = 0; From < WholeIndex.size();) {
    size_t End = WholeIndex.find("\r\n", From) + 2;
    const std::string Line = WholeIndex.substr(From, End - From);
    bool Skip = false;
    for (int I : Damaged)
      Skip = Skip || Line.find(V.Keys[static_cast<size_t>(I)]) != std::string::npos;
    if (!Skip)
      Expected += Line;
    From = End;
  }
  const std::string Failed = ReadAll(Dir / "out-damaged" / (std::string(Name) + "_failed.csv"));
  const size_t Listed = static_cast<size_t>(std::count(Failed.begin(), Failed.end(), '\n'));
  const bool Same = Whole == Partial &&
                    Expected == ReadAll(Dir / "out-damaged" / (std::string(Name) + "_export.csv"));
  std::printf("  damaged run: %zu files, %zu listed as failed; the others %s the fuse run's\n",
              Partial.size(), Listed, Same ? "byte-identical to" : "DIFFERENT FROM");
  return Same && Listed == Damaged.size();
}

} // namespace

int main(int Argc, char **Argv) {
  const int Objects = Argc > 1 ? std::atoi(Argv[1]) : 10000;
  const char *RoundsText = std::getenv("HV_BENCH_ROUNDS");
  const int Rounds = RoundsText && std::atoi(RoundsText) > 0 ? std::atoi(RoundsText) : 3;
  const fs::path Dir = fs::temp_directory_path() / ("hv-bench-damaged-" + std::to_string(getpid()));
  fs::create_directories(Dir);
  const std::string Conn = SqliteConnectionString((Dir / "catalogue.db").string());
  TVolume V;
  if (Objects < 100 * kDamaged || !Generate(Dir, Conn, Objects, V)) {
    std::fprintf(stderr, "cannot write the volume (at least %d objects)\n", 100 * kDamaged);
    return 1;
  }
  const std::vector<int> Damaged = DamagedObjects(Objects);
  std::vector<TReadFault> Faults;
  for (int I : Damaged)
    Faults.push_back({"volume.rer",
                      V.Positions[static_cast<size_t>(I)] + V.Sizes[static_cast<size_t>(I)] / 2, 1,
                      false});
  TFaultyMount Clean, Broken;
  std::string Why;
  Why = "not asked for ($HV_BENCH_PHASES)";
  const bool Fuse =
      Wanted("HV_BENCH_PHASES", "damaged") &&
      Clean.Mount((Dir / "images").string(), (Dir / "mnt-fuse").string(), {}, Why) &&
      Broken.Mount((Dir / "images").string(), (Dir / "mnt-damaged").string(), Faults, Why);
  std::vector<TPhase> Phases = {
      {"plain", (Dir / "images" / "volume.rer").string(), false, TRunOutcome::Complete, {}, {}},
      {"keep-going",
       (Dir / "images" / "volume.rer").string(),
       true,
       TRunOutcome::Complete,
       {},
       {}}};
  if (Fuse) {
    Phases.push_back(
        {"fuse", (Dir / "mnt-fuse" / "volume.rer").string(), true, TRunOutcome::Complete, {}, {}});
    Phases.push_back({"damaged",
                      (Dir / "mnt-damaged" / "volume.rer").string(),
                      true,
                      TRunOutcome::Partial,
                      {},
                      {}});
  } else {
    std::printf("FUSE phases left out: %s\n", Why.c_str());
  }
  bool Ok = true;
  // Plain and keep-going take turns at going first, so that neither
  // always follows the same phase.
  for (int Round = 0; Round < Rounds && Ok; ++Round) {
    std::swap(Phases[0], Phases[1]);
    for (TPhase &P : Phases)
      Ok = Ok && RunPhase(Dir, Conn, Objects, P);
  }
  if (Rounds % 2)
    std::swap(Phases[0], Phases[1]);
  std::printf("%d objects, %d rounds\n", Objects, Rounds);
  for (const TPhase &P : Phases) {
    std::printf("  %-11s median %.3f s (retry pauses %.1f s); rounds:", P.Name, Median(P.Seconds),
                Median(P.Pauses));
    for (double S : P.Seconds)
      std::printf(" %.2f", S);
    std::printf("\n");
  }
  if (Ok) {
    // The fastest runs as well: on a loaded machine they show the run's
    // own cost best.
    std::printf("  keep-going / plain: %.3f (goal <= 1.02); fastest against fastest: %.3f\n",
                MedianRatio(Phases[1].Seconds, Phases[0].Seconds),
                *std::min_element(Phases[1].Seconds.begin(), Phases[1].Seconds.end()) /
                    *std::min_element(Phases[0].Seconds.begin(), Phases[0].Seconds.end()));
    if (Fuse) {
      std::vector<double> Work;
      for (size_t I = 0; I < Phases[3].Seconds.size(); ++I)
        Work.push_back(Phases[3].Seconds[I] - Phases[3].Pauses[I]);
      const double Ratio = MedianRatio(Work, Phases[2].Seconds);
      std::printf("  (damaged - retry pauses) / fuse: %.3f (goal <= 1.1)\n", Ratio);
      Ok = SameButDamaged(Dir, V, Damaged);
    }
  }
  Broken.Unmount();
  Clean.Unmount();
  std::error_code Ignored;
  fs::remove_all(Dir, Ignored);
  return Ok ? 0 : 1;
}
