//===- export/extract.h - Copying one object out of its RER image -*- C++ -*-===//
//
// ExtractObject copies one object, described by one row of the objects
// query, out of the volume's RER image into a file of its own in the volume
// directory, and replaces a compressed (class 8185) object by its expanded
// form. It fails only when the image cannot be read or the file cannot be
// written; a failed expansion keeps the compressed file and is no failure.
//
//===----------------------------------------------------------------------===//
#ifndef HV_EXPORT_EXTRACT_H
#define HV_EXPORT_EXTRACT_H

#include "os/file.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// The object classes the export treats apart: text, imploded text (expanded
/// on export) and TIFF images; every other class is copied as it is.
inline constexpr int32_t kClassDocument = 8184;
inline constexpr int32_t kClassCompressed = 8185;
inline constexpr int32_t kClassImage = 8192;

/// One row of the objects query, bound column by column.
struct TObjectRow {
  uint8_t otKey[16] = {};
  int32_t otClass = 0;
  int32_t otSize = 0;
  int32_t otAddr = 0;
  int16_t otOffset = 0;   ///< used as unsigned 16-bit
  int32_t otBlobTime = 0;
};

/// "0x" and 32 uppercase hexadecimal digits of the key, bytes in stored order.
std::string KeyText(const uint8_t (&Key)[16]);

/// The file extension of an object class: ".md" (8184), ".mdz" (8185),
/// ".tif" (8192), else "." and the class in decimal.
std::string ClassExtension(int32_t Class);

/// Byte position of the object in its image: otAddr * 1024 + otOffset, in 64
/// bits, with otOffset taken as unsigned 16-bit.
int64_t ObjectPosition(const TObjectRow &Row);

/// The copy buffer an export run owns: Size bytes at Data.
struct TCopyBuffer {
  char *Data = nullptr;
  size_t Size = 0;
};

/// Copies Row's object from the image Rer into "VolumeDir\KeyText.ext"
/// through Buffer, and expands a class-8185 object (Row then shows class 8184
/// and the expanded size). On success ObjectPath holds the final file's path
/// and the result is true; on failure Failure holds the text for the run
/// ("Os.Seek failed, E=%s", "Os.Read RER Volume failed, E=%s",
/// "Os.Write export object file failed, E=%s").
bool ExtractObject(TObjectRow &Row, const std::string &VolumeDir, OsHandle Rer,
                   const TCopyBuffer &Buffer, std::string &ObjectPath,
                   std::string &Failure);

#endif // HV_EXPORT_EXTRACT_H
