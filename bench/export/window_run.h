//===- bench/export/window_run.h - An export driven through the window ----===//
//
// The export benchmark's window phase: the same volume exported through the
// operator's window on the offscreen platform, as the operator would start
// it. Built only when the window (Qt) is part of the build.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

/// Exports volume Volume (Objects objects) of the catalogue Conn into
/// Dir/out through a TDlgMain: a program prefix of its own under Dir with
/// [Main] DSN and ExportDir in its settings file, the window shown and
/// activated (connect and fill), a click on the volume's row, a click on
/// "Start Export". Seconds is the time of the run alone. Returns whether
/// the run recorded every object; on failure the window's first messages go
/// to stderr. Creates and ends the process's QApplication, so it runs once
/// per process.
bool WindowExport(const std::filesystem::path &Dir, const std::string &Conn, int32_t Volume,
                  int Objects, double &Seconds);
