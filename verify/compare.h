//===- verify/compare.h - Files compared a piece at a time ------*- C++ -*-===//
//
// What a verification reads its files with: pages and open files released
// with their owner, a reader that hands out a file's bytes a buffer at a
// time, and the comparison of two such streams, or of a stored object's
// expansion with the file that should hold it, as the bytes come. Memory
// stays the caller's buffers whatever the files' sizes.
//
// Nothing here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/file.h"
#include "os/status.h"

#include <cstddef>
#include <cstdint>

/// Pages of Os.Alloc, released with the owner.
struct TPages {
  char *Data = nullptr;
  size_t Size = 0;
  TPages() = default;
  TPages(const TPages &) = delete;
  TPages &operator=(const TPages &) = delete;
  ~TPages();
  /// False, with nothing held, when the pages cannot be had.
  bool Allocate(size_t Bytes);
};

/// An open file, closed with the owner.
struct TOpenFile {
  OsHandle Handle = kNoHandle;
  TOpenFile() = default;
  TOpenFile(const TOpenFile &) = delete;
  TOpenFile &operator=(const TOpenFile &) = delete;
  ~TOpenFile() { Close(); }
  void Close();
};

/// The size of an open file, its position back at the start; -1 on failure.
int64_t OpenFileSize(OsHandle File);

/// Left bytes of a file from its current position, a buffer at a time.
struct TPieceReader {
  OsHandle File = kNoHandle;
  char *Data = nullptr;
  size_t Capacity = 0;
  size_t Pos = 0, Len = 0;
  uint64_t Left = 0;
  bool Short = false; ///< the file ended or failed before Left bytes

  /// Reads Bytes bytes of From through Buffer.
  void Start(OsHandle From, const TPages &Buffer, uint64_t Bytes);
  /// Up to Want bytes at Out; 0 at the end.
  size_t Take(size_t Want, const char *&Out);

private:
  bool Fill();
};

/// Compares the bytes A delivers with those B delivers; -1 when equal over
/// all of A, else the offset of the first difference (B ending early counts).
int64_t CompareStreams(TPieceReader &A, TPieceReader &B);

/// A stored object's expansion, streamed and compared as it goes with the
/// file it should equal.
struct TExpansionCheck {
  TPieceReader Stored;    ///< the stored (imploded) bytes
  TPieceReader File;      ///< the file, when HaveFile
  bool HaveFile = false;  ///< without a file the expansion is only measured
  uint64_t Expanded = 0;  ///< bytes the expansion gave
  int64_t FirstDiff = -1; ///< first offset where the file differs, or -1

  /// Runs the expansion of Stored (and the comparison with File); returns
  /// the expansion's status.
  Status Run();
};
