//===- export/progress.cpp - Progress figures of a run --------------------===//

#include "export/progress.h"

#include <cstdio>

int32_t ProgressStepFor(int32_t Total) {
  if (Total < 32768)
    return 1;
  return Total < 327680 ? 10 : 100;
}

uint16_t PlanProgress(TProgress &Run, int32_t Total) {
  Run.TotalObjects = Total;
  Run.ProgressStep = ProgressStepFor(Total);
  return static_cast<uint16_t>(Total / Run.ProgressStep);
}

std::string HmsText(int32_t Seconds) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%d:%02d:%02d", Seconds / 3600, (Seconds % 3600) / 60,
                Seconds % 60);
  return Text;
}

TProgressView NextProgress(TProgress &Run, uint32_t Now) {
  TProgressView View;
  View.ExportedCount = Run.ExportedCount;
  View.BarPosition = static_cast<int16_t>(Run.ExportedCount / Run.ProgressStep);
  uint32_t Elapsed = Now - Run.StartTime;
  // Elapsed fits a signed hour count for any run shorter than 68 years.
  View.ElapsedText = HmsText(static_cast<int32_t>(Elapsed));
  Run.ElapsedText = View.ElapsedText;
  if (Elapsed > 10 && Run.ExportedCount > 0) {
    // A 64-bit product: in 32 bits it wraps an hour into a run of a million
    // objects.
    int64_t Estimate = static_cast<int64_t>(Elapsed) * Run.TotalObjects / Run.ExportedCount;
    int64_t Remain = Estimate - static_cast<int64_t>(Elapsed);
    if (Remain > Run.LowestRemain)
      Remain = Run.LowestRemain;
    else
      Run.LowestRemain = static_cast<int32_t>(Remain);
    View.RemainText = HmsText(static_cast<int32_t>(Remain));
  }
  return View;
}

uint32_t ExportedPercent(uint32_t Exported, uint32_t Total) {
  if (Total == 0)
    return 0;
  // In 64 bits: a 32-bit product wraps past 42,949,672 exported objects.
  return static_cast<uint32_t>((uint64_t{Exported} * 100u + Total / 200u) / Total);
}

std::string PercentText(uint32_t Exported, uint32_t Total) {
  return "(" + std::to_string(ExportedPercent(Exported, Total)) + "%)";
}
