//===- bench/export/limits.h - The machine's limits for an export -*- C++ -*-===//
//
// Phases of hv_bench_export that measure what the machine allows any
// program that writes the export's output, on the volume the benchmark
// generated (bench/common/volume.h), and the figures that compare the
// export with them:
//   bytes    the bytes the export writes (the output image's size), from
//            memory to one file, 8 MiB a write, then fsync: the disk's
//            bandwidth;
//   files    as many empty files as the export writes objects, with the
//            export's names, created in one directory, then syncfs and
//            fsync of the directory: the file system's cost of a file;
//   expand   every compressed object read from the image and expanded in
//            memory on one thread: the processor time the expansions take.
// An export writes both the bytes and the files, so neither limit alone
// can be beaten; the larger of the two is the one the export is measured
// against.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// True for the phases this file runs.
bool IsLimitPhase(const std::string &Phase);

/// Runs the phase in this process on the volume in Dir; false on failure.
/// Synced is set to the seconds of a limit's closing sync (0 for expand).
bool RunLimitPhase(const std::string &Phase, const std::filesystem::path &Dir, double &Synced);

/// The rounds of one case, each vector in round order (a phase that did
/// not run has none): the elapsed seconds of the export and of the limits,
/// the export's user and system time, the limits' system time and the
/// seconds of their closing sync, and the expansion phase's processor time.
struct TLimitRounds {
  std::vector<double> Export, ExportUser, ExportSystem;
  std::vector<double> Bytes, BytesSystem, BytesSynced;
  std::vector<double> Files, FilesSystem, FilesSynced;
  std::vector<double> ExpandCpu;
};

/// What the case wrote, for the figures.
struct TLimitCase {
  int Objects = 0;
  int Compressed = 0;        ///< objects stored compressed
  uint64_t WrittenBytes = 0; ///< the bytes of the files the export writes
  double Goal = 0;           ///< the limit ratio the export should stay within
};

/// Prints each phase's median and its spread over the rounds, the export's
/// user and system time beside the limits' system time, and the limit
/// ratio: the median over the rounds of the export's time over the larger
/// of the round's two limits, with its spread and which limit was the
/// larger. With compressed objects also the expansions' processor time,
/// spread over the cores this process may use, against that larger limit.
void ReportLimits(const TLimitRounds &Rounds, const TLimitCase &Case);
