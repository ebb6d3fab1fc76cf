//===- bench/export/files_bench.cpp - The export's file work against its floor ===//
#include "bench/export/files_bench.h"
#include "export/extract.h"

#include "bench/common/floors.h"
#include "bench/common/volume.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Copies Rec.Size bytes from Image at Rec.Position to Out's current offset, one piece of at most
// kCopyBufferSize per pread/write pair; a short read or short write ends the copy as a failure,
// with no retry of the rest.
bool CopyWithPread(int Image, int Out, char *Buffer, const TLayoutRecord &Rec) {
  int64_t Done = 0;
  while (Done < Rec.Size) {
    size_t Piece = static_cast<size_t>(std::min<int64_t>(Rec.Size - Done, kCopyBufferSize));
    if (::pread(Image, Buffer, Piece, Rec.Position + Done) != static_cast<ssize_t>(Piece) ||
        ::write(Out, Buffer, Piece) != static_cast<ssize_t>(Piece))
      return false;
    Done += static_cast<int64_t>(Piece);
  }
  return true;
}

// Leaves the copy to copy_file_range: the call advances At itself, and the null out-offset makes
// Out's own file offset move, so each round only shrinks Left.
bool CopyInKernel(int Image, int Out, const TLayoutRecord &Rec) {
  loff_t At = Rec.Position;
  size_t Left = static_cast<size_t>(Rec.Size);
  while (Left > 0) {
    ssize_t N = ::copy_file_range(Image, &At, Out, nullptr, Left, 0);
    // A return of zero, the image ending before Size bytes, counts as failure; looping on it would
    // never finish.
    if (N <= 0)
      return false;
    Left -= static_cast<size_t>(N);
  }
  return true;
}

// Every object of the layout file into a file of its own below Dir/out,
// then all of it to disk.
bool Floor(const fs::path &Dir, const char *ImageName, const char *LayoutName, bool Kernel) {
  int Image = ::open((Dir / ImageName).c_str(), O_RDONLY | O_CLOEXEC);
  std::FILE *Layout = std::fopen((Dir / LayoutName).c_str(), "rb");
  // Anonymous mapping so the buffer is page-aligned and zero-filled; it is mapped on both paths,
  // though only the pread path uses it.
  void *Buffer =
      mmap(nullptr, kCopyBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  fs::path VolumeDir = Dir / "out" / "V0000000007";
  fs::create_directories(VolumeDir);
  int DirFd = ::open(VolumeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Ok gates the copying; each resource is still released below on its own check, so a partial
  // open leaks nothing.
  bool Ok = Image >= 0 && Layout && Buffer != MAP_FAILED && DirFd >= 0;
  TLayoutRecord Rec;
  // Records are read whole; a trailing partial record ends the loop without turning Ok false.
  while (Ok && std::fread(&Rec, sizeof Rec, 1, Layout) == 1) {
    int Out = ::openat(DirFd, LayoutFileName(Rec).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                       0644);
    Ok = Out >= 0 && (Kernel ? CopyInKernel(Image, Out, Rec)
                             : CopyWithPread(Image, Out, static_cast<char *>(Buffer), Rec));
    // Out is closed even after a failed copy, and a failed close also makes the phase fail.
    if (Out >= 0)
      Ok = ::close(Out) == 0 && Ok;
  }
  // syncfs flushes the whole filesystem holding the output directory, and fsync on the directory
  // makes the new entries durable; both are skipped once anything has failed.
  Ok = Ok && ::syncfs(DirFd) == 0 && ::fsync(DirFd) == 0;
  if (DirFd >= 0)
    ::close(DirFd);
  if (Buffer != MAP_FAILED)
    munmap(Buffer, kCopyBufferSize);
  if (Layout)
    std::fclose(Layout);
  if (Image >= 0)
    ::close(Image);
  return Ok;
}

// Calls by name, and their total, from the summary strace -c writes: per
// line the share, seconds, usecs/call, calls, errors (left empty when none)
// and the name last.
bool ReadStraceSummary(const fs::path &Path, std::map<std::string, long> &Calls, long &Total) {
  std::ifstream In(Path);
  std::string Line;
  // Starting at -1 makes a summary without a total line count as a failure.
  Total = -1;
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    std::vector<std::string> Items;
    for (std::string Item; Fields >> Item;)
      Items.push_back(Item);
    // Items[3] is the calls column with or without the errors column, since errors sits after it.
    // Header and dashed lines fail the digit test, e.g. "calls" or "---------".
    if (Items.size() < 5 || !std::isdigit(static_cast<unsigned char>(Items[3][0])))
      continue;
    long Count = std::atol(Items[3].c_str());
    if (Items.back() == "total")
      Total = Count;
    else
      Calls[Items.back()] = Count;
  }
  // A total of zero fails as well.
  return Total > 0;
}

void ReportSyscalls(const fs::path &Dir, int Objects) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) {
    std::printf("  system calls: strace not installed, not counted\n");
    return;
  }
  fs::path Summary = Dir / "strace.txt";
  // Re-runs this same executable through /proc/self's exe path as the export phase on Dir,
  // following forked children with -f, with its output discarded.
  std::string Command = "strace -c -f -o '" + Summary.string() + "' '/proc/" +
                        std::to_string(getpid()) + "/exe' --phase export '" + Dir.string() +
                        "' >/dev/null";
  // The files of the phase before go now, so that the counted process
  // finds nothing to remove.
  fs::remove_all(Dir / "out");
  ::sync();
  std::map<std::string, long> Calls;
  long Total = 0;
  if (std::system(Command.c_str()) != 0 || !ReadStraceSummary(Summary, Calls, Total)) {
    std::printf("  system calls: the counted run failed\n");
    return;
  }
  // The calls of the object files; the rest is the catalogue's and the
  // run's own start and end.
  const char *const FileCalls[] = {"openat", "copy_file_range", "pread64", "write",     "close",
                                   "unlink", "unlinkat",        "flock",   "ftruncate", "lseek"};
  long FileTotal = 0;
  std::string Detail;
  for (const char *Name : FileCalls) {
    // Checking count first keeps operator[] from inserting zero entries into Calls.
    long Count = Calls.count(Name) ? Calls[Name] : 0;
    FileTotal += Count;
    if (Count > 0) {
      char Item[64];
      std::snprintf(Item, sizeof Item, " %s %.2f", Name, double(Count) / Objects);
      Detail += Item;
    }
  }
  std::printf("  system calls per object (strace -c -f, one export run): %.2f in all "
              "(goal: at most 8 per stored object, 12 per compressed one, 9 in all at "
              "one tenth compressed)\n",
              double(Total) / Objects);
  std::printf("    file calls %.2f:%s\n", double(FileTotal) / Objects, Detail.c_str());
  std::string Rest;
  for (const auto &[Name, Count] : Calls) {
    bool IsFile = false;
    for (const char *F : FileCalls)
      IsFile = IsFile || Name == F;
    // Integer division sets the threshold: with 1000 objects only calls made at least 100 times,
    // 0.10 per object, are listed; below 10 objects the threshold is 0 and every call is listed.
    if (!IsFile && Count >= Objects / 10) {
      char Item[64];
      std::snprintf(Item, sizeof Item, " %s %.2f", Name.c_str(), double(Count) / Objects);
      Rest += Item;
    }
  }
  std::printf("    others %.2f (the catalogue's per-object queries):%s\n",
              double(Total - FileTotal) / Objects, Rest.c_str());
  // The summary is removed only after a successful count; the early returns leave it in place.
  fs::remove(Summary);
}

} // namespace

