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
#include <vector>

class CConsole;
class TFrontEnd;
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
  TMessageSink &Sink;  ///< console and log
  TFrontEnd &FrontEnd; ///< runs each verification and journals it
  std::function<bool()> Interrupted;
};

/// How one volume's verification ended.
enum class TVerifyResult { Clean, Findings, Failed };

/// Verifies Volumes one after the other through Check until Interrupted
/// says so, then says the summary line ("Summary: 1 of 2 volumes verified
/// clean; with findings: 5"). Returns 0 when every one verified clean,
/// else 1.
int VerifyEach(const std::vector<int32_t> &Volumes,
               const std::function<TVerifyResult(int32_t)> &Check,
               const std::function<bool()> &Interrupted, TMessageSink &Sink);

/// Verifies the chosen volumes one after the other. Returns 0 when every
/// one verified clean, 1 when any had a finding or could not be verified.
int VerifyVolumes(TVerifySession &Session);
