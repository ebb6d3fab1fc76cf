//===- tests/support/fuse_faults.h - Real read errors from the kernel ----===//
//
// TFaultyMount mounts a directory through FUSE (the hv_fuse_faults program)
// so that reads of chosen byte ranges of its files fail in the kernel with
// EIO, as a disk with bad sectors or a share that fails for a moment fails
// them: the program under test meets the error from pread and
// copy_file_range, not from a stand-in. A machine without FUSE (no
// /dev/fuse, no permission to mount, the program not built for want of
// libfuse3-dev) gives a reason, and the test skips with it.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

/// Reads of file Name (directly in the mounted directory) that touch bytes
/// Start to Start + Length - 1 fail with EIO; with Once only the first.
struct TReadFault {
  std::string Name;
  int64_t Start = 0;
  int64_t Length = 0;
  bool Once = false;
};

class TFaultyMount {
public:
  TFaultyMount() = default;
  ~TFaultyMount() { Unmount(); }
  TFaultyMount(const TFaultyMount &) = delete;
  TFaultyMount &operator=(const TFaultyMount &) = delete;

  /// Mounts Source at Point (an empty directory, made when missing) with
  /// Faults. False with Why saying what this machine lacks.
  bool Mount(const std::string &Source, const std::string &Point,
             const std::vector<TReadFault> &Faults, std::string &Why);
  /// Unmounts and waits for the file system's process; nothing when not
  /// mounted.
  void Unmount();
  bool Mounted() const { return Pid > 0; }

private:
  std::string At;
  pid_t Pid = -1;
};
