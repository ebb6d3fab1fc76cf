//===- tests/gui/run_test.cpp - Messages, runs, close and abort -----------===//
#include "tests/gui/support/app_fixture.h"

#include "core/program.h"
#include "os/os.h"

#include "core/journal.h"
#include "tests/support/settings_file.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(Messages, FormattedShownAndLoggedWholeWithCrLf) {
  TPrefix Prefix;
  TWindow Dlg;
  Dlg.Msg("Connected: DMBS=%s", "MySQL");
  const std::string Long(5000, 'x');
  Dlg.Msg("%s|%d", Long.c_str(), 42);
  const QStringList Lines = Messages(Dlg);
  ASSERT_EQ(Lines.size(), 2);
  EXPECT_EQ(Lines[0], "Connected: DMBS=MySQL");
  EXPECT_EQ(Lines[1].toStdString(), Long + "|42");
  const std::string Logged = *ReadFile(kLogPath);
  EXPECT_TRUE(Logged.ends_with("\r\nConnected: DMBS=MySQL\r\n" + Long + "|42\r\n"));
}

// A format the C library cannot apply (a lone surrogate has no narrow form
// in any locale) is shown as its format text; the marker line stays out of
// the log.
TEST(Messages, FormatThatCannotBeAppliedShowsTheFormat) {
  TPrefix Prefix;
  TWindow Dlg;
  const wchar_t Unencodable[] = {wchar_t(0xD800), 0};
  Dlg.Msg("%ls", Unencodable);
  EXPECT_EQ(Messages(Dlg), QStringList({"TDlgMain::Msg:EXCEPTION", " ... FMT=%ls"}));
  EXPECT_TRUE(ReadFile(kLogPath)->ends_with("1.40\r\n ... FMT=%ls\r\n"));
}

// The newest line lies in the message list's viewport, although the lines
// are more than the viewport holds.
void ExpectNewestLineInView(const TWindow &Dlg) {
  QCoreApplication::processEvents();
  const QListWidget *Lb = Dlg.Lb();
  ASSERT_GT(Lb->count(), 0);
  EXPECT_GT(Lb->verticalScrollBar()->maximum(), 0) << "the lines fit without scrolling";
  const QRect Newest = Lb->visualItemRect(Lb->item(Lb->count() - 1));
  EXPECT_GE(Newest.top(), 0);
  EXPECT_LE(Newest.bottom(), Lb->viewport()->height() - 1);
}

// What a message box showed, and the answer given to it.
struct TBoxSeen {
  int Count = 0;
  QString Text, Title;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  bool HasParent = true;
};

// Answers every message box that opens while the object lives.
class TBoxAnswerer {
public:
  TBoxAnswerer(QMessageBox::StandardButton Answer, TBoxSeen &Seen) {
    QObject::connect(&Poll, &QTimer::timeout, [Answer, &Seen] {
      auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!Box || !Box->isVisible())
        return;
      ++Seen.Count;
      Seen.Text = Box->text();
      Seen.Title = Box->windowTitle();
      Seen.Icon = Box->icon();
      Seen.Buttons = Box->standardButtons();
      Seen.HasParent = Box->parentWidget() != nullptr;
      Box->button(Answer)->click();
    });
    Poll.start(5);
  }

private:
  QTimer Poll;
};

// A window on volume 7 (three objects) and volume 8 (two), both images free,
// export folder E:\Exp, volume 7 current.
class Run : public ::testing::Test {
protected:
  void SetUp() override {
    Prefix.MakeDrive('d');
    fs::create_directories(Prefix.MakeDrive('e') + "/Exp");
    ASSERT_EQ(BuildArchive(SqliteCatalogue(Prefix), {{7, 3, 6, 1024, "D:\\HV\\V0007.RER", 6, 3},
                                                     {8, 2, 4, 1024, "D:\\HV\\V0008.RER", 6, 2}}),
              "");
    ASSERT_TRUE(SetSetting("Main", "DSN", SqliteCatalogue(Prefix).c_str()));
    ASSERT_TRUE(SetSetting("Main", "ExportDir", "E:\\Exp"));
    ASSERT_TRUE(SetSetting("ExportedVolumes", "7", "2"));
    Dlg = OpenWindow();
    ClickVolume(*Dlg, "7");
    ASSERT_TRUE(Dlg->BtnStart()->isEnabled());
  }

