//===- cli/verify.h - The verify command of hvexport ----------*- C++ -*-===//
//
// hvexport verify proves exported volumes against the catalogue and their
// images: each chosen volume goes through VerifyVolume with the console as
// its display (findings as message lines, on a terminal a progress line),
// and a summary line ends the run. It writes nothing but its messages to
// the console and the log.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "cli/args.h"
#include "export/export.h"
#include "export/message.h"

#include <functional>
#include <string>

class CConsole;
struct TVolumeList;

/// What the verify command works with, set up by the session: the
/// connections, the volume list (its rows give the image paths and, for
/// --exported, the volumes), the export directory and the message routine.
struct TVerifySession {
  const TCliOptions &Options;
  CConsole &Console;
  TCatalogue Catalogue;
  TVolumeList &List;
  const std::string &ExportDir;
  TMessageSink &Sink; ///< console and log
  std::function<bool()> Interrupted;
};

/// Verifies the chosen volumes one after the other. Returns 0 when every
/// one verified clean, 1 when any had a finding or could not be verified.
int VerifyVolumes(TVerifySession &Session);
