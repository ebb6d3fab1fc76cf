//===- tests/cli/jobs_test.cpp - hvexport export --jobs N ---------------===//
//
// Several volumes at once, each in a worker process: the files are those of
// an export one volume after the other, every volume is recorded once, the
// log and the terminal get whole lines prefixed with their volume, Ctrl-C
// stops every running volume, and the worker report (console frames) and the
// progress board are checked on their own.
//
//===----------------------------------------------------------------------===//
#include "cli/args.h"
#include "cli/console.h"
#include "cli/jobs.h"
#include "core/program.h"
#include "os/os.h"
#include "tests/cli/support/cli_child.h"
#include "tests/gui/support/app_fixture.h"
#include "tests/support/catalogue_test.h"
#include "tests/support/settings_file.h"
#include "tools/demo/demo_archive.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

const char *const kTitle = "Brennic / Halvestor object exporter - 1.40 - hvexport command line";

size_t Count(const std::string &Text, const std::string &Part) {
  size_t N = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
    ++N;
  return N;
}

std::vector<std::string> SplitLines(const std::string &Text, const std::string &End) {
  std::vector<std::string> Lines;
  size_t At = 0;
  for (size_t Next; (Next = Text.find(End, At)) != std::string::npos; At = Next + End.size())
    Lines.push_back(Text.substr(At, Next - At));
  return Lines;
}

std::string Log() { return ReadFile(kLogPath).value_or(""); }

// A volume's line "V0000000042: text": the volume, or 0 for another line.
int32_t VolumeOf(const std::string &Line, std::string *Text = nullptr) {
  if (Line.size() < 13 || Line[0] != 'V' || Line.compare(11, 2, ": ") != 0 ||
      !std::all_of(Line.begin() + 1, Line.begin() + 11,
                   [](char C) { return C >= '0' && C <= '9'; }))
    return 0;
  if (Text)
    *Text = Line.substr(13);
  return std::stoi(Line.substr(1, 10));
}

// A line the run itself writes, Summary its last.
bool RunLine(const std::string &Line, const std::string &Summary) {
  for (const char *Start :
       {"Connected: DMBS=", "Connected(2): DMBS=", "Export Space Required/Avail:"})
    if (Line.rfind(Start, 0) == 0)
      return true;
  return Line == Summary;
}

// What a terminal line shows after the board's clearing ("\033[nA\r\033[J").
std::string AfterClear(const std::string &Line) {
  size_t At = Line.rfind("\033[J");
  return At == std::string::npos ? Line : Line.substr(At + 3);
}

// A progress line of volume 1 or 2 of 3000 objects; its volume's digit, or 0.
char BoardVolume(const std::string &Line) {
  if (Line.rfind("V000000000", 0) != 0 || Line.size() < 14 || Line.compare(11, 2, " [") != 0 ||
      !Has(Line, "/3000 "))
    return 0;
  return Line[10] == '1' || Line[10] == '2' ? Line[10] : 0;
}

// The log from the last start of the command line on, line by line.
std::vector<std::string> LastRunOfLog() {
  std::string Text = Log();
  size_t Start = Text.rfind("hvexport command line\r\n");
  if (Start == std::string::npos)
    return {};
  Text = Text.substr(Text.find('\n', Start) + 1);
  return SplitLines(Text, "\r\n");
}

class Jobs : public ::testing::TestWithParam<CatalogueProduct> {
protected:
  void Make(std::vector<TDemoVolume> Volumes) {
    std::string Connection;
    HV_CATALOGUE_CONNECTION(Connection, GetParam(), Prefix.Dir() + "/catalogue.db");
    ASSERT_EQ(MakeCliArchive(Prefix.Dir(), Connection, std::move(Volumes)), "");
  }

  std::string Exported(int32_t Volume) const {
    return Settings.Get("ExportedVolumes", std::to_string(Volume).c_str(), "none");
  }

  TPrefix Prefix;
};

