//===- verify/manifest_check.cpp - Checking SHA-256 manifests -------------===//
//
// The check reads the manifest a line at a time on the caller's thread and
// hands each line to a pool of hashing threads through a ring of jobs; the
// caller reports the results in the manifest's order as they complete, so
// the findings come in the same order however many threads hash. The ring
// bounds how far the reading runs ahead of the hashing.
//
//===----------------------------------------------------------------------===//
#include "verify/manifest_check.h"

#include "export/digest.h"
#include "export/names.h"
#include "os/dir.h"
#include "os/search.h"
#include "os/service.h"
#include "os/text.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The manifest is read a piece of this size at a time.
constexpr size_t kReadBufferSize = 65536;
// Each hashing thread reads files this much at a time.
constexpr size_t kHashPiece = size_t{1} << 20;
// A manifest line longer than this is no line of ours.
constexpr size_t kMaxLineLength = 4096;
// Lines handed out ahead of the oldest one not yet reported, per thread.
constexpr size_t kJobsPerThread = 64;
constexpr unsigned kMaxThreads = 16;

std::string PathIn(const std::string &ExportDir, std::string_view Name) {
  std::string Path = ExportDir;
  Path += '\\';
  Path += Name;
  return Path;
}

// The path as messages show it, with "\" as the verification's do.
std::string Shown(std::string_view ManifestPath) {
  std::string Text(ManifestPath);
  std::replace(Text.begin(), Text.end(), '/', '\\');
  return Text;
}

// ---------------------------------------------------------------------------
// Reading the manifest

// Reads a file one line at a time through a buffer of its own.
class TLineReader {
public:
  explicit TLineReader(OsHandle File) : File(File), Buffer(kReadBufferSize) {}

  // False at the end or on a read failure (Failed then tells). A line
  // longer than kMaxLineLength comes as Long, its start in Line.
  bool Next(std::string &Line, bool &Long) {
    Line.clear();
    Long = false;
    for (;;) {
      if (At == End && !Fill())
        return !Line.empty() || Long;
      const char *Start = Buffer.data() + At;
      const char *Stop = static_cast<const char *>(std::memchr(Start, '\n', End - At));
      size_t Count = Stop ? static_cast<size_t>(Stop - Start) : End - At;
      if (Line.size() + Count > kMaxLineLength) {
        Long = true;
        Line.append(Start, std::min(Count, kMaxLineLength - std::min(Line.size(), kMaxLineLength)));
      } else {
        Line.append(Start, Count);
      }
      At += Count + (Stop ? 1 : 0);
      if (Stop)
        return true;
    }
  }
  bool Failed() const { return ReadFailed; }

private:
  bool Fill() {
    int64_t Got = Os.Read(File, Buffer.data(), static_cast<uint32_t>(Buffer.size()));
    if (Got < 0)
      ReadFailed = true;
    At = 0;
    End = Got > 0 ? static_cast<size_t>(Got) : 0;
    return End > 0;
  }

  OsHandle File;
  std::vector<char> Buffer;
  size_t At = 0, End = 0;
  bool ReadFailed = false;
};

// The lines of a manifest, counted with positioned reads that leave the
// file's own position where it was; a last line without its end counts.
int64_t CountLines(OsHandle File) {
  std::vector<char> Buffer(kReadBufferSize);
  int64_t Lines = 0;
  int64_t At = 0;
  bool Open = false; // the last byte read ends no line
  for (int64_t Got;
       (Got = Os.ReadAt(File, Buffer.data(), static_cast<uint32_t>(Buffer.size()), At)) > 0;
       At += Got) {
    Lines += std::count(Buffer.data(), Buffer.data() + Got, '\n');
    Open = Buffer[static_cast<size_t>(Got) - 1] != '\n';
  }
  return Lines + (Open ? 1 : 0);
}

// One line of sha256sum's format: the digest, " " and " " (text) or "*"
// (binary), the path. Names that sha256sum escapes (a line that starts
// with "\") are none of an export's.
bool ParseLine(std::string_view Line, TSha256Digest &Digest, std::string_view &Path) {
  if (Line.size() < 67 || !ParseDigestHex(Line.substr(0, 64), Digest) || Line[64] != ' ' ||
      (Line[65] != ' ' && Line[65] != '*'))
    return false;
  Path = Line.substr(66);
  return true;
}

