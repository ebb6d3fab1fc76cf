//===- os/clock.cpp - Seconds clock on the tick counter, and sleep -------===//
#include "os/clock.h"

namespace {

// Host bodies, in posix/clock.inc.
namespace host {
uint32_t MonotonicMilliseconds();
uint32_t CalendarSeconds();
void SleepMilliseconds(uint32_t Ms);
} // namespace host

constexpr uint32_t kMaxGapSeconds = 600;
constexpr uint32_t kLockRetryMs = 100;

COsClock &ProgramClock() {
  static COsClock Clock(host::MonotonicMilliseconds, host::CalendarSeconds);
  return Clock;
}

} // namespace

uint32_t COsClock::Time() {
  for (;;) {
    uint32_t T = Ticks() / 1000 + Offset.load(std::memory_order_relaxed);
    uint32_t Seen = Last.load(std::memory_order_relaxed);
    if (T < Seen) {
      // First call, or the tick counter wrapped.
      Resynchronise();
    } else if (T - Seen > kMaxGapSeconds) {
      // Long silence: the calendar clock may have moved; read it again.
      Last.store(0xFFFFFFFF, std::memory_order_relaxed);
    } else {
      Last.store(T, std::memory_order_relaxed);
      return T;
    }
  }
}

void COsClock::Resynchronise() {
  while (Lock.exchange(-1, std::memory_order_acquire) != 0)
    OsSleep(kLockRetryMs);
  uint32_t Now = Calendar();
  Last.store(Now, std::memory_order_relaxed);
  Offset.store(Now - Ticks() / 1000, std::memory_order_relaxed);
  Lock.store(0, std::memory_order_release);
}

uint32_t OsTickCount() { return host::MonotonicMilliseconds(); }

uint32_t OsTime() { return ProgramClock().Time(); }

int OsSleep(uint32_t Ms) {
  host::SleepMilliseconds(Ms);
  return 0;
}

#include "os/posix/clock.inc"
