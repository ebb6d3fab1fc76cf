//===- export/export.cpp - The export run of one volume -------------------===//
//
// The run: volume directory, RER image, objects query, copy buffer, index
// file, then one object at a time in the catalogue's order: extract the
// object, show the progress, write its index line; at the end the run's
// files reach the disk before the count is recorded. The catalogue side
// (rows, properties, expansions of small compressed objects) is read ahead
// beside the file work. Every failure ends in the same failure path: write
// out the index lines held back, release everything, show the text, then
// "FATAL ERROR: " and the text. Memory stays flat whatever the volume's
// size: one copy buffer, one index buffer, a page of rows, a ring of
// objects read ahead with a bounded amount of expanded bytes, and texts
// whose capacity is reused.
//
//===----------------------------------------------------------------------===//
#include "export/export.h"

#include "db/db.h"
#include "export/ahead.h"
#include "export/extract.h"
#include "export/index.h"
#include "export/manifest.h"
#include "export/names.h"
#include "export/progress.h"
#include "export/reader.h"
#include "os/cfile.h"
#include "os/clock.h"
#include "os/dir.h"
#include "os/service.h"
#include "os/status.h"
#include "os/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The index file is written a piece of about this size at a time.
constexpr size_t kIndexBufferSize = 65536;
// The index file is read back for its digest this much at a time.
constexpr size_t kIndexReadPiece = size_t{1} << 20;
constexpr int32_t kNoLimit = 2147483647;
// Objects of a run whose repeated key is noted; later ones pass in silence.
constexpr int32_t kRepeatNotes = 10;
// Objects of a run whose skip is said; later ones are counted at the end.
constexpr int32_t kSkipNotes = 10;
// A pause between reads of an object lets queued events run this often.
constexpr uint32_t kPauseSliceMs = 100;
// [Main] ReadRetries above this is taken as this.
constexpr int kMostReadRetries = 10;
// Entries of the volume directory that are no files of the export, named
// before the rest are only counted.
constexpr size_t kForeignNotes = 10;

// Everything one run holds; released on every way out of the run.
struct TRunResources {
  TRunResources(TCatalogue &Catalogue, int32_t Volume, bool Batch)
      : Objects(Catalogue.Db, Catalogue.TablePrefix, Volume),
        Props(Catalogue.Db2, Catalogue.TablePrefix, Batch), Snapshot(Catalogue.Db, Catalogue.Db2) {}
  ~TRunResources() { Release(); }

  void Release() {
    Objects.Close();
    Props.Close();
    Snapshot.End();
    Files.Close();
    if (Rer != kNoHandle)
      Os.Close(Rer);
    Rer = kNoHandle;
    Index.Close();
    FailedList.Close();
    Manifest.Discard();
    if (Files.Buffer.Data)
      Os.Free(Files.Buffer.Data);
    Files.Buffer = {};
  }

  TObjectReader Objects;
  TPropertyReader Props;
  TCatalogueSnapshot Snapshot; // objects and properties as of one moment
  OsHandle Rer = kNoHandle;
  CFile Index;
  CFile FailedList; // open once the run skipped an object
  TObjectFiles Files;
  TManifestWriter Manifest; // open while the run writes one
  TSha256 Hash;             // the files the run hashes itself
};

// Objects per class, for the summary line.
struct TClassCounts {
  int32_t C8184 = 0;
  int32_t C8185 = 0;
  int32_t C8192 = 0;

  void Count(int32_t Class) {
    C8184 += Class == kClassDocument;
    C8185 += Class == kClassCompressed;
    C8192 += Class == kClassImage;
  }
};

// The run writes the volume's SHA-256 manifest when asked by its caller or
// by the settings.
bool ManifestOn(const TExportInputs &In, const TRunSettings &RunSettings) {
  return In.Manifest || RunSettings.Manifest();
}

// What became of one object of the run.
enum class TObjectResult : uint8_t { Exported, Skipped, Failed };

