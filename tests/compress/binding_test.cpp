//===- tests/compress/binding_test.cpp - The explode binding over real data ===//
//
// The binding loads libdclexplode.so from the test program's directory, as
// the exporter does from its own, and expands streams made by an independent
// implementation of the format (fixtures/): streamed from a file as the
// export reads an object, and in memory. The missing-library case runs in a
// child process of its own, since the library is loaded once per process,
// and hides the library from dlopen there (tests/support/host_faults.h).
//
//===----------------------------------------------------------------------===//
#include "compress/compress.h"
#include "tests/support/host_faults.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<char>;

const fs::path kDataDir = HV_COMPRESS_TEST_DIR;

TBytes ReadBytes(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  EXPECT_TRUE(In.good()) << Path;
  return TBytes(std::istreambuf_iterator<char>(In), {});
}

void WriteBytes(const fs::path &Path, const TBytes &Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  ASSERT_TRUE(Out.good()) << Path;
}

// A streamed expansion as the export makes one: the stream read from a file
// in the pieces the library asks for, the expansion gathered as it comes.
struct TFileStream {
  std::FILE *Source = nullptr;
  TBytes Out;
  int Writes = 0;
};

unsigned ReadFile(char *Buf, unsigned *Size, void *Param) {
  return static_cast<unsigned>(
      std::fread(Buf, 1, *Size, static_cast<TFileStream *>(Param)->Source));
}

void WriteOut(char *Buf, unsigned *Size, void *Param) {
  TFileStream &S = *static_cast<TFileStream *>(Param);
  S.Out.insert(S.Out.end(), Buf, Buf + *Size);
  ++S.Writes;
}

// Expands the file at Path: the status, the expansion in Out.
Status ExplodeFileAt(const fs::path &Path, TBytes &Out) {
  TFileStream S;
  S.Source = std::fopen(Path.c_str(), "rb");
  EXPECT_NE(S.Source, nullptr) << Path;
  if (!S.Source)
    return -1;
  Status Code = ExplodeStream(ReadFile, WriteOut, &S);
  std::fclose(S.Source);
  Out = std::move(S.Out);
  return Code;
}

class ExplodeStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    char Template[] = "/tmp/hvbinding.XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    Source = Dir / "object.mdz";
  }
  void TearDown() override { fs::remove_all(Dir); }

  fs::path Dir, Source;
};

// Every literal mode and dictionary size, against the original bytes.
TEST_F(ExplodeStreamTest, FixturesExpandToTheirOriginals) {
  const char *const Fixtures[] = {
      "text.txt.ascii-4096",    "text.txt.binary-1024",   "binary.bin.ascii-1024",
      "binary.bin.binary-2048", "repeats.bin.ascii-2048", "repeats.bin.binary-4096",
  };
  for (const std::string Name : Fixtures) {
    SCOPED_TRACE(Name);
    const TBytes Original = ReadBytes(kDataDir / "originals" / Name.substr(0, Name.rfind('.')));
    TBytes Out{'x'};
    ASSERT_EQ(ExplodeFileAt(kDataDir / "fixtures" / (Name + ".imp"), Out), 0);
    EXPECT_EQ(Out, Original);
  }
}

