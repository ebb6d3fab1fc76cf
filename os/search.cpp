//===- os/search.cpp - Directory search in name order -------------------===//
#include "os/search.h"

#include "os/internal/fold.h"
#include "os/internal/host_dir.h"
#include "os/internal/host_error.h"
#include "os/path.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace os_internal;

namespace {

// Host bodies, in posix/search.inc.
struct EntryInfo {
  bool isDirectory;
  uint64_t size;
  // changed is what TakeEntry stores as the record's created time; all three are Unix seconds
  // until EntrySeconds shifts them.
  int64_t changed, accessed, written;
};
namespace host {
// Fills Info for one host path and reports whether it could.
bool StatEntry(const std::string &Path, EntryInfo &Info);
} // namespace host

} // namespace

namespace {

// Owned through OsSearchRecord::findHandle from FindFirst until FindEnd deletes it. The names are
// fixed when FindFirst runs, so files added or removed later are not seen. next indexes the name
// last handed out.
struct FindState {
  std::string hostDir;
  std::vector<std::string> names; // matching names, in name order
  size_t next = 0;
};

// Windows wildcards: * any run, ? one character, letters in any case;
// "*.*" matches every name.
bool WildMatch(const char *Pattern, const char *Name) {
  if (std::strcmp(Pattern, "*.*") == 0)
    return true;
  // Star is the last '*' seen and Resume the name position it stretches to. On a mismatch the star
  // takes one more character and matching restarts after it. For "a*c" against "abxc", the star
  // stretches over b, then over x, before c matches.
  const char *Star = nullptr;
  const char *Resume = nullptr;
  while (*Name) {
    if (*Pattern == '*') {
      Star = Pattern++;
      Resume = Name;
    } else if (*Pattern == '?' || Lower(*Pattern) == Lower(*Name)) {
      ++Pattern;
      ++Name;
    } else if (Star) {
      Pattern = Star + 1;
      Name = ++Resume;
    } else {
      return false;
    }
  }
  // The name is used up, and only trailing stars may remain, so "ab*" matches "ab" but "ab?" does
  // not.
  while (*Pattern == '*')
    ++Pattern;
  return *Pattern == '\0';
}

// Compares lowercased text so that case does not move a name. Names equal apart from case fall
// back to byte order, so "Readme" sorts before "readme"; this keeps the order strict for
// std::sort.
bool NameOrder(const std::string &A, const std::string &B) {
  std::string La = LowerText(A), Lb = LowerText(B);
  return La != Lb ? La < Lb : A < B;
}

// Windows keeps file times as 100 ns units since 1601; its conversion to
// seconds since 1970 comes out one hour ahead.
uint32_t EntrySeconds(int64_t UnixSeconds) { return static_cast<uint32_t>(UnixSeconds + 3600); }

void ClearEntry(OsSearchRecord &R) {
  R.name = nullptr;
  R.extension = nullptr;
  R.kind = kNoEntry;
  R.created = R.accessed = R.written = 0;
  R.size = 0;
  R.entryName.clear();
}

// Fills the record from one listed name.
void TakeEntry(OsSearchRecord &R, const FindState &State, const std::string &Name) {
  R.entryName = Name;
  // Info starts at zero, so when the stat does not succeed the entry reads as a file of size 0.
  EntryInfo Info{false, 0, 0, 0, 0};
  host::StatEntry(Join(State.hostDir, Name), Info);
  // name and extension point into entryName and stay valid only until the next TakeEntry,
  // ClearEntry or FindEnd on this record.
  R.name = R.entryName.c_str();
  const size_t Dot = R.entryName.rfind('.');
  // Without a dot, extension points at the terminator: "README" gives "" and "a.tar.gz" gives
  // ".gz".
  R.extension = R.name + (Dot == std::string::npos ? R.entryName.size() : Dot);
  R.kind = Info.isDirectory ? kDirectoryEntry : kFileEntry;
  R.size = Info.size;
  R.created = EntrySeconds(Info.changed);
  R.accessed = EntrySeconds(Info.accessed);
  R.written = EntrySeconds(Info.written);
  // Cuts fullPath back to the directory part kept since FindFirst, then appends this name.
  R.fullPath.resize(R.namePos);
  R.fullPath += Name;
}

} // namespace

