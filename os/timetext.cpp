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
char *CopyCut(char *out, const char *text, size_t size) {
  size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

// Host body, in posix/timetext.inc: the local calendar time of value.
namespace host {
bool LocalTime(uint32_t value, tm &local);
} // namespace host

} // namespace

char *TimeText(uint32_t value, char *out) {
  if (out == nullptr)
    out = sharedText;
  const char *fixed = value == 0            ? "1970/01/01::00:00:00"
                      : value <= kLastFixed ? "1990/01/01::00:00:00"
                      : value > kLastSigned ? "9999/12/31::23:59:59"
                                            : nullptr;
  if (fixed) {
    std::memcpy(out, fixed, kTimeTextSize);
    return out;
  }
  tm local{};
  if (!host::LocalTime(value, local)) {
    std::memcpy(out, "1970/01/01::00:00:00", kTimeTextSize);
    return out;
  }
  char work[64];
  std::snprintf(work, sizeof work, "%4d/%02d/%02d::%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return CopyCut(out, work, kTimeTextSize);
}

char *FileTimeText(uint32_t value, char *out) {
  char work[64];
  TimeText(value, work);
  // YYYY/MM/DD::hh:mm:ss -> YYYY_MM_DD_hhmmss
  work[4] = work[7] = work[10] = '_';
  for (size_t pos : {11, 13, 15})
    std::memmove(work + pos, work + pos + 1, std::strlen(work + pos));
  return CopyCut(out, work, kFileTimeTextSize);
}

#include "os/posix/timetext.inc"
