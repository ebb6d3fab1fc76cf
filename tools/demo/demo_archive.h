//===- tools/demo/demo_archive.h - A small archive to export ----*- C++ -*-===//
//
// Makes a self-contained demo archive under one directory (the prefix): the
// RER images on drive D: (<prefix>/drives/d/HV), an empty export directory on
// drive E: (<prefix>/drives/e/HvExport), a catalogue (SQLite under the prefix
// unless another is given), an ODBC data source "hvdemo" in <prefix>/odbc.ini
// and the exporter's settings file whose [Main] DSN and ExportDir point at
// them. Run the exporter with BRENNIC_PREFIX=<prefix> and
// ODBCINI=<prefix>/odbc.ini (both in <prefix>/env; with a Dsn of the
// caller's, env names the prefix only).
//
// Objects come in four classes, one after the other: 8184 (text), 8185
// (imploded text or data that expands), 8192 (a small TIFF image) and 8200
// (other data, without properties); properties form groups of five objects.
//
// Error contract: MakeDemoArchive returns 0, or nonzero with Error set.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TDemoVolume {
  int32_t Volume = 0;
  int32_t Objects = 0;
  int32_t Type = 6;  ///< the exporter lists type 6 only
  bool Image = true; ///< false: the catalogue names an image that is not there
};

struct TDemoArchive {
  std::string Prefix;               ///< host directory that holds everything
  std::string Catalogue;            ///< catalogue connection string; empty: SQLite under Prefix
  std::string Dsn;                  ///< [Main] DSN; empty: "DSN=hvdemo;" from <prefix>/odbc.ini
  std::vector<TDemoVolume> Volumes; ///< empty: DefaultDemoVolumes()
};

/// Three exportable volumes (1, 2, 3) and one of another type (4).
std::vector<TDemoVolume> DefaultDemoVolumes();

/// $HV_DEMO_DIR, else $XDG_DATA_HOME/hvexporter-demo, else
/// ~/.local/share/hvexporter-demo.
std::string DefaultDemoPrefix();

/// The image path the catalogue names for a volume: "D:\HV\V%010d.RER".
std::string DemoImagePath(int32_t Volume);

/// The export directory of the settings file: "E:\HvExport".
inline constexpr const char *kDemoExportDir = "E:\\HvExport";

/// The class of the Index-th object (0-based) of a volume.
int32_t DemoObjectClass(int32_t Index);

/// Writes (or rewrites) the whole archive. Files the exporter made before
/// (exports, log) are left alone; [ExportedVolumes] is emptied.
int MakeDemoArchive(const TDemoArchive &Archive, std::string &Error);
