//===- cli/console.cpp - Messages and progress on the console -------===//

#include "cli/console.h"

#include "export/names.h"
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Progress redraws no sooner than this after the last drawing, except for the first object, so a
// busy export draws at most five times a second.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kDefaultWidth = 80;
// A bar narrower than this is left out altogether rather than squeezed.
constexpr int kMinBar = 10;
constexpr int kMaxBar = 40;

// Asks the terminal for its column count through TIOCGWINSZ. It falls back to 80 when the call
// fails, as on a pipe, or when the terminal reports 0 columns.
int TerminalWidth(std::FILE *Out) {
  winsize Size{};
  if (ioctl(fileno(Out), TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0)
    return Size.ws_col;
  return kDefaultWidth;
}

// Filled is Done * Width / Total, worked in 64 bits so the product cannot overflow int32. For
// example, Done 3, Total 8 and Width 20 give 60 / 8 = 7 '#' and 13 '-'. A Total of 0 gives an all
// '-' bar.
std::string Bar(int32_t Done, int32_t Total, int Width) {
  // A driver that counts too low gives more rows than expected: a full bar.
  int Filled =
      Total > 0 ? static_cast<int>(std::min<int64_t>(int64_t(Done) * Width / Total, Width)) : 0;
  return "[" + std::string(Filled, '#') + std::string(Width - Filled, '-') + "]";
}

// Builds the text after the bar: "done/total", the MB/s only when it is known (0 or more), elapsed
// shown as 0:00:00 before the first object, and remain shown as "?" until an estimate exists.
std::string Figures(const TProgressFigures &F) {
  char Text[160];
  std::snprintf(Text, sizeof Text, "%" PRId32 "/%" PRId32, F.Done, F.Total);
  std::string Line = Text;
  if (F.MegabytesPerSecond >= 0) {
    std::snprintf(Text, sizeof Text, "  %.1f MB/s", F.MegabytesPerSecond);
    Line += Text;
  }
  Line += "  elapsed " + (F.Elapsed.empty() ? std::string("0:00:00") : F.Elapsed);
  Line += "  remain " + (F.Remain.empty() ? std::string("?") : F.Remain);
  return Line;
}

} // namespace

std::string ProgressLine(const TProgressFigures &F, int Width) {
  const std::string Head = VolumeDirName(F.Volume) + " ";
  std::string Tail = Figures(F);
  // One column stays free so that the cursor never wraps, and 3 more hold the brackets and the
  // space after the bar. For example, Width 80, a 12-character head and a 40-character tail leave
  // 80 - 1 - 12 - 40 - 3 = 24 columns for the bar.
  int Room = Width - 1 - static_cast<int>(Head.size() + Tail.size()) - 3;
  std::string Line = Head;
  if (Room >= kMinBar)
    Line += Bar(F.Done, F.Total, std::min(Room, kMaxBar)) + " ";
  Line += Tail;
  // A line that is still too long without its bar is cut at Width - 1. A Width of 1 or less leaves
  // it uncut.
  if (Width > 1 && Line.size() > size_t(Width - 1))
    Line.resize(Width - 1);
  return Line;
}

namespace {

// One counter of /proc/self/io ("wchar: %" or "rchar: %"), or -1.
int64_t ProcessIoCounter(const char *Format) {
  // Reads /proc/self/io line by line until Format matches one of them. It gives -1 when the file
  // cannot be opened or no line matches, and callers take -1 as "no MB/s".
  std::FILE *Io = std::fopen("/proc/self/io", "r");
  if (!Io)
    return -1;
  char Line[128];
  int64_t Bytes = -1;
  while (std::fgets(Line, sizeof Line, Io)) {
    if (std::sscanf(Line, Format, &Bytes) == 1)
      break;
  }
  std::fclose(Io);
  return Bytes;
}

} // namespace

int64_t BytesWrittenByProcess() { return ProcessIoCounter("wchar: %" SCNd64); }

int64_t BytesReadByProcess() { return ProcessIoCounter("rchar: %" SCNd64); }

