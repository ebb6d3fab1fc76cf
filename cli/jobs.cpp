//===- cli/jobs.cpp - Several volumes at once (--jobs) -------------------===//

#include "cli/jobs.h"

#include "cli/args.h"
#include "cli/console.h"
#include "cli/session.h"
#include "export/names.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

// This is passed to execve, so that the worker runs with the starting process's environment
// unchanged.
extern char **environ;

namespace {

// How long the loop waits for output before it looks at Ctrl-C again; a
// signal normally ends the wait at once.
constexpr int kPollMs = 200;

// Index is the worker's slot in Outcomes. Fd is the read end of the pipe and becomes -1 at end of
// output, which marks the worker for Finish. Buffer holds bytes that do not yet make a whole
// frame.
struct TWorker {
  size_t Index = 0;
  int32_t Volume = 0;
  pid_t Pid = -1;
  int Fd = -1;
  std::string Buffer;
  TProgressFigures Figures;
  bool OnBoard = false;
  bool Signalled = false;
  int32_t Skipped = 0; // from the closing message of a partial export
};

// readlink does not terminate the path, so the returned length is used. An empty path makes every
// Start fail.
std::string SelfPath() {
  char Path[PATH_MAX];
  ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (Length <= 0)
    return {};
  return std::string(Path, size_t(Length));
}

class CJobsRun {
public:
  // Outcomes has a slot for every volume and is cut in Run to those that started. A volume whose
  // worker could not start keeps the default Failed.
  explicit CJobsRun(const TJobs &J) : J(J), Outcomes(J.Volumes.size()) {}
  std::vector<TJobResult> Run();

private:
  bool Start(TWorker &W);
  void Read(TWorker &W);
  bool Drain(TWorker &W);
  TJobResult Finish(TWorker &W);
  void Board();
  void Say(const TWorker &W, const std::string &Text) {
    J.Sink->ShowMessage(VolumePrefix(W.Volume) + Text);
  }

