//===- os/ini.cpp - Settings file in the INI format ----------------------===//
#include "os/ini.h"

#include "os/path.h"
#include "os/service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Host bodies, in posix/ini.inc. They return 0 or the errno.
namespace host {
int ReadFile(const std::string &path, std::string &text);
// The file a write of path replaces: path itself, or the file its symbolic
// links finally name (which need not exist yet), so the links stay.
int ResolveLinks(const std::string &path, std::string &target);
// Opens target + ".lock" (created with mode 0600) and takes an exclusive
// lock on it, waiting while another writer holds it; Unlock releases it.
int LockBeside(const std::string &target, int &fd, const std::function<void()> &waiting);
void Unlock(int fd);
// Removes the temporaries of target that writers left behind; only for the
// holder of the lock, since writers keep a temporary only while they hold it.
void RemoveTemporaries(const std::string &target);
// Writes a temporary beside path, flushes it and renames it over path.
int ReplaceFile(const std::string &path, const std::string &text);
} // namespace host

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos)
    return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// "[name]" opens a section.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  size_t close = line.find(']');
  if (line.empty() || line[0] != '[' || close == std::string_view::npos)
    return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

struct Entry {
  std::string_view key, value;
};

// "key=value"; comment lines (";" or "#") and lines without "=" hold none.
std::optional<Entry> EntryOf(std::string_view line) {
  line = Trim(line);
  size_t eq = line.find('=');
  if (line.empty() || line[0] == ';' || line[0] == '#' || eq == std::string_view::npos)
    return std::nullopt;
  std::string_view value = Trim(line.substr(eq + 1));
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  return Entry{Trim(line.substr(0, eq)), value};
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Lines [begin, end) of the first section called name; begin is the header.
struct Span {
  size_t begin, end;
};
std::optional<Span> FindSection(const std::vector<std::string> &lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    auto section = SectionOf(lines[i]);
    if (!section || !SameNoCase(*section, name))
      continue;
    size_t end = i + 1;
    while (end < lines.size() && !SectionOf(lines[end]))
      ++end;
    return Span{i, end};
  }
  return std::nullopt;
}

constexpr size_t kNoLine = std::string::npos;

// The line of key in the section, or kNoLine.
size_t FindKey(const std::vector<std::string> &lines, std::optional<Span> span,
               std::string_view key) {
  for (size_t i = span ? span->begin + 1 : 0; span && i < span->end; ++i) {
    auto entry = EntryOf(lines[i]);
    if (entry && SameNoCase(entry->key, key))
      return i;
  }
  return kNoLine;
}

bool HasLineBreak(const char *text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

// Names and values that would not read back as written are refused: a line
// break would smuggle in lines of its own.
bool Writable(const char *section, const char *key, const char *value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
    return false;
  if (std::strchr(section, ']') || Trim(section).empty())
    return false;
  if (key == nullptr)
    return true;
  std::string_view k = Trim(key);
  return !k.empty() && k.find('=') == std::string_view::npos && k[0] != '[' && k[0] != ';' &&
         k[0] != '#';
}

std::string JoinLines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += line + "\n";
  return text;
}