// Progress is drawn only when Out is a terminal, as isatty decides here.
CConsole::CConsole(std::FILE *Out) : CConsole(Out, isatty(fileno(Out)) == 1) {}

CConsole::CConsole(std::FILE *Out, bool Terminal) : Out(Out), Terminal(Terminal) {}

// Terminal is forced true so that Draw and Progress do not return early on the pipe. Framed turns
// their text into P frames.
CConsole CConsole::Frames(std::FILE *Out) {
  CConsole Console(Out, true);
  Console.Framed = true;
  return Console;
}

// Each frame is flushed at once, so the reading process sees it without waiting for the stdio
// buffer to fill.
void CConsole::WriteFrame(const std::string &Frame) {
  std::fwrite(Frame.data(), 1, Frame.size(), Out);
  std::fflush(Out);
}

// "\r\033[K" erases the single progress line. "\033[nA\r\033[J" moves up over the n board lines
// and erases everything below. Both counters drop to zero, so a second Clear writes nothing.
void CConsole::Clear() {
  if (Shown)
    std::fputs("\r\033[K", Out);
  Shown = false;
  // Up to the board's first line, then everything below goes.
  if (BoardShown > 0)
    std::fprintf(Out, "\033[%zuA\r\033[J", BoardShown);
  BoardShown = 0;
}

namespace {

// An empty time becomes "-" so that the frame never has an empty field, which the %31s of Parse
// could not read. TimeValue turns "-" back into "".
const char *TimeField(const std::string &Time) { return Time.empty() ? "-" : Time.c_str(); }

std::string TimeValue(const char *Field) { return std::string(Field) == "-" ? "" : Field; }

} // namespace

// A board, when there is one, is drawn instead of the single progress line. BoardShown records how
// many lines lie under the cursor, so the next Clear can climb back over them.
void CConsole::Draw() {
  if (!Terminal)
    return;
  if (!Board.empty()) {
    Clear();
    const int Width = TerminalWidth(Out);
    for (const TProgressFigures &Line : Board) {
      std::fputs(ProgressLine(Line, Width).c_str(), Out);
      std::fputc('\n', Out);
    }
    std::fflush(Out);
    BoardShown = Board.size();
    return;
  }
  if (!Active)
    return;
  if (Framed) {
    char Frame[160];
    std::snprintf(Frame, sizeof Frame, "P %" PRId32 " %" PRId32 " %.3f %s %s\n", Figures.Done,
                  Figures.Total, Figures.MegabytesPerSecond, TimeField(Figures.Elapsed),
                  TimeField(Figures.Remain));
    WriteFrame(Frame);
    LastDraw = Clock::now();
    return;
  }
  Clear();
  std::fputs(ProgressLine(Figures, TerminalWidth(Out)).c_str(), Out);
  std::fflush(Out);
  Shown = true;
  LastDraw = Clock::now();
}

// A framed message carries its byte length, so the text may hold newlines. On the console, the
// progress is erased, the line is written, and the progress is drawn again below it.
void CConsole::Message(const std::string &Text) {
  if (Framed) {
    WriteFrame("M " + std::to_string(Text.size()) + "\n" + Text);
    return;
  }
  Clear();
  std::fputs(Text.c_str(), Out);
  std::fputc('\n', Out);
  std::fflush(Out);
  Draw();
}

// BytesAtStart is the baseline, so the MB/s counts only the bytes moved since this volume began.
// Reads chooses the rchar counter over wchar.
void CConsole::BeginVolume(int32_t Volume, int32_t Total, bool CountReads) {
  Reads = CountReads;
  Figures = TProgressFigures{};
  Figures.Volume = Volume;
  Figures.Total = Total;
  Active = true;
  Started = Clock::now();
  LastDraw = Clock::time_point{};
  BytesAtStart = Reads ? BytesReadByProcess() : BytesWrittenByProcess();
  Draw();
}

