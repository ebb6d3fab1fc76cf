//===- export/names.h - The names of an export's files ----------*- C++ -*-===//
//
// Every name an export gives its files, and that a verification expects, is
// made here: the volume directory "V%010d" in the export directory, the
// volume's index file "V%010d_export.csv" beside it, and each object's file
// in the volume directory, its stem and its class's extension.
//
// An object's stem is given by a TObjectNames that lives as long as one run
// (of the export or of a verification) and is asked for the objects in the
// catalogue's order, so that the export and its verification name every
// object alike.
//
// Nothing here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

/// The object classes the export treats apart: text, imploded text (expanded
/// on export) and TIFF images; every other class is copied as it is.
inline constexpr int32_t kClassDocument = 8184;
inline constexpr int32_t kClassCompressed = 8185;
inline constexpr int32_t kClassImage = 8192;

/// "V" and the volume number in ten digits: the volume directory's name.
std::string VolumeDirName(int32_t Volume);

/// ExportDir "\" VolumeDirName(Volume).
std::string VolumeDirPath(const std::string &ExportDir, int32_t Volume);

/// VolumeDirName(Volume) "_export.csv": the volume's index file.
std::string IndexFileName(int32_t Volume);

/// ExportDir "\" IndexFileName(Volume).
std::string IndexFilePath(const std::string &ExportDir, int32_t Volume);

/// VolumeDirName(Volume) "_manifest-sha256.txt": the volume's SHA-256
/// manifest, beside its index file.
std::string ManifestFileName(int32_t Volume);

/// ExportDir "\" ManifestFileName(Volume).
std::string ManifestFilePath(const std::string &ExportDir, int32_t Volume);

/// "0x" and 32 uppercase hexadecimal digits of the key, bytes in stored order.
std::string KeyText(const uint8_t (&Key)[16]);

/// The file extension of an object class: ".md" (8184), ".mdz" (8185),
/// ".tif" (8192), else "." and the class in decimal.
std::string ClassExtension(int32_t Class);

/// The stems of one run's object files, given object after object in the
/// catalogue's order. The stem is the object's key text; the file is the
/// stem and the extension of the class the object is exported as.
class TObjectNames {
public:
  /// The stem of the next object's file: Key its key, Class its class as
  /// the catalogue gives it. Valid until the next call.
  const std::string &Next(const uint8_t (&Key)[16], int32_t Class);

private:
  std::string Stem;
};
