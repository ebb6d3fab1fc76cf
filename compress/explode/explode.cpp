//===- compress/explode/explode.cpp - PKWARE DCL "implode" decoder --------===//
//
// The stream: a byte with the literal mode (0 binary, 1 ASCII), a byte with
// the dictionary size as a number of low distance bits (4, 5, 6 for 1024,
// 2048, 4096 bytes), then a bit stream read from the lowest bit of each byte
// up. Every token opens with a flag bit:
//   0  a literal: 8 plain bits (binary mode) or a literal code (ASCII mode);
//   1  a copy: a length code and its extra bits, then a distance code giving
//      the high distance bits, then the low distance bits (2 of them for a
//      length of 2, else the dictionary's 4, 5 or 6). The distance counts
//      back from the next byte, 1 being the byte just written. A length of
//      519 is the end of the stream and carries no distance.
//
// The three codes (length, distance, ASCII literal) are fixed prefix codes
// that the format defines by their code lengths: the codes are assigned in
// order of length, and among codes of one length in symbol order, each one
// the next binary number; the stream carries every code with each bit
// inverted, its first bit first. The tables below give the lengths; the
// decoding tables are built from them when compiling.
//
//===----------------------------------------------------------------------===//
#include "dclexplode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

//===- The format's codes -------------------------------------------------===//

constexpr unsigned kMaxLength = 518; // longest copy
constexpr unsigned kEndLength = 519; // the length that ends the stream

// Length codes in symbol order: code length, first copy length, extra bits.
struct TLengthCode {
  uint8_t Bits;
  uint16_t Base;
  uint8_t Extra;
};
constexpr TLengthCode kLengthCodes[16] = {
    {3, 2, 0},  {2, 3, 0},  {3, 4, 0},   {3, 5, 0},   {4, 6, 0},  {4, 7, 0},
    {4, 8, 0},  {5, 9, 0},  {5, 10, 1},  {5, 12, 2},  {5, 16, 3}, {6, 24, 4},
    {6, 40, 5}, {6, 72, 6}, {7, 136, 7}, {7, 264, 8},
};

// Code lengths of the 64 distance codes (the high distance bits 0 to 63).
constexpr uint8_t kDistanceBits[64] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

// Code lengths of the 256 ASCII-mode literal codes, by byte value.
constexpr uint8_t kLiteralBits[256] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12, // 00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12, // 10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,  // 20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11, // 30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,  // 40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,  // 50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,  // 60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12, // 70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // a0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // b0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // c0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // d0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13, // e0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // f0
};

//===- Decoding tables ----------------------------------------------------===//

// One row of a decoding table indexed by the next N stream bits (first bit
// lowest): the symbol whose code those bits start with, and its code length.
struct TEntry {
  uint8_t Symbol;
  uint8_t Bits;
};

template <unsigned N> using TTable = std::array<TEntry, (1u << N)>;

// The stream bits of a code: inverted, first bit first, as an index whose
// lowest bit is the first bit read.
constexpr unsigned StreamBits(unsigned Code, unsigned Length) {
  unsigned Index = 0;
  for (unsigned I = 0; I < Length; ++I)
    Index |= (((Code >> (Length - 1 - I)) & 1u) ^ 1u) << I;
  return Index;
}

template <unsigned N, size_t Count>
constexpr TTable<N> BuildTable(const std::array<uint8_t, Count> &Lengths) {
  TTable<N> Table{};
  unsigned Code = 0;
  for (unsigned Length = 1; Length <= N; ++Length, Code <<= 1) {
    for (unsigned Symbol = 0; Symbol < Count; ++Symbol) {
      if (Lengths[Symbol] != Length)
        continue;
      // Every index that starts with this code decodes to it.
      for (unsigned I = StreamBits(Code++, Length); I < (1u << N); I += 1u << Length)
        Table[I] = {static_cast<uint8_t>(Symbol), static_cast<uint8_t>(Length)};
    }
  }
  return Table;
}

// A code that leaves no bit pattern undecoded: every row was filled.
template <size_t Size> constexpr bool Complete(const std::array<TEntry, Size> &Table) {
  for (const TEntry &E : Table)
    if (E.Bits == 0)
      return false;
  return true;
}