// Six volumes of unlike sizes, three at a time, against one after the other
// into another directory: the same files byte for byte, each volume recorded,
// each exported once, and every line of the run whole and prefixed.
TEST_P(Jobs, ParallelExportMatchesOneAfterTheOther) {
  const std::vector<int32_t> Numbers = {1, 2, 3, 4, 5, 6};
  const int32_t Objects[] = {60, 12, 36, 90, 24, 48};
  std::vector<TDemoVolume> Volumes;
  for (size_t I = 0; I < Numbers.size(); ++I)
    Volumes.push_back({Numbers[I], Objects[I], 6, true});
  HV_ASSERT_READY(Make(Volumes));
  const std::string One = Prefix.Dir() + "/one", Three = Prefix.Dir() + "/three";
  fs::create_directories(One);
  fs::create_directories(Three);

  TChildResult Serial = RunHvexport({"export", "--pending", "--to", One});
  ASSERT_EQ(Serial.ExitCode, 0) << Serial.Out << Serial.Err;
  EXPECT_FALSE(Has(Serial.Out, "V0000000001: ")) << "--jobs 1 prefixes nothing";
  // The entries go first, so that --pending would find nothing to do.
  Settings.Delete("ExportedVolumes", "*");
  ASSERT_EQ(Exported(1), "none");

  TChildResult Parallel = RunHvexport({"export", "--pending", "--jobs", "3", "--to", Three});
  ASSERT_EQ(Parallel.ExitCode, 0) << Parallel.Out << Parallel.Err;
  EXPECT_TRUE(Has(Parallel.Out, "Summary: 6 of 6 volumes completed\n")) << Parallel.Out;

  std::map<std::string, std::string> Expected = Tree(One), Got = Tree(Three);
  EXPECT_EQ(Expected.size(), size_t(60 + 12 + 36 + 90 + 24 + 48 + 6));
  EXPECT_TRUE(Expected == Got) << Expected.size() << " files against " << Got.size();

  for (size_t I = 0; I < Numbers.size(); ++I) {
    SCOPED_TRACE(Numbers[I]);
    EXPECT_EQ(Exported(Numbers[I]), std::to_string(Objects[I]));
  }

  // Each line of the log is one of the run's own or one whole line of a
  // volume, and each volume was enumerated and completed exactly once.
  std::map<int32_t, std::vector<std::string>> ByVolume;
  for (const std::string &Line : LastRunOfLog()) {
    std::string Text;
    int32_t Volume = VolumeOf(Line, &Text);
    if (Volume >= 1 && Volume <= 6)
      ByVolume[Volume].push_back(Text);
    else
      EXPECT_TRUE(RunLine(Line, "Summary: 6 of 6 volumes completed"))
          << "not a whole line: " << Line;
  }
  ASSERT_EQ(ByVolume.size(), Numbers.size());
  for (size_t I = 0; I < Numbers.size(); ++I) {
    SCOPED_TRACE(Numbers[I]);
    const std::vector<std::string> &Lines = ByVolume[Numbers[I]];
    const std::string Enumerating =
        "Volume " + std::to_string(Numbers[I]) + ": Enumerating objects ...";
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Enumerating), 1);
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(),
                         "Enum complete: found " + std::to_string(Objects[I]) + " objects."),
              1);
    EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
                            [](const std::string &L) { return Has(L, "objects complete!"); }),
              1);
  }
  // The terminal got the same lines as the log.
  for (const std::string &Line : LastRunOfLog())
    EXPECT_TRUE(Has(Parallel.Out, Line + "\n")) << Line;
}

INSTANTIATE_TEST_SUITE_P(Catalogues, Jobs,
                         ::testing::Values(CatalogueProduct::SQLite, CatalogueProduct::MariaDB),
                         [](const auto &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });

class JobsOnSqlite : public Jobs {};

// Failures stay with their volume and count in the summary; a volume whose
// image another program holds is not exported, and a volume named twice
// runs once.
TEST_P(JobsOnSqlite, FailuresAreCountedPerVolume) {
  HV_ASSERT_READY(Make({{1, 24, 6, true}, {2, 16, 6, true}, {3, 8, 6, false}, {4, 20, 6, true}}));
  OsHandle Held = Os.Open("D:\\HV\\V0000000004.RER", "ER");
  ASSERT_NE(Held, kNoHandle);
  TChildResult R = RunHvexport({"export", "3", "1", "77", "4", "2", "1", "-j", "4"});
  Os.Close(Held);
  EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Out, "V0000000003: RER volume file not found: D:\\HV\\V0000000003.RER\n"))
      << R.Out;
  EXPECT_TRUE(Has(R.Out, "V0000000077: Volume 77 is not in the volume list\n")) << R.Out;
  EXPECT_TRUE(Has(R.Out, "V0000000004: RER volume file already opened by Halvestor: "
                         "D:\\HV\\V0000000004.RER\n"))
      << R.Out;
  EXPECT_TRUE(Has(R.Out, "Summary: 2 of 5 volumes completed; failed: 3 77 4\n")) << R.Out;
  EXPECT_EQ(Count(R.Out, "Volume 1: Enumerating objects ..."), 1u);
  EXPECT_EQ(Exported(1), "24");
  EXPECT_EQ(Exported(2), "16");
  EXPECT_EQ(Exported(4), "none");
  EXPECT_TRUE(Has(Log(), "V0000000077: Volume 77 is not in the volume list\r\n"));
}

