//===- os/file.cpp - File primitives, page buffers and the CRC-32 --------===//
#include "os/file.h"
#include "os/clock.h"
#include "os/internal.h"
#include "os/path.h"
#include "os/service.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

using namespace os_internal;

TOsService Os;

namespace {

// Host bodies, in posix/file.inc. They return 0 or the errno.
namespace host {
struct OpenRequest {
  bool read, write, create, exclusive, emptyFirst;
  bool append; // every write goes to the end, whoever else appends
};
int OpenFile(const std::string &path, const OpenRequest &request, int &fd);
int DeleteUnlessOpen(const std::string &path);
int RenameEntry(const std::string &from, const std::string &to);
int CloseFd(int fd);
int ReadFd(int fd, void *buffer, uint32_t count, uint32_t &done);
int WriteFd(int fd, const void *buffer, uint32_t count, uint32_t &done);
int ReadFdAt(int fd, void *buffer, uint32_t count, int64_t position, uint32_t &done);
int CopyFdRange(int from, int64_t position, int to, uint64_t count, uint64_t &done);
int SyncFd(int fd);
int SeekFd(int fd, int64_t offset, bool fromEnd, bool fromCurrent, int64_t &position);
int SizeOfFd(int fd, uint64_t &size);
bool IsRegularFile(const std::string &path);
int MapPages(size_t size, void *&block);
int UnmapPages(void *block, size_t size);
bool IsDiskFull(int err);
} // namespace host

enum ModeBits : unsigned {
  kRead = 1,
  kWrite = 2,
  kAppend = 4,
  kCreate = 8,
  kDeleteFirst = 16,
  kExclusive = 32,
  kUnbuffered = 64,
  kOverlapped = 128,
};

struct ModeLetter {
  char letter;
  unsigned bits;
};

// Lower-case letters read as their upper-case forms; others are ignored.
constexpr ModeLetter kModeLetters[] = {
    {'R', kRead},
    {'W', kWrite},
    {'A', kWrite | kAppend},
    {'+', kCreate},
    {'-', kDeleteFirst | kCreate},
    {'E', kExclusive},
    {'B', kUnbuffered},
    {'O', kOverlapped},
};

unsigned ParseMode(const char *mode) {
  unsigned bits = 0;
  for (const char *c = mode ? mode : ""; *c; ++c) {
    char upper = (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 32) : *c;
    for (const ModeLetter &row : kModeLetters)
      if (row.letter == upper)
        bits |= row.bits;
  }
  return bits;
}

void SetError(int err) { SetHostError(err, std::string()); }

std::mutex blocksMutex;
std::unordered_map<void *, size_t> blocks; // Alloc'd blocks and their sizes

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr uint32_t kCrcBlock = 32768;

} // namespace

OsHandle TOsService::Open(const char *path, const char *mode) {
  unsigned bits = ParseMode(mode);
  std::string hostPath = HostPath(path ? path : "");
  if (bits & kDeleteFirst) {
    TEntryChange change = BeginEntryChange(hostPath);
    if (host::DeleteUnlessOpen(hostPath) == 0) {
      EndEntryChange(change, hostPath, false);
      // The new file is named as written, not as the entry it replaces
      // was spelt.
      hostPath = HostPath(path ? path : "");
    }
  }
  host::OpenRequest request{(bits & kRead) != 0,        (bits & kWrite) != 0,
                            (bits & kCreate) != 0,      (bits & kExclusive) != 0,
                            (bits & kDeleteFirst) != 0, (bits & kAppend) != 0};
  int fd = -1;
  TEntryChange change;
  if (request.create)
    change = BeginEntryChange(hostPath);
  if (int err = host::OpenFile(hostPath, request, fd)) {
    SetHostError(err, hostPath);
    return kNoHandle;
  }
  if (request.create)
    EndEntryChange(change, hostPath, true);
  OsHandle handle = static_cast<OsHandle>(fd) + 1;
  if (bits & kAppend)
    SeekEnd(handle);
  return (bits & kOverlapped) ? handle | kOverlappedTag : handle;
}

Status TOsService::Close(OsHandle handle) {
  if (int err = host::CloseFd(HandleFd(handle))) {
    SetError(err);
    return OsLastError();
  }
  return 0;
}

int64_t TOsService::Read(OsHandle handle, void *buffer, uint32_t count) {
  uint32_t done = 0;
  if (int err = host::ReadFd(HandleFd(handle), buffer, count, done)) {
    SetError(err);
    return -1;
  }
  return done;
}

int64_t TOsService::Write(OsHandle handle, const void *buffer, uint32_t count) {
  uint32_t done = 0;
  int err = host::WriteFd(HandleFd(handle), buffer, count, done);
  if (err == 0)
    return done;
  SetError(err);
  // A full device ends the write short, as a synchronous write would.
  return host::IsDiskFull(err) && done > 0 ? int64_t{done} : -1;
}

int64_t TOsService::ReadAt(OsHandle handle, void *buffer, uint32_t count, int64_t position) {
  uint32_t done = 0;
  if (int err = host::ReadFdAt(HandleFd(handle), buffer, count, position, done)) {
    SetError(err);
    return -1;
  }
  return done;
}

int64_t TOsService::CopyRange(OsHandle from, int64_t position, OsHandle to, uint64_t count) {
  uint64_t done = 0;
  int err = host::CopyFdRange(HandleFd(from), position, HandleFd(to), count, done);
  if (err == 0)
    return static_cast<int64_t>(done);
  SetError(err);
  return -1;
}

