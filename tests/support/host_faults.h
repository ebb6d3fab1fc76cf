//===- tests/support/host_faults.h - Host behaviour this machine lacks ---===//
//
// The test programs that link hv_test_host_faults define copy_file_range,
// flock, write, dlopen and syncfs themselves. Each passes the call on to the C library
// unless the calling thread asked for a fault, so that the product's own
// paths for kernels, file systems and installs unlike this machine run
// unchanged: the copy through its own buffer, the lock taken again on a
// descriptor with read and write access, the missing explode library.
// The product holds no switch for any of these.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace host_faults {

/// While err is not 0, copy_file_range on the calling thread copies nothing
/// and fails with err: EXDEV, EOPNOTSUPP, ENOSYS or EINVAL as a kernel or
/// file system that declines in-kernel copies answers, others as a failing
/// device does. 0 restores the real call.
void FailCopyRange(int Err);

/// While set, flock on the calling thread answers as an NFS client does,
/// which carries it as a byte-range lock: EBADF for a shared lock on a
/// descriptor without read access or an exclusive one without write access.
void LocksNeedMatchingAccess(bool Need);

/// While set, the calling thread (and the processes it forks) sees files as
/// NFS clients on different machines do: flock is carried as a byte-range
/// lock on the whole file held by the open file description (an OFD lock:
/// shared is a read lock, exclusive a write lock, EBADF without matching
/// access), so it conflicts with fcntl locks of other descriptions; and a
/// write to a descriptor opened with O_APPEND is made at the end the file
/// had when the write began, in two pieces with a pause between, through a
/// descriptor of its own: appends that nothing orders overwrite each other.
void LikeNfsClients(bool On);
/// While locks need matching access, the next lock refused so on the
/// calling thread runs action first (once), as another process would act
/// between an open and the open that the lock then needs.
void OnLockRefused(std::function<void()> Action);

/// While name is not null, dlopen on the calling thread finds no library
/// whose path ends in name, as on a machine where it is not installed, and
/// records each such path it was asked for, in order
/// (HiddenLibraryRequests). Null restores the real call and forgets them.
void HideLibrary(const char *Name);
std::vector<std::string> HiddenLibraryRequests();

/// One syncfs made while syncs are recorded: the thread that made it, and
/// what its descriptor names.
struct TSync {
  pid_t Thread;
  dev_t Device;
  ino_t Inode;
};

/// While on, every syncfs of the program, on any thread, is recorded
/// (Syncs) before the real call. Turning it on forgets earlier ones.
void RecordSyncs(bool On);
std::vector<TSync> Syncs();

} // namespace host_faults