class TVolumeRun {
public:
  TVolumeRun(const TExportInputs &In, TCatalogue &Catalogue, TRunSettings &RunSettings,
             TExportRun &Run, TExportHost &Host, TRunResult &Result)
      : In(In), Catalogue(Catalogue), RunSettings(RunSettings), Run(Run), Host(Host),
        Result(Result), Res(Catalogue, In.Volume, RunSettings.PropertyBatch()) {}

  bool Execute();

private:
  bool Prepare();
  bool OpenRer();
  bool QueryObjects();
  bool ForgetManifest();
  bool ForgetFailedList();
  bool BeginExport();
  bool ExportObjects();
  TObjectResult ExportObject(TAheadObject &Object, const std::string &Stem);
  void SayRetry(const TObjectRow &Object, uint32_t ReadError, int Retry);
  TObjectResult SkipObject(const TObjectRow &Row, const std::string &Stem);
  bool WriteFailedLine(const TObjectRow &Row);
  bool FlushIndex();
  bool MakeDurable();
  bool AddToManifest(const TAheadObject &Object, const char *Relative);
  bool CommitManifest();
  bool StillInPlace();
  bool EveryFileThere();
  bool ClearEarlierFiles(std::vector<std::string> &Others);
  bool NameFilesGone();
  bool ForgetRecordedCount();
  bool RecordCount();
  void Complete();
  void Incomplete();
  bool Fail();
  void CountIndexBytes();

  const TExportInputs &In;
  TCatalogue &Catalogue;
  TRunSettings &RunSettings;
  TExportRun &Run;
  TExportHost &Host;
  TRunResult &Result;
  TRunResources Res;
  std::string VolumeDir;
  TExportedAs As; // what the object in hand became
  TObjectNames Names;
  TClassCounts Classes;
  int32_t PropCnt = 0;
  int32_t UNKN = 0;
  int32_t Repeats = 0;
  int ReadRetries = kDefaultReadRetries;
  bool KeepGoing = false;
  bool ExplodeMissingShown = false;
  std::string ObjectPath;
  std::string Failure;
};

bool TVolumeRun::Execute() {
  Run.Running = true;
  Host.RunStarted();
  Run.LowestRemain = 999999;
  Run.ExportLimit = kNoLimit;
  Run.ExportedCount = 0;
  Run.SkippedCount = 0;
  Run.Outcome = TRunOutcome::Failed;
  Result = TRunResult{};
  Result.Objects = In.SelectedCount;
  KeepGoing = In.KeepGoing || RunSettings.KeepGoing();
  ReadRetries = std::clamp(RunSettings.ReadRetries(), 0, kMostReadRetries);
  for (const std::string &Note : RunSettings.Notes())
    Host.ShowMessage(Note);
  if (!Prepare() || !OpenRer() || !QueryObjects() || !ForgetManifest() || !ForgetFailedList() ||
      !BeginExport() || !ExportObjects() || !MakeDurable() || !StillInPlace() || !CommitManifest())
    return Fail();
  // Objects skipped: the volume is exported but for them, and no count
  // stands for it.
  if (Run.SkippedCount > 0) {
    Incomplete();
    return false;
  }
  if (!RecordCount())
    return Fail();
  Complete();
  return true;
}

bool TVolumeRun::Prepare() {
  VolumeDir = VolumeDirPath(In.ExportDir, In.Volume);
  if (Os.IsDirectory(VolumeDir.c_str()) || Os.MakeDir(VolumeDir.c_str()) == 0)
    return true;
  FormatInto(Failure, "Cannot create Export volume dir: %s", VolumeDir.c_str());
  return false;
}

// The image is opened exclusively and held so for the whole run: another
// run of the same volume, here or in another process, finds it taken.
bool TVolumeRun::OpenRer() {
  Res.Rer = Os.Open(In.RerPath.c_str(), "ER");
  if (Res.Rer != kNoHandle)
    return true;
  Status Reason = Os.LastError();
  if (Reason == kStatusShareViolation) {
    FormatInto(Failure, "RER volume file already opened by Halvestor: %s", In.RerPath.c_str());
    return false;
  }
  FormatInto(Failure, "Error: Open(RER): path=%s, %s", In.RerPath.c_str(), StatusWithCode(Reason));
  return false;
}

