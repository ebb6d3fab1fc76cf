//===- tests/gui/selection_test.cpp - Volume, export directory, space -----===//
#include "tests/gui/support/app_fixture.h"

#include "core/program.h"
#include "os/os.h"
#include "tests/support/settings_file.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The fixture's archive has three catalogued volumes. Volumes 7 and 8 get images holding 3 and 2
// objects. Volume 9 keeps the default ImageObjects of 0, so its row names an image file that is
// never written.
class Selection : public ::testing::Test {
protected:
  void SetUp() override {
    // Creates the directory that stands for D:, under which the images below are written.
    Prefix.MakeDrive('d');
    // BuildArchive returns empty text on success; any other text is what failed and is shown by
    // the assertion.
    ASSERT_EQ(BuildArchive(SqliteCatalogue(Prefix), {{7, 3, 1, 1024, "D:\\HV\\V0007.RER", 6, 3},
                                                     {8, 2, 1, 1024, "D:\\HV\\V0008.RER", 6, 2},
                                                     {9, 4, 1, 1024, "D:\\HV\\Missing.RER"}}),
              "");
    // Both settings have to be in place before OpenWindow, because the window is filled at its
    // first activation.
    ASSERT_TRUE(SetSetting("Main", "DSN", SqliteCatalogue(Prefix).c_str()));
    ASSERT_TRUE(SetSetting("Main", "ExportDir", "D:\\"));
    Dlg = OpenWindow();
  }

  TPrefix Prefix;
  std::unique_ptr<TWindow> Dlg;
};

// Picking a volume whose image can be opened fills the volume and path edits and makes its row
// current. It also enables Start and clears the run display.
TEST_F(Selection, FreeImageBecomesCurrent) {
  // Sets a value first so that the reset to empty text can be seen.
  Dlg->LabExpCnt()->setText("12");
  ClickVolume(*Dlg, "7");
  EXPECT_EQ(Dlg->LeVolume()->text(), "7");
  EXPECT_EQ(Dlg->LePath()->text(), "D:\\HV\\V0007.RER");
  EXPECT_EQ(Dlg->Lv()->currentItem(), Dlg->Row("7"));
  EXPECT_TRUE(Dlg->BtnStart()->isEnabled());
  EXPECT_EQ(Dlg->LabExpCnt()->text(), ""); // the run display was reset
}

// Volume 7 is picked first, so the test shows that a failing pick also clears an earlier good
// selection and disables Start.
TEST_F(Selection, MissingImageIsReportedAndNothingIsCurrent) {
  ClickVolume(*Dlg, "7");
  ASSERT_TRUE(Dlg->BtnStart()->isEnabled());
  ClickVolume(*Dlg, "9");
  EXPECT_EQ(Messages(*Dlg).last(), "RER volume file not found: D:\\HV\\Missing.RER");
  EXPECT_EQ(Dlg->LeVolume()->text(), "");
  EXPECT_EQ(Dlg->LePath()->text(), "");
  EXPECT_FALSE(Dlg->BtnStart()->isEnabled());
  // The same message also goes to the log file, ended by CRLF.
  EXPECT_NE(ReadFile(kLogPath)->find("RER volume file not found: D:\\HV\\Missing.RER\r\n"),
            std::string::npos);
}

// An image held open by another process, exclusively or for plain reading,
// cannot be opened exclusively: it is in use by the archive.
class HeldImage : public Selection, public ::testing::WithParamInterface<const char *> {};

// Volume 8 is picked first so that Start is enabled, which shows that the held image is what
// disables it.
TEST_P(HeldImage, IsReportedUntilReleased) {
  ClickVolume(*Dlg, "8");
  ASSERT_TRUE(Dlg->BtnStart()->isEnabled());

  QProcess Holder;
  // The helper opens V0007.RER in the mode given by the parameter. It writes the line "open" once
  // it holds the file, and the wait on that line keeps the click below from racing the open.
  Holder.start(HV_HOLD_OPEN, {"D:\\HV\\V0007.RER", GetParam()});
  ASSERT_TRUE(Holder.waitForStarted());
  ASSERT_TRUE(Holder.waitForReadyRead());
  ASSERT_EQ(Holder.readLine().trimmed(), "open");

  ClickVolume(*Dlg, "7");
  EXPECT_EQ(Messages(*Dlg).last(),
            "RER volume file already opened by Halvestor: D:\\HV\\V0007.RER");
  EXPECT_EQ(Dlg->LeVolume()->text(), "");
  EXPECT_FALSE(Dlg->BtnStart()->isEnabled());

  // Closing the helper's input lets it end. The wait for it to finish ensures the file is released
  // before the second click.
  Holder.closeWriteChannel();
  ASSERT_TRUE(Holder.waitForFinished());
  ClickVolume(*Dlg, "7");
  EXPECT_EQ(Dlg->LeVolume()->text(), "7");
  EXPECT_TRUE(Dlg->BtnStart()->isEnabled());
}

// Names each instance after its mode text, giving the instances ER and R.
INSTANTIATE_TEST_SUITE_P(Modes, HeldImage, ::testing::Values("ER", "R"),
                         [](const auto &Info) { return std::string(Info.param); });