// Puts key=value into lines; false when nothing changed.
bool Apply(std::vector<std::string> &lines, const char *section, const char *key,
           const char *value) {
  auto span = FindSection(lines, Trim(section));
  if (key == nullptr) { // the whole section goes
    if (!span)
      return false;
    lines.erase(lines.begin() + span->begin, lines.begin() + span->end);
    return true;
  }
  std::string_view k = Trim(key);
  size_t at = FindKey(lines, span, k);
  if (value == nullptr) { // the key goes
    if (at == kNoLine)
      return false;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
  std::string line = std::string(k) + "=" + value;
  if (at != kNoLine) {
    lines[at] = std::move(line);
  } else if (span) {
    size_t end = span->end;
    while (end > span->begin + 1 && Trim(lines[end - 1]).empty())
      --end;
    lines.insert(lines.begin() + end, std::move(line));
  } else {
    if (!lines.empty() && !Trim(lines.back()).empty())
      lines.emplace_back();
    lines.push_back("[" + std::string(Trim(section)) + "]");
    lines.push_back(std::move(line));
  }
  return true;
}

// Removes every key of the section and keeps its header and comments; false
// when it holds no key.
bool ClearSection(std::vector<std::string> &lines, const char *section) {
  auto span = FindSection(lines, Trim(section));
  if (!span)
    return false;
  auto first = lines.begin() + static_cast<std::ptrdiff_t>(span->begin + 1);
  auto last = lines.begin() + static_cast<std::ptrdiff_t>(span->end);
  auto kept = std::remove_if(first, last,
                             [](const std::string &line) { return EntryOf(line).has_value(); });
  if (kept == last)
    return false;
  lines.erase(kept, last);
  return true;
}

// The exclusive lock of one write. flock's lock belongs to the open file
// description, which already keeps apart threads with descriptors of their
// own; but on NFS the kernel carries flock as a POSIX record lock, which
// belongs to the process and is dropped when any of its descriptors of the
// file is closed. So the writers of one process also take turns on a mutex,
// held for as long as the lock file is open.
class WriteLock {
public:
  WriteLock(const std::string &target, const std::function<void()> &waiting)
      : turn_(Writers()), error_(host::LockBeside(target, fd_, waiting)) {}
  ~WriteLock() {
    if (error_ == 0)
      host::Unlock(fd_);
  }
  WriteLock(const WriteLock &) = delete;
  WriteLock &operator=(const WriteLock &) = delete;
  bool Held() const { return error_ == 0; }

private:
  static std::mutex &Writers() {
    static std::mutex writers;
    return writers;
  }
  std::lock_guard<std::mutex> turn_;
  int fd_ = -1;
  int error_;
};

// Read-modify-write of the settings file: change edits the lines and says
// whether it changed anything. Writers in every process take the lock beside
// the file and apply their change to the file as the last writer left it, so
// none loses another's entries. A change that alters nothing in the file as
// it is now needs no lock: the file is only ever replaced whole, so a read
// sees one complete version. True when the change is in the file.
template <class Change>
bool Update(const std::string &hostPath, const std::function<void()> &waiting, Change change) {
  std::string text;
  int err = host::ReadFile(hostPath, text);
  std::vector<std::string> lines = SplitLines(text);
  if ((err == 0 || err == ENOENT) && !change(lines))
    return true;
  std::string target;
  if (host::ResolveLinks(hostPath, target) != 0)
    return false;
  WriteLock lock(target, waiting);
  if (!lock.Held())
    return false;
  host::RemoveTemporaries(target);
  text.clear();
  err = host::ReadFile(target, text);
  if (err != 0 && err != ENOENT)
    return false; // writing now would drop what could not be read
  lines = SplitLines(text);
  if (!change(lines))
    return true;
  return host::ReplaceFile(target, JoinLines(lines)) == 0;
}

// Names each followed by a NUL: the sections, or one section's keys.
std::string NameList(const std::vector<std::string> &lines, const char *section) {
  std::string list;
  if (section == nullptr) {
    for (const std::string &line : lines)
      if (auto s = SectionOf(line))
        list.append(*s).push_back('\0');
    return list;
  }
  auto span = FindSection(lines, Trim(section));
  if (!span)
    return list;
  for (size_t i = span->begin + 1; i < span->end; ++i)
    if (auto entry = EntryOf(lines[i]))
      list.append(entry->key).push_back('\0');
  return list;
}

} // namespace

bool COsIni::Exists() const { return Os.IsFile(path_.c_str()); }

std::string COsIni::Get(const char *section, const char *key) const {
  return Get(section, key, "");
}

std::string COsIni::Get(const char *section, const char *key, const char *defaultValue) const {
  std::string fallback = defaultValue ? defaultValue : "";
  std::string text;
  if (host::ReadFile(HostPath(path_), text) != 0)
    return key && section ? fallback : std::string();
  std::vector<std::string> lines = SplitLines(text);
  if (section == nullptr || key == nullptr)
    return NameList(lines, section);
  auto span = FindSection(lines, Trim(section));
  size_t at = FindKey(lines, span, Trim(key));
  return at != kNoLine ? std::string(EntryOf(lines[at])->value) : fallback;
}

bool COsIni::Set(const char *section, const char *key, const char *value,
                 const std::function<void()> &waiting) {
  if (section == nullptr || !Writable(section, key, value))
    return false;
  return Update(HostPath(path_), waiting,
                [&](std::vector<std::string> &lines) { return Apply(lines, section, key, value); });
}

bool COsIni::Delete(const char *section, const char *key, const std::function<void()> &waiting) {
  if (key == nullptr || key[0] != '*')
    return Set(section, key, nullptr, waiting);
  // One change under one lock: the keys as the file holds them once locked
  // all go, and no listing taken earlier is needed.
  if (section == nullptr || !Writable(section, nullptr, nullptr))
    return false;
  return Update(HostPath(path_), waiting,
                [&](std::vector<std::string> &lines) { return ClearSection(lines, section); });
}

bool COsIni::FirstKey(const char *section, std::string &out) {
  keyList_ = section ? Get(section, nullptr) : std::string();
  cursor_ = 0;
  return NextKey(out);
}

bool COsIni::NextKey(std::string &out) {
  if (cursor_ >= keyList_.size()) {
    keyList_.clear();
    cursor_ = 0;
    out.clear();
    return false;
  }
  out = keyList_.c_str() + cursor_;
  cursor_ += out.size() + 1;
  return true;
}

#include "os/posix/ini.inc"
