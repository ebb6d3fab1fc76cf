//===- os/dir.cpp - A directory held open for the files one writer makes -===//
#include "os/dir.h"

#include "os/internal.h"
#include "os/path.h"
#include "os/service.h"

#include <cerrno>
#include <string>
#include <vector>

using namespace os_internal;

namespace {

// Host bodies, in posix/dir.inc. They return 0 or the errno.
namespace host {
int OpenDirectory(const std::string &path, int &fd);
int ListNames(int dirFd, std::vector<std::string> &names);
int CreateNew(int dirFd, const std::string &name, int &fd);
int OpenEmptied(int dirFd, const std::string &name, bool create, int &fd);
int RemoveUnlessOpen(int dirFd, const std::string &name);
int SyncFileSystem(int dirFd);
int CloseDirectory(int fd);
bool FitsPath(size_t length);
} // namespace host

bool SameButCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y + 32);
    if (x != y)
      return false;
  }
  return true;
}

} // namespace

COsDirectory::~COsDirectory() { Close(); }

Status COsDirectory::Open(const char *path) {
  Close();
  host_ = HostPath(path ? path : "");
  if (int err = host::OpenDirectory(host_, fd_)) {
    SetHostError(err, host_, HostOp::kSearchDirectory);
    fd_ = -1;
    return OsLastError();
  }
  std::vector<std::string> listed;
  if (int err = host::ListNames(fd_, listed)) {
    SetHostError(err, host_);
    Close();
    return OsLastError();
  }
  names_.Reserve(listed.size());
  for (const std::string &name : listed)
    names_.Insert(LowerNameHash(name));
  return 0;
}

void COsDirectory::Close() {
  if (fd_ >= 0)
    host::CloseDirectory(fd_);
  fd_ = -1;
  names_.Clear();
}

void COsDirectory::Fail(int err, std::string_view name) const {
  SetHostError(err, host_ + "/" + std::string(name));
}

bool COsDirectory::MayHold(std::string_view name) const {
  return names_.Contains(LowerNameHash(name));
}

// The name as the directory writes it: as given when that entry exists,
// else the entry that matches it but for case. Lists the directory only in
// that second case.
bool COsDirectory::Spelling(std::string_view name, std::string &actual) {
  std::vector<std::string> listed;
  if (host::ListNames(fd_, listed) != 0)
    return false;
  for (std::string &entry : listed) {
    if (entry == name)
      return (actual = std::move(entry)), true;
  }
  for (std::string &entry : listed) {
    if (SameButCase(entry, name))
      return (actual = std::move(entry)), true;
  }
  return false;
}

OsHandle COsDirectory::Create(std::string_view name) {
  const std::string written(name);
  if (fd_ < 0) {
    Fail(EBADF, name);
    return kNoHandle;
  }
  // The whole path must stay within what the host takes, as it would if
  // the file were opened by its full path.
  if (!host::FitsPath(host_.size() + 1 + name.size())) {
    Fail(ENAMETOOLONG, name);
    return kNoHandle;
  }
  const uint64_t hash = LowerNameHash(name);
  int fd = -1;
  if (!names_.Contains(hash)) {
    int err = host::CreateNew(fd_, written, fd);
    if (err == 0) {
      names_.Insert(hash);
      return static_cast<OsHandle>(fd) + 1;
    }
    if (err != EEXIST) {
      Fail(err, name);
      return kNoHandle;
    }
    names_.Insert(hash); // made by someone else since the listing
  }
  int err = host::OpenEmptied(fd_, written, false, fd);
  if (err == ENOENT) {
    std::string actual;
    err = host::OpenEmptied(fd_, Spelling(name, actual) ? actual : written, true, fd);
  }
  if (err != 0) {
    Fail(err, name);
    return kNoHandle;
  }
  return static_cast<OsHandle>(fd) + 1;
}

Status COsDirectory::Remove(std::string_view name) {
  if (fd_ < 0 || !MayHold(name))
    return 0;
  std::string actual(name);
  int err = host::RemoveUnlessOpen(fd_, actual);
  if (err == ENOENT) {
    if (!Spelling(name, actual))
      return 0;
    err = host::RemoveUnlessOpen(fd_, actual);
  }
  if (err != 0 && err != ENOENT) {
    Fail(err, name);
    return OsLastError();
  }
  names_.EraseOne(LowerNameHash(name));
  return 0;
}

Status COsDirectory::Sync() {
  if (int err = fd_ < 0 ? EBADF : host::SyncFileSystem(fd_)) {
    SetHostError(err, host_);
    return OsLastError();
  }
  return 0;
}

Status SyncDirectory(const char *path) {
  std::string hostPath = HostPath(path ? path : "");
  int fd = -1;
  int err = host::OpenDirectory(hostPath, fd);
  if (err == 0) {
    err = Os.Sync(static_cast<OsHandle>(fd) + 1) == 0 ? 0 : -1;
    host::CloseDirectory(fd);
    if (err != 0)
      return OsLastError();
    return 0;
  }
  SetHostError(err, hostPath, HostOp::kSearchDirectory);
  return OsLastError();
}

#include "os/posix/dir.inc"
