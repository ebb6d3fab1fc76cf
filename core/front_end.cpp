//===- core/front_end.cpp - What the window and the command line share ----===//

#include "core/front_end.h"

#include "core/program.h"
#include "core/settings.h"
#include "os/cfile.h"
#include "os/path.h"
#include "os/service.h"
#include "os/status.h"
#include "os/text.h"

#include <cstdarg>

// The journal is handed this front end as its message sink, so a failed journal write is shown and
// logged through ShowMessage like any other message.
TFrontEnd::TFrontEnd(const char *FrontEnd) : Journal(*this, kJournalPath) {
  Journal.SetFrontEnd(FrontEnd);
}

void TFrontEnd::StartLog(const char *Title) {
  if (!Os.IsDirectory(kProgramFolder))
    Os.MakeDir(kProgramFolder);
  // A failed open goes to LogFailed, which closes Log; ShowMessage writes only while Log.IsOpen(),
  // so later messages are still displayed but no longer logged.
  if (Status Code = Log.Open(kLogPath, "+WA"); Code != kOk) {
    LogFailed(Code);
    return;
  }
  // If either write fails, the log is closed with Log.status as the reason shown.
  if (Log.WriteFmt("\n") < 0 || Log.WriteFmt("%s\n", Title) < 0)
    LogFailed(Log.status);
}

// The operator learns once that the log is not kept; the log is closed so
// that no later message tries it again.
void TFrontEnd::LogFailed(Status Code) {
  // The log is closed on every failure, but only the first failure is shown: LogFailureShown stays
  // set for the front end's life.
  Log.Close();
  if (LogFailureShown)
    return;
  LogFailureShown = true;
  std::string Text;
  FormatInto(Text, "Cannot write log file: %s, E=%s", kLogPath, DescribeStatus(Code));
  Display(Text);
}

void TFrontEnd::Msg(const char *Format, ...) {
  std::string Text;
  va_list Args;
  va_start(Args, Format);
  // SayV formats into Text and passes the line to this front end as its sink, so Msg reaches
  // Display and the log like any other message.
  SayV(*this, Text, Format, Args);
  va_end(Args);
}

void TFrontEnd::ShowMessage(const std::string &Text) {
  Display(Text);
  // Display comes first, so the operator sees the line even when the log write fails.
  if (Log.IsOpen() && Log.WriteLine(Text.c_str()) < 0)
    LogFailed(Log.status);
}

void TFrontEnd::Connect(const std::string &Dsn, bool WriteBack) {
  ConnectByRules(Catalogue, Dsn, WriteBack, Settings, *this);
}

bool TFrontEnd::ReadList(std::string &Error) {
  return ReadVolumeList(Catalogue.Db, Catalogue.TablePrefix, Settings, List, Error);
}

bool TFrontEnd::CheckImage(const std::string &Path, std::string *Failure) {
  const char *Format = nullptr;
  CFile Probe;
  // Existence is tested before the open, so a missing file is reported as not found rather than as
  // held open.
  if (!Os.IsFile(Path.c_str()))
    Format = "RER volume file not found: %s";
  else if (Probe.Open(Path.c_str(), "ER") != 0)
    Format = "RER volume file already opened by Halvestor: %s";
  if (!Format)
    return true;
  std::string Text = MessageText(Format, Path.c_str());
  ShowMessage(Text);
  // The message is shown whether or not Failure is given. Failure receives the same text, so
  // RunExport's journal line carries it.
  if (Failure)
    *Failure = std::move(Text);
  return false;
}

bool TFrontEnd::RunExport(const TExportInputs &In, bool CheckImageFirst) {
  TJournalEntry Entry;
  Entry.Run = TJournalRun::Export;
  Entry.Volume = In.Volume;
  Entry.StartMs = UtcNowMs();
  Entry.ExportDir = In.ExportDir;
  TRunResult Result;
  Result.Objects = In.SelectedCount;
  bool Completed = false;
  // When the check fails, ExportVolume is never called and Completed stays false. Result keeps its
  // starting Outcome, with SelectedCount as Objects and the check's message as Failure.
  if (!CheckImageFirst || CheckImage(In.RerPath, &Result.Failure)) {
    TCatalogue ForRun = Catalogue.ForRun();
    TSettings RunSettings(Settings);
    Completed = ExportVolume(In, ForRun, RunSettings, Run, *this, Result);
  }
  Entry.EndMs = UtcNowMs();
  Entry.Outcome = Result.Outcome;
  Entry.Objects = Result.Objects;
  Entry.Exported = Result.Exported;
  Entry.Bytes = Result.BytesWritten;
  Entry.Manifest = Result.ManifestWritten;
  Entry.Message = Result.Failure;
  // The journal switch is read from Settings at each append, so a changed [Main] RunJournal takes
  // effect on the next run's line.
  Journal.SetEnabled(RunJournalSetting(Settings));
  Journal.Append(std::move(Entry));
  return Completed;
}

bool TFrontEnd::RunVerify(const TVerifyInputs &In, TVerifyHost &Host, TVerifyOutcome &Outcome) {
  TJournalEntry Entry;
  Entry.Run = TJournalRun::Verify;
  Entry.Volume = In.Volume;
  Entry.StartMs = UtcNowMs();
  Entry.ExportDir = In.ExportDir;
  TCatalogue ForRun = Catalogue.ForRun();
  const bool Clean = VerifyVolume(In, ForRun, Host, Outcome);
  Entry.Check = TVerifyCheck::Catalogue;
  // Failed outranks findings. For example, Failed false with 3 findings gives Findings, and with 0
  // findings gives Clean.
  Entry.Verdict = Outcome.Failed          ? TVerifyVerdict::Failed
                  : Outcome.Findings == 0 ? TVerifyVerdict::Clean
                                          : TVerifyVerdict::Findings;
  Entry.Objects = Outcome.Objects;
  Entry.Findings = Outcome.Findings;
  Entry.Message = Outcome.Failure;
  // RecordVerify stamps EndMs and applies the journal switch, so this path and a manifest's check
  // end their lines the same way.
  RecordVerify(std::move(Entry));
  return Clean;
}

void TFrontEnd::RecordVerify(TJournalEntry Entry) {
  Entry.Run = TJournalRun::Verify;
  Entry.EndMs = UtcNowMs();
  Journal.SetEnabled(RunJournalSetting(Settings));
  Journal.Append(std::move(Entry));
}

void TFrontEnd::ClearVolumeExported(int32_t Volume) {
  // ExportedChanged is called only when List returns a row, so a front end redraws just that row
  // and the totals.
  if (const TVolumeRow *Row = List.ClearExported(Volume))
    ExportedChanged(*Row);
}

void TFrontEnd::VolumeExported(int32_t Volume, int32_t Count) {
  if (const TVolumeRow *Row = List.AddExported(Volume, Count))
    ExportedChanged(*Row);
}
