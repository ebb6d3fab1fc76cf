//===- tests/cli/progress_test.cpp - The console's progress line ----------===//
#include "cli/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

TProgressFigures Figures(int32_t Done, int32_t Total, double Mbps = -1) {
  TProgressFigures F;
  F.Volume = 42;
  F.Done = Done;
  F.Total = Total;
  F.MegabytesPerSecond = Mbps;
  F.Elapsed = "0:00:12";
  F.Remain = "0:00:36";
  return F;
}

size_t Count(const std::string &Text, char C) {
  return size_t(std::count(Text.begin(), Text.end(), C));
}

TEST(CliProgressLine, ShowsBarCountsRateAndTimes) {
  EXPECT_EQ(ProgressLine(Figures(250, 1000, 12.34), 80),
            "V0000000042 [###---------] 250/1000  12.3 MB/s  elapsed 0:00:12  remain 0:00:36");
}

TEST(CliProgressLine, FitsTheTerminal) {
  struct TCase {
    int32_t Done, Total;
    int Width;
    size_t Hashes; // filled cells of the bar
    size_t Cells;  // cells of the bar, 0 for no bar
  };
  const TCase Cases[] = {
      {0, 1000, 80, 0, 25},                          // the bar takes what the figures leave
      {1000, 1000, 200, 40, 40},                     // never wider than 40 cells
      {1300, 1000, 200, 40, 40},                     // more rows than the driver counted: full
      {5, 10, 200, 20, 40},      {5, 0, 200, 0, 40}, // no total known: empty bar
      {5, 10, 50, 0, 0},                             // too narrow for a bar
      {5, 10, 20, 0, 0},                             // even the figures are cut
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Done << "/" << C.Total << " width " << C.Width);
    std::string Line = ProgressLine(Figures(C.Done, C.Total), C.Width);
    EXPECT_LE(Line.size(), size_t(C.Width - 1));
    EXPECT_EQ(Line.rfind("V0000000042 ", 0), 0u);
    EXPECT_EQ(Count(Line, '#'), C.Hashes);
    size_t Open = Line.find('['), Close = Line.find(']');
    EXPECT_EQ(Open == std::string::npos ? 0 : Close - Open - 1, C.Cells);
  }
}

// Reads what a console wrote to its temporary file.
std::string Written(std::FILE *File) {
  std::fflush(File);
  std::rewind(File);
  std::string Text;
  for (int C; (C = std::fgetc(File)) != EOF;)
    Text.push_back(char(C));
  return Text;
}

TEST(CliConsole, MessagesGoAboveTheProgressLineOnATerminal) {
  std::FILE *File = std::tmpfile();
  ASSERT_NE(File, nullptr);
  CConsole Console(File, true);
  Console.BeginVolume(7, 4);
  TProgressView View;
  View.ExportedCount = 1;
  View.ElapsedText = "0:00:00";
  Console.Progress(View);
  Console.Message("Begin exporting volume objects ...");
  Console.EndVolume();
  Console.Message("Summary");
  std::string Text = Written(File);
  std::fclose(File);
  // The line is cleared, the message written, the progress drawn again; the
  // last progress stays on a line of its own.
  EXPECT_NE(Text.find("\r\033[KBegin exporting volume objects ...\n"
                      "V0000000007 [########--------------------------] 1/4"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("1/4  elapsed 0:00:00  remain ?\nSummary\n"), std::string::npos) << Text;
}

TEST(CliConsole, OnlyMessagesOffATerminal) {
  std::FILE *File = std::tmpfile();
  ASSERT_NE(File, nullptr);
  CConsole Console(File, false);
  Console.BeginVolume(7, 4);
  TProgressView View;
  View.ExportedCount = 4;
  Console.Progress(View);
  Console.Message("ObjCnt=4");
  Console.EndVolume();
  EXPECT_EQ(Written(File), "ObjCnt=4\n");
  std::fclose(File);
}

} // namespace
