//===- tests/cli/main.cpp - GoogleTest with a Qt application --------------===//
//
// The window's list is built in some tests to see what the command line
// recorded, so a QApplication exists for the whole run (offscreen).
//
//===----------------------------------------------------------------------===//
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication App(argc, argv);
  App.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
