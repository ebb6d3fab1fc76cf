//===- bench/common/objects.h - Generated objects for the benchmarks ----===//
#pragma once

#include <cstdint>

/// A fixed xorshift sequence, so that every run builds the same volume.
struct TRandom {
  uint64_t State = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State;
  }
  uint32_t Below(uint32_t N) { return static_cast<uint32_t>(Next() % N); }
};

/// Most objects are small: 75% up to 4 KiB, 22% up to 32 KiB, 2.9% up to
/// 256 KiB, 0.1% up to 2 MiB.
inline int32_t MixedObjectSize(TRandom &R) {
  uint32_t Pick = R.Below(1000);
  if (Pick < 750)
    return 200 + static_cast<int32_t>(R.Below(4096 - 200));
  if (Pick < 970)
    return 4096 + static_cast<int32_t>(R.Below(32768 - 4096));
  if (Pick < 999)
    return 32768 + static_cast<int32_t>(R.Below(262144 - 32768));
  return 262144 + static_cast<int32_t>(R.Below(2097152 - 262144));
}
