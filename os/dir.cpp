//===- os/dir.cpp - A directory held open for the files one writer makes -===//
#include "os/dir.h"

#include "os/internal/flock.h"
#include "os/internal/handle.h"
#include "os/internal/host_error.h"
#include "os/path.h"
#include "os/service.h"

#include <pthread.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

using namespace os_internal;

namespace {

// Host bodies, in posix/dir.inc. They return 0 or the errno; kNotRegular
// stands for an entry that is no regular file.
constexpr int kNotRegular = -1;
namespace host {
int OpenDirectory(const std::string &Path, int &Fd);
int ListNames(int DirFd, std::vector<std::string> &Names);
int CreateNew(int DirFd, const std::string &Name, int &Fd);
int RemoveEntry(int DirFd, const std::string &Name, bool Exclusive);
int OpenRegular(int DirFd, const std::string &Name, int &Fd);
int SyncFileSystem(int DirFd);
int SyncFileSystemOnly(int DirFd);
int ReopenDirectory(int DirFd, int &Fd);
int SameEntry(int Fd, const std::string &Path, bool FollowLast);
int CloseDirectory(int Fd);
bool FitsPath(size_t Length);
} // namespace host

// An entry can be put back under a name between its removal and the
// exclusive creation that follows; the creation tries this often.
constexpr int kCreateRounds = 4;

bool SameButCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z')
      X = static_cast<char>(X + 32);
    if (Y >= 'A' && Y <= 'Z')
      Y = static_cast<char>(Y + 32);
    if (X != Y)
      return false;
  }
  return true;
}

} // namespace

COsDirectory::~COsDirectory() { Close(); }

Status COsDirectory::Open(const char *Path) {
  Close();
  Host = HostPath(Path ? Path : "");
  if (int Err = host::OpenDirectory(Host, Fd)) {
    SetHostError(Err, Host, HostOp::kSearchDirectory);
    Fd = -1;
    return OsLastError();
  }
  std::vector<std::string> Listed;
  if (int Err = host::ListNames(Fd, Listed)) {
    SetHostError(Err, Host);
    Close();
    return OsLastError();
  }
  Names.Reserve(Listed.size());
  for (const std::string &Name : Listed)
    Names.Insert(LowerNameHash(Name));
  return 0;
}

void COsDirectory::Close() {
  if (Fd >= 0)
    host::CloseDirectory(Fd);
  Fd = -1;
  Names.Clear();
}

bool COsDirectory::MayHold(std::string_view Name) const {
  return Names.Contains(LowerNameHash(Name));
}

// A name made through the directory is marked in its own slot of the index.
bool COsDirectory::MadeHere(std::string_view Name) const {
  return Names.Marked(LowerNameHash(Name));
}

// The name as the directory writes it: as given when that entry exists,
// else the entry that matches it but for case. Lists the directory only in
// that second case.
bool COsDirectory::Spelling(std::string_view Name, std::string &Actual) {
  std::vector<std::string> Listed;
  if (host::ListNames(Fd, Listed) != 0)
    return false;
  for (std::string &Entry : Listed) {
    if (Entry == Name)
      return (Actual = std::move(Entry)), true;
  }
  for (std::string &Entry : Listed) {
    if (SameButCase(Entry, Name))
      return (Actual = std::move(Entry)), true;
  }
  return false;
}

// Removes whatever stands under name (in any letter case; actual gets the
// spelling found). ENOENT when nothing does.
int COsDirectory::ClearWay(std::string_view Name, bool Exclusive, std::string &Actual) {
  Actual.assign(Name);
  int Err = host::RemoveEntry(Fd, Actual, Exclusive);
  if (Err == ENOENT && Spelling(Name, Actual))
    Err = host::RemoveEntry(Fd, Actual, Exclusive);
  return Err;
}

void COsDirectory::Fail(int Err, std::string_view Name) const {
  if (Err == EISDIR)
    OsSetLastPlatformError(kErrDirectoryNotSupported);
  else if (Err == kNotRegular)
    OsSetLastPlatformError(kErrCantAccessFile);
  else
    SetHostError(Err, Host + "/" + std::string(Name));
}

OsHandle COsDirectory::Create(std::string_view Name) {
  if (Fd < 0) {
    Fail(EBADF, Name);
    return kNoHandle;
  }
  // The whole path must stay within what the host takes, as it would if
  // the file were opened by its full path.
  if (!host::FitsPath(Host.size() + 1 + Name.size())) {
    Fail(ENAMETOOLONG, Name);
    return kNoHandle;
  }
  const uint64_t Hash = LowerNameHash(Name);
  std::string Actual(Name);
  int NewFd = -1;
  int Err = EEXIST;
  if (!Names.Contains(Hash)) {
    Err = host::CreateNew(Fd, Actual, NewFd);
    if (Err == 0 || Err == EEXIST)
      Names.Insert(Hash); // an entry made by someone else since the listing
  }
  // The entry in the way goes and a new file takes its name: nothing that
  // stood there (a link above all) is written through.
  for (int Round = 0; Err == EEXIST && Round < kCreateRounds; ++Round) {
    Err = ClearWay(Name, false, Actual);
    if (Err == 0 || Err == ENOENT)
      Err = host::CreateNew(Fd, Actual, NewFd);
  }
  if (Err != 0) {
    Fail(Err, Name);
    return kNoHandle;
  }
  Names.Mark(Hash);
  return static_cast<OsHandle>(NewFd) + 1;
}

