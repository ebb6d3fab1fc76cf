//===- cli/session.cpp - One run of the command line -------------===//
//
// The command line's counterpart of the window: the same settings file, log,
// connection rules, volume list, image checks and export engine, with the
// console in place of the list box and the progress controls.
//
//===----------------------------------------------------------------------===//
#include "cli/session.h"

#include "core/catalogue.h"
#include "cli/console.h"
#include "cli/verify.h"
#include "core/program.h"
#include "core/volume_list.h"
#include "db/db.h"
#include "export/export.h"
#include "export/index.h"
#include "export/progress.h"
#include "os/cfile.h"
#include "os/path.h"
#include "os/service.h"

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

constexpr uint64_t kGiB = 1073741824;

std::string Padded(const std::string& Text, size_t Width, bool Right) {
  if (Text.size() >= Width) return Text;
  std::string Fill(Width - Text.size(), ' ');
  return Right ? Fill + Text : Text + Fill;
}

// The list as a table with the totals, the percentage and the space line;
// lines end in "\n" but the last.
std::string VolumeTable(const TVolumeList& List, uint32_t AvailableGB) {
  size_t PathWidth = std::strlen("RER VolumePath");
  for (const TVolumeRow& Row : List.Rows) PathWidth = std::max(PathWidth, Row.Path.size());
  std::string Text = "  VolumeID  " + Padded("RER VolumePath", PathWidth, false) +
                     "  ObjectCount  Objects Exported\n";
  for (const TVolumeRow& Row : List.Rows) {
    Text += Padded(Row.VolumeText(), 10, true) + "  " + Padded(Row.Path, PathWidth, false) +
            "  " + Padded(std::to_string(Row.ObjectCount), 11, true) + "  " +
            Padded(Row.Exported, 16, true) + "\n";
  }
  Text += "Total Objects: " + std::to_string(List.ListTotal) +
          "  Total Exported: " + std::to_string(List.ListExported) + " " +
          PercentText(List.ListExported, List.ListTotal) + "\n";
  Text += "Export Space Required/Avail:" + SpaceText(List.RequiredGB, AvailableGB);
  // The window shows a shortfall in red; the console says it.
  if (AvailableGB < RequiredWithMargin(List.RequiredGB)) Text += "  (not enough free space)";
  return Text;
}

struct TOutcome {
  int32_t Volume;
  bool Completed;
};

class TCliSession final : public TExportHost {
public:
  TCliSession(const TCliOptions& Options, CConsole& Console)
      : Options(Options), Console(Console) {}

  int Run();

  // TExportHost: the run's display on the console.
  void ShowMessage(const std::string& Text) override;
  void RunStarted() override {}
  void RunEnded() override { Console.EndVolume(); }
  void InitProgress(const TExportRun& Run) override {
    Console.BeginVolume(Current, Run.TotalObjects);
  }
  void ClearVolumeExported(int32_t Volume) override { List.ClearExported(Volume, Settings); }
  void ShowProgress(const TProgressView& View) override { Console.Progress(View); }
  void VolumeExported(int32_t Volume, int32_t Count) override {
    List.SetExported(Volume, Count);
    Console.EndVolume();
  }
  // The abort reaches the run as the window's does: through its limit.
  void ProcessEvents() override {
    if (Interrupted) RunState.ExportLimit = 0;
  }

private:
  void Say(const char* Format, ...) __attribute__((format(printf, 2, 3)));
  void OpenLog();
  bool ConnectCatalogue();
  int VerifyCommand();
  bool LoadList();
  int ListCommand();
  int ExportCommand();
  bool ResolveExportDir();
  std::vector<int32_t> ChosenVolumes();
  bool CheckSpace(const std::vector<int32_t>& Volumes);
  bool CheckImage(const TVolumeRow& Row);
  bool ExportOne(int32_t Volume);
  int Summary(const std::vector<int32_t>& Volumes);

  const TCliOptions& Options;
  CConsole& Console;
  CDatabase Db;
  CDatabase Db2;
  std::optional<std::string> TablePrefix;
  TVolumeList List;
  TExportRun RunState;
  std::string ExportDir;
  int32_t Current = 0;
  std::vector<TOutcome> Outcomes;
};

