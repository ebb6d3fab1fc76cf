//===- export/progress.h - Progress figures of a run ------------*- C++ -*-===//
//
// The arithmetic behind the progress display: bar steps, elapsed and
// remaining time, and the exported percentage of the volume list. Pure
// functions over a run's progress (TProgress), shared by the export, its
// verification and the manifest check, in the window and on the command
// line.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// How far one run of work object after object has come: an export, a
/// verification, a manifest check. The names are those the window's members
/// carry for an export. Each run has its own; nothing of it is program-wide.
struct TProgress {
  int32_t ExportedCount = 0;     ///< objects done so far in this run
  int32_t TotalObjects = 0;      ///< objects the run expects
  uint32_t StartTime = 0;        ///< clock value at the start of the object loop
  int32_t LowestRemain = 999999; ///< lowest remaining-time estimate shown so far
  int32_t ProgressStep = 1;      ///< 1, 10 or 100 objects per bar step
  std::string ElapsedText;       ///< the elapsed time last shown ("%d:%02d:%02d")
};

/// What one call of the progress display shows.
struct TProgressView {
  int32_t ExportedCount = 0;
  int16_t BarPosition = 0; ///< ExportedCount / ProgressStep as signed 16-bit
  std::string ElapsedText;
  std::optional<std::string> RemainText; ///< empty up to the tenth second: keep
};

/// Objects per bar step: 1 below 32768, 10 below 327680, else 100.
int32_t ProgressStepFor(int32_t Total);

/// Starts the progress of a run expecting Total objects: sets TotalObjects
/// and ProgressStep and returns the bar maximum (Total / step, unsigned
/// 16-bit).
uint16_t PlanProgress(TProgress &Run, int32_t Total);

/// "%d:%02d:%02d" of a signed number of seconds, with signed division
/// (-65 gives "0:-1:-5").
std::string HmsText(int32_t Seconds);

/// The progress after ExportedCount objects at clock value Now: the bar
/// position, the elapsed time, and after the tenth second the remaining
/// time, which never goes up during a run (LowestRemain). Records the
/// elapsed text in Run.ElapsedText.
TProgressView NextProgress(TProgress &Run, uint32_t Now);

/// Exported percentage of the list, rounded up by a two-hundredth of a
/// percent before the cut: (Exported * 100 + Total / 200) / Total.
/// An empty list (Total 0) gives 0.
uint32_t ExportedPercent(uint32_t Exported, uint32_t Total);

/// "(" percent "%)", as LabPer shows it.
std::string PercentText(uint32_t Exported, uint32_t Total);
