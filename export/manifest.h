//===- export/manifest.h - Writing SHA-256 manifests of exported volumes -*- C++ -*-===//
//
// A volume's manifest (ManifestFileName of export/names.h) lies beside its index
// file in the export directory and holds one line per file of the volume
// directory and one for the index file, in the format of coreutils'
// sha256sum: 64 lower-case hexadecimal digits, two blanks, the file's path
// relative to the export directory with "/" ("V0000000042/0x....md",
// "V0000000042_export.csv"), LF. So
//     cd <export dir> && sha256sum -c V0000000042_manifest-sha256.txt
// proves the files with nothing but coreutils, long after the catalogue and
// the images are gone.
//
// TManifestWriter is the export's side: it writes the lines as the run
// goes into a temporary beside the manifest and puts the manifest in place
// only whole and on disk, so that no run that failed or stopped leaves a
// manifest. The check is verify's (verify/manifest_check.h). Nothing here
// throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/digest.h"
#include "os/cfile.h"
#include "os/status.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

/// Deletes Volume's manifest from ExportDir, and the temporary of a run
/// that was killed while writing one: 0, or the status of the failure (a
/// manifest that is not there is none).
Status RemoveManifest(const std::string &ExportDir, int32_t Volume);

/// Writes one volume's manifest during its export run.
class TManifestWriter {
public:
  /// Starts the manifest of Volume in ExportDir: an empty temporary beside
  /// it. 0 or the status of the failure; kStatusDirectoryInTheWay when a
  /// directory stands under the manifest's or the temporary's name
  /// (InTheWay names it).
  Status Open(const std::string &ExportDir, int32_t Volume);
  const std::string &InTheWay() const { return Blocked; }
  bool IsOpen() const { return File.IsOpen(); }
  /// Adds the line of one file, named relative to the export directory as
  /// the run names it ("\V0000000042\0x....md"). 0 or the write's status.
  Status Add(std::string_view Relative, const TSha256Digest &Digest);
  /// Reads the file Path (named Relative, as for Add) through Buffer,
  /// hashes it with Hash and adds its line. 0 or the status of the failure.
  Status AddFile(const std::string &Path, std::string_view Relative, TSha256 &Hash,
                 std::span<char> Buffer);
  /// Writes the lines out, brings them to disk and puts the manifest in
  /// place under its name. 0 or the status of the failure.
  Status Commit();
  /// Drops the temporary: the run did not complete.
  void Discard();

private:
  CFile File;
  std::string PartPath, FinalPath, ExportDir, Line, Blocked;
};
