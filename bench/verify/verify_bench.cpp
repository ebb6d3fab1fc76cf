//===- bench/verify - Verifying an export against the export's own time ---===//
//
// hv_bench_verify [objects...]          (100000 unless given)
//
// For each object count and each catalogue (SQLite in a temporary file;
// MariaDB when $HV_MARIADB_CONN is set, see scripts/db-servers) it writes
// the export benchmark's mixed volume (bench/common/volume.h): objects of a
// few hundred bytes to 2 MiB (most of them small), a tenth of them
// compressed, six properties each. Then, each in a fresh process of its own so that peak memory is
// the phase's alone, $HV_BENCH_ROUNDS times (1 unless set), the phases taking turns:
//   export   ExportVolume with a host that shows nothing;
//   verify   VerifyVolume of that export, which must come out clean;
//   read     the file floor of a verification: the image read front to
//            back and every file of the export read once, 8 MiB at a time;
//   query    its catalogue floor: the objects query and one properties
//            query per object, every row fetched.
// It prints, per phase, the median time, objects/s and the highest peak
// memory (VmHWM), then verify / export and verify / (read + query). The files
// stay in the page cache between phases, as they would on a machine with
// memory to spare; a cold cache adds the same reading to both ratios.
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
#include "verify/verify.h"

#include <fcntl.h>
#include <sys/mman.h>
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
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kVolume = kBenchVolume;

class TQuietVerifyHost : public TVerifyHost {
public:
  void ShowMessage(const std::string &Text) override {
    if (Shown.size() < 20)
      Shown.push_back(Text);
  }
  bool StopRequested() override { return false; }
  std::vector<std::string> Shown;
};

bool PhaseExport(const fs::path &Dir, const std::string &Conn, int Objects) {
  TBenchCatalogue C;
  if (!C.Connect(Conn))
    return false;
  TCatalogue &Catalogue = C.Catalogue;
  COsIni Settings((Dir / "Tollvex.cfg").c_str());
  TExportRun Run;
  TQuietHost Host;
  TExportInputs In{kVolume, (Dir / "out").string(), (Dir / "volume.rer").string(), Objects};
  TSettings RunSettings(Settings);
  bool Done = ExportVolume(In, Catalogue, RunSettings, Run, Host);
  if (!Done)
    std::fprintf(stderr, "export: %s\n", Host.Last.c_str());
  return Done;
}

bool PhaseVerify(const fs::path &Dir, const std::string &Conn, int Objects) {
  TBenchCatalogue C;
  if (!C.Connect(Conn))
    return false;
  TCatalogue &Catalogue = C.Catalogue;
  TQuietVerifyHost Host;
  TVerifyOutcome Outcome;
  TVerifyInputs In{kVolume, (Dir / "out").string(), (Dir / "volume.rer").string(), Objects};
  bool Clean = VerifyVolume(In, Catalogue, Host, Outcome);
  if (!Clean || Outcome.Objects != Objects)
    for (const std::string &Text : Host.Shown)
      std::fprintf(stderr, "verify: %s\n", Text.c_str());
  return Clean && Outcome.Objects == Objects;
}

bool ReadWhole(const std::string &Path, char *Buffer) {
  int Fd = ::open(Path.c_str(), O_RDONLY);
  if (Fd < 0)
    return false;
  ssize_t Got;
  while ((Got = ::read(Fd, Buffer, kCopyBufferSize)) > 0) {
  }
  ::close(Fd);
  return Got == 0;
}

// What a verification cannot do without: every byte of the image and of
// the export read once.
bool PhaseRead(const fs::path &Dir) {
  void *Buffer =
      mmap(nullptr, kCopyBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Buffer == MAP_FAILED)
    return false;
  char *Data = static_cast<char *>(Buffer);
  bool Ok = ReadWhole((Dir / "volume.rer").string(), Data);
  for (const fs::directory_entry &E : fs::recursive_directory_iterator(Dir / "out"))
    if (E.is_regular_file())
      Ok = ReadWhole(E.path().string(), Data) && Ok;
  munmap(Buffer, kCopyBufferSize);
  return Ok;
}

int RunPhase(const std::string &Phase, const fs::path &Dir) {
  std::ifstream In(Dir / "conn.txt");
  std::string Conn;
  int Objects = 0;
  std::getline(In, Conn);
  In >> Objects;
  if (Phase == "export") {
    fs::remove_all(Dir / "out");
    fs::create_directories(Dir / "out");
  }
  // The previous phase's files go to disk now, not during this one.
  ::sync();
  Clock::time_point Start = Clock::now();
  bool Ok = Phase == "export"   ? PhaseExport(Dir, Conn, Objects)
            : Phase == "verify" ? PhaseVerify(Dir, Conn, Objects)
            : Phase == "query"  ? QueryFloor(Conn, kVolume)
                                : PhaseRead(Dir);
  double Seconds = SecondsSince(Start);
  if (!Ok)
    return 1;
  std::printf("%f %ld\n", Seconds, PeakKiB());
  return 0;
}

