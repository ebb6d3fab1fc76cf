//===- export/export.h - The volume export engine ---------------*- C++ -*-===//
//
// Exports one archive volume: every object the catalogue lists for it is
// copied out of the volume's RER image into a file of its own (compressed
// objects are expanded), and one index line per object goes to the volume's
// index file "V%010d_export.csv". The engine runs on the caller's thread from
// start to end; it shows its messages, drives the progress display, lets
// queued events run and learns of an abort only through TExportHost, so the
// window, the command-line front end and the tests drive the same run.
//
// Nothing here throws. ExportVolume reports its outcome through the host's
// messages and returns whether the volume completed.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/host.h"
#include "export/progress.h"
#include "export/reader.h"

#include <cstdint>
#include <string>
#include <vector>

/// How a run ended. Whoever records runs names each outcome (the run
/// journal, core/journal.h).
enum class TRunOutcome : uint8_t {
  Complete, ///< every object exported and the count recorded
  Failed,   ///< a failure ended the run (its text says which)
  Aborted,  ///< the operator stopped it after the object in hand ("LIMIT reached")
  /// Every object exported but those that could not be read from the image
  /// (with KeepGoing), which are listed in the volume's failed file; the
  /// count is not recorded.
  Partial,
};

/// [Main] ReadRetries when not set: a failed read of an object is tried
/// twice more.
inline constexpr int kDefaultReadRetries = 2;

/// State of one run, read by the progress display and by whoever shows the
/// run: its progress and the window's run members. Each run has its own;
/// nothing of a run is program-wide.
struct TExportRun : TProgress {
  bool Running = false;                      ///< from the start of the run until it ends
  int32_t ExportLimit = 0;                   ///< the run stops once ExportedCount reaches it
  int32_t SkippedCount = 0;                  ///< objects skipped as unreadable in this run
  TRunOutcome Outcome = TRunOutcome::Failed; ///< set when the run ends
};

/// What an export needs from whoever shows it (the window, the command line,
/// a test) beyond any run's host: its progress is an export's (its bar,
/// LabTotal, the progress of each object exported), and ends with RunEnded.
class TExportHost : public TRunHost {
public:
  virtual ~TExportHost() = default;
  /// The run starts (disable "Start Export") or ends (enable it again).
  virtual void RunStarted() = 0;
  virtual void RunEnded() = 0;
  /// The run has removed the volume's earlier [ExportedVolumes] entry: the
  /// display forgets its exported count (its list cell and its share of the
  /// totals).
  virtual void ClearVolumeExported(int32_t Volume) = 0;
  /// The volume completed with Count objects: its list cell and the totals.
  virtual void VolumeExported(int32_t Volume, int32_t Count) = 0;
  /// Lets queued window events run once.
  virtual void ProcessEvents() = 0;
};

/// The settings a run reads, and the record it keeps of the volumes it
/// completed, whoever keeps them (the front ends' settings file).
class TRunSettings {
public:
  /// Properties are read in batches, not one query per object.
  virtual bool PropertyBatch() const = 0;
  /// The catalogue is read ahead on a thread of its own.
  virtual bool ReadAhead() const = 0;
  /// Threads that expand compressed objects read ahead, beside the reader
  /// and the run, which expand too; negative: as many as the cores allow
  /// (PoolThreads, export/ahead.h).
  virtual int ExpandThreads() const = 0;
  /// The run writes the volume's SHA-256 manifest (export/manifest.h).
  virtual bool Manifest() const = 0;
  /// New reads of an object whose read failed with an error that may pass
  /// (TransientReadError, export/extract.h), each after a growing pause.
  virtual int ReadRetries() const = 0;
  /// An object that cannot be read is skipped and listed in the volume's
  /// failed file, and the run goes on (a partial export).
  virtual bool KeepGoing() const = 0;
  /// One "NOTE: ..." line for each setting above whose value is not taken
  /// (and what stands in its place); the run shows them as it starts.
  virtual std::vector<std::string> Notes() const { return {}; }
  /// Voids the volume's recorded count; false when the record holds it
  /// still (it cannot be written). A write that waits more than a second
  /// for another writer of the record says so to Sink, once.
  virtual bool ForgetExported(int32_t Volume, TMessageSink &Sink) = 0;
  /// Records Count as the volume's completed export; false when it cannot.
  /// Sink: as for ForgetExported.
  virtual bool RecordExported(int32_t Volume, int32_t Count, TMessageSink &Sink) = 0;
  /// Where the record is kept, for the message when it cannot be written.
  virtual std::string FilePath() const = 0;

protected:
  ~TRunSettings() = default;
};

/// The inputs of a run, as the window shows them when "Start Export" is pressed.
struct TExportInputs {
  int32_t Volume = 0;        ///< volume number
  std::string ExportDir;     ///< export directory, as shown (Windows or host path)
  std::string RerPath;       ///< the volume's RER image path
  int32_t SelectedCount = 0; ///< ObjectCount of the volume's list row
  /// Writes the volume's SHA-256 manifest (export/manifest.h) even when the
  /// settings do not ask for one ([Main] Manifest=1).
  bool Manifest = false;
  /// Skips the objects that cannot be read even when the settings do not
  /// ask for it ([Main] KeepGoing=1).
  bool KeepGoing = false;
};

/// What a run leaves behind for whoever records it.
struct TRunResult {
  TRunOutcome Outcome = TRunOutcome::Failed;
  std::string Failure;       ///< the text that ended the run, or for a partial one
                             ///< the objects it left out; empty when complete
  int32_t Objects = 0;       ///< objects the catalogue lists for the volume (the
                             ///< list's count until the objects query has counted)
  int32_t Exported = 0;      ///< objects exported by the run
  uint64_t BytesWritten = 0; ///< object files as exported, and the index file
  bool ManifestWritten = false;
};

/// Runs the export of one volume. The run owns the volume's [ExportedVolumes]
/// entry: it removes an earlier one once the objects query has found the
/// volume's objects, before any file of the volume is written (a removal
/// that fails stops the run: "Cannot write settings file: %s"), and writes
/// the new count when every object is on disk.
/// It owns the volume's manifest alike: an earlier one goes at the same
/// time, and the run's own (when asked for) is put in place whole and on
/// disk just before the count is written.
/// The volume's image is held exclusively for the whole run, so a second
/// run of the same volume (in this process or another) is refused with
/// "RER volume file already opened by Halvestor: %s" and exports nothing.
/// An object whose bytes cannot be read from the image (a read error, or
/// bytes past the image's end) is read again while the error may pass
/// (ReadRetries), saying "NOTE: Reading object %s failed, E=%s; trying
/// again" each time. One that still cannot be read stops the run, its
/// message naming the object's key and place; with KeepGoing it is skipped
/// instead: no file of it stays, it gets no index line but a line in the
/// volume's failed file (FailedFileName, export/names.h), and the run ends
/// "Export of volume %d incomplete: ..." without recording a count
/// (TRunOutcome::Partial). Whatever else fails stops the run.
/// A run removes the failed file of an earlier run when it starts.
/// Returns true when every object was exported and the count recorded;
/// false otherwise: Run.Outcome says whether the export is partial, failed
/// or aborted (the messages say which).
bool ExportVolume(const TExportInputs &In, TCatalogue &Catalogue, TRunSettings &RunSettings,
                  TExportRun &Run, TExportHost &Host);
/// The same, and Result says how the run ended.
bool ExportVolume(const TExportInputs &In, TCatalogue &Catalogue, TRunSettings &Settings,
                  TExportRun &Run, TExportHost &Host, TRunResult &Result);
