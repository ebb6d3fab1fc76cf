//===- compress/explode/decode.h - The explode decoder's tables and fast path -*- C++ -*-===//
//
// The format's codes, the decoding tables built from them when compiling,
// and the fast path that decodes tokens without a bounds check each. Two
// translation units include it: explode.cpp for any x86-64 processor, and
// explode_bmi2.cpp, built for processors with BMI2 (variable shifts
// without flags, and pext gathering six binary-mode literals at once);
// explode picks the second where the processor has it. Everything but the
// cursor is local to the unit that includes it.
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
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __BMI2__
#include <immintrin.h>
#endif

namespace dcl {

enum class TStep { More, End, Bad, Full };

// Where decoding stands: the input not yet taken into the bit buffer, the
// bit buffer, and the output with the history copies may reach back into.
struct TCursor {
  const unsigned char *In; // next input byte not in Bits
  const unsigned char *InEnd;
  uint64_t Bits;  // unread stream bits, first one lowest
  unsigned Count; // how many of them are valid (at most 63)
  unsigned char *Out;
  unsigned char *Start;  // the earliest byte a copy may reach back to
  unsigned char *OutEnd; // nothing is written here or beyond
};

/// The fast path on a processor with BMI2 (explode_bmi2.cpp).
TStep FastStepsBmi2(TCursor &C, bool Ascii, unsigned DictBits, const unsigned char *InStop,
                    const unsigned char *OutStop);

} // namespace dcl

