//===- os/checksum.h - The CRC of a directory tree ----------------------===//
#pragma once

#include "os/status.h"

#include <cstdint>

/// Extends crc over every file below directory, recursively, in name order.
/// A file named "vol.crc0x" + 8 hex digits is not checksummed; its number is
/// kept as RecordedDirectoryCrc. CrcOut gets the crc on success, 0 otherwise.
/// A missing directory gives 0 with crc unchanged; a set AbortFlag gives 32.
Status DirectoryCrc(const char *Directory, uint32_t Crc, uint32_t *CrcOut,
                    const volatile uint8_t *AbortFlag = nullptr);

/// The CRC recorded by the last "vol.crc0x" marker DirectoryCrc met.
uint32_t RecordedDirectoryCrc();
