//===- export/manifest.h - SHA-256 manifests of exported volumes -*- C++ -*-===//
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
// manifest. CheckManifest is the other side: it hashes the files a
// manifest names on several threads and reports each file that is missing,
// unreadable or differs, and (when asked) each file of the volume directory
// that the manifest does not name.
//
// Memory stays flat in the files' sizes (each hashing thread reads 1 MiB at
// a time) and in the manifest's length (its lines are read as they are
// checked, a bounded number ahead); what grows with the volume is an 8-byte
// hash per named file, kept to find the files it does not name. Nothing
// here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/digest.h"
#include "export/host.h"
#include "os/cfile.h"
#include "os/status.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Deletes Volume's manifest from ExportDir, and the temporary of a run
/// that was killed while writing one: 0, or the status of the failure (a
/// manifest that is not there is none).
Status RemoveManifest(const std::string &ExportDir, int32_t Volume);

/// The manifests in ExportDir, as volume numbers in volume order: 0, or the
/// status of a directory that cannot be listed (none found is no failure).
Status ListManifests(const std::string &ExportDir, std::vector<int32_t> &Volumes);

/// Writes one volume's manifest during its export run.
class TManifestWriter {
public:
  /// Starts the manifest of Volume in ExportDir: an empty temporary beside
  /// it. 0 or the status of the failure.
  Status Open(const std::string &ExportDir, int32_t Volume);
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
  std::string PartPath, FinalPath, ExportDir, Line;
};

/// What one check of a manifest needs.
struct TManifestCheckInputs {
  std::string ExportDir; ///< the export directory (Windows or host path)
  int32_t Volume = 0;
  /// True: a named file that is missing, and a file of the volume directory
  /// that the manifest does not name, are findings too (verify --manifest).
  /// False: only the files that are there are hashed (beside a check that
  /// finds missing and extra files itself).
  bool Listing = true;
  unsigned Threads = 0; ///< hashing threads; 0: one per core
};

/// What one check found.
struct TManifestOutcome {
  bool Found = false;   ///< the volume has a manifest
  int64_t Files = 0;    ///< manifest lines checked
  int32_t Findings = 0; ///< differences, shown or not
  bool Failed = false;  ///< the check could not be made to its end

  bool Clean() const { return Found && !Failed && Findings == 0; }
};

/// Whoever shows a check. Every member is called on the caller's thread.
/// Its progress counts the manifest's lines checked; its differences and
/// failures come apart from messages, for the caller to name and count.
class TManifestHost : public TRunHost {
public:
  virtual ~TManifestHost() = default;
  /// One difference: "differs: V0000000042\0x....md: ...", "missing: ...",
  /// "extra: ...", "unreadable: ...", "manifest line 7: ...".
  virtual void Finding(const std::string &Text) = 0;
  /// Why the check could not be made (to its end).
  virtual void Failure(const std::string &Text) = 0;
};

/// Checks the manifest of In.Volume against the files. Without a manifest
/// Outcome.Found stays false and, when In.Listing, that is a failure.
void CheckManifest(const TManifestCheckInputs &In, TManifestHost &Host, TManifestOutcome &Outcome);
