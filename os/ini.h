//===- os/ini.h - Settings file in the INI format ------------------------===//
//
// Sections of key=value lines. Section and key names match without regard
// to ASCII case; values are read trimmed, with one pair of enclosing quotes
// removed, and may hold "=". Every call goes to the file; a write replaces
// the file atomically and leaves it readable by its owner only (0600).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

class COsIni {
 public:
  /// path is a Windows path; the file is not touched.
  explicit COsIni(const char* path) : path_(path ? path : "") {}

  /// True when the settings file exists as a file.
  bool Exists() const;
  /// The value, or empty text when the key or file is missing. A null key
  /// gives the section's key names, each followed by a NUL; a null section
  /// gives the section names the same way.
  std::string Get(const char* section, const char* key) const;
  /// The value, or defaultValue when the key or the file is missing.
  std::string Get(const char* section, const char* key,
                  const char* defaultValue) const;
  /// Writes the value, creating file, section and key as needed; an existing
  /// key keeps its place. A null value deletes the key, a null key the whole
  /// section. False when the file cannot be written, or a name or value
  /// holds a line break (or a name an "=", a section a "]").
  bool Set(const char* section, const char* key, const char* value);
  /// Deletes the key; a key beginning with "*" deletes every key of the
  /// section and keeps its header.
  void Delete(const char* section, const char* key);
  /// Starts listing a section's keys: true and the first name, or false and
  /// empty text.
  bool FirstKey(const char* section, std::string& out);
  /// The next name: true, or false and empty text at the end.
  bool NextKey(std::string& out);

  const std::string& FilePath() const { return path_; }

 private:
  std::string path_;
  std::string keyList_;  // names, each followed by a NUL, while listing
  size_t cursor_ = 0;
};
