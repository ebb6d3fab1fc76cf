//===- cli/session.cpp - One run of the command line -------------===//
//
// The command line's counterpart of the window: the same settings file, log,
// connection rules, volume list, image checks and export engine, with the
// console in place of the list box and the progress controls.
//
//===----------------------------------------------------------------------===//
#include "cli/session.h"

#include "cli/console.h"
#include "cli/jobs.h"
#include "cli/manifest.h"
#include "cli/status.h"
#include "cli/verify.h"
#include "core/front_end.h"
#include "core/program.h"
#include "core/settings.h"
#include "export/progress.h"
#include "os/path.h"
#include "os/service.h"
#include "os/text.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t Interrupted = 0;

std::string Padded(const std::string &Text, size_t Width, bool Right) {
  if (Text.size() >= Width)
    return Text;
  std::string Fill(Width - Text.size(), ' ');
  return Right ? Fill + Text : Text + Fill;
}

// The list as a table with the totals, the percentage and the space line;
// lines end in "\n" but the last.
std::string VolumeTable(const TVolumeList &List, uint32_t AvailableGB) {
  size_t PathWidth = std::strlen("RER VolumePath");
  for (const TVolumeRow &Row : List.Rows)
    PathWidth = std::max(PathWidth, Row.Path.size());
  std::string Text = "  VolumeID  " + Padded("RER VolumePath", PathWidth, false) +
                     "  ObjectCount  Objects Exported\n";
  for (const TVolumeRow &Row : List.Rows) {
    Text += Padded(Row.VolumeText(), 10, true) + "  " + Padded(Row.Path, PathWidth, false) + "  " +
            Padded(std::to_string(Row.ObjectCount), 11, true) + "  " +
            Padded(Row.Exported, 16, true) + "\n";
  }
  Text += "Total Objects: " + std::to_string(List.ListTotal) +
          "  Total Exported: " + std::to_string(List.ListExported) + " " +
          PercentText(List.ListExported, List.ListTotal) + "\n";
  Text += "Export Space Required/Avail:" + SpaceText(List.RequiredGB, AvailableGB);
  // The window shows a shortfall in red; the console says it.
  if (SpaceShort(List.RequiredGB, AvailableGB))
    Text += "  (not enough free space)";
  return Text;
}

struct TOutcome {
  int32_t Volume;
  TJobResult Result;
};

class TCliSession final : public TFrontEnd {
public:
  TCliSession(const TCliOptions &Options, CConsole &Console, CConsole &Output)
      : TFrontEnd(Options.Worker ? "jobs worker" : "command line"), Options(Options),
        Console(Console), Output(Output) {}

  int Execute();

  // TExportHost: the run's display on the console.
  void RunStarted() override {}
  // The one place a volume's progress line ends: every run, completed or
  // not, ends here.
  void RunEnded() override { Console.EndVolume(); }
  void InitProgress(int32_t, const TProgress &Progress) override {
    Console.BeginVolume(Current, Progress.TotalObjects);
  }
  void ShowProgress(const TProgressView &View) override { Console.Progress(View); }
  void ProcessEvents() override {}
  // Ctrl-C and SIGTERM end the run after the object in hand.
  bool StopRequested() override { return Interrupted != 0; }

protected:
  void Display(const std::string &Text) override { Console.Message(Text); }

private:
  bool ConnectForCommand();
  int VerifyCommand();
  int ManifestCommand();
  bool LoadList();
  int ListCommand();
  int StatusReport();
  int ExportCommand();
  int WorkerCommand();
  void ExportInParallel(const std::vector<int32_t> &Volumes);
  bool ResolveExportDir();
  std::vector<int32_t> ListedVolumes(bool Pending) const;
  std::vector<int32_t> ChosenVolumes();
  bool CheckSpace(const std::vector<int32_t> &Volumes);
  TJobResult ExportOne(int32_t Volume);
  int Summary(const std::vector<int32_t> &Volumes);

