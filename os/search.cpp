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
  int64_t changed, accessed, written;
};
namespace host {
bool StatEntry(const std::string &path, EntryInfo &info);
} // namespace host

} // namespace

namespace {

struct FindState {
  std::string hostDir;
  std::vector<std::string> names; // matching names, in name order
  size_t next = 0;
};

// Windows wildcards: * any run, ? one character, letters in any case;
// "*.*" matches every name.
bool WildMatch(const char *pattern, const char *name) {
  if (std::strcmp(pattern, "*.*") == 0)
    return true;
  const char *star = nullptr;
  const char *resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || Lower(*pattern) == Lower(*name)) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*')
    ++pattern;
  return *pattern == '\0';
}

bool NameOrder(const std::string &a, const std::string &b) {
  std::string la = LowerText(a), lb = LowerText(b);
  return la != lb ? la < lb : a < b;
}

// Windows keeps file times as 100 ns units since 1601; its conversion to
// seconds since 1970 comes out one hour ahead.
uint32_t EntrySeconds(int64_t unixSeconds) { return static_cast<uint32_t>(unixSeconds + 3600); }

void ClearEntry(OsSearchRecord &r) {
  r.name = nullptr;
  r.extension = nullptr;
  r.kind = kNoEntry;
  r.created = r.accessed = r.written = 0;
  r.size = 0;
  r.entryName.clear();
}

// Fills the record from one listed name.
void TakeEntry(OsSearchRecord &r, const FindState &state, const std::string &name) {
  r.entryName = name;
  EntryInfo info{false, 0, 0, 0, 0};
  host::StatEntry(Join(state.hostDir, name), info);
  r.name = r.entryName.c_str();
  const size_t dot = r.entryName.rfind('.');
  r.extension = r.name + (dot == std::string::npos ? r.entryName.size() : dot);
  r.kind = info.isDirectory ? kDirectoryEntry : kFileEntry;
  r.size = info.size;
  r.created = EntrySeconds(info.changed);
  r.accessed = EntrySeconds(info.accessed);
  r.written = EntrySeconds(info.written);
  r.fullPath.resize(r.namePos);
  r.fullPath += name;
}

} // namespace

OsSearchRecord::~OsSearchRecord() { FindEnd(*this); }

Status FindFirst(const char *directory, const char *pattern, OsSearchRecord &record) {
  FindEnd(record);
  std::string full = std::string(directory ? directory : "") + "\\" + (pattern ? pattern : "");
  size_t cut = full.find_last_of("\\/");
  auto state = std::make_unique<FindState>();
  state->hostDir = HostPath(full.substr(0, cut));
  std::vector<std::string> names;
  if (int err = ListDirectory(state->hostDir, names)) {
    SetHostError(err, state->hostDir, HostOp::kSearchDirectory);
    return OsLastError();
  }
  std::string namePattern = full.substr(cut + 1);
  for (std::string &n : names)
    if (WildMatch(namePattern.c_str(), n.c_str()))
      state->names.push_back(std::move(n));
  if (state->names.empty()) {
    OsSetLastPlatformError(kErrFileNotFound);
    return OsLastError();
  }
  std::sort(state->names.begin(), state->names.end(), NameOrder);
  record.fullPath.assign(full, 0, cut + 1);
  record.namePos = cut + 1;
  record.findHandle = state.release();
  record.haveEntry = true;
  record.firstPending = true;
  return 0;
}

Status FindNext(OsSearchRecord &record, std::string *pathOut) {
  if (pathOut)
    pathOut->clear();
  auto *state = static_cast<FindState *>(record.findHandle);
  if (state == nullptr)
    return kStatusNotOpen;
  for (;;) {
    if (!record.firstPending)
      ++state->next;
    record.firstPending = false;
    record.haveEntry = state->next < state->names.size();
    if (!record.haveEntry) {
      ClearEntry(record);
      OsSetLastPlatformError(kErrNoMoreFiles);
      return OsLastError();
    }
    const std::string &name = state->names[state->next];
    if (name == "." || name == "..")
      continue;
    TakeEntry(record, *state, name);
    if (pathOut)
      *pathOut = record.fullPath;
    return 0;
  }
}

Status FindEnd(OsSearchRecord &record) {
  delete static_cast<FindState *>(record.findHandle);
  record.findHandle = nullptr;
  record.fullPath.clear();
  record.namePos = 0;
  record.haveEntry = record.firstPending = false;
  ClearEntry(record);
  return 0;
}

Status ResolveWildcard(const char *pattern, std::string &out) {
  out.clear();
  std::string p = pattern ? pattern : "";
  std::replace(p.begin(), p.end(), '\\', '/');
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  OsSearchRecord record;
  FindFirst(dir.c_str(), name.c_str(), record);
  Status s = FindNext(record, nullptr);
  if (s != 0)
    s = OsLastError();
  else
    out = record.fullPath;
  FindEnd(record);
  return s;
}

#include "os/posix/search.inc"
