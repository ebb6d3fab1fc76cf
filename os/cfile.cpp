//===- os/cfile.cpp - File object with line ends and a formatted writer --===//
#include "os/cfile.h"

#include "os/clock.h"
#include "os/internal/handle.h"
#include "os/internal/host_error.h"
#include "os/path.h"
#include "os/search.h"
#include "os/service.h"
#include "os/text.h"
#include "os/timetext.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

using namespace os_internal;

namespace {

// Host bodies, in posix/cfile.inc.
namespace host {
// Maps the file behind Fd: a non-zero result is a host error number, which Map hands to
// SetHostError; on success View and Size describe the mapping.
int MapFile(int Fd, bool ReadOnly, size_t Extra, void *&View, size_t &Size);
void UnmapFile(void *View, size_t Size);
} // namespace host

// 10 MiB. Map asks for this extra room only for a writable mapping; a read-only one gets 0.
constexpr size_t kMapExtra = 0xA00000; // room a writable mapping adds

} // namespace

CFile::~CFile() { Close(); }

// The members start at their defaults, so the Close inside the assignment finds nothing open.
CFile::CFile(CFile &&Other) noexcept { *this = std::move(Other); }

CFile &CFile::operator=(CFile &&Other) noexcept {
  if (this == &Other)
    return *this;
  Close();
  // Other is left closed, with no handle, no view and deleteOnClose false, so its destructor
  // neither closes nor deletes anything.
  File = std::exchange(Other.File, kNoHandle);
  OpenedPath = std::move(Other.OpenedPath);
  OpenedMode = std::move(Other.OpenedMode);
  MappedView = std::exchange(Other.MappedView, nullptr);
  MappedSize = std::exchange(Other.MappedSize, 0);
  Kept = std::move(Other.Kept);
  KeepLimit = std::exchange(Other.KeepLimit, 0);
  // A moved-from string is valid but unspecified, so it is cleared explicitly.
  Other.Kept.clear();
  status = std::exchange(Other.status, 0);
  crc = std::exchange(Other.crc, 0);
  sizeLimit = std::exchange(Other.sizeLimit, 0);
  timeStamps = std::exchange(Other.timeStamps, false);
  deleteOnClose = std::exchange(Other.deleteOnClose, false);
  crcEnabled = std::exchange(Other.crcEnabled, false);
  Other.OpenedPath.clear();
  Other.OpenedMode.clear();
  return *this;
}

Status CFile::Open(const char *Path, const char *Mode) {
  Close();
  // A null path becomes empty text, and Os.Open then reports the failure.
  std::string Resolved = Path ? Path : "";
  if (Resolved.find('*') != std::string::npos) {
    std::string Match;
    if (Status S = ResolveWildcard(Resolved.c_str(), Match))
      return status = S;
    Resolved = Match;
  }
  File = Os.Open(Resolved.c_str(), Mode);
  if (File == kNoHandle)
    return status = OsLastError();
  OpenedPath = Resolved;
  OpenedMode = Mode ? Mode : "";
  if (OpenedMode.find('M') != std::string::npos) {
    // A mode with R maps read-only; without R it maps read-write. On failure the handle is closed
    // again, so the object is never left half open.
    if (Status S = Map(OpenedMode.find('R') != std::string::npos)) {
      Close();
      return status = S;
    }
  }
  // The usual CRC-32 starting value; Write extends it when crcEnabled.
  crc = 0xFFFFFFFF;
  return status = 0;
}

Status CFile::Map(bool ReadOnly) {
  if (int Err = host::MapFile(HandleFd(File), ReadOnly, ReadOnly ? 0 : kMapExtra, MappedView,
                              MappedSize)) {
    SetHostError(Err, std::string());
    return OsLastError();
  }
  return 0;
}

Status CFile::Close() {
  // Kept bytes reach the file before the handle closes, but the final status is 0 regardless of
  // what Flush returns.
  if (File != kNoHandle)
    Flush();
  Kept.clear();
  Kept.shrink_to_fit();
  KeepLimit = 0;
  if (MappedView)
    host::UnmapFile(MappedView, MappedSize);
  MappedView = nullptr;
  MappedSize = 0;
  if (File != kNoHandle)
    Os.Close(File);
  File = kNoHandle;
  OpenedMode.clear();
  if (deleteOnClose && !OpenedPath.empty())
    Os.Delete(OpenedPath.c_str());
  deleteOnClose = false;
  // Clearing the path means a second Close deletes nothing.
  OpenedPath.clear();
  return status = 0;
}

// Records the code in status and gives the -1 that the int64_t methods return on failure.
int64_t CFile::Fail(Status Code) {
  status = Code;
  return -1;
}

