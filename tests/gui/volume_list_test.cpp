//===- tests/gui/volume_list_test.cpp - Totals, percentage, space, refill -===//
#include "tests/gui/support/app_fixture.h"

#include "core/program.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// One case: the catalogue's volumes and the counts stored under [ExportedVolumes]. It also holds
// the totals, percentage text and RequiredGB the window must show.
struct Figures {
  const char *Name;
  std::vector<TVolumeSpec> Volumes;
  std::vector<std::pair<const char *, const char *>> Exported; // [ExportedVolumes]
  const char *Total;
  const char *ExportedTotal;
  const char *Percent;
  uint32_t RequiredGB;
};

// Volume 7: 2,097,152 blocks of 1,024 bytes = 2 GiB still to export.
const Figures Cases[] = {
    {"TwoGiBNotExported", {{7, 1000, 2097152, 1024, "D:\\V7.RER"}}, {}, "1000", "0", "(0%)", 2},
    {"OneCharacterCountStillCounts",
     {{7, 1000, 2097152, 1024, "D:\\V7.RER"}, {8, 20, 1048576, 1024, "D:\\V8.RER"}},
     {{"7", "5"}, {"8", "12"}},
     "1020",
     "17",
     "(1%)",
     2},
    {"Rounding199Of200", {{1, 200, 1, 1, "D:\\V1.RER"}}, {{"1", "199"}}, "200", "199", "(99%)", 0},
    {"Rounding9999Of10000",
     {{1, 10000, 1, 1, "D:\\V1.RER"}},
     {{"1", "9999"}},
     "10000",
     "9999",
     "(99%)",
     0},
    {"Rounding19999Of20000",
     {{1, 20000, 1, 1, "D:\\V1.RER"}},
     {{"1", "19999"}},
     "20000",
     "19999",
     "(100%)",
     0},
    {"NothingListed", {{3, 0, 1, 1, "D:\\V3.RER"}}, {}, "0", "0", "(0%)", 0},
    {"StoredCountNotANumber",
     {{4, 10, 1048576, 1024, "D:\\V4.RER"}},
     {{"4", "x"}},
     "10",
     "0",
     "(0%)",
     1},
    // Too large for 32 bits: not a count either, and ten characters long.
    {"StoredCountTooLarge",
     {{4, 10, 1048576, 1024, "D:\\V4.RER"}},
     {{"4", "4294967296"}},
     "10",
     "0",
     "(0%)",
     0},
    {"NullPathAndSizes",
     {{5, 10, std::nullopt, 1024, std::nullopt}, {6, 10, 2097152, std::nullopt, "D:\\V6.RER"}},
     {},
     "20",
     "0",
     "(0%)",
     0},
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const Figures &F, std::ostream *Out) { *Out << F.Name; }

class ListFigures : public ::testing::TestWithParam<Figures> {};

