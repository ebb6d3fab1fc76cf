//===- tests/gui/startup_test.cpp - Start of the program and its window ---===//
#include "tests/gui/support/app_fixture.h"

#include "core/program.h"
#include "gui/layout.h"
#include "os/os.h"
#include "tests/support/settings_file.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The line each start appends to the log after a blank CRLF line.
constexpr const char *kTitleLine = "Brennic / Halvestor object exporter - 1.40\r\n";

TEST(Startup, FirstStartCreatesFolderAndLogAndLaterStartsAppend) {
  TPrefix Prefix;
  // A fresh prefix has no program folder yet.
  ASSERT_FALSE(Os.IsDirectory(kProgramFolder));
  {
    TWindow Dlg;
    EXPECT_EQ(Dlg.windowTitle().toStdString(), "Brennic / Halvestor object exporter - 1.40");
    EXPECT_TRUE(Os.IsDirectory(kProgramFolder));
    EXPECT_EQ(ReadFile(kLogPath), std::string("\r\n") + kTitleLine);
  }
  { TWindow Again; }
  EXPECT_EQ(ReadFile(kLogPath), std::string("\r\n") + kTitleLine + "\r\n" + kTitleLine);
}

// A log that cannot be opened (a directory stands under its name) is said
// once in the message list; the window's messages go on without it.
TEST(Startup, UnwritableLogIsShownOnceInTheMessageList) {
  TPrefix Prefix;
  // A directory standing at the log's path makes opening the log for writing fail.
  std::filesystem::create_directories(HostPath(kLogPath));
  TWindow Dlg;
  Dlg.Msg("one line");
  Dlg.Msg("another line");
  // Three lines: the log failure first, then the two messages that follow it.
  ASSERT_EQ(Dlg.Lb()->count(), 3);
  // rfind with position 0 only tests the prefix. The error number after "E=" is not fixed, so it
  // is left out of the comparison.
  EXPECT_EQ(Dlg.Lb()->item(0)->text().toStdString().rfind(
                "Cannot write log file: C:\\Program Files\\Brennic\\Export.log, E=", 0),
            0u)
      << Dlg.Lb()->item(0)->text().toStdString();
  EXPECT_EQ(Dlg.Lb()->item(1)->text().toStdString(), "one line");
  EXPECT_EQ(Dlg.Lb()->item(2)->text().toStdString(), "another line");
  EXPECT_FALSE(Dlg.Log.IsOpen());
}

// With no settings file, no DSN and no export directory are given to the window.
TEST(Startup, WithoutSettingsFileTheDirectoryAndSpaceStayEmpty) {
  TPrefix Prefix;
  TWindow Dlg;
  EXPECT_FALSE(Dlg.BtnStart()->isEnabled());
  EXPECT_EQ(Dlg.LabExpCnt()->text(), "0");
  EXPECT_EQ(Dlg.LabTotal()->text(), "0");
  EXPECT_EQ(Dlg.LabElapsed()->text(), "");
  EXPECT_EQ(Dlg.LabRemain()->text(), "");
  EXPECT_EQ(Dlg.Pb()->value(), 0);
  EXPECT_EQ(Dlg.LeExportDir()->text(), "");
  EXPECT_EQ(Dlg.LeSpace()->text(), "");
  // LabPer keeps its design caption until a list is filled.
  EXPECT_EQ(Dlg.LabPer()->text(), "LabPer");
  Dlg.Msg("one line");
  // With no settings file, each message item is 110 pixels wide.
  EXPECT_EQ(Dlg.Lb()->item(0)->sizeHint().width(), 110); // the scroll extent
  EXPECT_EQ(Dlg.Lv()->topLevelItemCount(), 0);
  // Opening the window by itself writes no settings file.
  EXPECT_FALSE(Settings.Exists());
}

