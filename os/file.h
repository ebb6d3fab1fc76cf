//===- os/file.h - File handles, open modes and the CRC-32 ---------------===//
//
// Plain file handles for the file operations of the Os service, and the
// CRC-32 the file object and the directory checksum use.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/status.h"

#include <cstdint>

/// An open file: an opaque value, 0 (kNoHandle) when no file is open. It
/// holds the host descriptor + 1; a file opened with the mode letter O also
/// carries kOverlappedTag, and every operation accepts it with or without.
using OsHandle = intptr_t;
inline constexpr OsHandle kNoHandle = 0;
inline constexpr OsHandle kOverlappedTag = 0x40000000;

/// Mode letters of Os.Open, read left to right, order free, unknown letters
/// ignored; A B E O R W also in lower case:
///   R read; W write; A write at the end of the file: each write goes whole
///     to the end as it is then, under a write lock on the whole file
///     (fcntl, held by the open file description) that NFS honours between
///     machines, where O_APPEND alone is not atomic; such an open holds no
///     share lock (an exclusive open still keeps it out);
///   + create when missing (never truncates); - delete first, then as +;
///   E exclusive: fails with share violation while any other open of the
///     file exists, and keeps others out while held (also across processes);
///   B unbuffered (accepted, the host cache stays on); O tag the handle.
/// Without + or - the file must exist.

/// Extends crc over length bytes (reflected polynomial 0xEDB88320), with no
/// inversion at either end; start from 0xFFFFFFFF. length <= 0 returns crc.
uint32_t Crc32Update(const void *Data, int64_t Length, uint32_t Crc);

/// Count value of FileCrc meaning "the whole file".
inline constexpr uint32_t kWholeFile = 0xFFFFFFFF;

/// Extends crc over the first count bytes of the file at path, reading
/// 32 KiB at a time. AbortFlag (may be null) is checked after each block:
/// when set the result is 32 and CrcOut is left alone. CrcOut receives the
/// crc on success.
Status FileCrc(const char *Path, uint32_t Count, uint32_t Crc, uint32_t *CrcOut,
               const volatile uint8_t *AbortFlag = nullptr);
