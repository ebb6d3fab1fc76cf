//===- os/path.cpp - Paths, directories and free space --------------------===//
#include "os/path.h"

#include "os/file.h"
#include "os/internal/dir_stamp.h"
#include "os/internal/fold.h"
#include "os/internal/host_dir.h"
#include "os/internal/host_error.h"
#include "os/name_set.h"

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace os_internal;

namespace {

// Host bodies, in posix/path.inc.
namespace host {
bool Exists(const std::string &path);
int DirectoryTest(const std::string &path);
bool IsDir(const std::string &path);
int MakeDir(const std::string &path);
void MakeDirs(const std::string &path);
bool Stamp(const std::string &dir, DirStamp &stamp);
int64_t NowNs();
int VolumeSpace(const std::string &path, uint64_t &totalBytes, uint64_t &freeBytes,
                uint32_t &blockBytes);
} // namespace host

bool IsSep(char c) { return c == '\\' || c == '/'; }

// "X:" starts a drive path; "X:name" is read as "X:\name".
bool IsDrivePath(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && (p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z';
}

bool IsUncPath(std::string_view p) { return p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]); }

std::string Prefix() {
  if (const char *p = std::getenv("BRENNIC_PREFIX"); p && *p)
    return p;
  if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x)
    return std::string(x) + "/brennic";
  const char *home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/brennic";
}

std::string ParentOf(const std::string &path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos)
    return path.empty() ? "." : "/";
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string_view> Components(std::string_view rest, bool windowsRules) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !IsSep(rest[j]))
      ++j;
    std::string_view part = rest.substr(i, j - i);
    i = j + 1;
    if (part.empty())
      continue;
    // Windows resolves "." and ".." by text and never above a drive's root.
    if (windowsRules && part == ".")
      continue;
    if (windowsRules && part == "..") {
      if (!parts.empty())
        parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// Case-blind name index of one directory: a hash of each entry's lower-case
// name, so that a name that is not there is told at once without keeping
// the names themselves (a volume directory holds one entry per object). It
// is used again only while the directory's change stamp is unchanged and
// that stamp cannot hide a change: it is older than the index by more than
// the coarsest time-stamp step, or it is the stamp of our own last change
// there (EndEntryChange).
struct NameIndex {
  DirStamp stamp;
  int64_t builtAtNs = 0;
  bool noted = false;
  std::unordered_multiset<uint64_t> lowerHashes;
};

constexpr int64_t kStampStepNs = 2'000'000'000; // 2 s, the coarsest file systems' step
constexpr size_t kMaxIndexes = 64;

std::mutex indexMutex;
std::unordered_map<std::string, NameIndex> indexes;

uint64_t LowerHash(std::string_view name) { return LowerNameHash(name); }

bool Trusted(const NameIndex &index, const DirStamp &stamp) {
  if (!(index.stamp == stamp))
    return false;
  int64_t changedNs = int64_t{stamp.Sec} * 1'000'000'000 + stamp.Nsec;
  return index.noted || changedNs + kStampStepNs < index.builtAtNs;
}

// Finds the entry of dir whose name equals name but for ASCII case. The
// directory is listed only when its index is missing or stale, or when the
// index says a match is there and its spelling is wanted.
bool FindNoCase(const std::string &dir, std::string_view name, std::string &match) {
  DirStamp stamp;
  if (!host::Stamp(dir, stamp))
    return false;
  const uint64_t wanted = LowerHash(name);
  std::lock_guard<std::mutex> lock(indexMutex);
  auto it = indexes.find(dir);
  bool trusted = it != indexes.end() && Trusted(it->second, stamp);
  if (trusted && it->second.lowerHashes.count(wanted) == 0)
    return false;
  int64_t now = host::NowNs();
  std::vector<std::string> names;
  if (ListDirectory(dir, names) != 0)
    return false;
  if (!trusted) {
    if (indexes.size() >= kMaxIndexes)
      indexes.clear();
    NameIndex &index = indexes[dir];
    index = NameIndex{stamp, now, false, {}};
    index.lowerHashes.reserve(names.size());
    for (const std::string &n : names)
      index.lowerHashes.insert(LowerHash(n));
  }
  const std::string lower = LowerText(name);
  for (std::string &n : names) {
    if (n.size() == name.size() && LowerText(n) == lower) {
      match = std::move(n);
      return true;
    }
  }
  return false;
}

// Walks parts below base, taking each existing component as written, else
// its case-blind match; the first one missing and the rest stay as written.
std::string Resolve(std::string base, const std::vector<std::string_view> &parts) {
  std::string parent = base;
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    parent = Join(parent, parts[i]);
  std::string whole = parts.empty() ? parent : Join(parent, parts.back());
  if (host::Exists(whole))
    return whole;
  // Usually only the last name is new or spelt otherwise.
  if (!parts.empty() && host::Exists(parent)) {
    std::string match;
    return FindNoCase(parent, parts.back(), match) ? Join(parent, match) : whole;
  }
  std::string path = std::move(base);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string next = Join(path, parts[i]);
    std::string match;
    if (!host::Exists(next)) {
      if (!FindNoCase(path, parts[i], match)) {
        for (size_t j = i + 1; j < parts.size(); ++j)
          next = Join(next, parts[j]);
        return next;
      }
      next = Join(path, match);
    }
    path = std::move(next);
  }
  return path;
}