bool IsFilePhase(const std::string &Phase) {
  // The phases RunFilePhase serves.
  return Phase == "floor" || Phase == "output" || Phase == "copy";
}

bool RunFilePhase(const std::string &Phase, const fs::path &Dir) {
  // The output floor copies with pread/write from its own image and layout; "copy" uses the kernel
  // copy, and "floor" or any other phase uses pread/write over volume.rer.
  if (Phase == "output")
    return Floor(Dir, "output.img", "output.bin", false);
  return Floor(Dir, "volume.rer", "layout.bin", Phase == "copy");
}

void ReportFileFigures(const fs::path &Dir, int Objects, const TFileRounds &Rounds) {
  const double Floor = Median(Rounds.Floor), Output = Median(Rounds.Output);
  if (!Rounds.Floor.empty()) {
    std::printf("  %-12s %8.2f s  pread/write per object, then syncfs: the data on disk\n", "floor",
                Floor);
    if (!Rounds.Export.empty())
      std::printf("  export / floor = %.2f (goal: at most %.1f)\n",
                  MedianRatio(Rounds.Export, Rounds.Floor), Objects >= 100000 ? 1.1 : 1.2);
    if (!Rounds.Io.empty())
      std::printf("  bringing the data to disk: %.2f s of the floor (floor - I/O floor)\n",
                  Floor - Median(Rounds.Io));
  }
  if (!Rounds.Output.empty()) {
    std::printf("  %-12s %8.2f s  the floor over the bytes the export writes (compressed objects "
                "expanded)\n",
                "output floor", Output);
    if (!Rounds.Export.empty())
      std::printf("  export / output floor = %.2f\n", MedianRatio(Rounds.Export, Rounds.Output));
  }
  // Printed only with floor rounds present, since the ratio divides by them.
  if (!Rounds.Copy.empty() && !Rounds.Floor.empty())
    std::printf("  %-12s %8.2f s  copy_file_range per object, then syncfs; copy / floor = %.2f\n",
                "kernel copy", Median(Rounds.Copy), MedianRatio(Rounds.Copy, Rounds.Floor));
  // Counted unless $HV_BENCH_PHASES names the phases to run without
  // "syscalls".
  if (Wanted("HV_BENCH_PHASES", "syscalls"))
    ReportSyscalls(Dir, Objects);
}
