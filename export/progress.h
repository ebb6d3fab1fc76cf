//===- export/progress.h - Progress figures of an export run ----*- C++ -*-===//
//
// The arithmetic behind the progress display: bar steps, elapsed and
// remaining time, and the exported percentage of the volume list. Pure
// functions over the run state, shared by the window and the command line.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/export.h"

#include <cstdint>
#include <string>

/// Objects per bar step: 1 below 32768, 10 below 327680, else 100.
int32_t ProgressStepFor(int32_t Total);

/// Starts the progress of a run expecting Total objects: sets TotalObjects
/// and ProgressStep and returns the bar maximum (Total / step, unsigned
/// 16-bit).
uint16_t PlanProgress(TExportRun &Run, int32_t Total);

/// "%d:%02d:%02d" of a signed number of seconds, with signed division
/// (-65 gives "0:-1:-5").
std::string HmsText(int32_t Seconds);

/// The progress after ExportedCount objects at clock value Now: the bar
/// position, the elapsed time, and after the tenth second the remaining
/// time, which never goes up during a run (LowestRemain). Records the
/// elapsed text in Run.ElapsedText.
TProgressView NextProgress(TExportRun &Run, uint32_t Now);

/// Exported percentage of the list, rounded up by a two-hundredth of a
/// percent before the cut: (Exported * 100 + Total / 200) / Total.
/// An empty list (Total 0) gives 0.
uint32_t ExportedPercent(uint32_t Exported, uint32_t Total);

/// "(" percent "%)", as LabPer shows it.
std::string PercentText(uint32_t Exported, uint32_t Total);