// Directory where the drive table keeps a drive without an entry. It is
// never created, so every path on such a drive is "path not found".
constexpr const char *kAbsentDrives = "/drives/.absent/";

std::string DriveBase(const std::string &prefix, char letter) {
  std::string base = prefix + "/drives/" + letter;
  if (letter == 'c' && !host::IsDir(base + "/Program Files"))
    host::MakeDirs(base + "/Program Files");
  if (!host::IsDir(base))
    return prefix + kAbsentDrives + letter;
  return base;
}

} // namespace

std::string HostPath(std::string_view windowsPath) {
  if (IsDrivePath(windowsPath)) {
    std::string prefix = Prefix();
    return Resolve(DriveBase(prefix, Lower(windowsPath[0])),
                   Components(windowsPath.substr(2), true));
  }
  if (IsUncPath(windowsPath))
    return Resolve(Prefix() + "/unc", Components(windowsPath.substr(2), true));
  std::string path(windowsPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || host::Exists(path))
    return path;
  bool absolute = path[0] == '/';
  std::string base = absolute ? "/" : "";
  return Resolve(base, Components(path, false));
}

namespace os_internal {

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    c = Lower(c);
  return out;
}

std::string Join(const std::string &dir, std::string_view name) {
  if (dir.empty())
    return std::string(name);
  std::string out = dir;
  if (out.back() != '/')
    out += '/';
  out += name;
  return out;
}

uint64_t LowerNameHash(std::string_view name) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash ^= (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    hash *= 1099511628211ull;
  }
  return hash;
}

void SetHostError(int err, const std::string &hostPath, HostOp op) {
  uint32_t error = WinErrorOfErrno(err);
  if (err == ENOENT) {
    bool onTheWay =
        op == HostOp::kSearchDirectory || hostPath.empty() || !host::IsDir(ParentOf(hostPath));
    error = onTheWay ? kErrPathNotFound : kErrFileNotFound;
  } else if (err == EEXIST && op == HostOp::kMakeDirectory) {
    error = kErrAlreadyExists;
  }
  OsSetLastPlatformError(error);
}

TEntryChange BeginEntryChange(const std::string &hostPath) {
  TEntryChange change;
  change.Dir = ParentOf(hostPath);
  change.Known = host::Stamp(change.Dir, change.Before);
  return change;
}

// Applies one of our own changes of an entry to its directory's name index
// and takes the directory's new change stamp as the index's own, provided
// the index was current when the change began; otherwise the index goes,
// and the next lookup lists the directory again.
void EndEntryChange(const TEntryChange &change, const std::string &hostPath, bool present) {
  DirStamp after;
  bool known = change.Known && host::Stamp(change.Dir, after);
  std::lock_guard<std::mutex> lock(indexMutex);
  auto it = indexes.find(change.Dir);
  if (it == indexes.end())
    return;
  if (!known || !(it->second.stamp == change.Before)) {
    indexes.erase(it);
    return;
  }
  std::string name = hostPath.substr(hostPath.find_last_of('/') + 1);
  std::unordered_multiset<uint64_t> &hashes = it->second.lowerHashes;
  if (present) {
    hashes.insert(LowerHash(name));
  } else if (auto hit = hashes.find(LowerHash(name)); hit != hashes.end()) {
    hashes.erase(hit);
  }
  it->second.stamp = after;
  it->second.noted = true;
}

} // namespace os_internal

