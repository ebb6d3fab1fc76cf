//===- os/search.h - Directory search in name order ---------------------===//
//
// A search lists a directory once, keeps the names that match a Windows
// wildcard pattern (any case) in name order, and hands them out one by one
// with their kind, size and times. Neither the names nor the whole path of
// an entry have a length limit of the search's own.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/status.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// Entry kinds of a search record.
enum : uint16_t { kNoEntry = 0, kFileEntry = 1, kDirectoryEntry = 2 };

/// One directory search in progress. Move it through FindFirst, FindNext
/// and FindEnd; its destructor ends a search still open.
struct OsSearchRecord {
  OsSearchRecord() = default;
  OsSearchRecord(const OsSearchRecord &) = delete;
  OsSearchRecord &operator=(const OsSearchRecord &) = delete;
  ~OsSearchRecord();

  void *findHandle = nullptr;      ///< the open search, null when none
  std::string fullPath;            ///< directory, "\" and the current name
  size_t namePos = 0;              ///< where the name starts in fullPath
  const char *name = nullptr;      ///< the current entry's name, or null
  const char *extension = nullptr; ///< its last ".", or its terminator
  uint16_t kind = kNoEntry;
  /// Entry times: seconds since 1970-01-01 UTC plus 3600 (the platform's
  /// file-time conversion is one hour ahead of plain UTC seconds).
  uint32_t created = 0, accessed = 0, written = 0;
  uint64_t size = 0; ///< 0 for a directory
  bool haveEntry = false;
  bool firstPending = false;
  std::string entryName; ///< the name as the directory lists it
};

/// Starts a search for pattern (* and ?, any case) in directory; the first
/// entry comes from the first FindNext. Entries are listed in name order.
/// No match gives 101, a missing directory 103.
Status FindFirst(const char *Directory, const char *Pattern, OsSearchRecord &Record);

/// Hands out the next entry (never "." or ".."), its full path into *PathOut
/// (may be null). 106 without a search; at the end MapSystemError(18).
Status FindNext(OsSearchRecord &Record, std::string *PathOut);

/// Ends the search and clears the record; returns 0.
Status FindEnd(OsSearchRecord &Record);

/// The full path of the first entry matching pattern, as the directory part
/// written with "/" followed by "\" and the name; out is empty on failure
/// (101 nothing matches, 103 missing directory).
Status ResolveWildcard(const char *Pattern, std::string &Out);
