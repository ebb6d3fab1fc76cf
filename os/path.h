//===- os/path.h - Paths, directories and free space ---------------------===//
//
// Windows paths are the system's paths. HostPath is the one place that
// turns them into host paths; every service of the library calls it at the
// moment of the host call.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/status.h"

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
std::string HostPath(std::string_view WindowsPath);

/// Copies path into out, cut at its level-th backslash (counted from 1).
/// Returns level, or 0 when path has fewer than level - 1 backslashes.
/// C:\a\b: 1 -> "C:", 2 -> "C:\a", 3 -> "C:\a\b", 4 -> 0.
int PathPrefix(std::string_view Path, int Level, std::string &Out);

/// True when path names an existing directory.
bool IsDirectory(const char *Path);

/// recursive == 1: creates every missing level of path (0 when all exist).
/// Otherwise only the last level: 0, or the status of the failure with
/// "already exists" reported as 120 and a failure without error as -1.
Status MakeDirectory(const char *Path, int Recursive);

/// Size figures of the file system that holds path: cluster counts and the
/// cluster size in bytes, the free clusters being those a writer may use.
/// Any out may be null. The path itself is asked, or its nearest existing
/// directory (after the drive table, links and mounts), so that a file
/// system mounted at or below a drive's root is the one that counts; drive
/// and share paths look no higher than "X:\" or "\\server\share\", and fail
/// as those do when the drive or share is missing.
Status DiskSpace(const char *Path, uint64_t *TotalClusters, uint64_t *UsedClusters,
                 uint64_t *FreeClusters, uint32_t *ClusterBytes);

/// The free bytes of the volume that holds path, in whole clusters.
Status FreeDiskBytes(const char *Path, uint64_t *Bytes);