// The chooser stub records the start directory it is given and answers with prefix/out. The Free
// stub reports 250 GiB (250 << 30 bytes).
TEST_F(Selection, ChosenFolderIsShownAndRemembered) {
  QString Start;
  Dlg->Chooser = [&](const QString &, const QString &StartDir) {
    Start = StartDir;
    return QString::fromStdString(Prefix.Dir() + "/out");
  };
  Dlg->Free = [](const char *, uint64_t *Bytes) {
    *Bytes = 250ull << 30;
    return Status(0);
  };
  ClickVolume(*Dlg, "7");
  Dlg->LeExportDir()->clear(); // typing does not change the start rule
  EXPECT_TRUE(Dlg->BtnStart()->isEnabled());
  Dlg->BtnDir()->click();
  // The start directory is C:\Dev even though the edit was just cleared.
  EXPECT_EQ(Start.toStdString(), HostPath("C:\\Dev"));
  EXPECT_EQ(Dlg->LeExportDir()->text().toStdString(), Prefix.Dir() + "/out");
  EXPECT_EQ(Settings.Get("Main", "ExportDir"), Prefix.Dir() + "/out");
  // 250 << 30 bytes shows as 250GB, and the required part shows "?".
  EXPECT_EQ(Dlg->LeSpace()->text(), " ? / 250GB");
  EXPECT_TRUE(Dlg->BtnStart()->isEnabled());
}

// Cancelling takes the first default folder that exists, without saving it.
TEST(ChooserCancel, TakesTheFirstExistingDefault) {
  // E: is preferred over D:, and D: over C:. With no drive at all, the stored "kept" stays in the
  // edit.
  const struct {
    const char *Drives;
    const char *Expected;
  } Cases[] = {
      {"edc", "E:\\HvExport"}, {"dc", "D:\\HvExport"}, {"c", "C:\\HvExport"}, {"", "kept"}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Drives);
    // A fresh prefix for each case, so drives made by earlier cases are gone.
    TPrefix Prefix;
    for (const char *D = C.Drives; *D; ++D)
      fs::create_directories(Prefix.MakeDrive(*D) + "/HvExport");
    ASSERT_TRUE(SetSetting("Main", "ExportDir", "kept"));
    ASSERT_TRUE(SetSetting("Main", "DSN", "DSN=hv_no_such_source;"));
    TWindow Dlg;
    // Empty text is how the stub answers like a cancelled chooser.
    Dlg.Chooser = [](const QString &, const QString &) { return QString(); };
    // The handler is called directly; this window is never shown.
    Dlg.BtnDirClick();
    EXPECT_EQ(Dlg.LeExportDir()->text(), C.Expected);
    EXPECT_EQ(Settings.Get("Main", "ExportDir"), "kept");
  }
}

// One window serves all cases, so the "last reading" set up in each pass is what a failed or
// skipped reading leaves in place.
TEST(Space, RequiredAgainstAvailableInRedOrBlack) {
  const struct {
    uint32_t RequiredGB;
    std::optional<uint64_t> FreeGB; // nullopt: cannot be read
    const char *ExportDir;
    const char *Text;
    bool Red;
  } Cases[] = {
      {10, 250, "E:\\Exp", " 12GB / 250GB", false},
      {10, 11, "E:\\Exp", " 12GB / 11GB", true},
      {10, 12, "E:\\Exp", " 12GB / 12GB", false},
      {0, 0, "E:\\Exp", " ? / 0GB", false},
      {4, 100, "E:\\Exp", " 4GB / 100GB", false},
      {10, std::nullopt, "E:\\Exp", " 12GB / 7GB", true}, // keeps the last reading
      {10, 250, "", " 12GB / 7GB", true},                 // no directory: keeps it
  };
  TPrefix Prefix;
  TWindow Dlg;
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text);
    // The last reading: 7 GB.
    Dlg.LeExportDir()->setText("E:\\Exp");
    // Primes the last reading with 7 GiB for the current export directory.
    Dlg.Free = [](const char *, uint64_t *Bytes) {
      *Bytes = 7ull << 30;
      return Status(0);
    };
    Dlg.UpdateSpace();
    Dlg.List.RequiredGB = C.RequiredGB;
    Dlg.LeExportDir()->setText(C.ExportDir);
    // A stub call with any path other than E:\Exp fails the test. In the last case, with an empty
    // directory, the stub is therefore expected not to be called at all. A missing FreeGB makes
    // the stub return the nonzero Status(103), a failed reading.
    Dlg.Free = [&C](const char *Path, uint64_t *Bytes) {
      EXPECT_STREQ(Path, "E:\\Exp");
      if (!C.FreeGB)
        return Status(103);
      *Bytes = (*C.FreeGB << 30) + 12345;
      return Status(0);
    };
    Dlg.UpdateSpace();
    EXPECT_EQ(Dlg.LeSpace()->text(), C.Text);
    EXPECT_EQ(Dlg.LeSpace()->palette().color(QPalette::Text),
              C.Red ? QColor(Qt::red) : QColor(Qt::black));
  }
}

} // namespace