// Runs the objects query and counts the volume's objects. Drivers that
// cannot count (0 or -1) are not trusted: the listed count stands in, and
// only a query whose first rows are none means an empty volume. The rows
// themselves are all taken by the read-ahead.
bool TVolumeRun::QueryObjects() {
  Say(Host, "Volume %d: Enumerating objects ...", In.Volume);
  bool Found = false;
  if (!Res.Snapshot.Begin(Failure) || !Res.Objects.Peek(Found, Failure))
    return false;
  int32_t Counted = Res.Objects.Count();
  int32_t Total = Counted > 0 ? Counted : In.SelectedCount;
  if (!Found) {
    Res.Objects.Close();
    FormatInto(Failure, "SQL SELECT objects returned zero rows for V=%d", In.Volume);
    return false;
  }
  Say(Host, "Enum complete: found %d objects.", Total);
  Result.Objects = Total;
  PlanProgress(Run, Total);
  Host.InitProgress(In.Volume, Run);
  if (!ForgetRecordedCount())
    return false;
  Host.ProcessEvents();
  return true;
}

bool TVolumeRun::BeginExport() {
  Say(Host, "Begin exporting volume objects ...");
  TCopyBuffer &Buffer = Res.Files.Buffer;
  Buffer.Data = static_cast<char *>(Os.Alloc(kCopyBufferSize, 1024));
  if (!Buffer.Data) {
    FormatInto(Failure, "Memory alloc return NULL, E=%d", Os.LastError());
    return false;
  }
  Buffer.Size = kCopyBufferSize;
  const std::string IndexPath = IndexFilePath(In.ExportDir, In.Volume);
  if (Res.Index.Open(IndexPath.c_str(), "-+W") != 0) {
    if (Os.IsDirectory(IndexPath.c_str()))
      FormatInto(Failure, "Open csv file failed, E=a directory is in the way: %s",
                 IndexPath.c_str());
    else
      FormatInto(Failure, "Open csv file failed, E=%s", DescribeStatus(Res.Index.status));
    return false;
  }
  Res.Index.SetWriteBuffer(kIndexBufferSize);
  if (ManifestOn(In, RunSettings)) {
    if (Status Code = Res.Manifest.Open(In.ExportDir, In.Volume)) {
      if (Code == kStatusDirectoryInTheWay)
        FormatInto(Failure, "Open manifest file failed, E=a directory is in the way: %s",
                   Res.Manifest.InTheWay().c_str());
      else
        FormatInto(Failure, "Open manifest file failed, E=%s", DescribeStatus(Code));
      return false;
    }
  }
  // A volume directory of an earlier export in another letter case takes
  // the volume's spelling (the volume is the run's while it holds the
  // image), so that every file lies where the index names it.
  if (Status Code = MatchSpelling(VolumeDir.c_str())) {
    FormatInto(Failure, "Cannot create Export volume dir: %s, E=%s", VolumeDir.c_str(),
               DescribeStatus(Code));
    return false;
  }
  // The volume directory is translated and listed once; a failure to open
  // it shows where the first object file cannot be written.
  Res.Files.Open(VolumeDir, Res.Rer, Run.TotalObjects);
  Names.UseDirectory(Res.Files.Dir);
  Run.ExportedCount = 0;
  Run.StartTime = Os.Time();
  return true;
}

