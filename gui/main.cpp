//===- gui/main.cpp - Entry of the exporter's window program --------------===//
//
// Settings and Log exist before the window and outlive it (core/program.cpp).
// The program takes no arguments beyond the toolkit's own.
//
//===----------------------------------------------------------------------===//
#include "core/program.h"
#include "gui/dlgmain.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <exception>

int main(int argc, char **argv) {
  QApplication App(argc, argv);
  // A file size limit (ulimit -f) makes the write that passes it fail with
  // its own message instead of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    TDlgMain DlgMain;
    DlgMain.show();
    App.exec();
  } catch (const std::exception &Error) {
    QMessageBox::critical(nullptr, QString::fromLatin1(kProgramTitle),
                          QString::fromLocal8Bit(Error.what()));
    return 1;
  }
  return 0;
}
