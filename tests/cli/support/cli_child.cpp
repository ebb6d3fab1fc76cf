//===- tests/cli/support/cli_child.cpp - hvexport as a child process ------===//
#include "tests/cli/support/cli_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <cerrno>

namespace {

// Closes the descriptor only if it is open, and always leaves it at -1, so a second call or a call
// on one never opened does nothing.
void CloseFd(int &Fd) {
  if (Fd >= 0)
    close(Fd);
  Fd = -1;
}

} // namespace

// A child that Finish never reaped is killed and waited for, so a failing test leaves no process
// or zombie behind; Finish sets Pid to -1, so an id already reaped is never signalled here.
CChild::~CChild() {
  if (Pid > 0) {
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
  CloseFd(OutFd);
  CloseFd(ErrFd);
}

bool CChild::Start(const std::string &Program, const std::vector<std::string> &Args) {
  int Out[2], Err[2];
  // O_CLOEXEC keeps all four pipe ends out of the executed program; dup2 clears the flag on its
  // copies, so the child keeps only descriptors 1 and 2, and the parent sees end of file once they
  // close.
  if (pipe2(Out, O_CLOEXEC) != 0)
    return false;
  if (pipe2(Err, O_CLOEXEC) != 0) {
    close(Out[0]), close(Out[1]);
    return false;
  }
  // The argument array is built before fork, so the child only calls dup2, open, execv and _exit;
  // its pointers stay valid because Program and Args outlive the exec.
  std::vector<char *> Argv{const_cast<char *>(Program.c_str())};
  for (const std::string &A : Args)
    Argv.push_back(const_cast<char *>(A.c_str()));
  Argv.push_back(nullptr);
  Pid = fork();
  if (Pid == 0) {
    dup2(Out[1], STDOUT_FILENO);
    dup2(Err[1], STDERR_FILENO);
    // Standard input is /dev/null, so a program that reads input sees end of file at once instead
    // of waiting on the test's terminal.
    int Null = open("/dev/null", O_RDONLY);
    dup2(Null, STDIN_FILENO);
    execv(Program.c_str(), Argv.data());
    // Reached only when execv fails: status 127 is what Finish then reports, and _exit skips the
    // buffers and exit handlers copied from the parent.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads would never see end of file.
  close(Out[1]);
  close(Err[1]);
  OutFd = Out[0];
  ErrFd = Err[0];
  // When fork fails, the read ends are closed as well and Start returns false.
  if (Pid < 0) {
    CloseFd(OutFd);
    CloseFd(ErrFd);
  }
  return Pid > 0;
}

// Waits for output on either pipe and appends it; false once both ended.
bool CChild::ReadSome() {
  // poll ignores an entry whose descriptor is negative, so a stream already at its end is skipped
  // while the other one is still waited on.
  pollfd Fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
  if (OutFd < 0 && ErrFd < 0)
    return false;
  // An interrupted poll returns true so the caller loops again; any other poll error ends reading.
  if (poll(Fds, 2, -1) < 0)
    return errno == EINTR;
  int *Owners[2] = {&OutFd, &ErrFd};
  std::string *Sinks[2] = {&Result.Out, &Result.Err};
  for (int I = 0; I < 2; ++I) {
    // POLLHUP and POLLERR also lead to a read, which then returns 0 or fails, and that stream is
    // closed.
    if (*Owners[I] < 0 || !(Fds[I].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    char Buffer[4096];
    ssize_t N = read(*Owners[I], Buffer, sizeof Buffer);
    if (N > 0)
      Sinks[I]->append(Buffer, size_t(N));
    else if (N == 0 || errno != EINTR)
      CloseFd(*Owners[I]);
  }
  return true;
}

// Only stdout is searched, though stderr is collected along with it.
bool CChild::WaitForOutput(const std::string &Text) {
  while (Result.Out.find(Text) == std::string::npos)
    if (!ReadSome())
      return false;
  return true;
}

void CChild::Kill(int Signal) {
  if (Pid > 0)
    kill(Pid, Signal);
}

// Both pipes are drained before waitpid, so a child blocked on a full pipe can still finish;
// ExitCode stays -1 after death by a signal, and Signal stays 0 after a normal exit.
TChildResult CChild::Finish() {
  while (ReadSome()) {
  }
  int Status = 0;
  if (Pid > 0 && waitpid(Pid, &Status, 0) == Pid) {
    if (WIFEXITED(Status))
      Result.ExitCode = WEXITSTATUS(Status);
    if (WIFSIGNALED(Status))
      Result.Signal = WTERMSIG(Status);
  }
  Pid = -1;
  return Result;
}

const char *HvexportPath() { return HV_HVEXPORT_PATH; }

// A child that cannot be started gives a default result: ExitCode -1, Signal 0, no output.
TChildResult RunHvexport(const std::vector<std::string> &Args) {
  CChild Child;
  if (!Child.Start(HvexportPath(), Args))
    return {};
  return Child.Finish();
}

// forkpty makes the pseudo terminal, Columns wide and 40 rows, the child's stdin, stdout and
// stderr, so everything lands in Out and Err stays empty.
TChildResult RunHvexportOnTerminal(const std::vector<std::string> &Args, unsigned short Columns) {
  winsize Size{};
  Size.ws_col = Columns;
  Size.ws_row = 40;
  std::vector<char *> Argv;
  // Argv points into Words, which must stay alive until execv; argv[0] is "hvexport", not the
  // program's path.
  std::vector<std::string> Words = {"hvexport"};
  Words.insert(Words.end(), Args.begin(), Args.end());
  for (std::string &Word : Words)
    Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  const char *Program = HvexportPath();
  int Master = -1;
  pid_t Pid = forkpty(&Master, nullptr, nullptr, &Size);
  if (Pid < 0)
    return {};
  if (Pid == 0) {
    execv(Program, Argv.data());
    _exit(127);
  }
  TChildResult Result;
  char Chunk[4096];
  // Reading stops at the first read that returns 0 or fails, which is how the master shows that no
  // process holds the terminal any more.
  for (ssize_t Got; (Got = read(Master, Chunk, sizeof Chunk)) > 0;)
    Result.Out.append(Chunk, size_t(Got));
  close(Master);
  int Status = 0;
  // If waitpid fails, the output is still returned, with ExitCode -1.
  if (waitpid(Pid, &Status, 0) != Pid)
    return Result;
  if (WIFEXITED(Status))
    Result.ExitCode = WEXITSTATUS(Status);
  else if (WIFSIGNALED(Status))
    Result.Signal = WTERMSIG(Status);
  return Result;
}

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// Keys are paths relative to Dir, and the map's sorted order lets two snapshots be compared with
// ==; files are read in binary, so their bytes are kept unchanged.
std::map<std::string, std::string> Tree(const std::string &Dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> Files;
  for (const auto &Entry : fs::recursive_directory_iterator(Dir))
    if (Entry.is_regular_file()) {
      std::ifstream In(Entry.path(), std::ios::binary);
      Files[fs::relative(Entry.path(), Dir).string()].assign(std::istreambuf_iterator<char>(In),
                                                             std::istreambuf_iterator<char>());
    }
  return Files;
}

std::vector<TDemoVolume> ThreeVolumes() {
  return {{1, 24, 6, true}, {2, 40, 6, true}, {3, 16, 6, true}};
}

// The catalogue and the data source both get Connection; an empty string means MakeDemoArchive
// returned 0.
std::string MakeCliArchive(const std::string &PrefixDir, const std::string &Connection,
                           std::vector<TDemoVolume> Volumes) {
  TDemoArchive Archive;
  Archive.Prefix = PrefixDir;
  Archive.Catalogue = Connection;
  Archive.Dsn = Connection;
  Archive.Volumes = std::move(Volumes);
  std::string Error;
  return MakeDemoArchive(Archive, Error) == 0 ? std::string() : Error;
}