TEST(Startup, SettingsFileGivesExportDirSpaceAndScrollExtent) {
  TPrefix Prefix;
  const std::string Drive = Prefix.MakeDrive('e');
  std::filesystem::create_directories(Drive + "/Exp");
  ASSERT_TRUE(SetSetting("Main", "ExportDir", "E:\\Exp"));

  TWindow Dlg;
  EXPECT_EQ(Dlg.LeExportDir()->text(), "E:\\Exp");
  // The required part is "?" because no volume is listed.
  EXPECT_EQ(Dlg.LeSpace()->text().left(5), " ? / ");
  uint64_t Free = 0;
  ASSERT_EQ(FreeDiskBytes("E:\\Exp", &Free), 0);
  // The available part is the same reading in whole GiB: the bytes are shifted right by 30, and
  // any fraction is dropped.
  EXPECT_EQ(Dlg.LeSpace()->text().toStdString(), " ? / " + std::to_string(Free >> 30) + "GB");
  EXPECT_FALSE(Dlg.BtnStart()->isEnabled());

  // The scroll extent fits the widest expected message: three sentences
  // and a number.
  const int Extent =
      QFontMetrics(Dlg.Lb()->font())
          .horizontalAdvance(
              "123456 - Now is the time for all good men to come to the aid of their "
              "countrymen. Now is the time for all good men to come to the aid of "
              "their countrymen.  Now is the time for all good men to come to the "
              "aid of their countrymen.") +
      10;
  // Shown, and with its events processed, the list lays out its items and sets the horizontal
  // scroll range.
  Dlg.show();
  Dlg.Msg("one line");
  QCoreApplication::processEvents();
  EXPECT_EQ(Dlg.Lb()->item(0)->sizeHint().width(), Extent);
  QScrollBar *Bar = Dlg.Lb()->horizontalScrollBar();
  // The scroll maximum plus the viewport width equals the content width, which must be the extent.
  EXPECT_EQ(Bar->maximum() + Dlg.Lb()->viewport()->width(), Extent);
}

// "Start Export" is drawn in blue while it takes clicks, and greyed like any
// disabled button when it does not.
TEST(Startup, StartButtonLooksDisabledWhenDisabled) {
  TPrefix Prefix;
  TWindow Dlg;
  Dlg.show();
  QPushButton *Start = Dlg.BtnStart();
  // Counts strongly blue pixels, meaning blue over 160 with red and green both under 100, in a
  // snapshot of the button.
  const auto BluePixels = [Start] {
    const QImage Picture = Start->grab().toImage();
    int Count = 0;
    for (int Y = 0; Y < Picture.height(); ++Y)
      for (int X = 0; X < Picture.width(); ++X) {
        const QColor C = Picture.pixelColor(X, Y);
        Count += C.blue() > 160 && C.red() < 100 && C.green() < 100;
      }
    return Count;
  };
  ASSERT_FALSE(Start->isEnabled());
  const int Disabled = BluePixels();
  // The button is enabled without a selection only to compare the two looks.
  Start->setEnabled(true);
  const int Enabled = BluePixels();
  // While active the caption is pure blue. The disabled caption colour must differ from it.
  EXPECT_EQ(Start->palette().color(QPalette::Active, QPalette::ButtonText), QColor(0, 0, 255));
  EXPECT_NE(Start->palette().color(QPalette::Disabled, QPalette::ButtonText),
            Start->palette().color(QPalette::Active, QPalette::ButtonText));
  EXPECT_GT(Enabled, 0);
  EXPECT_EQ(Disabled, 0);
}

