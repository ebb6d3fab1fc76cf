//===- bench/export/files_bench.h - The export's file work against its floor -*- C++ -*-===//
//
// Phases of hv_bench_export that measure the file side alone, on the volume
// the benchmark generated (its image and its layout file):
//   floor        for each object: create its file, pread its bytes from the
//                image and write them; at the end the data is on disk
//                (syncfs and fsync of the directory), as the export's is;
//   output       the floor over the bytes the export writes: the same
//                loop on an image that holds each file's final contents
//                (compressed objects in their expanded form);
//   copy         the floor with copy_file_range instead of pread and write.
// And the system calls of one export run, counted by strace -c -f.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <filesystem>
#include <string>
#include <vector>

/// True for the phases this file runs.
bool IsFilePhase(const std::string &Phase);

/// Runs the phase in this process on the volume in Dir; false on failure.
bool RunFilePhase(const std::string &Phase, const std::filesystem::path &Dir);

/// Each round's seconds of the phases the file figures compare, in round
/// order; a phase that did not run has none.
struct TFileRounds {
  std::vector<double> Export, Floor, Output, Copy, Io;
};

/// Prints the export against the floors: their median times, export /
/// floor and export / output floor, the share of the time that brings the
/// data to disk (floor less the I/O floor without it), in-kernel copies
/// against pread and write, and the system calls per object of one export
/// run (a fresh process under strace -c -f, when strace is there). Each
/// ratio is the median of the rounds' own ratios: the two phases of a round
/// run one after the other, so a change in the machine's load between
/// rounds falls on both.
void ReportFileFigures(const std::filesystem::path &Dir, int Objects, const TFileRounds &Rounds);