  const TCliOptions &Options;
  CConsole &Console; // messages and progress
  CConsole &Output;  // what the command prints: the table or the numbers
  std::string ExportDir;
  uint64_t FreeBytes = 0; // at the export directory, as CheckSpace read it
  bool FreeKnown = false;
  int32_t Current = 0;
  std::vector<TOutcome> Outcomes;
};

// The window's connection rules; --dsn stands in for [Main] DSN and is never
// written back.
bool TCliSession::ConnectForCommand() {
  const std::string Dsn = Options.Dsn ? *Options.Dsn : DsnSetting(Settings);
  // A verification writes nothing into the settings.
  // Nor does a worker of --jobs: the process that started it has done so.
  // Nor does status, which only reads.
  const bool WriteBack = !Options.Dsn && Options.Command != TCliCommand::Verify &&
                         Options.Command != TCliCommand::Status && !Options.Worker;
  Connect(Dsn, WriteBack);
  return Catalogue.Db.isConnected();
}

bool TCliSession::LoadList() {
  std::string Error;
  if (ReadList(Error))
    return true;
  Msg("Error: SQL: Select volumes: %s", Error.c_str());
  return false;
}

int TCliSession::Execute() {
  if ((Options.Command == TCliCommand::Export || Options.Command == TCliCommand::Verify) &&
      !ResolveExportDir())
    return kExitUsage;
  if (Options.Worker)
    return WorkerCommand();
  StartLog(CliTitle());
  int Result = kExitFailed;
  if (Options.Command == TCliCommand::Verify && Options.Manifest)
    Result = ManifestCommand();
  else if (Options.Command == TCliCommand::Status)
    Result = StatusReport();
  else if (ConnectForCommand() && LoadList())
    Result = Options.Command == TCliCommand::List     ? ListCommand()
             : Options.Command == TCliCommand::Verify ? VerifyCommand()
                                                      : ExportCommand();
  Catalogue.Disconnect();
  Log.Close();
  return Interrupted ? kExitInterrupted : Result;
}

int TCliSession::VerifyCommand() {
  TVerifySession Session{Options, Console, Catalogue.ForRun(), List, ExportDir, *this, *this, [] {
                           return Interrupted != 0;
                         }};
  return VerifyVolumes(Session);
}

// verify --manifest: the export directory alone, no catalogue.
int TCliSession::ManifestCommand() {
  TManifestSession Session{Options, Console, ExportDir,
                           *this,   *this,   [] { return Interrupted != 0; }};
  return VerifyManifestCommand(Session);
}

int TCliSession::ListCommand() {
  if (Options.Numbers) {
    for (int32_t Volume : ListedVolumes(Options.Pending))
      Output.Message(std::to_string(Volume));
    return kExitOk;
  }
  uint32_t AvailableGB = 0;
  std::string Dir = Options.ExportDir ? *Options.ExportDir : ExportDirSetting(Settings);
  AvailableGBFor(Dir, AvailableGB);
  Output.Message(VolumeTable(List, AvailableGB));
  return kExitOk;
}

// The journal is read while the catalogue is asked. The export directory
// only tells where the manifests are: without one the report says it does
// not know.
int TCliSession::StatusReport() {
  TStatusJournal Journal(kJournalPath, UtcNowMs());
  if (!ConnectForCommand() || !LoadList())
    return kExitFailed;
  const std::string Dir = Options.ExportDir ? *Options.ExportDir : ExportDirSetting(Settings);
  TStatusSession Session{Options, Output, List, Settings, Dir, *this, Journal};
  return StatusCommand(Session);
}

bool TCliSession::ResolveExportDir() {
  ExportDir = Options.ExportDir ? *Options.ExportDir : ExportDirSetting(Settings);
  if (!ExportDir.empty())
    return true;
  std::fprintf(stderr, "hvexport: no export directory: give --to DIR "
                       "(the settings file has no [Main] ExportDir)\n");
  return false;
}

