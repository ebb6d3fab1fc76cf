//===- gui/dlgmain.cpp - The operator's main window -----------------------===//
//
// Catalogue texts and volume paths are single-byte (Windows-1252) and travel
// between the catalogue, the controls and the messages as Latin-1, which
// keeps every byte. The export directory is a host path when it comes from
// the folder chooser, so it travels in the host's 8-bit encoding.
//
//===----------------------------------------------------------------------===//
#include "gui/dlgmain.h"
#include "gui/layout.h"

#include "core/program.h"
#include "core/settings.h"
#include "export/progress.h"
#include "os/path.h"
#include "os/service.h"
#include "os/status.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTreeWidget>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char *AbortQuestion = "Do you want to abort the current volume export?";
constexpr const char *DefaultExportDirs[] = {"E:\\HvExport", "D:\\HvExport", "C:\\HvExport"};
constexpr int kLineHeight = 14;         // pixels per line of Lb
constexpr qint64 kProgressPaintMs = 50; // the run's progress is drawn this often at most
constexpr int kLabelSpacing = 3;        // between an edit and its label

// Client area: the 761 x 696 outer window less its frame and title bar; the
// status bar ends at its bottom edge.

// The line whose width sets Lb's scroll extent: the widest message expected.
constexpr const char *SampleLine =
    "123456 - Now is the time for all good men to come to the aid of their countrymen."
    " Now is the time for all good men to come to the aid of their countrymen."
    "  Now is the time for all good men to come to the aid of their countrymen.";

enum Column { ColVolume, ColPath, ColCount, ColExported, ColumnTotal };

struct ColumnSpec {
  const char *Caption;
  int Width;
  Qt::AlignmentFlag Align;
};

constexpr ColumnSpec kColumns[ColumnTotal] = {
    {"VolumeID", 80, Qt::AlignRight},
    {"RER VolumePath", 240, Qt::AlignLeft},
    {"ObjectCount", 100, Qt::AlignRight},
    {"Objects Exported", 120, Qt::AlignRight},
};

const QColor ButtonFace(240, 240, 240);
const QColor LightGrey(224, 224, 224);

QFont MakeFont(std::initializer_list<const char *> families, int pixels, bool bold,
               QFont::StyleHint hint = QFont::SansSerif) {
  QFont Font;
  QStringList Names;
  for (const char *Name : families)
    Names << QString::fromLatin1(Name);
  Font.setFamilies(Names);
  Font.setStyleHint(hint);
  Font.setPixelSize(pixels);
  Font.setBold(bold);
  return Font;
}

// Puts a control in the place the layout gives its object name; W or H 0
// keep the size it has.
const TControlPlace &Place(QWidget *Control) {
  const TControlPlace &At = PlaceOf(Control->objectName().toLatin1().constData());
  Control->setGeometry(At.X, At.Y, At.W ? At.W : Control->width(), At.H ? At.H : Control->height());
  return At;
}

QFont DialogFont(int pixels = 11) {
  return MakeFont({"MS Sans Serif", "Microsoft Sans Serif", "DejaVu Sans Condensed", "DejaVu Sans"},
                  pixels, true);
}

void SetTextColor(QWidget *widget, QPalette::ColorRole role, const QColor &color) {
  QPalette Palette = widget->palette();
  Palette.setColor(role, color);
  widget->setPalette(Palette);
}

// The colour while the control takes input; disabled it keeps the style's
// greyed colour, so that it looks disabled.
void SetEnabledTextColor(QWidget *widget, QPalette::ColorRole role, const QColor &color) {
  QPalette Palette = widget->palette();
  for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive})
    Palette.setColor(Group, role, color);
  widget->setPalette(Palette);
}

std::string Latin1(const QString &text) { return text.toLatin1().toStdString(); }
QString FromLatin1(const std::string &text) {
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}
std::string HostBytes(const QString &text) { return text.toLocal8Bit().toStdString(); }

} // namespace

//===----------------------------------------------------------------------===//
// Construction and the window's events
//===----------------------------------------------------------------------===//

