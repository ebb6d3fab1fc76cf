//===- os/os.h - Platform support library: the map -----------------------===//
//
// Status codes and their texts, file primitives behind the Os service
// object, the file object CFile, Windows paths on the host file system,
// directories, free space and search, time texts, the seconds clock, page
// buffers and the settings file COsIni.
//
// Error contract: operations return a Status (0 success, see status.h);
// out-params are valid only on success unless stated. Operations that
// return a count, a position or a handle return -1 (kNoHandle for handles)
// on failure, and the caller takes the reason from OsLastError() at once.
// Nothing here throws. Paths are Windows paths ("C:\dir\file",
// "\\server\share\file" or host paths with "\" or "/"); HostPath is the
// only place that knows the host's layout.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/cfile.h"    // CFile
#include "os/checksum.h" // DirectoryCrc, RecordedDirectoryCrc
#include "os/clock.h"    // OsTime, OsSleep, OsTickCount, COsClock
#include "os/dir.h"      // COsDirectory, OpenRegularFile, SyncDirectory
#include "os/file.h"     // OsHandle, mode letters, Crc32Update, FileCrc
#include "os/ini.h"      // COsIni
#include "os/path.h"     // HostPath, directories, free space
#include "os/search.h"   // FindFirst, FindNext, FindEnd, ResolveWildcard
#include "os/service.h"  // TOsService Os
#include "os/status.h"   // Status, MapSystemError, DescribeStatus, ...
#include "os/text.h"     // AppendFormatV, FormatInto, OneLineText, hex
#include "os/timetext.h" // TimeText, FileTimeText
