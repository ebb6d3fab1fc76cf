//===- export/object.h - A catalogue object and what it becomes -*- C++ -*-===//
//
// One object of a volume as the catalogue lists it (TObjectRow), where its
// bytes lie in the volume's image, and what the export makes of it: the one
// rule from a row and the way its file was written to the file, class and
// size the object's index line shows (ExportedAs). The writer produces that
// value, the index line formats it, the verification expects it and the
// manifest names its file; nothing changes a catalogue row after it is read.
//
// Nothing here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// One row of the objects query, bound column by column.
struct TObjectRow {
  uint8_t otKey[16] = {};
  int32_t otClass = 0;
  int32_t otSize = 0;
  int32_t otAddr = 0;
  int16_t otOffset = 0; ///< used as unsigned 16-bit
  int32_t otBlobTime = 0;
};

/// The object classes the export treats apart: text, imploded text (expanded
/// on export) and TIFF images; every other class is copied as it is.
inline constexpr int32_t kClassDocument = 8184;
inline constexpr int32_t kClassCompressed = 8185;
inline constexpr int32_t kClassImage = 8192;

/// Objects are copied out of their image, and read back by a verification,
/// this many bytes at a time: the size of a run's copy buffer.
inline constexpr size_t kCopyBufferSize = 8388608;

/// Byte position of the object in its image: otAddr * 1024 + otOffset, in 64
/// bits, with otOffset taken as unsigned 16-bit.
int64_t ObjectPosition(const TObjectRow &Row);

/// "0x" and 32 uppercase hexadecimal digits of the key, bytes in stored order.
std::string KeyText(const uint8_t (&Key)[16]);

/// The file extension of an object class: ".md" (8184), ".mdz" (8185),
/// ".tif" (8192), else "." and the class in decimal.
std::string ClassExtension(int32_t Class);

/// Whether the export writes objects of Class expanded: a compressed object
/// ends either expanded, shown as kExpandedClass, or kept as stored when its
/// data does not expand.
inline bool ExpandsOnExport(int32_t Class) { return Class == kClassCompressed; }
inline constexpr int32_t kExpandedClass = kClassDocument;

/// How the writer left an object's file.
enum class TWritten : uint8_t {
  AsStored, ///< the stored bytes, under the extension of the row's class
  Expanded, ///< a compressed object's expansion
  /// None: the object's bytes could not be read from the image
  /// (ObjectUnreadable) and the run skipped it. It leaves no file and no
  /// index line, but a line in the volume's failed file (FailedLine).
  Skipped,
};

/// What one catalogue object became: its file in the volume directory and
/// the class and size its index line shows. Made by ExportedAs alone.
struct TExportedAs {
  std::string FileName; ///< the stem and the extension of Class
  int32_t Class = 0;    ///< the row's class, or kExpandedClass when expanded
  int32_t Size = 0;     ///< the bytes of the file
  TWritten How = TWritten::AsStored;
};

/// The damaged-object rule: an object whose bytes cannot be read from its
/// image (ReadError, the platform error number of the read, or EOF for
/// bytes past the image's end; not 0) is the object's fault, which a run
/// may skip (TWritten::Skipped) and go on. Anything else that fails is the
/// run's and stops it.
inline bool ObjectUnreadable(uint32_t ReadError) { return ReadError != 0; }

/// A skipped object's line in the volume's failed file, in the index file's
/// style: its key text, otAddr, otOffset (unsigned), otSize and otClass,
/// each ended by "|", then Reason (its bars and line ends blanked), "|" and
/// CR LF. With Reason null, only the five fields and their bars: what a
/// verification matches a line by.
std::string FailedLine(const TObjectRow &Row, const char *Reason);

/// The one rule: Row written How under Stem (its key text, or the key text
/// and a suffix when the key named an earlier object of the run).
/// ExpandedSize is the expansion's size when How is Expanded. Skipped gives
/// no file name and size 0.
TExportedAs ExportedAs(const TObjectRow &Row, std::string_view Stem, TWritten How,
                       int32_t ExpandedSize = 0);
