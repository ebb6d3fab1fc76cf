//===- os/internal/flock.h - flock without waiting, also over NFS ---------===//
//
// Not part of the library's surface: the lock behind the exclusive and
// shared opens of files and directories.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <functional>

namespace os_internal {

/// Takes flock's shared or exclusive lock on Fd without waiting: 0, or the
/// errno (EWOULDBLOCK while another open holds a lock that excludes it).
/// NFS clients carry flock as a byte-range lock, which needs read access for
/// a shared lock and write access for an exclusive one and answers EBADF
/// otherwise; there Fd is replaced by Reopen(Flags), Flags being Fd's own
/// with read and write access, and that descriptor takes the lock. When the
/// file cannot be opened so (a read-only mount or file), the open goes on
/// without a lock.
int LockOpenFile(int &Fd, bool Exclusive, const std::function<int(int Flags)> &Reopen);

} // namespace os_internal
