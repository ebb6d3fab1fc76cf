//===- os/file.cpp - File primitives, page buffers and the CRC-32 --------===//
#include "os/file.h"
#include "os/clock.h"
#include "os/internal/dir_stamp.h"
#include "os/internal/flock.h"
#include "os/internal/fold.h"
#include "os/internal/handle.h"
#include "os/internal/host_error.h"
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

// The single service object; FileCrc below opens, reads and closes through it as well.
TOsService Os;

namespace {

// Host bodies, in posix/file.inc. They return 0 or the errno.
namespace host {
// Flags handed to the host open, built by TOsService::Open from the parsed mode bits; emptyFirst
// is set only by the mode letter '-'.
struct OpenRequest {
  bool read, write, create, exclusive, emptyFirst;
  bool append; // every write goes to the end, whoever else appends
};
int OpenFile(const std::string &Path, const OpenRequest &Request, int &Fd);
int DeleteUnlessOpen(const std::string &Path);
int RenameEntry(const std::string &From, const std::string &To);
int CloseFd(int Fd);
int ReadFd(int Fd, void *Buffer, uint32_t Count, uint32_t &Done);
int WriteFd(int Fd, const void *Buffer, uint32_t Count, uint32_t &Done);
int ReadFdAt(int Fd, void *Buffer, uint32_t Count, int64_t Position, uint32_t &Done);
int CopyFdRange(int From, int64_t Position, int To, uint64_t Count, uint64_t &Done);
int SyncFd(int Fd);
int SeekFd(int Fd, int64_t Offset, bool FromEnd, bool FromCurrent, int64_t &Position);
int SizeOfFd(int Fd, uint64_t &Size);
bool IsRegularFile(const std::string &Path);
int MapPages(size_t Size, void *&Block);
int UnmapPages(void *Block, size_t Size);
bool IsDiskFull(int Err);
} // namespace host

// Each bit is separate so letters combine by OR; '-' also sets kCreate, so delete-first always
// implies create.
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

// Lower-case a to z are shifted up by 32 to match the table, and a null mode reads as empty,
// giving 0. Repeats are harmless because bits are ORed; for example "rW+" gives
// kRead|kWrite|kCreate = 11.
unsigned ParseMode(const char *Mode) {
  unsigned Bits = 0;
  for (const char *C = Mode ? Mode : ""; *C; ++C) {
    char Upper = (*C >= 'a' && *C <= 'z') ? static_cast<char>(*C - 32) : *C;
    for (const ModeLetter &Row : kModeLetters)
      if (Row.letter == Upper)
        Bits |= Row.bits;
  }
  return Bits;
}

// Records a host errno with no path attached, for failures on a handle rather than on a name.
void SetError(int Err) { SetHostError(Err, std::string()); }

std::mutex blocksMutex;
// Free needs the mapped length to unmap a block, so Alloc records it here; a pointer not found
// here is refused.
std::unordered_map<void *, size_t> blocks; // Alloc'd blocks and their sizes

// Each entry is its byte index put through eight shift-and-xor steps of the reflected polynomial,
// so Crc32Update handles a whole byte with one lookup; index 0 stays 0.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t C = I;
    for (int K = 0; K < 8; ++K)
      C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    Table[I] = C;
  }
  return Table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// One read's size in FileCrc and the size of its buffer (32 KiB).
constexpr uint32_t kCrcBlock = 32768;

} // namespace

// Order matters: the optional delete comes first, then the open, and each directory-entry change
// is bracketed only around the step that makes or removes a name.
OsHandle TOsService::Open(const char *Path, const char *Mode) {
  unsigned Bits = ParseMode(Mode);
  std::string Host = HostPath(Path ? Path : "");
  if (Bits & kDeleteFirst) {
    TEntryChange Change = BeginEntryChange(Host);
    // A failed delete (missing, or held open elsewhere) is not reported; the open that follows
    // goes on, creating the file since '-' implies '+'.
    if (host::DeleteUnlessOpen(Host) == 0)
      EndEntryChange(Change, Host, false);
  }
  host::OpenRequest Request{(Bits & kRead) != 0,        (Bits & kWrite) != 0,
                            (Bits & kCreate) != 0,      (Bits & kExclusive) != 0,
                            (Bits & kDeleteFirst) != 0, (Bits & kAppend) != 0};
  int Fd = -1;
  TEntryChange Change;
  // The change begun here is ended only when the open succeeds, so a failed create records
  // nothing; true marks a name made and false one gone, as Rename uses them.
  if (Request.create)
    Change = BeginEntryChange(Host);
  if (int Err = host::OpenFile(Host, Request, Fd)) {
    SetHostError(Err, Host);
    return kNoHandle;
  }
  if (Request.create)
    EndEntryChange(Change, Host, true);
  // Adding 1 keeps kNoHandle free: descriptor 0 becomes handle 1, descriptor 3 becomes handle 4.
  OsHandle Handle = static_cast<OsHandle>(Fd) + 1;
  // A failure of this seek is recorded as the last error but does not fail the open.
  if (Bits & kAppend)
    SeekEnd(Handle);
  return (Bits & kOverlapped) ? Handle | kOverlappedTag : Handle;
}