OsHandle COsDirectory::OpenToRead(std::string_view Name) {
  if (Fd < 0) {
    Fail(EBADF, Name);
    return kNoHandle;
  }
  std::string Actual(Name);
  int NewFd = -1;
  int Err = host::OpenRegular(Fd, Actual, NewFd);
  if (Err == ENOENT && MayHold(Name) && Spelling(Name, Actual))
    Err = host::OpenRegular(Fd, Actual, NewFd);
  if (Err != 0) {
    Fail(Err, Name);
    return kNoHandle;
  }
  return static_cast<OsHandle>(NewFd) + 1;
}

Status COsDirectory::Remove(std::string_view Name) {
  if (Fd < 0 || !MayHold(Name))
    return 0;
  std::string Actual;
  int Err = ClearWay(Name, true, Actual);
  if (Err == ENOENT)
    return 0;
  if (Err != 0) {
    Fail(Err, Name);
    return OsLastError();
  }
  Names.EraseOne(LowerNameHash(Name));
  return 0;
}

Status COsDirectory::Sync() {
  if (int Err = Fd < 0 ? EBADF : host::SyncFileSystem(Fd)) {
    SetHostError(Err, Host);
    return OsLastError();
  }
  return 0;
}

Status SyncDirectory(const char *Path) {
  std::string Host = HostPath(Path ? Path : "");
  int Fd = -1;
  int Err = host::OpenDirectory(Host, Fd);
  if (Err == 0) {
    Err = Os.Sync(static_cast<OsHandle>(Fd) + 1) == 0 ? 0 : -1;
    host::CloseDirectory(Fd);
    if (Err != 0)
      return OsLastError();
    return 0;
  }
  SetHostError(Err, Host, HostOp::kSearchDirectory);
  return OsLastError();
}

Status COsDirectory::CheckInPlace() const {
  if (Fd < 0)
    return kStatusNotOpen;
  if (int Err = host::SameEntry(Fd, Host, true)) {
    SetHostError(Err == ESTALE ? ENOENT : Err, Host, HostOp::kSearchDirectory);
    return kStatusPathNotFound;
  }
  return 0;
}

void TWriteBehind::Start(const COsDirectory &Dir, uint64_t BatchBytes) {
  Stop();
  if (Dir.Fd < 0 || host::ReopenDirectory(Dir.Fd, Fd) != 0)
    return;
  Batch = BatchBytes > 0 ? BatchBytes : kBatch;
  Pending = 0;
  Due = Stopping = false;
  try {
    Thread = std::thread(&TWriteBehind::Run, this);
  } catch (const std::system_error &) {
    host::CloseDirectory(Fd);
    Fd = -1;
  }
}

void TWriteBehind::Written(uint64_t Bytes) {
  if (!Thread.joinable() || (Pending += Bytes) < Batch)
    return;
  Pending = 0;
  std::lock_guard<std::mutex> Guard(Lock);
  Due = true;
  Wake.notify_one();
}

void TWriteBehind::Run() {
  pthread_setname_np(pthread_self(), "hv-write-behind");
  std::unique_lock<std::mutex> Guard(Lock);
  for (;;) {
    Wake.wait(Guard, [this] { return Due || Stopping; });
    if (Stopping)
      return;
    // Batches handed over while a sync runs are taken by the next one.
    Due = false;
    Guard.unlock();
    host::SyncFileSystemOnly(Fd);
    Guard.lock();
  }
}

void TWriteBehind::Stop() {
  if (!Thread.joinable())
    return;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Stopping = true;
    Wake.notify_one();
  }
  Thread.join();
  host::CloseDirectory(Fd);
  Fd = -1;
}

Status CheckFileInPlace(OsHandle Handle, const char *Path) {
  if (Handle == kNoHandle)
    return kStatusNotOpen;
  const std::string Host = HostPath(Path ? Path : "");
  if (int Err = host::SameEntry(HandleFd(Handle), Host, false)) {
    SetHostError(Err == ESTALE ? ENOENT : Err, Host);
    return kStatusFileNotFound;
  }
  return 0;
}

OsHandle OpenRegularFile(const char *Path) {
  const std::string Host = HostPath(Path ? Path : "");
  const size_t Slash = Host.find_last_of('/');
  const std::string Dir = Slash == std::string::npos ? "."
                          : Slash == 0               ? "/"
                                                     : Host.substr(0, Slash);
  const std::string Name = Slash == std::string::npos ? Host : Host.substr(Slash + 1);
  int DirFd = -1;
  int Err = host::OpenDirectory(Dir, DirFd);
  int Fd = -1;
  if (Err == 0) {
    Err = host::OpenRegular(DirFd, Name, Fd);
    host::CloseDirectory(DirFd);
  }
  if (Err == 0)
    return static_cast<OsHandle>(Fd) + 1;
  if (Err == kNotRegular)
    OsSetLastPlatformError(kErrCantAccessFile);
  else
    SetHostError(Err, Host);
  return kNoHandle;
}

#include "os/posix/dir.inc"