  // Runs action at the run's first pause for window events.
  void DuringRun(std::function<void()> Action) {
    QTimer::singleShot(0, Dlg.get(), [this, Action] {
      ASSERT_TRUE(Dlg->Run.Running) << "the action came outside the run";
      Action();
    });
  }

  size_t ObjectFiles() const {
    const fs::path Dir = HostPath("E:\\Exp\\V0000000007");
    if (!fs::exists(Dir))
      return 0;
    return size_t(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()));
  }

  TPrefix Prefix;
  std::unique_ptr<TWindow> Dlg;
};

TEST_F(Run, CompletesAndUpdatesRowTotalsAndSettings) {
  EXPECT_EQ(Dlg->LeExpCnt()->text(), "2");
  Dlg->Msg("An earlier line"); // with the run's lines more than the list shows
  Dlg->BtnStart()->click();
  EXPECT_FALSE(Dlg->Run.Running);
  const QStringList Lines = Messages(*Dlg);
  ASSERT_GE(Lines.size(), 2);
  EXPECT_TRUE(Lines[Lines.size() - 2].endsWith(": Export of volume 7 objects complete!"));
  EXPECT_EQ(Lines.last(), "ObjCnt=3, C8184=0, C8185=0, C8192=3, PropCnt=0, UNKN=0");
  EXPECT_EQ(ObjectFiles(), 3u);
  EXPECT_EQ(Dlg->Row("7")->text(3), "3");
  EXPECT_EQ(Dlg->LeExpCnt()->text(), "3");
  EXPECT_EQ(Dlg->LabPer()->text(), "(60%)");
  EXPECT_EQ(Dlg->LabExpCnt()->text(), "3");
  EXPECT_EQ(Dlg->LabTotal()->text(), "3");
  EXPECT_EQ(Dlg->Pb()->value(), 3);
  EXPECT_EQ(Settings.Get("ExportedVolumes", "7"), "3");
  EXPECT_TRUE(Dlg->BtnStart()->isEnabled());
  EXPECT_NE(ReadFile(kLogPath)->find("ObjCnt=3, C8184=0"), std::string::npos);
  ExpectNewestLineInView(*Dlg);
}

// [Main] Manifest=1 makes the window's run write the volume's manifest: a
// line per object file and one for the index, the index's last.
TEST_F(Run, ManifestSettingWritesTheVolumesManifest) {
  const std::string Manifest = HostPath("E:\\Exp\\V0000000007_manifest-sha256.txt");
  Dlg->BtnStart()->click();
  EXPECT_FALSE(fs::exists(Manifest)) << "no manifest unless asked for";
  ASSERT_TRUE(SetSetting("Main", "Manifest", "1"));
  Dlg->BtnStart()->click();
  EXPECT_EQ(Settings.Get("ExportedVolumes", "7"), "3");
  const std::string Text = ReadFile(Manifest).value_or("");
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 4) << Text;
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '/'), 3) << Text;
  EXPECT_TRUE(Text.ends_with("  V0000000007_export.csv\n")) << Text;
}

// [Main] KeepGoing=1: an object past the end of a truncated image is
// skipped and listed, the list shows the skip and the incomplete volume,
// and the volume stays unexported; with the image whole it completes.
TEST_F(Run, KeepGoingSettingSkipsWhatCannotBeReadAndShowsIt) {
  const std::string Image = HostPath("D:\\HV\\V0007.RER");
  const std::string Whole = *ReadFile(Image);
  fs::resize_file(Image, 4096); // the third object lies past the end
  ASSERT_TRUE(SetSetting("Main", "KeepGoing", "1"));
  Dlg->BtnStart()->click();
  EXPECT_FALSE(Dlg->Run.Running);
  const QStringList Lines = Messages(*Dlg);
  ASSERT_GE(Lines.size(), 3);
  EXPECT_TRUE(Lines[Lines.size() - 3].startsWith("Object 0x"));
  EXPECT_TRUE(
      Lines[Lines.size() - 3].endsWith(" skipped: Os.Read RER Volume failed, E=Os: File EOF"));
  EXPECT_EQ(Lines[Lines.size() - 2], "Export of volume 7 incomplete: 1 of 3 objects could not be "
                                     "read, listed in E:\\Exp\\V0000000007_failed.csv");
  EXPECT_EQ(Lines.last(), "ObjCnt=2, C8184=0, C8185=0, C8192=2, PropCnt=0, UNKN=0");
  EXPECT_EQ(ObjectFiles(), 2u);
  EXPECT_EQ(Settings.Get("ExportedVolumes", "7"), "");
  EXPECT_EQ(Dlg->Row("7")->text(3), "0");
  EXPECT_TRUE(Dlg->BtnStart()->isEnabled());
  const std::string Failed = ReadFile("E:\\Exp\\V0000000007_failed.csv").value_or("");
  EXPECT_TRUE(Failed.ends_with("|4|0|100|8192|Os: File EOF|\r\n")) << Failed;

  std::ofstream(Image, std::ios::binary) << Whole;
  Dlg->BtnStart()->click();
  EXPECT_TRUE(Messages(*Dlg).last().startsWith("ObjCnt=3, "));
  EXPECT_EQ(Settings.Get("ExportedVolumes", "7"), "3");
  EXPECT_FALSE(ReadFile("E:\\Exp\\V0000000007_failed.csv"));
}

