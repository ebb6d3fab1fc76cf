//===- os/text.cpp - printf into strings, in-place text edits, hex -------===//
#include "os/text.h"

#include <cstdio>
#include <cstring>

// The first vsnprintf consumes Args, so the copy taken beforehand is what the second pass formats
// from. A negative count means the format failed, and then nothing is appended.
bool AppendFormatV(std::string &Out, const char *Format, va_list Args) {
  // One pass when the text fits a record's usual size, a second when not.
  char First[4096];
  va_list Again;
  va_copy(Again, Args);
  int N = std::vsnprintf(First, sizeof First, Format, Args);
  if (N >= 0 && static_cast<size_t>(N) < sizeof First) {
    Out.append(First, static_cast<size_t>(N));
  } else if (N >= 0) {
    // A 5000-character result does not fit the 4096-byte buffer, so Out grows by 5001 bytes to
    // hold the terminating NUL that vsnprintf writes. The resize below then trims that NUL off
    // again.
    size_t At = Out.size();
    Out.resize(At + static_cast<size_t>(N) + 1);
    std::vsnprintf(Out.data() + At, static_cast<size_t>(N) + 1, Format, Again);
    Out.resize(At + static_cast<size_t>(N));
  }
  va_end(Again);
  return N >= 0;
}

// Inserting the carriage return moves the line feed to Pos + 1, so the next search starts at Pos +
// 2. Starting any earlier would find the same line feed again and never end.
void LineFeedsToCrLf(std::string &Text, size_t From) {
  for (size_t Pos = Text.find('\n', From); Pos != std::string::npos; Pos = Text.find('\n', Pos + 2))
    Text.insert(Pos, 1, '\r');
}

// Trailing breaks are removed before the others become blanks, so "a\tb\r\n" reads "a b" with no
// trailing blanks.
void OneLineText(std::string &Text) {
  auto BreaksLine = [](char C) { return C == '\r' || C == '\n' || C == '\t'; };
  while (!Text.empty() && BreaksLine(Text.back()))
    Text.pop_back();
  for (char &C : Text)
    if (BreaksLine(C))
      C = ' ';
}

// The header stops at OutSize - 1 so that a NUL still fits. Each byte needs room for two digits
// and the NUL. With OutSize 7 and Count 3, "0x" fills 2, the first byte brings N to 4, the second
// to 6, and the third is dropped (9 > 7), leaving 6 digits and a NUL.
char *HexText(const void *Bytes, int Count, char *Out, size_t OutSize) {
  if (OutSize == 0)
    return Out;
  static constexpr char KDigits[] = "0123456789ABCDEF";
  const char *Head = Count <= 0 ? "0x0" : "0x";
  size_t N = 0;
  for (; Head[N] != '\0' && N + 1 < OutSize; ++N)
    Out[N] = Head[N];
  const auto *B = static_cast<const uint8_t *>(Bytes);
  for (int I = 0; I < Count && N + 3 <= OutSize; ++I) {
    Out[N++] = KDigits[B[I] >> 4];
    Out[N++] = KDigits[B[I] & 15];
  }
  Out[N] = '\0';
  return Out;
}

// Only a lower-case "0x" prefix is skipped. Reading at most 8 digits keeps the value within 32
// bits. "0x1F" reads 1 * 16 + 15 = 31.
uint32_t ParseHex(const char *Text) {
  if (Text == nullptr)
    return 0;
  if (Text[0] == '0' && Text[1] == 'x')
    Text += 2;
  uint32_t Value = 0;
  for (int I = 0; I < 8 && Text[I] != '\0'; ++I) {
    char C = Text[I];
    uint32_t Digit = (C >= '0' && C <= '9')   ? uint32_t(C - '0')
                     : (C >= 'A' && C <= 'F') ? uint32_t(C - 'A' + 10)
                                              : uint32_t(uint8_t(C)) - 87u;
    Value = Value * 16 + Digit;
  }
  return Value;
}

// Clearing keeps the text's capacity, so a text formatted once per object
// allocates nothing after the first.
void FormatInto(std::string &Out, const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  Out.clear();
  if (!AppendFormatV(Out, Format, Args))
    Out.clear();
  va_end(Args);
}
