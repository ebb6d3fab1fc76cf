//===- tests/export/digest_test.cpp - SHA-256 ---------------------------===//
//
// The digest against published answers, whole and piece by piece, and one
// object hashing stream after stream.
//
//===----------------------------------------------------------------------===//
#include "export/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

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

} // namespace
