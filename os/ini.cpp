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
#include <unordered_set>
#include <vector>

namespace {

// Host bodies, in posix/ini.inc. They return 0 or the errno.
namespace host {
int ReadFile(const std::string &Path, std::string &Text);
// The file a write of path replaces: path itself, or the file its symbolic
// links finally name (which need not exist yet), so the links stay.
int ResolveLinks(const std::string &Path, std::string &Target);
// Opens target + ".lock" (created with mode 0600) and takes an exclusive
// lock on it, waiting while another writer holds it; Unlock releases it.
int LockBeside(const std::string &Target, int &Fd, const std::function<void()> &Waiting);
void Unlock(int Fd);
// Removes the temporaries of target that writers left behind; only for the
// holder of the lock, since writers keep a temporary only while they hold it.
void RemoveTemporaries(const std::string &Target);
// Writes a temporary beside path, flushes it and renames it over path.
int ReplaceFile(const std::string &Path, const std::string &Text);
} // namespace host

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view S) {
  size_t B = S.find_first_not_of(kBlanks);
  if (B == std::string_view::npos)
    return {};
  return S.substr(B, S.find_last_not_of(kBlanks) - B + 1);
}

char Lower(char C) { return (C >= 'A' && C <= 'Z') ? char(C + 32) : C; }

bool SameNoCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                            [](char X, char Y) { return Lower(X) == Lower(Y); });
}

// Name as SameNoCase compares it.
std::string Folded(std::string_view Name) {
  std::string Text(Name);
  std::transform(Text.begin(), Text.end(), Text.begin(), Lower);
  return Text;
}

// "[name]" opens a section.
std::optional<std::string_view> SectionOf(std::string_view Line) {
  Line = Trim(Line);
  size_t Close = Line.find(']');
  if (Line.empty() || Line[0] != '[' || Close == std::string_view::npos)
    return std::nullopt;
  return Trim(Line.substr(1, Close - 1));
}

struct Entry {
  std::string_view key, value;
};

// "key=value"; comment lines (";" or "#") and lines without "=" hold none.
std::optional<Entry> EntryOf(std::string_view Line) {
  Line = Trim(Line);
  size_t Eq = Line.find('=');
  if (Line.empty() || Line[0] == ';' || Line[0] == '#' || Eq == std::string_view::npos)
    return std::nullopt;
  std::string_view Value = Trim(Line.substr(Eq + 1));
  if (Value.size() >= 2 && (Value[0] == '"' || Value[0] == '\'') && Value.back() == Value[0])
    Value = Value.substr(1, Value.size() - 2);
  return Entry{Trim(Line.substr(0, Eq)), Value};
}

std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos)
      End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r')
      Line.pop_back();
    Lines.push_back(std::move(Line));
    Start = End + 1;
  }
  return Lines;
}

// Lines [begin, end) of the first section called name; begin is the header.
struct Span {
  size_t begin, end;
};
std::optional<Span> FindSection(const std::vector<std::string> &Lines, std::string_view Name) {
  for (size_t I = 0; I < Lines.size(); ++I) {
    auto Section = SectionOf(Lines[I]);
    if (!Section || !SameNoCase(*Section, Name))
      continue;
    size_t End = I + 1;
    while (End < Lines.size() && !SectionOf(Lines[End]))
      ++End;
    return Span{I, End};
  }
  return std::nullopt;
}

constexpr size_t kNoLine = std::string::npos;

// The line of key in the section, or kNoLine.
size_t FindKey(const std::vector<std::string> &Lines, std::optional<Span> Span,
               std::string_view Key) {
  for (size_t I = Span ? Span->begin + 1 : 0; Span && I < Span->end; ++I) {
    auto Entry = EntryOf(Lines[I]);
    if (Entry && SameNoCase(Entry->key, Key))
      return I;
  }
  return kNoLine;
}

bool HasLineBreak(const char *Text) { return Text && std::strpbrk(Text, "\r\n") != nullptr; }

