//===- export/extract.h - Copying one object out of its RER image -*- C++ -*-===//
//
// ExtractObject copies one object, described by one row of the objects
// query, out of the volume's RER image into a file of its own in the volume
// directory, and writes a compressed (class 8185) object in its expanded
// form. It fails only when the image cannot be read or a file cannot be
// written (an expansion included); compressed data that does not expand is
// written as it is stored and is no failure.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/digest.h"
#include "export/names.h"
#include "export/object.h"
#include "os/dir.h"
#include "os/file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

/// The copy buffer an export run owns: Size bytes at Data.
struct TCopyBuffer {
  char *Data = nullptr;
  size_t Size = 0;
};

/// The file side of one run: the volume directory, held open, the image and
/// the copy buffer. Open it once per run; it is released with the run.
struct TObjectFiles {
  std::string DirPath;      ///< the volume directory as the run names it
  COsDirectory Dir;         ///< the same directory, held open
  Status DirStatus = kOk;   ///< why Dir could not be opened
  OsHandle Rer = kNoHandle; ///< the image
  int64_t RerSize = -1;     ///< its size as last seen
  TCopyBuffer Buffer;
  bool KernelCopies = true;    ///< cleared once the kernel declines to copy
  bool ExplodeMissing = false; ///< set once an expansion found no explode library
  /// Why the last ExtractObject that failed could not read the object from
  /// the image (a platform error number: kErrHandleEof for bytes past the
  /// image's end, kErrInvalidParameter for a place or size no image holds);
  /// 0 when it failed otherwise (a write, the volume directory), or did not.
  uint32_t ReadError = 0;
  /// When set, ExtractObject hashes the bytes of the file it writes into
  /// Hash (started afresh for each file); they then pass through the copy
  /// buffer, read once, instead of being copied in the kernel.
  TSha256 *Hash = nullptr;

  /// Opens the volume directory DirPath (a failure shows at the first
  /// object written), sized for Objects files, and learns the image's size.
  void Open(const std::string &VolumeDir, OsHandle Image, int32_t Objects);
  void Close();
};

/// Copies Row's object from the image into "DirPath\Stem.ext" (in the
/// kernel where it can, else through the buffer), and a class-8185 object
/// expanded into the expanded class's file. On success As holds what the
/// object became (ExportedAs) and the result is true; on failure Failure
/// holds the text for the run ("Os.Seek failed, E=%s", "Os.Read RER Volume
/// failed, E=%s", "Os.Write export object file failed, E=%s"), and
/// Files.ReadError says whether the object could not be read (the object's
/// fault, ObjectUnreadable in export/object.h) or the run failed. Stem is the
/// object's as the run's TObjectNames gave it. Expanded, when not empty,
/// holds the class-8185 object's bytes expanded ahead; they are written as
/// its expansion would.
bool ExtractObject(const TObjectRow &Row, const std::string &Stem, TObjectFiles &Files,
                   TExportedAs &As, std::string &Failure, std::span<char> Expanded = {});

/// Whether a failed read of the image may succeed when tried again: the
/// errors a share or a disk recovers from (EIO, EAGAIN, ETIMEDOUT, ESTALE,
/// EINTR as platform error numbers). Bytes past the image's end never do.
bool TransientReadError(uint32_t ReadError);

/// The system's text of a read error (its status text, else its
/// description), as the failure message shows it after "E=".
std::string ReadErrorText(uint32_t ReadError);

/// The pause before the Retry-th new read of an object (from 1): 100 ms,
/// then 1 s, then doubled up to 10 s.
uint32_t ReadRetryPauseMs(int Retry);
