//===- compress/compress.h - Expanding compressed objects: the map -*- C++ -*-===//
//
// Objects stored in the PKWARE DCL "implode" format are expanded by the
// explode library libdclexplode.so, loaded at run time the first time it is
// needed and kept for the life of the process. Without the library (or its
// symbol "explode") every expansion fails and the caller keeps the
// compressed file.
//
// Error contract: a streamed expansion (ExplodeStream, as the export writes
// and verify compares an object) returns a Status: 0 when the stream ended
// with its end code, 13 without the library, 15 to 18 for the library's
// errors 1 to 4; what its callbacks meet is theirs to keep. An expansion in
// memory (ExplodeBytes, ExplodeInto, as the read-ahead makes them) answers
// true for a whole expansion within its room and false for anything else.
// Nothing here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/status.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// Status of an expansion whose library or entry point is missing.
inline constexpr Status kExplodeMissing = 13;

/// Callbacks of a streamed expansion, as the library calls them: Read fills
/// Buf with up to *Size bytes and returns the count delivered (0 at the end
/// of the input); Write takes *Size bytes from Buf, valid during the call.
using TExplodeRead = unsigned (*)(char *Buf, unsigned *Size, void *Param);
using TExplodeWrite = void (*)(char *Buf, unsigned *Size, void *Param);

/// Expands the implode stream Read delivers into Write, a piece at a time in
/// a fixed work area, whatever the size of the data. Returns 0 when the
/// stream ended with its end code, 13 without the library, 15 to 18 for the
/// library's errors 1 to 4; bytes decoded before an error were written.
Status ExplodeStream(TExplodeRead Read, TExplodeWrite Write, void *Param);

/// Expands the implode stream in Data (Size bytes) into Out, which it
/// replaces: true when the stream ended with its end code and gave at most
/// Limit bytes; otherwise false, with Out empty.
bool ExplodeBytes(const char *Data, size_t Size, size_t Limit, std::vector<char> &Out);

/// Expands the implode stream in Data (Size bytes) straight into Buf, which
/// has room for Capacity bytes: true, with *Expanded the count written, when
/// the stream ended with its end code within the room; otherwise false (bad
/// data, more than Capacity bytes, no library), Buf's contents undefined.
bool ExplodeInto(const char *Data, size_t Size, char *Buf, size_t Capacity, size_t *Expanded);
