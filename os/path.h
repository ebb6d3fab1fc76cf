//===- os/path.h - Paths, directories, free space and directory search ---===//
//
// Windows paths are the system's paths. HostPath is the one place that
// turns them into host paths; every service below calls it at the moment
// of the host call. Text helpers work on single-byte text, in caller
// buffers (never written past the given capacity) or in std::string.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/status.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The host path of a Windows path. Under the prefix ($BRENNIC_PREFIX, else
/// $XDG_DATA_HOME/brennic, else ~/.local/share/brennic):
///   "X:\rest" (any case)  -> <prefix>/drives/x/rest; a drive without an
///                            entry does not exist (its paths are not found);
///                            drive c and "C:\Program Files" are created on
///                            first use;
///   "\\server\share\rest" -> <prefix>/unc/server/share/rest;
///   anything else         -> a host path with every "\" read as "/".
/// "." and ".." of drive and share paths stay inside the drive or share.
/// When the path is not found as written, each component is matched against
/// its directory without regard to ASCII case; missing names stay as written.
std::string HostPath(std::string_view windowsPath);

/// Appends printf-style text to out, whole however long it is. False, with
/// out as it was, when the format cannot be applied.
bool AppendFormatV(std::string& out, const char* format, va_list args);

/// Puts a carriage return in front of every line feed of text from `from`
/// on, as the file object's formatted writer writes line ends.
void LineFeedsToCrLf(std::string& text, size_t from = 0);

/// Moves the tail from pos (terminator included) one byte right and stores
/// ch at pos. Returns text, or null (text unchanged) when the result would
/// not fit in capacity bytes or pos lies behind the end.
char* InsertChar(char* text, size_t capacity, char ch, size_t pos);

/// Replaces the first occurrence of find in place. Returns the position just
/// behind the replacement, or null when find does not occur or the result
/// would not fit in capacity bytes (text unchanged).
char* ReplaceFirst(char* text, size_t capacity, const char* find,
                   const char* replacement);

/// Replaces every occurrence of find (not empty), never inside an inserted
/// replacement. Returns the position behind the last replacement, text when
/// there was none; stops at the first replacement that would not fit.
char* ReplaceAll(char* text, size_t capacity, const char* find,
                 const char* replacement);

/// "0x" and two upper-case hex digits per byte ("0x0" for count <= 0), cut to
/// whole bytes that fit in outSize. Returns out.
char* HexText(const void* bytes, int count, char* out, size_t outSize);

/// Skips a leading "0x", then reads at most 8 characters as hex digits
/// (value * 16 + digit; characters other than 0-9 and A-F count their code
/// minus 87, so a-f read as 10-15 and nothing is rejected).
uint32_t ParseHex(const char* text);

/// Copies path into out, cut at its level-th backslash (counted from 1).
/// Returns level, or 0 when path has fewer than level - 1 backslashes.
/// C:\a\b: 1 -> "C:", 2 -> "C:\a", 3 -> "C:\a\b", 4 -> 0.
int PathPrefix(std::string_view path, int level, std::string& out);

/// True when path names an existing directory.
bool IsDirectory(const char* path);

/// recursive == 1: creates every missing level of path (0 when all exist).
/// Otherwise only the last level: 0, or the status of the failure with
/// "already exists" reported as 120 and a failure without error as -1.
Status MakeDirectory(const char* path, int recursive);

/// Size figures of the volume that holds path: cluster counts and the
/// cluster size in bytes. Any out may be null. Drive paths ask the drive's
/// root, share paths "\\server\share\", host paths the nearest existing
/// directory.
Status DiskSpace(const char* path, uint64_t* totalClusters,
                 uint64_t* usedClusters, uint64_t* freeClusters,
                 uint32_t* clusterBytes);

/// The free bytes of the volume that holds path, in whole clusters.
Status FreeDiskBytes(const char* path, uint64_t* bytes);

/// Entry kinds of a search record.
enum : uint16_t { kNoEntry = 0, kFileEntry = 1, kDirectoryEntry = 2 };

/// One directory search in progress. Move it through FindFirst, FindNext
/// and FindEnd; its destructor ends a search still open.
struct OsSearchRecord {
  OsSearchRecord() = default;
  OsSearchRecord(const OsSearchRecord&) = delete;
  OsSearchRecord& operator=(const OsSearchRecord&) = delete;
  ~OsSearchRecord();

  void* findHandle = nullptr;  ///< the open search, null when none
  char fullPath[516] = {};     ///< directory, "\" and the current name
  size_t namePos = 0;          ///< where the name starts in fullPath
  const char* name = nullptr;  ///< the current entry's name, or null
  const char* extension = nullptr;  ///< its last ".", or its terminator
  uint16_t kind = kNoEntry;
  /// Entry times: seconds since 1970-01-01 UTC plus 3600 (the platform's
  /// file-time conversion is one hour ahead of plain UTC seconds).
  uint32_t created = 0, accessed = 0, written = 0;
  uint64_t size = 0;  ///< 0 for a directory
  bool haveEntry = false;
  bool firstPending = false;
  char entryName[260] = {};  ///< the name as the directory lists it
};

/// Starts a search for pattern (* and ?, any case) in directory; the first
/// entry comes from the first FindNext. Entries are listed in name order.
/// No match gives 101, a missing directory 103.
Status FindFirst(const char* directory, const char* pattern,
                 OsSearchRecord& record);

/// Hands out the next entry (never "." or ".."), its full path into *pathOut
/// (may be null). 106 without a search; at the end MapSystemError(18).
Status FindNext(OsSearchRecord& record, std::string* pathOut);

/// Ends the search and clears the record; returns 0.
Status FindEnd(OsSearchRecord& record);

/// The full path of the first entry matching pattern, as the directory part
/// written with "/" followed by "\" and the name; out is empty on failure
/// (101 nothing matches, 103 missing directory).
Status ResolveWildcard(const char* pattern, std::string& out);

/// Extends crc over every file below directory, recursively, in name order.
/// A file named "vol.crc0x" + 8 hex digits is not checksummed; its number is
/// kept as RecordedDirectoryCrc. crcOut gets the crc on success, 0 otherwise.
/// A missing directory gives 0 with crc unchanged; a set abortFlag gives 32.
Status DirectoryCrc(const char* directory, uint32_t crc, uint32_t* crcOut,
                    const volatile uint8_t* abortFlag = nullptr);

/// The CRC recorded by the last "vol.crc0x" marker DirectoryCrc met.
uint32_t RecordedDirectoryCrc();