struct TPhaseResult {
  double Seconds = 0;
  long PeakKiB = 0;
};

bool SpawnPhase(const char *Phase, const fs::path &Dir, TPhaseResult &Result) {
  std::string Command =
      "'/proc/" + std::to_string(getpid()) + "/exe' --phase " + Phase + " '" + Dir.string() + "'";
  std::FILE *Child = popen(Command.c_str(), "r");
  if (!Child)
    return false;
  int Read = std::fscanf(Child, "%lf %ld", &Result.Seconds, &Result.PeakKiB);
  return pclose(Child) == 0 && Read == 2;
}

const char *const kPhases[] = {"export", "verify", "read", "query"};

int Rounds() {
  const char *Text = std::getenv("HV_BENCH_ROUNDS");
  int Value = Text ? std::atoi(Text) : 0;
  return Value > 0 ? Value : 1;
}

TPhaseResult Median(std::vector<TPhaseResult> Runs) {
  std::sort(Runs.begin(), Runs.end(),
            [](const TPhaseResult &A, const TPhaseResult &B) { return A.Seconds < B.Seconds; });
  TPhaseResult Result = Runs[Runs.size() / 2];
  for (const TPhaseResult &R : Runs)
    Result.PeakKiB = std::max(Result.PeakKiB, R.PeakKiB);
  return Result;
}

void Bench(CatalogueProduct Product, const std::string &Conn, const fs::path &Dir, int Objects) {
  const char *Name = CatalogueProductName(Product);
  TVolumeFigures Volume;
  if (!GenerateVolume(Dir, Conn, Product, {Objects, TVolumeCase::Mixed}, Volume))
    return;
  std::printf("%s, %d objects: %.1f MB stored (%d compressed)\n", Name, Objects,
              Volume.StoredBytes / 1e6, Volume.Compressed);
  std::fflush(stdout);
  std::map<std::string, std::vector<TPhaseResult>> Runs;
  for (int Round = 0; Round < Rounds(); ++Round)
    for (const char *Phase : kPhases) {
      TPhaseResult Result;
      // The export before is removed before the export is timed, and its
      // inodes settled.
      if (std::strcmp(Phase, "export") == 0)
        RemoveAndSettle(Dir / "out");
      if (!SpawnPhase(Phase, Dir, Result)) {
        std::printf("  %s: the phase failed\n", Phase);
        return;
      }
      Runs[Phase].push_back(Result);
    }
  std::map<std::string, TPhaseResult> Figures;
  for (const char *Phase : kPhases) {
    TPhaseResult R = Figures[Phase] = Median(Runs[Phase]);
    std::printf("  %-8s %8.2f s  %9.0f objects/s  peak %6.1f MiB\n", Phase, R.Seconds,
                Objects / R.Seconds, R.PeakKiB / 1024.0);
  }
  std::printf("  verify / export = %.2f, verify / (read + query) = %.2f\n",
              Figures["verify"].Seconds / Figures["export"].Seconds,
              Figures["verify"].Seconds / (Figures["read"].Seconds + Figures["query"].Seconds));
  std::fflush(stdout);
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc == 4 && std::strcmp(Argv[1], "--phase") == 0)
    return RunPhase(Argv[2], Argv[3]);
  std::vector<int> Counts;
  for (int I = 1; I < Argc; ++I)
    Counts.push_back(std::atoi(Argv[I]));
  if (Counts.empty())
    Counts = {100000};
  const char *Base = std::getenv("TMPDIR");
  std::string Template = std::string(Base ? Base : "/tmp") + "/hv-verify-bench.XXXXXX";
  if (!mkdtemp(Template.data()))
    return 1;
  fs::path Dir(Template);
  for (int Objects : Counts) {
    fs::remove_all(Dir / "sqlite");
    fs::create_directories(Dir / "sqlite");
    Bench(CatalogueProduct::SQLite,
          SqliteConnectionString((Dir / "sqlite" / "catalogue.db").string()), Dir / "sqlite",
          Objects);
    if (std::optional<std::string> Maria =
            CatalogueConnectionString(CatalogueProduct::MariaDB, "")) {
      fs::remove_all(Dir / "mariadb");
      fs::create_directories(Dir / "mariadb");
      Bench(CatalogueProduct::MariaDB, *Maria, Dir / "mariadb", Objects);
    }
  }
  fs::remove_all(Dir);
  return 0;
}
