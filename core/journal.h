//===- core/journal.h - The run journal: one line per volume run -*- C++ -*-===//
//
// Every export run of a volume, whoever started it (the window, hvexport
// export, a worker of --jobs, a cluster task), and every verification adds
// one line to the run journal "Export-runs.jsonl" beside the log when it
// ends: one JSON object a line, UTF-8, LF. The journal is what `hvexport
// status` reads to say where a migration stands, on any machine that shares
// the program folder.
//
// Writing: each line is appended whole with one write through the platform
// layer's append mode, so lines of processes that end at the same moment
// never mix. A journal that cannot be written is said once per writer
// ("Cannot write run journal: %s, E=%s") and the runs go on without it.
// Reading: the file is read once, a piece at a time; a line that is no
// whole record (the torn end of a process killed while it wrote) is passed
// over, and a record that follows a torn one on the same line is still
// read.
//
// The outcomes and verdicts are tables: each has its one word in the
// journal, in status and in the README.
//
// Nothing here throws; nothing is program-wide.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/export.h"
#include "export/message.h"
#include "os/status.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

/// What a journal line records.
enum class TJournalRun { Export, Verify };

/// What a verification checked: the catalogue and the images (hvexport
/// verify, the window's "Verify export"), or the manifest alone (verify
/// --manifest).
enum class TVerifyCheck { Catalogue, Manifest };

/// How a verification ended.
enum class TVerifyVerdict {
  Clean,    ///< every check made, nothing found
  Findings, ///< every check made, differences found
  Failed,   ///< a check could not be made: the volume is not verified
};

/// One journal line. The export fields are those of an export run, the
/// verify fields those of a verification; times are milliseconds since
/// 1970 UTC.
struct TJournalEntry {
  TJournalRun Run = TJournalRun::Export;
  int64_t Volume = 0;
  int64_t StartMs = 0;
  int64_t EndMs = 0;
  std::string Host;
  int64_t Pid = 0;
  std::string FrontEnd; ///< "window", "command line", "jobs worker"
  std::string ExportDir;
  std::string Message; ///< the failure's text; empty when there was none
  int64_t Objects = 0; ///< export: the catalogue's objects; verify: objects
                       ///< (or manifest files) checked
  // An export run.
  TRunOutcome Outcome = TRunOutcome::Failed;
  int64_t Exported = 0;
  uint64_t Bytes = 0;
  bool Manifest = false; ///< a manifest was written
  // A verification.
  TVerifyCheck Check = TVerifyCheck::Catalogue;
  TVerifyVerdict Verdict = TVerifyVerdict::Failed;
  int64_t Findings = 0;
};

/// An outcome's word in the journal, with what it means.
struct TRunOutcomeName {
  TRunOutcome Outcome;
  const char *Name;
  const char *Meaning;
};
/// Every outcome of an export run, in the order status counts them.
std::span<const TRunOutcomeName> RunOutcomes();
const char *RunOutcomeName(TRunOutcome Outcome);
const char *VerifyVerdictName(TVerifyVerdict Verdict);
const char *VerifyCheckName(TVerifyCheck Check);

/// The journal line of Entry, LF included. Texts are written as UTF-8:
/// a text that is not valid UTF-8 is read as the archive's single-byte
/// texts are (each byte one character).
std::string JournalLine(const TJournalEntry &Entry);
/// Reads one line (without its LF) into Entry; false when it is no whole
/// record of the journal (a member named twice makes none).
bool ParseJournalLine(std::string_view Line, TJournalEntry &Entry);

/// Milliseconds since 1970 UTC, now.
int64_t UtcNowMs();
/// "2026-12-14T01:41:22.123Z".
std::string UtcTimeText(int64_t Ms);
/// The reverse of UtcTimeText (seconds alone, or an offset of +00:00, are
/// taken too); false when Text is no such time.
bool ParseUtcTime(std::string_view Text, int64_t &Ms);

/// Reads the journal at Path (a Windows or host path) once, from its start,
/// handing each whole record to Each. A journal that does not exist yet is
/// an empty one. Returns 0, or the status of the open or read that failed.
Status ReadJournal(const std::string &Path, const std::function<void(const TJournalEntry &)> &Each);

/// What a journal line records before it is read whole: which run of
/// which volume ended when.
struct TJournalHead {
  TJournalRun Run = TJournalRun::Export;
  int64_t Volume = 0;
  int64_t EndMs = 0;
};
/// Reads only the head of Line, the members the writer puts first, when the
/// line is laid out as JournalLine writes it and holds one record's start;
/// false otherwise, and the line must be read whole to know what it holds.
/// A line whose head is read holds that record or none: when
/// ParseJournalLine reads it, it gives the same run, volume and end.
bool ParseJournalHead(std::string_view Line, TJournalHead &Head);

/// The least a part of ReadJournalLines reads: a smaller journal is read
/// in fewer parts.
constexpr int64_t kJournalPartMin = int64_t{1} << 20;
/// Reads the journal at Path once, in up to Parts stretches of whole lines
/// at once, each on a thread of its own (the first on the caller's), and
/// hands Each every line that ends in LF, without it, with its part's
/// number and the offset in the file where it begins: a part's lines in
/// their order. Parts are numbered in the file's order, so every line of a
/// part comes after those of the parts before. Calls of one part come from
/// one thread, those of different parts at the same time. Returns as
/// ReadJournal does.
Status ReadJournalLines(
    const std::string &Path, unsigned Parts,
    const std::function<void(unsigned Part, int64_t Offset, std::string_view Line)> &Each);
/// Reads again the lines that begin at Offsets (rising, each where
/// ReadJournalLines saw a line begin), handing each to Each with its offset.
/// The journal only grows, so each is still the line it was.
Status ReadJournalLinesAt(const std::string &Path, std::span<const int64_t> Offsets,
                          const std::function<void(int64_t Offset, std::string_view Line)> &Each);

/// Appends the runs of one writer (a front end) to the journal at Path.
/// Host, process id and front end are filled in here. A journal that cannot
/// be opened or written is said once on Sink; the caller's run goes on.
class TRunJournal {
public:
  TRunJournal(TMessageSink &Sink, std::string Path);

  /// The front end named in every line ("window", "command line", ...).
  void SetFrontEnd(std::string Name) { FrontEnd = std::move(Name); }
  /// Off: nothing is written (the settings turn the journal off).
  void SetEnabled(bool On) { Enabled = On; }

  /// Appends Entry as one line; false when it was not written.
  bool Append(TJournalEntry Entry);

private:
  TMessageSink &Sink;
  std::string Path;
  std::string Host;
  std::string FrontEnd;
  bool Enabled = true;
  bool FailureShown = false;
};