// Ctrl-C reaches every running volume once: each ends after its object in
// hand with "LIMIT reached" and no entry; the waiting volume never starts.
TEST_P(JobsOnSqlite, CtrlCStopsEveryRunningVolume) {
  const int32_t Big = 20000;
  HV_ASSERT_READY(Make({{1, Big, 6, true}, {2, Big, 6, true}, {3, 16, 6, true}}));
  CChild Child;
  ASSERT_TRUE(Child.Start(HvexportPath(), {"export", "1", "2", "3", "--jobs=2"}));
  ASSERT_TRUE(Child.WaitForOutput("V0000000001: Begin exporting volume objects ...\n"));
  ASSERT_TRUE(Child.WaitForOutput("V0000000002: Begin exporting volume objects ...\n"));
  Child.Kill(SIGINT);
  TChildResult R = Child.Finish();
  EXPECT_EQ(R.ExitCode, 130) << R.Out << R.Err;
  for (const char *V : {"V0000000001: ", "V0000000002: "}) {
    SCOPED_TRACE(V);
    EXPECT_TRUE(Has(R.Out, std::string(V) + "FATAL ERROR: LIMIT reached\n")) << R.Out;
    EXPECT_TRUE(Has(Log(), std::string(V) + "FATAL ERROR: LIMIT reached\r\n"));
  }
  EXPECT_TRUE(Has(R.Out, "Summary: 0 of 3 volumes completed; failed: 1 2; not started: 3\n"))
      << R.Out;
  EXPECT_EQ(Count(R.Err, "interrupted"), 1u) << R.Err;
  EXPECT_FALSE(Has(R.Out, "V0000000003: "));
  for (int32_t V : {1, 2, 3})
    EXPECT_EQ(Exported(V), "none") << V;
  for (const char *Index : {"/V0000000001_export.csv", "/V0000000002_export.csv"}) {
    std::string Text = ReadFile(Prefix.Dir() + "/drives/e/HvExport" + Index).value_or("");
    size_t Lines = size_t(std::count(Text.begin(), Text.end(), '\n'));
    EXPECT_GE(Lines, 1u) << Index;
    EXPECT_LT(Lines, size_t(Big)) << Index;
  }
}

// Two parallel runs at the same time on other volumes each, as two
// operators (or a scheduler) would start them: every entry is recorded and
// every line of the shared log is whole.
TEST_P(JobsOnSqlite, TwoRunsAtOnceShareSettingsAndLog) {
  std::vector<TDemoVolume> Volumes;
  for (int32_t V = 1; V <= 6; ++V)
    Volumes.push_back({V, 400 + 10 * V, 6, true});
  HV_ASSERT_READY(Make(Volumes));
  CChild Odd, Even;
  ASSERT_TRUE(Odd.Start(HvexportPath(), {"export", "1", "3", "5", "-j", "2"}));
  ASSERT_TRUE(Even.Start(HvexportPath(), {"export", "2", "4", "6", "-j", "2"}));
  TChildResult A = Odd.Finish(), B = Even.Finish();
  EXPECT_EQ(A.ExitCode, 0) << A.Out << A.Err;
  EXPECT_EQ(B.ExitCode, 0) << B.Out << B.Err;
  for (int32_t V = 1; V <= 6; ++V)
    EXPECT_EQ(Exported(V), std::to_string(400 + 10 * V)) << V;
  std::vector<std::string> Lines = SplitLines(Log(), "\r\n");
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "Summary: 3 of 3 volumes completed"), 2);
  for (const std::string &Line : Lines) {
    int32_t Volume = VolumeOf(Line);
    EXPECT_TRUE((Volume >= 1 && Volume <= 6) || Line.empty() || Line == kTitle ||
                RunLine(Line, "Summary: 3 of 3 volumes completed"))
        << "not a whole line: " << Line;
  }
  for (int32_t V = 1; V <= 6; ++V)
    EXPECT_EQ(
        std::count(Lines.begin(), Lines.end(),
                   VolumePrefix(V) + "Volume " + std::to_string(V) + ": Enumerating objects ..."),
        1);
}

