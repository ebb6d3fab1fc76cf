//===- export/extract.cpp - Copying one object out of its RER image -------===//
//
// One seek, then the object's bytes through the run's copy buffer into a new
// file; objects longer than the buffer go through it in pieces, so memory
// stays flat whatever the catalogue says. A class-8185 object is expanded
// afterwards and, when that gives a whole document, replaced by it.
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
#include <limits>

namespace {

struct TClassExtension {
  int32_t Class;
  const char *Extension;
};

constexpr TClassExtension kClassExtensions[] = {
    {kClassDocument, ".md"},
    {kClassCompressed, ".mdz"},
    {kClassImage, ".tif"},
};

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

bool FailWith(std::string &Failure, const char *Format, uint32_t Error) {
  OsSetLastPlatformError(Error);
  return Fail(Failure, Format, -1);
}

bool ReadPiece(OsHandle Rer, char *Data, uint32_t Count,
               std::string &Failure) {
  if (Count == 0)
    return true;
  int64_t Got = Os.Read(Rer, Data, Count);
  if (Got < 0)
    return Fail(Failure, kReadFailed, -1);
  if (Got != Count)
    return FailWith(Failure, kReadFailed, kErrHandleEof);
  return true;
}

// File is kNoHandle when the object file could not be created; OpenStatus
// then says why.
bool WritePiece(OsHandle File, Status OpenStatus, const char *Data,
                uint32_t Count, std::string &Failure) {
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

// Seeks once, then reads and writes the object's bytes a buffer at a time.
bool CopyObject(const TObjectRow &Row, OsHandle Rer, OsHandle File,
                Status OpenStatus, const TCopyBuffer &Buffer,
                std::string &Failure) {
  int64_t Position = ObjectPosition(Row);
  if (Os.Seek(Rer, Position) != Position || Position < 0)
    return Fail(Failure, kSeekFailed, -1);
  // A negative size, or a size with no buffer to carry it, is no copy.
  if (Row.otSize < 0 || (Row.otSize > 0 && (!Buffer.Data || Buffer.Size == 0)))
    return FailWith(Failure, kReadFailed, kErrInvalidParameter);
  const uint64_t PieceMax = std::min<uint64_t>(
      Buffer.Size, std::numeric_limits<uint32_t>::max());
  uint64_t Left = static_cast<uint64_t>(Row.otSize);
  do {
    uint32_t Piece = static_cast<uint32_t>(std::min(Left, PieceMax));
    if (!ReadPiece(Rer, Buffer.Data, Piece, Failure) ||
        !WritePiece(File, OpenStatus, Buffer.Data, Piece, Failure))
      return false;
    Left -= Piece;
  } while (Left > 0);
  return true;
}

// Replaces the compressed file by its expansion when that gives a document
// the row can describe; otherwise only the compressed file stays, so no
// partial expansion can pass for a whole one.
void ExpandObject(TObjectRow &Row, const std::string &Base,
                  std::string &ObjectPath) {
  std::string Expanded = Base + ClassExtension(kClassDocument);
  uint64_t Size = 0;
  Status Code = ExplodeFile(ObjectPath.c_str(), Expanded.c_str(), &Size);
  if (Code != kOk || Size == 0 ||
      Size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    Os.Delete(Expanded.c_str());
    return;
  }
  Os.Delete(ObjectPath.c_str());
  ObjectPath = Expanded;
  Row.otClass = kClassDocument;
  Row.otSize = static_cast<int32_t>(Size);
}

}  // namespace

std::string KeyText(const uint8_t (&Key)[16]) {
  char Text[2 + 2 * sizeof Key + 1];
  return HexText(Key, sizeof Key, Text, sizeof Text);
}

std::string ClassExtension(int32_t Class) {
  for (const TClassExtension &Row : kClassExtensions)
    if (Row.Class == Class)
      return Row.Extension;
  return "." + std::to_string(Class);
}

int64_t ObjectPosition(const TObjectRow &Row) {
  return static_cast<int64_t>(Row.otAddr) * 1024 +
         static_cast<uint16_t>(Row.otOffset);
}

bool ExtractObject(TObjectRow &Row, const std::string &VolumeDir, OsHandle Rer,
                   const TCopyBuffer &Buffer, std::string &ObjectPath,
                   std::string &Failure) {
  const std::string Base = VolumeDir + "\\" + KeyText(Row.otKey);
  ObjectPath = Base + ClassExtension(Row.otClass);
  OsHandle File = Os.Open(ObjectPath.c_str(), "-+W");
  Status OpenStatus = File == kNoHandle ? OsLastError() : kOk;
  bool Copied = CopyObject(Row, Rer, File, OpenStatus, Buffer, Failure);
  if (File != kNoHandle) {
    Status CloseStatus = Os.Close(File);
    // A close that fails may have lost written bytes: no whole object.
    if (Copied && CloseStatus != kOk)
      Copied = Fail(Failure, kWriteFailed, CloseStatus);
  }
  if (!Copied)
    return false;
  if (Row.otClass == kClassCompressed)
    ExpandObject(Row, Base, ObjectPath);
  return true;
}
