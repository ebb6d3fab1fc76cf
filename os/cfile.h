//===- os/cfile.h - File object with line ends and a formatted writer ----===//
//
// CFile owns one open file (and its memory mapping, if any), remembers the
// status of its last operation in `status`, and writes raw bytes, lines
// and printf-style records whose line feeds become CR LF.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/file.h"
#include "os/status.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CFile {
public:
  CFile() = default;
  ~CFile();
  CFile(CFile &&Other) noexcept;
  CFile &operator=(CFile &&Other) noexcept;
  CFile(const CFile &) = delete;
  CFile &operator=(const CFile &) = delete;

  /// Closes any open file, then opens path with an Os.Open mode. A path
  /// with "*" opens the first match (ResolveWildcard). The letter M maps
  /// the file: read-only with R, else read-write with room for 10 MiB more
  /// (the file grows to that size). Resets crc to 0xFFFFFFFF.
  Status Open(const char *Path, const char *Mode);
  /// Writes out kept bytes (see SetWriteBuffer), unmaps, closes, and deletes the file when
  /// deleteOnClose; always 0.
  Status Close();
  bool IsOpen() const { return File != kNoHandle; }
  /// The open file's handle (kNoHandle when none), for the calls of the Os
  /// service that take one; it stays owned here.
  OsHandle Handle() const { return File; }

  /// The current position, or -1 (status 106 when not open).
  int64_t Tell();
  /// Writes length bytes (or keeps them, see SetWriteBuffer): the count
  /// written (short only on a full device), or -1 (also when kept bytes
  /// could not be written out): 106 not open, 108 when sizeLimit would be passed (nothing
  /// written). Extends crc when crcEnabled.
  int64_t Write(const void *Data, uint32_t Length);
  /// From now on Write keeps up to bytes in memory and writes what it
  /// keeps in one piece when the next record would not fit; Flush, Sync
  /// and Close write it out. 0 writes every record at once (the default).
  void SetWriteBuffer(size_t Bytes);
  /// Writes out what Write keeps: 0, or the status of the failed write
  /// (also in status; the kept bytes are then dropped).
  Status Flush();
  /// Flush, then brings the file's data to disk: 0 or the failure's status.
  Status Sync();
  /// Writes text and CR LF; returns the bytes written, or -1.
  /// sizeLimit and crc do not apply.
  int64_t WriteLine(const char *Text);
  /// Formats a record (optionally behind "time text: "), turns each line
  /// feed of it into CR LF and writes it whole with Write.
  int64_t WriteFmt(const char *Format, ...) __attribute__((format(printf, 2, 3)));

  const std::string &Path() const { return OpenedPath; } ///< as opened
  const std::string &Mode() const { return OpenedMode; }
  void *View() const { return MappedView; } ///< mapped view, or null
  size_t ViewSize() const { return MappedSize; }

  Status status = 0;          ///< outcome of the last operation
  uint32_t crc = 0;           ///< running CRC-32 of Write since Open
  uint32_t sizeLimit = 0;     ///< when not 0, the most bytes the file may hold
  bool timeStamps = false;    ///< WriteFmt puts the time text first
  bool deleteOnClose = false; ///< Close deletes the file
  bool crcEnabled = false;    ///< Write extends crc

private:
  Status Map(bool ReadOnly);
  int64_t Fail(Status Code);

  OsHandle File = kNoHandle;
  std::string OpenedPath;
  std::string OpenedMode;
  void *MappedView = nullptr;
  size_t MappedSize = 0;
  std::string Kept;     // bytes Write holds back
  size_t KeepLimit = 0; // SetWriteBuffer's size; 0 writes through
};
