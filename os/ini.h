//===- os/ini.h - Settings file in the INI format ------------------------===//
//
// Sections of key=value lines. Section and key names match without regard
// to ASCII case; values are read trimmed, with one pair of enclosing quotes
// removed, and may hold "=". Every call goes to the file; a write replaces
// the file atomically and leaves it readable by its owner only (0600).
//
// Several writers may share one file (threads, processes, machines on NFS):
// every change (Set, Delete) takes an exclusive flock on "<file>.lock" beside
// it (created with mode 0600, never removed), reads the file anew, applies
// the change and renames a flushed temporary "<file>.tmp.XXXXXX" over it, so
// no writer loses another's entries. A writer waits while another holds the
// lock; holders keep it only for one such rewrite. The holder also removes
// temporaries left by writers that died. A file that is a symbolic link is
// written through to the file the link names, and the link stays. Reads take
// no lock: they always see one whole version of the file. Get, Set, Delete
// and Exists may be called from several threads, also on one shared object;
// a FirstKey/NextKey listing belongs to one thread.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class COsIni {
public:
  /// File is a Windows path; the file is not touched.
  explicit COsIni(const char *File) : Path(File ? File : "") {}

  /// True when the settings file exists as a file.
  bool Exists() const;
  /// The value, or empty text when the key or file is missing. A null key
  /// gives the section's key names, each followed by a NUL; a null section
  /// gives the section names the same way.
  std::string Get(const char *Section, const char *Key) const;
  /// The value, or DefaultValue when the key or the file is missing.
  std::string Get(const char *Section, const char *Key, const char *DefaultValue) const;
  /// Writes the value, creating file, section and key as needed; an existing
  /// key keeps its place. A null value deletes the key, a null key the whole
  /// section. False when the file cannot be written or locked (or cannot be
  /// read anew under the lock), or a name or value holds a line break (or a
  /// name an "=", a section a "]"). When Waiting is given and another
  /// writer has held the lock for a second, it is called once before the
  /// write waits on (so that a caller can say why it waits).
  bool Set(const char *Section, const char *Key, const char *Value,
           const std::function<void()> &Waiting = {});
  /// Deletes the key; a key beginning with "*" deletes every key of the
  /// section in one change and keeps its header. True when the file holds
  /// no such key afterwards (a key it did not hold costs no write); false
  /// when the file could not be written. Waiting: as for Set.
  bool Delete(const char *Section, const char *Key, const std::function<void()> &Waiting = {});
  /// The section's keys in the file's order, each with the value Get gives
  /// it (a key that stands twice, in any letter case, once with its first
  /// value), read at once. Empty when the section or the file is missing.
  std::vector<std::pair<std::string, std::string>> Entries(const char *Section) const;
  /// Starts listing a section's keys: true and the first name, or false and
  /// empty text.
  bool FirstKey(const char *Section, std::string &Out);
  /// The next name: true, or false and empty text at the end.
  bool NextKey(std::string &Out);

  const std::string &FilePath() const { return Path; }

private:
  std::string Path;
  std::string KeyList; // names, each followed by a NUL, while listing
  size_t Cursor = 0;
};
