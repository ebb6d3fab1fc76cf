//===- tests/gui/hold_open.cpp - Hold a file open from another process ----===//
//
// hold_open PATH MODE: opens PATH through Os.Open with MODE (its lock is
// what another exporter or the archive would hold), prints "open" or
// "failed", and keeps the file open until its standard input ends.
//
//===----------------------------------------------------------------------===//
#include "os/os.h"

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  const OsHandle Handle = Os.Open(argv[1], argv[2]);
  std::puts(Handle == kNoHandle ? "failed" : "open");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  if (Handle != kNoHandle)
    Os.Close(Handle);
  return Handle == kNoHandle ? 1 : 0;
}
