//===- tests/export/manifest_test.cpp - SHA-256 and the manifest check ----===//
//
// The digest against published answers, whole and piece by piece; the
// manifest check on handmade export directories: its findings in the
// manifest's order whatever the number of hashing threads.
//
//===----------------------------------------------------------------------===//
#include "export/digest.h"
#include "export/manifest.h"
#include "export/names.h"
#include "tests/export/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Digest(const std::string &Bytes, size_t Piece) {
  TSha256 Hash;
  for (size_t At = 0; At < Bytes.size(); At += Piece)
    Hash.Update(Bytes.data() + At, std::min(Piece, Bytes.size() - At));
  TSha256Digest Out{};
  EXPECT_TRUE(Hash.Finish(Out));
  return DigestHex(Out);
}

// FIPS 180-2's examples and a stream longer than a piece.
TEST(Sha256, KnownAnswersWholeAndInPieces) {
  const std::pair<std::string, const char *> Cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &[Bytes, Expected] : Cases) {
    SCOPED_TRACE(Bytes.size());
    EXPECT_EQ(Digest(Bytes, Bytes.size() + 1), Expected);
    EXPECT_EQ(Digest(Bytes, 7), Expected);
  }
  TSha256Digest Parsed{};
  EXPECT_TRUE(ParseDigestHex(Cases[1].second, Parsed));
  EXPECT_EQ(DigestHex(Parsed), Cases[1].second);
  EXPECT_TRUE(
      ParseDigestHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", Parsed));
  for (const char *Bad :
       {"", "abc", "zz7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad0"})
    EXPECT_FALSE(ParseDigestHex(Bad, Parsed)) << Bad;
}

// One object hashes stream after stream: Reset drops what came before it,
// Finish starts the next stream, and a moved object goes on where its
// source was, whether or not a stream had begun.
TEST(Sha256, StreamsInTurnOnOneObjectAndAfterAMove) {
  const char *Empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const char *Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  TSha256Digest Out{};
  TSha256 Hash;
  Hash.Reset();
  Hash.Update("xyz", 3);
  Hash.Reset();
  Hash.Update("ab", 2);
  TSha256 Moved(std::move(Hash));
  Moved.Update("c", 1);
  ASSERT_TRUE(Moved.Finish(Out));
  EXPECT_EQ(DigestHex(Out), Abc);
  ASSERT_TRUE(Moved.Finish(Out));
  EXPECT_EQ(DigestHex(Out), Empty);
  TSha256 Fresh;
  Fresh = std::move(Moved);
  Fresh.Update("abc", 3);
  ASSERT_TRUE(Fresh.Finish(Out));
  EXPECT_EQ(DigestHex(Out), Abc);
  TSha256 Unbegun, Target;
  Target.Update("x", 1);
  Target = std::move(Unbegun);
  ASSERT_TRUE(Target.Finish(Out));
  EXPECT_EQ(DigestHex(Out), Empty);
}

class TRecorder final : public TManifestHost {
public:
  void Finding(const std::string &Text) override { Lines.push_back(Text); }
  void Failure(const std::string &Text) override { Lines.push_back("failed: " + Text); }
  void ShowMessage(const std::string &Text) override { Lines.push_back("message: " + Text); }
  bool StopRequested() override { return false; }
  std::vector<std::string> Lines;
};

// Checks volume 7's manifest in Dir on Threads threads, finding missing and
// extra files too where Listing (as verify --manifest does).
TManifestOutcome CheckVolume7(const std::string &Dir, unsigned Threads, bool Listing,
                              TRecorder &Host) {
  TManifestCheckInputs In;
  In.ExportDir = Dir;
  In.Volume = 7;
  In.Threads = Threads;
  In.Listing = Listing;
  TManifestOutcome Out;
  CheckManifest(In, Host, Out);
  return Out;
}

// A volume of many files, some changed or gone, checked with one thread and
// with several: the same findings in the manifest's order.
TEST(ManifestCheck, FindingsInManifestOrderWhateverTheThreads) {
  TTempDir Dir;
  namespace fs = std::filesystem;
  fs::create_directory(Dir.Path + "/V0000000007");
  std::string Manifest;
  for (int I = 0; I < 500; ++I) {
    std::string Name = "V0000000007/f" + std::to_string(I);
    std::string Bytes(static_cast<size_t>(I * 37 % 3000), static_cast<char>('a' + I % 26));
    std::ofstream(Dir.Path + "/" + Name, std::ios::binary) << Bytes;
    Manifest += Digest(Bytes, 4096) + "  " + Name + "\n";
  }
  std::ofstream(Dir.Path + "/V0000000007_export.csv") << "line|\r\n";
  Manifest += Digest("line|\r\n", 64) + "  V0000000007_export.csv\n";
  std::ofstream(Dir.Path + "/" + ManifestFileName(7), std::ios::binary) << Manifest;
  std::ofstream(Dir.Path + "/V0000000007/f10", std::ios::app) << "x";
  fs::remove(Dir.Path + "/V0000000007/f250");
  std::ofstream(Dir.Path + "/V0000000007/f499", std::ios::app) << "y";
  std::ofstream(Dir.Path + "/V0000000007/zz") << "extra";
  const std::vector<std::string> Expected = {
      "differs: V0000000007\\f10: its SHA-256 is not the manifest's",
      "missing: V0000000007\\f250",
      "differs: V0000000007\\f499: its SHA-256 is not the manifest's",
      "extra: V0000000007\\zz",
  };
  for (unsigned Threads : {1u, 4u}) {
    SCOPED_TRACE(Threads);
    TRecorder Host;
    TManifestOutcome Out = CheckVolume7(Dir.Path, Threads, true, Host);
    EXPECT_EQ(Host.Lines, Expected);
    EXPECT_EQ(Out.Files, 501);
    EXPECT_EQ(Out.Findings, 4);
    EXPECT_TRUE(Out.Found);
    EXPECT_FALSE(Out.Failed);
  }
  // Beside a check of its own, only the digests of the files there count.
  TRecorder Host;
  CheckVolume7(Dir.Path, 0, false, Host);
  EXPECT_EQ(Host.Lines, (std::vector<std::string>{Expected[0], Expected[2]}));
  std::vector<int32_t> Volumes;
  EXPECT_EQ(ListManifests(Dir.Path, Volumes), kOk);
  EXPECT_EQ(Volumes, std::vector<int32_t>{7});
}

} // namespace
