//===- os/internal/dir_stamp.h - Directory stamps and our own changes -----===//
//
// Not part of the library's surface: what tells a directory's name index
// that the directory is unchanged, and how our own creations and deletions
// keep it so.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace os_internal {

/// A directory's identity and last change time: its name index stays valid
/// while this is unchanged.
struct DirStamp {
  dev_t Dev = 0;
  ino_t Ino = 0;
  time_t Sec = 0;
  long Nsec = 0;
  bool operator==(const DirStamp &) const = default;
};

/// One change of ours to a directory entry (create or delete), told to the
/// directory's name index so that our own changes do not make it list the
/// directory again: Begin before the change, End after it succeeded.
struct TEntryChange {
  std::string Dir;
  DirStamp Before;
  bool Known = false;
};
TEntryChange BeginEntryChange(const std::string &Host);
void EndEntryChange(const TEntryChange &Change, const std::string &Host, bool Present);

} // namespace os_internal