// A path the export writes for Volume: its index file, or a file directly
// in its volume directory. Anything else (another directory, "..", an
// absolute path) is not looked at, so a changed manifest cannot make the
// check read outside the volume's files.
bool IsVolumePath(std::string_view Path, const std::string &Volume, std::string_view Index,
                  std::string_view &Name) {
  Name = {};
  if (Path == Index)
    return true;
  if (Path.size() <= Volume.size() + 1 || !Path.starts_with(Volume) || Path[Volume.size()] != '/')
    return false;
  Name = Path.substr(Volume.size() + 1);
  return Name != "." && Name != ".." && Name.find_first_of("/\\") == std::string_view::npos &&
         Name.find('\0') == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Hashing the files on several threads

enum class TResult { Same, Differs, Missing, NotRegular, Unreadable, HashFailed };

struct TJob {
  std::string Path;      // as the manifest names it
  std::string_view Name; // its file's name in the volume directory; empty: the index file
  std::string Spelt;     // the name as found on disk, when another letter case
  TSha256Digest Expected{};
  TResult Result = TResult::Same;
  Status Code = kOk;
  bool Done = false;
};

struct TWorkerState {
  TSha256 Hash;
  std::vector<char> Buffer = std::vector<char>(kHashPiece);
};

// A regular file only, its last name never followed: a link, a FIFO or a
// device under a name neither leads outside nor holds the check. The
// volume's files are opened through its directory, held open (Dir, not
// open when the volume directory is missing), which tells the spelling
// found.
void HashJob(const std::string &ExportDir, COsDirectory &Dir, TJob &Job, TWorkerState &W) {
  Job.Spelt.clear();
  OsHandle File = kNoHandle;
  if (Job.Name.empty()) {
    File = OpenRegularFile(PathIn(ExportDir, Shown(Job.Path)).c_str());
  } else if (Dir.IsOpen()) {
    File = Dir.OpenToRead(Job.Name, &Job.Spelt);
    if (Job.Spelt == Job.Name)
      Job.Spelt.clear();
  } else {
    OsSetLastPlatformError(kErrPathNotFound);
  }
  if (File == kNoHandle) {
    Job.Code = Os.LastError();
    Job.Result = Job.Code == kStatusFileNotFound || Job.Code == kStatusPathNotFound
                     ? TResult::Missing
                 : Job.Code == kStatusNotRegularFile ? TResult::NotRegular
                                                     : TResult::Unreadable;
    return;
  }
  W.Hash.Reset();
  Job.Code = HashOpenFile(File, W.Hash, W.Buffer);
  Os.Close(File);
  TSha256Digest Actual{};
  if (Job.Code != kOk)
    Job.Result = TResult::Unreadable;
  else if (!W.Hash.Finish(Actual))
    Job.Result = TResult::HashFailed;
  else
    Job.Result = Actual == Job.Expected ? TResult::Same : TResult::Differs;
}

// The ring of jobs between the reading thread and the hashing threads. The
// reader fills slot Filled, the hashers take slot Taken, the reader
// reports slot Reported; a slot is filled again only once reported.
class THashPool {
public:
  THashPool(const std::string &ExportDir, COsDirectory &Dir, unsigned Threads)
      : ExportDir(ExportDir), Dir(Dir), Ring(std::max(1u, Threads) * kJobsPerThread) {
    try {
      for (unsigned I = 0; I < Threads; ++I)
        Workers.emplace_back(&THashPool::Work, this);
    } catch (const std::system_error &) {
      // Fewer threads than asked, or none: the reader hashes what is left.
    }
  }
  ~THashPool() {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Closing = true;
    }
    Ready.notify_all();
    for (std::thread &T : Workers)
      T.join();
  }

  bool Full() const { return Filled - Reported == Ring.size(); }
  bool Empty() const { return Filled == Reported; }

  // A slot to fill, then Submit.
  TJob &Slot() { return Ring[Filled % Ring.size()]; }
  void Submit() {
    Ring[Filled % Ring.size()].Done = false;
    if (Workers.empty()) {
      HashJob(ExportDir, Dir, Ring[Filled % Ring.size()], Own);
      Ring[Filled % Ring.size()].Done = true;
      ++Filled;
      return;
    }
    {
      std::lock_guard<std::mutex> Guard(Lock);
      ++Filled;
    }
    Ready.notify_one();
  }

  // The oldest job not yet reported, once it is done; valid until the
  // next Submit.
  TJob &Oldest() {
    TJob &Job = Ring[Reported % Ring.size()];
    std::unique_lock<std::mutex> Guard(Lock);
    Finished.wait(Guard, [&Job] { return Job.Done; });
    return Job;
  }
  void Reported1() { ++Reported; }

private:
  void Work() {
    TWorkerState State;
    for (;;) {
      uint64_t Index;
      {
        std::unique_lock<std::mutex> Guard(Lock);
        Ready.wait(Guard, [this] { return Closing || Taken < Filled; });
        if (Taken == Filled)
          return;
        Index = Taken++;
      }
      TJob &Job = Ring[Index % Ring.size()];
      HashJob(ExportDir, Dir, Job, State);
      {
        std::lock_guard<std::mutex> Guard(Lock);
        Job.Done = true;
      }
      Finished.notify_one();
    }
  }

  const std::string &ExportDir;
  COsDirectory &Dir;
  std::vector<TJob> Ring;
  std::vector<std::thread> Workers;
  TWorkerState Own; // the reader's, when no thread could be started
  std::mutex Lock;
  std::condition_variable Ready, Finished;
  // Filled and Taken under Lock; Reported is the reader's alone.
  uint64_t Filled = 0, Taken = 0, Reported = 0;
  bool Closing = false;
};

