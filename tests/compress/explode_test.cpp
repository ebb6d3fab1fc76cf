//===- tests/compress/explode_test.cpp - libdclexplode.so behaviour -------===//
//
// Loads libdclexplode.so from the test's own directory with dlopen, as the
// program does (and, built a second time, libdclexplode_portable.so, the
// library that never takes the fast path built for BMI2), and checks it against streams made by an
// independent implementation (fixtures/), the format's published example, streams built here bit by
// bit, and damaged input.
//
//===----------------------------------------------------------------------===//
#include "dclexplode.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

const fs::path kDataDir = HV_COMPRESS_TEST_DIR;

dcl_explode_fn LoadExplode() {
  static dcl_explode_fn Fn = [] {
    fs::path Lib = fs::read_symlink("/proc/self/exe").parent_path() / HV_EXPLODE_LIBRARY;
    void *Handle = dlopen(Lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    return Handle ? reinterpret_cast<dcl_explode_fn>(dlsym(Handle, "explode")) : nullptr;
  }();
  return Fn;
}

dcl_explode_buffer_fn LoadExplodeBuffer() {
  static dcl_explode_buffer_fn Fn = [] {
    fs::path Lib = fs::read_symlink("/proc/self/exe").parent_path() / HV_EXPLODE_LIBRARY;
    void *Handle = dlopen(Lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    return Handle ? reinterpret_cast<dcl_explode_buffer_fn>(dlsym(Handle, "explode_buffer"))
                  : nullptr;
  }();
  return Fn;
}

TBytes ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  EXPECT_TRUE(In.good()) << Path;
  return TBytes(std::istreambuf_iterator<char>(In), {});
}

// One call of explode over an in-memory stream, delivered Chunk bytes per
// read (0: as much as asked for).
struct TRun {
  const TBytes *In = nullptr;
  size_t Chunk = 0;
  size_t Offset = 0;
  TBytes Out;
  const char *Work = nullptr;
  bool OutsideWorkArea = false; // a callback buffer outside the work area
  unsigned ReadsAfterEnd = 0;   // read calls after one returned 0
  bool Ended = false;
};

bool InsideWork(const TRun &R, const char *Buf, unsigned Size) {
  return Buf >= R.Work && Buf + Size <= R.Work + DCL_EXPLODE_WORK_SIZE;
}

unsigned ReadCb(char *Buf, unsigned *Size, void *Param) {
  TRun &R = *static_cast<TRun *>(Param);
  R.ReadsAfterEnd += R.Ended;
  R.OutsideWorkArea |= !InsideWork(R, Buf, *Size);
  size_t N = std::min<size_t>(*Size, R.In->size() - R.Offset);
  if (R.Chunk)
    N = std::min(N, R.Chunk);
  std::copy_n(R.In->begin() + static_cast<std::ptrdiff_t>(R.Offset), N, Buf);
  R.Offset += N;
  R.Ended = N == 0;
  return static_cast<unsigned>(N);
}

void WriteCb(char *Buf, unsigned *Size, void *Param) {
  TRun &R = *static_cast<TRun *>(Param);
  R.OutsideWorkArea |= !InsideWork(R, Buf, *Size) || *Size == 0;
  R.Out.insert(R.Out.end(), Buf, Buf + *Size);
}

struct TResult {
  unsigned Code;
  TBytes Out;
};

TResult Expand(const TBytes &In, size_t Chunk = 0) {
  dcl_explode_fn Explode = LoadExplode();
  if (!Explode) {
    ADD_FAILURE() << "libdclexplode.so or its symbol explode not found: " << dlerror();
    return {~0u, {}};
  }
  // Odd placement, so the library cannot rely on an aligned work area.
  std::vector<char> Work(DCL_EXPLODE_WORK_SIZE + 1);
  TRun R;
  R.In = &In;
  R.Chunk = Chunk;
  R.Work = Work.data() + 1;
  unsigned Code = Explode(ReadCb, WriteCb, Work.data() + 1, &R);
  EXPECT_FALSE(R.OutsideWorkArea) << "callback buffer outside the work area, or empty write";
  EXPECT_EQ(R.ReadsAfterEnd, 0u) << "input read again after its end";
  return {Code, std::move(R.Out)};
}

// One call of explode_buffer with room for Room bytes, in a buffer of
// exactly that size, so that a write past it is seen by the sanitizers.
TResult ExpandInto(const TBytes &In, size_t Room) {
  dcl_explode_buffer_fn ExplodeBuffer = LoadExplodeBuffer();
  if (!ExplodeBuffer) {
    ADD_FAILURE() << "libdclexplode.so or its symbol explode_buffer not found: " << dlerror();
    return {~0u, {}};
  }
  std::vector<char> Input(In.begin(), In.end());
  std::unique_ptr<char[]> Out(new char[Room ? Room : 1]);
  size_t Size = Room;
  unsigned Code = ExplodeBuffer(Input.data(), Input.size(), Out.get(), &Size);
  EXPECT_LE(Size, Room);
  return {Code, TBytes(Out.get(), Out.get() + std::min(Size, Room))};
}

// The whole stream expands to Expected, streamed with reads of any size
// and of Chunk bytes, and with InMemory also into room for exactly it.
void ExpectExpandsTo(const TBytes &Stream, const TBytes &Expected, size_t Chunk, bool InMemory) {
  for (size_t Size : {size_t{0}, Chunk}) {
    SCOPED_TRACE("reads of " + std::to_string(Size) + " bytes (0: any)");
    TResult R = Expand(Stream, Size);
    EXPECT_EQ(R.Code, unsigned{DCL_OK});
    EXPECT_EQ(R.Out.size(), Expected.size());
    EXPECT_TRUE(R.Out == Expected);
  }
  if (!InMemory)
    return;
  TResult Direct = ExpandInto(Stream, Expected.size());
  EXPECT_EQ(Direct.Code, unsigned{DCL_OK});
  EXPECT_TRUE(Direct.Out == Expected);
}

bool IsPrefix(const TBytes &Part, const TBytes &Whole) {
  return Part.size() <= Whole.size() && std::equal(Part.begin(), Part.end(), Whole.begin());
}

// Every committed fixture: the originals in both literal modes with all
// three dictionary sizes, as node-pkware wrote them (see make-fixtures).
struct TFixture {
  std::string Name;
  TBytes Stream;
  TBytes Original;
};

const std::vector<TFixture> &Fixtures() {
  static const std::vector<TFixture> All = [] {
    std::vector<TFixture> List;
    for (const char *Original : {"text.txt", "binary.bin", "repeats.bin", "empty"})
      for (const char *Mode : {"binary", "ascii"})
        for (const char *Dict : {"1024", "2048", "4096"}) {
          std::string Name = std::string(Original) + "." + Mode + "-" + Dict + ".imp";
          List.push_back({Name, ReadFile(kDataDir / "fixtures" / Name),
                          ReadFile(kDataDir / "originals" / Original)});
        }
    return List;
  }();
  return All;
}

//===- A writer of streams, bit by bit, for the tests' own streams ---------===//

class TBitWriter {
public:
  TBitWriter(unsigned Mode, unsigned DictBits)
      : Out{static_cast<unsigned char>(Mode), static_cast<unsigned char>(DictBits)},
        Dict(DictBits) {}

  void Literal(unsigned char Byte) {
    Put(0, 1);
    Put(Byte, 8);
  }
  // A literal of an ASCII-mode stream: its code from the format's table of
  // code lengths, the codes assigned in order of length and, within one
  // length, of byte value. The table is written out here rather than taken
  // from the decoder's, so that a fault in either shows against the other.
  void AsciiLiteral(unsigned char Byte) {
    static const unsigned char Bits[256] = {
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
    unsigned Canonical = 0, Next = 0;
    for (unsigned Size = 1; Size <= 13; ++Size, Next <<= 1)
      for (unsigned B = 0; B < 256; ++B)
        if (Bits[B] == Size) {
          if (B == Byte)
            Canonical = Next;
          ++Next;
        }
    Put(0, 1);
    for (unsigned I = Bits[Byte]; I-- > 0;)
      Put(((Canonical >> I) & 1u) ^ 1u, 1);
  }
  // Only the codes these tests use: lengths 2, 3 and 518 and the high
  // distance parts 0 ("11") and 63 ("00000000").
  void Copy(unsigned Length, unsigned Distance) {
    Put(1, 1);
    if (Length == 2)
      Code("101");
    else if (Length == 3)
      Code("11");
    else {
      Code("0000000"); // lengths 264 to 519, then 8 extra bits
      Put(Length - 264, 8);
    }
    unsigned Low = Length == 2 ? 2 : Dict;
    unsigned High = (Distance - 1) >> Low;
    Code(High == 0 ? "11" : "00000000");
    Put((Distance - 1) & ((1u << Low) - 1), Low);
  }
  // Any length, with a distance whose high part is 0.
  void CopyAny(unsigned Length, unsigned Distance) {
    // The length codes' bits and bases in symbol order; the codes are the
    // canonical ones for these lengths.
    static const unsigned Bits[16] = {3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
    static const unsigned Base[17] = {2,  3,  4,  5,  6,  7,   8,   9,  10,
                                      12, 16, 24, 40, 72, 136, 264, 520};
    unsigned Symbol = 0;
    while (Length >= Base[Symbol + 1])
      ++Symbol;
    unsigned Canonical = 0, Next = 0;
    for (unsigned Size = 1; Size <= 7; ++Size, Next <<= 1)
      for (unsigned S = 0; S < 16; ++S)
        if (Bits[S] == Size && S == Symbol)
          Canonical = Next++;
        else if (Bits[S] == Size)
          ++Next;
    Put(1, 1);
    for (unsigned I = Bits[Symbol]; I-- > 0;)
      Put(((Canonical >> I) & 1u) ^ 1u, 1);
    unsigned Extra = 0;
    while ((1u << Extra) < Base[Symbol + 1] - Base[Symbol])
      ++Extra;
    Put(Length - Base[Symbol], Extra);
    unsigned Low = Length == 2 ? 2 : Dict;
    Code("11");
    Put(Distance - 1, Low);
  }
  TBytes End() {
    Put(1, 1);
    Code("0000000");
    Put(255, 8);
    if (Count)
      Out.push_back(static_cast<unsigned char>(Acc));
    return Out;
  }

private:
  void Put(unsigned Value, unsigned Bits) {
    for (unsigned I = 0; I < Bits; ++I) {
      Acc |= ((Value >> I) & 1u) << Count;
      if (++Count == 8) {
        Out.push_back(static_cast<unsigned char>(Acc));
        Acc = Count = 0;
      }
    }
  }
  void Code(const char *Bits) {
    for (; *Bits; ++Bits)
      Put(*Bits == '1', 1);
  }

  TBytes Out;
  unsigned Dict;
  unsigned Acc = 0, Count = 0;
};

// What a stream of literals and copies expands to, one byte at a time.
void Repeat(TBytes &Out, unsigned Length, unsigned Distance) {
  for (unsigned I = 0; I < Length; ++I)
    Out.push_back(Out[Out.size() - Distance]);
}

//===- Tests --------------------------------------------------------------===//

TEST(Explode, FixturesExpandToTheirOriginalsWhateverTheReadSize) {
  for (const TFixture &F : Fixtures()) {
    for (size_t Chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(F.Name + ", read size " + std::to_string(Chunk));
      TResult R = Expand(F.Stream, Chunk);
      EXPECT_EQ(R.Code, unsigned{DCL_OK});
      EXPECT_TRUE(R.Out == F.Original)
          << "got " << R.Out.size() << " bytes of " << F.Original.size();
    }
  }
}

TEST(Explode, PublishedExampleExpands) {
  TResult R = Expand({0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f});
  EXPECT_EQ(R.Code, unsigned{DCL_OK});
  EXPECT_EQ(std::string(R.Out.begin(), R.Out.end()), "AIAIAIAIAIAIA");
}

TEST(Explode, HeaderFaults) {
  struct TCase {
    TBytes Stream;
    unsigned Code;
  };
  const TCase Cases[] = {
      {{}, DCL_BAD_DATA},     // no header
      {{0x00}, DCL_BAD_DATA}, // half a header
      {{0x00, 0x03, 0x01, 0xff}, DCL_BAD_DICTIONARY},
      {{0x01, 0x07, 0x01, 0xff}, DCL_BAD_DICTIONARY},
      {{0x00, 0x00}, DCL_BAD_DICTIONARY},
      {{0x02, 0x06, 0x01, 0xff}, DCL_BAD_MODE},
      {{0xff, 0x04, 0x01, 0xff}, DCL_BAD_MODE},
      {{0x07, 0x09}, DCL_BAD_DICTIONARY}, // both bad: the dictionary first
      {{0x00, 0x06}, DCL_BAD_DATA},       // no end code
  };
  for (const TCase &C : Cases) {
    TResult R = Expand(C.Stream);
    EXPECT_EQ(R.Code, C.Code) << "stream of " << C.Stream.size() << " bytes";
    EXPECT_TRUE(R.Out.empty());
  }
}

TEST(Explode, MissingCallbackOrWorkAreaAborts) {
  dcl_explode_fn Explode = LoadExplode();
  ASSERT_NE(Explode, nullptr);
  std::vector<char> Work(DCL_EXPLODE_WORK_SIZE);
  TBytes In{0x00, 0x04, 0x01, 0xff};
  TRun R;
  R.In = &In;
  R.Work = Work.data();
  EXPECT_EQ(Explode(nullptr, WriteCb, Work.data(), &R), unsigned{DCL_ABORT});
  EXPECT_EQ(Explode(ReadCb, nullptr, Work.data(), &R), unsigned{DCL_ABORT});
  EXPECT_EQ(Explode(ReadCb, WriteCb, nullptr, &R), unsigned{DCL_ABORT});
  EXPECT_EQ(R.Offset, 0u);
}

// A stream cut short is bad data, and what was decoded before the cut is
// written. The end code takes the last 16 bits, so any cut of two bytes or
// more falls before it.
TEST(Explode, TruncatedStreamsWriteWhatTheyDecodedAndFail) {
  for (const TFixture &F : Fixtures()) {
    std::vector<size_t> Cuts{F.Stream.size() - 2, F.Stream.size() - 3};
    for (size_t Keep = 0; Keep + 3 < F.Stream.size(); Keep += 1 + Keep / 3)
      Cuts.push_back(Keep);
    for (size_t Keep : Cuts) {
      SCOPED_TRACE(F.Name + " cut to " + std::to_string(Keep));
      TBytes Cut(F.Stream.begin(), F.Stream.begin() + static_cast<std::ptrdiff_t>(Keep));
      TResult R = Expand(Cut, 5);
      EXPECT_EQ(R.Code, unsigned{DCL_BAD_DATA});
      EXPECT_TRUE(IsPrefix(R.Out, F.Original));
    }
  }
}

// Damaged streams end with 0 or 3, never anything else, never out of
// bounds (the sanitizer build watches), and the same way whether the input
// arrives at once or a byte at a time.
TEST(Explode, CorruptedStreamsFailCleanlyAndConsistently) {
  std::mt19937 Rng(8185);
  for (const TFixture &F : Fixtures()) {
    for (int Round = 0; Round < 40; ++Round) {
      TBytes Bad = F.Stream;
      std::uniform_int_distribution<size_t> At(0, Bad.size() - 1);
      for (int Flip = 0; Flip <= Round % 4; ++Flip)
        Bad[At(Rng)] ^= static_cast<unsigned char>(1u << (Rng() % 8));
      TResult Whole = Expand(Bad);
      TResult Bytewise = Expand(Bad, 1);
      SCOPED_TRACE(F.Name + ", round " + std::to_string(Round));
      EXPECT_TRUE(Whole.Code <= DCL_BAD_DATA) << Whole.Code;
      EXPECT_EQ(Whole.Code, Bytewise.Code);
      EXPECT_TRUE(Whole.Out == Bytewise.Out);
    }
  }
}

// Copies at the edges of the distance rules: the farthest distance of each
// kind is fine once that much was decoded, one byte more is bad data.
TEST(Explode, CopyDistancesAreCheckedAgainstDecodedData) {
  struct TCase {
    unsigned DictBits, Literals, Length, Distance;
    bool Valid;
  };
  const TCase Cases[] = {
      {4, 0, 3, 1, false},  // a copy before any byte
      {4, 1, 518, 1, true}, // run of one byte
      {4, 1, 3, 2, false},         {4, 4, 2, 4, true},
      {4, 255, 2, 256, false}, // length 2: two low bits, up to 256 back
      {4, 256, 2, 256, true},      {4, 1024, 518, 1024, true},
      {5, 2047, 3, 2048, false},   {5, 2048, 3, 2048, true},
      {6, 4095, 518, 4096, false}, {6, 4096, 518, 4096, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE("dict " + std::to_string(C.DictBits) + ", length " + std::to_string(C.Length) +
                 ", distance " + std::to_string(C.Distance) + " after " +
                 std::to_string(C.Literals));
    TBitWriter W(0, C.DictBits);
    TBytes Expected;
    for (unsigned I = 0; I < C.Literals; ++I) {
      Expected.push_back(static_cast<unsigned char>(I * 7 + I / 256));
      W.Literal(Expected.back());
    }
    W.Copy(C.Length, C.Distance);
    if (C.Valid)
      Repeat(Expected, C.Length, C.Distance);
    TResult R = Expand(W.End());
    EXPECT_EQ(R.Code, C.Valid ? unsigned{DCL_OK} : unsigned{DCL_BAD_DATA});
    EXPECT_TRUE(R.Out == Expected);
  }
}

// More than the export's 8 MiB page buffer, with the longest copies at the
// nearest and farthest distances: all of it passes through the work area.
TEST(Explode, LargeOutputStreamsThroughTheWorkArea) {
  std::mt19937 Rng(42);
  TBitWriter W(0, 6);
  TBytes Expected;
  for (int I = 0; I < 4096; ++I) {
    Expected.push_back(static_cast<unsigned char>(Rng()));
    W.Literal(Expected.back());
  }
  while (Expected.size() < (9u << 20)) {
    unsigned Kind = Rng() % 6;
    unsigned Length = Kind < 3 ? 518 : Kind == 3 ? 3 : 2;
    unsigned Distance = Kind == 0 ? 4096 : Kind == 5 ? 256 : 1 + Rng() % (Length == 2 ? 4 : 64);
    if (Kind == 4) {
      Expected.push_back(static_cast<unsigned char>(Rng()));
      W.Literal(Expected.back());
      continue;
    }
    W.Copy(Length, Distance);
    Repeat(Expected, Length, Distance);
  }
  ExpectExpandsTo(W.End(), Expected, 1, false);
}

// The decoder for data in memory gives what the streamed one gives, for
// whole, damaged and cut streams, as long as the room suffices; one byte
// less room is DCL_OUTPUT_FULL with what fitted.
TEST(Explode, BufferEntryMatchesTheStream) {
  std::mt19937 Rng(4096);
  std::vector<std::pair<std::string, TBytes>> Streams;
  for (const TFixture &F : Fixtures()) {
    Streams.push_back({F.Name, F.Stream});
    for (int Round = 0; Round < 8; ++Round) {
      TBytes Bad = F.Stream;
      if (Round % 2 && Bad.size() > 4)
        Bad.resize(Rng() % Bad.size());
      else if (!Bad.empty())
        Bad[Rng() % Bad.size()] ^= static_cast<unsigned char>(1u << (Rng() % 8));
      Streams.push_back({F.Name + " damaged " + std::to_string(Round), Bad});
    }
  }
  for (const auto &[Name, Stream] : Streams) {
    SCOPED_TRACE(Name);
    TResult Streamed = Expand(Stream);
    TResult Exact = ExpandInto(Stream, Streamed.Out.size());
    EXPECT_EQ(Exact.Code, Streamed.Code);
    EXPECT_TRUE(Exact.Out == Streamed.Out);
    TResult Roomy = ExpandInto(Stream, Streamed.Out.size() + 5000);
    EXPECT_EQ(Roomy.Code, Streamed.Code);
    EXPECT_TRUE(Roomy.Out == Streamed.Out);
    if (Streamed.Code == DCL_OK && !Streamed.Out.empty()) {
      TResult Short = ExpandInto(Stream, Streamed.Out.size() - 1);
      EXPECT_EQ(Short.Code, unsigned{DCL_OUTPUT_FULL});
      EXPECT_TRUE(IsPrefix(Short.Out, Streamed.Out));
    }
  }
  dcl_explode_buffer_fn ExplodeBuffer = LoadExplodeBuffer();
  ASSERT_NE(ExplodeBuffer, nullptr);
  char Byte = 0;
  size_t Size = 1;
  EXPECT_EQ(ExplodeBuffer(nullptr, 4, &Byte, &Size), unsigned{DCL_ABORT});
  EXPECT_EQ(ExplodeBuffer(&Byte, 1, &Byte, nullptr), unsigned{DCL_ABORT});
  EXPECT_EQ(ExplodeBuffer(&Byte, 1, nullptr, &Size), unsigned{DCL_ABORT});
}

// Copies of every short distance (the word-wise repeats of a pattern of 1
// to 15 bytes) at every length from 2 to 40 and the longest, streamed and
// in memory.
TEST(Explode, ShortDistanceCopiesOfEveryLength) {
  TBitWriter W(0, 4);
  TBytes Expected;
  for (unsigned Distance = 1; Distance <= 15; ++Distance)
    for (unsigned Length = 2; Length <= 40 || Length == 41; ++Length) {
      unsigned Copy = Length == 41 ? 518 : Length;
      if (Copy == 2 && Distance > 4) // length 2 reaches 256 back at most; this writer 4
        continue;
      for (unsigned I = 0; I < Distance; ++I) {
        Expected.push_back(static_cast<unsigned char>(Expected.size() * 31 + Length));
        W.Literal(Expected.back());
      }
      W.CopyAny(Copy, Distance);
      Repeat(Expected, Copy, Distance);
    }
  ExpectExpandsTo(W.End(), Expected, 3, true);
}

// ASCII mode: every ordered pair of byte values as a run of two literals
// (codes of 4 to 13 bits, so pairs of every combined size), then runs of 1
// to 9 literals, each run ended by a copy, then the longest literals before
// the longest copy; in every dictionary size, streamed and in memory.
TEST(Explode, AsciiLiteralRunsOfEveryPairOfBytes) {
  for (unsigned DictBits : {4u, 5u, 6u}) {
    SCOPED_TRACE("dictionary bits " + std::to_string(DictBits));
    TBitWriter W(1, DictBits);
    TBytes Expected;
    auto Run = [&](const TBytes &Bytes, unsigned Index) {
      for (unsigned char Byte : Bytes) {
        Expected.push_back(Byte);
        W.AsciiLiteral(Byte);
      }
      unsigned Length = 2 + Index % 12, Distance = 1 + Index % (Length == 2 ? 4 : 16);
      W.CopyAny(Length, Distance);
      Repeat(Expected, Length, Distance);
    };
    for (unsigned Pair = 0; Pair < 65536; ++Pair)
      Run({static_cast<unsigned char>(Pair >> 8), static_cast<unsigned char>(Pair)}, Pair);
    // Mostly text, now and then a byte of any value.
    std::mt19937 Rng(DictBits);
    for (unsigned Index = 0; Index < 20000; ++Index) {
      TBytes Bytes(1 + Index % 9);
      for (unsigned char &Byte : Bytes)
        Byte = static_cast<unsigned char>(Rng() % 8 ? 32 + Rng() % 95 : Rng() % 256);
      Run(Bytes, Index);
    }
    // The longest tokens back to back, at every bit position: two literals
    // of 13-bit codes, then a copy of the longest length and the farthest
    // distance (30 bits with the largest dictionary).
    for (unsigned Shift = 0; Shift < 64; ++Shift) {
      Run(TBytes(Shift % 16, ' '), Shift);
      for (unsigned char Byte : {0x80, 0x81}) {
        Expected.push_back(Byte);
        W.AsciiLiteral(Byte);
      }
      W.Copy(518, 64u << DictBits);
      Repeat(Expected, 518, 64u << DictBits);
    }
    ExpectExpandsTo(W.End(), Expected, 7, true);
  }
}

} // namespace