constexpr std::array<uint8_t, 16> LengthCodeBits() {
  std::array<uint8_t, 16> Bits{};
  for (unsigned I = 0; I < 16; ++I)
    Bits[I] = kLengthCodes[I].Bits;
  return Bits;
}

template <size_t Count> constexpr std::array<uint8_t, Count> AsArray(const uint8_t (&Bits)[Count]) {
  std::array<uint8_t, Count> Out{};
  for (size_t I = 0; I < Count; ++I)
    Out[I] = Bits[I];
  return Out;
}

constexpr TTable<7> kLengthTable = BuildTable<7>(LengthCodeBits());
constexpr TTable<8> kDistanceTable = BuildTable<8>(AsArray(kDistanceBits));
constexpr TTable<13> kLiteralTable = BuildTable<13>(AsArray(kLiteralBits));
static_assert(Complete(kLengthTable) && Complete(kDistanceTable) && Complete(kLiteralTable));

//===- Decoder state, all of it inside the caller's work area -------------===//

constexpr unsigned kHistory = 4096; // the largest dictionary
constexpr unsigned kBlock = 16384;  // bytes decoded between two writes
constexpr unsigned kSlack = 8;      // copies move 8 bytes at a time
constexpr unsigned kInputSize = 4096;

// The window holds the history (the last kHistory bytes already written) in
// front of the block being decoded. A block is written once it reaches
// kBlock bytes, so one token more may overrun it by up to kMaxLength bytes.
struct TState {
  dcl_read_fn Read;
  dcl_write_fn Write;
  void *Param;
  uint64_t Bits;  // unread stream bits, first one lowest; zeros above Count
  int Count;      // number of valid bits in Bits
  unsigned InPos; // next unread byte of In
  unsigned InEnd; // end of the valid bytes of In
  bool InDone;    // the read callback reported the end of the input
  uint64_t Total; // bytes decoded so far
  unsigned Pos;   // next free byte of Window
  unsigned char In[kInputSize];
  unsigned char Window[kHistory + kBlock + kMaxLength + kSlack];
};
static_assert(sizeof(TState) + alignof(TState) - 1 <= DCL_EXPLODE_WORK_SIZE,
              "the decoder state must fit in the published work area");
static_assert(kBlock >= kHistory, "history must not overlap the block");

//===- Input --------------------------------------------------------------===//

// Asks the caller for more input; false at the end of the input.
bool FillInput(TState &S) {
  if (S.InDone)
    return false;
  unsigned Size = kInputSize;
  unsigned Got = S.Read(reinterpret_cast<char *>(S.In), &Size, S.Param);
  if (Got == 0) {
    S.InDone = true;
    return false;
  }
  S.InPos = 0;
  S.InEnd = Got < kInputSize ? Got : kInputSize;
  return true;
}

// Tops the bit buffer up to at least 57 bits, or to whatever the input has
// left. Bits above Count stay zero.
void Refill(TState &S) {
  while (S.Count <= 56) {
    if (S.InEnd - S.InPos >= 8) {
      // Whole bytes that fit, taken at once from a little-endian load.
      unsigned Take = static_cast<unsigned>(64 - S.Count) >> 3; // 1 to 8
      uint64_t Word;
      std::memcpy(&Word, S.In + S.InPos, 8);
      Word &= ~uint64_t(0) >> (64 - 8 * Take);
      S.Bits |= Word << S.Count;
      S.Count += 8 * static_cast<int>(Take);
      S.InPos += Take;
      return;
    }
    if (S.InPos == S.InEnd && !FillInput(S))
      return;
    S.Bits |= uint64_t(S.In[S.InPos++]) << S.Count;
    S.Count += 8;
  }
}

// The next byte of input, for the header; -1 at the end of the input.
int HeaderByte(TState &S) {
  if (S.InPos == S.InEnd && !FillInput(S))
    return -1;
  return S.In[S.InPos++];
}

//===- Output -------------------------------------------------------------===//

// Hands the decoded block to the caller. In the middle of the stream the
// last kHistory bytes are first moved in front of the block, so the history
// stays intact whatever the callback does with the buffer.
void Flush(TState &S, bool Final) {
  unsigned Length = S.Pos - kHistory;
  if (Length == 0)
    return;
  if (!Final)
    std::memcpy(S.Window, S.Window + S.Pos - kHistory, kHistory);
  S.Write(reinterpret_cast<char *>(S.Window + kHistory), &Length, S.Param);
  S.Pos = kHistory;
}

