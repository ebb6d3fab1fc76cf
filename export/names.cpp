//===- export/names.cpp - The names of an export's files -----------------===//

#include "export/names.h"

#include "os/dir.h"
#include "os/text.h"

#include <string_view>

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

std::string FailedFileName(int32_t Volume) { return VolumeDirName(Volume) + "_failed.csv"; }

std::string FailedFilePath(const std::string &ExportDir, int32_t Volume) {
  return ExportDir + "\\" + FailedFileName(Volume);
}

// Whether the stem with Extension was given: a file the writer made through
// its directory, or a name in the run's own table (a writer's holds only
// the stems it kept).
bool TObjectNames::Taken(const char *Extension) {
  Name.assign(Stem).append(Extension);
  if (Made && Made->MadeHere(Name))
    return true;
  return (!Made || Kept) && Given.Contains(os_internal::LowerNameHash(Name));
}

// The two forms of an expanded object go together: it ends as one of them,
// so it needs both free, and a later file of the expanded class must not
// stand beside a kept one either. The kept form's extension is no other
// class's, so the own table records the pair under the expanded one alone.
bool TObjectNames::Free(const std::string &Extension) {
  static const std::string Expanded = ClassExtension(kExpandedClass);
  static const std::string Kept = ClassExtension(kClassCompressed);
  if (Extension == Expanded)
    return !Taken(Expanded.c_str()) && !Taken(Kept.c_str());
  return !Taken(Extension.c_str());
}

// The names pass in the catalogue's order, so the first object of a key
// keeps the key text and each later one takes the next free suffix.
const std::string &TObjectNames::Next(const uint8_t (&Key)[16], int32_t Class) {
  char Text[2 + 2 * sizeof Key + 1];
  Extension = ClassExtension(ExpandsOnExport(Class) ? kExpandedClass : Class);
  const std::string_view Base = HexText(Key, sizeof Key, Text, sizeof Text);
  Stem.assign(Base);
  for (int N = 2;; ++N) {
    if (Free(Extension)) {
      if (!Made) {
        Name.assign(Stem).append(Extension);
        Given.Insert(os_internal::LowerNameHash(Name));
      }
      Repeat = N > 2;
      return Stem;
    }
    Stem.assign(Base).append("_").append(std::to_string(N));
  }
}

void TObjectNames::Keep() {
  if (!Made)
    return; // the own table holds every stem given
  Name.assign(Stem).append(Extension);
  Given.Insert(os_internal::LowerNameHash(Name));
  Kept = true;
}