Status TOsService::Close(OsHandle Handle) {
  if (int Err = host::CloseFd(HandleFd(Handle))) {
    SetError(Err);
    return OsLastError();
  }
  return 0;
}

int64_t TOsService::Read(OsHandle Handle, void *Buffer, uint32_t Count) {
  uint32_t Done = 0;
  if (int Err = host::ReadFd(HandleFd(Handle), Buffer, Count, Done)) {
    SetError(Err);
    return -1;
  }
  return Done;
}

// The host may have written part of the buffer before failing; only a full device turns that
// partial count into the result.
int64_t TOsService::Write(OsHandle Handle, const void *Buffer, uint32_t Count) {
  uint32_t Done = 0;
  int Err = host::WriteFd(HandleFd(Handle), Buffer, Count, Done);
  if (Err == 0)
    return Done;
  SetError(Err);
  // A full device ends the write short, as a synchronous write would.
  return host::IsDiskFull(Err) && Done > 0 ? int64_t{Done} : -1;
}

int64_t TOsService::ReadAt(OsHandle Handle, void *Buffer, uint32_t Count, int64_t Position) {
  uint32_t Done = 0;
  if (int Err = host::ReadFdAt(HandleFd(Handle), Buffer, Count, Position, Done)) {
    SetError(Err);
    return -1;
  }
  return Done;
}

int64_t TOsService::CopyRange(OsHandle From, int64_t Position, OsHandle To, uint64_t Count) {
  uint64_t Done = 0;
  // On failure the bytes already copied are not reported; the result is -1 whatever Done holds.
  int Err = host::CopyFdRange(HandleFd(From), Position, HandleFd(To), Count, Done);
  if (Err == 0)
    return static_cast<int64_t>(Done);
  SetError(Err);
  return -1;
}

Status TOsService::Sync(OsHandle Handle) {
  if (int Err = host::SyncFd(HandleFd(Handle))) {
    SetError(Err);
    return OsLastError();
  }
  return 0;
}

int64_t TOsService::Size(OsHandle Handle) {
  uint64_t Bytes = 0;
  if (int Err = host::SizeOfFd(HandleFd(Handle), Bytes)) {
    SetError(Err);
    return -1;
  }
  return static_cast<int64_t>(Bytes);
}

int64_t TOsService::Seek(OsHandle Handle, int64_t Position) {
  int64_t At = -1;
  if (int Err = host::SeekFd(HandleFd(Handle), Position, false, false, At)) {
    SetError(Err);
    return -1;
  }
  return At;
}

int64_t TOsService::Tell(OsHandle Handle) {
  int64_t At = -1;
  if (int Err = host::SeekFd(HandleFd(Handle), 0, false, true, At)) {
    SetError(Err);
    return -1;
  }
  return At;
}

void TOsService::SeekEnd(OsHandle Handle) {
  int64_t At = -1;
  if (int Err = host::SeekFd(HandleFd(Handle), 0, true, false, At))
    SetError(Err);
}

Status TOsService::Delete(const char *Path) {
  std::string Host = HostPath(Path ? Path : "");
  // Begun before the delete but ended only when it succeeded, so a refused delete leaves no
  // recorded change.
  TEntryChange Change = BeginEntryChange(Host);
  if (int Err = host::DeleteUnlessOpen(Host)) {
    SetHostError(Err, Host);
    return OsLastError();
  }
  EndEntryChange(Change, Host, false);
  return 0;
}

Status TOsService::Rename(const char *From, const char *To) {
  std::string HostFrom = HostPath(From ? From : "");
  std::string HostTo = HostPath(To ? To : "");
  // Both changes are begun before the rename and ended only after it succeeds; a failure is
  // reported against the destination path.
  TEntryChange Gone = BeginEntryChange(HostFrom);
  TEntryChange Made = BeginEntryChange(HostTo);
  if (int Err = host::RenameEntry(HostFrom, HostTo)) {
    SetHostError(Err, HostTo);
    return OsLastError();
  }
  EndEntryChange(Gone, HostFrom, false);
  EndEntryChange(Made, HostTo, true);
  return 0;
}

