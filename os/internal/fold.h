//===- os/internal/fold.h - The case rule of name comparisons -------------===//
//
// Not part of the library's surface: ASCII case folding, the one case rule
// of every comparison of names in the platform library.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>

namespace os_internal {

/// ASCII lower case, the case rule of every name comparison.
inline char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }
std::string LowerText(std::string_view S);

} // namespace os_internal
