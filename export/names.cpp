//===- export/names.cpp - The names of an export's files -----------------===//

#include "export/names.h"

#include "os/text.h"

namespace {

struct TClassExtension {
  int32_t Class;
  const char *Extension;
};

constexpr TClassExtension kClassExtensions[] = {
    {kClassDocument, ".md"},
    {kClassCompressed, ".mdz"},
    {kClassImage, ".tif"},
};

} // namespace

std::string VolumeDirName(int32_t Volume) {
  std::string Name;
  FormatInto(Name, "V%010d", Volume);
  return Name;
}

std::string VolumeDirPath(const std::string &ExportDir, int32_t Volume) {
  return ExportDir + "\\" + VolumeDirName(Volume);
}

std::string IndexFileName(int32_t Volume) { return VolumeDirName(Volume) + "_export.csv"; }

std::string IndexFilePath(const std::string &ExportDir, int32_t Volume) {
  return ExportDir + "\\" + IndexFileName(Volume);
}

std::string ManifestFileName(int32_t Volume) {
  return VolumeDirName(Volume) + "_manifest-sha256.txt";
}

std::string ManifestFilePath(const std::string &ExportDir, int32_t Volume) {
  return ExportDir + "\\" + ManifestFileName(Volume);
}

std::string KeyText(const uint8_t (&Key)[16]) {
  char Text[2 + 2 * sizeof Key + 1];
  return HexText(Key, sizeof Key, Text, sizeof Text);
}

std::string ClassExtension(int32_t Class) {
  for (const TClassExtension &Row : kClassExtensions)
    if (Row.Class == Class)
      return Row.Extension;
  return "." + std::to_string(Class);
}

// The class decides the extension, not the stem: every object's stem is its
// key text. A rule that names an object apart from another of the same run
// belongs here, where the objects pass in the catalogue's order.
const std::string &TObjectNames::Next(const uint8_t (&Key)[16], int32_t Class) {
  (void)Class;
  char Text[2 + 2 * sizeof Key + 1];
  Stem.assign(HexText(Key, sizeof Key, Text, sizeof Text));
  return Stem;
}
