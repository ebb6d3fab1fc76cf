//===- cli/jobs.h - Several volumes at once (--jobs) ------------*- C++ -*-===//
//
// export --jobs N runs up to N volume exports at once, each in a worker
// process of its own: the same hvexport program started again with one
// volume, its own two catalogue connections, its own run and its own
// address space, so that no driver, the explode library or the engine has
// to be safe for threads. The settings file is shared by all of them under
// its lock, and the image of each volume is held by its run alone.
//
// A worker is told so by its one hidden argument (kWorkerArgument), never
// by its environment, which it takes as the starting process has it.
// A worker reports through a pipe in console frames (cli/console.h). The
// starting process is the only writer of the terminal and the log: each
// message becomes one line beginning with its volume ("V0000000042: "),
// and the terminal shows one progress line per running volume.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/export.h"
#include "export/message.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CConsole;

/// What a parallel export needs from the session that starts it.
struct TJobs {
  std::vector<int32_t> Volumes;      ///< in the order they start
  int Jobs = 2;                      ///< at most this many workers at once
  std::string ExportDir;             ///< --to of every worker
  std::optional<std::string> Dsn;    ///< --dsn of every worker, when given
  bool Manifest = false;             ///< --manifest of every worker
  bool KeepGoing = false;            ///< --keep-going of every worker
  CConsole *Console = nullptr;       ///< the progress board
  TMessageSink *Sink = nullptr;      ///< shows and logs a line
  std::function<bool()> Interrupted; ///< Ctrl-C was pressed
};

/// How a volume of a run ended: with Partial, Skipped objects could not be
/// read (listed in its failed file).
struct TJobResult {
  TRunOutcome Outcome = TRunOutcome::Failed;
  int32_t Skipped = 0;
};

/// The line prefix of a volume's messages: "V0000000042: ".
std::string VolumePrefix(int32_t Volume);

/// Exports the volumes in workers. Once Interrupted says so, every running
/// worker is asked to stop after its object in hand and no further one
/// starts. Returns, for the volumes that started (the first ones of
/// Volumes), how each ended: the worker's exit status, and for a partial
/// export the count its closing message gives.
std::vector<TJobResult> ExportInWorkers(const TJobs &Jobs);
