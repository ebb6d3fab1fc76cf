//===- tests/gui/window_screenshot.cpp - A picture of the window ----------===//
//
// window_screenshot OUT.png: builds a small demo archive under
// $BRENNIC_PREFIX (a SQLite catalogue, RER images on drive D:, an export
// folder on drive E:), opens the window on it, picks a volume, exports it
// and saves what the window then shows.
//
//===----------------------------------------------------------------------===//
#include "tests/gui/support/app_fixture.h"

#include "core/program.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

const std::vector<TVolumeSpec> DemoVolumes = {
    {1040, 1873, 4120000, 1024, "D:\\HV\\V1040.RER"},
    {1041, 2410, 5305000, 1024, "D:\\HV\\V1041.RER"},
    {1042, 24, 60, 1024, "D:\\HV\\V1042.RER", 6, 24, 2000},
    {1043, 3105, 6880000, 1024, "D:\\HV\\V1043.RER"},
    {1044, 987, 2010000, 1024, "D:\\HV\\V1044.RER"},
    {1045, 4420, 9050000, 1024, "D:\\HV\\V1045.RER"},
};

int Fail(const std::string &What) {
  std::fprintf(stderr, "window_screenshot: %s\n", What.c_str());
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  QApplication App(argc, argv);
  if (argc != 2)
    return Fail("usage: window_screenshot OUT.png");
  const char *Prefix = std::getenv("BRENNIC_PREFIX");
  if (!Prefix || !*Prefix)
    return Fail("BRENNIC_PREFIX must name a scratch directory");

  namespace fs = std::filesystem;
  fs::create_directories(fs::path(Prefix) / "drives/d/HV");
  fs::create_directories(fs::path(Prefix) / "drives/e/Export");
  const std::string Conn = SqliteConnectionString(std::string(Prefix) + "/demo.db");
  const std::string Failure = BuildArchive(Conn, DemoVolumes);
  if (!Failure.empty())
    return Fail(Failure);
  if (!SetSetting("Main", "DSN", Conn.c_str()) || !SetSetting("Main", "ExportDir", "E:\\Export") ||
      !SetSetting("ExportedVolumes", "1040", "1873") ||
      !SetSetting("ExportedVolumes", "1041", "2410"))
    return Fail("cannot write the settings file");

  TWindow Dlg;
  Dlg.show();
  Dlg.activateWindow();
  // Without a window manager the window may never be activated.
  if (!QTest::qWaitForWindowActive(&Dlg) && Dlg.Lv()->topLevelItemCount() == 0)
    Dlg.FormActivate();
  const QList<QTreeWidgetItem *> Rows = Dlg.Lv()->findItems("1042", Qt::MatchExactly, 0);
  if (Rows.size() != 1)
    return Fail("the demo volume is not listed");
  Dlg.Lv()->setCurrentItem(Rows.first());
  Dlg.LvClick();
  if (!Dlg.BtnStart()->isEnabled())
    return Fail("the demo volume cannot be exported");
  Dlg.BtnStart()->click();
  QTest::qWait(200);
  if (!Dlg.grab().save(QString::fromLocal8Bit(argv[1])))
    return Fail("cannot save the picture");
  return 0;
}
