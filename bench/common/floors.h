//===- bench/common/floors.h - What the benchmarks share -----------------===//
//
// The catalogue floor (the queries a run makes, without the files), a
// run's two catalogue connections, the median of a
// phase's rounds and the peak memory of the calling process.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "db/db.h"
#include "export/reader.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// A run's two catalogue connections, their table prefix, and the
/// catalogue the run reads through them.
struct TBenchCatalogue {
  CDatabase Db, Db2;
  std::string Prefix;
  TCatalogue Catalogue{Db, Db2, Prefix};
  /// Connects both to Conn; false, with the first connection's error on
  /// stderr, when either fails.
  bool Connect(const std::string &Conn);
};

/// The catalogue's floor for one volume: the objects query in the export's
/// order, and one properties query per object, every row fetched.
bool QueryFloor(const std::string &Conn, int32_t Volume);

/// The median of Values (the mean of the middle two for an even count); 0
/// when there are none.
double Median(std::vector<double> Values);

/// The median of A's rounds over B's, round by round: a change in the
/// machine's load between rounds falls on both.
double MedianRatio(const std::vector<double> &A, const std::vector<double> &B);

/// Removes Path and everything below it, brings the removal to disk and,
/// when it removed many files, waits until the file system gives their
/// inodes out again: ext4 without a journal passes over inodes freed in the
/// last 5 seconds when it makes a file (a scan of each one's inode table
/// block), so thousands of files created right after thousands removed
/// cost several times what they cost anywhere else. False when the removal
/// fails.
bool RemoveAndSettle(const std::filesystem::path &Path);

/// The process's peak resident memory (VmHWM) in KiB; -1 when unknown.
long PeakKiB();

/// Whether the environment variable Env is unset or empty, or names Name
/// among its comma-separated names: the benchmarks' way of leaving out
/// phases and cases.
bool Wanted(const char *Env, const char *Name);
