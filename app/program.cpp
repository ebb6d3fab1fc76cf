//===- app/program.cpp - Program-wide objects of the exporter -------------===//
//
// Defined in this order so that Log is destroyed (and closed) before
// Settings at program end.
//
//===----------------------------------------------------------------------===//
#include "app/program.h"

COsIni Settings(SettingsPath);
CFile Log;
