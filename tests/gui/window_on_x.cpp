//===- tests/gui/window_on_x.cpp - The abort on a real X server -----------===//
//
// Runs the real hvexporter on a private Xvfb display with the openbox window
// manager, starts an export through the mouse, closes the window through
// the window manager (a WM_DELETE_WINDOW request, as the title bar's close
// button sends), answers Yes and checks that the program ends by itself,
// with status 0 and its closing messages in the log.
//
//===----------------------------------------------------------------------===//
#include "tests/gui/support/app_fixture.h"

#include "core/program.h"
#include "os/os.h"
#include "tests/support/settings_file.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

// How long the outside world gets to do one step before the test gives up
// (a guard against a hang, not a speed expectation).
constexpr int kStepBoundMs = 60000;

const char *const XTools[] = {"Xvfb", "openbox", "xdotool", "wmctrl", "xprop"};

QString MissingTool() {
  for (const char *Tool : XTools)
    if (QStandardPaths::findExecutable(Tool).isEmpty())
      return Tool;
  return QString();
}

// Polls until Done says so or the bound passes.
bool WaitFor(const std::function<bool()> &Done, int BoundMs = kStepBoundMs) {
  QDeadlineTimer Deadline(BoundMs);
  while (!Deadline.hasExpired()) {
    if (Done())
      return true;
    QThread::msleep(50);
  }
  return Done();
}

// A private X display with a window manager, for as long as the object lives.
class TXDisplay {
public:
  TXDisplay() {
    Server.setProgram("Xvfb");
    // -displayfd: the server picks a free display and writes its number.
    Server.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    Server.setProcessChannelMode(QProcess::SeparateChannels);
    Server.start();
    if (!Server.waitForStarted())
      return;
    QByteArray Number;
    WaitFor([&] {
      Server.waitForReadyRead(50);
      Number += Server.readAllStandardOutput();
      return Number.contains('\n') || Server.state() != QProcess::Running;
    });
    if (!Number.contains('\n'))
      return;
    Name = ":" + QString::fromLatin1(Number.trimmed());
    Manager.setProcessEnvironment(Env());
    Manager.start("openbox", {});
    if (!Manager.waitForStarted())
      return;
    // The manager is up once it announces itself on the root window.
    Ready = WaitFor([this] {
      return Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
    });
  }
  ~TXDisplay() {
    for (QProcess *P : {&Manager, &Server}) {
      if (P->state() == QProcess::NotRunning)
        continue;
      P->terminate();
      if (!P->waitForFinished(10000))
        P->kill();
      P->waitForFinished();
    }
  }

  bool IsReady() const { return Ready; }
  const QString &Display() const { return Name; }

  QProcessEnvironment Env() const {
    QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
    E.insert("DISPLAY", Name);
    E.insert("QT_QPA_PLATFORM", "xcb");
    return E;
  }

  /// Runs an X tool on this display; returns what it printed.
  QString Tool(const QString &Program, const QStringList &Args) const {
    QProcess P;
    P.setProcessEnvironment(Env());
    P.start(Program, Args);
    if (!P.waitForFinished(kStepBoundMs)) {
      P.kill();
      P.waitForFinished();
    }
    return QString::fromLocal8Bit(P.readAllStandardOutput()).trimmed();
  }

  /// The id of the visible window titled exactly title, or empty text.
  QString FindWindow(const QString &Title) const {
    const QStringList Ids =
        Tool("xdotool", {"search", "--onlyvisible", "--name", "^" + Title + "$"}).split('\n');
    return Ids.first();
  }

private:
  QProcess Server, Manager;
  QString Name;
  bool Ready = false;
};

std::string LogText() { return ReadFile(kLogPath).value_or(""); }

bool LogHas(const char *Text) { return LogText().find(Text) != std::string::npos; }

size_t Entries(const fs::path &Dir) {
  if (!fs::exists(Dir))
    return 0;
  return size_t(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()));
}

size_t Lines(const std::string &Text) { return size_t(std::count(Text.begin(), Text.end(), '\n')); }

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// Enough objects that the run is still going when the close request comes.
constexpr int32_t kObjects = 20000;

// Volume 7 of Objects objects on drive D, its catalogue on SQLite, and the
// settings that name both and the export directory E:\Exp.
void MakeVolume7(TPrefix &Prefix, int32_t Objects) {
  Prefix.MakeDrive('d');
  fs::create_directories(Prefix.MakeDrive('e') + "/Exp");
  ASSERT_EQ(BuildArchive(SqliteCatalogue(Prefix),
                         {{7, Objects, 2 * Objects, 1024, "D:\\HV\\V0007.RER", 6, Objects}}),
            "");
  ASSERT_TRUE(SetSetting("Main", "DSN", SqliteCatalogue(Prefix).c_str()));
  ASSERT_TRUE(SetSetting("Main", "ExportDir", "E:\\Exp"));
}