  const TJobs &J;
  std::vector<TJobResult> Outcomes;
  std::vector<TWorker> Running;
  std::string Program = SelfPath();
};

// The worker is the same program with one volume; it dies with this process
// (a second Ctrl-C, a kill) and stays out of the terminal's process group,
// so that Ctrl-C reaches it once, forwarded from here.
bool CJobsRun::Start(TWorker &W) {
  std::vector<std::string> Args = {"hvexport", "export",    std::to_string(W.Volume),
                                   "--to",     J.ExportDir, kWorkerArgument};
  if (J.Dsn)
    Args.insert(Args.end(), {"--dsn", *J.Dsn});
  if (J.Manifest)
    Args.push_back("--manifest");
  if (J.KeepGoing)
    Args.push_back("--keep-going");
  // These pointers point into Args, which outlives the execve call.
  std::vector<char *> Argv;
  for (std::string &A : Args)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  int Fds[2];
  // O_CLOEXEC closes both ends in the worker at exec. The copy that dup2 makes on stdout does not
  // carry the flag, so only it survives.
  if (Program.empty() || pipe2(Fds, O_CLOEXEC) != 0)
    return false;
  // Flushed before the fork so that buffered output is not written twice, once by each process.
  std::fflush(nullptr);
  const pid_t Parent = getpid();
  const pid_t Pid = fork();
  if (Pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG cannot catch a parent that died before the call, so the parent's pid is
    // checked again afterwards.
    if (getppid() != Parent)
      _exit(127);
    if (dup2(Fds[1], STDOUT_FILENO) < 0)
      _exit(127);
    execve(Program.c_str(), Argv.data(), environ);
    _exit(127);
  }
  // The parent must close the write end, or the read end would never reach end of file when the
  // worker exits.
  close(Fds[1]);
  if (Pid < 0) {
    close(Fds[0]);
    return false;
  }
  W.Pid = Pid;
  W.Fd = Fds[0];
  W.Figures.Volume = W.Volume;
  return true;
}

// Only workers that have sent a P frame get a line.
void CJobsRun::Board() {
  std::vector<TProgressFigures> Lines;
  for (const TWorker &W : Running)
    if (W.OnBoard)
      Lines.push_back(W.Figures);
  J.Console->ShowBoard(Lines);
}

// Shows the whole frames of the buffer; false when it holds no frame.
bool CJobsRun::Drain(TWorker &W) {
  for (;;) {
    char Kind = 0;
    std::string Text;
    long Used = ConsoleFrames::Parse(W.Buffer, Kind, Text, W.Figures);
    if (Used == 0)
      return true;
    if (Used < 0)
      return false;
    W.Buffer.erase(0, size_t(Used));
    if (Kind == 'M') {
      // The skipped count is taken from the worker's closing message, since its exit status
      // carries only the outcome.
      int32_t Volume = 0, Skipped = 0;
      if (std::sscanf(Text.c_str(), "Export of volume %d incomplete: %d of", &Volume, &Skipped) ==
          2)
        W.Skipped = Skipped;
      Say(W, Text);
    } else if (Kind == 'P') {
      W.OnBoard = true;
      Board();
    } else if (W.OnBoard) {
      W.OnBoard = false;
      J.Console->BoardLineEnded(W.Figures);
    }
  }
}

// EINTR leaves the descriptor open for the next poll. End of file or any other error closes it,
// and Run then calls Finish. Unparsable bytes are reported and dropped while the worker goes on.
void CJobsRun::Read(TWorker &W) {
  char Chunk[65536];
  ssize_t Got = read(W.Fd, Chunk, sizeof Chunk);
  if (Got < 0 && errno == EINTR)
    return;
  if (Got > 0) {
    W.Buffer.append(Chunk, size_t(Got));
    if (Drain(W))
      return;
    Say(W, "Unreadable report from the export process");
    W.Buffer.clear();
    return;
  }
  close(W.Fd);
  W.Fd = -1;
}

// The worker closed its end: its exit status is the volume's outcome.
TJobResult CJobsRun::Finish(TWorker &W) {
  // Bytes left in the buffer are an incomplete frame and are shown as they are.
  if (!W.Buffer.empty())
    Say(W, W.Buffer);
  if (W.OnBoard)
    J.Console->BoardLineEnded(W.Figures);
  W.OnBoard = false;
  int Status = 0;
  while (waitpid(W.Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(Status)) {
    // 127 is the code the child exits with when its setup or execve fails. Any exit code other
    // than ok or partial counts as Failed.
    if (WEXITSTATUS(Status) == 127)
      Say(W, "Cannot start the export process " + Program);
    if (WEXITSTATUS(Status) == kExitOk)
      return {TRunOutcome::Complete, 0};
    if (WEXITSTATUS(Status) == kExitPartial)
      return {TRunOutcome::Partial, W.Skipped};
    return {};
  }
  Say(W, "Export process ended by signal " + std::to_string(WTERMSIG(Status)));
  return {};
}

std::vector<TJobResult> CJobsRun::Run() {
  size_t Next = 0;
  for (;;) {
    // SIGINT is forwarded to each worker once. Signalled stops a repeat, because the worker's
    // handler is one-shot and a second signal would kill it.
    const bool Stop = J.Interrupted();
    for (TWorker &W : Running) {
      if (Stop && !W.Signalled)
        kill(W.Pid, SIGINT);
      W.Signalled = W.Signalled || Stop;
    }
    while (!Stop && Running.size() < size_t(J.Jobs) && Next < J.Volumes.size()) {
      TWorker W;
      W.Index = Next;
      W.Volume = J.Volumes[Next++];
      if (Start(W)) {
        Running.push_back(std::move(W));
      } else {
        Say(W, std::string("Cannot start the export process: ") + std::strerror(errno));
      }
    }
    if (Running.empty())
      break;
    std::vector<pollfd> Fds;
    for (const TWorker &W : Running)
      Fds.push_back({W.Fd, POLLIN, 0});
    // A timeout or an interrupted poll goes round again so that Ctrl-C is noticed.
    if (poll(Fds.data(), Fds.size(), kPollMs) <= 0)
      continue;
    // Fds and Running share their order here, because Running changes only after the reads.
    for (size_t I = 0; I < Fds.size(); ++I)
      if (Fds[I].revents)
        Read(Running[I]);
    // The loop counts down so that erasing a worker does not shift those still to be visited.
    for (size_t I = Running.size(); I-- > 0;) {
      if (Running[I].Fd >= 0)
        continue;
      Outcomes[Running[I].Index] = Finish(Running[I]);
      Running.erase(Running.begin() + long(I));
      Board();
    }
  }
  Outcomes.resize(Next);
  return Outcomes;
}

} // namespace

std::string VolumePrefix(int32_t Volume) { return VolumeDirName(Volume) + ": "; }

std::vector<TJobResult> ExportInWorkers(const TJobs &Jobs) { return CJobsRun(Jobs).Run(); }
