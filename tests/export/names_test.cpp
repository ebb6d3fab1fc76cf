// The names of an export's files, as the export gives them and its
// verification expects them.
#include "export/names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExportNames, VolumeDirectoryAndIndexFile) {
  struct Case {
    int32_t Volume;
    const char *Dir, *Index;
  } Cases[] = {
      {42, "E:\\HvExport\\V0000000042", "E:\\HvExport\\V0000000042_export.csv"},
      {0, "E:\\HvExport\\V0000000000", "E:\\HvExport\\V0000000000_export.csv"},
      {2147483647, "E:\\HvExport\\V2147483647", "E:\\HvExport\\V2147483647_export.csv"},
      {-5, "E:\\HvExport\\V-000000005", "E:\\HvExport\\V-000000005_export.csv"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(VolumeDirPath("E:\\HvExport", C.Volume), C.Dir) << C.Volume;
    EXPECT_EQ(IndexFilePath("E:\\HvExport", C.Volume), C.Index) << C.Volume;
  }
  EXPECT_EQ(VolumeDirName(42), "V0000000042");
  EXPECT_EQ(IndexFileName(42), "V0000000042_export.csv");
}

// Every object's stem is its key text, whatever its class, object after
// object of a run.
TEST(ExportNames, ObjectStemIsTheKeyText) {
  TObjectNames Names;
  const uint8_t First[16] = {0x01, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  const uint8_t Second[16] = {};
  EXPECT_EQ(Names.Next(First, kClassCompressed), "0x01AB00000000000000000000000000FF");
  EXPECT_EQ(Names.Next(Second, kClassImage), "0x00000000000000000000000000000000");
  EXPECT_EQ(Names.Next(First, kClassDocument), KeyText(First));
}

} // namespace
