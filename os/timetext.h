//===- os/timetext.h - Text forms of clock values ------------------------===//
//
// House form "YYYY/MM/DD::hh:mm:ss" of the local time, and the file-name
// form "YYYY_MM_DD_hhmmss". Values up to 631169999 show the fixed texts
// "1970/01/01::00:00:00" (0) or "1990/01/01::00:00:00", values above
// 2147483647 show "9999/12/31::23:59:59".
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>

inline constexpr int kTimeTextSize = 21;     ///< buffer bytes of TimeText
inline constexpr int kFileTimeTextSize = 18; ///< buffer bytes of FileTimeText

/// The house text of value into out (kTimeTextSize bytes); a null out uses
/// the calling thread's buffer. Returns the text.
char *TimeText(uint32_t Value, char *Out);

/// The file-name text of value into out (kFileTimeTextSize bytes).
char *FileTimeText(uint32_t Value, char *Out);