// The listed volumes in volume order, with Pending only those without an
// entry (a row without a volume number cannot be exported, as in the window).
std::vector<int32_t> TCliSession::ListedVolumes(bool Pending) const {
  std::vector<int32_t> Volumes;
  for (const TVolumeRow &Row : List.Rows)
    if (!(Pending && Row.HasEntry) && !Row.VolumeNull)
      Volumes.push_back(static_cast<int32_t>(Row.Volume));
  return Volumes;
}

std::vector<int32_t> TCliSession::ChosenVolumes() {
  return Options.Pending ? ListedVolumes(true) : Options.Volumes;
}

// The space line of the chosen volumes, with the window's fifth as margin.
// Only a dry run treats a shortfall as a failed check; a run goes ahead, as
// the window lets it.
bool TCliSession::CheckSpace(const std::vector<int32_t> &Volumes) {
  uint64_t Bytes = 0;
  for (int32_t Volume : Volumes)
    if (const TVolumeRow *Row = List.Find(Volume))
      Bytes += Row->Bytes();
  FreeKnown = FreeDiskBytes(ExportDir.c_str(), &FreeBytes) == 0;
  const uint64_t Free = FreeBytes;
  const bool Known = FreeKnown;
  uint32_t AvailableGB = static_cast<uint32_t>(Free / kGiB);
  Msg("Export Space Required/Avail:%s",
      SpaceText(static_cast<uint32_t>(Bytes / kGiB), AvailableGB).c_str());
  if (!Known || !SpaceShort(Bytes, Free))
    return true;
  Msg("Not enough free space in %s for the chosen volumes", ExportDir.c_str());
  return false;
}

// A volume's export, or with --dry-run its check (Completed when ready).
TJobResult TCliSession::ExportOne(int32_t Volume) {
  const TJobResult Failed;
  const TJobResult Ready{TRunOutcome::Complete, 0};
  const TVolumeRow *Row = List.Find(Volume);
  if (!Row) {
    Msg("Volume %d is not in the volume list", Volume);
    return Failed;
  }
  if (Options.DryRun) {
    if (!CheckImage(Row->Path))
      return Failed;
    // The volume's bytes against the free bytes at the export directory,
    // exactly: a volume that cannot fit is no volume ready to export.
    if (FreeKnown && Row->Bytes() > FreeBytes) {
      Msg("Volume %d: does not fit: %llu bytes, %llu bytes free in %s", Volume,
          static_cast<unsigned long long>(Row->Bytes()), static_cast<unsigned long long>(FreeBytes),
          ExportDir.c_str());
      return Failed;
    }
    Msg("Volume %d: ready, %u objects from %s", Volume, Row->ObjectCount, Row->Path.c_str());
    return Ready;
  }
  TExportInputs In;
  In.Volume = Volume;
  In.ExportDir = ExportDir;
  In.RerPath = Row->Path;
  In.SelectedCount = static_cast<int32_t>(Row->ObjectCount);
  In.Manifest = Options.Manifest;
  In.KeepGoing = Options.KeepGoing;
  Current = Volume;
  // A run that fails its image check leaves the run state untouched.
  Run.Outcome = TRunOutcome::Failed;
  Run.SkippedCount = 0;
  RunExport(In, true);
  return {Run.Outcome, Run.SkippedCount};
}

int TCliSession::ExportCommand() {
  std::vector<int32_t> Volumes = ChosenVolumes();
  if (!Os.IsDirectory(ExportDir.c_str())) {
    Msg("Export directory not found: %s", ExportDir.c_str());
    return kExitFailed;
  }
  // Property queries run on the second connection; without it every
  // volume would fail after all its objects were copied.
  if (!Catalogue.Db2.isConnected()) {
    Msg("Cannot export: the second catalogue connection is not open");
    return kExitFailed;
  }
  if (Volumes.empty())
    Msg("No volume to export");
  bool Ready = CheckSpace(Volumes) || !Options.DryRun;
  if (Options.Jobs > 1 && !Options.DryRun) {
    ExportInParallel(Volumes);
  } else {
    for (int32_t Volume : Volumes) {
      if (Interrupted)
        break;
      Outcomes.push_back({Volume, ExportOne(Volume)});
    }
  }
  int Result = Summary(Volumes);
  return Ready ? Result : kExitFailed;
}

