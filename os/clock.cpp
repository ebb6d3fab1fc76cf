//===- os/clock.cpp - Seconds clock on the tick counter, and sleep -------===//
#include "os/clock.h"

namespace {

// Host bodies, in posix/clock.inc.
namespace host {
uint32_t MonotonicMilliseconds();
uint32_t CalendarSeconds();
void SleepMilliseconds(uint32_t ms);
} // namespace host

constexpr uint32_t kMaxGapSeconds = 600;
constexpr uint32_t kLockRetryMs = 100;

COsClock &ProgramClock() {
  static COsClock clock(host::MonotonicMilliseconds, host::CalendarSeconds);
  return clock;
}

} // namespace

uint32_t COsClock::Time() {
  for (;;) {
    uint32_t t = ticks_() / 1000 + offset_.load(std::memory_order_relaxed);
    uint32_t last = last_.load(std::memory_order_relaxed);
    if (t < last) {
      // First call, or the tick counter wrapped.
      Resynchronise();
    } else if (t - last > kMaxGapSeconds) {
      // Long silence: the calendar clock may have moved; read it again.
      last_.store(0xFFFFFFFF, std::memory_order_relaxed);
    } else {
      last_.store(t, std::memory_order_relaxed);
      return t;
    }
  }
}

void COsClock::Resynchronise() {
  while (lock_.exchange(-1, std::memory_order_acquire) != 0)
    OsSleep(kLockRetryMs);
  uint32_t now = calendar_();
  last_.store(now, std::memory_order_relaxed);
  offset_.store(now - ticks_() / 1000, std::memory_order_relaxed);
  lock_.store(0, std::memory_order_release);
}

uint32_t OsTickCount() { return host::MonotonicMilliseconds(); }

uint32_t OsTime() { return ProgramClock().Time(); }

int OsSleep(uint32_t ms) {
  host::SleepMilliseconds(ms);
  return 0;
}

#include "os/posix/clock.inc"
