//===- os/status.h - Status codes, platform errors and their texts -------===//
//
// Every operation of the platform library reports a Status: 0 is success,
// anything else names a condition that has a message text. Platform errors
// are kept per thread as Windows system error numbers and mapped to status
// codes by one table; codes without a text of their own fall back to
// formatted texts.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>

using Status = int32_t;

/// Success.
inline constexpr Status kOk = 0;

/// Status codes the program tests for by name (their texts: StatusText).
inline constexpr Status kStatusAbort = 32;            ///< "Os: Abort"
inline constexpr Status kStatusFileNotFound = 101;    ///< "Os: File not found"
inline constexpr Status kStatusPathNotFound = 103;    ///< "Os: Path not found"
inline constexpr Status kStatusAccessDenied = 104;    ///< "Os: Access denied"
inline constexpr Status kStatusFileExists = 105;      ///< "Os: File already exists"
inline constexpr Status kStatusNotOpen = 106;         ///< "Os: File not opened"
inline constexpr Status kStatusShareViolation = 107;  ///< "Os: Share violation"
inline constexpr Status kStatusDeviceFull = 108;      ///< "Os: Device is full"
inline constexpr Status kStatusDirectoryExists = 120; ///< "Os: Directory already exists"
/// "Os: Invalid device type": the entry is no regular file (a link, a
/// directory, a FIFO, a socket or a device), so it is not opened.
inline constexpr Status kStatusNotRegularFile = 130;
/// Windows system error numbers the program sets or tests for by name.
inline constexpr uint32_t kErrFileNotFound = 2;
inline constexpr uint32_t kErrPathNotFound = 3;
inline constexpr uint32_t kErrInvalidHandle = 6;
inline constexpr uint32_t kErrNoMoreFiles = 18;
inline constexpr uint32_t kErrSharingViolation = 32;
inline constexpr uint32_t kErrHandleEof = 38;
inline constexpr uint32_t kErrFileExists = 80;
inline constexpr uint32_t kErrInvalidParameter = 87;
inline constexpr uint32_t kErrDiskFull = 112;
inline constexpr uint32_t kErrAlreadyExists = 183;
inline constexpr uint32_t kErrFilenameTooLong = 206;
inline constexpr uint32_t kErrDirectoryNotSupported = 336; ///< a directory where a file goes
inline constexpr uint32_t kErrCantAccessFile = 1920;       ///< an entry that is no regular file

/// Tag classes of status codes that carry a foreign number in their low bits.
inline constexpr Status kPlatformErrorClass = 0x0F000000;
inline constexpr Status kSqlErrorClass = 0x0E000000;
inline constexpr Status kSocketErrorClass = 0x0D000000;

/// A directory stands where a file is to be created:
/// "NtError=336, Is a directory".
inline constexpr Status kStatusDirectoryInTheWay =
    kPlatformErrorClass + static_cast<Status>(kErrDirectoryNotSupported);

/// Platform error numbers from kHostErrnoBase up carry a host errno that has
/// no Windows counterpart (kHostErrnoBase + errno). No Windows number lives
/// there, and the status keeps the platform class.
inline constexpr uint32_t kHostErrnoBase = 0x00E00000;

/// The calling thread's last platform error (a Windows system error number),
/// set by every failing host call of this library.
uint32_t OsLastPlatformError();
/// Sets the calling thread's last platform error.
void OsSetLastPlatformError(uint32_t Error);

/// Maps a platform error number to a status code. 0xFFFFFFFF (-1) stands for
/// the calling thread's last platform error. Numbers without a row of their
/// own give kPlatformErrorClass + error (32-bit wrap-around).
Status MapSystemError(uint32_t Error);

/// MapSystemError of the calling thread's last platform error.
Status OsLastError();

/// The fixed message text of a code, the formatted text of the component
/// ranges 1000-1999 and 2000-2999, or null (also for 0).
const char *StatusText(Status Code);

/// "NtError=%d, " followed by the host's description of the error, in the
/// calling thread's 256-byte text buffer.
const char *SystemErrorText(uint32_t Error);

/// A text for every code, never null: "No Error" for 0, the last platform
/// error for -1, then StatusText, then the class and fallback texts.
const char *DescribeStatus(Status Code);

/// "%d, %s": the code as given and DescribeStatus of it.
const char *StatusWithCode(Status Code);
