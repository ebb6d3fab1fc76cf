//===- cli/status.h - hvexport status: where the migration stands -*- C++ -*-===//
//
// hvexport status answers in one place how far an archive's export is: for
// each volume of the list (and each volume the run journal or the settings
// record that has left it) the catalogue's objects, the recorded count, the
// last run (outcome, time, host, failure) and the last verification, and
// whether a manifest lies in the export directory; then the totals and the
// rate of the last 24 hours with the time to finish at that rate.
//
// It reads the volume list once (the list query and [ExportedVolumes]), the
// run journal once (core/journal.h) and the export directory's names once
// (for the manifests); it opens no image and no exported file.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "cli/args.h"
#include "core/journal.h"

#include <cstdint>
#include <string>
#include <vector>

class CConsole;
class COsIni;
class TMessageSink;
struct TVolumeList;

/// What the command works with, set up by the session.
struct TStatusSession {
  const TCliOptions &Options;
  CConsole &Output; ///< the report
  const TVolumeList &List;
  const COsIni &Settings;
  const std::string &ExportDir; ///< empty: the manifests are not looked for
  TMessageSink &Sink;           ///< console and log
  std::string JournalPath;
  int64_t NowMs = 0; ///< the moment the report is made (UtcNowMs)
};

/// Writes the report in Options.StatusFormat to Output. Returns 0, or 1 when
/// the run journal cannot be read (said on Sink).
int StatusCommand(TStatusSession &Session);