unsigned ThreadsFor(unsigned Asked) {
  unsigned Threads = Asked ? Asked : std::thread::hardware_concurrency();
  return std::clamp(Threads, 1u, kMaxThreads);
}

// ---------------------------------------------------------------------------
// One check

class TManifestCheck {
public:
  TManifestCheck(const TManifestCheckInputs &In, TManifestHost &Host, TManifestOutcome &Out)
      : In(In), Host(Host), Out(Out), Volume(VolumeDirName(In.Volume)) {}

  void Run();

private:
  void CheckLines(OsHandle File);
  void Report(TJob &Job);
  void CheckDirectory();
  void Finding(std::string Text) {
    ++Out.Findings;
    Host.Finding(Text);
  }
  void Failure(std::string Text) {
    Out.Failed = true;
    Host.Failure(Text);
  }

  const TManifestCheckInputs &In;
  TManifestHost &Host;
  TProgress Progress;
  TManifestOutcome &Out;
  std::string Volume;          // VolumeDirName
  std::vector<uint64_t> Named; // hashes of the volume directory's names it holds
  COsDirectory Dir;            // the volume directory, while the lines are checked
  bool IndexNamed = false;     // a line names the volume's index file
};

void TManifestCheck::Run() {
  Out = TManifestOutcome{};
  std::string Path = ManifestFilePath(In.ExportDir, In.Volume);
  OsHandle File = Os.Open(Path.c_str(), "R");
  if (File == kNoHandle) {
    Status Code = Os.LastError();
    if (In.Listing || (Code != kStatusFileNotFound && Code != kStatusPathNotFound))
      Failure("no manifest: " + ManifestFileName(In.Volume) + ", E=" + DescribeStatus(Code));
    return;
  }
  Out.Found = true;
  // Where the volume directory or the index file is found only in another
  // letter case, the names the manifest gives are not the files' (verify
  // says so beside its own checks).
  if (In.Listing) {
    for (const std::string &Name : {Volume, IndexFileName(In.Volume)}) {
      std::string Spelt = EntrySpelling(PathIn(In.ExportDir, Name).c_str());
      if (!Spelt.empty() && Spelt != Name)
        Finding("letter case differs: " + Spelt + ", expected " + Name);
    }
  }
  Dir.Open(VolumeDirPath(In.ExportDir, In.Volume).c_str());
  const int64_t Total = CountLines(File);
  PlanProgress(Progress, static_cast<int32_t>(std::min<int64_t>(Total, INT32_MAX)));
  Progress.StartTime = Os.Time();
  Host.InitProgress(In.Volume, Progress);
  CheckLines(File);
  Host.EndProgress();
  Os.Close(File);
  Dir.Close();
  if (In.Listing && !Out.Failed)
    CheckDirectory();
}

