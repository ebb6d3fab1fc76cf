//===- os/internal/host_dir.h - Host paths joined, host directories listed ===//
//
// Not part of the library's surface: the two steps on host paths that the
// path, search and directory units share.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os_internal {

/// Dir, "/" and Name; Name alone when Dir is empty.
std::string Join(const std::string &Dir, std::string_view Name);

/// The names a host directory lists ("." and ".." included), appended to
/// Names; 0 or the errno of the failure.
int ListDirectory(const std::string &Dir, std::vector<std::string> &Names);

} // namespace os_internal