int PathPrefix(std::string_view path, int level, std::string &out) {
  out.assign(path);
  if (level < 1)
    return 0;
  int seen = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' && ++seen == level) {
      out.resize(i);
      return level;
    }
  }
  return seen == level - 1 ? level : 0;
}

// ---- Directories ----------------------------------------------------------

bool IsDirectory(const char *path) {
  std::string host = HostPath(path ? path : "");
  int err = host::DirectoryTest(host);
  if (err != 0)
    SetHostError(err, host);
  return err == 0;
}

Status MakeDirectory(const char *path, int recursive) {
  if (recursive == 1) {
    std::string prefix;
    for (int level = 1; PathPrefix(path ? path : "", level, prefix) == level; ++level) {
      if (IsDirectory(prefix.c_str()))
        continue;
      if (Status s = MakeDirectory(prefix.c_str(), 0))
        return s;
    }
    return 0;
  }
  std::string host = HostPath(path ? path : "");
  TEntryChange change = BeginEntryChange(host);
  int err = host::MakeDir(host);
  if (err == 0) {
    EndEntryChange(change, host, true);
    return 0;
  }
  SetHostError(err, host, HostOp::kMakeDirectory);
  Status s = OsLastError();
  return s == 0 ? -1 : s == kStatusFileExists ? kStatusDirectoryExists : s;
}

// ---- Free space -----------------------------------------------------------

namespace {

// The host directory whose file system holds a path: the path itself, or
// its nearest existing directory. Drive and share paths look no higher than
// their drive's or share's root, which is the answer (and its failure) when
// the root itself is missing. Links and mounts on the way count, as the
// files written there would meet them.
std::string VolumeRoot(std::string_view path) {
  std::string root = "/";
  if (IsDrivePath(path)) {
    root = HostPath(std::string(path.substr(0, 2)) + "\\");
  } else if (IsUncPath(path)) {
    size_t server = path.find('\\', 2);
    size_t share = server == std::string_view::npos ? server : path.find('\\', server + 1);
    std::string top(path.substr(0, share == std::string_view::npos ? path.size() : share + 1));
    if (share == std::string_view::npos)
      top += '\\';
    root = HostPath(top);
  }
  if (!host::IsDir(root))
    return root;
  std::string dir = HostPath(path);
  while (!host::IsDir(dir) && dir != root && dir != "/" && dir != ".")
    dir = ParentOf(dir);
  return dir.empty() ? "." : dir;
}

} // namespace

Status DiskSpace(const char *path, uint64_t *totalClusters, uint64_t *usedClusters,
                 uint64_t *freeClusters, uint32_t *clusterBytes) {
  std::string root = VolumeRoot(path ? path : "");
  uint64_t totalBytes = 0, freeBytes = 0;
  uint32_t cluster = 0;
  if (int err = host::VolumeSpace(root, totalBytes, freeBytes, cluster)) {
    SetHostError(err, root);
    return OsLastError();
  }
  if (clusterBytes)
    *clusterBytes = cluster;
  uint64_t total = totalBytes / cluster, free = freeBytes / cluster;
  if (totalClusters)
    *totalClusters = total;
  if (usedClusters)
    *usedClusters = total - free;
  if (freeClusters)
    *freeClusters = free;
  return 0;
}

Status FreeDiskBytes(const char *path, uint64_t *bytes) {
  uint64_t freeClusters = 0;
  uint32_t cluster = 0;
  Status s = DiskSpace(path, nullptr, nullptr, &freeClusters, &cluster);
  if (s == 0 && bytes)
    *bytes = freeClusters * cluster;
  return s;
}

#include "os/posix/path.inc"