TDlgMain::TDlgMain(QWidget *parent) : QWidget(parent), TFrontEnd("window") {
  CreateControls();
  setWindowTitle(QString::fromLatin1(kProgramTitle));
  AvailableGB = 0;
  StartLog(kProgramTitle);
  SetInitialState();
  if (Settings.Exists()) {
    const std::string ExportDir = ExportDirSetting(Settings);
    if (!ExportDir.empty())
      LeExportDir->setText(QString::fromLocal8Bit(ExportDir));
    UpdateSpace();
    UpdateStartButton();
    SetScrollExtent(QFontMetrics(Lb->font()).horizontalAdvance(QString::fromLatin1(SampleLine)) +
                    10);
  }
}

TDlgMain::~TDlgMain() { Catalogue.Disconnect(); }

void TDlgMain::CreateControls() {
  struct EditSpec {
    QLineEdit *TDlgMain::*Edit;
    const char *Name;
    const char *Label;
    bool ReadOnly, LabelAbove, LargeLabel;
  };
  static constexpr EditSpec kEdits[] = {
      {&TDlgMain::LeVolume, "LeVolume", "VolumeID", true, false, true},
      {&TDlgMain::LePath, "LePath", "Path", true, false, false},
      {&TDlgMain::LeTOCnt, "LeTOCnt", "Total Objects", true, false, false},
      {&TDlgMain::LeExpCnt, "LeExpCnt", "Total Exported", true, false, false},
      {&TDlgMain::LeExportDir, "LeExportDir", "Export Path", false, false, true},
      {&TDlgMain::LeSpace, "LeSpace", "Export Space Required/Avail", true, true, false},
  };
  struct TextSpec {
    QLabel *TDlgMain::*Label;
    const char *Name;
    const char *Caption;
  };
  static constexpr TextSpec kTexts[] = {
      {&TDlgMain::Label1, "Label1", "Halvestor RER Volume List"},
      {&TDlgMain::LabPer, "LabPer", "LabPer"},
      {&TDlgMain::StaticText1, "StaticText1", "Export Count:"},
      {&TDlgMain::LabExpCnt, "LabExpCnt", ""},
      {&TDlgMain::StaticText2, "StaticText2", "Total Objects:"},
      {&TDlgMain::LabTotal, "LabTotal", ""},
      {&TDlgMain::StaticText3, "StaticText3", "Elapsed Time:"},
      {&TDlgMain::LabElapsed, "LabElapsed", ""},
      {&TDlgMain::StaticText4, "StaticText4", "Time Remain: "},
      {&TDlgMain::LabRemain, "LabRemain", ""},
  };

  setObjectName("DlgMain");
  setFont(DialogFont());
  QPalette Palette = palette();
  Palette.setColor(QPalette::Window, ButtonFace);
  Palette.setColor(QPalette::Button, ButtonFace);
  setPalette(Palette);
  setAutoFillBackground(true);
  setFixedSize(kClientWidth, kClientHeight);
  if (const QScreen *Screen = QGuiApplication::primaryScreen())
    move(Screen->availableGeometry().center() - rect().center());

  for (const TextSpec &Control : kTexts) {
    QLabel *Label = new QLabel(QString::fromLatin1(Control.Caption), this);
    Label->setObjectName(Control.Name);
    Label->adjustSize();
    const TControlPlace &Place = PlaceOf(Control.Name);
    Label->setGeometry(Place.X, Place.Y, Place.W ? Place.W : Label->width(), Label->height());
    this->*Control.Label = Label;
  }
  SetTextColor(Label1, QPalette::WindowText, QColor(0, 0, 128));

  Lv = new QTreeWidget(this);
  Lv->setObjectName("Lv");
  Place(Lv);
  Lv->setFont(
      MakeFont({"Arial Narrow", "Liberation Sans Narrow", "DejaVu Sans Condensed"}, 15, true));
  Lv->setRootIsDecorated(false);
  Lv->setItemsExpandable(false);
  Lv->setSelectionBehavior(QAbstractItemView::SelectRows);
  Lv->setSelectionMode(QAbstractItemView::SingleSelection);
  Lv->setColumnCount(0);
  connect(Lv, &QTreeWidget::itemClicked, this, [this] { LvClick(); });
  Lv->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Lv, &QTreeWidget::customContextMenuRequested, this, &TDlgMain::LvContextMenu);

  for (const EditSpec &Control : kEdits) {
    QLineEdit *Edit = new QLineEdit(this);
    Edit->setObjectName(Control.Name);
    const TControlPlace &At = Place(Edit);
    Edit->setReadOnly(Control.ReadOnly);
    if (Control.ReadOnly)
      SetTextColor(Edit, QPalette::Base, LightGrey);
    QLabel *Label = new QLabel(QString::fromLatin1(Control.Label), this);
    Label->setObjectName(QString::fromLatin1(Control.Name) + "Label");
    if (Control.LargeLabel)
      Label->setFont(DialogFont(13));
    Label->adjustSize();
    Label->setBuddy(Edit);
    if (Control.LabelAbove)
      Label->move(At.X, At.Y - Label->height() - kLabelSpacing);
    else
      Label->move(At.X - Label->width() - kLabelSpacing, At.Y + (At.H - Label->height()) / 2);
    this->*Control.Edit = Edit;
  }

  BtnDir = new QPushButton("*", this);
  BtnDir->setObjectName("BtnDir");
  Place(BtnDir);
  BtnDir->setFlat(true);
  BtnDir->setFont(DialogFont(16));
  connect(BtnDir, &QPushButton::clicked, this, &TDlgMain::BtnDirClick);

  BtnStart = new QPushButton("Start Export", this);
  BtnStart->setObjectName("BtnStart");
  Place(BtnStart);
  SetEnabledTextColor(BtnStart, QPalette::ButtonText, QColor(0, 0, 255));
  connect(BtnStart, &QPushButton::clicked, this, &TDlgMain::BtnStartClick);

  Pb = new QProgressBar(this);
  Pb->setObjectName("Pb");
  Place(Pb);
  Pb->setTextVisible(false);

  Lb = new QListWidget(this);
  Lb->setObjectName("Lb");
  Place(Lb);
  Lb->setFont(MakeFont({"Courier New", "Liberation Mono", "DejaVu Sans Mono"}, 11, false,
                       QFont::TypeWriter));
  Lb->setUniformItemSizes(true);
  Lb->setTextElideMode(Qt::ElideNone);
  Lb->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Lb->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  Sb = new QStatusBar(this);
  Sb->setObjectName("Sb");
  Place(Sb);
  Sb->setSizeGripEnabled(false);
}

