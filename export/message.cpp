//===- export/message.cpp - The one path of every message line -----------===//

#include "export/message.h"

#include "os/text.h"

bool FormatMessageV(std::string &Text, const char *Format, va_list Args) {
  // On failure, " ... FMT=" and the format are appended after whatever AppendFormatV left in Text.
  if (AppendFormatV(Text, Format, Args))
    return true;
  Text.append(" ... FMT=").append(Format);
  return false;
}

std::string MessageText(const char *Format, ...) {
  std::string Text;
  va_list Args;
  va_start(Args, Format);
  // The false result is ignored here; the text already carries the " ... FMT=" marker.
  FormatMessageV(Text, Format, Args);
  va_end(Args);
  return Text;
}

void SayV(TMessageSink &Sink, std::string &Text, const char *Format, va_list Args) {
  Text.clear();
  if (!FormatMessageV(Text, Format, Args))
    Sink.FormatFailed();
  Sink.ShowMessage(Text);
}

void Say(TMessageSink &Sink, const char *Format, ...) {
  std::string Text;
  va_list Args;
  va_start(Args, Format);
  SayV(Sink, Text, Format, Args);
  va_end(Args);
}
