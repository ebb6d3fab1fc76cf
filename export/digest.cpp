//===- export/digest.cpp - SHA-256 over OpenSSL's libcrypto ---------------===//
//
// The digest is fetched once per object (EVP_MD_fetch), so that starting a
// stream is a plain EVP_DigestInit_ex2 without the implicit look-up that
// EVP_sha256 costs on every start. It is fetched when the first stream is
// begun, not when the object is made: the first fetch of a process sets up
// libcrypto's providers (a few MiB of its pages and heap), which a run that
// hashes nothing never needs. A stream is begun at its first bytes or its
// Finish, so Reset costs nothing.
//
//===----------------------------------------------------------------------===//
#include "export/digest.h"

#include "os/service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

EVP_MD *AsMd(void *Md) { return static_cast<EVP_MD *>(Md); }
EVP_MD_CTX *AsCtx(void *Ctx) { return static_cast<EVP_MD_CTX *>(Ctx); }

int HexDigit(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

} // namespace

TSha256::TSha256() = default;

TSha256::~TSha256() { Release(); }

TSha256::TSha256(TSha256 &&Other) noexcept
    : Md(std::exchange(Other.Md, nullptr)), Ctx(std::exchange(Other.Ctx, nullptr)),
      Ok(std::exchange(Other.Ok, false)), Begun(std::exchange(Other.Begun, false)) {}

TSha256 &TSha256::operator=(TSha256 &&Other) noexcept {
  if (this != &Other) {
    Release();
    Md = std::exchange(Other.Md, nullptr);
    Ctx = std::exchange(Other.Ctx, nullptr);
    Ok = std::exchange(Other.Ok, false);
    Begun = std::exchange(Other.Begun, false);
  }
  return *this;
}

void TSha256::Release() noexcept {
  EVP_MD_CTX_free(AsCtx(Ctx));
  EVP_MD_free(AsMd(Md));
  Ctx = Md = nullptr;
}

void TSha256::Begin() {
  if (!Md)
    Md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!Ctx)
    Ctx = EVP_MD_CTX_new();
  Ok = Md && Ctx && EVP_DigestInit_ex2(AsCtx(Ctx), AsMd(Md), nullptr) == 1;
  Begun = true;
}

void TSha256::Reset() { Begun = false; }

void TSha256::Update(const void *Data, size_t Count) {
  if (Count == 0)
    return;
  if (!Begun)
    Begin();
  if (Ok)
    Ok = EVP_DigestUpdate(AsCtx(Ctx), Data, Count) == 1;
}

bool TSha256::Finish(TSha256Digest &Out) {
  if (!Begun)
    Begin();
  unsigned Size = 0;
  bool Done = Ok && EVP_DigestFinal_ex(AsCtx(Ctx), Out.data(), &Size) == 1 && Size == Out.size();
  Reset();
  return Done;
}

std::string DigestHex(const TSha256Digest &Digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string Text(2 * Digest.size(), '0');
  for (size_t I = 0; I < Digest.size(); ++I) {
    Text[2 * I] = kDigits[Digest[I] >> 4];
    Text[2 * I + 1] = kDigits[Digest[I] & 15];
  }
  return Text;
}

bool ParseDigestHex(std::string_view Text, TSha256Digest &Out) {
  if (Text.size() != 2 * Out.size())
    return false;
  for (size_t I = 0; I < Out.size(); ++I) {
    int High = HexDigit(Text[2 * I]), Low = HexDigit(Text[2 * I + 1]);
    if (High < 0 || Low < 0)
      return false;
    Out[I] = static_cast<uint8_t>(High << 4 | Low);
  }
  return true;
}

Status HashOpenFile(OsHandle File, TSha256 &Hash, std::span<char> Buffer) {
  const uint32_t Piece =
      static_cast<uint32_t>(std::min<size_t>(Buffer.size(), std::numeric_limits<uint32_t>::max()));
  for (;;) {
    int64_t Got = Os.Read(File, Buffer.data(), Piece);
    if (Got < 0)
      return Os.LastError();
    if (Got == 0)
      return kOk;
    Hash.Update(Buffer.data(), static_cast<size_t>(Got));
  }
}