void TCliSession::ShowMessage(const std::string& Text) {
  Console.Message(Text);
  if (Log.IsOpen()) Log.WriteLine(Text.c_str());
}

void TCliSession::Say(const char* Format, ...) {
  std::string Text;  // kept whole, however long
  va_list Args;
  va_start(Args, Format);
  bool Formatted = AppendFormatV(Text, Format, Args);
  va_end(Args);
  ShowMessage(Formatted ? Text : std::string(" ... FMT=") + Format);
}

// As the window's start: the program folder, then the log's empty line and
// a title line that names the command line.
void TCliSession::OpenLog() {
  if (!Os.IsDirectory(ProgramFolder)) Os.MakeDir(ProgramFolder);
  if (Log.Open(LogPath, "+WA") != 0) return;
  Log.WriteFmt("\n");
  Log.WriteFmt("%s\n", CliTitle());
}

// The window's connection rules; --dsn stands in for [Main] DSN and is never
// written back.
bool TCliSession::ConnectCatalogue() {
  const std::string Dsn = Options.Dsn ? *Options.Dsn : Settings.Get("Main", "DSN", "");
  // A verification writes nothing into the settings.
  bool WriteBack = !Options.Dsn && Options.Command != TCliCommand::Verify;
  ::ConnectCatalogue(Db, Db2, TablePrefix, Dsn, WriteBack, Settings,
                     [this](const std::string& Text) { ShowMessage(Text); });
  return Db.isConnected();
}

bool TCliSession::LoadList() {
  std::string Error;
  if (ReadVolumeList(Db, TablePrefix.value_or(std::string()), Settings, List, Error))
    return true;
  Say("Error: SQL: Select volumes: %s", Error.c_str());
  return false;
}

int TCliSession::Run() {
  if ((Options.Command == TCliCommand::Export || Options.Command == TCliCommand::Verify) &&
      !ResolveExportDir())
    return kExitUsage;
  OpenLog();
  int Result = kExitFailed;
  if (ConnectCatalogue() && LoadList())
    Result = Options.Command == TCliCommand::List     ? ListCommand()
             : Options.Command == TCliCommand::Verify ? VerifyCommand()
                                                      : ExportCommand();
  Db2.disconnect();
  Db.disconnect();
  Log.Close();
  return Interrupted ? kExitInterrupted : Result;
}

int TCliSession::VerifyCommand() {
  TVerifySession Session{Options, Console, TCatalogue{Db, Db2, TablePrefix}, List, ExportDir,
                         [this](const std::string& Text) { ShowMessage(Text); },
                         [] { return Interrupted != 0; }};
  return ::VerifyCommand(Session);
}

int TCliSession::ListCommand() {
  uint32_t AvailableGB = 0;
  std::string Dir = Options.ExportDir ? *Options.ExportDir : Settings.Get("Main", "ExportDir", "");
  AvailableGBFor(Dir, AvailableGB);
  Console.Message(VolumeTable(List, AvailableGB));
  return kExitOk;
}

bool TCliSession::ResolveExportDir() {
  ExportDir = Options.ExportDir ? *Options.ExportDir : Settings.Get("Main", "ExportDir", "");
  if (!ExportDir.empty()) return true;
  std::fprintf(stderr, "hvexport: no export directory: give --to DIR "
                       "(the settings file has no [Main] ExportDir)\n");
  return false;
}

// --pending: every listed volume without an entry, in volume order (a row
// without a volume number cannot be exported, as in the window).
std::vector<int32_t> TCliSession::ChosenVolumes() {
  if (!Options.Pending) return Options.Volumes;
  std::vector<int32_t> Volumes;
  for (const TVolumeRow& Row : List.Rows)
    if (!Row.HasEntry && !Row.VolumeNull) Volumes.push_back(static_cast<int32_t>(Row.Volume));
  return Volumes;
}

