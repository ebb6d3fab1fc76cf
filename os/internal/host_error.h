//===- os/internal/host_error.h - Host errors as platform errors ----------===//
//
// Not part of the library's surface: the translation of a host errno into
// the thread's last platform error, at the failing call.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

namespace os_internal {

/// The Windows error number nearest to a host errno; errnos without one give
/// kHostErrnoBase + errno.
uint32_t WinErrorOfErrno(int Err);

/// What a failed host call was doing, where that changes the error number.
enum class HostOp { kFile, kMakeDirectory, kSearchDirectory };

/// Records a failed host call on HostPath as the thread's last platform
/// error: a missing entry is 2, or 3 when a directory on the way (or the
/// drive) is missing; an existing entry met by a directory creation is 183.
void SetHostError(int Err, const std::string &Host, HostOp Op = HostOp::kFile);

} // namespace os_internal