// Each object in the catalogue's order: its file, its progress, then its
// line. The objects come read ahead (their properties, and a compressed
// object's expansion where it is small), but nothing of an object shows
// before the run takes it, so the run's events keep their order.
bool TVolumeRun::ExportObjects() {
  TReadAhead Ahead(Res.Objects, Res.Props, Res.Rer, In.Volume);
  const bool Hashing = Res.Manifest.IsOpen();
  Ahead.Start(RunSettings.ReadAhead(), Hashing, PoolThreads(RunSettings.ExpandThreads()));
  // The disk takes the object files as they are written, rather than all
  // of them when the run makes them durable at its end.
  TWriteBehind Behind;
  Behind.Start(Res.Files.Dir);
  ObjectPath.reserve(VolumeDir.size() + 64);
  std::string Line;
  Line.reserve(4096);
  for (;;) {
    TAheadObject &Object = Ahead.Next();
    if (!Object.Found) {
      if (!Object.Failure.empty()) {
        Failure = Object.Failure;
        return false;
      }
      break;
    }
    const TObjectRow &Row = Object.Row;
    const std::string &Stem = Names.Next(Row.otKey, Row.otClass);
    Res.Files.Hash = Hashing && !Object.Hashed ? &Res.Hash : nullptr;
    const TObjectResult Done = ExportObject(Object, Stem);
    if (Done == TObjectResult::Failed)
      return false;
    if (Done == TObjectResult::Skipped) {
      for (const std::string &Message : Object.Messages)
        Host.ShowMessage(Message);
      Host.ProcessEvents();
      if (Host.StopRequested()) {
        Failure = "LIMIT reached";
        return false;
      }
      continue;
    }
    Classes.Count(Row.otClass);
    ObjectPath.assign(VolumeDir).append("\\").append(As.FileName);
    Behind.Written(static_cast<uint64_t>(std::max(As.Size, 0)));
    Result.BytesWritten += static_cast<uint64_t>(std::max(As.Size, 0));
    // Without the explode library every compressed object stays as stored:
    // said once, at the first of them.
    if (Res.Files.ExplodeMissing && !ExplodeMissingShown) {
      ExplodeMissingShown = true;
      Say(Host, "NOTE: the explode library libdclexplode.so cannot be loaded: compressed "
                "objects are kept as stored (.mdz)");
    }
    if (Names.Repeated() && ++Repeats <= kRepeatNotes)
      Say(Host, "NOTE: Repeated key %s: written as %s", KeyText(Row.otKey).c_str(),
          As.FileName.c_str());
    const char *Relative = ObjectPath.c_str() + std::min(In.ExportDir.size(), ObjectPath.size());
    if (Hashing && !AddToManifest(Object, Relative))
      return false;
    ++Run.ExportedCount;
    Host.ShowProgress(NextProgress(Run, Os.Time()));
    Host.ProcessEvents();
    if (Host.StopRequested())
      Run.ExportLimit = 0;
    for (const std::string &Message : Object.Messages)
      Host.ShowMessage(Message);
    if (!WriteIndexLine(Res.Index, Line, Relative, As, Object.Line, Failure))
      return false;
    if (Run.ExportedCount >= Run.ExportLimit) {
      Failure = "LIMIT reached";
      Result.Outcome = TRunOutcome::Aborted;
      return false;
    }
  }
  const TPropertyLines &Lines = Ahead.Lines();
  PropCnt = Lines.PropCnt;
  UNKN = Lines.UNKN;
  if (!FlushIndex())
    return false;
  if (Res.FailedList.IsOpen() && Res.FailedList.Flush() != kOk) {
    FormatInto(Failure, "Write failed objects file failed, E=%s",
               DescribeStatus(Res.FailedList.status));
    return false;
  }
  // Lines without their properties would pass for complete ones.
  if (Lines.FailedQueries > 0) {
    FormatInto(Failure, "Error: SQL: Select Key properties failed for %d objects",
               Lines.FailedQueries);
    return false;
  }
  return true;
}

