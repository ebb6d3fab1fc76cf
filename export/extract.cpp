//===- export/extract.cpp - Copying one object out of its RER image -------===//
//
// The object's file is made relative to the volume directory the run holds
// open, and its bytes are copied from the image inside the kernel
// (copy_file_range); where the kernel declines, through the run's copy
// buffer, a piece at a time, so memory stays flat whatever the catalogue
// says. A class-8185 object is expanded straight from the image into its
// ".md" file; only data that does not expand is written as stored (".mdz").
//
//===----------------------------------------------------------------------===//

#include "export/extract.h"

#include "compress/compress.h"
#include "os/path.h"
#include "os/service.h"
#include "os/status.h"
#include "os/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr const char *kSeekFailed = "Os.Seek failed, E=%s";
constexpr const char *kReadFailed = "Os.Read RER Volume failed, E=%s";
constexpr const char *kWriteFailed = "Os.Write export object file failed, E=%s";

// The message text of a status (-1: the last platform error): its table
// text, else the fallback description, so the failure never reads "(null)".
bool Fail(std::string &Failure, const char *Format, Status Code) {
  const char *Text = Os.ErrorText(Code);
  if (!Text)
    Text = DescribeStatus(Code);
  char Line[512];
  std::snprintf(Line, sizeof Line, Format, Text);
  Failure = Line;
  return false;
}

// The object file could not be created: a directory standing under its
// name is named, as no status text says which entry was in the way.
bool FailCreate(std::string &Failure, const TObjectFiles &Files, std::string_view Name,
                Status Code) {
  if (Code != kStatusDirectoryInTheWay)
    return Fail(Failure, kWriteFailed, Code);
  FormatInto(Failure, "Os.Write export object file failed, E=a directory is in the way: %s\\%.*s",
             Files.DirPath.c_str(), static_cast<int>(Name.size()), Name.data());
  return false;
}

bool FailWith(std::string &Failure, const char *Format, uint32_t Error) {
  OsSetLastPlatformError(Error);
  return Fail(Failure, Format, -1);
}

// The object's bytes cannot be read from the image (Error, a platform error
// number): said as the run says it, and kept for the run to judge.
bool FailRead(TObjectFiles &Files, std::string &Failure, const char *Format, uint32_t Error) {
  Files.ReadError = Error != 0 ? Error : kErrHandleEof;
  return FailWith(Failure, Format, Files.ReadError);
}

// File is kNoHandle when the object file could not be created; OpenStatus
// then says why.
bool WritePiece(OsHandle File, Status OpenStatus, const char *Data, uint32_t Count,
                std::string &Failure) {
  if (File == kNoHandle)
    return Fail(Failure, kWriteFailed, OpenStatus);
  if (Count == 0)
    return true;
  int64_t Put = Os.Write(File, Data, Count);
  if (Put < 0)
    return Fail(Failure, kWriteFailed, -1);
  if (Put != Count)
    return FailWith(Failure, kWriteFailed, kErrDiskFull);
  return true;
}

uint64_t PieceMax(const TCopyBuffer &Buffer) {
  return std::min<uint64_t>(Buffer.Size, std::numeric_limits<uint32_t>::max());
}

// The image's bytes from Position on, asking the file again only when the
// size seen last does not reach End.
uint64_t Available(TObjectFiles &Files, int64_t Position, int64_t End) {
  if (Files.RerSize < End)
    Files.RerSize = Os.Size(Files.Rer);
  return Files.RerSize > Position ? static_cast<uint64_t>(Files.RerSize - Position) : 0;
}

