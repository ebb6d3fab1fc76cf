//===- tools/archive/rer_writer.cpp - Write RER volume images -------------===//
#include "tools/archive/rer_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The offset goes through uint16_t, so a negative stored offset counts as its unsigned value:
// otAddr 3 with otOffset -1 gives 3 * 1024 + 65535 = 68607.
std::uint64_t RerPosition(const RerPlace &Place) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(Place.otAddr)) * 1024 +
         static_cast<std::uint16_t>(Place.otOffset);
}

// Position minus offset must be a whole number of 1024-byte units that fits in int32. For example,
// 5000 with offset 904 leaves 4096, which gives otAddr 4 and otOffset 904. On false, Place is left
// untouched.
bool RerPlaceFor(std::uint64_t Position, std::uint16_t Offset, RerPlace &Place) {
  if (Position < Offset || (Position - Offset) % 1024 != 0 ||
      (Position - Offset) / 1024 > INT32_MAX)
    return false;
  Place.otAddr = static_cast<std::int32_t>((Position - Offset) / 1024);
  Place.otOffset = static_cast<std::int16_t>(Offset);
  return true;
}

CRerWriter::~CRerWriter() {
  if (Fd >= 0)
    ::close(Fd);
}

int CRerWriter::Fail(const char *Call) {
  // When errno is 0, EIO is used instead, so the result is never 0 and the caller always sees a
  // failure.
  int Code = errno ? errno : EIO;
  LastError = std::string(Call) + " " + Path + ": " + std::strerror(Code);
  return Code;
}

int CRerWriter::Create(const std::string &Image) {
  Close();
  Path = Image;
  End = 0;
  Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return Fd < 0 ? Fail("open") : 0;
}

int CRerWriter::Append(const void *Data, std::size_t Size, std::size_t Align, RerPlace &Place) {
  std::uint64_t Position = End;
  // This rounds up to the next multiple, and Align 0 or 1 means no padding: End 1030 with Align 16
  // becomes 1040, whose place is otAddr 1, otOffset 16.
  if (Align > 1 && Position % Align != 0)
    Position += Align - Position % Align;
  RerPlaceFor(Position, static_cast<std::uint16_t>(Position % 1024), Place);
  return WriteAt(Position, Data, Size);
}

int CRerWriter::WriteAt(std::uint64_t Position, const void *Data, std::size_t Size) {
  if (Fd < 0) {
    errno = EBADF;
    return Fail("write");
  }
  const char *Next = static_cast<const char *>(Data);
  std::uint64_t At = Position;
  // pwrite may write fewer bytes than asked, so the loop resumes at the advanced position. EINTR
  // is retried, and a return of 0 counts as failure so the loop cannot spin.
  for (std::size_t Left = Size; Left > 0;) {
    ssize_t N = ::pwrite(Fd, Next, Left, static_cast<off_t>(At));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      return Fail("write");
    Next += N;
    At += static_cast<std::uint64_t>(N);
    Left -= static_cast<std::size_t>(N);
  }
  if (At > End)
    End = At;
  // A gap written past the old end reads as zeros; make the size real even
  // when nothing was written at the new end.
  if (Size == 0 && Position > End) {
    if (::ftruncate(Fd, static_cast<off_t>(Position)) != 0)
      return Fail("ftruncate");
    End = Position;
  }
  return 0;
}

int CRerWriter::Close() {
  if (Fd < 0)
    return 0;
  int Rc = ::close(Fd) == 0 ? 0 : Fail("close");
  // Fd is reset even when close fails, so the destructor never closes the descriptor a second
  // time.
  Fd = -1;
  return Rc;
}
