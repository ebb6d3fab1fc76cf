//===- export/message.h - The one path of every message line -----*- C++ -*-===//
//
// Every message line of the program, whoever makes it (an export, a
// verification, the catalogue connection, a front end), is formatted by
// FormatMessage and handed to a TMessageSink: the window and the command
// line each implement the sink once, tests record what reaches it.
//
// The one rule of formatting: a message is kept whole however long it is,
// and a format the C library cannot apply shows as " ... FMT=" followed by
// the format itself, after the sink has been told (FormatFailed).
//
// Nothing here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdarg>
#include <string>

/// Where message lines go. Every member is called on the thread that makes
/// the message.
class TMessageSink {
public:
  /// Shows one message line (and logs it, where the sink keeps a log).
  virtual void ShowMessage(const std::string &Text) = 0;
  /// A format could not be applied; its " ... FMT=" line follows.
  virtual void FormatFailed() {}

protected:
  ~TMessageSink() = default;
};

/// printf-style text appended to Text, whole however long. False when the
/// format cannot be applied: Text then ends in " ... FMT=" and the format.
bool FormatMessageV(std::string &Text, const char *Format, va_list Args);

/// The message text of a printf-style format, by the rule above.
std::string MessageText(const char *Format, ...) __attribute__((format(printf, 1, 2)));

/// Formats one message and shows it on Sink.
void Say(TMessageSink &Sink, const char *Format, ...) __attribute__((format(printf, 2, 3)));

/// The same with the arguments in Args; Text is the caller's buffer, cleared
/// first and reused from message to message.
void SayV(TMessageSink &Sink, std::string &Text, const char *Format, va_list Args);