Status TOsService::Sync(OsHandle handle) {
  if (int err = host::SyncFd(HandleFd(handle))) {
    SetError(err);
    return OsLastError();
  }
  return 0;
}

int64_t TOsService::Size(OsHandle handle) {
  uint64_t bytes = 0;
  if (int err = host::SizeOfFd(HandleFd(handle), bytes)) {
    SetError(err);
    return -1;
  }
  return static_cast<int64_t>(bytes);
}

int64_t TOsService::Seek(OsHandle handle, int64_t position) {
  int64_t at = -1;
  if (int err = host::SeekFd(HandleFd(handle), position, false, false, at)) {
    SetError(err);
    return -1;
  }
  return at;
}

int64_t TOsService::Tell(OsHandle handle) {
  int64_t at = -1;
  if (int err = host::SeekFd(HandleFd(handle), 0, false, true, at)) {
    SetError(err);
    return -1;
  }
  return at;
}

void TOsService::SeekEnd(OsHandle handle) {
  int64_t at = -1;
  if (int err = host::SeekFd(HandleFd(handle), 0, true, false, at))
    SetError(err);
}

Status TOsService::Delete(const char *path) {
  std::string hostPath = HostPath(path ? path : "");
  TEntryChange change = BeginEntryChange(hostPath);
  if (int err = host::DeleteUnlessOpen(hostPath)) {
    SetHostError(err, hostPath);
    return OsLastError();
  }
  EndEntryChange(change, hostPath, false);
  return 0;
}

Status TOsService::Rename(const char *from, const char *to) {
  std::string hostFrom = HostPath(from ? from : "");
  std::string hostTo = HostPath(to ? to : "");
  TEntryChange gone = BeginEntryChange(hostFrom);
  TEntryChange made = BeginEntryChange(hostTo);
  if (int err = host::RenameEntry(hostFrom, hostTo)) {
    SetHostError(err, hostTo);
    return OsLastError();
  }
  EndEntryChange(gone, hostFrom, false);
  EndEntryChange(made, hostTo, true);
  return 0;
}

Status TOsService::FileSize(const char *path, uint32_t *size) {
  if (size)
    *size = 0;
  OsHandle handle = Open(path, "R");
  if (handle == kNoHandle)
    return OsLastError();
  uint64_t bytes = 0;
  Status status = 0;
  if (int err = host::SizeOfFd(HandleFd(handle), bytes)) {
    SetError(err);
    status = OsLastError();
  } else if (size) {
    *size = static_cast<uint32_t>(bytes);
  }
  Close(handle);
  return status;
}

bool TOsService::IsFile(const char *path) {
  return host::IsRegularFile(HostPath(path ? path : ""));
}

uint32_t TOsService::Time() { return OsTime(); }

void *TOsService::Alloc(size_t size, int /*ignored*/) {
  if (size == 0) {
    OsSetLastPlatformError(kErrInvalidParameter);
    return nullptr;
  }
  void *block = nullptr;
  if (int err = host::MapPages(size, block)) {
    SetError(err);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> lock(blocksMutex);
    blocks.emplace(block, size);
  } catch (...) {
    host::UnmapPages(block, size);
    SetError(ENOMEM);
    return nullptr;
  }
  return block;
}

Status TOsService::Free(void *block) {
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(blocksMutex);
    auto it = blocks.find(block);
    if (it == blocks.end()) {
      OsSetLastPlatformError(kErrInvalidParameter);
      return OsLastError();
    }
    size = it->second;
    blocks.erase(it);
  }
  if (int err = host::UnmapPages(block, size)) {
    SetError(err);
    return OsLastError();
  }
  return 0;
}

bool TOsService::IsDirectory(const char *path) { return ::IsDirectory(path); }

Status TOsService::MakeDir(const char *path) { return MakeDirectory(path, 0); }

Status TOsService::LastError() { return OsLastError(); }

const char *TOsService::ErrorText(Status code) {
  return StatusText(code == -1 ? OsLastError() : code);
}

uint32_t Crc32Update(const void *data, int64_t length, uint32_t crc) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (int64_t i = 0; i < length; ++i)
    crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

Status FileCrc(const char *path, uint32_t count, uint32_t crc, uint32_t *crcOut,
               const volatile uint8_t *abortFlag) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCrcBlock]);
  if (!buffer) {
    SetError(ENOMEM);
    return OsLastError();
  }
  OsHandle handle = Os.Open(path, "R");
  if (handle == kNoHandle)
    return OsLastError();
  // The count is 32-bit; "whole file" really means the whole file.
  uint64_t remaining = count == kWholeFile ? UINT64_MAX : count;
  Status status = 0;
  while (remaining > 0) {
    uint32_t want = remaining < kCrcBlock ? static_cast<uint32_t>(remaining) : kCrcBlock;
    int64_t got = Os.Read(handle, buffer.get(), want);
    if (got <= 0) {
      if (got < 0)
        status = OsLastError();
      break;
    }
    crc = Crc32Update(buffer.get(), got, crc);
    remaining -= static_cast<uint64_t>(got);
    if (abortFlag && *abortFlag)
      break;
  }
  Os.Close(handle);
  if (abortFlag && *abortFlag)
    return kStatusAbort;
  if (status == 0 && crcOut)
    *crcOut = crc;
  return status;
}

#include "os/posix/file.inc"
