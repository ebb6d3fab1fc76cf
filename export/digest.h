//===- export/digest.h - SHA-256 over OpenSSL's libcrypto -------*- C++ -*-===//
//
// TSha256 computes SHA-256 digests through libcrypto's EVP interface, which
// uses the CPU's SHA instructions where the CPU has them. One object hashes
// one stream after another (Reset between them) and keeps its context, so
// hashing many small files costs no allocation per file. libcrypto is first
// asked for anything when an object hashes its first bytes (or finishes its
// first stream), so one that never hashes costs nothing of it. An object
// belongs to one thread at a time.
//
// Nothing here throws. A context that libcrypto could not give, or an EVP
// call that failed, makes Finish return false.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/file.h"
#include "os/status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

/// A SHA-256 digest: 32 bytes.
using TSha256Digest = std::array<uint8_t, 32>;

class TSha256 {
public:
  TSha256();
  ~TSha256();
  TSha256(TSha256 &&Other) noexcept;
  TSha256 &operator=(TSha256 &&Other) noexcept;
  TSha256(const TSha256 &) = delete;
  TSha256 &operator=(const TSha256 &) = delete;

  /// Starts a new stream.
  void Reset();
  /// Adds Count bytes to the stream.
  void Update(const void *Data, size_t Count);
  /// The digest of the stream since Reset: true, or false when libcrypto
  /// failed anywhere on the way. Starts a new stream either way.
  bool Finish(TSha256Digest &Out);

private:
  void Begin();
  void Release() noexcept;

  void *Md = nullptr;  // EVP_MD, fetched at the first stream begun
  void *Ctx = nullptr; // EVP_MD_CTX
  bool Ok = false;     // the stream has had no failure
  bool Begun = false;  // the stream since Reset is begun in Ctx
};

/// The digest as 64 lower-case hexadecimal digits, as sha256sum writes it.
std::string DigestHex(const TSha256Digest &Digest);

/// Reads 64 hexadecimal digits (either case) into Out: false when Text is
/// anything else.
bool ParseDigestHex(std::string_view Text, TSha256Digest &Out);

/// Adds the open file File, from its current position to its end, to
/// Hash's stream, reading Buffer.size() bytes at a time: 0, or the status of
/// the failed read. Hash.Finish then gives the digest.
Status HashOpenFile(OsHandle File, TSha256 &Hash, std::span<char> Buffer);
