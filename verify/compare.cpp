//===- verify/compare.cpp - Files compared a piece at a time -------------===//

#include "verify/compare.h"

#include "compress/compress.h"
#include "os/service.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Offset of the first byte where A and B differ over Count bytes, or Count.
size_t FirstDifference(const char *A, const char *B, size_t Count) {
  // memcmp is the quick path; mismatch runs only when something differs. For example, "abcd"
  // against "abxd" over 4 bytes gives 2.
  if (std::memcmp(A, B, Count) == 0)
    return Count;
  return static_cast<size_t>(std::mismatch(A, A + Count, B).first - A);
}

// ExplodeStream's input callback fills Buf across Stored's buffer boundaries, returning fewer
// bytes, down to 0, once Stored runs out.
unsigned ReadStored(char *Buf, unsigned *Size, void *Param) {
  TExpansionCheck &X = *static_cast<TExpansionCheck *>(Param);
  unsigned Done = 0;
  const char *Part = nullptr;
  while (Done < *Size) {
    size_t Count = X.Stored.Take(*Size - Done, Part);
    if (Count == 0)
      break;
    std::memcpy(Buf + Done, Part, Count);
    Done += static_cast<unsigned>(Count);
  }
  return Done;
}

// Output callback: Expanded counts every block, even after a difference or without a file, so the
// expansion's size is always measured. For example, At 100, Done 30, Same 5 gives FirstDiff 135. A
// file that ends first counts as differing there.
void CompareExpanded(char *Buf, unsigned *Size, void *Param) {
  TExpansionCheck &X = *static_cast<TExpansionCheck *>(Param);
  uint64_t At = X.Expanded;
  X.Expanded += *Size;
  if (!X.HaveFile || X.FirstDiff >= 0)
    return;
  size_t Done = 0;
  const char *Part = nullptr;
  while (Done < *Size) {
    size_t Count = X.File.Take(*Size - Done, Part);
    size_t Same = Count == 0 ? 0 : FirstDifference(Buf + Done, Part, Count);
    if (Count == 0 || Same < Count) {
      X.FirstDiff = static_cast<int64_t>(At + Done + Same);
      return;
    }
    Done += Count;
  }
}

} // namespace

TPages::~TPages() {
  if (Data)
    Os.Free(Data);
}

bool TPages::Allocate(size_t Bytes) {
  Data = static_cast<char *>(Os.Alloc(Bytes, 0));
  Size = Data ? Bytes : 0;
  return Data != nullptr;
}

// Resetting Handle keeps the destructor from closing it a second time.
void TOpenFile::Close() {
  if (Handle != kNoHandle)
    Os.Close(Handle);
  Handle = kNoHandle;
}

// The rewind lets a reader started next begin at byte 0.
int64_t OpenFileSize(OsHandle File) {
  Os.SeekEnd(File);
  int64_t Size = Os.Tell(File);
  if (Size < 0 || Os.Seek(File, 0) != 0)
    return -1;
  return Size;
}

void TPieceReader::Start(OsHandle From, const TPages &Buffer, uint64_t Bytes) {
  File = From;
  Data = Buffer.Data;
  Capacity = Buffer.Size;
  Pos = Len = 0;
  Left = Bytes;
  Short = false;
}

// Out points into Data and stays valid only until a later Take refills the buffer.
size_t TPieceReader::Take(size_t Want, const char *&Out) {
  if (Pos == Len && !Fill())
    return 0;
  size_t Count = std::min(Want, Len - Pos);
  Out = Data + Pos;
  Pos += Count;
  return Count;
}

bool TPieceReader::Fill() {
  if (Left == 0)
    return false;
  uint32_t Piece = static_cast<uint32_t>(std::min<uint64_t>(Left, Capacity));
  int64_t Got = Os.Read(File, Data, Piece);
  // A short or failed read zeroes Left, so every later Take returns 0.
  if (Got <= 0) {
    Short = true;
    Left = 0;
    return false;
  }
  Pos = 0;
  Len = static_cast<size_t>(Got);
  Left -= static_cast<uint64_t>(Got);
  return true;
}

// A is taken a whole buffer at a time and B asked for no more than that, so the parts line up.
// Bytes B holds past A's end are never checked.
int64_t CompareStreams(TPieceReader &A, TPieceReader &B) {
  uint64_t Offset = 0;
  const char *PartA = nullptr;
  while (size_t CountA = A.Take(std::numeric_limits<size_t>::max(), PartA)) {
    while (CountA > 0) {
      const char *PartB = nullptr;
      size_t CountB = B.Take(CountA, PartB);
      if (CountB == 0)
        return static_cast<int64_t>(Offset);
      size_t Same = FirstDifference(PartA, PartB, CountB);
      if (Same < CountB)
        return static_cast<int64_t>(Offset + Same);
      PartA += CountB;
      CountA -= CountB;
      Offset += CountB;
    }
  }
  return -1;
}

// Stored, and File when HaveFile, must be started before Run.
Status TExpansionCheck::Run() { return ExplodeStream(ReadStored, CompareExpanded, this); }
