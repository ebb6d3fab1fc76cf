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

Status DirectoryCrc(const char *directory, uint32_t crc, uint32_t *crcOut,
                    const volatile uint8_t *abortFlag) {
  OsSearchRecord record;
  Status result = FindFirst(directory, "*", record);
  // A missing directory adds nothing; one that cannot be listed must not
  // pass as checksummed.
  if (result == kStatusPathNotFound)
    result = 0;
  const Status endOfSearch = MapSystemError(kErrNoMoreFiles);
  while (result == 0) {
    Status next = FindNext(record, nullptr);
    if (next != 0) {
      // Not open: no search was started (missing directory).
      if (next != endOfSearch && next != kStatusNotOpen)
        result = next;
      break;
    }
    if (abortFlag && *abortFlag) {
      result = kStatusAbort;
      break;
    }
    std::string path = record.fullPath;
    if (record.kind == kDirectoryEntry)
      result = DirectoryCrc(path.c_str(), crc, &crc, abortFlag);
    else if (std::strncmp(record.name, kCrcMarker, sizeof kCrcMarker - 1) == 0)
      recordedCrc = ParseHex(record.name + 7);
    else
      result = FileCrc(path.c_str(), kWholeFile, crc, &crc, abortFlag);
  }
  FindEnd(record);
  if (crcOut)
    *crcOut = result == 0 ? crc : 0;
  return result;
}