// On a real terminal: while two volumes run, the board holds a progress
// line for each (two lines redrawn in place), and each volume's last line,
// all its objects done, stays on the screen.
TEST_P(JobsOnSqlite, TerminalShowsALinePerRunningVolume) {
  HV_ASSERT_READY(Make({{1, 3000, 6, true}, {2, 3000, 6, true}}));
  TChildResult R = RunHvexportOnTerminal({"export", "1", "2", "--jobs", "2"});
  const std::string &Screen = R.Out;
  EXPECT_EQ(R.ExitCode, 0) << Screen;
  // The terminal turns each "\n" into "\r\n".
  EXPECT_TRUE(Has(Screen, "Summary: 2 of 2 volumes completed\r\n")) << Screen;
  // Two board lines, one per volume, then the clearing of both.
  std::vector<std::string> Lines = SplitLines(Screen, "\r\n");
  bool Board = false;
  for (size_t I = 0; I + 2 < Lines.size() && !Board; ++I) {
    char First = BoardVolume(AfterClear(Lines[I])), Second = BoardVolume(Lines[I + 1]);
    Board = First && Second && First != Second && Lines[I + 2].rfind("\033[2A\r\033[J", 0) == 0;
  }
  EXPECT_TRUE(Board) << "no board of two lines:\n" << Screen;
  for (const char *V : {"V0000000001 [#", "V0000000002 [#"}) {
    EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&](const std::string &Line) {
      return AfterClear(Line).rfind(V, 0) == 0 && Has(Line, "] 3000/3000 ");
    })) << V;
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, JobsOnSqlite, ::testing::Values(CatalogueProduct::SQLite),
                         [](const auto &Info) {
                           return std::string(CatalogueProductName(Info.param));
                         });

// --jobs takes a number of volumes from 1 to 64, for export only; a bad one
// is a usage error that names what was expected, before anything runs.
TEST(JobsArguments, BadValuesAreUsageErrors) {
  struct TCase {
    std::vector<std::string> Args;
    int Jobs; // 0: refused
    const char *Error;
  };
  const std::string Range = "': expected a decimal number from 1 to 64";
  const TCase Cases[] = {
      {{"export", "1"}, 1, ""},
      {{"export", "1", "--jobs", "4"}, 4, ""},
      {{"export", "--pending", "-j64"}, 64, ""},
      {{"--jobs=2", "export", "7"}, 2, ""},
      {{"export", "1", "--jobs", "0"}, 0, "invalid number of jobs '0"},
      {{"export", "1", "--jobs", "65"}, 0, "invalid number of jobs '65"},
      {{"export", "1", "--jobs", "-3"}, 0, "invalid number of jobs '-3"},
      {{"export", "1", "--jobs", "two"}, 0, "invalid number of jobs 'two"},
      {{"export", "1", "--jobs", "0004"}, 0, "invalid number of jobs '0004"},
      {{"export", "1", "--jobs="}, 0, "option '--jobs' requires a non-empty argument"},
      {{"export", "1", "--jobs"}, 0, "option '--jobs' requires an argument"},
      {{"list", "--jobs", "2"}, 0, "option '--jobs' applies to 'export' only"},
      {{"verify", "1", "-j", "2"}, 0, "option '--jobs' applies to 'export' only"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Args));
    TCliOptions Options;
    std::string Error;
    EXPECT_EQ(ParseCliArguments(C.Args, Options, Error), C.Jobs != 0) << Error;
    if (C.Jobs) {
      EXPECT_EQ(Options.Jobs, C.Jobs);
    }
    EXPECT_EQ(Error.substr(0, std::strlen(C.Error)), C.Error);
    if (Has(C.Error, "invalid")) {
      EXPECT_TRUE(Has(Error, Range)) << Error;
    }
  }
  // The program says so and stops with status 2, before connecting.
  TPrefix Prefix;
  TChildResult R = RunHvexport({"export", "1", "--to", Prefix.Dir(), "--jobs", "0"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "hvexport: invalid number of jobs '0': expected a decimal number from 1 to 64\n"
                   "Try 'hvexport --help' for more information.\n");
  EXPECT_FALSE(ReadFile(kLogPath).has_value());
}