// Up to Options.Jobs volumes at once, each in a worker process; their lines
// come here to be shown and logged, prefixed with their volume.
void TCliSession::ExportInParallel(const std::vector<int32_t> &Volumes) {
  TJobs Jobs;
  Jobs.Volumes = Volumes;
  Jobs.Jobs = Options.Jobs;
  Jobs.ExportDir = ExportDir;
  Jobs.Dsn = Options.Dsn;
  Jobs.Manifest = Options.Manifest;
  Jobs.KeepGoing = Options.KeepGoing;
  Jobs.Console = &Console;
  Jobs.Sink = this;
  Jobs.Interrupted = [] { return Interrupted != 0; };
  std::vector<TJobResult> Results = ExportInWorkers(Jobs);
  for (size_t I = 0; I < Results.size(); ++I)
    Outcomes.push_back({Volumes[I], Results[I]});
}

// A worker of --jobs exports its one volume; its exit status is the
// volume's outcome (kExitPartial: exported but the objects listed). It
// writes no log: the process that started it logs every line it reports.
int TCliSession::WorkerCommand() {
  int Result = kExitFailed;
  if (ConnectForCommand() && LoadList() && !Options.Volumes.empty() &&
      Catalogue.Db2.isConnected()) {
    const TRunOutcome Outcome = ExportOne(Options.Volumes.front()).Outcome;
    Result = Outcome == TRunOutcome::Complete  ? kExitOk
             : Outcome == TRunOutcome::Partial ? kExitPartial
                                               : kExitFailed;
  }
  Catalogue.Disconnect();
  return Interrupted ? kExitInterrupted : Result;
}

// The closing count. A volume exported but for objects it could not read
// shows as partial, with their count; when such volumes are all that did
// not complete, the status says so (kExitPartial).
int TCliSession::Summary(const std::vector<int32_t> &Volumes) {
  std::string Failed, Partial, NotStarted;
  size_t Done = 0, Partly = 0;
  for (const TOutcome &O : Outcomes) {
    if (O.Result.Outcome == TRunOutcome::Complete) {
      ++Done;
    } else if (O.Result.Outcome == TRunOutcome::Partial) {
      ++Partly;
      Partial += " " + std::to_string(O.Volume) + " (" + std::to_string(O.Result.Skipped) +
                 (O.Result.Skipped == 1 ? " object" : " objects") + " not read)";
    } else {
      Failed += " " + std::to_string(O.Volume);
    }
  }
  for (size_t I = Outcomes.size(); I < Volumes.size(); ++I)
    NotStarted += " " + std::to_string(Volumes[I]);
  Msg("Summary: %zu of %zu volumes %s%s%s%s%s%s%s", Done, Volumes.size(),
      Options.DryRun ? "ready, nothing exported" : "completed",
      Partial.empty() ? "" : "; partial:", Partial.c_str(),
      Failed.empty() ? "" : "; failed:", Failed.c_str(),
      NotStarted.empty() ? "" : "; not started:", NotStarted.c_str());
  if (Done == Volumes.size())
    return kExitOk;
  return Done + Partly == Volumes.size() ? kExitPartial : kExitFailed;
}

} // namespace

const char *CliTitle() {
  static const std::string Title = std::string(kProgramTitle) + " - hvexport command line";
  return Title.c_str();
}

int RunCli(const TCliOptions &Options, CConsole &Console) {
  // With --numbers the given console carries the numbers alone, so that a
  // pipeline reads nothing else; the messages go to standard error (and the
  // log, as always).
  // So does status in CSV or JSON, for spreadsheets and monitoring.
  CConsole Messages(stderr, false);
  const bool DataOnly = Options.Numbers || (Options.Command == TCliCommand::Status &&
                                            Options.StatusFormat != TStatusFormat::Table);
  TCliSession Session(Options, DataOnly ? Messages : Console, Console);
  return Session.Execute();
}

void CliInterrupt() { Interrupted = 1; }