// Count bytes at Position into File: in the kernel while it copies, the
// rest a buffer at a time (so a failure names the side that failed).
bool CopyBytes(TObjectFiles &Files, int64_t Position, OsHandle File, uint64_t Count,
               std::string &Failure) {
  uint64_t Done = 0;
  if (Files.KernelCopies && !Files.Hash && Count > 0) {
    int64_t Copied = Os.CopyRange(Files.Rer, Position, File, Count);
    if (Copied == 0)
      Files.KernelCopies = false;
    Done = Copied > 0 ? static_cast<uint64_t>(Copied) : 0;
  }
  const uint64_t Max = PieceMax(Files.Buffer);
  while (Done < Count) {
    uint32_t Piece = static_cast<uint32_t>(std::min(Count - Done, Max));
    int64_t Got =
        Os.ReadAt(Files.Rer, Files.Buffer.Data, Piece, Position + static_cast<int64_t>(Done));
    if (Got < 0)
      return FailRead(Files, Failure, kReadFailed, OsLastPlatformError());
    if (Got != Piece)
      return FailRead(Files, Failure, kReadFailed, kErrHandleEof);
    if (Files.Hash)
      Files.Hash->Update(Files.Buffer.Data, Piece);
    if (!WritePiece(File, kOk, Files.Buffer.Data, Piece, Failure))
      return false;
    Done += Piece;
  }
  return true;
}

// The object's bytes as stored. The checks come in the order of a copy
// that seeks, then reads and writes a buffer at a time: a range that leaves
// the image is written up to the last whole buffer it holds.
bool CopyObject(const TObjectRow &Row, TObjectFiles &Files, OsHandle File, Status OpenStatus,
                std::string &Failure) {
  int64_t Position = ObjectPosition(Row);
  if (Position < 0)
    return FailRead(Files, Failure, kSeekFailed, kErrInvalidParameter);
  // A negative size, or a size with no buffer to carry it, is no copy.
  const TCopyBuffer &Buffer = Files.Buffer;
  if (Row.otSize < 0 || (Row.otSize > 0 && (!Buffer.Data || Buffer.Size == 0)))
    return FailRead(Files, Failure, kReadFailed, kErrInvalidParameter);
  const uint64_t Size = static_cast<uint64_t>(Row.otSize);
  const uint64_t Held = Available(Files, Position, Position + Row.otSize);
  const uint64_t Max = PieceMax(Buffer);
  const uint64_t Whole = Held >= Size ? Size : Held / Max * Max;
  if (File == kNoHandle) {
    if (Held < std::min(Size, Max))
      return FailRead(Files, Failure, kReadFailed, kErrHandleEof);
    return Fail(Failure, kWriteFailed, OpenStatus);
  }
  if (!CopyBytes(Files, Position, File, Whole, Failure))
    return false;
  if (Whole < Size)
    return FailRead(Files, Failure, kReadFailed, kErrHandleEof);
  return true;
}

// Creates Name and copies the object into it as stored.
bool StoreObject(const TObjectRow &Row, TObjectFiles &Files, std::string_view Name,
                 std::string &Failure) {
  OsHandle File = kNoHandle;
  Status OpenStatus = Files.DirStatus;
  if (Files.Hash)
    Files.Hash->Reset();
  if (Files.Dir.IsOpen()) {
    File = Files.Dir.Create(Name);
    OpenStatus = File == kNoHandle ? OsLastError() : kOk;
  }
  if (OpenStatus == kStatusDirectoryInTheWay)
    return FailCreate(Failure, Files, Name, OpenStatus);
  bool Copied = CopyObject(Row, Files, File, OpenStatus, Failure);
  if (File != kNoHandle) {
    Status CloseStatus = Os.Close(File);
    // A close that fails may have lost written bytes: no whole object.
    if (Copied && CloseStatus != kOk)
      Copied = Fail(Failure, kWriteFailed, CloseStatus);
  }
  return Copied;
}

// One expansion: the compressed bytes come from the image into the first
// half of the copy buffer, the expanded ones go through the second half into
// the ".md" file, created at the first write out. A failed write stops the
// input, so the library ends soon.
struct TExpansion {
  TObjectFiles &Files;
  std::string_view Name;
  int64_t Next;  // image position of the next input piece
  uint64_t Left; // input bytes not yet read
  char *In;
  size_t InSize;
  size_t InAt = 0, InEnd = 0;
  char *Out;
  size_t OutSize;
  size_t Held = 0;    // expanded bytes in Out
  uint64_t Total = 0; // expanded bytes so far
  OsHandle Target = kNoHandle;
  uint32_t ReadFailure = 0; // the platform error of a failed read
  Status WriteFailure = kOk;
  bool TooLarge = false;
  bool Stopped = false;
};

Status LastStatusOr(uint32_t Error) {
  OsSetLastPlatformError(Error);
  return OsLastError();
}

