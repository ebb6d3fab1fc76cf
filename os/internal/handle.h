//===- os/internal/handle.h - The host descriptor of a file handle --------===//
//
// Not part of the library's surface: the decoding of an OsHandle, for the
// units that work on open files.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/file.h"

namespace os_internal {

/// The host descriptor of a handle (tag bit ignored), -1 for kNoHandle.
inline int HandleFd(OsHandle Handle) {
  return Handle == kNoHandle ? -1 : static_cast<int>((Handle & ~kOverlappedTag) - 1);
}

} // namespace os_internal