TEST_F(Run, ListFolderButtonAndStartRefuseInputWhileRunning) {
  bool Chooser = false;
  Dlg->Chooser = [&](const QString &, const QString &) {
    Chooser = true;
    return QString("/elsewhere");
  };
  DuringRun([&] {
    ClickVolume(*Dlg, "8");
    Dlg->LvClick();
    Dlg->BtnDir()->click();
    Dlg->BtnDirClick();
    Dlg->BtnStart()->click();
    Dlg->BtnStartClick();
    EXPECT_EQ(Dlg->LeVolume()->text(), "7");
    EXPECT_FALSE(Dlg->BtnStart()->isEnabled());
  });
  Dlg->BtnStart()->click();
  EXPECT_FALSE(Chooser);
  EXPECT_EQ(Dlg->LeExportDir()->text(), "E:\\Exp");
  EXPECT_EQ(Messages(*Dlg).filter("Enumerating objects").size(), 1);
  EXPECT_EQ(Messages(*Dlg).last(), "ObjCnt=3, C8184=0, C8185=0, C8192=3, PropCnt=0, UNKN=0");
  EXPECT_EQ(Dlg->Row("7")->text(3), "3");
  EXPECT_EQ(Dlg->Row("8")->text(3), "0");
  // Afterwards the list takes clicks again.
  ClickVolume(*Dlg, "8");
  EXPECT_EQ(Dlg->LeVolume()->text(), "8");
}

TEST_F(Run, CloseWithoutRunClosesAtOnce) {
  TBoxSeen Seen;
  TBoxAnswerer Answer(QMessageBox::No, Seen);
  EXPECT_TRUE(Dlg->close());
  EXPECT_EQ(Seen.Count, 0);
  EXPECT_FALSE(Dlg->isVisible());
  EXPECT_FALSE(Dlg->Catalogue.Db.isConnected());
  EXPECT_FALSE(Dlg->Catalogue.Db2.isConnected());
  EXPECT_FALSE(Dlg->Log.IsOpen());
}