// Repeats Length bytes from Distance back; the caller has checked that the
// distance stays inside what was decoded.
void Copy(TState &S, unsigned Distance, unsigned Length) {
  unsigned char *To = S.Window + S.Pos;
  const unsigned char *From = To - Distance;
  S.Pos += Length;
  S.Total += Length;
  if (Distance >= 8) {
    // Each 8-byte step reads only bytes already in place; the last one may
    // write up to 7 bytes past the copy, into bytes not yet decoded.
    for (unsigned I = 0; I < Length; I += 8)
      std::memcpy(To + I, From + I, 8);
  } else if (Distance == 1) {
    std::memset(To, *From, Length);
  } else {
    for (unsigned I = 0; I < Length; ++I)
      To[I] = From[I];
  }
}

//===- Tokens -------------------------------------------------------------===//

enum class TStep { More, End, Bad };

void Drop(TState &S, int Used) {
  S.Bits >>= Used;
  S.Count -= Used;
}

TStep Literal(TState &S, bool Ascii) {
  unsigned Byte;
  int Used;
  if (Ascii) {
    TEntry E = kLiteralTable[(S.Bits >> 1) & 0x1fff];
    Byte = E.Symbol;
    Used = 1 + E.Bits;
  } else {
    Byte = (S.Bits >> 1) & 0xff;
    Used = 9;
  }
  if (Used > S.Count)
    return TStep::Bad;
  Drop(S, Used);
  S.Window[S.Pos++] = static_cast<unsigned char>(Byte);
  ++S.Total;
  return TStep::More;
}

// A copy takes at most 1 + 7 + 8 + 8 + 6 = 30 bits, so one refill covers it;
// bits past the end of the input read as zero and are caught by the count.
TStep Match(TState &S, unsigned DictBits) {
  uint64_t B = S.Bits;
  TEntry L = kLengthTable[(B >> 1) & 0x7f];
  const TLengthCode &Code = kLengthCodes[L.Symbol];
  int Used = 1 + L.Bits;
  unsigned Length = Code.Base + ((B >> Used) & ((1u << Code.Extra) - 1));
  Used += Code.Extra;
  if (Length == kEndLength)
    return Used > S.Count ? TStep::Bad : TStep::End;
  TEntry D = kDistanceTable[(B >> Used) & 0xff];
  Used += D.Bits;
  unsigned Low = Length == 2 ? 2 : DictBits;
  unsigned Distance = (unsigned{D.Symbol} << Low) + ((B >> Used) & ((1u << Low) - 1)) + 1;
  Used += static_cast<int>(Low);
  if (Used > S.Count || Distance > S.Total)
    return TStep::Bad;
  Drop(S, Used);
  Copy(S, Distance, Length);
  return TStep::More;
}

unsigned Decode(TState &S, bool Ascii, unsigned DictBits) {
  for (;;) {
    if (S.Count < 32)
      Refill(S);
    if (S.Count == 0)
      break; // input ended before the end code
    TStep Step = (S.Bits & 1) ? Match(S, DictBits) : Literal(S, Ascii);
    if (Step != TStep::More) {
      Flush(S, true);
      return Step == TStep::End ? DCL_OK : DCL_BAD_DATA;
    }
    if (S.Pos >= kHistory + kBlock)
      Flush(S, false);
  }
  Flush(S, true);
  return DCL_BAD_DATA;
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
  S.Bits = 0;
  S.Count = 0;
  S.InPos = S.InEnd = 0;
  S.InDone = false;
  S.Total = 0;
  S.Pos = kHistory;

  int Mode = HeaderByte(S);
  int DictBits = HeaderByte(S);
  if (Mode < 0 || DictBits < 0)
    return DCL_BAD_DATA;
  if (DictBits < 4 || DictBits > 6)
    return DCL_BAD_DICTIONARY;
  if (Mode != 0 && Mode != 1)
    return DCL_BAD_MODE;
  return Decode(S, Mode == 1, static_cast<unsigned>(DictBits));
}