unsigned ReadInput(char *Buf, unsigned *Size, void *Param) {
  TExpansion &X = *static_cast<TExpansion *>(Param);
  if (X.Stopped)
    return 0;
  if (X.InAt == X.InEnd) {
    if (X.Left == 0)
      return 0;
    uint32_t Piece = static_cast<uint32_t>(std::min<uint64_t>(X.Left, X.InSize));
    int64_t Got = Os.ReadAt(X.Files.Rer, X.In, Piece, X.Next);
    if (Got != Piece) {
      X.ReadFailure = Got < 0 ? OsLastPlatformError() : kErrHandleEof;
      X.Stopped = true;
      return 0;
    }
    X.Next += Piece;
    X.Left -= Piece;
    X.InAt = 0;
    X.InEnd = Piece;
  }
  size_t Count = std::min<size_t>(*Size, X.InEnd - X.InAt);
  std::memcpy(Buf, X.In + X.InAt, Count);
  X.InAt += Count;
  return static_cast<unsigned>(Count);
}

bool WriteOut(TExpansion &X) {
  if (X.Held == 0)
    return true;
  if (X.Target == kNoHandle) {
    X.Target = X.Files.Dir.IsOpen() ? X.Files.Dir.Create(X.Name) : kNoHandle;
    if (X.Target == kNoHandle) {
      X.WriteFailure = X.Files.Dir.IsOpen() ? OsLastError() : X.Files.DirStatus;
      return !(X.Stopped = true);
    }
  }
  if (X.Files.Hash)
    X.Files.Hash->Update(X.Out, X.Held);
  int64_t Put = Os.Write(X.Target, X.Out, static_cast<uint32_t>(X.Held));
  if (Put != static_cast<int64_t>(X.Held)) {
    X.WriteFailure = Put < 0 ? OsLastError() : LastStatusOr(kErrDiskFull);
    return !(X.Stopped = true);
  }
  X.Held = 0;
  return true;
}

void WriteOutput(char *Buf, unsigned *Size, void *Param) {
  TExpansion &X = *static_cast<TExpansion *>(Param);
  if (X.Stopped)
    return;
  X.Total += *Size;
  // More than the row's size can describe: no document of this catalogue.
  if (X.Total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    X.TooLarge = X.Stopped = true;
    return;
  }
  for (size_t Done = 0; Done < *Size;) {
    if (X.Held == X.OutSize && !WriteOut(X))
      return;
    size_t Count = std::min<size_t>(*Size - Done, X.OutSize - X.Held);
    std::memcpy(X.Out + X.Held, Buf + Done, Count);
    X.Held += Count;
    Done += Count;
  }
}

// Whether the expansion can read the whole object: else the stored copy
// runs and meets the failure as any object would.
bool Expandable(const TObjectRow &Row, TObjectFiles &Files) {
  int64_t Position = ObjectPosition(Row);
  return Position >= 0 && Row.otSize > 0 && Files.Buffer.Data && Files.Buffer.Size >= 2 * 4096 &&
         Available(Files, Position, Position + Row.otSize) >= static_cast<uint64_t>(Row.otSize);
}

enum class TExpanded { Whole, NotExpandable, Failed };

