//===- os/internal/status_rows.h - Walks over the status tables -----------===//
//
// Not part of the library's surface: the rows of the error mapping and of
// the status texts, one at a time, so that the tables can be checked whole.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "os/status.h"

#include <cstddef>
#include <cstdint>

namespace os_internal {

/// Row counts and rows of the status tables, for table walks.
size_t MappingRowCount();
uint32_t MappingRowError(size_t I);
Status MappingRowStatus(size_t I);
size_t TextRowCount();
Status TextRowCode(size_t I);

} // namespace os_internal