void TDlgMain::SetInitialState() {
  BtnStart->setEnabled(false);
  SetBarRange(0);
  Pb->setValue(0);
  LabExpCnt->setText("0");
  LabTotal->setText("0");
  LabElapsed->clear();
  LabRemain->clear();
}

bool TDlgMain::event(QEvent *e) {
  // The first activation connects and fills the list; focus coming back
  // from other programs later changes nothing (the folder chooser refills
  // by itself).
  const bool Handled = QWidget::event(e);
  if (e->type() == QEvent::WindowActivate && !Activated && !Busy()) {
    Activated = true;
    FormActivate();
  }
  return Handled;
}

void TDlgMain::closeEvent(QCloseEvent *e) {
  if (!Busy()) {
    ReleaseCatalogue();
    Log.Close();
    e->accept();
    return;
  }
  e->ignore();
  if (AskingAbort || CloseAfterRun || !AskAbort())
    return;
  // The run is on the stack below this handler and still uses the
  // connections and this window: they are released when it has returned
  // (EndIfClosing). Until then the window only disappears.
  AbortRequested = true;
  CloseAfterRun = true;
  hide();
}

bool TDlgMain::AskAbort() {
  AskingAbort = true;
  QMessageBox Box(QMessageBox::Warning, "WARNING", AbortQuestion,
                  QMessageBox::Yes | QMessageBox::No);
  Box.setObjectName("AbortQuestion");
  const bool Yes = Box.exec() == QMessageBox::Yes;
  AskingAbort = false;
  return Yes;
}

void TDlgMain::ReleaseCatalogue() { Catalogue.Disconnect(); }

//===----------------------------------------------------------------------===//
// Catalogue connection and the volume list
//===----------------------------------------------------------------------===//

void TDlgMain::FormActivate() {
  if (Busy())
    return;
  ConnectCatalogue();
  FillVolumeList();
}

