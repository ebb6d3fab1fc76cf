//===- tools/archive/rer_writer.cpp - Write RER volume images -------------===//
#include "tools/archive/rer_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::uint64_t RerPosition(const RerPlace &place) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(place.otAddr)) * 1024 +
         static_cast<std::uint16_t>(place.otOffset);
}

bool RerPlaceFor(std::uint64_t position, std::uint16_t offset, RerPlace &place) {
  if (position < offset || (position - offset) % 1024 != 0 ||
      (position - offset) / 1024 > INT32_MAX)
    return false;
  place.otAddr = static_cast<std::int32_t>((position - offset) / 1024);
  place.otOffset = static_cast<std::int16_t>(offset);
  return true;
}

CRerWriter::~CRerWriter() {
  if (Fd >= 0)
    ::close(Fd);
}

int CRerWriter::fail(const char *call) {
  int code = errno ? errno : EIO;
  ErrorText = std::string(call) + " " + Path + ": " + std::strerror(code);
  return code;
}

int CRerWriter::create(const std::string &path) {
  close();
  Path = path;
  Size = 0;
  Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return Fd < 0 ? fail("open") : 0;
}

int CRerWriter::append(const void *data, std::size_t size, std::size_t align, RerPlace &place) {
  std::uint64_t position = Size;
  if (align > 1 && position % align != 0)
    position += align - position % align;
  RerPlaceFor(position, static_cast<std::uint16_t>(position % 1024), place);
  return writeAt(position, data, size);
}

int CRerWriter::writeAt(std::uint64_t position, const void *data, std::size_t size) {
  if (Fd < 0) {
    errno = EBADF;
    return fail("write");
  }
  const char *next = static_cast<const char *>(data);
  std::uint64_t at = position;
  for (std::size_t left = size; left > 0;) {
    ssize_t n = ::pwrite(Fd, next, left, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return fail("write");
    next += n;
    at += static_cast<std::uint64_t>(n);
    left -= static_cast<std::size_t>(n);
  }
  if (at > Size)
    Size = at;
  // A gap written past the old end reads as zeros; make the size real even
  // when nothing was written at the new end.
  if (size == 0 && position > Size) {
    if (::ftruncate(Fd, static_cast<off_t>(position)) != 0)
      return fail("ftruncate");
    Size = position;
  }
  return 0;
}

int CRerWriter::close() {
  if (Fd < 0)
    return 0;
  int rc = ::close(Fd) == 0 ? 0 : fail("close");
  Fd = -1;
  return rc;
}
