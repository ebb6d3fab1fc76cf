//===- tools/demo/demo_fixtures.h - Imploded objects of the demo -*- C++ -*-===//
//
// Streams in the PKWARE DCL implode format, made by an independent encoder
// (the compression tests' fixtures) and built into the generator, so that the
// demo's class-8185 objects expand as the archive's do.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>

struct TDemoFixture {
  const char *Name;
  const unsigned char *Data;
  std::size_t Size;
};

extern const TDemoFixture kDemoFixtures[];
extern const std::size_t kDemoFixtureCount;
