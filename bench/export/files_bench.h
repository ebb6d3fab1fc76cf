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
#ifndef HV_BENCH_EXPORT_FILES_BENCH_H
#define HV_BENCH_EXPORT_FILES_BENCH_H

#include <filesystem>
#include <string>

/// True for the phases this file runs.
bool IsFilePhase(const std::string &Phase);

/// Runs the phase in this process on the volume in Dir; false on failure.
bool RunFilePhase(const std::string &Phase, const std::filesystem::path &Dir);

/// Prints the export against the floors: their times, export / floor and
/// export / output floor, the share of the time that brings the data to
/// disk (floor less the I/O floor without it), in-kernel copies against
/// pread and write, and the system calls per object of one export run (a
/// fresh process under strace -c -f, when strace is there). Seconds below
/// 0 are not known.
void ReportFileFigures(const std::filesystem::path &Dir, int Objects, double Export, double Floor,
                       double Output, double Copy, double IoWithoutSync);

#endif // HV_BENCH_EXPORT_FILES_BENCH_H
