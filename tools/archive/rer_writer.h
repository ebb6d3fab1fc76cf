//===- tools/archive/rer_writer.h - Write RER volume images ----*- C++ -*-===//
//
// A RER volume image is a flat byte sequence: the catalogue alone says where
// each object starts (otAddr * 1024 + otOffset, otOffset unsigned 16-bit)
// and how long it is. CRerWriter lays objects out in such an image and tells
// the catalogue position of each, for tests, benchmarks and demo archives.
//
// Error contract: operations return 0 or the host errno of the failing
// call; errorText() then names the call and the file. Paths are host paths.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Where an object lies, as the catalogue row of hv_objects says it.
struct RerPlace {
  std::int32_t otAddr = 0;
  std::int16_t otOffset = 0; ///< stored signed, read as unsigned 16-bit
};

/// The byte position of a catalogue place (otOffset taken as unsigned).
std::uint64_t RerPosition(const RerPlace &Place);

/// A place for a byte position with the given unsigned offset: false when
/// position - offset is negative or not a multiple of 1024.
bool RerPlaceFor(std::uint64_t Position, std::uint16_t Offset, RerPlace &Place);

class CRerWriter {
public:
  CRerWriter() = default;
  ~CRerWriter();
  CRerWriter(const CRerWriter &) = delete;
  CRerWriter &operator=(const CRerWriter &) = delete;

  /// Creates the image (an existing file is emptied).
  int Create(const std::string &Image);
  /// Appends data at the end of the image, first padding with zero bytes to
  /// a multiple of align (1 for none); place gets its catalogue position
  /// with the offset below 1024.
  int Append(const void *Data, std::size_t Size, std::size_t Align, RerPlace &Place);
  /// Writes data at a byte position; the image grows (with zeros) as needed.
  int WriteAt(std::uint64_t Position, const void *Data, std::size_t Size);
  /// Closes the image; 0 when everything reached the file.
  int Close();

  std::uint64_t Size() const { return End; }
  const std::string &ErrorText() const { return LastError; }

private:
  int Fail(const char *Call);

  int Fd = -1;
  std::uint64_t End = 0; // the image's size so far
  std::string Path;
  std::string LastError;
};
