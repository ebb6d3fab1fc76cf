//===- core/program.h - Program-wide objects of the exporter -----*- C++ -*-===//
//
// The settings file and the log, which live from before the main window is
// created until after it is destroyed, and the fixed names the program uses.
// Shared by the window and by a command-line front end.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/cfile.h"
#include "os/ini.h"

/// The program's own folder, created at start when missing.
inline constexpr const char *kProgramFolder = "C:\\Program Files\\Brennic";
/// The settings file: [Main] DSN, [Main] ExportDir, [ExportedVolumes].
inline constexpr const char *kSettingsPath = "C:\\Program Files\\Brennic\\Tollvex.cfg";
/// The log: every message shown, one line each, and a title line per start.
inline constexpr const char *kLogPath = "C:\\Program Files\\Brennic\\Export.log";
/// The run journal beside the log: one line per volume run and per
/// verification, read by hvexport status (core/journal.h).
inline constexpr const char *kJournalPath = "C:\\Program Files\\Brennic\\Export-runs.jsonl";
/// The product's version, as the build gives it (the project's one version).
inline constexpr const char *kProgramVersion = HV_VERSION;
/// The window title, also written to the log at every start; it names the
/// release (major.minor) of that version.
inline constexpr const char *kProgramTitle = "Brennic / Halvestor object exporter - " HV_RELEASE;

/// The settings file of the program.
extern COsIni Settings;
/// The log file; not open until the main window opens it ("+WA").
extern CFile Log;