TEST(WindowOnX, CloseDuringRunAnsweredYesEndsTheProgramWithItsLogComplete) {
  const QString Missing = MissingTool();
  if (!Missing.isEmpty())
    GTEST_SKIP()
        << Missing.toStdString()
        << " is not installed: the window's abort on a real X server with a window "
           "manager cannot be run here (packages xvfb, openbox, xdotool, wmctrl, x11-utils)";

  TPrefix Prefix;
  ASSERT_NO_FATAL_FAILURE(MakeVolume7(Prefix, kObjects));

  TXDisplay X;
  ASSERT_TRUE(X.IsReady()) << "Xvfb with openbox did not come up on " << X.Display().toStdString();

  QProcess Exporter;
  Exporter.setProcessEnvironment(X.Env());
  Exporter.setProcessChannelMode(QProcess::ForwardedChannels);
  Exporter.start(HV_EXPORTER, {});
  ASSERT_TRUE(Exporter.waitForStarted());
  auto StopExporter = qScopeGuard([&] {
    if (Exporter.state() == QProcess::NotRunning)
      return;
    Exporter.kill();
    Exporter.waitForFinished();
  });

  QString Window;
  ASSERT_TRUE(WaitFor([&] {
    Window = X.FindWindow(QString::fromLatin1(kProgramTitle));
    return !Window.isEmpty();
  })) << "the window never showed";
  ASSERT_TRUE(WaitFor([] { return LogHas("Connected(2): DMBS=SQLite\r\n"); }))
      << "the window did not connect: " << LogText();

  // The volume's row (the list's first), then "Start Export", by the mouse.
  // The click on the row lets events run before it enables the button, so a
  // click on the button that comes in between is not taken; then both are
  // clicked again (clicks while the run goes are not taken either).
  bool Started = false;
  for (int Try = 0; Try < 5 && !Started; ++Try) {
    X.Tool("xdotool", {"mousemove", "--window", Window, "60", "58", "click", "1"});
    X.Tool("xdotool", {"mousemove", "--window", Window, "396", "415", "click", "1"});
    Started = WaitFor([] { return LogHas("Volume 7: Enumerating objects ...\r\n"); }, 5000);
  }
  ASSERT_TRUE(Started) << "the run did not start: " << LogText();
  ASSERT_TRUE(WaitFor([] { return LogHas("Begin exporting volume objects ...\r\n"); }))
      << "the run did not begin its objects: " << LogText();

  // The close request through the window manager; the question opens and
  // holds the run until it is answered.
  X.Tool("wmctrl", {"-i", "-c", Window});
  QString Question;
  ASSERT_TRUE(WaitFor([&] {
    Question = X.FindWindow("WARNING");
    return !Question.isEmpty();
  })) << "no abort question (did the run end first?): "
      << LogText();
  X.Tool("xdotool", {"windowactivate", "--sync", Question, "key", "--clearmodifiers", "alt+y"});

  ASSERT_TRUE(Exporter.waitForFinished(kStepBoundMs)) << "the program did not end after Yes";
  EXPECT_EQ(Exporter.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Exporter.exitCode(), 0);

  // The run stopped after the object in hand: as many object files as index
  // lines, fewer than the volume holds, and the closing lines end the log.
  const std::string Logged = LogText();
  EXPECT_TRUE(Logged.ends_with("\r\nLIMIT reached\r\nFATAL ERROR: LIMIT reached\r\n"))
      << Logged.substr(Logged.size() > 400 ? Logged.size() - 400 : 0);
  const size_t Copied = Entries(HostPath("E:\\Exp\\V0000000007"));
  EXPECT_GE(Copied, 1u);
  EXPECT_LT(Copied, size_t(kObjects));
  EXPECT_EQ(Lines(ReadFile("E:\\Exp\\V0000000007_export.csv").value_or("")), Copied);
  EXPECT_EQ(Settings.Get("ExportedVolumes", "7"), "");
}

// Starts the real program on X, waits for its window and its connection.
// Returns the window's id, or empty text (the failure said).
QString StartOnX(const TXDisplay &X, QProcess &Exporter) {
  Exporter.setProcessEnvironment(X.Env());
  Exporter.setProcessChannelMode(QProcess::ForwardedChannels);
  Exporter.start(HV_EXPORTER, {});
  if (!Exporter.waitForStarted()) {
    ADD_FAILURE() << "hvexporter did not start";
    return QString();
  }
  QString Window;
  if (!WaitFor([&] {
        Window = X.FindWindow(QString::fromLatin1(kProgramTitle));
        return !Window.isEmpty();
      })) {
    ADD_FAILURE() << "the window never showed";
    return QString();
  }
  if (!WaitFor([] { return LogHas("Connected(2): DMBS=SQLite\r\n"); })) {
    ADD_FAILURE() << "the window did not connect: " << LogText();
    return QString();
  }
  return Window;
}

// How often Text stands in the log.
size_t LogCount(const std::string &Text) {
  const std::string Logged = LogText();
  size_t Count = 0;
  for (size_t At = Logged.find(Text); At != std::string::npos; At = Logged.find(Text, At + 1))
    ++Count;
  return Count;
}

