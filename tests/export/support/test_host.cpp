//===- tests/export/support/test_host.cpp - A host that records a run ----===//
#include "tests/export/support/test_host.h"

#include "os/ini.h"

void TTestHost::ShowMessage(const std::string &Text) {
  Messages.push_back(Text);
  Calls.push_back("Msg: " + Text);
  ++ProcessedEvents;
}

void TTestHost::RunStarted() {
  Calls.push_back("RunStarted");
  RunningSeenAtStart = Run.Running;
}

void TTestHost::RunEnded() { Calls.push_back("RunEnded"); }

void TTestHost::InitProgress(int32_t, const TProgress &Current) {
  Calls.push_back("InitProgress " + std::to_string(Current.TotalObjects) + " step " +
                  std::to_string(Current.ProgressStep));
}

// As the dialog does: an earlier count leaves the cell and the list total
// before any object is copied (the run has removed its settings entry).
void TTestHost::ClearVolumeExported(int32_t Volume) {
  Calls.push_back("ClearVolumeExported " + std::to_string(Volume));
  int32_t Earlier = Cells[Volume];
  if (Earlier <= 0)
    return;
  Cells[Volume] = 0;
  ListExported -= Earlier;
}

void TTestHost::ShowProgress(const TProgressView &View) {
  Calls.push_back("ShowProgress " + std::to_string(View.ExportedCount));
  Progress.push_back(View);
  if (OnProgress)
    OnProgress(View.ExportedCount);
  if (AbortAt > 0 && View.ExportedCount == AbortAt)
    StopAsked = true;
}

bool TTestHost::StopRequested() { return StopAsked; }

void TTestHost::VolumeExported(int32_t Volume, int32_t Count) {
  Calls.push_back("VolumeExported " + std::to_string(Volume) + " " + std::to_string(Count));
  Cells[Volume] = Count;
  ListExported += Count;
}

void TTestHost::ProcessEvents() {
  Calls.push_back("ProcessEvents");
  ++ProcessedEvents;
}
