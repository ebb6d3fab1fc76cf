//===- tests/gui/support/window.h - The window as the tests see it --------===//
//
// TWindow is the operator's window with what the tests reach beyond the
// operator's hands: its controls, found by their object names; the event
// handlers, called directly; and the folder chooser and the free-space
// reading, replaced when Chooser or Free is set.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "gui/dlgmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

#include <cstdint>
#include <functional>

class TWindow : public TDlgMain {
public:
  using TDlgMain::TDlgMain;

  using TDlgMain::BtnDirClick;
  using TDlgMain::BtnStartClick;
  using TDlgMain::FillVolumeList;
  using TDlgMain::FormActivate;
  using TDlgMain::LvClick;
  using TDlgMain::UpdateSpace;

  /// The control of that object name and type; a test failure and null when
  /// there is none.
  template <class T> T *Control(const char *Name) const {
    T *Found = findChild<T *>(QString::fromLatin1(Name), Qt::FindDirectChildrenOnly);
    if (!Found)
      Missing(Name);
    return Found;
  }

  QTreeWidget *Lv() const { return Control<QTreeWidget>("Lv"); }
  QLineEdit *LeVolume() const { return Control<QLineEdit>("LeVolume"); }
  QLineEdit *LePath() const { return Control<QLineEdit>("LePath"); }
  QLineEdit *LeTOCnt() const { return Control<QLineEdit>("LeTOCnt"); }
  QLineEdit *LeExpCnt() const { return Control<QLineEdit>("LeExpCnt"); }
  QLabel *LabPer() const { return Control<QLabel>("LabPer"); }
  QLineEdit *LeExportDir() const { return Control<QLineEdit>("LeExportDir"); }
  QPushButton *BtnDir() const { return Control<QPushButton>("BtnDir"); }
  QPushButton *BtnStart() const { return Control<QPushButton>("BtnStart"); }
  QProgressBar *Pb() const { return Control<QProgressBar>("Pb"); }
  QLabel *LabExpCnt() const { return Control<QLabel>("LabExpCnt"); }
  QLabel *LabTotal() const { return Control<QLabel>("LabTotal"); }
  QLabel *LabElapsed() const { return Control<QLabel>("LabElapsed"); }
  QLabel *LabRemain() const { return Control<QLabel>("LabRemain"); }
  QLineEdit *LeSpace() const { return Control<QLineEdit>("LeSpace"); }
  QListWidget *Lb() const { return Control<QListWidget>("Lb"); }
  QStatusBar *Sb() const { return Control<QStatusBar>("Sb"); }

  /// The row of the volume list whose volume is that text, or null.
  QTreeWidgetItem *Row(const QString &Volume) const;

  /// Stands in for the folder chooser: caption, start directory; the
  /// chosen folder or empty text.
  std::function<QString(const QString &, const QString &)> Chooser;
  /// Stands in for the free bytes of the volume that holds a path.
  std::function<Status(const char *, uint64_t *)> Free;

protected:
  QString ChooseFolder(const QString &Caption, const QString &Start) override {
    return Chooser ? Chooser(Caption, Start) : TDlgMain::ChooseFolder(Caption, Start);
  }
  Status FreeSpace(const char *Path, uint64_t *Bytes) override {
    return Free ? Free(Path, Bytes) : TDlgMain::FreeSpace(Path, Bytes);
  }

private:
  static void Missing(const char *Name);
};
