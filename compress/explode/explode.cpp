//===- compress/explode/explode.cpp - PKWARE DCL "implode" decoder --------===//
//
// The streamed expansion (explode) and the one in memory (explode_buffer):
// the fast path of decode.h while the input and the output have room for a
// step, single checked tokens for the last bytes.
//
//===----------------------------------------------------------------------===//
#include "dclexplode.h"
#include "decode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// Whether the processor runs the fast path built for BMI2 well: it has the
// instructions, and is not of the family whose pext is microcoded and slow.
// A build with HV_EXPLODE_PORTABLE defined never uses it, so that the tests
// run the other path on any machine.
bool UseBmi2() {
#ifdef HV_EXPLODE_PORTABLE
  return false;
#else
  static const bool Use = __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("amdfam17h");
  return Use;
#endif
}

// One token with every check, for the last bytes of the input and of the
// output: bits past the end of the input are missing, not read, and
// nothing is written past OutEnd.
TStep SlowStep(TCursor &C, bool Ascii, unsigned DictBits) {
  C.Bits &= (uint64_t{1} << C.Count) - 1;
  while (C.Count <= 55 && C.In < C.InEnd) {
    C.Bits |= uint64_t{*C.In++} << C.Count;
    C.Count += 8;
  }
  if (C.Count == 0)
    return TStep::Bad; // the input ended before the end code
  const uint64_t B = C.Bits;
  unsigned Used;
  if (!(B & 1)) {
    unsigned Byte;
    if (Ascii) {
      TEntry E = kLiteralTable[(B >> 1) & 0x1fff];
      Byte = E.Symbol;
      Used = 1u + E.Bits;
    } else {
      Byte = (B >> 1) & 0xff;
      Used = 9;
    }
    if (Used > C.Count)
      return TStep::Bad;
    if (C.Out == C.OutEnd)
      return TStep::Full;
    *C.Out++ = static_cast<unsigned char>(Byte);
  } else {
    TCopyEntry L = kCopyEntries[B & 0xff];
    unsigned Length = L.Base + static_cast<unsigned>((B >> L.CodeBits) & L.ExtraMask);
    Used = L.Skip;
    if (Length == kEndLength)
      return Used > C.Count ? TStep::Bad : TStep::End;
    TEntry D = kDistanceTable[(B >> Used) & 0xff];
    Used += D.Bits;
    unsigned Low = Length == 2 ? 2 : DictBits;
    unsigned Distance =
        (unsigned{D.Symbol} << Low) + static_cast<unsigned>((B >> Used) & ((1u << Low) - 1)) + 1;
    Used += Low;
    if (Used > C.Count || Distance > static_cast<size_t>(C.Out - C.Start))
      return TStep::Bad;
    if (Length > static_cast<size_t>(C.OutEnd - C.Out))
      return TStep::Full;
    const unsigned char *From = C.Out - Distance;
    for (unsigned I = 0; I < Length; ++I)
      C.Out[I] = From[I];
    C.Out += Length;
  }
  C.Bits >>= Used;
  C.Count -= Used;
  return TStep::More;
}

// One step of either kind: the fast one while the input has its margin and
// the output its room before OutStop, else a single checked token.
TStep Step(TCursor &C, bool Ascii, unsigned DictBits, unsigned char *OutStop) {
  if (C.InEnd - C.In > static_cast<ptrdiff_t>(kInputMargin) && C.Out < OutStop) {
    const unsigned char *InStop = C.InEnd - kInputMargin;
    if (UseBmi2())
      return dcl::FastStepsBmi2(C, Ascii, DictBits, InStop, OutStop);
    return Ascii ? FastSteps<true>(C, DictBits, InStop, OutStop)
                 : FastSteps<false>(C, DictBits, InStop, OutStop);
  }
  return SlowStep(C, Ascii, DictBits);
}

// The header's literal mode and dictionary bits; DCL_OK when both are valid.
unsigned CheckHeader(int Mode, int DictBits) {
  if (Mode < 0 || DictBits < 0)
    return DCL_BAD_DATA;
  if (DictBits < 4 || DictBits > 6)
    return DCL_BAD_DICTIONARY;
  if (Mode != 0 && Mode != 1)
    return DCL_BAD_MODE;
  return DCL_OK;
}

//===- The streamed expansion, all of its state inside the work area ------===//

constexpr unsigned kHistory = 4096; // the largest dictionary
constexpr unsigned kBlock = 24576;  // bytes decoded between two writes
constexpr unsigned kInputSize = 4096;

// The window holds the history (the last kHistory bytes already written) in
// front of the block being decoded. A block is written once it reaches
// kBlock bytes, so the step that ends it may run up to kStepRoom bytes past.
struct TState {
  dcl_read_fn Read;
  dcl_write_fn Write;
  void *Param;
  bool InDone; // the read callback reported the end of the input
  unsigned char In[kInputSize];
  unsigned char Window[kHistory + kBlock + kStepRoom];
};
static_assert(sizeof(TState) + alignof(TState) - 1 <= DCL_EXPLODE_WORK_SIZE,
              "the decoder state must fit in the published work area");
