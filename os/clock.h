//===- os/clock.h - Seconds clock on the tick counter, and sleep ---------===//
//
// The clock counts whole seconds since 1970-01-01 UTC from the millisecond
// tick counter, reading the calendar clock only to resynchronise: on the
// first call, when the tick counter wraps (the value would go backwards)
// and when more than 600 seconds passed since the previous call.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <atomic>
#include <cstdint>

/// One clock state. The program's clock (OsTime, Os.Time) is one instance
/// on the host's monotonic milliseconds and time(); tests may run their own
/// on other sources.
class COsClock {
public:
  using TickSource = uint32_t (*)();     ///< milliseconds, wrapping
  using CalendarSource = uint32_t (*)(); ///< seconds since 1970 UTC

  COsClock(TickSource TickFn, CalendarSource CalendarFn) : Ticks(TickFn), Calendar(CalendarFn) {}
  COsClock(const COsClock &) = delete;
  COsClock &operator=(const COsClock &) = delete;

  /// The clock value; thread-safe, resynchronisations never overlap.
  uint32_t Time();

private:
  void Resynchronise();

  TickSource Ticks;
  CalendarSource Calendar;
  std::atomic<uint32_t> Offset{0};
  std::atomic<uint32_t> Last{0xFFFFFFFF}; // all bits set forces a resync
  std::atomic<int32_t> Lock{0};           // 0 free, -1 held
};

/// The host's millisecond tick counter (CLOCK_MONOTONIC, wrapping at 2^32).
uint32_t OsTickCount();

/// Seconds since 1970-01-01 UTC of the program's clock.
uint32_t OsTime();

/// Suspends the calling thread for ms milliseconds; returns 0.
int OsSleep(uint32_t Ms);
