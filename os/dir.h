//===- os/dir.h - A directory held open for the files one writer makes ---===//
//
// COsDirectory translates a directory's Windows path once, holds the
// directory open and makes its files relative to it, so that a writer of
// thousands of files in one directory pays neither a path translation nor a
// probe per file. The names the directory held when it was opened, and those
// made through it since, are known without regard to ASCII case (as 4-byte
// hashes, not as texts): a name that is not among them is created at once; one that
// is (a name written again, or left by an earlier writer) is looked up, in
// any letter case, and emptied.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/file.h"
#include "os/name_set.h"
#include "os/status.h"

#include <cstdint>
#include <string>
#include <string_view>

class COsDirectory {
public:
  COsDirectory() = default;
  ~COsDirectory();
  COsDirectory(const COsDirectory &) = delete;
  COsDirectory &operator=(const COsDirectory &) = delete;

  /// Opens the existing directory path (a Windows path) and learns its
  /// names: 0 or the status of the failure (103 missing, 206 too long...).
  Status Open(const char *path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  /// Sizes the name index for count more names, so that a writer that knows
  /// how many files it will make grows it once.
  void ExpectNames(size_t count) { names_.ReserveMore(count); }

  /// Opens the file name of the directory for writing, empty. A new name is
  /// created as written and needs no lock (no one else has it open); an
  /// existing one (in any letter case) is emptied under the shared lock of
  /// Os.Open, so a holder of an exclusive open makes it fail with 107.
  /// kNoHandle on failure, the reason in OsLastError.
  OsHandle Create(std::string_view name);

  /// Deletes the file name (in any letter case) unless another open of it
  /// holds it, as Os.Delete does. A name the directory does not hold is no
  /// failure and costs no look. 0 or the status of the failure.
  Status Remove(std::string_view name);

  /// True when the directory may hold name in some letter case (its hash is
  /// known); false means it certainly does not.
  bool MayHold(std::string_view name) const;

  /// Brings the directory's whole file system to disk (syncfs), then the
  /// directory itself (fsync): afterwards every file written there, and its
  /// name, survive a power loss. 0 or the status of the failure.
  Status Sync();

private:
  bool Spelling(std::string_view name, std::string &actual);
  void Fail(int err, std::string_view name) const;

  int fd_ = -1;
  std::string host_;
  os_internal::TNameSet names_;
};

/// Brings the directory path (a Windows path) itself to disk: the names in
/// it and their files' sizes (fsync of the directory). 0 or a status.
Status SyncDirectory(const char *path);