// One object: its file, read again while a read error may pass. An object
// that cannot be read is the run's end, or with KeepGoing skipped. A read
// that failed ahead (its expansion or digest) counts as the first.
TObjectResult TVolumeRun::ExportObject(TAheadObject &Object, const std::string &Stem) {
  const TObjectRow &Row = Object.Row;
  int Retry = 0;
  if (Object.ReadError != 0 && TransientReadError(Object.ReadError) && ReadRetries > 0)
    SayRetry(Row, Object.ReadError, ++Retry);
  for (;;) {
    if (ExtractObject(Row, Stem, Res.Files, As, Failure, Object.Expanded))
      return TObjectResult::Exported;
    const uint32_t ReadError = Res.Files.ReadError;
    if (!ObjectUnreadable(ReadError))
      return TObjectResult::Failed;
    if (!TransientReadError(ReadError) || Retry >= ReadRetries)
      break;
    SayRetry(Row, ReadError, ++Retry);
  }
  if (KeepGoing)
    return SkipObject(Row, Stem);
  // Without KeepGoing the run ends here, naming the object that stops it.
  Failure += "; object " + KeyText(Row.otKey) + " at byte " + std::to_string(ObjectPosition(Row)) +
             " of " + In.RerPath;
  return TObjectResult::Failed;
}

// "NOTE: ..." for a read about to be made again, then the pause before it;
// queued events run meanwhile.
void TVolumeRun::SayRetry(const TObjectRow &Object, uint32_t ReadError, int Retry) {
  Say(Host, "NOTE: Reading object %s failed, E=%s; trying again", KeyText(Object.otKey).c_str(),
      ReadErrorText(ReadError).c_str());
  for (uint32_t Left = ReadRetryPauseMs(Retry); Left > 0;) {
    const uint32_t Slice = std::min(Left, kPauseSliceMs);
    OsSleep(Slice);
    Left -= Slice;
    Host.ProcessEvents();
  }
}

// The object leaves no file (a partial one, or one of an earlier run), no
// index line, but a line in the failed file. Its name stays given, so the
// objects after it are named as a run that wrote it names them.
TObjectResult TVolumeRun::SkipObject(const TObjectRow &Row, const std::string &Stem) {
  const std::string Reason = Failure.substr(std::min(Failure.find("E="), Failure.size() - 2) + 2);
  // An object written expanded may have ended in either form.
  const std::string Targets[] = {ExportedAs(Row, Stem, TWritten::AsStored).FileName,
                                 ExportedAs(Row, Stem, TWritten::Expanded).FileName};
  const size_t Count = ExpandsOnExport(Row.otClass) ? 2 : 1;
  for (size_t I = 0; I < Count; ++I) {
    if (Status Code = Res.Files.Dir.IsOpen() ? Res.Files.Dir.Remove(Targets[I]) : kOk) {
      const char *Text = Os.ErrorText(Code);
      FormatInto(Failure, "Os.Write export object file failed, E=%s",
                 Text ? Text : DescribeStatus(Code));
      return TObjectResult::Failed;
    }
  }
  As = ExportedAs(Row, Stem, TWritten::Skipped);
  Names.Keep();
  if (++Run.SkippedCount <= kSkipNotes)
    Say(Host, "Object %s skipped: %s", KeyText(Row.otKey).c_str(), Failure.c_str());
  Failure = Reason;
  return WriteFailedLine(Row) ? TObjectResult::Skipped : TObjectResult::Failed;
}

// Failure holds the reason; the file is made at the first object skipped.
bool TVolumeRun::WriteFailedLine(const TObjectRow &Row) {
  CFile &List = Res.FailedList;
  if (!List.IsOpen()) {
    if (List.Open(FailedFilePath(In.ExportDir, In.Volume).c_str(), "-+W") != 0) {
      FormatInto(Failure, "Open failed objects file failed, E=%s", DescribeStatus(List.status));
      return false;
    }
  }
  const std::string Line = FailedLine(Row, Failure.c_str());
  if (List.Write(Line.data(), static_cast<uint32_t>(Line.size())) ==
      static_cast<int64_t>(Line.size()))
    return true;
  FormatInto(Failure, "Write failed objects file failed, E=%s",
             DescribeStatus(List.status != kOk ? List.status : kStatusDeviceFull));
  return false;
}

// Writes out the index lines held back. A line the file does not take is
// the run's failure: in the run's order it was written before anything
// that came after its object.
bool TVolumeRun::FlushIndex() {
  if (!Res.Index.IsOpen() || Res.Index.Flush() == kOk)
    return true;
  FormatInto(Failure, "Write csv file failed, E=%s", DescribeStatus(Res.Index.status));
  return false;
}

