//===- bench/export/limits.cpp - The machine's limits for an export ------===//
#include "bench/export/limits.h"

#include "bench/common/floors.h"
#include "bench/common/quiet_host.h"
#include "bench/common/volume.h"
#include "compress/compress.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace fs = std::filesystem;

namespace {

constexpr size_t kWriteSize = 8388608;
// Room for any expansion of the benchmark's samples.
constexpr size_t kExpandRoom = 16777216;

// The volume directory the export writes, made afresh by the phase's start.
fs::path VolumeDir(const fs::path &Dir) {
  char Name[16];
  std::snprintf(Name, sizeof Name, "V%010d", kBenchVolume);
  return Dir / "out" / Name;
}

std::vector<TLayoutRecord> ReadLayout(const fs::path &Path) {
  std::vector<TLayoutRecord> Records;
  std::FILE *File = std::fopen(Path.c_str(), "rb");
  if (!File)
    return Records;
  TLayoutRecord Rec;
  while (std::fread(&Rec, sizeof Rec, 1, File) == 1)
    Records.push_back(Rec);
  std::fclose(File);
  return Records;
}

// The export's bytes from memory to one file, then to disk.
bool BytesLimit(const fs::path &Dir, double &Synced) {
  std::error_code Error;
  const uint64_t Total = fs::file_size(Dir / "output.img", Error);
  const fs::path Target = VolumeDir(Dir);
  fs::create_directories(Target, Error);
  void *Buffer =
      mmap(nullptr, kWriteSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Error || Buffer == MAP_FAILED)
    return false;
  // Bytes that are not all zero, in every page, so that nothing is shared
  // or skipped on the way.
  uint64_t State = 0x9E3779B97F4A7C15ull;
  for (uint64_t *Word = static_cast<uint64_t *>(Buffer), *End = Word + kWriteSize / 8; Word < End;
       ++Word) {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    *Word = State;
  }
  int Out = ::open((Target / "bytes.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool Ok = Out >= 0;
  for (uint64_t Done = 0; Ok && Done < Total;) {
    size_t Piece = static_cast<size_t>(std::min<uint64_t>(Total - Done, kWriteSize));
    ssize_t Wrote = ::write(Out, Buffer, Piece);
    Ok = Wrote > 0;
    Done += Ok ? static_cast<uint64_t>(Wrote) : 0;
  }
  const Clock::time_point Sync = Clock::now();
  Ok = Ok && ::fsync(Out) == 0;
  Synced = SecondsSince(Sync);
  if (Out >= 0)
    Ok = ::close(Out) == 0 && Ok;
  munmap(Buffer, kWriteSize);
  return Ok;
}

// An empty file for each object, named as the export names it, in one
// directory; then all of it to disk, as the export's end brings its files.
bool FilesLimit(const fs::path &Dir, double &Synced) {
  const std::vector<TLayoutRecord> Records = ReadLayout(Dir / "output.bin");
  const fs::path Target = VolumeDir(Dir);
  std::error_code Error;
  fs::create_directories(Target, Error);
  int DirFd = Error ? -1 : ::open(Target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool Ok = DirFd >= 0 && !Records.empty();
  for (size_t I = 0; Ok && I < Records.size(); ++I) {
    int Out = ::openat(DirFd, LayoutFileName(Records[I]).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Ok = Out >= 0 && ::close(Out) == 0;
  }
  const Clock::time_point Sync = Clock::now();
  Ok = Ok && ::syncfs(DirFd) == 0 && ::fsync(DirFd) == 0;
  Synced = SecondsSince(Sync);
  if (DirFd >= 0)
    ::close(DirFd);
  return Ok;
}

// Every compressed object read from the image and expanded in memory.
bool ExpandAll(const fs::path &Dir) {
  const std::vector<TLayoutRecord> Records = ReadLayout(Dir / "layout.bin");
  int Image = ::open((Dir / "volume.rer").c_str(), O_RDONLY | O_CLOEXEC);
  std::unique_ptr<char[]> Room(new (std::nothrow) char[kExpandRoom]);
  std::vector<char> Stored;
  bool Ok = Image >= 0 && Room && !Records.empty();
  for (size_t I = 0; Ok && I < Records.size(); ++I) {
    const TLayoutRecord &Rec = Records[I];
    if (Rec.Class != 8185)
      continue;
    Stored.resize(static_cast<size_t>(Rec.Size));
    size_t Expanded = 0;
    Ok = ::pread(Image, Stored.data(), Stored.size(), Rec.Position) ==
         static_cast<ssize_t>(Stored.size());
    // A sample that does not expand is written as stored by the export
    // too; only a failed read ends the phase.
    if (Ok)
      ExplodeInto(Stored.data(), Stored.size(), Room.get(), kExpandRoom, &Expanded);
  }
  if (Image >= 0)
    ::close(Image);
  return Ok;
}

unsigned UsableCores() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) == 0)
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&Set)));
  return std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
}

