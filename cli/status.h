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
// run journal (core/journal.h) while the catalogue is asked, and the export
// directory's names once (for the manifests); it opens no image and no
// exported file. Of the journal it reads each line's head, in parts on
// several threads, and then whole only the lines it shows or counts: each
// volume's last run and verification, and the runs of the last 24 hours.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "cli/args.h"
#include "core/journal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CConsole;
class COsIni;
class TMessageSink;
struct TVolumeList;

struct TJournalDigest;

/// The run journal read for the report, on threads of its own from the
/// moment this is made, so that the session asks the catalogue meanwhile.
class TStatusJournal {
public:
  /// Starts reading the journal at Path; NowMs is the moment the report is
  /// made (UtcNowMs), which the last 24 hours count back from.
  TStatusJournal(std::string Path, int64_t NowMs);
  /// Waits for the reading to end.
  ~TStatusJournal();
  TStatusJournal(const TStatusJournal &) = delete;
  TStatusJournal &operator=(const TStatusJournal &) = delete;

  const std::string &Path() const { return JournalPath; }
  int64_t NowMs() const { return Now; }
  /// Waits for the reading to end: 0, or the status of the open or read
  /// that failed.
  Status Wait();
  /// What was read; whole once Wait has returned.
  const TJournalDigest &Digest() const { return *Read; }

private:
  void ReadAll();

  std::string JournalPath;
  int64_t Now;
  std::unique_ptr<TJournalDigest> Read;
  Status Result = kOk;
  std::thread Reader;
};

/// What the command works with, set up by the session.
struct TStatusSession {
  const TCliOptions &Options;
  CConsole &Output; ///< the report
  const TVolumeList &List;
  const COsIni &Settings;
  const std::string &ExportDir; ///< empty: the manifests are not looked for
  TMessageSink &Sink;           ///< console and log
  TStatusJournal &Journal;
};

/// Writes the report in Options.StatusFormat to Output. Returns 0, or 1 when
/// the run journal cannot be read (said on Sink).
int StatusCommand(TStatusSession &Session);
