//===- cli/manifest.h - hvexport verify --manifest -------------*- C++ -*-===//
//
// verify --manifest checks exported volumes against their SHA-256
// manifests alone: no catalogue, no images, no settings but the export
// directory. It is the check for after the archive is gone, and finds what
// `sha256sum -c` finds (a file missing or changed) and also the files of a
// volume directory that its manifest does not name. Each volume's findings
// are message lines beginning with its directory's name, and a summary line
// ends the run, as hvexport verify shows them.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "cli/args.h"

#include <functional>
#include <string>

class CConsole;
class TFrontEnd;
class TMessageSink;

/// What the command works with, set up by the session.
struct TManifestSession {
  const TCliOptions &Options;
  CConsole &Console;
  const std::string &ExportDir;
  TMessageSink &Sink;  ///< console and log
  TFrontEnd &FrontEnd; ///< journals each check
  std::function<bool()> Interrupted;
};

/// Checks the chosen volumes' manifests (Options.Volumes, or with
/// Options.All every manifest in the export directory) one after the other.
/// Returns 0 when every one verified clean, 1 when any had a finding, had
/// no manifest or could not be checked, or when --all found none.
int VerifyManifestCommand(TManifestSession &Session);
