//===- tests/export/support/test_archive.h - Small archives for tests ----===//
//
// Writes volumes of known objects: one RER image per volume (through
// CRerWriter) and the matching hv_volumes, hv_objects and hv_properties rows
// (through CCatalogueBuilder) on SQLite, MariaDB or PostgreSQL.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "tools/archive/rer_writer.h"
#include "tools/catalogue/catalogue_builder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// One property row: NameID and value (nullopt: NULL).
using TTestProperty = std::pair<int32_t, std::optional<std::string>>;

/// One object as the archive stores it.
struct TTestObject {
  ObjectKey Key{};
  int32_t Class = 8184;
  std::string Data; ///< the bytes in the image
  int32_t BlobTime = 0;
  std::optional<uint16_t> Offset;       ///< lay it at this unsigned otOffset
  std::optional<int32_t> CatalogueSize; ///< otSize when not Data's size
  std::vector<TTestProperty> Properties;
};

/// The key whose bytes are First, then 00 01 02 ... 0E.
ObjectKey TestKey(uint8_t First);
/// The texts of TestKey(1) to TestKey(7) as index lines and file names
/// show them, spelt out: kTestKeyText[N] is TestKey(N)'s.
extern const char *const kTestKeyText[8];

/// The contents of a file ("" when it cannot be read).
std::string ReadFileBytes(const std::string &Path);

/// Writes the image at RerPath (a host path) and the catalogue rows of the
/// volume; objects are laid out in the given order, which is also the
/// order of otAddr and otOffset. Error says what failed.
bool WriteTestVolume(CCatalogueBuilder &Builder, int32_t Volume, const std::string &RerPath,
                     const std::vector<TTestObject> &Objects, std::string &Error);
