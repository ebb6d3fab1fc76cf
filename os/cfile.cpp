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
int MapFile(int fd, bool readOnly, size_t extra, void *&view, size_t &size);
void UnmapFile(void *view, size_t size);
} // namespace host

constexpr size_t kMapExtra = 0xA00000; // room a writable mapping adds

} // namespace

CFile::~CFile() { Close(); }

CFile::CFile(CFile &&other) noexcept { *this = std::move(other); }

CFile &CFile::operator=(CFile &&other) noexcept {
  if (this == &other)
    return *this;
  Close();
  handle_ = std::exchange(other.handle_, kNoHandle);
  path_ = std::move(other.path_);
  mode_ = std::move(other.mode_);
  view_ = std::exchange(other.view_, nullptr);
  viewSize_ = std::exchange(other.viewSize_, 0);
  kept_ = std::move(other.kept_);
  keepLimit_ = std::exchange(other.keepLimit_, 0);
  other.kept_.clear();
  status = std::exchange(other.status, 0);
  crc = std::exchange(other.crc, 0);
  sizeLimit = std::exchange(other.sizeLimit, 0);
  timeStamps = std::exchange(other.timeStamps, false);
  deleteOnClose = std::exchange(other.deleteOnClose, false);
  crcEnabled = std::exchange(other.crcEnabled, false);
  other.path_.clear();
  other.mode_.clear();
  return *this;
}

Status CFile::Open(const char *path, const char *mode) {
  Close();
  std::string resolved = path ? path : "";
  if (resolved.find('*') != std::string::npos) {
    std::string match;
    if (Status s = ResolveWildcard(resolved.c_str(), match))
      return status = s;
    resolved = match;
  }
  handle_ = Os.Open(resolved.c_str(), mode);
  if (handle_ == kNoHandle)
    return status = OsLastError();
  path_ = resolved;
  mode_ = mode ? mode : "";
  if (mode_.find('M') != std::string::npos) {
    if (Status s = Map(mode_.find('R') != std::string::npos)) {
      Close();
      return status = s;
    }
  }
  crc = 0xFFFFFFFF;
  return status = 0;
}

Status CFile::Map(bool readOnly) {
  if (int err =
          host::MapFile(HandleFd(handle_), readOnly, readOnly ? 0 : kMapExtra, view_, viewSize_)) {
    SetHostError(err, std::string());
    return OsLastError();
  }
  return 0;
}

Status CFile::Close() {
  if (handle_ != kNoHandle)
    Flush();
  kept_.clear();
  kept_.shrink_to_fit();
  keepLimit_ = 0;
  if (view_)
    host::UnmapFile(view_, viewSize_);
  view_ = nullptr;
  viewSize_ = 0;
  if (handle_ != kNoHandle)
    Os.Close(handle_);
  handle_ = kNoHandle;
  mode_.clear();
  if (deleteOnClose && !path_.empty())
    Os.Delete(path_.c_str());
  deleteOnClose = false;
  path_.clear();
  return status = 0;
}

int64_t CFile::Fail(Status code) {
  status = code;
  return -1;
}

int64_t CFile::Tell() {
  if (!IsOpen())
    return Fail(kStatusNotOpen);
  int64_t at = Os.Tell(handle_);
  status = at < 0 ? OsLastError() : 0;
  return at < 0 ? at : at + static_cast<int64_t>(kept_.size());
}

void CFile::SetWriteBuffer(size_t bytes) {
  keepLimit_ = bytes;
  kept_.reserve(bytes);
}

Status CFile::Flush() {
  if (!IsOpen())
    return status = kStatusNotOpen;
  if (kept_.empty())
    return status = 0;
  // A device that takes fewer bytes than offered sets the error itself.
  int64_t written = Os.Write(handle_, kept_.data(), static_cast<uint32_t>(kept_.size()));
  bool whole = written == static_cast<int64_t>(kept_.size());
  kept_.clear();
  return status = whole ? 0 : OsLastError();
}

Status CFile::Sync() {
  if (Status s = Flush())
    return s;
  return status = Os.Sync(handle_);
}

int64_t CFile::Write(const void *data, uint32_t length) {
  if (!IsOpen())
    return Fail(kStatusNotOpen);
  if (sizeLimit != 0) {
    int64_t at = Os.Tell(handle_);
    if (at < 0)
      return Fail(OsLastError());
    if (static_cast<uint64_t>(at) + kept_.size() + length > sizeLimit)
      return Fail(kStatusDeviceFull); // past the mapping's size limit
  }
  if (keepLimit_ != 0) {
    if (kept_.size() + length > keepLimit_) {
      if (Status s = Flush())
        return Fail(s);
    }
    if (length < keepLimit_) {
      kept_.append(static_cast<const char *>(data), length);
      if (crcEnabled)
        crc = Crc32Update(data, length, crc);
      status = 0;
      return length;
    }
  }
  int64_t written = Os.Write(handle_, data, length);
  if (written < 0)
    return Fail(OsLastError());
  if (crcEnabled)
    crc = Crc32Update(data, written, crc);
  status = 0;
  return written;
}

int64_t CFile::WriteLine(const char *text) {
  if (!IsOpen())
    return Fail(kStatusNotOpen);
  if (Status s = Flush())
    return Fail(s); // kept bytes come first
  // One write for the text and its line end, so that processes appending to
  // the same file (a log) never split each other's lines.
  size_t length = text ? std::strlen(text) : 0;
  std::string line;
  line.reserve(length + 2);
  line.append(text ? text : "", length);
  line += "\r\n";
  int64_t count = Os.Write(handle_, line.data(), static_cast<uint32_t>(line.size()));
  if (count < static_cast<int64_t>(length))
    return Fail(OsLastError());
  if (count < static_cast<int64_t>(line.size()))
    count = static_cast<int64_t>(length);
  status = 0;
  return count;
}

int64_t CFile::WriteFmt(const char *format, ...) {
  if (!IsOpen())
    return Fail(kStatusNotOpen);
  std::string record;
  size_t prefix = 0;
  bool formatted = false;
  try {
    if (timeStamps) {
      char stamp[kTimeTextSize];
      record = TimeText(OsTime(), stamp);
      record += ": ";
    }
    prefix = record.size();
    va_list args;
    va_start(args, format);
    formatted = AppendFormatV(record, format ? format : "", args);
    va_end(args);
    if (formatted)
      LineFeedsToCrLf(record, prefix);
  } catch (...) { // no memory for the record
    formatted = false;
  }
  if (!formatted) {
    record.resize(prefix);
    record += "CFile::WriteFmt: <EXCEPTION>";
    if (format)
      record += format;
  }
  return Write(record.data(), static_cast<uint32_t>(record.size()));
}

#include "os/posix/cfile.inc"