// What a worker reports is read back as it was said: messages of any
// bytes, whole progress figures and the end of the run, however the pipe
// cuts them.
TEST(JobsFrames, WorkerReportReadsBackPieceByPiece) {
  std::FILE *Out = std::tmpfile();
  ASSERT_NE(Out, nullptr);
  CConsole Worker = CConsole::Frames(Out);
  Worker.Message("Enum complete: found 3 objects.");
  Worker.Message("two\nlines and M 9\n");
  Worker.BeginVolume(42, 3);
  TProgressView View;
  View.ExportedCount = 1;
  View.ElapsedText = "0:00:01";
  Worker.Progress(View);
  Worker.EndVolume();
  Worker.Message("");
  std::rewind(Out);
  std::string Bytes;
  for (int C; (C = std::fgetc(Out)) != EOF;)
    Bytes += char(C);
  std::fclose(Out);

  // Fed one byte at a time, as a slow pipe would.
  std::string Buffer, Said;
  std::vector<TProgressFigures> Progress;
  std::string Kinds;
  TProgressFigures Figures;
  Figures.Volume = 42;
  for (char C : Bytes) {
    Buffer += C;
    char Kind = 0;
    std::string Text;
    long Used = ConsoleFrames::Parse(Buffer, Kind, Text, Figures);
    ASSERT_GE(Used, 0) << Buffer;
    if (Used == 0)
      continue;
    Buffer.erase(0, size_t(Used));
    Kinds += Kind;
    if (Kind == 'M')
      Said += "[" + Text + "]";
    if (Kind == 'P')
      Progress.push_back(Figures);
  }
  EXPECT_EQ(Buffer, "");
  EXPECT_EQ(Said, "[Enum complete: found 3 objects.][two\nlines and M 9\n][]");
  EXPECT_EQ(Kinds, "MMPPPEM");
  ASSERT_EQ(Progress.size(), 3u);
  EXPECT_EQ(Progress[0].Done, 0);
  EXPECT_EQ(Progress[0].Total, 3);
  EXPECT_EQ(Progress[0].Elapsed, "");
  EXPECT_EQ(Progress[1].Done, 1);
  EXPECT_EQ(Progress[1].Elapsed, "0:00:01");
  EXPECT_EQ(Progress[1].Remain, "");
  EXPECT_EQ(Progress[2].Volume, 42);

  char Kind = 0;
  std::string Text;
  EXPECT_EQ(ConsoleFrames::Parse("X 1\n", Kind, Text, Figures), -1);
  EXPECT_EQ(ConsoleFrames::Parse("P 1 2\n", Kind, Text, Figures), -1);
  EXPECT_EQ(ConsoleFrames::Parse("M 5\nabc", Kind, Text, Figures), 0);
}

// On a terminal the board holds a line per running volume below the
// messages; a message goes above it, and an ended volume's last line stays.
TEST(JobsBoard, OneProgressLinePerRunningVolume) {
  std::FILE *Out = std::tmpfile();
  ASSERT_NE(Out, nullptr);
  CConsole Console(Out, true);
  TProgressFigures A, B;
  A.Volume = 1;
  A.Done = 5;
  A.Total = 10;
  B.Volume = 2;
  B.Done = 1;
  B.Total = 4;
  Console.ShowBoard({A, B});
  Console.Message(VolumePrefix(2) + "Begin exporting volume objects ...");
  Console.BoardLineEnded(A);
  Console.ShowBoard({});
  std::rewind(Out);
  std::string Screen;
  for (int C; (C = std::fgetc(Out)) != EOF;)
    Screen += char(C);
  std::fclose(Out);
  const std::string LineA = ProgressLine(A, 80) + "\n", LineB = ProgressLine(B, 80) + "\n";
  const std::string Expected = LineA + LineB +     // the board
                               "\033[2A\r\033[J" + // goes for the message
                               "V0000000002: Begin exporting volume objects ...\n" + LineA + LineB +
                               "\033[2A\r\033[J" + LineA + LineB + // A ends: it stays
                               "\033[1A\r\033[J";                  // and the board empties
  EXPECT_EQ(Screen, Expected);
}

} // namespace