TEST_F(Run, CloseAnsweredNoLetsTheRunComplete) {
  TBoxSeen Seen;
  TBoxAnswerer Answer(QMessageBox::No, Seen);
  bool ClosedInRun = true;
  DuringRun([&] { ClosedInRun = Dlg->close(); });
  Dlg->BtnStart()->click();
  EXPECT_EQ(Seen.Count, 1);
  EXPECT_EQ(Seen.Text, "Do you want to abort the current volume export?");
  EXPECT_EQ(Seen.Title, "WARNING");
  EXPECT_EQ(Seen.Icon, QMessageBox::Warning);
  EXPECT_EQ(Seen.Buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_FALSE(Seen.HasParent);
  EXPECT_FALSE(ClosedInRun);
  EXPECT_TRUE(Dlg->isVisible());
  EXPECT_EQ(ObjectFiles(), 3u);
  EXPECT_EQ(Settings.Get("ExportedVolumes", "7"), "3");
  EXPECT_TRUE(Dlg->Catalogue.Db.isConnected());
  EXPECT_NE(ReadFile(kLogPath)->find("ObjCnt=3"), std::string::npos);
}

TEST_F(Run, CloseAnsweredYesStopsAfterTheObjectInHandThenCloses) {
  TBoxSeen Seen;
  TBoxAnswerer Answer(QMessageBox::Yes, Seen);
  bool ConnectedAfterYes = false;
  Dlg->Msg("An earlier line"); // with the run's lines more than the list shows
  DuringRun([&] {
    Dlg->close();
    ConnectedAfterYes = Dlg->Catalogue.Db.isConnected() && Dlg->Catalogue.Db2.isConnected();
  });
  Dlg->BtnStart()->click();
  EXPECT_EQ(Seen.Count, 1);
  // The run kept its connections until it returned; then the window closed.
  EXPECT_TRUE(ConnectedAfterYes);
  EXPECT_FALSE(Dlg->Run.Running);
  EXPECT_FALSE(Dlg->isVisible());
  EXPECT_FALSE(Dlg->Catalogue.Db.isConnected());
  EXPECT_FALSE(Dlg->Catalogue.Db2.isConnected());
  EXPECT_EQ(Dlg->Run.ExportLimit, 0);
  const QStringList Lines = Messages(*Dlg);
  ASSERT_GE(Lines.size(), 2);
  EXPECT_EQ(Lines[Lines.size() - 2], "LIMIT reached");
  EXPECT_EQ(Lines.last(), "FATAL ERROR: LIMIT reached");
  ExpectNewestLineInView(*Dlg);
  EXPECT_EQ(ObjectFiles(), 1u);
  // The earlier count of the volume was taken out when the run started.
  EXPECT_EQ(Settings.Get("ExportedVolumes", "7"), "");
  EXPECT_EQ(Dlg->Row("7")->text(3), "0");
  EXPECT_EQ(Dlg->LeExpCnt()->text(), "0");
  // The log stays open until the run has ended: its closing lines are in
  // it, then it is closed with the window.
  const std::string Logged = *ReadFile(kLogPath);
  EXPECT_NE(Logged.find("Connected: DMBS=SQLite\r\n"), std::string::npos);
  EXPECT_NE(Logged.find("Enum complete"), std::string::npos);
  EXPECT_NE(Logged.find("\r\nLIMIT reached\r\nFATAL ERROR: LIMIT reached\r\n"), std::string::npos);
  EXPECT_FALSE(Dlg->Log.IsOpen());
}

// The same abort with the window run as the program runs it: from the main
// loop, which quits when its last window closes. The loop ends with status
// 0 once the run has returned and the window has closed; the guard only
// ends a loop that would otherwise never end.
TEST_F(Run, CloseAnsweredYesEndsTheMainLoopWithStatusZero) {
  TBoxSeen Seen;
  TBoxAnswerer Answer(QMessageBox::Yes, Seen);
  QApplication::setQuitOnLastWindowClosed(true);
  auto Restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(false); });
  QTimer::singleShot(0, Dlg->BtnStart(), &QPushButton::click);
  DuringRun([&] { Dlg->close(); });
  QTimer Guard;
  Guard.setSingleShot(true);
  QObject::connect(&Guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  Guard.start(60000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(Seen.Count, 1);
  EXPECT_FALSE(Dlg->Run.Running);
  EXPECT_FALSE(Dlg->isVisible());
  EXPECT_EQ(Messages(*Dlg).last(), "FATAL ERROR: LIMIT reached");
  EXPECT_TRUE(ReadFile(kLogPath)->ends_with("\r\nLIMIT reached\r\nFATAL ERROR: LIMIT reached\r\n"));
  EXPECT_FALSE(Dlg->Log.IsOpen());
  EXPECT_EQ(ObjectFiles(), 1u);
}

// A stored count that is not a number counts as 0 and is shown as stored; a
// new run of the volume removes it all the same, so a run that does not
// complete leaves no entry behind.
TEST_F(Run, StoredTextIsRemovedWhenTheVolumeRunsAgain) {
  ASSERT_TRUE(SetSetting("ExportedVolumes", "7", "x"));
  Dlg->FillVolumeList();
  ASSERT_EQ(Dlg->Row("7")->text(3), "x");
  EXPECT_EQ(Dlg->LeExpCnt()->text(), "0");
  TBoxSeen Seen;
  TBoxAnswerer Answer(QMessageBox::Yes, Seen);
  DuringRun([&] { Dlg->close(); });
  Dlg->BtnStart()->click();
  EXPECT_EQ(Messages(*Dlg).last(), "FATAL ERROR: LIMIT reached");
  EXPECT_EQ(Settings.Get("ExportedVolumes", "7"), "");
  EXPECT_EQ(Dlg->Row("7")->text(3), "0");
  EXPECT_EQ(Dlg->LeExpCnt()->text(), "0");
}

// The run journal's records, in the file's order.
std::vector<TJournalEntry> JournalEntries() {
  std::vector<TJournalEntry> Entries;
  EXPECT_EQ(ReadJournal(kJournalPath, [&](const TJournalEntry &E) { Entries.push_back(E); }), 0);
  return Entries;
}

// Each way an export in the window ends adds one line to the run journal,
// with the window as its front end.
TEST_F(Run, EveryRunEndsWithItsLineInTheRunJournal) {
  // The bytes a run wrote: its object files and its index file.
  const auto Written = [](size_t Objects) {
    return uint64_t(Objects * 100 + fs::file_size(HostPath("E:\\Exp\\V0000000007_export.csv")));
  };
  Dlg->BtnStart()->click(); // completes
  const uint64_t CompleteBytes = Written(3);
  TBoxSeen Seen;
  TBoxAnswerer Answer(QMessageBox::Yes, Seen);
  // A file where volume 8's directory goes fails its run.
  ASSERT_TRUE(std::ofstream(HostPath("E:\\Exp\\V0000000008")).good());
  ClickVolume(*Dlg, "8");
  Dlg->BtnStart()->click();
  ClickVolume(*Dlg, "7");
  DuringRun([&] { Dlg->close(); }); // aborted
  Dlg->BtnStart()->click();
  const std::vector<TJournalEntry> E = JournalEntries();
  ASSERT_EQ(E.size(), 3u);
  struct TExpected {
    int64_t Volume;
    TRunOutcome Outcome;
    int64_t Objects, Exported;
    const char *Message;
  };
  const TExpected Expected[] = {
      {7, TRunOutcome::Complete, 3, 3, ""},
      {8, TRunOutcome::Failed, 2, 0, "Cannot create Export volume dir: E:\\Exp\\V0000000008"},
      {7, TRunOutcome::Aborted, 3, 1, "LIMIT reached"},
  };
  for (size_t I = 0; I < E.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(E[I].Run, TJournalRun::Export);
    EXPECT_EQ(E[I].Volume, Expected[I].Volume);
    EXPECT_EQ(E[I].Outcome, Expected[I].Outcome);
    EXPECT_EQ(E[I].Objects, Expected[I].Objects);
    EXPECT_EQ(E[I].Exported, Expected[I].Exported);
    EXPECT_EQ(E[I].Message, Expected[I].Message);
    EXPECT_EQ(E[I].FrontEnd, "window");
    EXPECT_EQ(E[I].ExportDir, "E:\\Exp");
    EXPECT_EQ(E[I].Pid, int64_t(getpid()));
    EXPECT_FALSE(E[I].Host.empty());
    EXPECT_LE(E[I].StartMs, E[I].EndMs);
    EXPECT_FALSE(E[I].Manifest);
  }
  EXPECT_EQ(E[0].Bytes, CompleteBytes);
  EXPECT_EQ(E[1].Bytes, 0u);
  EXPECT_EQ(E[2].Bytes, Written(1));
}

// Opens the volume list's context menu as the menu key does, on the
// selected row, and takes its entry "Verify export"; During runs at the
// verification's first pause for window events.
void VerifyFromMenu(TWindow &Dlg, QStringList *Entries = nullptr,
                    std::function<void()> During = nullptr) {
  QTimer::singleShot(0, &Dlg, [&Dlg, Entries, During] {
    auto *Menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(Menu, nullptr) << "no context menu";
    QAction *Verify = nullptr;
    for (QAction *Action : Menu->actions()) {
      if (Entries)
        *Entries << Action->text();
      if (Action->text() == "Verify export")
        Verify = Action;
    }
    ASSERT_NE(Verify, nullptr);
    EXPECT_TRUE(Verify->isEnabled());
    Menu->setActiveAction(Verify);
    QTest::keyClick(Menu, Qt::Key_Return);
    if (During)
      QTimer::singleShot(0, &Dlg, During);
  });
  QWidget *View = Dlg.Lv()->viewport();
  QContextMenuEvent Event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                          View->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(View, &Event);
}

// "Verify export" shows its progress in the bar, greys "Start Export" and
// the folder button while it runs, and ends with the outcome line of
// hvexport verify; a changed byte is a finding.
TEST_F(Run, VerifyExportShowsProgressGreysStartAndSaysTheOutcome) {
  Dlg->BtnStart()->click();
  ASSERT_EQ(Settings.Get("ExportedVolumes", "7"), "3");
  Dlg->Lb()->clear();
  bool StartGrey = false, DirGrey = false;
  QStringList Entries;
  VerifyFromMenu(*Dlg, &Entries, [&] {
    StartGrey = !Dlg->BtnStart()->isEnabled();
    DirGrey = !Dlg->BtnDir()->isEnabled();
  });
  EXPECT_EQ(Entries, QStringList({"Verify export"}));
  EXPECT_TRUE(StartGrey);
  EXPECT_TRUE(DirGrey);
  EXPECT_EQ(Messages(*Dlg),
            QStringList({"V0000000007: verifying 3 objects of D:\\HV\\V0007.RER against "
                         "E:\\Exp\\V0000000007",
                         "V0000000007: 3 objects verified, 0 findings"}));
  EXPECT_EQ(Dlg->LabTotal()->text(), "3");
  EXPECT_EQ(Dlg->LabExpCnt()->text(), "3");
  EXPECT_EQ(Dlg->Pb()->value(), Dlg->Pb()->maximum());
  EXPECT_TRUE(Dlg->BtnStart()->isEnabled());
  EXPECT_TRUE(Dlg->BtnDir()->isEnabled());

  // One changed byte of an object file is found.
  fs::path Changed;
  for (const auto &Entry : fs::directory_iterator(HostPath("E:\\Exp\\V0000000007")))
    Changed = std::max(Changed, Entry.path());
  {
    std::fstream File(Changed, std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(0);
    File.put('\x7f');
  }
  VerifyFromMenu(*Dlg);
  const QStringList Lines = Messages(*Dlg);
  ASSERT_GE(Lines.size(), 2);
  EXPECT_EQ(Lines[Lines.size() - 2], "V0000000007: differs: V0000000007\\" +
                                         QString::fromStdString(Changed.filename().string()) +
                                         ": byte 0 is not the image's");
  EXPECT_EQ(Lines.last(), "V0000000007: 3 objects verified, 1 finding");
  const std::vector<TJournalEntry> E = JournalEntries();
  ASSERT_EQ(E.size(), 3u);
  EXPECT_EQ(E[1].Run, TJournalRun::Verify);
  EXPECT_EQ(E[1].Verdict, TVerifyVerdict::Clean);
  EXPECT_EQ(E[2].Verdict, TVerifyVerdict::Findings);
  EXPECT_EQ(E[2].Findings, 1);
  EXPECT_EQ(E[2].Check, TVerifyCheck::Catalogue);
  EXPECT_EQ(E[2].FrontEnd, "window");
}

// Closing the window while it verifies asks as during an export; after Yes
// the verification stops, says so, and the window closes.
TEST_F(Run, CloseDuringVerifyAnsweredYesStopsItAndCloses) {
  Dlg->BtnStart()->click();
  TBoxSeen Seen;
  TBoxAnswerer Answer(QMessageBox::Yes, Seen);
  VerifyFromMenu(*Dlg, nullptr, [&] { Dlg->close(); });
  EXPECT_EQ(Seen.Count, 1);
  EXPECT_EQ(Seen.Text, "Do you want to abort the current volume export?");
  EXPECT_FALSE(Dlg->isVisible());
  EXPECT_FALSE(Dlg->Catalogue.Db.isConnected());
  EXPECT_TRUE(Messages(*Dlg).last().startsWith("V0000000007: not verified: "))
      << Messages(*Dlg).last().toStdString();
  EXPECT_FALSE(Dlg->Log.IsOpen());
  const std::vector<TJournalEntry> E = JournalEntries();
  ASSERT_EQ(E.size(), 2u);
  EXPECT_EQ(E[1].Verdict, TVerifyVerdict::Failed);
  EXPECT_EQ(E[1].Message.rfind("interrupted after", 0), 0u) << E[1].Message;
}

} // namespace
