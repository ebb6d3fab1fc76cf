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
#include "os/dir.h"
#include "os/service.h"
#include "os/status.h"
#include "os/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The index file is written a piece of about this size at a time.
constexpr size_t kIndexBufferSize = 65536;
// The index file is read back for its digest this much at a time.
constexpr size_t kIndexReadPiece = size_t{1} << 20;
constexpr int32_t kNoLimit = 2147483647;
// Objects of a run whose repeated key is noted; later ones pass in silence.
constexpr int32_t kRepeatNotes = 10;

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
bool ManifestOn(const TExportInputs &In, const TRunSettings &Settings) {
  return In.Manifest || Settings.Manifest();
}

class TVolumeRun {
public:
  TVolumeRun(const TExportInputs &In, TCatalogue &Catalogue, TRunSettings &Settings,
             TExportRun &Run, TExportHost &Host)
      : In(In), Catalogue(Catalogue), Settings(Settings), Run(Run), Host(Host),
        Res(Catalogue, In.Volume, Settings.PropertyBatch()) {}

  bool Execute();

private:
  bool Prepare();
  bool OpenRer();
  bool QueryObjects();
  bool ForgetManifest();
  bool BeginExport();
  bool ExportObjects();
  bool FlushIndex();
  bool MakeDurable();
  bool AddToManifest(const TAheadObject &Object, const char *Relative);
  bool CommitManifest();
  bool StillInPlace();
  bool ForgetRecordedCount();
  bool RecordCount();
  void Complete();
  bool Fail();

  const TExportInputs &In;
  TCatalogue &Catalogue;
  TRunSettings &Settings;
  TExportRun &Run;
  TExportHost &Host;
  TRunResources Res;
  std::string VolumeDir;
  TExportedAs As; // what the object in hand became
  TObjectNames Names;
  TClassCounts Classes;
  int32_t PropCnt = 0;
  int32_t UNKN = 0;
  int32_t Repeats = 0;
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
  if (!Prepare() || !OpenRer() || !QueryObjects() || !ForgetManifest() || !BeginExport() ||
      !ExportObjects() || !MakeDurable() || !StillInPlace() || !CommitManifest() || !RecordCount())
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
  PlanProgress(Run, Total);
  Host.InitProgress(Run);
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
  if (Res.Index.Open(IndexFilePath(In.ExportDir, In.Volume).c_str(), "-+W") != 0) {
    FormatInto(Failure, "Open csv file failed, E=%s", DescribeStatus(Res.Index.status));
    return false;
  }
  Res.Index.SetWriteBuffer(kIndexBufferSize);
  if (ManifestOn(In, Settings)) {
    if (Status Code = Res.Manifest.Open(In.ExportDir, In.Volume)) {
      FormatInto(Failure, "Open manifest file failed, E=%s", DescribeStatus(Code));
      return false;
    }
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
  Ahead.Start(Settings.ReadAhead(), Hashing, PoolThreads(Settings.ExpandThreads()));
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
    Classes.Count(Row.otClass);
    const std::string &Stem = Names.Next(Row.otKey, Row.otClass);
    Res.Files.Hash = Hashing && !Object.Hashed ? &Res.Hash : nullptr;
    if (!ExtractObject(Row, Stem, Res.Files, As, Failure, Object.Expanded))
      return false;
    ObjectPath.assign(VolumeDir).append("\\").append(As.FileName);
    Behind.Written(static_cast<uint64_t>(std::max(As.Size, 0)));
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
      return false;
    }
  }
  const TPropertyLines &Lines = Ahead.Lines();
  PropCnt = Lines.PropCnt;
  UNKN = Lines.UNKN;
  if (!FlushIndex())
    return false;
  // Lines without their properties would pass for complete ones.
  if (Lines.FailedQueries > 0) {
    FormatInto(Failure, "Error: SQL: Select Key properties failed for %d objects",
               Lines.FailedQueries);
    return false;
  }
  return true;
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
  return true;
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
  if (!Settings.ForgetExported(In.Volume)) {
    FormatInto(Failure, "Cannot write settings file: %s", Settings.FilePath().c_str());
    return false;
  }
  Host.ClearVolumeExported(In.Volume);
  return true;
}

// A count that cannot be recorded is no completed export.
bool TVolumeRun::RecordCount() {
  if (Settings.RecordExported(In.Volume, Run.ExportedCount))
    return true;
  FormatInto(Failure, "Cannot write settings file: %s", Settings.FilePath().c_str());
  return false;
}

void TVolumeRun::Complete() {
  Host.VolumeExported(In.Volume, Run.ExportedCount);
  Res.Release();
  Say(Host, "%s: Export of volume %d objects complete!", Run.ElapsedText.c_str(), In.Volume);
  Say(Host, "ObjCnt=%d, C8184=%d, C8185=%d, C8192=%d, PropCnt=%d, UNKN=%d", Run.ExportedCount,
      Classes.C8184, Classes.C8185, Classes.C8192, PropCnt, UNKN);
  Host.RunEnded();
  Run.Running = false;
}

bool TVolumeRun::Fail() {
  FlushIndex();
  Res.Release();
  Host.ShowMessage(Failure);
  Host.RunEnded();
  Run.Running = false;
  Say(Host, "FATAL ERROR: %s", Failure.c_str());
  return false;
}

} // namespace

bool ExportVolume(const TExportInputs &In, TCatalogue &Catalogue, TRunSettings &Settings,
                  TExportRun &Run, TExportHost &Host) {
  TVolumeRun Volume(In, Catalogue, Settings, Run, Host);
  return Volume.Execute();
}
