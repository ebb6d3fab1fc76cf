//===- bench/export/window_run.cpp - An export driven through the window --===//
//
// The window reads its settings from the program folder, so the phase gives
// the process a program prefix of its own (BRENNIC_PREFIX) before anything
// touches a Windows path. The catalogue's image path and the export
// directory are host paths, which the window takes as they are.
//
//===----------------------------------------------------------------------===//
#include "bench/export/window_run.h"

#include "core/program.h"
#include "gui/dlgmain.h"
#include "os/ini.h"
#include "os/path.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

constexpr int kShownMessages = 40;

// The window's controls, by their object names.
template <class T> T *Control(const TDlgMain &Dlg, const char *Name) {
  return Dlg.findChild<T *>(QString::fromLatin1(Name), Qt::FindDirectChildrenOnly);
}

void PrintMessages(const TDlgMain &Dlg, const char *Why) {
  std::fprintf(stderr, "window: %s\n", Why);
  const QListWidget *Lb = Control<QListWidget>(Dlg, "Lb");
  for (int I = 0; I < Lb->count() && I < kShownMessages; ++I)
    std::fprintf(stderr, "window: %s\n", Lb->item(I)->text().toLocal8Bit().constData());
}

bool WriteSettings(COsIni &Settings, const std::string &Conn, const fs::path &ExportDir) {
  return MakeDirectory(kProgramFolder, 1) == 0 && Settings.Set("Main", "DSN", Conn.c_str()) &&
         Settings.Set("Main", "ExportDir", ExportDir.c_str());
}

// Clicks the middle of the volume's row, as the operator does; true when
// the window took it as the volume to export.
bool ClickRow(TDlgMain &Dlg, const QString &Volume) {
  QTreeWidget *Lv = Control<QTreeWidget>(Dlg, "Lv");
  const QList<QTreeWidgetItem *> Found = Lv->findItems(Volume, Qt::MatchExactly, 0);
  if (Found.size() != 1)
    return false;
  Lv->scrollToItem(Found.first());
  const QRect Cell = Lv->visualItemRect(Found.first());
  QTest::mouseClick(Lv->viewport(), Qt::LeftButton, Qt::NoModifier, Cell.center());
  return Control<QLineEdit>(Dlg, "LeVolume")->text() == Volume &&
         Control<QPushButton>(Dlg, "BtnStart")->isEnabled();
}

bool RunInWindow(const std::string &Conn, int32_t Volume, int Objects, double &Seconds) {
  TDlgMain Dlg;
  Dlg.show();
  Dlg.activateWindow();
  if (!QTest::qWaitForWindowActive(&Dlg)) {
    PrintMessages(Dlg, "the window never became active");
    return false;
  }
  if (!ClickRow(Dlg, QString::number(Volume))) {
    PrintMessages(Dlg, "the volume's row could not be chosen");
    return false;
  }
  const auto Start = std::chrono::steady_clock::now();
  QTest::mouseClick(Control<QPushButton>(Dlg, "BtnStart"), Qt::LeftButton);
  Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  // The run records its count only once every object is out.
  if (Dlg.Settings.Get("ExportedVolumes", std::to_string(Volume).c_str(), "") ==
      std::to_string(Objects))
    return true;
  PrintMessages(Dlg, ("the run did not complete on " + Conn).c_str());
  return false;
}

} // namespace

bool WindowExport(const fs::path &Dir, const std::string &Conn, int32_t Volume, int Objects,
                  double &Seconds) {
  const fs::path Prefix = Dir / "prefix";
  fs::remove_all(Prefix);
  fs::create_directories(Prefix);
  setenv("BRENNIC_PREFIX", Prefix.c_str(), 1);
  // A real display would add its own costs; the figures are the window's.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The toolkit wants a private runtime directory and warns without one.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const fs::path Runtime = Dir / "runtime";
    fs::create_directories(Runtime);
    fs::permissions(Runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
  }
  int Argc = 1;
  char Name[] = "hv_bench_export";
  char *Argv[] = {Name, nullptr};
  QApplication App(Argc, Argv);
  COsIni Settings(kSettingsPath);
  if (!WriteSettings(Settings, Conn, Dir / "out")) {
    std::fprintf(stderr, "window: cannot write the settings file %s\n",
                 Settings.FilePath().c_str());
    return false;
  }
  return RunInWindow(Conn, Volume, Objects, Seconds);
}
