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
bool Exists(const std::string &Path);
int DirectoryTest(const std::string &Path);
bool IsDir(const std::string &Path);
int MakeDir(const std::string &Path);
void MakeDirs(const std::string &Path);
bool Stamp(const std::string &Dir, DirStamp &Stamp);
int64_t NowNs();
int VolumeSpace(const std::string &Path, uint64_t &TotalBytes, uint64_t &FreeBytes,
                uint32_t &BlockBytes);
} // namespace host

bool IsSep(char C) { return C == '\\' || C == '/'; }

// "X:" starts a drive path; "X:name" is read as "X:\name".
bool IsDrivePath(std::string_view P) {
  return P.size() >= 2 && P[1] == ':' && (P[0] | 0x20) >= 'a' && (P[0] | 0x20) <= 'z';
}

bool IsUncPath(std::string_view P) { return P.size() >= 2 && IsSep(P[0]) && IsSep(P[1]); }

std::string Prefix() {
  if (const char *P = std::getenv("BRENNIC_PREFIX"); P && *P)
    return P;
  if (const char *X = std::getenv("XDG_DATA_HOME"); X && *X)
    return std::string(X) + "/brennic";
  const char *Home = std::getenv("HOME");
  return std::string(Home ? Home : "") + "/.local/share/brennic";
}

