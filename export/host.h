//===- export/host.h - Whoever shows a run ----------------------*- C++ -*-===//
//
// A run that goes object after object (an export, a verification, a
// manifest check) shows itself through a TRunHost: its messages, its
// progress from the start to the end of its objects, and the operator's
// wish to stop. The window, the command line and the tests implement it;
// each kind of run's host extends it with what only that run needs.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/message.h"
#include "export/progress.h"

#include <cstdint>

/// Every member is called on the run's own thread. Its messages
/// (TMessageSink::ShowMessage) are shown and written to the log, and let
/// queued events run.
class TRunHost : public TMessageSink {
public:
  /// The run of Volume expects Progress.TotalObjects objects: bar maximum
  /// TotalObjects / ProgressStep as unsigned 16-bit, bar position 0, the
  /// total shown.
  virtual void InitProgress(int32_t Volume, const TProgress &Progress) {
    (void)Volume, (void)Progress;
  }
  /// Shows the progress after the object just done.
  virtual void ShowProgress(const TProgressView &View) { (void)View; }
  /// The run's objects are done, or the run ended before them.
  virtual void EndProgress() {}
  /// Asked after every object: true ends the run after the object in hand.
  virtual bool StopRequested() = 0;

protected:
  ~TRunHost() = default;
};