// Streams that are no whole implode stream: the library's errors 1 to 4 are
// 15 to 18, and what was decoded before the error was written. A stream of
// nothing is whole, with nothing written: the caller decides what an empty
// expansion is.
TEST_F(ExplodeStreamTest, DamagedStreamsFailWithTheirStatus) {
  const TBytes Text = ReadBytes(kDataDir / "fixtures" / "text.txt.binary-2048.imp");
  struct TCase {
    const char *Name;
    TBytes Bytes;
    Status Expected;
    bool SomethingWritten;
  } const Cases[] = {
      {"dictionary byte 7", {0, 7, 0, 0, 0, 0}, 15, false},
      {"dictionary byte 3", {1, 3, 0, 0, 0, 0}, 15, false},
      {"literal mode 2", {2, 6, 0, 0, 0, 0}, 16, false},
      {"plain text", {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, 15, false},
      {"empty file", {}, 17, false},
      {"stream cut in half", TBytes(Text.begin(), Text.begin() + Text.size() / 2), 17, true},
      {"stream of nothing", ReadBytes(kDataDir / "fixtures" / "empty.binary-1024.imp"), 0, false},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteBytes(Source, Case.Bytes);
    TBytes Out;
    EXPECT_EQ(ExplodeFileAt(Source, Out), Case.Expected);
    EXPECT_EQ(!Out.empty(), Case.SomethingWritten);
  }
}

// Data in memory: ExplodeBytes within its limit, ExplodeInto within its
// room; one byte too few, or damaged data, is a failure with nothing kept.
TEST(ExplodeInMemory, WholeWithinTheLimitOrNothing) {
  for (const char *Name :
       {"text.txt.ascii-2048", "binary.bin.binary-1024", "repeats.bin.ascii-4096"}) {
    SCOPED_TRACE(Name);
    const TBytes Stream = ReadBytes(kDataDir / "fixtures" / (std::string(Name) + ".imp"));
    const std::string Base(Name);
    const TBytes Original = ReadBytes(kDataDir / "originals" / Base.substr(0, Base.rfind('.')));
    const size_t Size = Original.size();
    TBytes Out{'x'};
    EXPECT_TRUE(ExplodeBytes(Stream.data(), Stream.size(), Size, Out));
    EXPECT_EQ(Out, Original);
    EXPECT_FALSE(ExplodeBytes(Stream.data(), Stream.size(), Size - 1, Out));
    EXPECT_TRUE(Out.empty());
    TBytes Cut(Stream.begin(), Stream.end() - 3);
    EXPECT_FALSE(ExplodeBytes(Cut.data(), Cut.size(), SIZE_MAX, Out));
    EXPECT_TRUE(Out.empty());

    TBytes Buf(Size);
    size_t Expanded = 1;
    EXPECT_TRUE(ExplodeInto(Stream.data(), Stream.size(), Buf.data(), Size, &Expanded));
    EXPECT_EQ(Expanded, Size);
    EXPECT_EQ(Buf, Original);
    EXPECT_FALSE(ExplodeInto(Stream.data(), Stream.size(), Buf.data(), Size - 1, &Expanded));
    EXPECT_EQ(Expanded, 0u);
    EXPECT_FALSE(ExplodeInto(Cut.data(), Cut.size(), Buf.data(), Size, &Expanded));
  }
}

// A stream that expands to far more than a first guess of its size: the
// room grows until it fits.
TEST(ExplodeInMemory, HighRatioStreamsGetTheRoomTheyNeed) {
  // Binary mode, 1024-byte dictionary: the byte 'a', then copies of 518
  // bytes at distance 1 (flag, length code 0000000 with extra 11111110 for
  // 518, distance code 11, low bits 0000), and the end code.
  const std::string Literal = "0" + std::string("10000110"); // 'a' (0x61), lowest bit first
  const std::string Copy = "1" + std::string("0000000") + "01111111" + "11" + "0000";
  const std::string End = "1" + std::string("0000000") + "11111111";
  std::string Bits = Literal;
  for (int I = 0; I < 2000; ++I)
    Bits += Copy;
  Bits += End;
  TBytes Stream{0, 4};
  for (size_t I = 0; I < Bits.size(); I += 8) {
    unsigned char Byte = 0;
    for (size_t J = 0; J < 8 && I + J < Bits.size(); ++J)
      Byte = static_cast<unsigned char>(Byte | (Bits[I + J] == '1') << J);
    Stream.push_back(static_cast<char>(Byte));
  }
  TBytes Out;
  ASSERT_TRUE(ExplodeBytes(Stream.data(), Stream.size(), SIZE_MAX, Out));
  EXPECT_EQ(Out, TBytes(1 + 2000 * 518, 'a'));
}

// Loading happens once per process, so the library must be hidden before
// anything else here touches it: a child of its own. Every place the
// library is looked for is asked, in order: the program's directory, the
// installed layout beside it, the system's search. Then every expansion
// fails, streamed with status 13, in memory as false, and writes nothing.
TEST_F(ExplodeStreamTest, MissingLibraryGivesStatus13) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path Fixture = kDataDir / "fixtures" / "text.txt.ascii-1024.imp";
  const fs::path ProgramDir = fs::read_symlink("/proc/self/exe").parent_path();
  const std::vector<std::string> Places = {
      (ProgramDir / "libdclexplode.so").string(),
      (ProgramDir / ".." / "lib" / "hvexport" / "libdclexplode.so").string(),
      "libdclexplode.so",
  };
  EXPECT_EXIT(
      {
        host_faults::HideLibrary("libdclexplode.so");
        TBytes Out;
        Status Code = ExplodeFileAt(Fixture, Out);
        std::vector<std::string> Asked = host_faults::HiddenLibraryRequests();
        const TBytes Stream = ReadBytes(Fixture);
        std::vector<char> Bytes{'x'};
        bool InBytes = ExplodeBytes(Stream.data(), Stream.size(), SIZE_MAX, Bytes);
        char Buf[4096];
        size_t Expanded = 1;
        bool InBuf = ExplodeInto(Stream.data(), Stream.size(), Buf, sizeof Buf, &Expanded);
        fs::remove_all(Dir); // the child's own directory: no TearDown here
        for (const std::string &Place : Asked)
          std::fprintf(stderr, "asked for %s\n", Place.c_str());
        std::fprintf(stderr, "status %d, %zu bytes; in memory %d %d\n", static_cast<int>(Code),
                     Out.size(), InBytes, InBuf);
        std::exit(Code == kExplodeMissing && Out.empty() && Asked == Places && !InBytes &&
                          Bytes.empty() && !InBuf
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
