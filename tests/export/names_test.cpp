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

// The stem is the key text; a name already given in the run takes the
// next free suffix. A class-8185 object needs (and takes) both its ".mdz"
// and its ".md" name; other extensions do not meet.
TEST(ExportNames, ObjectStemsOfARun) {
  const uint8_t A[16] = {0x01, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  const uint8_t B[16] = {};
  const std::string TA = "0x01AB00000000000000000000000000FF";
  const std::string TB = "0x00000000000000000000000000000000";
  struct Case {
    const uint8_t (*Key)[16];
    int32_t Class;
    std::string Stem;
    bool Repeated;
  } Cases[] = {
      {&A, kClassCompressed, TA, false},       {&B, kClassImage, TB, false},
      {&A, kClassDocument, TA + "_2", true}, // ".md" went with the 8185 object
      {&A, kClassCompressed, TA + "_3", true}, {&A, kClassImage, TA, false},
      {&A, kClassImage, TA + "_2", true},      {&A, 7, TA, false},
      {&B, kClassImage, TB + "_2", true},      {&B, kClassImage, TB + "_3", true},
  };
  TObjectNames Names;
  Names.Expect(4);
  for (const Case &C : Cases) {
    EXPECT_EQ(Names.Next(*C.Key, C.Class), C.Stem);
    EXPECT_EQ(Names.Repeated(), C.Repeated) << C.Stem;
  }
  EXPECT_EQ(TA, KeyText(A));
}

} // namespace
