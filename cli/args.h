//===- cli/args.h - Command line of hvexport -----------*- C++ -*-===//
//
// The arguments of the command-line front end, parsed by glibc's
// getopt_long: long options with "--name value" or "--name=value" and unique
// abbreviations, bundled short options, options anywhere among the operands,
// "--" to end them. Parsing never prints and never exits; it reports a bad
// argument as one line of text saying what was expected, in GNU's words.
// The options are one table in args.cpp: a new option is a new row there.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TCliCommand { Help, Version, List, Export, Verify, Status };

/// What status writes: a table for the terminal, or CSV or JSON.
enum class TStatusFormat { Table, Csv, Json };

/// What one call of hvexport asks for.
struct TCliOptions {
  TCliCommand Command = TCliCommand::Help;
  std::optional<std::string> Dsn;       ///< --dsn: connection string for this call
  std::optional<std::string> ExportDir; ///< --to: export directory
  bool Pending = false;                 ///< --pending: every volume without an entry
  bool DryRun = false;                  ///< --dry-run: check only
  bool Numbers = false;                 ///< --numbers: list prints volume numbers only
  bool Exported = false;                ///< --exported: every volume with an entry
  bool Manifest = false;  ///< --manifest: export writes, verify checks only, the manifests
  bool All = false;       ///< --all: verify --manifest every manifest of the export directory
  bool KeepGoing = false; ///< --keep-going: export skips the objects it cannot read
  int Jobs = 1;           ///< --jobs: volumes exported at once
  std::string JobsText;   ///< --jobs as given, checked after the scan
  bool Worker = false;    ///< kWorkerArgument: a worker process of --jobs
  TStatusFormat StatusFormat = TStatusFormat::Table; ///< --format
  std::string FormatText;                            ///< --format as given
  std::vector<int32_t> Volumes; ///< export/verify/status operands, duplicates dropped
};

/// The argument by which export --jobs tells each process it starts that it
/// is a worker: it exports its one volume and reports in frames. Only the
/// exact argument counts (no abbreviation; --help does not show it), and
/// nothing else, the environment above all, makes a worker: a variable that
/// an operator's shell passes on must not turn a plain export into one.
inline constexpr const char *kWorkerArgument = "--worker-of-jobs";

/// Parses the arguments after the program name. True on success; false with
/// Error holding the reason ("option '--to' requires an argument: the export
/// directory"), without the program name.
bool ParseCliArguments(const std::vector<std::string> &Args, TCliOptions &Out, std::string &Error);

/// The largest --jobs value accepted.
inline constexpr int kMaxJobs = 64;

/// The text of --help.
const char *CliUsageText();