Status TOsService::FileSize(const char *Path, uint32_t *Size) {
  // Zeroed first so that every failure leaves 0 in Size.
  if (Size)
    *Size = 0;
  OsHandle Handle = Open(Path, "R");
  if (Handle == kNoHandle)
    return OsLastError();
  uint64_t Bytes = 0;
  Status Code = 0;
  if (int Err = host::SizeOfFd(HandleFd(Handle), Bytes)) {
    SetError(Err);
    Code = OsLastError();
  } else if (Size) {
    *Size = static_cast<uint32_t>(Bytes);
  }
  Close(Handle);
  return Code;
}

bool TOsService::IsFile(const char *Path) {
  return host::IsRegularFile(HostPath(Path ? Path : ""));
}

uint32_t TOsService::Time() { return OsTime(); }

void *TOsService::Alloc(size_t Size, int /*ignored*/) {
  // A zero size is refused before any pages are mapped.
  if (Size == 0) {
    OsSetLastPlatformError(kErrInvalidParameter);
    return nullptr;
  }
  void *Block = nullptr;
  if (int Err = host::MapPages(Size, Block)) {
    SetError(Err);
    return nullptr;
  }
  // If recording the block throws, its pages are unmapped again so no mapping outlives the call,
  // and the failure is reported as ENOMEM.
  try {
    std::lock_guard<std::mutex> Lock(blocksMutex);
    blocks.emplace(Block, Size);
  } catch (...) {
    host::UnmapPages(Block, Size);
    SetError(ENOMEM);
    return nullptr;
  }
  return Block;
}

Status TOsService::Free(void *Block) {
  size_t Size = 0;
  {
    std::lock_guard<std::mutex> Lock(blocksMutex);
    auto It = blocks.find(Block);
    if (It == blocks.end()) {
      OsSetLastPlatformError(kErrInvalidParameter);
      return OsLastError();
    }
    Size = It->second;
    blocks.erase(It);
  }
  if (int Err = host::UnmapPages(Block, Size)) {
    SetError(Err);
    return OsLastError();
  }
  return 0;
}

bool TOsService::IsDirectory(const char *Path) { return ::IsDirectory(Path); }

Status TOsService::MakeDir(const char *Path) { return MakeDirectory(Path, 0); }

Status TOsService::LastError() { return OsLastError(); }

const char *TOsService::ErrorText(Status Code) {
  // -1 asks for the text of the last recorded error.
  return StatusText(Code == -1 ? OsLastError() : Code);
}

uint32_t Crc32Update(const void *Data, int64_t Length, uint32_t Crc) {
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  // The low byte of crc xor the data byte selects the table entry, and the remaining bits shift
  // down by 8; a length of 0 or less skips the loop.
  for (int64_t I = 0; I < Length; ++I)
    Crc = kCrcTable[(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
  return Crc;
}

Status FileCrc(const char *Path, uint32_t Count, uint32_t Crc, uint32_t *CrcOut,
               const volatile uint8_t *AbortFlag) {
  // Allocated with nothrow so a lack of memory becomes an ENOMEM status rather than an exception.
  std::unique_ptr<uint8_t[]> Buffer(new (std::nothrow) uint8_t[kCrcBlock]);
  if (!Buffer) {
    SetError(ENOMEM);
    return OsLastError();
  }
  OsHandle Handle = Os.Open(Path, "R");
  if (Handle == kNoHandle)
    return OsLastError();
  // The count is 32-bit; "whole file" really means the whole file.
  uint64_t Remaining = Count == kWholeFile ? UINT64_MAX : Count;
  Status Code = 0;
  while (Remaining > 0) {
    // Reads at most one block; a count of 70000, for example, reads 32768, 32768, then 4464 bytes.
    uint32_t Want = Remaining < kCrcBlock ? static_cast<uint32_t>(Remaining) : kCrcBlock;
    int64_t Got = Os.Read(Handle, Buffer.get(), Want);
    // 0 means end of file: the loop stops with status 0, so a count past the end covers the bytes
    // that exist.
    if (Got <= 0) {
      if (Got < 0)
        Code = OsLastError();
      break;
    }
    Crc = Crc32Update(Buffer.get(), Got, Crc);
    Remaining -= static_cast<uint64_t>(Got);
    // Checked only after a block has been folded in, so an abort never cuts a read short.
    if (AbortFlag && *AbortFlag)
      break;
  }
  Os.Close(Handle);
  // Checked again after close, so an abort wins over a read error and also catches a flag set
  // during the last block.
  if (AbortFlag && *AbortFlag)
    return kStatusAbort;
  // CrcOut is written only on success, so after a failure it keeps what the caller held.
  if (Code == 0 && CrcOut)
    *CrcOut = Crc;
  return Code;
}

#include "os/posix/file.inc"
