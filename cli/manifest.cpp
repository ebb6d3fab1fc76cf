//===- cli/manifest.cpp - hvexport verify --manifest -----------------===//

#include "cli/manifest.h"

#include "cli/console.h"
#include "cli/session.h"
#include "cli/verify.h"
#include "core/front_end.h"
#include "export/message.h"
#include "export/names.h"
#include "export/progress.h"
#include "os/service.h"
#include "verify/manifest_check.h"
#include "verify/verify.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The findings of one volume as message lines, after kShownFindings only
// counted, as verify shows its own; on a terminal, a progress line of the
// files checked and what the process reads.
class TConsoleManifestHost final : public TManifestHost {
public:
  TConsoleManifestHost(TManifestSession &Session, int32_t Volume)
      : Session(Session), Volume(Volume), Name(VolumeDirName(Volume)) {}
  // The destructor ends the volume's progress line on every path out of CheckManifest.
  ~TConsoleManifestHost() override { Session.Console.EndVolume(); }

  void ShowMessage(const std::string &Text) override { Session.Sink.ShowMessage(Text); }
  void InitProgress(int32_t, const TProgress &Progress) override {
    // Reads is true, so the MB/s counts what the process reads.
    Session.Console.BeginVolume(Volume, Progress.TotalObjects, true);
  }
  void ShowProgress(const TProgressView &View) override { Session.Console.Progress(View); }
  void Finding(const std::string &Text) override {
    // Every finding is counted, but only the first kShownFindings are shown. Outcome.Findings
    // gives the total.
    if (++Shown <= kShownFindings)
      Session.Sink.ShowMessage(Name + ": " + Text);
  }
  void Failure(const std::string &Text) override {
    // Only the first failure goes into the journal entry's message; all of them are shown.
    if (FirstFailure.empty())
      FirstFailure = Text;
    Session.Sink.ShowMessage(Name + ": failed: " + Text);
  }
  bool StopRequested() override { return Session.Interrupted(); }

  std::string FirstFailure; ///< the first check that could not be made

private:
  TManifestSession &Session;
  int32_t Volume;
  std::string Name;
  int32_t Shown = 0;
};

TVerifyResult CheckOne(TManifestSession &S, int32_t Volume) {
  const std::string Name = VolumeDirName(Volume);
  S.Sink.ShowMessage(Name + ": checking " + ManifestFileName(Volume) + " in " + S.ExportDir);
  TManifestCheckInputs In;
  In.ExportDir = S.ExportDir;
  In.Volume = Volume;
  TManifestOutcome Outcome;
  TJournalEntry Entry;
  Entry.Volume = Volume;
  Entry.StartMs = UtcNowMs();
  Entry.ExportDir = S.ExportDir;
  Entry.Check = TVerifyCheck::Manifest;
  {
    TConsoleManifestHost Host(S, Volume);
    CheckManifest(In, Host, Outcome);
    Entry.Message = Host.FirstFailure;
  }
  // A failed check outweighs any findings. Findings 0 means Clean.
  Entry.Verdict = Outcome.Failed          ? TVerifyVerdict::Failed
                  : Outcome.Findings == 0 ? TVerifyVerdict::Clean
                                          : TVerifyVerdict::Findings;
  Entry.Objects = Outcome.Files;
  Entry.Findings = Outcome.Findings;
  S.FrontEnd.RecordVerify(std::move(Entry));
  // For example, 120 files with 1 finding give "120 files checked, 1 finding".
  std::string Counts = std::to_string(Outcome.Files) + " files checked, " +
                       std::to_string(Outcome.Findings) +
                       (Outcome.Findings == 1 ? " finding" : " findings");
  if (Outcome.Findings > kShownFindings)
    Counts += " (the first " + std::to_string(kShownFindings) + " shown)";
  if (Outcome.Failed) {
    S.Sink.ShowMessage(Name + ": not verified: " + Counts);
    return TVerifyResult::Failed;
  }
  S.Sink.ShowMessage(Name + ": " + Counts);
  return Outcome.Findings == 0 ? TVerifyResult::Clean : TVerifyResult::Findings;
}

} // namespace

int VerifyManifestCommand(TManifestSession &S) {
  if (!Os.IsDirectory(S.ExportDir.c_str())) {
    S.Sink.ShowMessage("Export directory not found: " + S.ExportDir);
    return kExitFailed;
  }
  std::vector<int32_t> Volumes = S.Options.Volumes;
  // With --all, ListManifests supplies the volumes from the manifests found in the export
  // directory.
  if (S.Options.All) {
    if (Status Code = ListManifests(S.ExportDir, Volumes)) {
      S.Sink.ShowMessage("Cannot list " + S.ExportDir + ", E=" + DescribeStatus(Code));
      return kExitFailed;
    }
    // Nothing proven is no proof.
    if (Volumes.empty()) {
      S.Sink.ShowMessage("No volume to verify: no manifest in " + S.ExportDir);
      return kExitFailed;
    }
  }
  // VerifyEach runs CheckOne once per volume, and S.Interrupted lets Ctrl-C end the run.
  return VerifyEach(
      Volumes, [&S](int32_t Volume) { return CheckOne(S, Volume); }, S.Interrupted, S.Sink);
}