std::string ParentOf(const std::string &Path) {
  size_t End = Path.find_last_not_of('/');
  if (End == std::string::npos)
    return Path.empty() ? "." : "/";
  size_t Slash = Path.rfind('/', End);
  if (Slash == std::string::npos)
    return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::vector<std::string_view> Components(std::string_view Rest, bool WindowsRules) {
  std::vector<std::string_view> Parts;
  size_t I = 0;
  while (I < Rest.size()) {
    size_t J = I;
    while (J < Rest.size() && !IsSep(Rest[J]))
      ++J;
    std::string_view Part = Rest.substr(I, J - I);
    I = J + 1;
    if (Part.empty())
      continue;
    // Windows resolves "." and ".." by text and never above a drive's root.
    if (WindowsRules && Part == ".")
      continue;
    if (WindowsRules && Part == "..") {
      if (!Parts.empty())
        Parts.pop_back();
      continue;
    }
    Parts.push_back(Part);
  }
  return Parts;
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

uint64_t LowerHash(std::string_view Name) { return LowerNameHash(Name); }

bool Trusted(const NameIndex &Index, const DirStamp &Stamp) {
  if (!(Index.stamp == Stamp))
    return false;
  int64_t ChangedNs = int64_t{Stamp.Sec} * 1'000'000'000 + Stamp.Nsec;
  return Index.noted || ChangedNs + kStampStepNs < Index.builtAtNs;
}

// Finds the entry of dir whose name equals name but for ASCII case. The
// directory is listed only when its index is missing or stale, or when the
// index says a match is there and its spelling is wanted.
bool FindNoCase(const std::string &Dir, std::string_view Name, std::string &Match) {
  DirStamp Stamp;
  if (!host::Stamp(Dir, Stamp))
    return false;
  const uint64_t Wanted = LowerHash(Name);
  std::lock_guard<std::mutex> Lock(indexMutex);
  auto It = indexes.find(Dir);
  bool Fresh = It != indexes.end() && Trusted(It->second, Stamp);
  if (Fresh && It->second.lowerHashes.count(Wanted) == 0)
    return false;
  int64_t Now = host::NowNs();
  std::vector<std::string> Names;
  if (ListDirectory(Dir, Names) != 0)
    return false;
  if (!Fresh) {
    if (indexes.size() >= kMaxIndexes)
      indexes.clear();
    NameIndex &Index = indexes[Dir];
    Index = NameIndex{Stamp, Now, false, {}};
    Index.lowerHashes.reserve(Names.size());
    for (const std::string &N : Names)
      Index.lowerHashes.insert(LowerHash(N));
  }
  const std::string Lower = LowerText(Name);
  for (std::string &N : Names) {
    if (N.size() == Name.size() && LowerText(N) == Lower) {
      Match = std::move(N);
      return true;
    }
  }
  return false;
}

// Walks parts below base, taking each existing component as written, else
// its case-blind match; the first one missing and the rest stay as written.
std::string Resolve(std::string Base, const std::vector<std::string_view> &Parts) {
  std::string Parent = Base;
  for (size_t I = 0; I + 1 < Parts.size(); ++I)
    Parent = Join(Parent, Parts[I]);
  std::string Whole = Parts.empty() ? Parent : Join(Parent, Parts.back());
  if (host::Exists(Whole))
    return Whole;
  // Usually only the last name is new or spelt otherwise.
  if (!Parts.empty() && host::Exists(Parent)) {
    std::string Match;
    return FindNoCase(Parent, Parts.back(), Match) ? Join(Parent, Match) : Whole;
  }
  std::string Path = std::move(Base);
  for (size_t I = 0; I < Parts.size(); ++I) {
    std::string Next = Join(Path, Parts[I]);
    std::string Match;
    if (!host::Exists(Next)) {
      if (!FindNoCase(Path, Parts[I], Match)) {
        for (size_t J = I + 1; J < Parts.size(); ++J)
          Next = Join(Next, Parts[J]);
        return Next;
      }
      Next = Join(Path, Match);
    }
    Path = std::move(Next);
  }
  return Path;
}

// Directory where the drive table keeps a drive without an entry. It is
// never created, so every path on such a drive is "path not found".
constexpr const char *kAbsentDrives = "/drives/.absent/";

std::string DriveBase(const std::string &Prefix, char Letter) {
  std::string Base = Prefix + "/drives/" + Letter;
  if (Letter == 'c' && !host::IsDir(Base + "/Program Files"))
    host::MakeDirs(Base + "/Program Files");
  if (!host::IsDir(Base))
    return Prefix + kAbsentDrives + Letter;
  return Base;
}

} // namespace

std::string HostPath(std::string_view WindowsPath) {
  if (IsDrivePath(WindowsPath)) {
    std::string Root = Prefix();
    return Resolve(DriveBase(Root, Lower(WindowsPath[0])), Components(WindowsPath.substr(2), true));
  }
  if (IsUncPath(WindowsPath))
    return Resolve(Prefix() + "/unc", Components(WindowsPath.substr(2), true));
  std::string Path(WindowsPath);
  std::replace(Path.begin(), Path.end(), '\\', '/');
  if (Path.empty() || host::Exists(Path))
    return Path;
  bool Absolute = Path[0] == '/';
  std::string Base = Absolute ? "/" : "";
  return Resolve(Base, Components(Path, false));
}

namespace os_internal {

std::string LowerText(std::string_view S) {
  std::string Out(S);
  for (char &C : Out)
    C = Lower(C);
  return Out;
}

std::string Join(const std::string &Dir, std::string_view Name) {
  if (Dir.empty())
    return std::string(Name);
  std::string Out = Dir;
  if (Out.back() != '/')
    Out += '/';
  Out += Name;
  return Out;
}

uint64_t LowerNameHash(std::string_view Name) {
  uint64_t Hash = 14695981039346656037ull;
  for (unsigned char C : Name) {
    Hash ^= (C >= 'A' && C <= 'Z') ? C + ('a' - 'A') : C;
    Hash *= 1099511628211ull;
  }
  return Hash;
}

void SetHostError(int Err, const std::string &Host, HostOp Op) {
  uint32_t Error = WinErrorOfErrno(Err);
  if (Err == ENOENT) {
    bool OnTheWay = Op == HostOp::kSearchDirectory || Host.empty() || !host::IsDir(ParentOf(Host));
    Error = OnTheWay ? kErrPathNotFound : kErrFileNotFound;
  } else if (Err == EEXIST && Op == HostOp::kMakeDirectory) {
    Error = kErrAlreadyExists;
  }
  OsSetLastPlatformError(Error);
}

TEntryChange BeginEntryChange(const std::string &Host) {
  TEntryChange Change;
  Change.Dir = ParentOf(Host);
  Change.Known = host::Stamp(Change.Dir, Change.Before);
  return Change;
}

// Applies one of our own changes of an entry to its directory's name index
// and takes the directory's new change stamp as the index's own, provided
// the index was current when the change began; otherwise the index goes,
// and the next lookup lists the directory again.
void EndEntryChange(const TEntryChange &Change, const std::string &Host, bool Present) {
  DirStamp After;
  bool Known = Change.Known && host::Stamp(Change.Dir, After);
  std::lock_guard<std::mutex> Lock(indexMutex);
  auto It = indexes.find(Change.Dir);
  if (It == indexes.end())
    return;
  if (!Known || !(It->second.stamp == Change.Before)) {
    indexes.erase(It);
    return;
  }
  std::string Name = Host.substr(Host.find_last_of('/') + 1);
  std::unordered_multiset<uint64_t> &Hashes = It->second.lowerHashes;
  if (Present) {
    Hashes.insert(LowerHash(Name));
  } else if (auto Hit = Hashes.find(LowerHash(Name)); Hit != Hashes.end()) {
    Hashes.erase(Hit);
  }
  It->second.stamp = After;
  It->second.noted = true;
}

} // namespace os_internal

int PathPrefix(std::string_view Path, int Level, std::string &Out) {
  Out.assign(Path);
  if (Level < 1)
    return 0;
  int Seen = 0;
  for (size_t I = 0; I < Path.size(); ++I) {
    if (Path[I] == '\\' && ++Seen == Level) {
      Out.resize(I);
      return Level;
    }
  }
  return Seen == Level - 1 ? Level : 0;
}

// ---- Directories ----------------------------------------------------------

bool IsDirectory(const char *Path) {
  std::string Host = HostPath(Path ? Path : "");
  int Err = host::DirectoryTest(Host);
  if (Err != 0)
    SetHostError(Err, Host);
  return Err == 0;
}

Status MakeDirectory(const char *Path, int Recursive) {
  if (Recursive == 1) {
    std::string Prefix;
    for (int Level = 1; PathPrefix(Path ? Path : "", Level, Prefix) == Level; ++Level) {
      if (IsDirectory(Prefix.c_str()))
        continue;
      if (Status S = MakeDirectory(Prefix.c_str(), 0))
        return S;
    }
    return 0;
  }
  std::string Host = HostPath(Path ? Path : "");
  TEntryChange Change = BeginEntryChange(Host);
  int Err = host::MakeDir(Host);
  if (Err == 0) {
    EndEntryChange(Change, Host, true);
    return 0;
  }
  SetHostError(Err, Host, HostOp::kMakeDirectory);
  Status S = OsLastError();
  return S == 0 ? -1 : S == kStatusFileExists ? kStatusDirectoryExists : S;
}

// ---- Free space -----------------------------------------------------------

namespace {

// The host directory whose file system holds a path: the path itself, or
// its nearest existing directory. Drive and share paths look no higher than
// their drive's or share's root, which is the answer (and its failure) when
// the root itself is missing. Links and mounts on the way count, as the
// files written there would meet them.
std::string VolumeRoot(std::string_view Path) {
  std::string Root = "/";
  if (IsDrivePath(Path)) {
    Root = HostPath(std::string(Path.substr(0, 2)) + "\\");
  } else if (IsUncPath(Path)) {
    size_t Server = Path.find('\\', 2);
    size_t Share = Server == std::string_view::npos ? Server : Path.find('\\', Server + 1);
    std::string Top(Path.substr(0, Share == std::string_view::npos ? Path.size() : Share + 1));
    if (Share == std::string_view::npos)
      Top += '\\';
    Root = HostPath(Top);
  }
  if (!host::IsDir(Root))
    return Root;
  std::string Dir = HostPath(Path);
  while (!host::IsDir(Dir) && Dir != Root && Dir != "/" && Dir != ".")
    Dir = ParentOf(Dir);
  return Dir.empty() ? "." : Dir;
}

} // namespace

Status DiskSpace(const char *Path, uint64_t *TotalClusters, uint64_t *UsedClusters,
                 uint64_t *FreeClusters, uint32_t *ClusterBytes) {
  std::string Root = VolumeRoot(Path ? Path : "");
  uint64_t TotalBytes = 0, FreeBytes = 0;
  uint32_t Cluster = 0;
  if (int Err = host::VolumeSpace(Root, TotalBytes, FreeBytes, Cluster)) {
    SetHostError(Err, Root);
    return OsLastError();
  }
  if (ClusterBytes)
    *ClusterBytes = Cluster;
  uint64_t Total = TotalBytes / Cluster, Free = FreeBytes / Cluster;
  if (TotalClusters)
    *TotalClusters = Total;
  if (UsedClusters)
    *UsedClusters = Total - Free;
  if (FreeClusters)
    *FreeClusters = Free;
  return 0;
}

Status FreeDiskBytes(const char *Path, uint64_t *Bytes) {
  uint64_t FreeClusters = 0;
  uint32_t Cluster = 0;
  Status S = DiskSpace(Path, nullptr, nullptr, &FreeClusters, &Cluster);
  if (S == 0 && Bytes)
    *Bytes = FreeClusters * Cluster;
  return S;
}

#include "os/posix/path.inc"