// Before the count is recorded, what the run wrote is on disk: the index
// file, every object file and the volume directory (one syncfs of their
// file system), and the export directory that names both.
bool TVolumeRun::MakeDurable() {
  if (Status Code = Res.Index.Sync()) {
    FormatInto(Failure, "Write csv file failed, E=%s", DescribeStatus(Code));
    return false;
  }
  if (Res.FailedList.IsOpen()) {
    if (Status Code = Res.FailedList.Sync()) {
      FormatInto(Failure, "Write failed objects file failed, E=%s", DescribeStatus(Code));
      return false;
    }
  }
  Status Code = Res.Files.Dir.IsOpen() ? Res.Files.Dir.Sync() : Res.Files.DirStatus;
  if (Code == kOk)
    Code = SyncDirectory(In.ExportDir.c_str());
  if (Code == kOk)
    return true;
  const char *Text = Os.ErrorText(Code);
  FormatInto(Failure, "Os.Write export object file failed, E=%s",
             Text ? Text : DescribeStatus(Code));
  return false;
}

// A manifest of an earlier run goes as its count does: it describes files
// this run is about to replace.
bool TVolumeRun::ForgetManifest() {
  if (Status Code = RemoveManifest(In.ExportDir, In.Volume)) {
    FormatInto(Failure, "Cannot delete manifest file: %s, E=%s",
               ManifestFilePath(In.ExportDir, In.Volume).c_str(), DescribeStatus(Code));
    return false;
  }
  return true;
}

// The failed file of an earlier run goes too: this run lists its own.
bool TVolumeRun::ForgetFailedList() {
  const std::string Path = FailedFilePath(In.ExportDir, In.Volume);
  if (!Os.IsFile(Path.c_str()))
    return true;
  if (Status Code = Os.Delete(Path.c_str()); Code != kOk && Code != kStatusFileNotFound) {
    FormatInto(Failure, "Cannot delete failed objects file: %s, E=%s", Path.c_str(),
               DescribeStatus(Code));
    return false;
  }
  return true;
}

// The run wrote through the directory and the index file it holds; the
// count stands for them only while they are still the volume directory and
// the index file at their paths. A directory removed or renamed during the
// run, or an index file removed or replaced, leaves nothing to record.
bool TVolumeRun::StillInPlace() {
  if (Status Code = Res.Files.Dir.CheckInPlace()) {
    FormatInto(Failure, "Os.Write export object file failed, E=%s", DescribeStatus(Code));
    return false;
  }
  if (Status Code = CheckFileInPlace(Res.Index.Handle(), Res.Index.Path().c_str())) {
    FormatInto(Failure, "Write csv file failed, E=%s", DescribeStatus(Code));
    return false;
  }
  return EveryFileThere();
}

// Every file the run made is still in the volume directory under the name
// its index line gives: one listing proves it (a count and a sum of the
// names' hashes, no list of them); only when it does not are the files
// looked up one by one, to say which are gone. The same listing finds what
// an earlier export of the volume left.
bool TVolumeRun::EveryFileThere() {
  COsDirectory &Dir = Res.Files.Dir;
  if (!Dir.IsOpen())
    return true; // no file was made: the first one failed the run
  COsDirectory::TSurvey Survey;
  if (Status Code = Dir.Survey(Survey)) {
    FormatInto(Failure, "Os.Write export object file failed, E=%s", DescribeStatus(Code));
    return false;
  }
  if (!Survey.AllMade && !NameFilesGone())
    return false;
  return ClearEarlierFiles(Survey.Others);
}

