// A temporary directory for one test, removed with its contents.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

struct TTempDir {
  TTempDir() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "hv-export-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; if it fails, Path stays empty and the destructor
    // removes nothing.
    Path = mkdtemp(Pattern.data()) ? Pattern : "";
  }
  ~TTempDir() {
    // Errors go here, so removal never throws from the destructor.
    std::error_code Ignored;
    if (!Path.empty())
      std::filesystem::remove_all(Path, Ignored);
  }
  // Not copyable, so one directory is never removed twice.
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;
  std::string Path;
};
