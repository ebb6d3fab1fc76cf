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
std::uint64_t RerPosition(const RerPlace &place);

/// A place for a byte position with the given unsigned offset: false when
/// position - offset is negative or not a multiple of 1024.
bool RerPlaceFor(std::uint64_t position, std::uint16_t offset, RerPlace &place);

class CRerWriter {
public:
  CRerWriter() = default;
  ~CRerWriter();
  CRerWriter(const CRerWriter &) = delete;
  CRerWriter &operator=(const CRerWriter &) = delete;

  /// Creates the image (an existing file is emptied).
  int create(const std::string &path);
  /// Appends data at the end of the image, first padding with zero bytes to
  /// a multiple of align (1 for none); place gets its catalogue position
  /// with the offset below 1024.
  int append(const void *data, std::size_t size, std::size_t align, RerPlace &place);
  /// Writes data at a byte position; the image grows (with zeros) as needed.
  int writeAt(std::uint64_t position, const void *data, std::size_t size);
  /// Closes the image; 0 when everything reached the file.
  int close();

  std::uint64_t size() const { return Size; }
  const std::string &errorText() const { return ErrorText; }

private:
  int fail(const char *call);

  int Fd = -1;
  std::uint64_t Size = 0;
  std::string Path;
  std::string ErrorText;
};
