//===- core/front_end.h - What the window and the command line share -*- C++ -*-===//
//
// TFrontEnd is the part of a front end that has nothing to do with how it
// draws: the settings file and the log, which it owns for the program's
// life, the catalogue connections, the volume list with its totals, the
// message routine that shows a line and writes it to the log, the start of
// the log, and the checks of a volume's image before its run. The window
// and the command line derive from it and add only their widgets or their
// terminal output.
//
// Every run of a volume, an export or a verification, goes through
// RunExport or RunVerify here, whichever front end starts it: that is the
// one place where a run ends, and where its line goes to the run journal
// (core/journal.h).
//
//===----------------------------------------------------------------------===//
#pragma once

#include "core/catalogue.h"
#include "core/journal.h"
#include "core/program.h"
#include "core/volume_list.h"
#include "export/export.h"
#include "os/cfile.h"
#include "os/ini.h"
#include "os/status.h"
#include "verify/verify.h"

#include <cstdint>
#include <string>

class TFrontEnd : public TExportHost {
public:
  /// Creates the program folder when missing, opens the log ("+WA") and
  /// writes an empty line and Title to it. A log that cannot be opened or
  /// written is shown once ("Cannot write log file: %s, E=%s"); the
  /// messages go on without it.
  void StartLog(const char *Title);

  /// Shows a printf-style message and logs it: the message path's Say on
  /// this front end.
  void Msg(const char *Format, ...) __attribute__((format(printf, 2, 3)));

  /// Opens the catalogue connections with Dsn by the connection rules; the
  /// connect messages are this front end's.
  void Connect(const std::string &Dsn, bool WriteBack);
  /// Reads List from the catalogue; false, with Error, when the volume query
  /// cannot run.
  bool ReadList(std::string &Error);

  /// The checks of a volume's image before its run: it exists ("RER volume
  /// file not found: %s") and no other program holds it open ("RER volume
  /// file already opened by Halvestor: %s"). The message says which failed;
  /// Failure, when given, receives it.
  bool CheckImage(const std::string &Path, std::string *Failure = nullptr);

  /// Exports one volume (ExportVolume, export/export.h) with the settings
  /// file's run settings, and adds the run's line to the run journal. With
  /// CheckImageFirst the image checks (CheckImage) come first, and a volume
  /// that fails them is journalled as a failed run with their message.
  /// Returns whether the volume completed.
  bool RunExport(const TExportInputs &In, bool CheckImageFirst);
  /// Verifies one volume against the catalogue and its image (VerifyVolume,
  /// verify/verify.h) and adds the verification's line to the run journal.
  /// Returns whether it verified clean.
  bool RunVerify(const TVerifyInputs &In, TVerifyHost &Host, TVerifyOutcome &Outcome);
  /// Adds the line of a verification made elsewhere (a manifest's check),
  /// which started at StartMs (UtcNowMs) and ended now.
  void RecordVerify(TJournalEntry Entry);

  // TExportHost: what both front ends do alike.
  /// The front ends' one message sink: shows the line (Display), then
  /// writes it to the log.
  void ShowMessage(const std::string &Text) final;
  void ClearVolumeExported(int32_t Volume) override;
  void VolumeExported(int32_t Volume, int32_t Count) override;

  /// The program's settings file (kSettingsPath, core/program.h): [Main]
  /// DSN, [Main] ExportDir, [ExportedVolumes] and the run settings.
  COsIni Settings{kSettingsPath};
  /// The log (kLogPath): open from StartLog until the front end closes it
  /// or ends.
  CFile Log;
  TCatalogueConnection Catalogue;
  TVolumeList List;
  TExportRun Run;

protected:
  /// FrontEnd names the front end in the run journal ("window", ...).
  explicit TFrontEnd(const char *FrontEnd);
  ~TFrontEnd() override = default;
  /// The run journal this front end writes; [Main] RunJournal=0 turns it off.
  TRunJournal Journal;
  /// Shows one message line: the window's list box, the console.
  virtual void Display(const std::string &Text) = 0;
  /// A row of List changed its exported count, and with it the totals.
  virtual void ExportedChanged(const TVolumeRow & /*Row*/) {}

private:
  void LogFailed(Status Code);

  bool LogFailureShown = false;
};
