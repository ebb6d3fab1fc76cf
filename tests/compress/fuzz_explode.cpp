//===- tests/compress/fuzz_explode.cpp - libFuzzer target for explode -----===//
//
// Expands each input twice, once handed over whole and once in small pieces
// whose size the input's length chooses, then a third time in memory
// (explode_buffer, with room for exactly what the first gave), and stops
// the run when they disagree, when the result is not one of the codes a stream can produce, or
// when a callback sees a buffer outside the work area. The sanitizers catch
// every access out of bounds. Built by scripts/fuzz-explode.
//
//===----------------------------------------------------------------------===//
#include "dclexplode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct TRun {
  const uint8_t *Data;
  size_t Size;
  size_t Offset;
  size_t Chunk;
  const char *Work;
  std::vector<char> Out;
};

void Check(bool Ok) {
  if (!Ok)
    __builtin_trap();
}

void CheckInside(const TRun &R, const char *Buf, unsigned Size) {
  Check(Buf >= R.Work && Buf + Size <= R.Work + DCL_EXPLODE_WORK_SIZE);
}

unsigned Read(char *Buf, unsigned *Size, void *Param) {
  TRun &R = *static_cast<TRun *>(Param);
  CheckInside(R, Buf, *Size);
  size_t N = std::min({size_t{*Size}, R.Size - R.Offset, R.Chunk});
  std::copy_n(R.Data + R.Offset, N, Buf);
  R.Offset += N;
  return static_cast<unsigned>(N);
}

void Write(char *Buf, unsigned *Size, void *Param) {
  TRun &R = *static_cast<TRun *>(Param);
  CheckInside(R, Buf, *Size);
  Check(*Size > 0);
  R.Out.insert(R.Out.end(), Buf, Buf + *Size);
}

unsigned Expand(TRun &R) {
  std::vector<char> Work(DCL_EXPLODE_WORK_SIZE);
  R.Work = Work.data();
  return explode(Read, Write, Work.data(), &R);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  TRun Whole{Data, Size, 0, SIZE_MAX, nullptr, {}};
  TRun Pieces{Data, Size, 0, 1 + Size % 13, nullptr, {}};
  unsigned A = Expand(Whole);
  unsigned B = Expand(Pieces);
  Check(A <= DCL_BAD_DATA);
  Check(A == B && Whole.Out == Pieces.Out);
  // A buffer of exactly that size, so that a byte written past it is seen.
  std::unique_ptr<char[]> Room(new char[Whole.Out.size()]);
  size_t Expanded = Whole.Out.size();
  unsigned C = explode_buffer(reinterpret_cast<const char *>(Data), Size, Room.get(), &Expanded);
  Check(C == A && Expanded == Whole.Out.size() &&
        std::equal(Whole.Out.begin(), Whole.Out.end(), Room.get()));
  return 0;
}