// The volume list's context menu, opened by a right click on the first row
// and by the menu key, runs "Verify export": a fresh export verifies clean,
// and after one byte of one object file changed the same check finds it.
// Each verification adds its line to the run journal.
TEST(WindowOnX, VerifyExportFromTheListsContextMenuFindsOneChangedByte) {
  const QString Missing = MissingTool();
  if (!Missing.isEmpty())
    GTEST_SKIP() << Missing.toStdString()
                 << " is not installed: the window's context menu on a real X server cannot be "
                    "run here (packages xvfb, openbox, xdotool, wmctrl, x11-utils)";
  constexpr int32_t kFew = 5;
  TPrefix Prefix;
  ASSERT_NO_FATAL_FAILURE(MakeVolume7(Prefix, kFew));

  TXDisplay X;
  ASSERT_TRUE(X.IsReady()) << "Xvfb with openbox did not come up on " << X.Display().toStdString();
  QProcess Exporter;
  auto StopExporter = qScopeGuard([&] {
    if (Exporter.state() == QProcess::NotRunning)
      return;
    Exporter.kill();
    Exporter.waitForFinished();
  });
  const QString Window = StartOnX(X, Exporter);
  ASSERT_FALSE(Window.isEmpty());

  bool Exported = false;
  for (int Try = 0; Try < 5 && !Exported; ++Try) {
    X.Tool("xdotool", {"mousemove", "--window", Window, "60", "58", "click", "1"});
    X.Tool("xdotool", {"mousemove", "--window", Window, "396", "415", "click", "1"});
    Exported = WaitFor([] { return LogHas("Export of volume 7 objects complete!\r\n"); }, 5000);
  }
  ASSERT_TRUE(Exported) << "the export did not complete: " << LogText();

  // Right click on the row; the menu opens under the mouse with its one
  // entry, taken by the keyboard.
  const std::string Clean = "V0000000007: 5 objects verified, 0 findings\r\n";
  bool Verified = false;
  for (int Try = 0; Try < 5 && !Verified; ++Try) {
    X.Tool("xdotool", {"mousemove", "--window", Window, "60", "58", "click", "3"});
    QThread::msleep(300);
    X.Tool("xdotool", {"key", "--clearmodifiers", "Down", "Return"});
    Verified = WaitFor([&] { return LogCount(Clean) == 1; }, 5000);
  }
  ASSERT_TRUE(Verified) << "the right click's Verify export did not verify clean: " << LogText();
  EXPECT_TRUE(
      LogHas("V0000000007: verifying 5 objects of D:\\HV\\V0007.RER against E:\\Exp\\V0000000007"))
      << LogText();

  // One byte of one object file changes.
  fs::path Changed;
  for (const auto &Entry : fs::directory_iterator(HostPath("E:\\Exp\\V0000000007")))
    Changed = std::max(Changed, Entry.path());
  ASSERT_FALSE(Changed.empty());
  {
    std::fstream File(Changed, std::ios::in | std::ios::out | std::ios::binary);
    File.seekg(3);
    char Byte = 0;
    File.get(Byte);
    File.seekp(3);
    File.put(char(Byte ^ 0x20));
  }
  const std::string Found = "V0000000007: 5 objects verified, 1 finding\r\n";
  Verified = false;
  for (int Try = 0; Try < 5 && !Verified; ++Try) {
    X.Tool("xdotool", {"windowactivate", "--sync", Window});
    X.Tool("xdotool", {"key", "--clearmodifiers", "Menu"});
    QThread::msleep(300);
    X.Tool("xdotool", {"key", "--clearmodifiers", "Down", "Return"});
    Verified = WaitFor([&] { return LogCount(Found) == 1; }, 5000);
  }
  ASSERT_TRUE(Verified) << "the menu key's Verify export did not find the byte: " << LogText();
  EXPECT_TRUE(LogHas(("V0000000007: differs: V0000000007\\" + Changed.filename().string() +
                      ": byte 3 is not the image's")
                         .c_str()))
      << LogText();

  // Both verifications are in the run journal, as the window's.
  const std::string Journal = ReadFile(kJournalPath).value_or("");
  EXPECT_EQ(Lines(Journal), 3u) << Journal;
  EXPECT_TRUE(Has(Journal, "\"run\":\"export\",\"volume\":7,")) << Journal;
  EXPECT_TRUE(Has(Journal, "\"front_end\":\"window\",\"export_dir\":\"E:\\\\Exp\",\"check\":"
                           "\"catalogue\",\"outcome\":\"clean\",\"objects\":5,\"findings\":0"))
      << Journal;
  EXPECT_TRUE(Has(Journal, "\"outcome\":\"findings\",\"objects\":5,\"findings\":1")) << Journal;

  // Verifying changed nothing: the window closes as it does at rest.
  X.Tool("wmctrl", {"-i", "-c", Window});
  ASSERT_TRUE(Exporter.waitForFinished(kStepBoundMs)) << "the program did not end";
  EXPECT_EQ(Exporter.exitCode(), 0);
}

} // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication App(argc, argv);
  return RUN_ALL_TESTS();
}