void TManifestCheck::CheckLines(OsHandle File) {
  TLineReader Lines(File);
  THashPool Pool(In.ExportDir, Dir, ThreadsFor(In.Threads));
  const std::string Index = IndexFileName(In.Volume);
  std::string Line;
  bool Long = false;
  int64_t Number = 0;
  bool Stopped = false;
  while (!Stopped && Lines.Next(Line, Long)) {
    ++Number;
    // As sha256sum reads it: a CR before the line's end is not the name's.
    if (!Line.empty() && Line.back() == '\r')
      Line.pop_back();
    TSha256Digest Digest{};
    std::string_view Path, Name;
    if (Long || !ParseLine(Line, Digest, Path)) {
      Finding("manifest line " + std::to_string(Number) + ": not a line of sha256sum's format");
      continue;
    }
    if (!IsVolumePath(Path, Volume, Index, Name)) {
      Finding("manifest line " + std::to_string(Number) + ": '" + std::string(Path) +
              "' is not a file of " + Volume);
      continue;
    }
    IndexNamed |= Name.empty();
    while (Pool.Full()) {
      Report(Pool.Oldest());
      Pool.Reported1();
      Stopped = Stopped || Host.StopRequested();
    }
    TJob &Job = Pool.Slot();
    Job.Path.assign(Path);
    Job.Name =
        Name.empty() ? std::string_view() : std::string_view(Job.Path).substr(Volume.size() + 1);
    Job.Expected = Digest;
    Pool.Submit();
  }
  while (!Pool.Empty()) {
    Report(Pool.Oldest());
    Pool.Reported1();
  }
  if (Stopped)
    Failure("interrupted after " + std::to_string(Out.Files) + " files");
  else if (Lines.Failed())
    Failure("the manifest could not be read to its end");
  else if (!IndexNamed)
    Finding("missing: the manifest has no line for " + IndexFileName(In.Volume) +
            " (the index file)");
}

void TManifestCheck::Report(TJob &Job) {
  ++Out.Files;
  Progress.ExportedCount = static_cast<int32_t>(std::min<int64_t>(Out.Files, INT32_MAX));
  Host.ShowProgress(NextProgress(Progress, Os.Time()));
  const std::string Path = Shown(Job.Path);
  // The entry that holds the file is the manifest's, whatever its spelling.
  if (!Job.Name.empty())
    Named.push_back(std::hash<std::string_view>{}(Job.Spelt.empty() ? Job.Name : Job.Spelt));
  if (In.Listing && !Job.Spelt.empty())
    Finding("letter case differs: " + Volume + "\\" + Job.Spelt + ", expected " + Path);
  switch (Job.Result) {
  case TResult::Same:
    return;
  case TResult::Differs:
    return Finding("differs: " + Path + ": its SHA-256 is not the manifest's");
  case TResult::Missing:
    if (In.Listing)
      Finding("missing: " + Path);
    return;
  case TResult::NotRegular:
    if (In.Listing)
      Finding("not a regular file: " + Path);
    return;
  case TResult::Unreadable:
    return Finding("unreadable: " + Path + ", E=" + DescribeStatus(Job.Code));
  case TResult::HashFailed:
    return Failure("libcrypto could not hash " + Path);
  }
}

// Every entry of the volume directory must be named by the manifest.
void TManifestCheck::CheckDirectory() {
  std::sort(Named.begin(), Named.end());
  OsSearchRecord Search;
  std::string Dir = VolumeDirPath(In.ExportDir, In.Volume);
  Status Code = FindFirst(Dir.c_str(), "*", Search);
  if (Code == kStatusFileNotFound || Code == kStatusPathNotFound)
    return; // empty or missing: the named files were found missing
  if (Code != kOk)
    return Failure("cannot list " + Dir + ", E=" + DescribeStatus(Code));
  while (FindNext(Search, nullptr) == kOk) {
    uint64_t Hash = std::hash<std::string_view>{}(Search.name);
    // A named entry that is no regular file was its line's finding.
    bool Known = std::binary_search(Named.begin(), Named.end(), Hash);
    if (!Known)
      Finding("extra: " + Volume + "\\" + Search.name +
              (Search.kind == kDirectoryEntry ? " (a directory)" : ""));
  }
  FindEnd(Search);
}

} // namespace

Status ListManifests(const std::string &ExportDir, std::vector<int32_t> &Volumes) {
  Volumes.clear();
  OsSearchRecord Search;
  Status Code = FindFirst(ExportDir.c_str(), "V*_manifest-sha256.txt", Search);
  if (Code == kStatusFileNotFound)
    return kOk;
  if (Code != kOk)
    return Code;
  while (FindNext(Search, nullptr) == kOk) {
    int Volume = -1, End = 0;
    if (Search.kind == kFileEntry &&
        std::sscanf(Search.name, "V%10d_manifest-sha256.txt%n", &Volume, &End) == 1 &&
        Search.name[End] == '\0' && Volume >= 0 && ManifestFileName(Volume) == Search.name)
      Volumes.push_back(Volume);
  }
  FindEnd(Search);
  std::sort(Volumes.begin(), Volumes.end());
  return kOk;
}

void CheckManifest(const TManifestCheckInputs &In, TManifestHost &Host, TManifestOutcome &Outcome) {
  TManifestCheck Check(In, Host, Outcome);
  Check.Run();
}
