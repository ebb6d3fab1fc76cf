//===- verify/verify.h - Proving an exported volume against its source -*- C++ -*-===//
//
// VerifyVolume shows, long after an export ran and on any machine that
// reaches the catalogue, the volume's RER image and the export directory,
// that the export holds every object of the volume unchanged. It reads the
// catalogue's objects in the export's order and checks:
//   - the index file "V%010d_export.csv": one line per object, in order,
//     each the line the export writes for the object as the catalogue
//     describes it now (path, volume, key, class, size, time stamp and the
//     property fields, the group value carried as the export carries it);
//   - every object's file exists as a regular file (opened without following
//     a link or waiting on a FIFO; any other entry under its name is a
//     finding), and the volume directory holds no other;
//   - a stored object's file equals the image's bytes at the object's place;
//   - an expanded class-8185 object (".md") is what the stored stream
//     expands to, a kept one (".mdz") equals the stored bytes;
//   - where the volume has a SHA-256 manifest (export/manifest.h), each
//     file it names that is there still has its digest.
// Each difference is a finding, shown as one message line that begins with
// the volume directory's name ("V0000000042: missing: ..."); after
// kShownFindings findings of a volume the rest are only counted. It writes
// nothing: not into the export directory, not into the settings.
//
// Memory stays flat in the objects' sizes: the image, the object files and
// the index are read a buffer at a time (8 MiB pieces, as the export copies)
// and expansions are compared as they stream. What grows with the volume is
// the list of expected file names (a short string an object), kept to find the
// files that do not belong.
//
// Nothing here throws. VerifyVolume reports through TVerifyHost and returns
// whether the volume verified clean.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/host.h"

#include <cstdint>
#include <string>

struct TCatalogue;

/// Findings shown per volume; later ones are only counted.
inline constexpr int32_t kShownFindings = 100;

/// What one verification needs.
struct TVerifyInputs {
  int32_t Volume = 0;
  std::string ExportDir;   ///< the export directory (Windows or host path)
  std::string RerPath;     ///< the volume's RER image path
  int32_t ListedCount = 0; ///< the list's object count: the progress total
                           ///< when the driver does not count rows
};

/// What one verification found.
struct TVerifyOutcome {
  int32_t Objects = 0;  ///< catalogue objects checked
  int32_t Findings = 0; ///< differences found, shown or only counted
  bool Failed = false;  ///< a check could not be made (the messages say why)
  std::string Failure;  ///< the first check that could not be made, as shown

  bool Clean() const { return !Failed && Findings == 0; }
};

/// Whoever shows a verification: the window, the command line, a test.
/// Each finding, failure or summary line is a message; the progress counts
/// the catalogue's objects checked, from the objects query to the last
/// object (EndProgress: the directory check and the summary follow).
class TVerifyHost : public TRunHost {
public:
  virtual ~TVerifyHost() = default;
};

/// Verifies the export of one volume. True when every check could be made
/// and none found a difference.
bool VerifyVolume(const TVerifyInputs &In, TCatalogue &Catalogue, TVerifyHost &Host,
                  TVerifyOutcome &Outcome);