// Files of an earlier export of the volume (names of the export's own
// form) that this run did not make go; anything else is named and left.
bool TVolumeRun::ClearEarlierFiles(std::vector<std::string> &Others) {
  int32_t Removed = 0;
  size_t Foreign = 0;
  for (const std::string &Name : Others) {
    if (IsObjectFileName(Name) && Res.Files.Dir.Remove(Name) == kOk) {
      ++Removed;
      continue;
    }
    if (++Foreign <= kForeignNotes)
      Say(Host, "NOTE: Not a file of this export, left in place: %s\\%s", VolumeDir.c_str(),
          Name.c_str());
  }
  if (Foreign > kForeignNotes)
    Say(Host, "NOTE: %zu more entries of %s are no files of this export, left in place",
        Foreign - kForeignNotes, VolumeDir.c_str());
  if (Removed == 0)
    return true;
  Say(Host, "NOTE: %d files of an earlier export removed from %s", Removed, VolumeDir.c_str());
  if (Status Code = Res.Files.Dir.Sync()) {
    FormatInto(Failure, "Os.Write export object file failed, E=%s", DescribeStatus(Code));
    return false;
  }
  return true;
}

// The files the index names, looked up one by one in the run's order: false,
// with how many are gone and the first of them, when any is. A listing that
// was off but finds every one (an entry in another letter case beside a
// made file) is no failure.
bool TVolumeRun::NameFilesGone() {
  TIndexReader Index;
  if (!Index.Open(Res.Index.Path(), Res.Files.Buffer.Data, Res.Files.Buffer.Size)) {
    FormatInto(Failure, "Write csv file failed, E=%s", DescribeStatus(Os.LastError()));
    return false;
  }
  int32_t Gone = 0;
  std::string First, Line;
  TIndexReader::TEnd End;
  bool TooLong = false;
  while (Index.Next(Line, End, TooLong)) {
    const std::string_view Path = std::string_view(Line).substr(0, Line.find('|'));
    const std::string_view Name = Path.substr(Path.rfind('\\') + 1);
    if (Res.Files.Dir.HoldsFile(Name))
      continue;
    if (++Gone == 1)
      First = In.ExportDir + std::string(Path);
  }
  if (Index.ReadFailed()) {
    FormatInto(Failure, "Write csv file failed, E=%s", DescribeStatus(Os.LastError()));
    return false;
  }
  if (Gone == 0)
    return true;
  FormatInto(Failure, "Files gone from the volume directory during the run: %d, the first: %s",
             Gone, First.c_str());
  return false;
}

// The object's line, with the digest read ahead or the one the run made as
// it wrote the file.
bool TVolumeRun::AddToManifest(const TAheadObject &Object, const char *Relative) {
  TSha256Digest Digest = Object.Digest;
  Status Code = kOk;
  if (!Object.Hashed && !Res.Hash.Finish(Digest))
    Code = kStatusAbort;
  if (Code == kOk)
    Code = Res.Manifest.Add(Relative, Digest);
  if (Code == kOk)
    return true;
  FormatInto(Failure, "Write manifest file failed, E=%s", DescribeStatus(Code));
  return false;
}

// The index file's line, read back from the disk, ends the manifest, which
// is then put in place whole and on disk before the count is recorded.
bool TVolumeRun::CommitManifest() {
  if (!Res.Manifest.IsOpen())
    return true;
  // A piece of the copy buffer is enough; the rest stays untouched.
  std::span<char> Buffer(Res.Files.Buffer.Data, std::min(Res.Files.Buffer.Size, kIndexReadPiece));
  Status Code = Res.Manifest.AddFile(IndexFilePath(In.ExportDir, In.Volume),
                                     IndexFileName(In.Volume), Res.Hash, Buffer);
  if (Code == kOk)
    Code = Res.Manifest.Commit();
  if (Code == kOk)
    return true;
  FormatInto(Failure, "Write manifest file failed, E=%s", DescribeStatus(Code));
  return false;
}

// A run that starts voids the volume's earlier record, so that a run that
// does not complete leaves no entry behind. A record that cannot be voided
// ends the run before it touches a file of the volume: the old count would
// otherwise stand over what the run leaves.
bool TVolumeRun::ForgetRecordedCount() {
  if (!RunSettings.ForgetExported(In.Volume, Host)) {
    FormatInto(Failure, "Cannot write settings file: %s", RunSettings.FilePath().c_str());
    return false;
  }
  Host.ClearVolumeExported(In.Volume);
  return true;
}