// Every control of the layout under its name, in its place; the captions
// as the window shows them.
TEST(Startup, ControlsSitWhereTheLayoutPutsThem) {
  TPrefix Prefix;
  TWindow Dlg;
  // The window's size is the layout's client width and height.
  EXPECT_EQ(Dlg.size(), QSize(kClientWidth, kClientHeight));
  for (const TControlPlace &P : kControlPlaces) {
    SCOPED_TRACE(P.Name);
    QWidget *W = Dlg.findChild<QWidget *>(P.Name);
    ASSERT_NE(W, nullptr);
    EXPECT_EQ(W->pos(), QPoint(P.X, P.Y));
    // A zero width or height in a place entry means that size is not checked.
    if (P.W) {
      EXPECT_EQ(W->width(), P.W);
    }
    if (P.H) {
      EXPECT_EQ(W->height(), P.H);
    }
  }
  const struct {
    const char *Name;
    const char *Text;
  } Captions[] = {
      {"Label1", "Halvestor RER Volume List"},
      {"LeVolume", ""},
      {"LePath", ""},
      {"LeTOCnt", ""},
      {"LeExpCnt", ""},
      {"LabPer", "LabPer"},
      {"LeExportDir", ""},
      {"BtnDir", "*"},
      {"BtnStart", "Start Export"},
      {"StaticText1", "Export Count:"},
      {"LabExpCnt", "0"},
      {"StaticText2", "Total Objects:"},
      {"LabTotal", "0"},
      {"StaticText3", "Elapsed Time:"},
      {"LabElapsed", ""},
      {"StaticText4", "Time Remain: "},
      {"LabRemain", ""},
      {"LeSpace", ""},
  };
  for (const auto &C : Captions) {
    SCOPED_TRACE(C.Name);
    QWidget *W = Dlg.findChild<QWidget *>(C.Name);
    ASSERT_NE(W, nullptr);
    QString Text;
    // Only labels, line edits and push buttons give a text; any other widget compares as empty
    // text.
    if (auto *L = qobject_cast<QLabel *>(W))
      Text = L->text();
    if (auto *E = qobject_cast<QLineEdit *>(W))
      Text = E->text();
    if (auto *B = qobject_cast<QPushButton *>(W))
      Text = B->text();
    EXPECT_EQ(Text, C.Text);
  }
  // Edit labels: on the left and vertically centred, or above for LeSpace.
  const struct {
    const char *Edit;
    const char *Label;
    bool Above;
  } Labels[] = {
      {"LeVolume", "VolumeID", false},       {"LePath", "Path", false},
      {"LeTOCnt", "Total Objects", false},   {"LeExpCnt", "Total Exported", false},
      {"LeExportDir", "Export Path", false}, {"LeSpace", "Export Space Required/Avail", true}};
  for (const auto &E : Labels) {
    SCOPED_TRACE(E.Edit);
    auto *Edit = Dlg.findChild<QLineEdit *>(E.Edit);
    // Each edit's label is named after the edit with "Label" appended, and it must name the edit
    // as its buddy.
    auto *Label = Dlg.findChild<QLabel *>(QString(E.Edit) + "Label");
    ASSERT_TRUE(Edit && Label);
    EXPECT_EQ(Label->text(), E.Label);
    EXPECT_EQ(Label->buddy(), Edit);
    if (E.Above) {
      EXPECT_EQ(Label->x(), Edit->x());
      EXPECT_LT(Label->geometry().bottom(), Edit->y());
    } else {
      // A label on the left ends before the edit begins, and its top lies above the edit's bottom.
      EXPECT_LT(Label->geometry().right(), Edit->x());
      EXPECT_LT(Label->y(), Edit->geometry().bottom());
    }
  }
  EXPECT_EQ(Dlg.Sb()->width(), Dlg.width());
  // QRect::bottom() is inclusive, so bottom()+1 equal to the height puts the status bar flush with
  // the window's foot.
  EXPECT_EQ(Dlg.Sb()->geometry().bottom() + 1, Dlg.height());
  EXPECT_TRUE(Dlg.LeExportDir()->isReadOnly() == false);
  EXPECT_TRUE(Dlg.LeVolume()->isReadOnly() && Dlg.LeSpace()->isReadOnly());
  // The message list font must be fixed-pitch, either as requested or as resolved by QFontInfo.
  EXPECT_TRUE(Dlg.Lb()->font().fixedPitch() || QFontInfo(Dlg.Lb()->font()).fixedPitch());
}

} // namespace