void TDlgMain::ConnectCatalogue() { Connect(DsnSetting(Settings), true); }

void TDlgMain::FillVolumeList() {
  if (!Catalogue.Db.isConnected())
    return;
  const QString Current = LeVolume->text();
  const QString CurrentPath = LePath->text();

  // A refill starts from an empty list: its rows are rebuilt, never added.
  SelectedItem = nullptr;
  Lv->clear();
  Lv->setColumnCount(ColumnTotal);
  for (int C = 0; C < ColumnTotal; ++C) {
    Lv->headerItem()->setText(C, QString::fromLatin1(kColumns[C].Caption));
    Lv->headerItem()->setTextAlignment(C, kColumns[C].Align | Qt::AlignVCenter);
    Lv->setColumnWidth(C, kColumns[C].Width);
  }

  // A query that cannot run lists nothing; the connection messages have
  // said what there is to say.
  std::string Ignored;
  ReadList(Ignored);
  for (const TVolumeRow &Row : List.Rows) {
    auto *Item = new QTreeWidgetItem(Lv);
    Item->setText(ColVolume, QString::fromStdString(Row.VolumeText()));
    Item->setText(ColPath, FromLatin1(Row.Path));
    Item->setText(ColCount, QString::number(Row.ObjectCount));
    Item->setText(ColExported, FromLatin1(Row.Exported));
    for (int C = 0; C < ColumnTotal; ++C)
      Item->setTextAlignment(C, kColumns[C].Align | Qt::AlignVCenter);
  }
  UpdateSpace();
  LeTOCnt->setText(QString::number(List.ListTotal));
  ShowTotals();
  KeepCurrentVolume(Current, CurrentPath);
}

// After a refill the current volume stays current when its row (number and
// path) is still listed; otherwise no volume is current any more.
void TDlgMain::KeepCurrentVolume(const QString &volume, const QString &path) {
  SelectedCount = 0;
  if (volume.isEmpty())
    return;
  for (int I = 0; I < Lv->topLevelItemCount(); ++I) {
    QTreeWidgetItem *Item = Lv->topLevelItem(I);
    if (Item->text(ColVolume) == volume && Item->text(ColPath) == path) {
      SelectedItem = Item;
      SelectedCount = Item->text(ColCount).toInt();
      Lv->setCurrentItem(Item);
      return;
    }
  }
  LeVolume->clear();
  LePath->clear();
  BtnStart->setEnabled(false);
}

//===----------------------------------------------------------------------===//
// Volume selection, export directory, space and start rule
//===----------------------------------------------------------------------===//

void TDlgMain::ResetProgress() {
  LabExpCnt->clear();
  LabElapsed->clear();
  LabRemain->clear();
  Pb->setValue(0);
  QCoreApplication::processEvents();
}

void TDlgMain::LvClick() {
  if (Busy())
    return;
  ResetProgress();
  LeVolume->clear();
  LePath->clear();
  BtnStart->setEnabled(false);
  // The row is taken after the display was drawn, so a refill that ran in
  // between cannot leave a stale row behind.
  const QList<QTreeWidgetItem *> Selected = Lv->selectedItems();
  if (Selected.isEmpty())
    return;
  QTreeWidgetItem *Item = Selected.first();
  SelectedItem = Item;
  SelectedCount = Item->text(ColCount).toInt();
  if (!CheckImage(Latin1(Item->text(ColPath))))
    return;
  LeVolume->setText(Item->text(ColVolume));
  LePath->setText(Item->text(ColPath));
  UpdateStartButton();
}

void TDlgMain::BtnDirClick() {
  if (Busy())
    return;
  const QString Start = QString::fromLocal8Bit(HostPath("C:\\Dev"));
  const QString Chosen = ChooseFolder("Export Path", Start);
  if (!Chosen.isEmpty()) {
    LeExportDir->setText(Chosen);
    SetExportDirSetting(Settings, HostBytes(Chosen));
    UpdateSpace();
    UpdateStartButton();
  } else {
    for (const char *Dir : DefaultExportDirs) {
      if (!Os.IsDirectory(Dir))
        continue;
      LeExportDir->setText(QString::fromLatin1(Dir));
      UpdateSpace();
      UpdateStartButton();
      break;
    }
  }
  // The window is active again now that the chooser has closed.
  FormActivate();
}

