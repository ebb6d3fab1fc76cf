//===- compress/compress.h - Expanding compressed objects: the map -*- C++ -*-===//
//
// Objects stored in the PKWARE DCL "implode" format are expanded by the
// explode library libdclexplode.so, loaded at run time the first time it is
// needed and kept for the life of the process. Without the library (or its
// symbol "explode") every expansion fails with status 13 and the caller
// keeps the compressed file.
//
// Error contract: ExplodeFile returns a Status (0 success, see os/status.h);
// its size out-param is 0 unless the result is 0. Nothing here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/status.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// Status of an expansion whose library or entry point is missing.
inline constexpr Status kExplodeMissing = 13;
/// Status of an expansion that produced no bytes (the target is deleted).
inline constexpr Status kExplodeEmpty = 121;

/// Expands the implode stream in the file Source into the file Target
/// (Windows paths). Target is written from empty, replacing any old file.
/// Returns 0 with *ExpandedSize the target's size in bytes; otherwise:
///   the open status of Source or Target (nothing expanded);
///   13 without the library; 15 to 18 for the library's errors 1 to 4
///     (dictionary size, literal mode, bad data, abort), Target kept as
///     written so far;
///   121 when nothing was written, Target deleted;
///   the status of a failed read of Source or write of Target, Target kept.
/// ExpandedSize may be null.
Status ExplodeFile(const char *Source, const char *Target, uint64_t *ExpandedSize);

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
