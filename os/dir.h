//===- os/dir.h - A directory held open for the files one writer makes ---===//
//
// COsDirectory translates a directory's Windows path once, holds the
// directory open and makes its files relative to it, so that a writer of
// thousands of files in one directory pays neither a path translation nor a
// probe per file. The names the directory held when it was opened, and those
// made through it since, are known without regard to ASCII case (as 8-byte
// hashes, not as texts): a name that is not among them is created at once.
//
// A writer never writes into a file it did not create itself, never follows
// a link and never opens anything but a regular file: whatever entry stands
// under a name it creates (a file of an earlier run, in any letter case, a
// symbolic link, a hard link to a file elsewhere, a FIFO, a socket, a
// device) is removed and a new regular file is created exclusively in its
// place. A directory in the way is left alone and fails the creation.
//
// TWriteBehind brings the directory's file system to disk behind such a
// writer, a batch of written bytes at a time, on a thread of its own.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/file.h"
#include "os/name_set.h"
#include "os/status.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class COsDirectory {
public:
  COsDirectory() = default;
  ~COsDirectory();
  COsDirectory(const COsDirectory &) = delete;
  COsDirectory &operator=(const COsDirectory &) = delete;

  /// Opens the existing directory path (a Windows path) and learns its
  /// names: 0 or the status of the failure (103 missing, 206 too long...).
  Status Open(const char *Path);
  void Close();
  bool IsOpen() const { return Fd >= 0; }

  /// Sizes the name index for count more names, so that a writer that knows
  /// how many files it will make grows it once.
  void ExpectNames(size_t Count) { Names.ReserveMore(Count); }

  /// Creates the file name of the directory, new and empty, for writing.
  /// An entry of that name (in any letter case, which the new file keeps)
  /// is removed first, without following it or opening anything but a
  /// regular file; a regular file is removed only when no exclusive open
  /// (Os.Open with "E") holds it, else 107. A directory of that name fails
  /// with kStatusDirectoryInTheWay. kNoHandle on failure, the reason in
  /// OsLastError.
  OsHandle Create(std::string_view Name);

  /// Opens the file name of the directory (in any letter case) for reading,
  /// under the shared lock of Os.Open with "R". The last name is never
  /// followed and nothing but a regular file is opened, so a FIFO or a
  /// device never blocks nor acts: any other entry (a symbolic link, a
  /// directory, a FIFO, a socket, a device) fails with
  /// kStatusNotRegularFile; a missing one with 101. kNoHandle on failure,
  /// the reason in OsLastError.
  OsHandle OpenToRead(std::string_view Name);

  /// Deletes the file name (in any letter case) unless another open of it
  /// holds it, as Os.Delete does; a link goes, never what it points to. A
  /// name the directory does not hold is no failure and costs no look. 0 or
  /// the status of the failure.
  Status Remove(std::string_view Name);

  /// True when the directory may hold name in some letter case (its hash is
  /// known); false means it certainly does not.
  bool MayHold(std::string_view Name) const;

  /// True when name (in any letter case) was created through this object
  /// since it was opened and has not been removed through it since, as far
  /// as its hash tells. It costs no memory beyond the name index: the mark
  /// lives in the name's own slot.
  bool MadeHere(std::string_view Name) const;

  /// 0 when the directory's path, as it was opened, still names the held
  /// directory (the same device and inode), so that every file made
  /// through it is found under that path; kStatusPathNotFound when nothing
  /// or another entry stands there (the directory was removed or renamed),
  /// 106 when none is held.
  Status CheckInPlace() const;

  /// Brings the directory's whole file system to disk (syncfs), then the
  /// directory itself (fsync): afterwards every file written there, and its
  /// name, survive a power loss. 0 or the status of the failure.
  Status Sync();

private:
  friend class TWriteBehind;
  bool Spelling(std::string_view Name, std::string &Actual);
  void Fail(int Err, std::string_view Name) const;
  int ClearWay(std::string_view Name, bool Exclusive, std::string &Actual);

  int Fd = -1;
  std::string Host;
  os_internal::TNameSet Names;
};

/// Brings a directory's file system to disk behind a writer of its files,
/// on a thread of its own: each time the writer has written a batch of
/// bytes, the thread syncs the file system (syncfs) while the writer goes
/// on. The disk then works while the writer does, the writer's own Sync at
/// its end finds little left to write, and the written bytes that wait in
/// memory for the disk stay about a batch however much is written.
///
/// It only makes the disk catch up and reports nothing: it syncs through a
/// descriptor of its own, so that a failure to write back is still there
/// for the writer's own Sync to report. Without a thread to be had it does
/// nothing, and the writer's Sync does it all.
class TWriteBehind {
public:
  /// Bytes written between two syncs.
  static constexpr uint64_t kBatch = uint64_t{16} << 20;

  TWriteBehind() = default;
  ~TWriteBehind() { Stop(); }
  TWriteBehind(const TWriteBehind &) = delete;
  TWriteBehind &operator=(const TWriteBehind &) = delete;

  /// Starts behind dir, which must be open; does nothing otherwise.
  void Start(const COsDirectory &Dir, uint64_t BatchBytes = kBatch);
  /// The writer wrote bytes more (the writer's thread only).
  void Written(uint64_t Bytes);
  /// Waits for a sync in progress and ends the thread. Called again, it
  /// does nothing.
  void Stop();

private:
  void Run();

  int Fd = -1;
  uint64_t Batch = kBatch;
  uint64_t Pending = 0; // written since the last batch was handed over
  std::mutex Lock;
  std::condition_variable Wake;
  bool Due = false;      // under Lock: a batch waits for its sync
  bool Stopping = false; // under Lock
  std::thread Thread;
};

/// Opens the file path (a Windows path) for reading as COsDirectory's
/// OpenToRead does: the directories on the way are taken as the path says
/// (drive links included), its last name is never followed, and nothing but
/// a regular file is opened (kStatusNotRegularFile otherwise). kNoHandle
/// on failure, the reason in OsLastError.
OsHandle OpenRegularFile(const char *Path);

/// 0 when the file path (a Windows path, its last name not followed) is the
/// open file handle (the same device and inode); kStatusFileNotFound when
/// nothing or another entry stands there (the file was removed, renamed or
/// replaced), 106 when handle is no open file.
Status CheckFileInPlace(OsHandle Handle, const char *Path);

/// Brings the directory path (a Windows path) itself to disk: the names in
/// it and their files' sizes (fsync of the directory). 0 or a status.
Status SyncDirectory(const char *Path);
