//===- tests/gui/support/window.cpp - The window as the tests see it ------===//
#include "tests/gui/support/window.h"

#include <gtest/gtest.h>

QTreeWidgetItem *TWindow::Row(const QString &Volume) const {
  const QList<QTreeWidgetItem *> Found = Lv()->findItems(Volume, Qt::MatchExactly, 0);
  return Found.size() == 1 ? Found.first() : nullptr;
}

void TWindow::Missing(const char *Name) { ADD_FAILURE() << "the window has no control " << Name; }
