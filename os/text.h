//===- os/text.h - printf into strings, line ends, hex ---------===//
//
// Text helpers on single-byte text, in caller buffers (never written past
// the given capacity) or in std::string.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

/// Appends printf-style text to out, whole however long it is. False, with
/// out as it was, when the format cannot be applied.
bool AppendFormatV(std::string &Out, const char *Format, va_list Args);

/// printf-style text into out, whatever its length; out's capacity is
/// reused. Empty when the format cannot be applied.
void FormatInto(std::string &Out, const char *Format, ...) __attribute__((format(printf, 2, 3)));

/// Puts a carriage return in front of every line feed of text from `from`
/// on, as the file object's formatted writer writes line ends.
void LineFeedsToCrLf(std::string &Text, size_t From = 0);

/// Makes text one line, as a message is: every carriage return, line feed
/// and tab inside it becomes a blank, and those that end it are dropped.
/// A driver's text of several lines ("...unexpectedly\n\tThis probably
/// means...\n") thus reads "...unexpectedly  This probably means...".
void OneLineText(std::string &Text);

/// "0x" and two upper-case hex digits per byte ("0x0" for count <= 0), cut to
/// whole bytes that fit in OutSize. Returns out.
char *HexText(const void *Bytes, int Count, char *Out, size_t OutSize);

/// Skips a leading "0x", then reads at most 8 characters as hex digits
/// (value * 16 + digit; characters other than 0-9 and A-F count their code
/// minus 87, so a-f read as 10-15 and nothing is rejected).
uint32_t ParseHex(const char *Text);