double Lowest(const std::vector<double> &Values) {
  return Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end());
}

double Highest(const std::vector<double> &Values) {
  return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
}

// "median (lowest-highest)" of a phase's rounds.
void PrintSpread(const char *What, const std::vector<double> &Seconds) {
  std::printf("  %-12s %8.2f s (%.2f-%.2f)", What, Median(Seconds), Lowest(Seconds),
              Highest(Seconds));
}

} // namespace

bool IsLimitPhase(const std::string &Phase) {
  return Phase == "bytes" || Phase == "files" || Phase == "expand";
}

bool RunLimitPhase(const std::string &Phase, const fs::path &Dir, double &Synced) {
  Synced = 0;
  return Phase == "bytes"   ? BytesLimit(Dir, Synced)
         : Phase == "files" ? FilesLimit(Dir, Synced)
                            : ExpandAll(Dir);
}

void ReportLimits(const TLimitRounds &R, const TLimitCase &Case) {
  if (!R.Bytes.empty()) {
    PrintSpread("bytes limit", R.Bytes);
    std::printf("  %7.1f MB/s  system %.2f s: %.1f MB to one file, then fsync (%.2f s)\n",
                Case.WrittenBytes / 1e6 / Median(R.Bytes), Median(R.BytesSystem),
                Case.WrittenBytes / 1e6, Median(R.BytesSynced));
  }
  if (!R.Files.empty()) {
    PrintSpread("files limit", R.Files);
    std::printf("  %7.0f files/s  system %.2f s: %d empty files in one directory, then syncfs "
                "(%.2f s)\n",
                Case.Objects / Median(R.Files), Median(R.FilesSystem), Case.Objects,
                Median(R.FilesSynced));
  }
  if (R.Export.empty())
    return;
  PrintSpread("export", R.Export);
  std::printf("  user %.2f s  system %.2f s\n", Median(R.ExportUser), Median(R.ExportSystem));
  // Each round's export over the larger of that round's limits: the three
  // phases run one after the other, so a change in the machine's load
  // between rounds falls on all of them.
  std::vector<double> Ratios;
  int FilesLarger = 0;
  const size_t Rounds = std::min({R.Export.size(), R.Bytes.size(), R.Files.size()});
  for (size_t I = 0; I < Rounds; ++I) {
    const double Larger = std::max(R.Bytes[I], R.Files[I]);
    FilesLarger += R.Files[I] >= R.Bytes[I];
    if (Larger > 0)
      Ratios.push_back(R.Export[I] / Larger);
  }
  if (!Ratios.empty())
    std::printf("  limit ratio, export / larger limit = %.2f (rounds %.2f-%.2f; the larger: files "
                "in %d of %zu rounds) (goal: at most %.1f)\n",
                Median(Ratios), Lowest(Ratios), Highest(Ratios), FilesLarger, Rounds, Case.Goal);
  if (Case.Compressed == 0 || R.ExpandCpu.empty())
    return;
  // The expansions alone, with every core this process may use busy with
  // them, against the file system's larger limit.
  const unsigned Cores = UsableCores();
  const double Expand = Median(R.ExpandCpu);
  std::vector<double> Larger;
  for (size_t I = 0; I < Rounds; ++I)
    Larger.push_back(std::max(R.Bytes[I], R.Files[I]));
  std::printf("  expansion    %8.2f s processor time for %d objects on one thread, %.2f s over "
              "%u cores: %s the larger limit (%.2f s)\n",
              Expand, Case.Compressed, Expand / Cores, Cores,
              Expand / Cores > Median(Larger) ? "above" : "below", Median(Larger));
}
