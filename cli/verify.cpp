//===- cli/verify.cpp - The verify command of hvexport ---------------===//

#include "cli/verify.h"

#include "cli/console.h"
#include "cli/session.h"
#include "core/front_end.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/volume_list.h"
#include "db/db.h"
#include "export/progress.h"
#include "os/service.h"
#include "verify/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The console as the verification's display: the progress line shows the
// objects checked and what the process reads.
class TConsoleVerifyHost final : public TVerifyHost {
public:
  explicit TConsoleVerifyHost(TVerifySession &Session) : Session(Session) {}

  void ShowMessage(const std::string &Text) override { Session.Sink.ShowMessage(Text); }
  void FormatFailed() override { Session.Sink.FormatFailed(); }
  void InitProgress(int32_t Volume, const TProgress &Progress) override {
    Session.Console.BeginVolume(Volume, Progress.TotalObjects, true);
  }
  void ShowProgress(const TProgressView &View) override { Session.Console.Progress(View); }
  void EndProgress() override { Session.Console.EndVolume(); }
  bool StopRequested() override { return Session.Interrupted(); }

private:
  TVerifySession &Session;
};

// --exported: the volume of every [ExportedVolumes] entry, in volume order.
// A recorded volume that has left the list (its type changed, its row
// deleted) is chosen all the same and fails as an unknown volume does: a
// recorded export is never passed over. An entry whose name is no volume
// number goes to BadNames.
std::vector<int32_t> ChosenVolumes(const TVerifySession &S, std::vector<std::string> &BadNames) {
  if (!S.Options.Exported)
    return S.Options.Volumes;
  return ExportedVolumes(S.FrontEnd.Settings, BadNames);
}

TVerifyResult VerifyOne(TVerifySession &S, int32_t Volume) {
  const TVolumeRow *Row = S.List.Find(Volume);
  if (!Row) {
    Say(S.Sink, "Volume %d is not in the volume list", Volume);
    return TVerifyResult::Failed;
  }
  TVerifyInputs In;
  In.Volume = Volume;
  In.ExportDir = S.ExportDir;
  In.RerPath = Row->Path;
  In.ListedCount = static_cast<int32_t>(Row->ObjectCount);
  TConsoleVerifyHost Host(S);
  TVerifyOutcome Outcome;
  S.FrontEnd.RunVerify(In, Host, Outcome);
  S.Console.EndVolume();
  if (Outcome.Failed)
    return TVerifyResult::Failed;
  return Outcome.Findings == 0 ? TVerifyResult::Clean : TVerifyResult::Findings;
}

std::string Numbers(const std::vector<int32_t> &Volumes) {
  std::string List;
  for (int32_t Volume : Volumes)
    List += " " + std::to_string(Volume);
  return List;
}

} // namespace

int VerifyVolumes(TVerifySession &S) {
  if (!Os.IsDirectory(S.ExportDir.c_str())) {
    S.Sink.ShowMessage("Export directory not found: " + S.ExportDir);
    return kExitFailed;
  }
  if (!S.Catalogue.Db2.isConnected()) {
    S.Sink.ShowMessage("Cannot verify: the second catalogue connection is not open");
    return kExitFailed;
  }
  std::vector<std::string> BadNames;
  std::vector<int32_t> Volumes = ChosenVolumes(S, BadNames);
  for (const std::string &Name : BadNames)
    Say(S.Sink, "Not a volume number: [ExportedVolumes] %s", Name.c_str());
  if (Volumes.empty() && BadNames.empty()) {
    // Nothing proven is no proof: a migration check must not pass on it.
    S.Sink.ShowMessage("No volume to verify: no listed volume has a completed export recorded");
    return kExitFailed;
  }
  int Result = VerifyEach(
      Volumes, [&S](int32_t Volume) { return VerifyOne(S, Volume); }, S.Interrupted, S.Sink);
  return BadNames.empty() ? Result : kExitFailed;
}

int VerifyEach(const std::vector<int32_t> &Volumes,
               const std::function<TVerifyResult(int32_t)> &Check,
               const std::function<bool()> &Interrupted, TMessageSink &Sink) {
  std::vector<int32_t> WithFindings, Failed;
  size_t Clean = 0, Done = 0;
  for (int32_t Volume : Volumes) {
    if (Interrupted())
      break;
    TVerifyResult Result = Check(Volume);
    ++Done;
    if (Result == TVerifyResult::Clean)
      ++Clean;
    else
      (Result == TVerifyResult::Findings ? WithFindings : Failed).push_back(Volume);
  }
  std::vector<int32_t> NotStarted(Volumes.begin() + static_cast<std::ptrdiff_t>(Done),
                                  Volumes.end());
  std::string Line = "Summary: " + std::to_string(Clean) + " of " + std::to_string(Volumes.size()) +
                     " volumes verified clean";
  if (!WithFindings.empty())
    Line += "; with findings:" + Numbers(WithFindings);
  if (!Failed.empty())
    Line += "; not verified:" + Numbers(Failed);
  if (!NotStarted.empty())
    Line += "; not started:" + Numbers(NotStarted);
  Sink.ShowMessage(Line);
  return Clean == Volumes.size() ? kExitOk : kExitFailed;
}
