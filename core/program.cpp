//===- core/program.cpp - Program-wide objects of the exporter -------------===//
//
// Defined in this order so that Log is destroyed (and closed) before
// Settings at program end.
//
//===----------------------------------------------------------------------===//
#include "core/program.h"

COsIni Settings(kSettingsPath);
CFile Log;
