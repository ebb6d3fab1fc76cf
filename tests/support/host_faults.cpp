//===- tests/support/host_faults.cpp - The C library calls, with faults --===//
//
// Definitions in the test program take the place of the C library's for
// every caller in it (the product's libraries are linked in statically).
// The real call is the next definition after the program's own: the C
// library's, or the sanitizer runtime's interceptor in front of it.
//
//===----------------------------------------------------------------------===//
#include "tests/support/host_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

namespace {

thread_local int copyRangeError = 0;
thread_local bool locksNeedMatchingAccess = false;
thread_local bool likeNfsClients = false;
thread_local std::function<void()> onLockRefused;
thread_local const char *hiddenLibrary = nullptr;
thread_local std::vector<std::string> hiddenRequests;

// Syncs are made by the product's own threads: recorded for the whole
// program.
std::atomic<bool> recordSyncs{false};
std::mutex syncsLock;
std::vector<host_faults::TSync> syncs;

// The next definition of name after this program's; a test program without
// it cannot run at all.
template <class Fn> Fn Next(const char *Name) {
  void *Symbol = dlsym(RTLD_NEXT, Name);
  if (!Symbol)
    std::abort();
  return reinterpret_cast<Fn>(Symbol);
}

bool EndsWith(const char *Path, const char *Name) {
  size_t Length = std::strlen(Path), Want = std::strlen(Name);
  return Length >= Want && std::strcmp(Path + Length - Want, Name) == 0;
}

} // namespace

namespace host_faults {

void FailCopyRange(int Err) { copyRangeError = Err; }

void LocksNeedMatchingAccess(bool Need) { locksNeedMatchingAccess = Need; }

void LikeNfsClients(bool On) { likeNfsClients = On; }
void OnLockRefused(std::function<void()> Action) { onLockRefused = std::move(Action); }

void HideLibrary(const char *Name) {
  hiddenLibrary = Name;
  hiddenRequests.clear();
}

std::vector<std::string> HiddenLibraryRequests() { return hiddenRequests; }

void RecordSyncs(bool On) {
  std::lock_guard<std::mutex> Guard(syncsLock);
  syncs.clear();
  recordSyncs = On;
}

std::vector<TSync> Syncs() {
  std::lock_guard<std::mutex> Guard(syncsLock);
  return syncs;
}

} // namespace host_faults

extern "C" {

ssize_t copy_file_range(int InFd, off64_t *InOff, int OutFd, off64_t *OutOff, size_t Length,
                        unsigned int Flags) {
  using Fn = ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned int);
  static const Fn Real = Next<Fn>("copy_file_range");
  if (copyRangeError != 0) {
    errno = copyRangeError;
    return -1;
  }
  return Real(InFd, InOff, OutFd, OutOff, Length, Flags);
}

int flock(int Fd, int Operation) noexcept {
  using Fn = int (*)(int, int);
  static const Fn Real = Next<Fn>("flock");
  if (likeNfsClients) {
    struct flock Range {};
    int Kind = Operation & ~LOCK_NB;
    Range.l_type = Kind == LOCK_SH ? F_RDLCK : Kind == LOCK_EX ? F_WRLCK : F_UNLCK;
    Range.l_whence = SEEK_SET;
    return fcntl(Fd, (Operation & LOCK_NB) != 0 ? F_OFD_SETLK : F_OFD_SETLKW, &Range);
  }
  if (locksNeedMatchingAccess && (Operation & (LOCK_SH | LOCK_EX)) != 0) {
    int Access = fcntl(Fd, F_GETFL) & O_ACCMODE;
    if (Access == ((Operation & LOCK_EX) != 0 ? O_RDONLY : O_WRONLY)) {
      if (onLockRefused) {
        std::function<void()> Action = std::move(onLockRefused);
        onLockRefused = nullptr;
        Action();
      }
      errno = EBADF;
      return -1;
    }
  }
  return Real(Fd, Operation);
}

ssize_t write(int Fd, const void *Buffer, size_t Count) {
  using Fn = ssize_t (*)(int, const void *, size_t);
  static const Fn Real = Next<Fn>("write");
  int Flags = likeNfsClients && Count > 1 ? fcntl(Fd, F_GETFL) : -1;
  if (Flags < 0 || (Flags & O_APPEND) == 0)
    return Real(Fd, Buffer, Count);
  struct stat St {};
  char Path[64];
  std::snprintf(Path, sizeof Path, "/proc/self/fd/%d", Fd);
  int Plain = fstat(Fd, &St) == 0 ? open(Path, O_WRONLY | O_CLOEXEC) : -1;
  if (Plain < 0)
    return -1;
  const char *Bytes = static_cast<const char *>(Buffer);
  size_t Half = Count / 2;
  ssize_t First = pwrite(Plain, Bytes, Half, St.st_size);
  usleep(200);
  ssize_t Second = First < 0 ? -1 : pwrite(Plain, Bytes + Half, Count - Half, St.st_size + Half);
  int Err = errno;
  close(Plain); // an OFD lock stays: it belongs to the other description
  errno = Err;
  return First < 0 || Second < 0 ? -1 : First + Second;
}

void *dlopen(const char *File, int Mode) noexcept {
  using Fn = void *(*)(const char *, int);
  static const Fn Real = Next<Fn>("dlopen");
  if (hiddenLibrary && File && EndsWith(File, hiddenLibrary)) {
    hiddenRequests.emplace_back(File);
    return nullptr;
  }
  return Real(File, Mode);
}

int syncfs(int Fd) noexcept {
  using Fn = int (*)(int);
  static const Fn Real = Next<Fn>("syncfs");
  if (recordSyncs) {
    struct stat St {};
    fstat(Fd, &St);
    std::lock_guard<std::mutex> Guard(syncsLock);
    syncs.push_back({gettid(), St.st_dev, St.st_ino});
  }
  return Real(Fd);
}

} // extern "C"