// Names and values that would not read back as written are refused: a line
// break would smuggle in lines of its own.
bool Writable(const char *Section, const char *Key, const char *Value) {
  if (HasLineBreak(Section) || HasLineBreak(Key) || HasLineBreak(Value))
    return false;
  if (std::strchr(Section, ']') || Trim(Section).empty())
    return false;
  if (Key == nullptr)
    return true;
  std::string_view K = Trim(Key);
  return !K.empty() && K.find('=') == std::string_view::npos && K[0] != '[' && K[0] != ';' &&
         K[0] != '#';
}

std::string JoinLines(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines)
    Text += Line + "\n";
  return Text;
}

// Puts key=value into lines; false when nothing changed.
bool Apply(std::vector<std::string> &Lines, const char *Section, const char *Key,
           const char *Value) {
  auto Span = FindSection(Lines, Trim(Section));
  if (Key == nullptr) { // the whole section goes
    if (!Span)
      return false;
    Lines.erase(Lines.begin() + Span->begin, Lines.begin() + Span->end);
    return true;
  }
  std::string_view K = Trim(Key);
  size_t At = FindKey(Lines, Span, K);
  if (Value == nullptr) { // the key goes
    if (At == kNoLine)
      return false;
    Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(At));
    return true;
  }
  std::string Line = std::string(K) + "=" + Value;
  if (At != kNoLine) {
    Lines[At] = std::move(Line);
  } else if (Span) {
    size_t End = Span->end;
    while (End > Span->begin + 1 && Trim(Lines[End - 1]).empty())
      --End;
    Lines.insert(Lines.begin() + End, std::move(Line));
  } else {
    if (!Lines.empty() && !Trim(Lines.back()).empty())
      Lines.emplace_back();
    Lines.push_back("[" + std::string(Trim(Section)) + "]");
    Lines.push_back(std::move(Line));
  }
  return true;
}

// Removes every key of the section and keeps its header and comments; false
// when it holds no key.
bool ClearSection(std::vector<std::string> &Lines, const char *Section) {
  auto Span = FindSection(Lines, Trim(Section));
  if (!Span)
    return false;
  auto First = Lines.begin() + static_cast<std::ptrdiff_t>(Span->begin + 1);
  auto Last = Lines.begin() + static_cast<std::ptrdiff_t>(Span->end);
  auto Kept = std::remove_if(First, Last,
                             [](const std::string &Line) { return EntryOf(Line).has_value(); });
  if (Kept == Last)
    return false;
  Lines.erase(Kept, Last);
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
  WriteLock(const std::string &Target, const std::function<void()> &Waiting)
      : Turn(Writers()), Error(host::LockBeside(Target, Fd, Waiting)) {}
  ~WriteLock() {
    if (Error == 0)
      host::Unlock(Fd);
  }
  WriteLock(const WriteLock &) = delete;
  WriteLock &operator=(const WriteLock &) = delete;
  bool Held() const { return Error == 0; }

private:
  static std::mutex &Writers() {
    static std::mutex Writers;
    return Writers;
  }
  std::lock_guard<std::mutex> Turn;
  int Fd = -1;
  int Error;
};

// Read-modify-write of the settings file: change edits the lines and says
// whether it changed anything. Writers in every process take the lock beside
// the file and apply their change to the file as the last writer left it, so
// none loses another's entries. A change that alters nothing in the file as
// it is now needs no lock: the file is only ever replaced whole, so a read
// sees one complete version. True when the change is in the file.
template <class TChange>
bool Update(const std::string &Host, const std::function<void()> &Waiting, TChange Change) {
  std::string Text;
  int Err = host::ReadFile(Host, Text);
  std::vector<std::string> Lines = SplitLines(Text);
  if ((Err == 0 || Err == ENOENT) && !Change(Lines))
    return true;
  std::string Target;
  if (host::ResolveLinks(Host, Target) != 0)
    return false;
  WriteLock Lock(Target, Waiting);
  if (!Lock.Held())
    return false;
  host::RemoveTemporaries(Target);
  Text.clear();
  Err = host::ReadFile(Target, Text);
  if (Err != 0 && Err != ENOENT)
    return false; // writing now would drop what could not be read
  Lines = SplitLines(Text);
  if (!Change(Lines))
    return true;
  return host::ReplaceFile(Target, JoinLines(Lines)) == 0;
}

