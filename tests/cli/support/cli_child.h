//===- tests/cli/support/cli_child.h - hvexport as a child process -*- C++ -*-===//
//
// Runs the real hvexport program with arguments, in the test's environment
// (BRENNIC_PREFIX and the ODBC variables included), and collects its exit
// status and output. A run can be watched line by line and signalled.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "tools/demo/demo_archive.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct TChildResult {
  int ExitCode = -1; ///< the exit status, or -1 when ended by a signal
  int Signal = 0;    ///< the ending signal, 0 when it exited
  std::string Out;
  std::string Err;
};

class CChild {
public:
  CChild() = default;
  ~CChild();
  CChild(const CChild &) = delete;
  CChild &operator=(const CChild &) = delete;

  /// Starts Program with Args; false when it cannot be started.
  bool Start(const std::string &Program, const std::vector<std::string> &Args);
  /// Reads output until stdout holds Text; false when the child ended first.
  bool WaitForOutput(const std::string &Text);
  /// Sends a signal to the child.
  void Kill(int Signal);
  /// The child's process id (-1 when none was started).
  pid_t Id() const { return Pid; }
  /// Reads the rest of the output and waits for the end.
  TChildResult Finish();

private:
  bool ReadSome();

  pid_t Pid = -1;
  int OutFd = -1;
  int ErrFd = -1;
  TChildResult Result;
};

/// Runs hvexport (the build's program) to its end.
TChildResult RunHvexport(const std::vector<std::string> &Args);

/// Runs hvexport to its end on a terminal of Columns columns (a pseudo
/// terminal): its screen, standard output and error together, in Out.
TChildResult RunHvexportOnTerminal(const std::vector<std::string> &Args,
                                   unsigned short Columns = 120);

/// The path of the hvexport program under test.
const char *HvexportPath();

/// Whether Text holds Part.
bool Has(const std::string &Text, const std::string &Part);

/// Every regular file below Dir by its path relative to Dir, with its bytes.
std::map<std::string, std::string> Tree(const std::string &Dir);

/// The demo archive's usual three volumes (24, 40 and 16 objects, listed).
std::vector<TDemoVolume> ThreeVolumes();

/// Writes a demo archive with Volumes under PrefixDir, its catalogue and data
/// source on Connection; returns what failed, or empty text.
std::string MakeCliArchive(const std::string &PrefixDir, const std::string &Connection,
                           std::vector<TDemoVolume> Volumes);
