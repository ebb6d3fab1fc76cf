//===- export/object.cpp - A catalogue object and what it becomes ---------===//

#include "export/object.h"

#include "os/text.h"

#include <cstdio>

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

// otAddr counts 1024-byte units and is widened before the product. otOffset is read through
// uint16_t, so a stored -1 adds 65535: otAddr 3 gives 3072 + 65535 = 68607.
int64_t ObjectPosition(const TObjectRow &Row) {
  return static_cast<int64_t>(Row.otAddr) * 1024 + static_cast<uint16_t>(Row.otOffset);
}

std::string KeyText(const uint8_t (&Key)[16]) {
  // The buffer holds "0x", two digits for each of the 16 bytes, and the terminator: 35 chars.
  char Text[2 + 2 * sizeof Key + 1];
  return HexText(Key, sizeof Key, Text, sizeof Text);
}

std::string ClassExtension(int32_t Class) {
  for (const TClassExtension &Row : kClassExtensions)
    if (Row.Class == Class)
      return Row.Extension;
  // A class not in the table still gets its own extension: 9000 gives ".9000".
  return "." + std::to_string(Class);
}

std::string FailedLine(const TObjectRow &Row, const char *Reason) {
  char Fields[64];
  // The four numbers and five bars take at most 49 chars, within the 64 of Fields.
  std::snprintf(Fields, sizeof Fields, "|%d|%u|%d|%d|", Row.otAddr,
                static_cast<unsigned>(static_cast<uint16_t>(Row.otOffset)), Row.otSize,
                Row.otClass);
  std::string Line = KeyText(Row.otKey) + Fields;
  if (!Reason)
    return Line;
  // Bars and line ends in Reason become spaces, so the line keeps its field count and stays one
  // line.
  for (const char *C = Reason; *C; ++C)
    Line.push_back(*C == '|' || *C == '\r' || *C == '\n' ? ' ' : *C);
  return Line.append("|\r\n");
}

TExportedAs ExportedAs(const TObjectRow &Row, std::string_view Stem, TWritten How,
                       int32_t ExpandedSize) {
  TExportedAs As;
  As.How = How;
  // A skipped object keeps its row's class and leaves FileName empty and Size 0.
  if (How == TWritten::Skipped) {
    As.Class = Row.otClass;
    return As;
  }
  As.Class = How == TWritten::Expanded ? kExpandedClass : Row.otClass;
  As.Size = How == TWritten::Expanded ? ExpandedSize : Row.otSize;
  As.FileName.reserve(Stem.size() + 8);
  As.FileName.assign(Stem).append(ClassExtension(As.Class));
  return As;
}