TEST_P(ListFigures, TotalsPercentageAndRequiredSpace) {
  const Figures &F = GetParam();
  TPrefix Prefix;
  ASSERT_EQ(BuildArchive(SqliteCatalogue(Prefix), F.Volumes), "");
  ASSERT_TRUE(SetSetting("Main", "DSN", SqliteCatalogue(Prefix).c_str()));
  // Stored counts must be written before the window opens and reads them.
  for (const auto &[Key, Value] : F.Exported)
    ASSERT_TRUE(SetSetting("ExportedVolumes", Key, Value));

  auto Dlg = OpenWindow();
  EXPECT_EQ(Dlg->LeTOCnt()->text(), F.Total);
  EXPECT_EQ(Dlg->LeExpCnt()->text(), F.ExportedTotal);
  EXPECT_EQ(Dlg->LabPer()->text(), F.Percent);
  EXPECT_EQ(Dlg->List.RequiredGB, F.RequiredGB);
  // Each listed row shows its stored count as stored, "0" without one, and
  // an empty path for NULL.
  for (int I = 0; I < Dlg->Lv()->topLevelItemCount(); ++I) {
    const QTreeWidgetItem *Row = Dlg->Lv()->topLevelItem(I);
    // A volume with no stored count is expected to show "0".
    std::string Stored = "0";
    for (const auto &[Key, Value] : F.Exported)
      if (Row->text(0) == Key)
        Stored = Value;
    EXPECT_EQ(Row->text(3).toStdString(), Stored);
    for (const TVolumeSpec &V : F.Volumes) {
      if (Row->text(0) == QString::number(*V.Volume)) {
        EXPECT_EQ(Row->text(1).toStdString(), V.Path.value_or(""));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListFigures, ::testing::ValuesIn(Cases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A refill (after the folder chooser) rebuilds the list and keeps the current
// volume only while it is still listed.
TEST(VolumeList, RefillRebuildsAndKeepsOrClearsTheCurrentVolume) {
  TPrefix Prefix;
  Prefix.MakeDrive('d');
  const std::string Conn = SqliteCatalogue(Prefix);
  std::vector<TVolumeSpec> Volumes = {{7, 3, 1, 1024, "D:\\HV\\V0007.RER", 6, 3},
                                      {8, 2, 1, 1024, "D:\\HV\\V0008.RER", 6, 2}};
  ASSERT_EQ(BuildArchive(Conn, Volumes), "");
  ASSERT_TRUE(SetSetting("Main", "DSN", Conn.c_str()));
  auto Dlg = OpenWindow();
  // The chooser answers the prefix directory, so each BtnDirClick goes on to refill the list.
  Dlg->Chooser = [&](const QString &, const QString &) {
    return QString::fromStdString(Prefix.Dir());
  };
  ClickVolume(*Dlg, "7");
  ASSERT_EQ(Dlg->LeVolume()->text(), "7");

  // The refill keeps 7 current because it is still listed. The total is 3 + 2 = 5.
  Dlg->BtnDirClick();
  EXPECT_EQ(Dlg->Lv()->columnCount(), 4);
  ASSERT_EQ(Dlg->Lv()->topLevelItemCount(), 2);
  EXPECT_EQ(Dlg->LeVolume()->text(), "7");
  EXPECT_EQ(Dlg->Lv()->currentItem(), Dlg->Row("7"));
  EXPECT_TRUE(Dlg->BtnStart()->isEnabled());
  EXPECT_EQ(Dlg->LeTOCnt()->text(), "5");

  // The catalogue is built again from volume 8 alone. Volume 7 is no longer listed, so the current
  // volume is cleared, and the total becomes 2.
  Volumes.erase(Volumes.begin());
  ASSERT_EQ(BuildArchive(Conn, Volumes), "");
  Dlg->BtnDirClick();
  ASSERT_EQ(Dlg->Lv()->topLevelItemCount(), 1);
  EXPECT_EQ(Dlg->LeVolume()->text(), "");
  EXPECT_EQ(Dlg->LePath()->text(), "");
  EXPECT_EQ(Dlg->Lv()->currentItem(), nullptr);
  EXPECT_FALSE(Dlg->BtnStart()->isEnabled());
  EXPECT_EQ(Dlg->LeTOCnt()->text(), "2");
}

// Focus coming back from elsewhere does not connect again.
TEST(VolumeList, LaterActivationsDoNotReconnect) {
  TPrefix Prefix;
  ASSERT_EQ(BuildArchive(SqliteCatalogue(Prefix), {{7, 3, 1, 1024, "D:\\V7.RER"}}), "");
  ASSERT_TRUE(SetSetting("Main", "DSN", SqliteCatalogue(Prefix).c_str()));
  auto Dlg = OpenWindow();
  const QStringList Before = Messages(*Dlg);
  // A WindowActivate sent straight to the window. Unchanged messages and an unchanged row count
  // show that no second connect took place.
  QEvent Activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(Dlg.get(), &Activate);
  EXPECT_EQ(Messages(*Dlg), Before);
  EXPECT_EQ(Dlg->Lv()->topLevelItemCount(), 1);
}

} // namespace
