//===- core/program.h - Program-wide objects of the exporter -----*- C++ -*-===//
//
// The settings file and the log, which live from before the main window is
// created until after it is destroyed, and the fixed names the program uses.
// Shared by the window and by a command-line front end.
//
//===----------------------------------------------------------------------===//
#ifndef HV_CORE_PROGRAM_H
#define HV_CORE_PROGRAM_H

#include "os/cfile.h"
#include "os/ini.h"

/// The program's own folder, created at start when missing.
inline constexpr const char *ProgramFolder = "C:\\Program Files\\Brennic";
/// The settings file: [Main] DSN, [Main] ExportDir, [ExportedVolumes].
inline constexpr const char *SettingsPath = "C:\\Program Files\\Brennic\\Tollvex.cfg";
/// The log: every message shown, one line each, and a title line per start.
inline constexpr const char *LogPath = "C:\\Program Files\\Brennic\\Export.log";
/// The product's version, as the build gives it (the project's one version).
inline constexpr const char *ProgramVersion = HV_VERSION;
/// The window title, also written to the log at every start; it names the
/// release (major.minor) of that version.
inline constexpr const char *ProgramTitle = "Brennic / Halvestor object exporter - " HV_RELEASE;

/// The settings file of the program.
extern COsIni Settings;
/// The log file; not open until the main window opens it ("+WA").
extern CFile Log;

#endif // HV_CORE_PROGRAM_H
