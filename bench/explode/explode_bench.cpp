//===- bench/explode/explode_bench.cpp - explode speed against libdynamite -===//
//
// explode_bench FILE...: expands each imploded FILE in memory with our
// libdclexplode.so and, for binary-mode files, with Debian's libdynamite,
// and prints the output rate of each in MB/s (10^6 bytes) and their ratio.
// Each decoder runs several times and its best run counts. libdynamite runs
// in a child process under an alarm, because it hangs on some valid streams;
// its output is compared with ours.
//
//===----------------------------------------------------------------------===//
#include "dclexplode.h"

extern "C" {
#include <libdynamite.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<unsigned char>;
constexpr int kRuns = 5;
constexpr unsigned kTimeoutSeconds = 120;

// Input and output of one run, both in memory.
struct TRun {
  const TBytes *In = nullptr;
  size_t Offset = 0;
  TBytes Out;
};

size_t Take(TRun &R, void *Buf, size_t Want) {
  size_t N = std::min(Want, R.In->size() - R.Offset);
  std::memcpy(Buf, R.In->data() + R.Offset, N);
  R.Offset += N;
  return N;
}

void Put(TRun &R, const void *Buf, size_t Size) {
  const auto *P = static_cast<const unsigned char *>(Buf);
  R.Out.insert(R.Out.end(), P, P + Size);
}

unsigned OurRead(char *Buf, unsigned *Size, void *Param) {
  return static_cast<unsigned>(Take(*static_cast<TRun *>(Param), Buf, *Size));
}
void OurWrite(char *Buf, unsigned *Size, void *Param) {
  Put(*static_cast<TRun *>(Param), Buf, *Size);
}
size_t DynRead(void *Buf, size_t Size, void *Cookie) {
  return Take(*static_cast<TRun *>(Cookie), Buf, Size);
}
size_t DynWrite(void *Buf, size_t Size, void *Cookie) {
  Put(*static_cast<TRun *>(Cookie), Buf, Size);
  return Size;
}

bool RunOurs(TRun &R) {
  static char Work[DCL_EXPLODE_WORK_SIZE];
  return explode(OurRead, OurWrite, Work, &R) == DCL_OK;
}
bool RunDynamite(TRun &R) { return dynamite_explode(DynRead, DynWrite, &R) == DYNAMITE_SUCCESS; }

// Best output rate over kRuns runs in MB/s, or a negative value on failure;
// the last run's output is left in Out.
double BestRate(const TBytes &In, const std::function<bool(TRun &)> &Decode, TBytes &Out) {
  double Best = -1;
  for (int I = 0; I < kRuns; ++I) {
    TRun R;
    R.In = &In;
    R.Out.reserve(Out.capacity());
    auto Start = std::chrono::steady_clock::now();
    bool Ok = Decode(R);
    std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
    if (!Ok)
      return -1;
    Best = std::max(Best, static_cast<double>(R.Out.size()) / 1e6 / Took.count());
    Out = std::move(R.Out);
  }
  return Best;
}

// Runs libdynamite in a child under an alarm. The child reports its rate
// and whether its output matched ours through a pipe.
struct TChildResult {
  double Rate = -1;
  bool Same = false;
  std::string Problem;
};

TChildResult DynamiteInChild(const TBytes &In, const TBytes &Ours) {
  int Pipe[2];
  if (pipe(Pipe) != 0)
    return {-1, false, "pipe failed"};
  pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    alarm(kTimeoutSeconds);
    TBytes Out;
    Out.reserve(Ours.size());
    TChildResult R;
    R.Rate = BestRate(In, RunDynamite, Out);
    R.Same = Out == Ours;
    bool Sent = write(Pipe[1], &R.Rate, sizeof R.Rate) == sizeof R.Rate &&
                write(Pipe[1], &R.Same, sizeof R.Same) == sizeof R.Same;
    _exit(Sent ? 0 : 1);
  }
  close(Pipe[1]);
  TChildResult R;
  bool Got = read(Pipe[0], &R.Rate, sizeof R.Rate) == sizeof R.Rate &&
             read(Pipe[0], &R.Same, sizeof R.Same) == sizeof R.Same;
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFSIGNALED(Status))
    R.Problem = WTERMSIG(Status) == SIGALRM ? "timed out" : "crashed";
  else if (!Got)
    R.Problem = "no result";
  return R;
}

TBytes ReadFile(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), {});
}

int Bench(const char *Path) {
  TBytes In = ReadFile(Path);
  if (In.size() < 2) {
    std::printf("%s: not an imploded file\n", Path);
    return 1;
  }
  bool Binary = In[0] == 0;
  TBytes Ours;
  double OurRate = BestRate(In, RunOurs, Ours);
  std::printf("%s (%s, dictionary %u): %zu bytes in, %zu bytes out\n", Path,
              Binary ? "binary" : "ASCII", 64u << In[1], In.size(), Ours.size());
  if (OurRate < 0) {
    std::printf("  dclexplode   failed\n");
    return 1;
  }
  std::printf("  dclexplode   %8.1f MB/s\n", OurRate);
  if (!Binary) {
    std::printf("  libdynamite  (no ASCII mode)\n");
    return 0;
  }
  TChildResult Dyn = DynamiteInChild(In, Ours);
  if (!Dyn.Problem.empty() || Dyn.Rate < 0) {
    std::printf("  libdynamite  %s\n", Dyn.Problem.empty() ? "failed" : Dyn.Problem.c_str());
    return 0;
  }
  std::printf("  libdynamite  %8.1f MB/s%s\n", Dyn.Rate, Dyn.Same ? "" : " (output differs!)");
  std::printf("  ratio        %8.2f (dclexplode / libdynamite)\n", OurRate / Dyn.Rate);
  return Dyn.Same ? 0 : 1;
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc < 2) {
    std::fprintf(stderr, "usage: %s IMPLODED-FILE...\n", Argv[0]);
    return 2;
  }
  int Status = 0;
  for (int I = 1; I < Argc; ++I)
    Status |= Bench(Argv[I]);
  return Status;
}
