//===- bench/common/volume.h - The volume the benchmarks export ----------===//
//
// One generator for every benchmark that exports or verifies: a RER image,
// the catalogue's rows for it (about six properties per object) and, for
// the export's floors, the layout of the objects in the image and an image
// of the files' final contents. The same object count and case give the
// same volume on every run.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "tools/catalogue/catalogue_builder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// The volume's number in the catalogue.
constexpr int32_t kBenchVolume = 7;

/// One object of a layout file, or of the generator's layout.
struct TLayoutRecord {
  uint8_t Key[16];
  int32_t Class;
  int32_t Size;
  int64_t Position; ///< of its bytes in the layout's image
};

/// What the volume's objects are.
enum class TVolumeCase {
  Mixed,     ///< a few hundred bytes to 2 MiB, most small; a tenth compressed
  Stored,    ///< the same sizes, nothing compressed
  Compressed ///< every object compressed: the committed text and binary fixtures
};

/// The case's name in $HV_BENCH_CASES and in the figures ("mixed",
/// "stored", "compressed").
const char *VolumeCaseName(TVolumeCase Case);

struct TVolumeSpec {
  int Objects = 0;
  TVolumeCase Case = TVolumeCase::Mixed;
  /// Stored objects of 200 bytes to 1 KiB only, instead of the mix.
  bool SmallObjects = false;
  /// Also writes the floors' files: layout.bin (a TLayoutRecord per object,
  /// in the image's order), output.img and output.bin (the files' final
  /// contents, compressed objects expanded, and their layout).
  bool FloorFiles = false;
  /// Also keeps each object's place in the image (TVolumeFigures::Layout).
  bool KeepLayout = false;
};

/// What the generator wrote.
struct TVolumeFigures {
  uint64_t StoredBytes = 0;  ///< the objects' bytes in the image
  uint64_t WrittenBytes = 0; ///< the bytes of the files an export writes
  int Compressed = 0;        ///< objects stored compressed
  /// With Spec.KeepLayout: every object, in the image's order (which is
  /// the objects' order) and with its stored class and size.
  std::vector<TLayoutRecord> Layout;
};

/// Writes Dir/volume.rer, the catalogue at Conn (its tables made afresh),
/// Dir/conn.txt (the connection string, the object count and the product,
/// one a line) and with Spec.FloorFiles the floors' files. False, with the
/// cause on stderr, when any of it fails.
bool GenerateVolume(const std::filesystem::path &Dir, const std::string &Conn,
                    CatalogueProduct Product, const TVolumeSpec &Spec, TVolumeFigures &Figures);

/// The name the export gives the object's file: its key in hexadecimal
/// and the extension of its class.
std::string LayoutFileName(const TLayoutRecord &Rec);
