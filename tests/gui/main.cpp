//===- tests/gui/main.cpp - GoogleTest with a Qt application --------------===//
#include <QApplication>

#include <gtest/gtest.h>

// ODBC drivers reached through a data source name are unloaded at
// disconnect; the leaks they leave are only recognised as theirs (and
// suppressed) when the allocation stacks are unwound in full.
extern "C" const char *AsanDefaultOptions() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char **argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication App(argc, argv);
  App.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
