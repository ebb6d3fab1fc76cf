//===- tests/export/support/test_host.h - A host that records a run ------===//
//
// TTestHost stands where the window stands during an export: it records
// every message and every call in order, keeps a list cell and the list's
// exported total per volume the way the dialog does, and can abort the run
// while object n is being exported, as the close question does, or run any
// other action at that moment.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/export.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class COsIni;

class TTestHost : public TExportHost {
public:
  TTestHost(TExportRun &Run, COsIni &) : Run(Run) {}

  void ShowMessage(const std::string &Text) override;
  void RunStarted() override;
  void RunEnded() override;
  void InitProgress(int32_t Volume, const TProgress &Progress) override;
  void ClearVolumeExported(int32_t Volume) override;
  void ShowProgress(const TProgressView &View) override;
  void VolumeExported(int32_t Volume, int32_t Count) override;
  void ProcessEvents() override;
  bool StopRequested() override;

  /// Asks the run to stop once the progress of object AbortAt was shown.
  int32_t AbortAt = 0;
  /// Called with the object count whenever progress is shown.
  std::function<void(int32_t)> OnProgress;

  std::vector<std::string> Messages; ///< every message, in order
  std::vector<std::string> Calls;    ///< every call, "Msg: ..." included
  std::vector<TProgressView> Progress;
  std::map<int32_t, int32_t> Cells; ///< "Objects Exported" per volume
  int64_t ListExported = 0;
  int ProcessedEvents = 0;
  bool RunningSeenAtStart = false; ///< Run.Running while RunStarted ran
  bool StopAsked = false;          ///< the stop the run will find

private:
  TExportRun &Run;
};
