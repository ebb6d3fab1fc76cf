//===- cli/session.h - One run of the command line -----*- C++ -*-===//
//
// RunCli carries out a parsed command line against the program's settings
// file and log, as the window would: it writes the log's start lines,
// connects to the catalogue by the window's rules, builds the volume list and
// then lists it or exports the chosen volumes one after the other through the
// export engine, each after the window's image checks, or verifies exported
// volumes (cli/verify.h).
//
// Exit status: 0 when everything asked for completed, 1 when a connection,
// check or volume failed, 2 when no export directory is known, 3 when every
// volume was exported but some only partly (kExitPartial), 130 after an
// interrupt (CliInterrupt).
//
//===----------------------------------------------------------------------===//
#pragma once

#include "cli/args.h"

class CConsole;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
/// Every volume exported, but some only partly (--keep-going): the objects
/// listed in their failed files could not be read.
inline constexpr int kExitPartial = 3;
inline constexpr int kExitInterrupted = 130;

/// The program's title line in the log for a start of the command line.
const char *CliTitle();

/// Runs a List or Export command; returns the exit status. Messages,
/// progress and the list go to Console; with --numbers only the numbers go
/// there, one a line, and the messages to standard error.
int RunCli(const TCliOptions &Options, CConsole &Console);

/// Asks the running command to stop: the current volume ends after the
/// object in hand ("LIMIT reached") and no further volume starts. Safe to
/// call from a signal handler.
void CliInterrupt();
