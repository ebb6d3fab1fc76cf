//===- os/dir.cpp - A directory held open for the files one writer makes -===//
#include "os/dir.h"

#include "os/internal.h"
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
int OpenDirectory(const std::string &path, int &fd);
int ListNames(int dirFd, std::vector<std::string> &names);
int VisitNames(int dirFd, void (*visit)(void *context, const char *name), void *context);
int CreateNew(int dirFd, const std::string &name, int &fd);
int RemoveEntry(int dirFd, const std::string &name, bool exclusive);
int OpenRegular(int dirFd, const std::string &name, int &fd);
bool IsRegularEntry(int dirFd, const std::string &name);
int SyncFileSystem(int dirFd);
int SyncFileSystemOnly(int dirFd);
int ReopenDirectory(int dirFd, int &fd);
int SameEntry(int fd, const std::string &path, bool followLast);
int RenameNoReplace(const std::string &from, const std::string &to);
bool EntryExists(const std::string &path);
int CloseDirectory(int fd);
bool FitsPath(size_t length);
} // namespace host

// An entry can be put back under a name between its removal and the
// exclusive creation that follows; the creation tries this often.
constexpr int kCreateRounds = 4;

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

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a over the name as spelt: what proves a made file's exact name.
uint64_t ExactNameHash(std::string_view name) {
  uint64_t hash = kFnvBasis;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

// One survey's tally, kept as the listing passes: each name is hashed both
// ways in one pass over its bytes (LowerNameHash and ExactNameHash).
struct TTally {
  const os_internal::TNameSet &names;
  COsDirectory::TSurvey &survey;
  size_t found = 0;
  uint64_t sum = 0;

  static void Visit(void *context, const char *name) {
    TTally &t = *static_cast<TTally *>(context);
    uint64_t lower = kFnvBasis, exact = kFnvBasis;
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
      const unsigned char c = static_cast<unsigned char>(name[length]);
      lower = (lower ^ ((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c)) * kFnvPrime;
      exact = (exact ^ c) * kFnvPrime;
    }
    if (t.names.Marked(lower)) {
      ++t.found;
      t.sum += exact;
    } else {
      t.survey.Others.emplace_back(name, length);
    }
  }
};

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
  madeCount_ = 0;
  madeSum_ = 0;
}

// A file made again under a name made before replaces it: it counts once.
void COsDirectory::Made(uint64_t lowerHash, std::string_view name) {
  if (!names_.Marked(lowerHash)) {
    ++madeCount_;
    madeSum_ += ExactNameHash(name);
  }
  names_.Mark(lowerHash);
}

bool COsDirectory::MayHold(std::string_view name) const {
  return names_.Contains(LowerNameHash(name));
}

