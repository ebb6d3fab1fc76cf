//===- os/service.h - The program-wide platform service object Os --------===//
//
// Os gathers the file, clock, memory and directory operations of the
// platform library. It carries no data; all members are static and callable
// as Os.Open(...). Paths are Windows paths, translated by HostPath.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/file.h"
#include "os/status.h"

#include <cstddef>
#include <cstdint>

class TOsService {
public:
  /// Opens path with a mode string (see os/file.h); kNoHandle on failure,
  /// the reason in OsLastError: 101 missing file, 103 missing directory,
  /// 107 share violation, 104 no permission.
  static OsHandle Open(const char *Path, const char *Mode);
  /// 0, or the status of the failed close (106 for a handle not open).
  static Status Close(OsHandle Handle);
  /// Bytes read (fewer only at end of file, 0 there), or -1.
  static int64_t Read(OsHandle Handle, void *Buffer, uint32_t Count);
  /// Bytes written (fewer only when the device is full), or -1.
  static int64_t Write(OsHandle Handle, const void *Buffer, uint32_t Count);
  /// Reads up to count bytes at an absolute position, leaving the handle's
  /// own position alone: bytes read (fewer only at end of file), or -1.
  static int64_t ReadAt(OsHandle Handle, void *Buffer, uint32_t Count, int64_t Position);
  /// Copies up to count bytes at position of from to the current position
  /// of to inside the kernel (the bytes never pass through this process).
  /// Returns the bytes copied, which may be fewer than count: the caller
  /// copies the rest itself and so meets and names any failure. 0 also
  /// when the kernel or the file systems do not copy between these files;
  /// -1 when the copy failed (the reason in LastError).
  static int64_t CopyRange(OsHandle From, int64_t Position, OsHandle To, uint64_t Count);
  /// Brings the file's data and size to disk: 0 or a status.
  static Status Sync(OsHandle Handle);
  /// The size of the open file in bytes, or -1.
  static int64_t Size(OsHandle Handle);
  /// Moves to an absolute position; returns it, or -1.
  static int64_t Seek(OsHandle Handle, int64_t Position);
  /// The current position, or -1.
  static int64_t Tell(OsHandle Handle);
  /// Moves to the end of the file.
  static void SeekEnd(OsHandle Handle);
  /// Deletes a file: 0 or a status (107 while it is open through Os).
  static Status Delete(const char *Path);
  /// Gives the file from the name to, replacing a file of that name in one
  /// step (both in one directory or one file system): 0 or a status.
  static Status Rename(const char *From, const char *To);
  /// The file's size modulo 2^32 into *size (may be null); on failure *size
  /// is 0 and the status of the failed step is returned.
  static Status FileSize(const char *Path, uint32_t *Size);
  /// True for an existing regular file.
  static bool IsFile(const char *Path);

  /// Seconds since 1970-01-01 UTC (OsTime).
  static uint32_t Time();
  /// Zero-filled, page-aligned memory of at least size bytes, or null (the
  /// reason in LastError). The second argument plays no part.
  static void *Alloc(size_t Size, int Ignored);
  /// Releases a block of Alloc: 0, or a status (4 for an unknown address).
  static Status Free(void *Block);

  /// True when path names an existing directory.
  static bool IsDirectory(const char *Path);
  /// Creates the last level of path: 0, 120 when it exists, or a status.
  static Status MakeDir(const char *Path);

  /// OsLastError.
  static Status LastError();
  /// StatusText of code; -1 means the last platform error's status.
  static const char *ErrorText(Status Code);
};

extern TOsService Os;
