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
#include <mutex>

namespace {

thread_local int copyRangeError = 0;
thread_local bool locksNeedMatchingAccess = false;
thread_local bool likeNfsClients = false;
thread_local const char *hiddenLibrary = nullptr;
thread_local std::vector<std::string> hiddenRequests;

// Syncs are made by the product's own threads: recorded for the whole
// program.
std::atomic<bool> recordSyncs{false};
std::mutex syncsLock;
std::vector<host_faults::TSync> syncs;

// The next definition of name after this program's; a test program without
// it cannot run at all.
template <class Fn> Fn Next(const char *name) {
  void *fn = dlsym(RTLD_NEXT, name);
  if (!fn)
    std::abort();
  return reinterpret_cast<Fn>(fn);
}

bool EndsWith(const char *path, const char *name) {
  size_t length = std::strlen(path), want = std::strlen(name);
  return length >= want && std::strcmp(path + length - want, name) == 0;
}

} // namespace

namespace host_faults {

void FailCopyRange(int err) { copyRangeError = err; }

void LocksNeedMatchingAccess(bool need) { locksNeedMatchingAccess = need; }

void LikeNfsClients(bool on) { likeNfsClients = on; }

void HideLibrary(const char *name) {
  hiddenLibrary = name;
  hiddenRequests.clear();
}

std::vector<std::string> HiddenLibraryRequests() { return hiddenRequests; }

void RecordSyncs(bool on) {
  std::lock_guard<std::mutex> guard(syncsLock);
  syncs.clear();
  recordSyncs = on;
}

std::vector<TSync> Syncs() {
  std::lock_guard<std::mutex> guard(syncsLock);
  return syncs;
}

} // namespace host_faults

extern "C" {

ssize_t copy_file_range(int inFd, off64_t *inOff, int outFd, off64_t *outOff, size_t length,
                        unsigned int flags) {
  using Fn = ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned int);
  static const Fn real = Next<Fn>("copy_file_range");
  if (copyRangeError != 0) {
    errno = copyRangeError;
    return -1;
  }
  return real(inFd, inOff, outFd, outOff, length, flags);
}

int flock(int fd, int operation) noexcept {
  using Fn = int (*)(int, int);
  static const Fn real = Next<Fn>("flock");
  if (likeNfsClients) {
    struct flock range {};
    int kind = operation & ~LOCK_NB;
    range.l_type = kind == LOCK_SH ? F_RDLCK : kind == LOCK_EX ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    return fcntl(fd, (operation & LOCK_NB) != 0 ? F_OFD_SETLK : F_OFD_SETLKW, &range);
  }
  if (locksNeedMatchingAccess && (operation & (LOCK_SH | LOCK_EX)) != 0) {
    int access = fcntl(fd, F_GETFL) & O_ACCMODE;
    if (access == ((operation & LOCK_EX) != 0 ? O_RDONLY : O_WRONLY)) {
      errno = EBADF;
      return -1;
    }
  }
  return real(fd, operation);
}

ssize_t write(int fd, const void *buffer, size_t count) {
  using Fn = ssize_t (*)(int, const void *, size_t);
  static const Fn real = Next<Fn>("write");
  int flags = likeNfsClients && count > 1 ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || (flags & O_APPEND) == 0)
    return real(fd, buffer, count);
  struct stat st {};
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int plain = fstat(fd, &st) == 0 ? open(path, O_WRONLY | O_CLOEXEC) : -1;
  if (plain < 0)
    return -1;
  const char *bytes = static_cast<const char *>(buffer);
  size_t half = count / 2;
  ssize_t first = pwrite(plain, bytes, half, st.st_size);
  usleep(200);
  ssize_t second = first < 0 ? -1 : pwrite(plain, bytes + half, count - half, st.st_size + half);
  int err = errno;
  close(plain); // an OFD lock stays: it belongs to the other description
  errno = err;
  return first < 0 || second < 0 ? -1 : first + second;
}

void *dlopen(const char *file, int mode) noexcept {
  using Fn = void *(*)(const char *, int);
  static const Fn real = Next<Fn>("dlopen");
  if (hiddenLibrary && file && EndsWith(file, hiddenLibrary)) {
    hiddenRequests.emplace_back(file);
    return nullptr;
  }
  return real(file, mode);
}

int syncfs(int fd) noexcept {
  using Fn = int (*)(int);
  static const Fn real = Next<Fn>("syncfs");
  if (recordSyncs) {
    struct stat st {};
    fstat(fd, &st);
    std::lock_guard<std::mutex> guard(syncsLock);
    syncs.push_back({gettid(), st.st_dev, st.st_ino});
  }
  return real(fd);
}

} // extern "C"
