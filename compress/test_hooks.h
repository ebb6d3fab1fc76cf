//===- compress/test_hooks.h - Test-only control of the library search -*- C++ -*-===//
//
// Not used by the program: lets a test choose where the explode library is
// looked for, so that the missing-library path can be run.
//
//===----------------------------------------------------------------------===//
#pragma once

/// Makes the first load of the library look for libdclexplode.so in
/// Directory only, instead of the program's directory, then
/// "../lib/hvexport" beside it, then the system's search. A call after the
/// library was first needed changes nothing.
void ExplodeLibraryDirectory(const char *Directory);
