//===- os/text.cpp - printf into strings, in-place text edits, hex -------===//
#include "os/text.h"

#include <cstdio>
#include <cstring>

bool AppendFormatV(std::string &out, const char *format, va_list args) {
  // One pass when the text fits a record's usual size, a second when not.
  char first[4096];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(first, sizeof first, format, args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof first) {
    out.append(first, static_cast<size_t>(n));
  } else if (n >= 0) {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, again);
    out.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
  return n >= 0;
}

void LineFeedsToCrLf(std::string &text, size_t from) {
  for (size_t pos = text.find('\n', from); pos != std::string::npos; pos = text.find('\n', pos + 2))
    text.insert(pos, 1, '\r');
}

void OneLineText(std::string &text) {
  auto breaksLine = [](char c) { return c == '\r' || c == '\n' || c == '\t'; };
  while (!text.empty() && breaksLine(text.back()))
    text.pop_back();
  for (char &c : text)
    if (breaksLine(c))
      c = ' ';
}

char *HexText(const void *bytes, int count, char *out, size_t outSize) {
  if (outSize == 0)
    return out;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char *head = count <= 0 ? "0x0" : "0x";
  size_t n = 0;
  for (; head[n] != '\0' && n + 1 < outSize; ++n)
    out[n] = head[n];
  const auto *b = static_cast<const uint8_t *>(bytes);
  for (int i = 0; i < count && n + 3 <= outSize; ++i) {
    out[n++] = kDigits[b[i] >> 4];
    out[n++] = kDigits[b[i] & 15];
  }
  out[n] = '\0';
  return out;
}

uint32_t ParseHex(const char *text) {
  if (text == nullptr)
    return 0;
  if (text[0] == '0' && text[1] == 'x')
    text += 2;
  uint32_t value = 0;
  for (int i = 0; i < 8 && text[i] != '\0'; ++i) {
    char c = text[i];
    uint32_t digit = (c >= '0' && c <= '9')   ? uint32_t(c - '0')
                     : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                              : uint32_t(uint8_t(c)) - 87u;
    value = value * 16 + digit;
  }
  return value;
}

// Clearing keeps the text's capacity, so a text formatted once per object
// allocates nothing after the first.
void FormatInto(std::string &out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  out.clear();
  if (!AppendFormatV(out, format, args))
    out.clear();
  va_end(args);
}
