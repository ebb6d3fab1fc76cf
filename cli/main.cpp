//===- cli/main.cpp - Command-line front end of the exporter ----------===//
//
// hvexport lists the archive's volumes and exports them without the window,
// for operators working over SSH. Ctrl-C (or SIGTERM) ends the current volume
// after the object in hand; a second one stops at once.
//
//===----------------------------------------------------------------------===//
#include "cli/args.h"
#include "cli/console.h"
#include "cli/session.h"
#include "core/program.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A worker of --jobs says nothing of an interrupt: the process that started
// it has said it once for all volumes.
volatile std::sig_atomic_t QuietInterrupt = 0;

void OnInterrupt(int) {
  CliInterrupt();
  if (QuietInterrupt)
    return;
  static const char Note[] =
      "\nhvexport: interrupted: finishing the current object (again to stop at once)\n";
  ssize_t Ignored = write(STDERR_FILENO, Note, sizeof Note - 1);
  (void)Ignored;
}

// One-shot handlers: the first signal asks politely, the second one meets
// the default action and ends the process at once.
void InstallInterruptHandlers() {
  struct sigaction Action = {};
  Action.sa_handler = OnInterrupt;
  Action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  TCliOptions Options;
  std::string Error;
  if (!ParseCliArguments(Args, Options, Error)) {
    std::fprintf(stderr, "hvexport: %s\nTry 'hvexport --help' for more information.\n",
                 Error.c_str());
    return kExitUsage;
  }
  switch (Options.Command) {
  case TCliCommand::Help:
    std::fputs(CliUsageText(), stdout);
    return kExitOk;
  case TCliCommand::Version:
    std::printf("hvexport (Halvestor volume exporter) %s\n", kProgramVersion);
    return kExitOk;
  default:
    break;
  }
  InstallInterruptHandlers();
  // A file size limit (ulimit -f) makes the write that passes it fail with
  // its own message instead of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // A worker of --jobs reports in frames through its standard output.
  QuietInterrupt = Options.Worker;
  CConsole Console = Options.Worker ? CConsole::Frames(stdout) : CConsole(stdout);
  return RunCli(Options, Console);
}
