//===- bench/common/quiet_host.h - What the benchmarks run exports with ---===//
//
// An export host that draws nothing and is never stopped: it keeps the
// first messages (printed when a run fails), the last one, and the count of
// read retries said; and the clock the benchmarks time phases with.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/export.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

/// Seconds from Start until now.
inline double SecondsSince(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

class TQuietHost : public TExportHost {
public:
  /// Keeps the first Keep messages.
  explicit TQuietHost(size_t Keep = 60) : Keep(Keep) {}

  void ShowMessage(const std::string &Text) override {
    if (Text.rfind("NOTE: Reading object", 0) == 0)
      ++Retries;
    if (Shown.size() < Keep)
      Shown.push_back(Text);
    Last = Text;
  }
  void RunStarted() override {}
  void RunEnded() override {}
  void ClearVolumeExported(int32_t) override {}
  void ShowProgress(const TProgressView &) override {}
  void VolumeExported(int32_t, int32_t) override {}
  void ProcessEvents() override {}
  bool StopRequested() override { return false; }

  std::vector<std::string> Shown; ///< the first messages
  std::string Last;               ///< the last message
  int Retries = 0;                ///< "NOTE: Reading object ..." said

private:
  size_t Keep;
};