// The space line of the chosen volumes, with the window's fifth as margin.
// Only a dry run treats a shortfall as a failed check; a run goes ahead, as
// the window lets it.
bool TCliSession::CheckSpace(const std::vector<int32_t>& Volumes) {
  uint64_t Bytes = 0;
  for (int32_t Volume : Volumes)
    if (const TVolumeRow* Row = List.Find(Volume)) Bytes += Row->Bytes();
  uint64_t Free = 0;
  bool Known = FreeDiskBytes(ExportDir.c_str(), &Free) == 0;
  uint32_t AvailableGB = static_cast<uint32_t>(Free / kGiB);
  Say("Export Space Required/Avail:%s",
      SpaceText(static_cast<uint32_t>(Bytes / kGiB), AvailableGB).c_str());
  if (!Known || Free >= Bytes + Bytes / 5) return true;
  Say("Not enough free space in %s for the chosen volumes", ExportDir.c_str());
  return false;
}

// The window's checks of a clicked row: the image exists and opens
// exclusively (the archive holds the images it serves open).
bool TCliSession::CheckImage(const TVolumeRow& Row) {
  if (!Os.IsFile(Row.Path.c_str())) {
    Say("RER volume file not found: %s", Row.Path.c_str());
    return false;
  }
  CFile Probe;
  if (Probe.Open(Row.Path.c_str(), "ER") != 0) {
    Say("RER volume file already opened by Halvestor: %s", Row.Path.c_str());
    return false;
  }
  return true;
}

bool TCliSession::ExportOne(int32_t Volume) {
  const TVolumeRow* Row = List.Find(Volume);
  if (!Row) {
    Say("Volume %d is not in the volume list", Volume);
    return false;
  }
  if (!CheckImage(*Row)) return false;
  if (Options.DryRun) {
    Say("Volume %d: ready, %u objects from %s", Volume, Row->ObjectCount, Row->Path.c_str());
    return true;
  }
  TExportInputs In;
  In.Volume = Volume;
  In.ExportDir = ExportDir;
  In.RerPath = Row->Path;
  In.SelectedCount = static_cast<int32_t>(Row->ObjectCount);
  TCatalogue Catalogue{Db, Db2, TablePrefix};
  Current = Volume;
  bool Completed = ExportVolume(In, Catalogue, Settings, RunState, *this);
  Console.EndVolume();
  return Completed;
}

int TCliSession::ExportCommand() {
  std::vector<int32_t> Volumes = ChosenVolumes();
  if (!Os.IsDirectory(ExportDir.c_str())) {
    Say("Export directory not found: %s", ExportDir.c_str());
    return kExitFailed;
  }
  // Property queries run on the second connection; without it every
  // volume would fail after all its objects were copied.
  if (!Db2.isConnected()) {
    Say("Cannot export: the second catalogue connection is not open");
    return kExitFailed;
  }
  if (Volumes.empty()) Say("No volume to export");
  bool Ready = CheckSpace(Volumes) || !Options.DryRun;
  for (int32_t Volume : Volumes) {
    if (Interrupted) break;
    Outcomes.push_back({Volume, ExportOne(Volume)});
  }
  int Result = Summary(Volumes);
  return Ready ? Result : kExitFailed;
}

int TCliSession::Summary(const std::vector<int32_t>& Volumes) {
  std::string Failed, NotStarted;
  size_t Done = 0;
  for (const TOutcome& O : Outcomes) {
    if (O.Completed) ++Done;
    else Failed += " " + std::to_string(O.Volume);
  }
  for (size_t I = Outcomes.size(); I < Volumes.size(); ++I)
    NotStarted += " " + std::to_string(Volumes[I]);
  Say("Summary: %zu of %zu volumes %s%s%s%s%s", Done, Volumes.size(),
      Options.DryRun ? "ready, nothing exported" : "completed",
      Failed.empty() ? "" : "; failed:", Failed.c_str(),
      NotStarted.empty() ? "" : "; not started:", NotStarted.c_str());
  return Done == Volumes.size() ? kExitOk : kExitFailed;
}

} // namespace

const char* CliTitle() {
  static const std::string Title = std::string(ProgramTitle) + " - hvexport command line";
  return Title.c_str();
}

int RunCli(const TCliOptions& Options, CConsole& Console) {
  TCliSession Session(Options, Console);
  return Session.Run();
}

void CliInterrupt() { Interrupted = 1; }
