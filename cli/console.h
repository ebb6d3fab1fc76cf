//===- cli/console.h - Messages and progress on the console -*- C++ -*-===//
//
// The command line's display: each message as a line of its own, and while a
// volume is exported, on a terminal, one progress line redrawn in place at
// most five times a second (bar, objects done/total, MB/s written, elapsed
// and remaining time). Off a terminal only the messages are written.
//
// With --jobs the console takes two more roles. A worker process writes
// frames instead of text (TConsoleFrames): its messages and its progress
// figures, for the process that started it. That process shows a board: one
// progress line per running volume below the messages.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/export.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/// What one progress line shows.
struct TProgressFigures {
  int32_t Volume = 0;
  int32_t Done = 0;
  int32_t Total = 0;
  double MegabytesPerSecond = -1; ///< below 0: not known
  std::string Elapsed;            ///< "%d:%02d:%02d", empty before the first object
  std::string Remain;             ///< empty until an estimate exists
};

/// The progress line for a terminal Width columns wide: at most Width - 1
/// characters, the bar shrinking (and going) first when room is short.
std::string ProgressLine(const TProgressFigures &Figures, int Width);

/// Bytes this process has written so far (Linux /proc/self/io "wchar"), or
/// -1 when the system does not say.
int64_t BytesWrittenByProcess();

/// Bytes this process has read so far ("rchar"), or -1.
int64_t BytesReadByProcess();

/// How a worker process of --jobs reports to the process that started it:
/// a message is "M <length>\n" and its bytes; the progress figures are
/// "P <done> <total> <MB/s> <elapsed> <remain>\n" ("-" for an unknown time);
/// the end of the volume's run is "E\n".
namespace ConsoleFrames {
/// Reads one frame from the front of Buffer. Returns 0 when more bytes are
/// needed, -1 when the bytes are no frame, else the frame's length, with Kind
/// 'M', 'P' or 'E' and Text (a message) or Figures (progress) set.
long Parse(const std::string &Buffer, char &Kind, std::string &Text, TProgressFigures &Figures);
} // namespace ConsoleFrames

class CConsole {
public:
  /// Out is where messages and progress go; progress only if it is a terminal.
  explicit CConsole(std::FILE *Out);
  CConsole(std::FILE *Out, bool Terminal);
  /// A worker's console: frames to Out (ConsoleFrames), progress always.
  static CConsole Frames(std::FILE *Out);

  bool IsTerminal() const { return Terminal; }
  /// Writes Text as a line of its own, above the progress line if one is shown.
  void Message(const std::string &Text);
  /// A volume's objects begin: Total expected. MB/s counts what the process
  /// writes, or with Reads what it reads (a verification).
  void BeginVolume(int32_t Volume, int32_t Total, bool Reads = false);
  /// The progress after an object; redrawn when 200 ms have passed since the
  /// last drawing (the first object is always drawn).
  void Progress(const TProgressView &View);
  /// The volume's run ended: the last figures stay on their own line.
  void EndVolume();

  /// The board of running volumes, one progress line each, redrawn below
  /// the messages on a terminal; off a terminal nothing is drawn.
  void ShowBoard(const std::vector<TProgressFigures> &Lines);
  /// A volume of the board ended: it leaves the board, and its last figures
  /// stay on their own line above it.
  void BoardLineEnded(const TProgressFigures &Last);

private:
  void Draw();
  void Clear();
  void WriteFrame(const std::string &Frame);

  std::FILE *Out;
  bool Terminal;
  bool Active = false;
  bool Shown = false;
  TProgressFigures Figures;
  std::chrono::steady_clock::time_point Started, LastDraw;
  int64_t BytesAtStart = -1;
  bool Reads = false;
  bool Framed = false;
  std::vector<TProgressFigures> Board;
  size_t BoardShown = 0; // board lines on the screen below the messages
};
