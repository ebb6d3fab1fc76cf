//===- bench/explode/explode_bench.cpp - explode speed against libdynamite -===//
//
// explode_bench FILE...: expands each imploded FILE in memory with our
// libdclexplode.so, streamed through explode's callbacks and straight into
// a buffer through explode_buffer, and, for binary-mode files, with Debian's
// libdynamite, and prints the output rate of each in MB/s (10^6 bytes) and
// their ratio. Each decoder expands the file again and again for at least
// 50 ms of the thread's processor time (so that small files and a busy
// machine still give steady figures), several rounds, and its best round
// counts. libdynamite runs in a child process under an alarm, because it
// hangs on some valid streams; its output is compared with ours. Where both
// literal modes of one original are given ("NAME.ascii-N" beside
// "NAME.binary-N", or "ascii-N.imp" beside "binary-N.imp"), the ASCII
// mode's rate is shown against the binary mode's.
//
//===----------------------------------------------------------------------===//
#include "dclexplode.h"

extern "C" {
#include <libdynamite.h>
}

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<unsigned char>;
constexpr int kRounds = 5;
constexpr double kRoundSeconds = 0.05;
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

// Straight into the output, sized beforehand from the streamed run's result.
bool RunBuffer(TRun &R) {
  size_t Size = R.Out.size();
  unsigned Code = explode_buffer(reinterpret_cast<const char *>(R.In->data()), R.In->size(),
                                 reinterpret_cast<char *>(R.Out.data()), &Size);
  R.Out.resize(Size);
  return Code == DCL_OK;
}

double ThreadSeconds() {
  timespec Now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

// Best output rate of kRounds rounds in MB/s, or a negative value on
// failure; the last run's output is left in Out. Room > 0: each run's
// output starts at that size (for RunBuffer), else empty with that much
// reserved.
double BestRate(const TBytes &In, const std::function<bool(TRun &)> &Decode, TBytes &Out,
                size_t Room = 0) {
  double Best = -1;
  // The room is made once: filling it anew for each run would be timed.
  TBytes Buffer(Room);
  size_t Got = 0;
  for (int Round = 0; Round < kRounds; ++Round) {
    double Start = ThreadSeconds(), Took = 0;
    size_t Bytes = 0;
    TRun R;
    do {
      R = TRun();
      R.In = &In;
      if (Room)
        R.Out = std::move(Buffer);
      else
        R.Out.reserve(Out.capacity());
      if (!Decode(R))
        return -1;
      Bytes += R.Out.size();
      if (Room) {
        Got = R.Out.size();
        Buffer = std::move(R.Out);
        Buffer.resize(Room);
      }
      Took = ThreadSeconds() - Start;
    } while (Took < kRoundSeconds);
    Best = std::max(Best, static_cast<double>(Bytes) / 1e6 / Took);
    if (Room)
      Out.assign(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Got));
    else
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

// The rates of one file: ours streamed, ours into a buffer, libdynamite's
// (negative when not measured).
struct TRates {
  double Stream = -1, Buffer = -1, Dynamite = -1;
};

int Bench(const char *Path, TRates &Rates) {
  TBytes In = ReadFile(Path);
  if (In.size() < 2) {
    std::printf("%s: not an imploded file\n", Path);
    return 1;
  }
  bool Binary = In[0] == 0;
  TBytes Ours;
  Rates.Stream = BestRate(In, RunOurs, Ours);
  std::printf("%s (%s, dictionary %u): %zu bytes in, %zu bytes out\n", Path,
              Binary ? "binary" : "ASCII", 64u << In[1], In.size(), Ours.size());
  if (Rates.Stream < 0) {
    std::printf("  dclexplode   failed\n");
    return 1;
  }
  TBytes Direct;
  Rates.Buffer = BestRate(In, RunBuffer, Direct, std::max<size_t>(Ours.size(), 1));
  std::printf("  dclexplode   %8.1f MB/s streamed, %8.1f MB/s into a buffer%s\n", Rates.Stream,
              Rates.Buffer, Direct == Ours ? "" : " (output differs!)");
  if (Direct != Ours)
    return 1;
  if (!Binary) {
    std::printf("  libdynamite  (no ASCII mode)\n");
    return 0;
  }
  TChildResult Dyn = DynamiteInChild(In, Ours);
  if (!Dyn.Problem.empty() || Dyn.Rate < 0) {
    std::printf("  libdynamite  %s\n", Dyn.Problem.empty() ? "failed" : Dyn.Problem.c_str());
    return 0;
  }
  Rates.Dynamite = Dyn.Rate;
  std::printf("  libdynamite  %8.1f MB/s%s\n", Dyn.Rate, Dyn.Same ? "" : " (output differs!)");
  std::printf("  ratio        %8.2f streamed, %8.2f into a buffer (dclexplode / libdynamite)\n",
              Rates.Stream / Dyn.Rate, Rates.Buffer / Dyn.Rate);
  return Dyn.Same ? 0 : 1;
}

// The binary-mode file of the same original as an ASCII-mode one, by name;
// empty when the name shows no mode.
std::string BinaryTwin(const std::string &Path) {
  size_t At = Path.rfind("ascii-");
  return At == std::string::npos ? "" : Path.substr(0, At) + "binary-" + Path.substr(At + 6);
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc < 2) {
    std::fprintf(stderr, "usage: %s IMPLODED-FILE...\n", Argv[0]);
    return 2;
  }
  int Status = 0;
  std::map<std::string, TRates> All;
  for (int I = 1; I < Argc; ++I)
    Status |= Bench(Argv[I], All[Argv[I]]);
  for (const auto &[Path, Rates] : All) {
    auto Twin = All.find(BinaryTwin(Path));
    if (Twin == All.end() || Rates.Stream < 0 || Twin->second.Stream <= 0)
      continue;
    std::printf("%s: ASCII / binary mode %.2f streamed, %.2f into a buffer\n", Path.c_str(),
                Rates.Stream / Twin->second.Stream, Rates.Buffer / Twin->second.Buffer);
  }
  return Status;
}