// Expands the object into its expanded form's file; As then says what it
// became. Data that does not expand leaves no such file (an older one goes
// too); a file that cannot be written, or a kept form of an earlier run that
// cannot be deleted, fails the run.
TExpanded ExpandObject(const TObjectRow &Row, TObjectFiles &Files, const std::string &Stem,
                       std::span<char> Ahead, TExportedAs &As, std::string &Failure) {
  const std::string Expanded = Stem + ClassExtension(kExpandedClass);
  const size_t Half = Files.Buffer.Size / 2;
  TExpansion X{Files,
               Expanded,
               ObjectPosition(Row),
               static_cast<uint64_t>(Row.otSize),
               Files.Buffer.Data,
               Half,
               0,
               0,
               Files.Buffer.Data + Half,
               Files.Buffer.Size - Half};
  Status Code = kOk;
  if (Files.Hash)
    Files.Hash->Reset();
  if (Ahead.empty()) {
    Code = ExplodeStream(ReadInput, WriteOutput, &X);
  } else {
    // Expanded already: the bytes are written out as one piece.
    X.Out = Ahead.data();
    X.OutSize = X.Held = X.Total = Ahead.size();
  }
  Files.ExplodeMissing |= Code == kExplodeMissing;
  bool Whole = Code == kOk && !X.Stopped && X.Total > 0;
  if (Whole)
    WriteOut(X);
  if (X.Target != kNoHandle) {
    Status CloseStatus = Os.Close(X.Target);
    if (X.WriteFailure == kOk && CloseStatus != kOk)
      X.WriteFailure = CloseStatus;
  }
  if (X.ReadFailure != 0 || X.WriteFailure != kOk || !Whole) {
    // No partial expansion may pass for a whole one.
    Status Removed = Files.Dir.Remove(Expanded);
    if (X.ReadFailure != 0)
      return FailRead(Files, Failure, kReadFailed, X.ReadFailure), TExpanded::Failed;
    if (X.WriteFailure != kOk)
      return FailCreate(Failure, Files, Expanded, X.WriteFailure), TExpanded::Failed;
    if (Removed != kOk)
      return Fail(Failure, kWriteFailed, Removed), TExpanded::Failed;
    return TExpanded::NotExpandable;
  }
  if (Status Removed = Files.Dir.Remove(Stem + ClassExtension(Row.otClass)))
    return Fail(Failure, kWriteFailed, Removed), TExpanded::Failed;
  As = ExportedAs(Row, Stem, TWritten::Expanded, static_cast<int32_t>(X.Total));
  return TExpanded::Whole;
}

} // namespace

bool TransientReadError(uint32_t ReadError) {
  // ERROR_IO_DEVICE (EIO), ERROR_SHARING_VIOLATION (EAGAIN: a read of the
  // image meets no lock), ERROR_TIMEOUT (ETIMEDOUT), ERROR_NETNAME_DELETED
  // (ESTALE), ERROR_OPERATION_ABORTED (EINTR).
  static constexpr uint32_t kTransient[] = {1117, kErrSharingViolation, 1460, 64, 995};
  return std::find(std::begin(kTransient), std::end(kTransient), ReadError) != std::end(kTransient);
}

std::string ReadErrorText(uint32_t ReadError) {
  OsSetLastPlatformError(ReadError);
  const char *Text = Os.ErrorText(-1);
  return Text ? Text : DescribeStatus(-1);
}

uint32_t ReadRetryPauseMs(int Retry) {
  uint32_t Pause = Retry <= 1 ? 100 : 1000;
  for (int I = 2; I < Retry && Pause < 10000; ++I)
    Pause *= 2;
  return std::min<uint32_t>(Pause, 10000);
}

void TObjectFiles::Open(const std::string &VolumeDir, OsHandle Image, int32_t Objects) {
  DirPath = VolumeDir;
  DirStatus = Dir.Open(VolumeDir.c_str());
  if (DirStatus == kOk && Objects > 0)
    Dir.ExpectNames(static_cast<size_t>(Objects));
  Rer = Image;
  RerSize = Os.Size(Image);
  KernelCopies = true;
}

void TObjectFiles::Close() {
  Dir.Close();
  Rer = kNoHandle;
}

bool ExtractObject(const TObjectRow &Row, const std::string &Stem, TObjectFiles &Files,
                   TExportedAs &As, std::string &Failure, std::span<char> Expanded) {
  Files.ReadError = 0;
  if (ExpandsOnExport(Row.otClass) && (!Expanded.empty() || Expandable(Row, Files))) {
    switch (ExpandObject(Row, Files, Stem, Expanded, As, Failure)) {
    case TExpanded::Whole:
      return true;
    case TExpanded::Failed:
      return false;
    case TExpanded::NotExpandable:
      break;
    }
  }
  As = ExportedAs(Row, Stem, TWritten::AsStored);
  if (!StoreObject(Row, Files, As.FileName, Failure))
    return false;
  // Compressed data kept as stored: an expansion of an earlier run goes.
  if (ExpandsOnExport(Row.otClass)) {
    if (Status Removed = Files.Dir.Remove(Stem + ClassExtension(kExpandedClass)))
      return Fail(Failure, kWriteFailed, Removed);
  }
  return true;
}