// A View without a remaining-time estimate keeps the earlier one. Done 0 or 1 always draws; later
// objects wait out kRedrawInterval.
void CConsole::Progress(const TProgressView &View) {
  if (!Terminal || !Active)
    return;
  Figures.Done = View.ExportedCount;
  Figures.Elapsed = View.ElapsedText;
  if (View.RemainText)
    Figures.Remain = *View.RemainText;
  Clock::time_point Now = Clock::now();
  if (Figures.Done > 1 && Now - LastDraw < kRedrawInterval)
    return;
  double Seconds = std::chrono::duration<double>(Now - Started).count();
  int64_t Bytes = Reads ? BytesReadByProcess() : BytesWrittenByProcess();
  // The rate is left unset when a counter is missing or went backwards, and during the first 50
  // ms, when a tiny divisor would give an absurd figure.
  if (BytesAtStart >= 0 && Bytes >= BytesAtStart && Seconds > 0.05)
    Figures.MegabytesPerSecond = double(Bytes - BytesAtStart) / 1e6 / Seconds;
  Draw();
}

// The final figures are drawn whatever the interval. On a terminal the newline leaves them on a
// line of their own, and Shown is cleared so that the next Clear does not erase that line.
void CConsole::EndVolume() {
  if (!Active)
    return;
  if (Framed) {
    Draw();
    WriteFrame("E\n");
  } else if (Terminal) {
    Draw();
    std::fputc('\n', Out);
    std::fflush(Out);
    Shown = false;
  }
  Active = false;
}

void CConsole::ShowBoard(const std::vector<TProgressFigures> &Lines) {
  Board = Lines;
  // Draw with an empty board does not remove the old board lines, so this Clear does it.
  if (Board.empty() && Terminal) {
    Clear();
    std::fflush(Out);
  }
  Draw();
}

// Every board line of that volume is removed. Its last figures are printed as a lasting line, and
// the remaining board is redrawn beneath it.
void CConsole::BoardLineEnded(const TProgressFigures &Last) {
  std::erase_if(Board, [&](const TProgressFigures &Line) { return Line.Volume == Last.Volume; });
  if (!Terminal)
    return;
  Clear();
  std::fputs(ProgressLine(Last, TerminalWidth(Out)).c_str(), Out);
  std::fputc('\n', Out);
  std::fflush(Out);
  Draw();
}

long ConsoleFrames::Parse(const std::string &Buffer, char &Kind, std::string &Text,
                          TProgressFigures &Figures) {
  size_t Eol = Buffer.find('\n');
  if (Eol == std::string::npos)
    return Buffer.size() > 200 ? -1 : 0;
  const std::string Head = Buffer.substr(0, Eol);
  Kind = Head.empty() ? 0 : Head[0];
  if (Kind == 'E' && Head == "E")
    return long(Eol + 1);
  if (Kind == 'M') {
    unsigned long Length = 0;
    int Used = 0;
    // %n checks that nothing follows the length. The function then waits until all Length bytes
    // have arrived. For example, "M 5\nhello" returns 4 + 5 = 9.
    if (std::sscanf(Head.c_str(), "M %lu%n", &Length, &Used) != 1 || size_t(Used) != Head.size())
      return -1;
    if (Buffer.size() < Eol + 1 + Length)
      return 0;
    Text = Buffer.substr(Eol + 1, Length);
    return long(Eol + 1 + Length);
  }
  if (Kind == 'P') {
    char Elapsed[32], Remain[32];
    TProgressFigures F;
    // P frames carry no volume, so it is kept from the caller's Figures. Figures is replaced only
    // after all five fields have been read.
    F.Volume = Figures.Volume;
    if (std::sscanf(Head.c_str(), "P %" SCNd32 " %" SCNd32 " %lf %31s %31s", &F.Done, &F.Total,
                    &F.MegabytesPerSecond, Elapsed, Remain) != 5)
      return -1;
    F.Elapsed = TimeValue(Elapsed);
    F.Remain = TimeValue(Remain);
    Figures = F;
    return long(Eol + 1);
  }
  return -1;
}
