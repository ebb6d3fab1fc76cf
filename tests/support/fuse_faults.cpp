//===- tests/support/fuse_faults.cpp - Real read errors from the kernel --===//
#include "tests/support/fuse_faults.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Spawned children are given this process's environment.
extern char **environ;

namespace {

// Whether Point is the root of a mount other than its parent's.
bool IsMountPoint(const std::string &Point) {
  // The root of a mount sits on a different device from its parent directory. If either stat fails
  // the path counts as not mounted.
  struct stat Here, Parent;
  if (stat(Point.c_str(), &Here) != 0 ||
      stat((std::filesystem::path(Point) / "..").c_str(), &Parent) != 0)
    return false;
  return Here.st_dev != Parent.st_dev;
}

// Waits up to Ms for Pid to end; true when it did.
bool Reap(pid_t Pid, int Ms, int &Status) {
  // Polls every 10 ms without blocking, so a limit of 5000 ms means about 500 attempts.
  for (int Waited = 0; Waited <= Ms; Waited += 10) {
    if (waitpid(Pid, &Status, WNOHANG) == Pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Args is taken by value because posix_spawn needs writable strings. The child's stderr goes to
// /dev/null. The result is the raw wait status, or -1 when the program could not be started.
int RunQuietly(std::vector<std::string> Args) {
  std::vector<char *> Argv;
  for (std::string &A : Args)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t Pid = -1;
  int Status = -1;
  if (posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) == 0)
    waitpid(Pid, &Status, 0);
  posix_spawn_file_actions_destroy(&Actions);
  return Status;
}

} // namespace

bool TFaultyMount::Mount(const std::string &Source, const std::string &Point,
                         const std::vector<TReadFault> &Faults, std::string &Why) {
  // Unmounting first lets one object be mounted again.
  Unmount();
#ifndef HV_FUSE_FAULTS
  (void)Source, (void)Point, (void)Faults;
  Why = "hv_fuse_faults was not built: libfuse3-dev is not installed";
  return false;
#else
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    Why = "FUSE is not available here: /dev/fuse cannot be opened for reading and writing";
    return false;
  }
  std::error_code Ignored;
  // Errors are ignored here; a missing directory shows up later as a mount that never appears.
  std::filesystem::create_directories(Point, Ignored);
  // Each fault is passed as NAME:START:LENGTH with an optional ":once".
  std::vector<std::string> Args = {HV_FUSE_FAULTS, Source, Point};
  for (const TReadFault &F : Faults)
    Args.push_back(F.Name + ":" + std::to_string(F.Start) + ":" + std::to_string(F.Length) +
                   (F.Once ? ":once" : ""));
  std::vector<char *> Argv;
  for (std::string &A : Args)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  // The child's stderr is kept beside the mount point so a refused mount can report its reason.
  const std::string ErrorLog = Point + ".stderr";
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, ErrorLog.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t Child = -1;
  const int Spawned = posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Spawned != 0) {
    Why = std::string("cannot start ") + HV_FUSE_FAULTS + ": " + std::strerror(Spawned);
    return false;
  }
  // The mount shows as a new device at Point; a process that ends first
  // could not mount (no permission in this container, no fusermount3).
  for (int Waited = 0; Waited < 10000; Waited += 10) {
    // Pid and At are set only on success, so after a failed Mount the object stays unmounted and
    // Unmount does nothing.
    if (IsMountPoint(Point)) {
      Pid = Child;
      At = Point;
      return true;
    }
    int Status = 0;
    if (waitpid(Child, &Status, WNOHANG) == Child) {
      std::ifstream Log(ErrorLog);
      std::stringstream Text;
      Text << Log.rdbuf();
      Why = "FUSE mount refused here: " + Text.str();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After 10 s the child is killed and reaped so it does not stay behind as a zombie.
  kill(Child, SIGKILL);
  int Status = 0;
  waitpid(Child, &Status, 0);
  Why = "FUSE mount did not appear within 10 s";
  return false;
#endif
}

void TFaultyMount::Unmount() {
  if (Pid <= 0)
    return;
  // fusermount3 for a mount of an ordinary user; root may unmount itself.
  if (RunQuietly({"fusermount3", "-u", At}) != 0)
    umount2(At.c_str(), MNT_DETACH);
  // After unmounting, the file system's process should exit by itself. If it has not after 5 s it
  // is killed, and the mount is detached again in case the first attempt failed.
  int Status = 0;
  if (!Reap(Pid, 5000, Status)) {
    kill(Pid, SIGKILL);
    waitpid(Pid, &Status, 0);
    umount2(At.c_str(), MNT_DETACH);
  }
  // Resetting Pid makes Mounted false and a later Unmount do nothing.
  Pid = -1;
}