int64_t CFile::Tell() {
  if (!IsOpen())
    return Fail(kStatusNotOpen);
  int64_t At = Os.Tell(File);
  status = At < 0 ? OsLastError() : 0;
  // Kept bytes count as written. For example, host position 100 with 20 kept gives 120, where the
  // next byte will land.
  return At < 0 ? At : At + static_cast<int64_t>(Kept.size());
}

void CFile::SetWriteBuffer(size_t Bytes) {
  KeepLimit = Bytes;
  Kept.reserve(Bytes);
}

Status CFile::Flush() {
  if (!IsOpen())
    return status = kStatusNotOpen;
  if (Kept.empty())
    return status = 0;
  // A device that takes fewer bytes than offered sets the error itself.
  int64_t Written = Os.Write(File, Kept.data(), static_cast<uint32_t>(Kept.size()));
  bool Whole = Written == static_cast<int64_t>(Kept.size());
  // The kept bytes are dropped even after a short or failed write.
  Kept.clear();
  return status = Whole ? 0 : OsLastError();
}

Status CFile::Sync() {
  if (Status S = Flush())
    return S;
  return status = Os.Sync(File);
}

int64_t CFile::Write(const void *Data, uint32_t Length) {
  if (!IsOpen())
    return Fail(kStatusNotOpen);
  if (sizeLimit != 0) {
    int64_t At = Os.Tell(File);
    if (At < 0)
      return Fail(OsLastError());
    // Kept bytes are counted too. With the host at 90, 5 kept, Length 10 and a limit of 100, 105 >
    // 100 fails with nothing written.
    if (static_cast<uint64_t>(At) + Kept.size() + Length > sizeLimit)
      return Fail(kStatusDeviceFull); // past the mapping's size limit
  }
  if (KeepLimit != 0) {
    if (Kept.size() + Length > KeepLimit) {
      if (Status S = Flush())
        return Fail(S);
    }
    // A record as large as KeepLimit or larger is written directly. It always passed the flush
    // above first, so file order is kept.
    if (Length < KeepLimit) {
      Kept.append(static_cast<const char *>(Data), Length);
      if (crcEnabled)
        crc = Crc32Update(Data, Length, crc);
      status = 0;
      return Length;
    }
  }
  int64_t Written = Os.Write(File, Data, Length);
  if (Written < 0)
    return Fail(OsLastError());
  if (crcEnabled)
    crc = Crc32Update(Data, Written, crc);
  status = 0;
  return Written;
}

int64_t CFile::WriteLine(const char *Text) {
  if (!IsOpen())
    return Fail(kStatusNotOpen);
  // Flushing first keeps the line from landing ahead of earlier buffered records.
  if (Status S = Flush())
    return Fail(S); // kept bytes come first
  // One write for the text and its line end, so that processes appending to
  // the same file (a log) never split each other's lines.
  size_t Length = Text ? std::strlen(Text) : 0;
  std::string Line;
  Line.reserve(Length + 2);
  Line.append(Text ? Text : "", Length);
  Line += "\r\n";
  int64_t Count = Os.Write(File, Line.data(), static_cast<uint32_t>(Line.size()));
  if (Count < static_cast<int64_t>(Length))
    return Fail(OsLastError());
  // Text written but its line end cut short still counts as the text length. For "abc" with 4 of 5
  // bytes written, the result is 3.
  if (Count < static_cast<int64_t>(Line.size()))
    Count = static_cast<int64_t>(Length);
  status = 0;
  return Count;
}

int64_t CFile::WriteFmt(const char *Format, ...) {
  if (!IsOpen())
    return Fail(kStatusNotOpen);
  std::string Record;
  size_t Prefix = 0;
  bool Formatted = false;
  try {
    if (timeStamps) {
      char Stamp[kTimeTextSize];
      Record = TimeText(OsTime(), Stamp);
      Record += ": ";
    }
    // Set after the stamp, so the fallback record below still begins with the time text.
    Prefix = Record.size();
    va_list Args;
    va_start(Args, Format);
    Formatted = AppendFormatV(Record, Format ? Format : "", Args);
    va_end(Args);
    if (Formatted)
      LineFeedsToCrLf(Record, Prefix);
  } catch (...) { // no memory for the record
    Formatted = false;
  }
  if (!Formatted) {
    Record.resize(Prefix);
    Record += "CFile::WriteFmt: <EXCEPTION>";
    if (Format)
      Record += Format;
  }
  // Unlike WriteLine, this goes through Write, so sizeLimit, buffering and crc apply.
  return Write(Record.data(), static_cast<uint32_t>(Record.size()));
}

#include "os/posix/cfile.inc"