QString TDlgMain::ChooseFolder(const QString &caption, const QString &start) {
  return QFileDialog::getExistingDirectory(this, caption, start, QFileDialog::ShowDirsOnly);
}

Status TDlgMain::FreeSpace(const char *path, uint64_t *bytes) { return FreeDiskBytes(path, bytes); }

void TDlgMain::UpdateStartButton() {
  if (!LeVolume->text().isEmpty() && !LeExportDir->text().isEmpty())
    BtnStart->setEnabled(true);
}

void TDlgMain::UpdateSpace() {
  const std::string ExportDir = HostBytes(LeExportDir->text());
  uint64_t Free = 0;
  if (!ExportDir.empty() && FreeSpace(ExportDir.c_str(), &Free) == 0)
    AvailableGB = uint32_t(Free >> 30);
  LeSpace->setText(QString::fromStdString(SpaceText(List.RequiredGB, AvailableGB)));
  SetTextColor(LeSpace, QPalette::Text,
               SpaceShort(List.RequiredGB, AvailableGB) ? Qt::red : Qt::black);
}

//===----------------------------------------------------------------------===//
// The export run
//===----------------------------------------------------------------------===//

void TDlgMain::BtnStartClick() {
  if (Busy())
    return;
  TExportInputs In;
  In.Volume = LeVolume->text().toInt();
  In.ExportDir = HostBytes(LeExportDir->text());
  In.RerPath = Latin1(LePath->text());
  In.SelectedCount = SelectedCount;
  RunExport(In, false);
  EndIfClosing();
}

// After Yes to the close question, once the run or the verification has
// returned.
void TDlgMain::EndIfClosing() {
  if (CloseAfterRun) {
    // The window was hidden at Yes, so closing it now does not count as the
    // last window closing: the program ends here, with its log complete.
    // Asking for an end while no loop runs (the window driven directly by
    // its owner) would make the owner's next loop return at once.
    ReleaseCatalogue();
    close();
    if (QThread::currentThread()->loopLevel() > 0)
      QCoreApplication::exit(0);
  }
}

//===----------------------------------------------------------------------===//
// Verifying an export
//===----------------------------------------------------------------------===//

// The verification shown as a run is: the bar, the counts and times, the
// message list, and the window's events between objects.
class TDlgMain::TVerifyView final : public TVerifyHost {
public:
  explicit TVerifyView(TDlgMain &Dlg) : Dlg(Dlg) {}

  void ShowMessage(const std::string &Text) override { Dlg.ShowMessage(Text); }
  void FormatFailed() override { Dlg.FormatFailed(); }
  void InitProgress(int32_t Volume, const TProgress &Progress) override {
    Dlg.InitProgress(Volume, Progress);
  }
  void ShowProgress(const TProgressView &View) override {
    Dlg.ShowProgress(View);
    Dlg.ProcessEvents();
  }
  void EndProgress() override {
    if (Dlg.ProgressPending)
      Dlg.PaintProgress();
  }
  bool StopRequested() override { return Dlg.AbortRequested; }

private:
  TDlgMain &Dlg;
};

void TDlgMain::LvContextMenu(const QPoint &Pos) {
  if (Busy())
    return;
  // The row under the mouse; from the menu key, the selected row.
  QTreeWidgetItem *Item = Lv->itemAt(Pos);
  if (!Item) {
    const QList<QTreeWidgetItem *> Selected = Lv->selectedItems();
    Item = Selected.isEmpty() ? nullptr : Selected.first();
  }
  QPoint At = Pos;
  if (Item && !Lv->itemAt(Pos))
    At = Lv->visualItemRect(Item).center();
  QMenu Menu(this);
  Menu.setObjectName("LvMenu");
  QAction *Verify = Menu.addAction("Verify export");
  Verify->setEnabled(Item && !Item->text(ColVolume).isEmpty() && !LeExportDir->text().isEmpty());
  if (Menu.exec(Lv->viewport()->mapToGlobal(At)) == Verify && Item)
    VerifyExport(Item);
}

