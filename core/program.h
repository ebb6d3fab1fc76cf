//===- core/program.h - Program-wide objects of the exporter -----*- C++ -*-===//
//
// The fixed names the program uses: its folder, the settings file, the log
// and the run journal, its version and title. Shared by the window and by a
// command-line front end; the front end (core/front_end.h) owns the
// settings file and the log.
//
//===----------------------------------------------------------------------===//
#pragma once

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