static_assert(kBlock >= kHistory, "history must not overlap the block");
static_assert(kInputSize > 2 * kInputMargin);

// Moves the input not yet taken to the front of In and asks the caller for
// more, until the fast path's margin is there or the input has ended.
void TopUp(TState &S, TCursor &C) {
  unsigned Left = static_cast<unsigned>(C.InEnd - C.In);
  std::memmove(S.In, C.In, Left);
  while (Left <= kInputMargin && !S.InDone) {
    unsigned Room = kInputSize - Left;
    unsigned Size = Room;
    unsigned Got = S.Read(reinterpret_cast<char *>(S.In + Left), &Size, S.Param);
    if (Got == 0)
      S.InDone = true;
    Left += Got < Room ? Got : Room;
  }
  C.In = S.In;
  C.InEnd = S.In + Left;
}

// Hands the decoded block to the caller. In the middle of the stream the
// last kHistory bytes are first moved in front of the block, so the history
// stays intact whatever the callback does with the buffer.
void Flush(TState &S, TCursor &C, bool Final) {
  unsigned char *Block = S.Window + kHistory;
  unsigned Length = static_cast<unsigned>(C.Out - Block);
  if (Length == 0)
    return;
  if (!Final) {
    std::memcpy(S.Window, C.Out - kHistory, kHistory);
    C.Start = S.Window;
  }
  S.Write(reinterpret_cast<char *>(Block), &Length, S.Param);
  C.Out = Block;
}

// The next byte of input, for the header; -1 at the end of the input.
int HeaderByte(TState &S, TCursor &C) {
  if (C.In == C.InEnd)
    TopUp(S, C);
  return C.In == C.InEnd ? -1 : *C.In++;
}

unsigned Decode(TState &S, TCursor &C, bool Ascii, unsigned DictBits) {
  unsigned char *const BlockEnd = S.Window + kHistory + kBlock;
  for (;;) {
    if (C.InEnd - C.In <= static_cast<ptrdiff_t>(kInputMargin) && !S.InDone)
      TopUp(S, C);
    TStep Result = Step(C, Ascii, DictBits, BlockEnd);
    if (Result != TStep::More) {
      Flush(S, C, true);
      return Result == TStep::End ? DCL_OK : DCL_BAD_DATA;
    }
    if (C.Out >= BlockEnd)
      Flush(S, C, false);
  }
}

// The state sits at the end of the work area, so that anything running past
// the window would also run past the caller's buffer, where memory checkers
// see it.
TState *PlaceState(char *WorkBuf) {
  uintptr_t End = reinterpret_cast<uintptr_t>(WorkBuf) + DCL_EXPLODE_WORK_SIZE;
  uintptr_t At = (End - sizeof(TState)) & ~uintptr_t{alignof(TState) - 1};
  return new (reinterpret_cast<void *>(At)) TState;
}

} // namespace

extern "C" unsigned int explode(dcl_read_fn read_buf, dcl_write_fn write_buf, char *work_buf,
                                void *param) {
  if (!read_buf || !write_buf || !work_buf)
    return DCL_ABORT;
  TState &S = *PlaceState(work_buf);
  S.Read = read_buf;
  S.Write = write_buf;
  S.Param = param;
  S.InDone = false;
  TCursor C{S.In, S.In, 0, 0, S.Window + kHistory, S.Window + kHistory, std::end(S.Window)};
  int Mode = HeaderByte(S, C);
  int DictBits = HeaderByte(S, C);
  if (unsigned Code = CheckHeader(Mode, DictBits); Code != DCL_OK)
    return Code;
  return Decode(S, C, Mode == 1, static_cast<unsigned>(DictBits));
}

extern "C" unsigned int explode_buffer(const char *in, size_t in_size, char *out,
                                       size_t *out_size) {
  if (!out_size || (!in && in_size) || (!out && *out_size))
    return DCL_ABORT;
  const size_t Capacity = *out_size;
  *out_size = 0;
  const auto *Data = reinterpret_cast<const unsigned char *>(in);
  unsigned Code = CheckHeader(in_size > 0 ? Data[0] : -1, in_size > 1 ? Data[1] : -1);
  if (Code != DCL_OK)
    return Code;
  auto *Begin = reinterpret_cast<unsigned char *>(out);
  TCursor C{Data + 2, Data + in_size, 0, 0, Begin, Begin, Begin + Capacity};
  // The fast steps stop where the output has less than a step's room left.
  unsigned char *OutStop = Capacity > kStepRoom ? C.OutEnd - kStepRoom : Begin;
  const bool Ascii = Data[0] == 1;
  TStep Result;
  while ((Result = Step(C, Ascii, Data[1], OutStop)) == TStep::More) {
  }
  *out_size = static_cast<size_t>(C.Out - Begin);
  return Result == TStep::End ? DCL_OK : Result == TStep::Bad ? DCL_BAD_DATA : DCL_OUTPUT_FULL;
}