// A count that cannot be recorded is no completed export.
bool TVolumeRun::RecordCount() {
  if (RunSettings.RecordExported(In.Volume, Run.ExportedCount, Host))
    return true;
  FormatInto(Failure, "Cannot write settings file: %s", RunSettings.FilePath().c_str());
  return false;
}

// The index file's bytes, once what it holds back is written out.
void TVolumeRun::CountIndexBytes() {
  if (!Res.Index.IsOpen())
    return;
  if (int64_t Size = Res.Index.Tell(); Size > 0)
    Result.BytesWritten += static_cast<uint64_t>(Size);
}

void TVolumeRun::Complete() {
  Run.Outcome = TRunOutcome::Complete;
  Host.VolumeExported(In.Volume, Run.ExportedCount);
  Result.Outcome = TRunOutcome::Complete;
  Result.Exported = Run.ExportedCount;
  Result.ManifestWritten = ManifestOn(In, RunSettings);
  CountIndexBytes();
  Res.Release();
  Say(Host, "%s: Export of volume %d objects complete!", Run.ElapsedText.c_str(), In.Volume);
  Say(Host, "ObjCnt=%d, C8184=%d, C8185=%d, C8192=%d, PropCnt=%d, UNKN=%d", Run.ExportedCount,
      Classes.C8184, Classes.C8185, Classes.C8192, PropCnt, UNKN);
  Host.RunEnded();
  Run.Running = false;
}

// The volume is on disk but for the objects skipped, which its failed file
// lists; nothing is recorded, so the volume stays to be exported.
void TVolumeRun::Incomplete() {
  Run.Outcome = TRunOutcome::Partial;
  Result.Outcome = TRunOutcome::Partial;
  Result.Exported = Run.ExportedCount;
  Result.ManifestWritten = ManifestOn(In, RunSettings);
  CountIndexBytes();
  Res.Release();
  if (Run.SkippedCount > kSkipNotes)
    Say(Host, "%d more objects skipped", Run.SkippedCount - kSkipNotes);
  // The journal keeps the same text, so that status and the cluster
  // script's summary can say what the run left out.
  Result.Failure = MessageText(
      "Export of volume %d incomplete: %d of %d objects could not be read, listed in %s", In.Volume,
      Run.SkippedCount, Run.SkippedCount + Run.ExportedCount,
      FailedFilePath(In.ExportDir, In.Volume).c_str());
  Host.ShowMessage(Result.Failure);
  Say(Host, "ObjCnt=%d, C8184=%d, C8185=%d, C8192=%d, PropCnt=%d, UNKN=%d", Run.ExportedCount,
      Classes.C8184, Classes.C8185, Classes.C8192, PropCnt, UNKN);
  Host.RunEnded();
  Run.Running = false;
}

bool TVolumeRun::Fail() {
  FlushIndex();
  CountIndexBytes();
  if (Result.Outcome != TRunOutcome::Aborted)
    Result.Outcome = TRunOutcome::Failed;
  Run.Outcome = Result.Outcome;
  Result.Failure = Failure;
  Result.Exported = Run.ExportedCount;
  Res.Release();
  Host.ShowMessage(Failure);
  Host.RunEnded();
  Run.Running = false;
  Say(Host, "FATAL ERROR: %s", Failure.c_str());
  return false;
}

} // namespace

bool ExportVolume(const TExportInputs &In, TCatalogue &Catalogue, TRunSettings &RunSettings,
                  TExportRun &Run, TExportHost &Host, TRunResult &Result) {
  TVolumeRun Volume(In, Catalogue, RunSettings, Run, Host, Result);
  return Volume.Execute();
}

bool ExportVolume(const TExportInputs &In, TCatalogue &Catalogue, TRunSettings &Settings,
                  TExportRun &Run, TExportHost &Host) {
  TRunResult Ignored;
  return ExportVolume(In, Catalogue, Settings, Run, Host, Ignored);
}
