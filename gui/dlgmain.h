//===- gui/dlgmain.h - The operator's main window ---------------*- C++ -*-===//
//
// TDlgMain is the exporter's one window: the volume list read from the
// catalogue, the choice of volume and export directory, the space display and
// start rule, the progress display of a run and the message list. It holds
// the two catalogue connections and shows the export run that "Start Export"
// runs on this thread (TExportHost).
//
// The volume list's context menu (right click, or the menu key) offers
// "Verify export" for the selected volume: the check of hvexport verify
// (verify/verify.h) on this thread, its progress in the bar and its
// findings in the message list.
//
// While a run or a verification is in progress the list, "*" and "Start
// Export" take no input,
// and a close request asks whether to abort. After Yes the window hides and
// the run stops after its object in hand; once it has returned (its closing
// lines logged) the connections and the log are released, the window closes
// and the running main loop is asked to end with status 0.
//
// The protected members are the handlers and seams a derived window may
// drive or replace: the folder chooser and the free-space reading.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "core/front_end.h"
#include "os/status.h"

#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <string>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPoint;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
QT_END_NAMESPACE

class TDlgMain : public QWidget, public TFrontEnd {
  Q_OBJECT

public:
  /// Creates the window and its controls, opens the log and, when the
  /// settings file exists, shows the remembered export directory and space.
  explicit TDlgMain(QWidget *parent = nullptr);
  /// Closes Db2, then Db.
  ~TDlgMain() override;

  using TFrontEnd::Msg;

protected:
  // Event handlers, named after control and event.
  void FormActivate();
  void LvClick();
  void BtnDirClick();
  void BtnStartClick();
  /// The volume list's context menu at Pos (the list's viewport coordinates).
  void LvContextMenu(const QPoint &Pos);
  /// "Verify export" of the context menu: verifies Item's volume against
  /// the export directory shown.
  void VerifyExport(QTreeWidgetItem *Item);

  void FillVolumeList();
  void UpdateSpace();

  /// The folder chooser (QFileDialog) with a caption and a start directory
  /// (a host path); the chosen folder, or empty text when cancelled.
  virtual QString ChooseFolder(const QString &caption, const QString &start);
  /// The free bytes of the volume that holds a path (FreeDiskBytes).
  virtual Status FreeSpace(const char *path, uint64_t *bytes);

  bool event(QEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  // TFrontEnd and its message sink: the message list and the totals under
  // the volume list.
  void Display(const std::string &text) override;
  void FormatFailed() override;
  void ExportedChanged(const TVolumeRow &row) override;

  // TExportHost: how the run shows itself in this window.
  void RunStarted() override;
  void RunEnded() override;
  void InitProgress(int32_t volume, const TProgress &progress) override;
  void ShowProgress(const TProgressView &view) override;
  void ProcessEvents() override;
  bool StopRequested() override { return AbortRequested; }

private:
  class TVerifyView;
  /// A run or a verification is in progress.
  bool Busy() const { return Run.Running || Verifying; }
  void EndIfClosing();
  void CreateControls();
  void SetInitialState();
  void ConnectCatalogue();
  void ResetProgress();
  void UpdateStartButton();
  void SetScrollExtent(int pixels);
  void AppendLine(const QString &text);
  void ShowTotals();
  void SetBarRange(int maximum);
  void KeepCurrentVolume(const QString &volume, const QString &path);
  bool AskAbort();
  void ReleaseCatalogue();
  void PaintProgress();

  // Controls, under these object names.
  QLabel *Label1 = nullptr;
  QTreeWidget *Lv = nullptr;
  QLineEdit *LeVolume = nullptr;
  QLineEdit *LePath = nullptr;
  QLineEdit *LeTOCnt = nullptr;
  QLineEdit *LeExpCnt = nullptr;
  QLabel *LabPer = nullptr;
  QLineEdit *LeExportDir = nullptr;
  QPushButton *BtnDir = nullptr;
  QPushButton *BtnStart = nullptr;
  QProgressBar *Pb = nullptr;
  QLabel *StaticText1 = nullptr;
  QLabel *LabExpCnt = nullptr;
  QLabel *StaticText2 = nullptr;
  QLabel *LabTotal = nullptr;
  QLabel *StaticText3 = nullptr;
  QLabel *LabElapsed = nullptr;
  QLabel *StaticText4 = nullptr;
  QLabel *LabRemain = nullptr;
  QLineEdit *LeSpace = nullptr;
  QListWidget *Lb = nullptr;
  QStatusBar *Sb = nullptr;

  // State beside the catalogue, the list and the run of TFrontEnd.
  uint32_t AvailableGB = 0;
  QTreeWidgetItem *SelectedItem = nullptr;
  int32_t SelectedCount = 0;
  int ScrollExtent = 110; // the horizontal scroll extent of Lb in pixels
  // The progress of the object in hand, drawn at most every 50 ms and once
  // more when the run ends: drawing it for every object would cost
  // more than copying small objects.
  TProgressView PendingProgress;
  bool ProgressPending = false;
  QElapsedTimer ProgressPainted;
  bool Activated = false;      // the first activation has connected
  bool AskingAbort = false;    // the abort question is open
  bool AbortRequested = false; // Yes was answered: the run stops after its object
  bool CloseAfterRun = false;  // Yes was answered; close once the run returns
  bool Verifying = false;      // "Verify export" is in progress
};