void TDlgMain::VerifyExport(QTreeWidgetItem *Item) {
  if (Busy() || !Item)
    return;
  TVerifyInputs In;
  In.Volume = static_cast<int32_t>(Item->text(ColVolume).toUInt());
  In.ExportDir = HostBytes(LeExportDir->text());
  In.RerPath = Latin1(Item->text(ColPath));
  In.ListedCount = Item->text(ColCount).toInt();
  if (!Os.IsDirectory(In.ExportDir.c_str())) {
    Msg("Export directory not found: %s", In.ExportDir.c_str());
    return;
  }
  if (!Catalogue.Db2.isConnected()) {
    Msg("Cannot verify: the second catalogue connection is not open");
    return;
  }
  const bool StartWasEnabled = BtnStart->isEnabled();
  Verifying = true;
  RunStarted();
  ResetProgress();
  TVerifyView View(*this);
  TVerifyOutcome Outcome;
  RunVerify(In, View, Outcome);
  Verifying = false;
  RunEnded();
  BtnStart->setEnabled(StartWasEnabled);
  EndIfClosing();
}

void TDlgMain::RunStarted() {
  // No second run, no other volume and no other directory while this runs.
  BtnStart->setEnabled(false);
  BtnDir->setEnabled(false);
  Lv->setSelectionMode(QAbstractItemView::NoSelection);
}

void TDlgMain::RunEnded() {
  if (ProgressPending)
    PaintProgress();
  BtnStart->setEnabled(true);
  BtnDir->setEnabled(true);
  Lv->setSelectionMode(QAbstractItemView::SingleSelection);
}

void TDlgMain::InitProgress(int32_t, const TProgress &progress) {
  const int32_t Step = progress.ProgressStep > 0 ? progress.ProgressStep : 1;
  SetBarRange(uint16_t(progress.TotalObjects / Step));
  Pb->setValue(0);
  LabTotal->setText(QString::number(progress.TotalObjects));
  ProgressPainted.invalidate();
}

void TDlgMain::ShowProgress(const TProgressView &view) {
  PendingProgress = view;
  ProgressPending = true;
  if (!ProgressPainted.isValid() || ProgressPainted.elapsed() >= kProgressPaintMs)
    PaintProgress();
}

void TDlgMain::PaintProgress() {
  const TProgressView &View = PendingProgress;
  LabExpCnt->setText(QString::number(View.ExportedCount));
  Pb->setValue(View.BarPosition);
  LabElapsed->setText(QString::fromStdString(View.ElapsedText));
  if (View.RemainText)
    LabRemain->setText(QString::fromStdString(*View.RemainText));
  ProgressPending = false;
  ProgressPainted.start();
}

void TDlgMain::ShowTotals() {
  LeExpCnt->setText(QString::number(List.ListExported));
  LabPer->setText(QString::fromStdString(PercentText(List.ListExported, List.ListTotal)));
}

// The run's volume is the current one: its row shows the new count.
void TDlgMain::ExportedChanged(const TVolumeRow &row) {
  if (SelectedItem)
    SelectedItem->setText(ColExported, FromLatin1(row.Exported));
  ShowTotals();
}

void TDlgMain::ProcessEvents() { QCoreApplication::processEvents(); }

// A range of 0..0 would draw as a busy indicator; an empty bar is meant.
void TDlgMain::SetBarRange(int maximum) { Pb->setRange(0, maximum > 0 ? maximum : 1); }

//===----------------------------------------------------------------------===//
// Messages
//===----------------------------------------------------------------------===//

void TDlgMain::FormatFailed() { AppendLine("TDlgMain::Msg:EXCEPTION"); }

void TDlgMain::Display(const std::string &text) {
  AppendLine(FromLatin1(text));
  QCoreApplication::processEvents();
}

// The newest line is scrolled into view, so that the outcome of a run is
// what the operator sees last.
void TDlgMain::AppendLine(const QString &text) {
  auto *Item = new QListWidgetItem(text, Lb);
  Item->setSizeHint(QSize(ScrollExtent, kLineHeight));
  Lb->scrollToBottom();
}

void TDlgMain::SetScrollExtent(int pixels) {
  ScrollExtent = pixels;
  for (int I = 0; I < Lb->count(); ++I)
    Lb->item(I)->setSizeHint(QSize(pixels, kLineHeight));
}
