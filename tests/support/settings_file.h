//===- tests/support/settings_file.h - The settings file, as tests reach it -===//
//
// The program's settings file under the test's prefix (kSettingsPath), for
// the tests to set up and to read back what a run recorded. The product's
// own handle on it is its front end's (TFrontEnd::Settings); this one reads
// and writes the same file.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "core/program.h"
#include "os/ini.h"

inline COsIni Settings{kSettingsPath};
