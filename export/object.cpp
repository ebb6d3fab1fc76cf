//===- export/object.cpp - A catalogue object and what it becomes ---------===//

#include "export/object.h"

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

int64_t ObjectPosition(const TObjectRow &Row) {
  return static_cast<int64_t>(Row.otAddr) * 1024 + static_cast<uint16_t>(Row.otOffset);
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

TExportedAs ExportedAs(const TObjectRow &Row, std::string_view Stem, TWritten How,
                       int32_t ExpandedSize) {
  TExportedAs As;
  As.How = How;
  As.Class = How == TWritten::Expanded ? kExpandedClass : Row.otClass;
  As.Size = How == TWritten::Expanded ? ExpandedSize : Row.otSize;
  As.FileName.reserve(Stem.size() + 8);
  As.FileName.assign(Stem).append(ClassExtension(As.Class));
  return As;
}