// A name made through the directory is marked in its own slot of the index.
bool COsDirectory::MadeHere(std::string_view name) const {
  return names_.Marked(LowerNameHash(name));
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

// Removes whatever stands under name (in any letter case; actual gets the
// spelling found). ENOENT when nothing does.
int COsDirectory::ClearWay(std::string_view name, bool exclusive, std::string &actual) {
  actual.assign(name);
  int err = host::RemoveEntry(fd_, actual, exclusive);
  if (err == ENOENT && Spelling(name, actual))
    err = host::RemoveEntry(fd_, actual, exclusive);
  return err;
}

void COsDirectory::Fail(int err, std::string_view name) const {
  if (err == EISDIR)
    OsSetLastPlatformError(kErrDirectoryNotSupported);
  else if (err == kNotRegular)
    OsSetLastPlatformError(kErrCantAccessFile);
  else
    SetHostError(err, host_ + "/" + std::string(name));
}

OsHandle COsDirectory::Create(std::string_view name) {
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
  std::string actual(name);
  int fd = -1;
  int err = EEXIST;
  if (!names_.Contains(hash)) {
    err = host::CreateNew(fd_, actual, fd);
    if (err == 0 || err == EEXIST)
      names_.Insert(hash); // an entry made by someone else since the listing
  }
  // The entry in the way goes and a new file takes its name, spelt as
  // given: nothing that stood there (a link above all) is written through,
  // and no earlier spelling survives.
  const std::string exact(name);
  for (int round = 0; err == EEXIST && round < kCreateRounds; ++round) {
    err = ClearWay(name, false, actual);
    if (err == 0 || err == ENOENT)
      err = host::CreateNew(fd_, exact, fd);
  }
  if (err != 0) {
    Fail(err, name);
    return kNoHandle;
  }
  Made(hash, name);
  return static_cast<OsHandle>(fd) + 1;
}

OsHandle COsDirectory::OpenToRead(std::string_view name, std::string *spelt) {
  if (fd_ < 0) {
    Fail(EBADF, name);
    return kNoHandle;
  }
  std::string actual(name);
  int fd = -1;
  int err = host::OpenRegular(fd_, actual, fd);
  if (err == ENOENT && MayHold(name) && Spelling(name, actual))
    err = host::OpenRegular(fd_, actual, fd);
  if (err != 0) {
    Fail(err, name);
    return kNoHandle;
  }
  if (spelt)
    *spelt = std::move(actual);
  return static_cast<OsHandle>(fd) + 1;
}

Status COsDirectory::Remove(std::string_view name) {
  if (fd_ < 0 || !MayHold(name))
    return 0;
  std::string actual;
  int err = ClearWay(name, true, actual);
  if (err == ENOENT)
    return 0;
  if (err != 0) {
    Fail(err, name);
    return OsLastError();
  }
  const uint64_t hash = LowerNameHash(name);
  if (names_.Marked(hash)) {
    --madeCount_;
    madeSum_ -= ExactNameHash(name);
  }
  names_.EraseOne(hash);
  return 0;
}

// An entry counts for a made file only under its exact name, so a file
// renamed to another letter case, or removed and another put in its place
// under another spelling, leaves the count or the sum short.
Status COsDirectory::Survey(TSurvey &survey) const {
  survey = TSurvey{};
  if (fd_ < 0)
    return kStatusNotOpen;
  TTally tally{names_, survey};
  if (int err = host::VisitNames(fd_, &TTally::Visit, &tally)) {
    SetHostError(err, host_, HostOp::kSearchDirectory);
    return OsLastError();
  }
  survey.AllMade = tally.found == madeCount_ && tally.sum == madeSum_;
  return 0;
}

bool COsDirectory::HoldsFile(std::string_view name) const {
  return fd_ >= 0 && host::IsRegularEntry(fd_, std::string(name));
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

Status COsDirectory::CheckInPlace() const {
  if (fd_ < 0)
    return kStatusNotOpen;
  if (int err = host::SameEntry(fd_, host_, true)) {
    SetHostError(err == ESTALE ? ENOENT : err, host_, HostOp::kSearchDirectory);
    return kStatusPathNotFound;
  }
  return 0;
}

void TWriteBehind::Start(const COsDirectory &dir, uint64_t batch) {
  Stop();
  if (dir.fd_ < 0 || host::ReopenDirectory(dir.fd_, fd_) != 0)
    return;
  batch_ = batch > 0 ? batch : kBatch;
  pending_ = 0;
  due_ = stopping_ = false;
  try {
    thread_ = std::thread(&TWriteBehind::Run, this);
  } catch (const std::system_error &) {
    host::CloseDirectory(fd_);
    fd_ = -1;
  }
}

void TWriteBehind::Written(uint64_t bytes) {
  if (!thread_.joinable() || (pending_ += bytes) < batch_)
    return;
  pending_ = 0;
  std::lock_guard<std::mutex> guard(lock_);
  due_ = true;
  wake_.notify_one();
}

void TWriteBehind::Run() {
  pthread_setname_np(pthread_self(), "hv-write-behind");
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return due_ || stopping_; });
    if (stopping_)
      return;
    // Batches handed over while a sync runs are taken by the next one.
    due_ = false;
    guard.unlock();
    host::SyncFileSystemOnly(fd_);
    guard.lock();
  }
}

void TWriteBehind::Stop() {
  if (!thread_.joinable())
    return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    wake_.notify_one();
  }
  thread_.join();
  host::CloseDirectory(fd_);
  fd_ = -1;
}

namespace {

// The last name of a Windows or host path as written.
std::string_view LastName(std::string_view path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

} // namespace

std::string EntrySpelling(const char *path) {
  const std::string hostPath = HostPath(path ? path : "");
  if (!host::EntryExists(hostPath))
    return {};
  return std::string(LastName(hostPath));
}

Status MatchSpelling(const char *path) {
  const std::string hostPath = HostPath(path ? path : "");
  const std::string_view wanted = LastName(path ? path : "");
  const std::string_view found = LastName(hostPath);
  if (found == wanted || wanted.empty() || !host::EntryExists(hostPath))
    return 0;
  const std::string target =
      hostPath.substr(0, hostPath.size() - found.size()) + std::string(wanted);
  TEntryChange change = BeginEntryChange(hostPath);
  if (int err = host::RenameNoReplace(hostPath, target)) {
    SetHostError(err, target);
    return OsLastError();
  }
  // Both names changed: the directory's name index learns the first and is
  // listed again for the second.
  EndEntryChange(change, hostPath, false);
  EndEntryChange(change, target, true);
  return 0;
}

Status CheckFileInPlace(OsHandle handle, const char *path) {
  if (handle == kNoHandle)
    return kStatusNotOpen;
  const std::string hostPath = HostPath(path ? path : "");
  if (int err = host::SameEntry(HandleFd(handle), hostPath, false)) {
    SetHostError(err == ESTALE ? ENOENT : err, hostPath);
    return kStatusFileNotFound;
  }
  return 0;
}

OsHandle OpenRegularFile(const char *path) {
  const std::string hostPath = HostPath(path ? path : "");
  const size_t slash = hostPath.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : hostPath.substr(0, slash);
  const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  int dirFd = -1;
  int err = host::OpenDirectory(dir, dirFd);
  int fd = -1;
  if (err == 0) {
    err = host::OpenRegular(dirFd, name, fd);
    host::CloseDirectory(dirFd);
  }
  if (err == 0)
    return static_cast<OsHandle>(fd) + 1;
  if (err == kNotRegular)
    OsSetLastPlatformError(kErrCantAccessFile);
  else
    SetHostError(err, hostPath);
  return kNoHandle;
}

#include "os/posix/dir.inc"
