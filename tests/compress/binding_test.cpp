//===- tests/compress/binding_test.cpp - ExplodeFile over real files -------===//
//
// ExplodeFile loads libdclexplode.so from the test program's directory, as the
// exporter does from its own, and expands files made by an independent
// implementation of the format (fixtures/). The missing-library case runs in
// a child process of its own, since the library is loaded once per process,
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

class ExplodeFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    char Template[] = "/tmp/hvbinding.XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    Source = Dir / "object.mdz";
    Target = Dir / "object.md";
  }
  void TearDown() override { fs::remove_all(Dir); }

  Status Explode(uint64_t &Size) {
    Size = 0xDEAD;
    return ExplodeFile(Source.c_str(), Target.c_str(), &Size);
  }

  fs::path Dir, Source, Target;
};

// Every literal mode and dictionary size, against the original bytes. The
// target holds an older, longer file first: the result must not keep its tail.
TEST_F(ExplodeFileTest, FixturesExpandToTheirOriginals) {
  const char *const Fixtures[] = {
      "text.txt.ascii-4096",    "text.txt.binary-1024",   "binary.bin.ascii-1024",
      "binary.bin.binary-2048", "repeats.bin.ascii-2048", "repeats.bin.binary-4096",
  };
  for (const std::string Name : Fixtures) {
    SCOPED_TRACE(Name);
    fs::copy_file(kDataDir / "fixtures" / (Name + ".imp"), Source,
                  fs::copy_options::overwrite_existing);
    WriteBytes(Target, TBytes(100000, 'x'));
    const TBytes Original = ReadBytes(kDataDir / "originals" / Name.substr(0, Name.rfind('.')));
    uint64_t Size = 0;
    ASSERT_EQ(Explode(Size), 0);
    EXPECT_EQ(Size, Original.size());
    EXPECT_EQ(ReadBytes(Target), Original);
    EXPECT_EQ(ReadBytes(Source), ReadBytes(kDataDir / "fixtures" / (Name + ".imp")));
  }
}

// Sources that are no whole implode stream. A failure inside the library
// keeps what was written; a result with no bytes deletes the target.
TEST_F(ExplodeFileTest, DamagedSourcesFailWithTheirStatus) {
  const TBytes Text = ReadBytes(kDataDir / "fixtures" / "text.txt.binary-2048.imp");
  struct TCase {
    const char *Name;
    TBytes Bytes;
    Status Expected;
    bool TargetKept;
    bool SomethingWritten;
  } const Cases[] = {
      {"dictionary byte 7", {0, 7, 0, 0, 0, 0}, 15, true, false},
      {"dictionary byte 3", {1, 3, 0, 0, 0, 0}, 15, true, false},
      {"literal mode 2", {2, 6, 0, 0, 0, 0}, 16, true, false},
      {"plain text", {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, 15, true, false},
      {"empty file", {}, 17, true, false},
      {"stream cut in half", TBytes(Text.begin(), Text.begin() + Text.size() / 2), 17, true, true},
      {"stream of nothing", ReadBytes(kDataDir / "fixtures" / "empty.binary-1024.imp"), 121, false,
       false},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteBytes(Source, Case.Bytes);
    uint64_t Size = 0;
    EXPECT_EQ(Explode(Size), Case.Expected);
    EXPECT_EQ(Size, 0u);
    ASSERT_EQ(fs::exists(Target), Case.TargetKept);
    if (Case.TargetKept) {
      EXPECT_EQ(fs::file_size(Target) > 0, Case.SomethingWritten);
    }
  }
}

TEST_F(ExplodeFileTest, UnopenableFilesGiveTheOpenStatus) {
  uint64_t Size = 0;
  EXPECT_EQ(Explode(Size), 101); // no source
  EXPECT_FALSE(fs::exists(Target));

  fs::copy_file(kDataDir / "fixtures" / "text.txt.ascii-1024.imp", Source);
  Target = Dir / "missing" / "object.md";
  EXPECT_EQ(Explode(Size), 103); // no directory for the target
  EXPECT_EQ(Size, 0u);
  // The source was closed again: it can be deleted and replaced.
  EXPECT_TRUE(fs::remove(Source));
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
// installed layout beside it, the system's search.
TEST_F(ExplodeFileTest, MissingLibraryGivesStatus13) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::copy_file(kDataDir / "fixtures" / "text.txt.ascii-1024.imp", Source);
  const fs::path ProgramDir = fs::read_symlink("/proc/self/exe").parent_path();
  const std::vector<std::string> Places = {
      (ProgramDir / "libdclexplode.so").string(),
      (ProgramDir / ".." / "lib" / "hvexport" / "libdclexplode.so").string(),
      "libdclexplode.so",
  };
  EXPECT_EXIT(
      {
        host_faults::HideLibrary("libdclexplode.so");
        uint64_t Size = 1;
        Status Code = ExplodeFile(Source.c_str(), Target.c_str(), &Size);
        std::vector<std::string> Asked = host_faults::HiddenLibraryRequests();
        fs::remove_all(Dir); // the child's own directory: no TearDown here
        for (const std::string &Place : Asked)
          std::fprintf(stderr, "asked for %s\n", Place.c_str());
        std::fprintf(stderr, "status %d, size %llu\n", static_cast<int>(Code),
                     static_cast<unsigned long long>(Size));
        std::exit(Code == kExplodeMissing && Size == 0 && Asked == Places ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
