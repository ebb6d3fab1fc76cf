//===- os/internal.h - Shared helpers inside the platform library --------===//
//
// Not part of the library's surface: the translation of host errors at the
// failing call, and handle decoding.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/file.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace os_internal {

/// ASCII lower case, the case rule of every name comparison.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string LowerText(std::string_view s);

/// dir, "/" and name; name alone when dir is empty.
std::string Join(const std::string &dir, std::string_view name);

/// The names a host directory lists ("." and ".." included), appended to
/// names; 0 or the errno of the failure.
int ListDirectory(const std::string &dir, std::vector<std::string> &names);

/// The Windows error number nearest to a host errno; errnos without one give
/// kHostErrnoBase + errno.
uint32_t WinErrorOfErrno(int err);

/// What a failed host call was doing, where that changes the error number.
enum class HostOp { kFile, kMakeDirectory, kSearchDirectory };

/// Records a failed host call on hostPath as the thread's last platform
/// error: a missing entry is 2, or 3 when a directory on the way (or the
/// drive) is missing; an existing entry met by a directory creation is 183.
void SetHostError(int err, const std::string &hostPath, HostOp op = HostOp::kFile);

/// A directory's identity and last change time: its name index stays valid
/// while this is unchanged.
struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  time_t sec = 0;
  long nsec = 0;
  bool operator==(const DirStamp &) const = default;
};

/// One change of ours to a directory entry (create or delete), told to the
/// directory's name index so that our own changes do not make it list the
/// directory again: Begin before the change, End after it succeeded.
struct TEntryChange {
  std::string dir;
  DirStamp before;
  bool known = false;
};
TEntryChange BeginEntryChange(const std::string &hostPath);
void EndEntryChange(const TEntryChange &change, const std::string &hostPath, bool present);

/// Takes flock's shared or exclusive lock on fd without waiting: 0, or the
/// errno (EWOULDBLOCK while another open holds a lock that excludes it).
/// NFS clients carry flock as a byte-range lock, which needs read access for
/// a shared lock and write access for an exclusive one and answers EBADF
/// otherwise; there fd is replaced by reopen(flags), flags being fd's own
/// with read and write access, and that descriptor takes the lock. When the
/// file cannot be opened so (a read-only mount or file), the open goes on
/// without a lock.
int LockOpenFile(int &fd, bool exclusive, const std::function<int(int flags)> &reopen);

/// Row counts and rows of the status tables, for table walks.
size_t MappingRowCount();
uint32_t MappingRowError(size_t i);
Status MappingRowStatus(size_t i);
size_t TextRowCount();
Status TextRowCode(size_t i);

/// The host descriptor of a handle (tag bit ignored), -1 for kNoHandle.
inline int HandleFd(OsHandle handle) {
  return handle == kNoHandle ? -1 : static_cast<int>((handle & ~kOverlappedTag) - 1);
}

} // namespace os_internal
