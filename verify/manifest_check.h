//===- verify/manifest_check.h - Checking SHA-256 manifests -----*- C++ -*-===//
//
// CheckManifest proves the files a volume's manifest names (its format:
// export/manifest.h) as `sha256sum -c` would: it hashes them on several
// threads and reports each file that is missing, unreadable or differs,
// and (when asked) each file of the volume directory that the manifest
// does not name.
//
// Memory stays flat in the files' sizes (each hashing thread reads 1 MiB at
// a time) and in the manifest's length (its lines are read as they are
// checked, a bounded number ahead); what grows with the volume is an 8-byte
// hash per named file, kept to find the files it does not name. Nothing
// here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/host.h"
#include "os/status.h"

#include <cstdint>
#include <string>
#include <vector>

/// The manifests in ExportDir, as volume numbers in volume order: 0, or the
/// status of a directory that cannot be listed (none found is no failure).
Status ListManifests(const std::string &ExportDir, std::vector<int32_t> &Volumes);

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