// Names each followed by a NUL: the sections, or one section's keys.
std::string NameList(const std::vector<std::string> &Lines, const char *Section) {
  std::string List;
  if (Section == nullptr) {
    for (const std::string &Line : Lines)
      if (auto S = SectionOf(Line))
        List.append(*S).push_back('\0');
    return List;
  }
  auto Span = FindSection(Lines, Trim(Section));
  if (!Span)
    return List;
  for (size_t I = Span->begin + 1; I < Span->end; ++I)
    if (auto Entry = EntryOf(Lines[I]))
      List.append(Entry->key).push_back('\0');
  return List;
}

} // namespace

bool COsIni::Exists() const { return Os.IsFile(Path.c_str()); }

std::string COsIni::Get(const char *Section, const char *Key) const {
  return Get(Section, Key, "");
}

std::string COsIni::Get(const char *Section, const char *Key, const char *DefaultValue) const {
  std::string Fallback = DefaultValue ? DefaultValue : "";
  std::string Text;
  if (host::ReadFile(HostPath(Path), Text) != 0)
    return Key && Section ? Fallback : std::string();
  std::vector<std::string> Lines = SplitLines(Text);
  if (Section == nullptr || Key == nullptr)
    return NameList(Lines, Section);
  auto Span = FindSection(Lines, Trim(Section));
  size_t At = FindKey(Lines, Span, Trim(Key));
  return At != kNoLine ? std::string(EntryOf(Lines[At])->value) : Fallback;
}

std::vector<std::pair<std::string, std::string>> COsIni::Entries(const char *Section) const {
  std::vector<std::pair<std::string, std::string>> Result;
  std::string Text;
  if (Section == nullptr || host::ReadFile(HostPath(Path), Text) != 0)
    return Result;
  std::vector<std::string> Lines = SplitLines(Text);
  auto Span = FindSection(Lines, Trim(Section));
  std::unordered_set<std::string> Seen;
  for (size_t I = Span ? Span->begin + 1 : 0; Span && I < Span->end; ++I) {
    auto Entry = EntryOf(Lines[I]);
    // Get finds a key's first line: a later one of the same name is none.
    if (Entry && Seen.insert(Folded(Entry->key)).second)
      Result.emplace_back(Entry->key, Entry->value);
  }
  return Result;
}

bool COsIni::Set(const char *Section, const char *Key, const char *Value,
                 const std::function<void()> &Waiting) {
  if (Section == nullptr || !Writable(Section, Key, Value))
    return false;
  return Update(HostPath(Path), Waiting,
                [&](std::vector<std::string> &Lines) { return Apply(Lines, Section, Key, Value); });
}

bool COsIni::Delete(const char *Section, const char *Key, const std::function<void()> &Waiting) {
  if (Key == nullptr || Key[0] != '*')
    return Set(Section, Key, nullptr, Waiting);
  // One change under one lock: the keys as the file holds them once locked
  // all go, and no listing taken earlier is needed.
  if (Section == nullptr || !Writable(Section, nullptr, nullptr))
    return false;
  return Update(HostPath(Path), Waiting,
                [&](std::vector<std::string> &Lines) { return ClearSection(Lines, Section); });
}

bool COsIni::FirstKey(const char *Section, std::string &Out) {
  KeyList = Section ? Get(Section, nullptr) : std::string();
  Cursor = 0;
  return NextKey(Out);
}

bool COsIni::NextKey(std::string &Out) {
  if (Cursor >= KeyList.size()) {
    KeyList.clear();
    Cursor = 0;
    Out.clear();
    return false;
  }
  Out = KeyList.c_str() + Cursor;
  Cursor += Out.size() + 1;
  return true;
}

#include "os/posix/ini.inc"
