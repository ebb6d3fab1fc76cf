//===- os/checksum.cpp - The CRC of a directory tree --------------------===//
#include "os/checksum.h"

#include "os/file.h"
#include "os/search.h"
#include "os/text.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {
std::atomic<uint32_t> recordedCrc{0};
constexpr char kCrcMarker[] = "vol.crc0x";
} // namespace

uint32_t RecordedDirectoryCrc() { return recordedCrc; }

Status DirectoryCrc(const char *Directory, uint32_t Crc, uint32_t *CrcOut,
                    const volatile uint8_t *AbortFlag) {
  OsSearchRecord Record;
  Status Result = FindFirst(Directory, "*", Record);
  // A missing directory adds nothing; one that cannot be listed must not
  // pass as checksummed.
  if (Result == kStatusPathNotFound)
    Result = 0;
  const Status EndOfSearch = MapSystemError(kErrNoMoreFiles);
  while (Result == 0) {
    Status Next = FindNext(Record, nullptr);
    if (Next != 0) {
      // Not open: no search was started (missing directory).
      if (Next != EndOfSearch && Next != kStatusNotOpen)
        Result = Next;
      break;
    }
    if (AbortFlag && *AbortFlag) {
      Result = kStatusAbort;
      break;
    }
    std::string Path = Record.fullPath;
    if (Record.kind == kDirectoryEntry)
      Result = DirectoryCrc(Path.c_str(), Crc, &Crc, AbortFlag);
    else if (std::strncmp(Record.name, kCrcMarker, sizeof kCrcMarker - 1) == 0)
      recordedCrc = ParseHex(Record.name + 7);
    else
      Result = FileCrc(Path.c_str(), kWholeFile, Crc, &Crc, AbortFlag);
  }
  FindEnd(Record);
  if (CrcOut)
    *CrcOut = Result == 0 ? Crc : 0;
  return Result;
}