OsSearchRecord::~OsSearchRecord() { FindEnd(*this); }

Status FindFirst(const char *Directory, const char *Pattern, OsSearchRecord &Record) {
  FindEnd(Record);
  // The added backslash ensures Cut is always found. A separator inside Pattern moves the cut, so
  // directory "C:\data" with pattern "sub\*.txt" lists "C:\data\sub" for "*.txt".
  std::string Full = std::string(Directory ? Directory : "") + "\\" + (Pattern ? Pattern : "");
  size_t Cut = Full.find_last_of("\\/");
  auto State = std::make_unique<FindState>();
  State->hostDir = HostPath(Full.substr(0, Cut));
  std::vector<std::string> Names;
  if (int Err = ListDirectory(State->hostDir, Names)) {
    SetHostError(Err, State->hostDir, HostOp::kSearchDirectory);
    return OsLastError();
  }
  std::string NamePattern = Full.substr(Cut + 1);
  for (std::string &N : Names)
    if (WildMatch(NamePattern.c_str(), N.c_str()))
      State->names.push_back(std::move(N));
  // The directory listed but nothing matched, so this is reported as file not found rather than as
  // a host error.
  if (State->names.empty()) {
    OsSetLastPlatformError(kErrFileNotFound);
    return OsLastError();
  }
  std::sort(State->names.begin(), State->names.end(), NameOrder);
  // fullPath keeps the directory part as written, before HostPath, so the paths handed out stay
  // Windows paths.
  Record.fullPath.assign(Full, 0, Cut + 1);
  Record.namePos = Cut + 1;
  Record.findHandle = State.release();
  Record.haveEntry = true;
  // firstPending stops the first FindNext from advancing, so that call hands out names[0].
  Record.firstPending = true;
  return 0;
}

Status FindNext(OsSearchRecord &Record, std::string *PathOut) {
  if (PathOut)
    PathOut->clear();
  auto *State = static_cast<FindState *>(Record.findHandle);
  if (State == nullptr)
    return kStatusNotOpen;
  for (;;) {
    if (!Record.firstPending)
      ++State->next;
    Record.firstPending = false;
    // Once next passes the last name, the record is cleared and the no-more-files error is set.
    // Later calls advance further and keep reporting the end.
    Record.haveEntry = State->next < State->names.size();
    if (!Record.haveEntry) {
      ClearEntry(Record);
      OsSetLastPlatformError(kErrNoMoreFiles);
      return OsLastError();
    }
    const std::string &Name = State->names[State->next];
    // Dot entries are skipped within the same call, so the caller never sees them.
    if (Name == "." || Name == "..")
      continue;
    TakeEntry(Record, *State, Name);
    if (PathOut)
      *PathOut = Record.fullPath;
    return 0;
  }
}

Status FindEnd(OsSearchRecord &Record) {
  // Deleting a null pointer does nothing, so FindEnd works on a record never started or already
  // ended; FindFirst and the destructor call it that way.
  delete static_cast<FindState *>(Record.findHandle);
  Record.findHandle = nullptr;
  Record.fullPath.clear();
  Record.namePos = 0;
  Record.haveEntry = Record.firstPending = false;
  ClearEntry(Record);
  return 0;
}

Status ResolveWildcard(const char *Pattern, std::string &Out) {
  Out.clear();
  std::string P = Pattern ? Pattern : "";
  std::replace(P.begin(), P.end(), '\\', '/');
  size_t Slash = P.rfind('/');
  // Dir is "." when there is no separator, and "/" for a pattern such as "/x*".
  std::string Dir = Slash == std::string::npos ? "." : Slash == 0 ? "/" : P.substr(0, Slash);
  std::string Name = Slash == std::string::npos ? P : P.substr(Slash + 1);
  OsSearchRecord Record;
  // FindFirst's status is not kept. On failure the record has no handle and FindNext returns
  // nonzero, so OsLastError then yields the platform error FindFirst set.
  FindFirst(Dir.c_str(), Name.c_str(), Record);
  Status S = FindNext(Record, nullptr);
  if (S != 0)
    S = OsLastError();
  else
    Out = Record.fullPath;
  FindEnd(Record);
  return S;
}

#include "os/posix/search.inc"