namespace {

using dcl::TCursor;
using dcl::TStep;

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

//===- Tables of the fast path --------------------------------------------===//

// A copy's flag and length code in one lookup of the next 8 stream bits
// (the flag, 1, lowest): the first length of the code, the bits of flag and
// code, those of its extra bits, and whether it is length 2, whose distance
// has two low bits whatever the dictionary.
struct TCopyEntry {
  uint16_t Base;
  uint16_t ExtraMask; // (1 << extra bits) - 1
  uint8_t CodeBits;   // flag and code
  uint8_t Skip;       // flag, code and extra bits
  uint8_t Two;
};

constexpr std::array<TCopyEntry, 256> BuildCopyEntries() {
  std::array<TCopyEntry, 256> Entries{};
  for (unsigned I = 0; I < Entries.size(); ++I) {
    const TLengthCode &Code = kLengthCodes[kLengthTable[I >> 1].Symbol];
    Entries[I] = {Code.Base, static_cast<uint16_t>((1u << Code.Extra) - 1),
                  static_cast<uint8_t>(1 + Code.Bits),
                  static_cast<uint8_t>(1 + Code.Bits + Code.Extra),
                  static_cast<uint8_t>(Code.Base == 2)};
  }
  return Entries;
}

constexpr std::array<TCopyEntry, 256> kCopyEntries = BuildCopyEntries();

// A whole copy in one lookup of the 12 stream bits after its flag, where
// its length code, extra bits and distance code fit in them (most copies
// of text and data do), for one dictionary size: the length, the high
// distance bits, the copy's bits in all (low distance bits included, at
// most 1 + 12 + 6 = 19) and the number of low distance bits. Bits 0 marks a
// copy that needs the lookups above. 16 KiB a dictionary size.
constexpr unsigned kCopyIndexBits = 12;
struct TWholeCopy {
  uint16_t Length;
  uint8_t High;
  uint8_t Bits : 5;
  uint8_t Low : 3;
};
using TWholeCopies = std::array<TWholeCopy, (1u << kCopyIndexBits)>;

constexpr TWholeCopies BuildWholeCopies(unsigned DictBits) {
  TWholeCopies Copies{};
  for (unsigned I = 0; I < Copies.size(); ++I) {
    const uint64_t B = uint64_t{I} << 1 | 1; // the flag, then the bits looked at
    const TCopyEntry L = kCopyEntries[B & 0xff];
    const TEntry D = kDistanceTable[(B >> L.Skip) & 0xff];
    const unsigned Used = L.Skip + D.Bits;
    if (Used > 1 + kCopyIndexBits)
      continue;
    const unsigned Length = L.Base + static_cast<unsigned>((B >> L.CodeBits) & L.ExtraMask);
    const unsigned Low = L.Two ? 2 : DictBits;
    Copies[I] = {static_cast<uint16_t>(Length), D.Symbol, static_cast<uint8_t>(Used + Low),
                 static_cast<uint8_t>(Low)};
  }
  return Copies;
}

// For dictionary bits 4, 5 and 6.
constexpr TWholeCopies kWholeCopies[3] = {BuildWholeCopies(4), BuildWholeCopies(5),
                                          BuildWholeCopies(6)};

// ASCII mode: any one literal token by the 13 bits after its flag, as a
// 16-bit word: the bits of flag and code (lower byte) and the byte. At 16 KiB
// the table stays in the first-level cache beside the copies' table, which
// matters more than taking two short codes a lookup: each lookup is a load
// that the next token waits for, and a larger table of pairs makes most of
// them wait for the second-level cache. It is indexed by the stream bits
// with the flag, 0, still in place, taken as a byte offset into the table,
// so that a lookup is one mask and one load, and its word shifts the bits
// on as it is (a 64-bit shift takes only the count's low 6 bits).
constexpr uint64_t kTokenOffsetMask = (1u << 14) - 2;

constexpr std::array<uint16_t, 8192> BuildTokens() {
  std::array<uint16_t, 8192> Tokens{};
  for (unsigned I = 0; I < Tokens.size(); ++I)
    Tokens[I] = static_cast<uint16_t>((1u + kLiteralTable[I].Bits) | kLiteralTable[I].Symbol << 8);
  return Tokens;
}

constexpr std::array<uint16_t, 8192> kLiteralTokens = BuildTokens();

// Binary mode: the flag bits of six literal tokens in a row (9 bits each),
// and a stop bit past them.
constexpr uint64_t kSixFlags = 1ull | 1ull << 9 | 1ull << 18 | 1ull << 27 | 1ull << 36 | 1ull << 45;
constexpr uint64_t kSixStop = 1ull << 54;
// And the bits of their bytes.
constexpr uint64_t kSixBytes = (kSixFlags * 0x1fe) & ((1ull << 54) - 1);
static_assert(kSixBytes == 0x003FDFEFF7FBFDFEull);

// A copy of a distance below 8 moves whole 8-byte words: after the first
// word the pattern repeats every Distance bytes, so a word may be taken
// from the largest multiple of Distance back that is at most 8 and at most
// what is in place.
constexpr uint8_t kStride[8] = {0, 8, 8, 6, 8, 5, 6, 7};

//===- Decoding -----------------------------------------------------------===//

static_assert(std::endian::native == std::endian::little,
              "the bit buffer takes input words as little-endian loads");

// The fast path reads fewer than this many input bytes per step (up to
// four refills of one 8-byte load each, two for literals and two for a
// copy that one lookup does not resolve; each takes at most 7 bytes, so
// the last load ends within 29) ...
constexpr unsigned kInputMargin = 32;
// ... and writes at most this many bytes past where the step begins: an
// 8-byte store of literals, then a copy whose last word may end 15 bytes
// past it.
constexpr unsigned kOverrun = 16;
constexpr unsigned kStepRoom = 8 + kMaxLength + kOverrun;

inline uint64_t Load64(const unsigned char *P) {
  uint64_t Word;
  std::memcpy(&Word, P, 8);
  return Word;
}

inline void Move8(unsigned char *To, const unsigned char *From) {
  uint64_t Word = Load64(From);
  std::memcpy(To, &Word, 8);
}

// Repeats Length bytes from Distance back in whole 8-byte words; the last
// word may write up to 15 bytes past the copy.
inline void CopyWords(unsigned char *To, unsigned Distance, unsigned Length) {
  unsigned char *const End = To + Length;
  if (Distance >= 8) {
    // Each word reads only bytes already in place.
    const unsigned char *From = To - Distance;
    Move8(To, From);
    Move8(To + 8, From + 8);
    for (To += 16, From += 16; To < End; To += 8, From += 8)
      Move8(To, From);
  } else if (Distance == 1) {
    uint64_t Word = To[-1] * 0x0101010101010101ull;
    do {
      std::memcpy(To, &Word, 8);
      To += 8;
    } while (To < End);
  } else {
    // The first word puts Distance bytes in place; each further one at
    // least as many again, up to 8.
    unsigned char *const First = To;
    Move8(To, To - Distance);
    To += Distance;
    while (To < End) {
      unsigned Step = static_cast<unsigned>(To - First);
      Step = Step < kStride[Distance] ? Step : kStride[Distance];
      Move8(To, To - Step);
      To += Step;
    }
  }
}

// Tokens without a bounds check each: as long as at least kInputMargin
// input bytes and kStepRoom bytes of output room are left, every step has
// the bits it needs and room for what it writes. The bit buffer is topped
// up without a branch; the bits above Count then hold the stream's next
// bits, not zeros. Returns More when a limit is reached. The two modes
// stay two functions, so that neither's registers and code layout follow
// from the other's loop.
template <bool Ascii>
[[gnu::noinline]] TStep FastSteps(TCursor &C, unsigned DictBits, const unsigned char *InStop,
                                  const unsigned char *OutStop) {
  const unsigned char *In = C.In;
  uint64_t Bits = C.Bits;
  unsigned Count = C.Count;
  unsigned char *Out = C.Out;
  const unsigned char *const Start = C.Start;
  const TWholeCopies &Copies = kWholeCopies[DictBits - 4];
  TStep Result = TStep::More;
  auto Refill = [&] {
    Bits |= Load64(In) << Count;
    In += (63 - Count) >> 3;
    Count |= 56; // 56 to 63 bits
  };
  auto Drop = [&](unsigned Used) {
    Bits >>= Used;
    Count -= Used;
  };
  // ASCII mode keeps at least 37 bits in the buffer from step to step
  // (below), so that a step begins without waiting for a load of input.
  if constexpr (Ascii)
    Refill();
  while (In < InStop && Out < OutStop) {
    if constexpr (!Ascii) {
      Refill();
      // Up to six literals at once: the bytes of all six are stored, and
      // the output moves on by those before the first flag that is 1. The
      // position of that flag is the number of bits they take.
      unsigned Skip = static_cast<unsigned>(std::countr_zero((Bits & kSixFlags) | kSixStop));
#ifdef __BMI2__
      uint64_t Bytes = _pext_u64(Bits, kSixBytes);
#else
      uint64_t Bytes = ((Bits >> 1) & 0xff) | ((Bits >> 2) & 0xff00) | ((Bits >> 3) & 0xff0000) |
                       ((Bits >> 4) & 0xff000000) | ((Bits >> 5) & 0xff00000000) |
                       ((Bits >> 6) & 0xff0000000000);
#endif
      std::memcpy(Out, &Bytes, 8);
      Out += (Skip * 57) >> 9; // Skip / 9 for Skip up to 54
      Drop(Skip);
      if (Skip == 54)
        continue;
      // Past four literals the copy's bits may not all be there.
      if (Skip > 36)
        Refill();
    } else {
      // A literal a lookup; a copy's flag leaves the bits as they are. A
      // stream of text is mostly copies after copies: the first token's
      // flag is there before any lookup, so a copy goes to its own lookup
      // at once and does not wait for one of literals. Up to four literals
      // a step, the second and the fourth with a refill, so that the copy
      // after them finds its bits (at most 19 for one lookup) in the
      // buffer, and the next step its 37. A refill goes beside the lookup,
      // which takes its 14 bits from those already there.
      const auto *Tokens = reinterpret_cast<const unsigned char *>(kLiteralTokens.data());
      auto Lookup = [&](bool Refilling) {
        uint16_t Token;
        std::memcpy(&Token, Tokens + (Bits & kTokenOffsetMask), 2);
        if (Refilling)
          Refill();
        *Out++ = static_cast<unsigned char>(Token >> 8);
        Bits >>= Token & 63;
        Count -= Token & 0xff;
      };
      if (!(Bits & 1)) {
        Lookup(false); // at least 23 bits left
        if (!(Bits & 1)) {
          Lookup(true); // at least 42
          if (!(Bits & 1)) {
            Lookup(false); // at least 28
            if (!(Bits & 1)) {
              Lookup(true); // at least 42
              if (!(Bits & 1))
                continue;
            }
          }
        }
      }
    }
    // A copy: at most 1 + 7 + 8 + 8 + 6 = 30 bits, most of them resolved
    // by one lookup of at most 19 bits, which the literals before it have
    // left in the bit buffer (at least 20 in binary mode, 23 in ASCII
    // mode): the copy need not wait for another load of input. In ASCII
    // mode the refill for the next step goes beside that lookup. The other
    // case refills first; there each lookup's bits are dropped at once, so
    // that the next lookup need not wait for the values; those are taken
    // from the bits as they were.
    unsigned Length, Distance;
    if (const TWholeCopy W = Copies[(Bits >> 1) & ((1u << kCopyIndexBits) - 1)]; W.Bits)
        [[likely]] {
      const uint64_t LowBits = Bits >> (W.Bits - W.Low);
      if constexpr (Ascii)
        Refill(); // at least 56 - 19 = 37 bits left
      Bits >>= W.Bits;
      Count -= W.Bits;
      Length = W.Length;
      Distance =
          (unsigned{W.High} << W.Low) + static_cast<unsigned>(LowBits & ((1u << W.Low) - 1)) + 1;
    } else {
      Refill();
      const TCopyEntry L = kCopyEntries[Bits & 0xff];
      Length = L.Base + static_cast<unsigned>((Bits >> L.CodeBits) & L.ExtraMask);
      if (Length == kEndLength) {
        Result = TStep::End;
        break;
      }
      Bits >>= L.Skip;
      const TEntry D = kDistanceTable[Bits & 0xff];
      const unsigned Low = L.Two ? 2 : DictBits;
      Bits >>= D.Bits;
      Distance = (unsigned{D.Symbol} << Low) + static_cast<unsigned>(Bits & ((1u << Low) - 1)) + 1;
      Bits >>= Low;
      Count -= L.Skip + D.Bits + Low;
      if constexpr (Ascii)
        Refill();
    }
    if (Distance > static_cast<size_t>(Out - Start)) {
      Result = TStep::Bad;
      break;
    }
    CopyWords(Out, Distance, Length);
    Out += Length;
  }
  C.In = In;
  C.Bits = Bits;
  C.Count = Count;
  C.Out = Out;
  return Result;
}

} // namespace
