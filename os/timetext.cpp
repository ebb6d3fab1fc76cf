//===- os/timetext.cpp - Text forms of clock values ----------------------===//
#include "os/timetext.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

// Values shown as fixed texts instead of dates.
constexpr uint32_t kLastFixed = 631169999; // 1990-01-01 04:59:59 UTC
constexpr uint32_t kLastSigned = 2147483647;

thread_local char sharedText[kTimeTextSize];

// Copies text into out of size bytes, cut to fit.
char *CopyCut(char *Out, const char *Text, size_t Size) {
  size_t N = strnlen(Text, Size - 1);
  std::memcpy(Out, Text, N);
  Out[N] = '\0';
  return Out;
}

// Host body, in posix/timetext.inc: the local calendar time of value.
namespace host {
bool LocalTime(uint32_t Value, tm &Local);
} // namespace host

} // namespace

char *TimeText(uint32_t Value, char *Out) {
  if (Out == nullptr)
    Out = sharedText;
  const char *Fixed = Value == 0            ? "1970/01/01::00:00:00"
                      : Value <= kLastFixed ? "1990/01/01::00:00:00"
                      : Value > kLastSigned ? "9999/12/31::23:59:59"
                                            : nullptr;
  if (Fixed) {
    std::memcpy(Out, Fixed, kTimeTextSize);
    return Out;
  }
  tm Local{};
  if (!host::LocalTime(Value, Local)) {
    std::memcpy(Out, "1970/01/01::00:00:00", kTimeTextSize);
    return Out;
  }
  char Work[64];
  std::snprintf(Work, sizeof Work, "%4d/%02d/%02d::%02d:%02d:%02d", Local.tm_year + 1900,
                Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec);
  return CopyCut(Out, Work, kTimeTextSize);
}

char *FileTimeText(uint32_t Value, char *Out) {
  char Work[64];
  TimeText(Value, Work);
  // YYYY/MM/DD::hh:mm:ss -> YYYY_MM_DD_hhmmss
  Work[4] = Work[7] = Work[10] = '_';
  for (size_t Pos : {11, 13, 15})
    std::memmove(Work + Pos, Work + Pos + 1, std::strlen(Work + Pos));
  return CopyCut(Out, Work, kFileTimeTextSize);
}

#include "os/posix/timetext.inc"
