//===- verify/verify.cpp - Proving an exported volume against its source --===//
//
// One pass over the catalogue's objects in the export's order. For each
// object: its name and its line's parts as the export derives them (the
// run's TObjectNames and TPropertyLines), its file against the image (or
// against the expansion of the stored stream), then its index line against
// the line the export writes. After the last object: the index lines left
// over and the files of the volume directory that no object explains.
//
//===----------------------------------------------------------------------===//

#include "verify/verify.h"

#include "compress/compress.h"
#include "export/index.h"
#include "export/names.h"
#include "export/reader.h"
#include "os/dir.h"
#include "os/path.h"
#include "os/search.h"
#include "os/service.h"
#include "os/status.h"
#include "os/text.h"
#include "verify/compare.h"
#include "verify/manifest_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr size_t kIndexBufferSize = 1048576;

// The control characters a finding names by their C escapes; any other
// is shown as "\x" and two hexadecimal digits.
struct TEscape {
  char Char;
  const char *Text;
};
constexpr TEscape kEscapes[] = {{'\r', "\\r"}, {'\n', "\\n"}, {'\t', "\\t"}, {'\0', "\\0"}};

// Text of an index line as a finding shows it: a control character (a CR,
// a NUL) escaped, so that the finding stays one readable line.
std::string Printable(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (char C : Text) {
    const unsigned char Byte = static_cast<unsigned char>(C);
    if (Byte >= 0x20 && Byte != 0x7f) {
      Out += C;
      continue;
    }
    const TEscape *Known = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                        [C](const TEscape &E) { return E.Char == C; });
    if (Known != std::end(kEscapes)) {
      Out += Known->Text;
      continue;
    }
    char Hex[8];
    std::snprintf(Hex, sizeof Hex, "\\x%02X", Byte);
    Out += Hex;
  }
  return Out;
}

class TVolumeCheck {
public:
  TVolumeCheck(const TVerifyInputs &In, TCatalogue &Catalogue, TVerifyHost &Host,
               TVerifyOutcome &Outcome)
      : In(In), Catalogue(Catalogue), Host(Host), Out(Outcome),
        Objects(Catalogue.Db, Catalogue.TablePrefix, In.Volume),
        Props(Catalogue.Db2, Catalogue.TablePrefix, true), Lines(Props, In.Volume),
        Snapshot(Catalogue.Db, Catalogue.Db2) {}

  bool Run();

private:
  enum class TFile { Open, Missing, Unreadable };

  bool Prepare();
  bool OpenImage();
  bool QueryObjects();
  bool CheckObjects();
  void ReadProperties();
  void CheckContent();
  bool StoredInImage();
  void CheckStored(const std::string &Path, TOpenFile &File, TFile State);
  void CheckExpanded(const std::string &Path, TOpenFile &File);
  void NoFile(const std::string &Path);
  Status Expand(TOpenFile *File, int64_t FileSize, TExpansionCheck &X);
  TFile OpenObjectFile(const std::string &Path, TOpenFile &File);
  void CheckIndexLine();
  void CompareLine(const std::string &Actual);
  void CheckIndexRest();
  void ReadFailedList();
  bool ListedAsFailed();
  void CheckDirectory();
  void CheckManifestHashes();
  void Summary();

  void Show(const char *Prefix, const char *Format, va_list Args);
  void Say(const char *Format, ...) __attribute__((format(printf, 2, 3)));
  void Finding(const char *Format, ...) __attribute__((format(printf, 2, 3)));
  void Failure(const char *Format, ...) __attribute__((format(printf, 2, 3)));
  std::string Relative(const std::string &Path) const {
    return Path.substr(std::min(In.ExportDir.size() + 1, Path.size()));
  }

  const TVerifyInputs &In;
  TCatalogue &Catalogue;
  TVerifyHost &Host;
  TVerifyOutcome &Out;
  TObjectReader Objects;
  TPropertyReader Props;
  TPropertyLines Lines;
  TObjectNames Names;
  TCatalogueSnapshot Snapshot; // objects and properties as of one moment
  std::string Name;            // the volume directory's
  std::string VolumeDir;
  bool HaveVolumeDir = false;
  COsDirectory Dir;     // the volume directory, held while its objects are read
  int32_t NotFound = 0; // object files not found in a missing directory
  TOpenFile Image;
  int64_t ImageSize = 0;
  TPages ImagePiece, FilePiece, IndexPiece;
  TIndexReader Index;
  int32_t IndexLines = 0;
  bool IndexEnded = false;
  // A partial export's failed file: each line's object fields ("key|otAddr|
  // otOffset|otSize|otClass|"), in the export's order, the next to meet,
  // and the objects met so far.
  std::vector<std::string> FailedRows;
  size_t FailedAt = 0;
  int32_t Listed = 0;

  TProgress Progress;
  // The object in hand: its row as the catalogue gives it, its stem, what
  // the export makes of it as far as the files show, its file's path, its
  // line but for path, class and size.
  TObjectRow Row;
  std::string Stem;
  TExportedAs As;
  std::string Path;
  TIndexLineParts Parts;
  int32_t FailedQueries = 0;
  bool LibraryMissing = false;
  std::string Expected, Actual, Text;
  std::string Spelt; // the object file's name as found, when in another letter case
  // The names of the files the objects have, sorted once all are known.
  std::vector<std::string> Files;
};

// Every line of the check: Prefix, then the message.
void TVolumeCheck::Show(const char *Prefix, const char *Format, va_list Args) {
  Text.assign(Prefix);
  if (!FormatMessageV(Text, Format, Args))
    Host.FormatFailed();
  Host.ShowMessage(Text);
}

void TVolumeCheck::Say(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  Show("", Format, Args);
  va_end(Args);
}

// A difference: "V0000000042: " and the message.
void TVolumeCheck::Finding(const char *Format, ...) {
  if (++Out.Findings > kShownFindings)
    return;
  va_list Args;
  va_start(Args, Format);
  Show((Name + ": ").c_str(), Format, Args);
  va_end(Args);
}

// A check that could not be made: "V0000000042: failed: " and the message.
void TVolumeCheck::Failure(const char *Format, ...) {
  Out.Failed = true;
  const std::string Prefix = Name + ": failed: ";
  va_list Args;
  va_start(Args, Format);
  Show(Prefix.c_str(), Format, Args);
  va_end(Args);
  if (Out.Failure.empty())
    Out.Failure = Text.substr(Prefix.size());
}

bool TVolumeCheck::Run() {
  Out = TVerifyOutcome{};
  Name = VolumeDirName(In.Volume);
  VolumeDir = VolumeDirPath(In.ExportDir, In.Volume);
  bool Queried = OpenImage() && QueryObjects();
  bool Checked = Queried && Prepare() && CheckObjects();
  if (Queried)
    Host.EndProgress();
  if (Checked) {
    CheckIndexRest();
    CheckDirectory();
    CheckManifestHashes();
  }
  Objects.Close();
  Props.Close();
  Snapshot.End();
  Summary();
  return Out.Clean();
}

bool TVolumeCheck::Prepare() {
  HaveVolumeDir = Os.IsDirectory(VolumeDir.c_str());
  if (!HaveVolumeDir)
    Finding("missing: %s (the volume directory)", Name.c_str());
  else if (Status Code = Dir.Open(VolumeDir.c_str()); Code != kOk)
    Failure("cannot open %s, E=%s", VolumeDir.c_str(), DescribeStatus(Code));
  // The volume directory and the index file are found in any letter case,
  // but only their own spelling is what the index and a manifest name.
  for (const std::string &Own : {Name, IndexFileName(In.Volume)}) {
    std::string Found = EntrySpelling((In.ExportDir + "\\" + Own).c_str());
    if (!Found.empty() && Found != Own)
      Finding("letter case differs: %s, expected %s", Found.c_str(), Own.c_str());
  }
  if (!ImagePiece.Allocate(kCopyBufferSize) || !FilePiece.Allocate(kCopyBufferSize) ||
      !IndexPiece.Allocate(kIndexBufferSize)) {
    Failure("Memory alloc return NULL, E=%d", Os.LastError());
    return false;
  }
  if (!Index.Open(IndexFilePath(In.ExportDir, In.Volume), IndexPiece.Data, IndexPiece.Size))
    Finding("missing: %s (the index file), E=%s", IndexFileName(In.Volume).c_str(),
            DescribeStatus(Os.LastError()));
  ReadFailedList();
  return true;
}

// A partial export is said as such, and the objects its failed file lists
// are expected with no file and no index line; everything else is checked
// as usual.
void TVolumeCheck::ReadFailedList() {
  const std::string FailedPath = FailedFilePath(In.ExportDir, In.Volume);
  if (!Os.IsFile(FailedPath.c_str()))
    return;
  OsHandle File = Os.Open(FailedPath.c_str(), "R");
  const int64_t Size = File == kNoHandle ? -1 : Os.Size(File);
  std::string Text(static_cast<size_t>(std::max<int64_t>(Size, 0)), '\0');
  const bool Read = Size >= 0 && Size <= std::numeric_limits<uint32_t>::max() &&
                    Os.Read(File, Text.data(), static_cast<uint32_t>(Size)) == Size;
  if (File != kNoHandle)
    Os.Close(File);
  if (!Read) {
    Finding("unreadable: %s, E=%s", FailedFileName(In.Volume).c_str(),
            DescribeStatus(Os.LastError()));
    return;
  }
  for (size_t From = 0; From < Text.size();) {
    size_t End = Text.find("\r\n", From);
    End = End == std::string::npos ? Text.size() : End;
    // The object's five fields and their bars; the reason stays out.
    size_t Cut = From;
    for (int Field = 0; Field < 5 && Cut != std::string::npos && Cut < End; ++Field)
      Cut = Text.find('|', Cut) + 1;
    if (End > From)
      FailedRows.push_back(Text.substr(From, std::min(Cut, End) - From));
    From = End + 2;
  }
  Finding("partial export: %zu objects listed as failed", FailedRows.size());
}

// Whether the object in hand is the next one the failed file lists.
bool TVolumeCheck::ListedAsFailed() {
  if (FailedAt == FailedRows.size())
    return false;
  if (FailedRows[FailedAt] != FailedLine(Row, nullptr))
    return false;
  ++FailedAt;
  ++Listed;
  return true;
}

bool TVolumeCheck::OpenImage() {
  Image.Handle = Os.Open(In.RerPath.c_str(), "R");
  if (Image.Handle == kNoHandle) {
    Status Reason = Os.LastError();
    Failure("Error: Open(RER): path=%s, %s", In.RerPath.c_str(), StatusWithCode(Reason));
    return false;
  }
  ImageSize = OpenFileSize(Image.Handle);
  if (ImageSize < 0) {
    Failure("cannot measure the image %s, E=%s", In.RerPath.c_str(),
            DescribeStatus(Os.LastError()));
    return false;
  }
  return true;
}

// The export's objects query and order, read in the same pages.
bool TVolumeCheck::QueryObjects() {
  std::string Failed;
  if (!Snapshot.Begin(Failed) || !Objects.Start(Failed)) {
    Failure("%s", Failed.c_str());
    return false;
  }
  int32_t Counted = Objects.Count();
  int32_t Total = Counted > 0 ? Counted : In.ListedCount;
  Say("%s: verifying %d objects of %s against %s", Name.c_str(), Total, In.RerPath.c_str(),
      VolumeDir.c_str());
  PlanProgress(Progress, Total);
  Progress.StartTime = Os.Time();
  Host.InitProgress(In.Volume, Progress);
  Names.Expect(static_cast<size_t>(std::max(Total, 0)));
  return true;
}

bool TVolumeCheck::CheckObjects() {
  std::string Failed;
  for (;;) {
    bool Found = false;
    if (!Objects.Next(Row, Found, Failed)) {
      Failure("%s", Failed.c_str());
      return false;
    }
    if (!Found)
      break;
    ++Out.Objects;
    ReadProperties();
    if (ListedAsFailed()) {
      // No file and no line; its name stays given, as the export keeps it.
      Names.Next(Row.otKey, Row.otClass);
    } else {
      CheckContent();
      CheckIndexLine();
    }
    Progress.ExportedCount = Out.Objects;
    Host.ShowProgress(NextProgress(Progress, Os.Time()));
    if (Host.StopRequested()) {
      Failure("interrupted after %d objects", Out.Objects);
      return false;
    }
  }
  if (FailedQueries > 0)
    Failure("Error: SQL: Select Key properties failed for %d objects", FailedQueries);
  if (Index.ReadFailed())
    Failure("the index file could not be read to its end");
  if (FailedAt < FailedRows.size())
    Finding("%s line %zu: names no object of the volume in the catalogue's order: %s",
            FailedFileName(In.Volume).c_str(), FailedAt + 1, FailedRows[FailedAt].c_str());
  return true;
}

// The object's line but for path, class and size, derived as the export
// derives it.
void TVolumeCheck::ReadProperties() {
  TPropertyFailure Read = Lines.Derive(Row, Objects.PageInHand(), Parts);
  int32_t Failed = Read.Query != 0 ? Read.Query : Read.Fetch;
  if (Failed != 0 && ++FailedQueries <= kMessageCap)
    Failure("properties of %s could not be read: %s", KeyText(Row.otKey).c_str(),
            Props.ErrorText());
}

// The object's place in the image: a finding when the image cannot hold it.
bool TVolumeCheck::StoredInImage() {
  int64_t Position = ObjectPosition(Row);
  if (Row.otSize >= 0 && Position >= 0 && Position + Row.otSize <= ImageSize)
    return true;
  Finding("image too short: %s lies at bytes %" PRId64 " to %" PRId64 " of %s, which has %" PRId64
          " bytes",
          KeyText(Row.otKey).c_str(), Position, Position + Row.otSize, In.RerPath.c_str(),
          ImageSize);
  return false;
}

// Opens an object file for reading through the held volume directory: a
// regular file only, its name never followed, so a link, a FIFO or a device
// under an object's name neither blocks nor leads outside; it is a finding,
// as is any other failure but a missing file.
TVolumeCheck::TFile TVolumeCheck::OpenObjectFile(const std::string &FilePath, TOpenFile &File) {
  if (!Dir.IsOpen())
    return TFile::Missing;
  const std::string_view Wanted = std::string_view(FilePath).substr(VolumeDir.size() + 1);
  File.Handle = Dir.OpenToRead(Wanted, &Spelt);
  if (File.Handle != kNoHandle) {
    // Found only in another letter case: not the name the index gives.
    if (Spelt != Wanted)
      Finding("letter case differs: %s\\%s, expected %s", Name.c_str(), Spelt.c_str(),
              Relative(FilePath).c_str());
    else
      Spelt.clear();
    return TFile::Open;
  }
  Spelt.clear();
  Status Reason = Os.LastError();
  if (Reason == kStatusFileNotFound || Reason == kStatusPathNotFound)
    return TFile::Missing;
  if (Reason == kStatusNotRegularFile)
    Finding("not a regular file: %s", Relative(FilePath).c_str());
  else
    Finding("unreadable: %s, E=%s", Relative(FilePath).c_str(), DescribeStatus(Reason));
  return TFile::Unreadable;
}

void TVolumeCheck::CheckContent() {
  Stem = Names.Next(Row.otKey, Row.otClass);
  const std::string Base = VolumeDir + "\\";
  TOpenFile File;
  As = ExportedAs(Row, Stem, TWritten::AsStored);
  if (ExpandsOnExport(Row.otClass)) {
    // The expanded form when the export left one, else the kept one; with
    // neither, the expansion tells which one is missing.
    Path = Base + ExportedAs(Row, Stem, TWritten::Expanded).FileName;
    TFile State = OpenObjectFile(Path, File);
    if (State == TFile::Open) {
      CheckExpanded(Path, File);
    } else if (State == TFile::Missing) {
      std::string Kept = Base + As.FileName;
      State = OpenObjectFile(Kept, File);
      if (State == TFile::Missing)
        CheckExpanded(Path, File);
      else
        CheckStored(Kept, File, State);
    }
  } else {
    Path = Base + As.FileName;
    CheckStored(Path, File, OpenObjectFile(Path, File));
  }
  // The entry that holds the object is its own, whatever its spelling.
  Files.push_back(Spelt.empty() ? Path.substr(VolumeDir.size() + 1) : Spelt);
}

// A missing object file: one finding each, or one for all of them when the
// volume directory itself is missing.
void TVolumeCheck::NoFile(const std::string &FilePath) {
  if (HaveVolumeDir)
    Finding("missing: %s", Relative(FilePath).c_str());
  else
    ++NotFound;
}

// A stored object (or a kept compressed one): the file's bytes are the
// image's.
void TVolumeCheck::CheckStored(const std::string &FilePath, TOpenFile &File, TFile State) {
  Path = FilePath;
  if (State == TFile::Missing)
    NoFile(Path);
  if (State != TFile::Open || !StoredInImage())
    return;
  int64_t Size = OpenFileSize(File.Handle);
  if (Size != Row.otSize) {
    Finding("differs: %s has %" PRId64 " bytes, the object %d", Relative(Path).c_str(), Size,
            Row.otSize);
    return;
  }
  if (Os.Seek(Image.Handle, ObjectPosition(Row)) != ObjectPosition(Row)) {
    Failure("Os.Seek failed, E=%s", DescribeStatus(Os.LastError()));
    return;
  }
  TPieceReader Stored, Copy;
  Stored.Start(Image.Handle, ImagePiece, static_cast<uint64_t>(Row.otSize));
  Copy.Start(File.Handle, FilePiece, static_cast<uint64_t>(Row.otSize));
  int64_t Diff = CompareStreams(Stored, Copy);
  if (Stored.Short)
    Failure("Os.Read RER Volume failed at %s, E=%s", KeyText(Row.otKey).c_str(),
            DescribeStatus(Os.LastError()));
  else if (Diff >= 0)
    Finding("differs: %s: byte %" PRId64 " is not the image's", Relative(Path).c_str(), Diff);
}

// Runs the expansion of the stored stream, comparing it with File when one
// is open; the image is positioned here.
Status TVolumeCheck::Expand(TOpenFile *File, int64_t FileSize, TExpansionCheck &X) {
  if (Os.Seek(Image.Handle, ObjectPosition(Row)) != ObjectPosition(Row))
    return Os.LastError();
  X.Stored.Start(Image.Handle, ImagePiece, static_cast<uint64_t>(Row.otSize));
  X.HaveFile = File && File->Handle != kNoHandle;
  if (X.HaveFile)
    X.File.Start(File->Handle, FilePiece, static_cast<uint64_t>(FileSize));
  return X.Run();
}

// A class-8185 object whose ".md" file is open, or that has no file at all
// (File closed): the stored stream must expand, and to the file's bytes.
// An object that does not expand is expected as its kept ".mdz" file.
void TVolumeCheck::CheckExpanded(const std::string &FilePath, TOpenFile &File) {
  Path = FilePath;
  int64_t FileSize = File.Handle != kNoHandle ? OpenFileSize(File.Handle) : -1;
  if (!StoredInImage()) {
    if (FileSize >= 0) // the line shows what the file holds
      As = ExportedAs(Row, Stem, TWritten::Expanded, static_cast<int32_t>(FileSize));
    return;
  }
  TExpansionCheck X;
  Status Code = Expand(&File, FileSize, X);
  if (Code == kExplodeMissing) {
    if (!LibraryMissing)
      Failure("the explode library libdclexplode.so is missing: expanded objects "
              "cannot be checked");
    LibraryMissing = true;
    if (FileSize >= 0) // the line shows what the file holds
      As = ExportedAs(Row, Stem, TWritten::Expanded, static_cast<int32_t>(FileSize));
    return;
  }
  if (X.Stored.Short) {
    Failure("Os.Read RER Volume failed at %s, E=%s", KeyText(Row.otKey).c_str(),
            DescribeStatus(Os.LastError()));
    return;
  }
  bool Expands = Code == kOk && X.Expanded > 0 &&
                 X.Expanded <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (File.Handle == kNoHandle) {
    // Neither file exists: name the one the export would have left.
    if (!Expands)
      Path = VolumeDir + "\\" + As.FileName;
    NoFile(Path);
  } else if (!Expands) {
    Finding("differs: %s: the stored object does not expand (%s)", Relative(Path).c_str(),
            Code == kOk ? "no bytes" : DescribeStatus(Code));
  } else if (static_cast<uint64_t>(FileSize) != X.Expanded) {
    Finding("differs: %s has %" PRId64 " bytes, the object expands to %" PRIu64,
            Relative(Path).c_str(), FileSize, X.Expanded);
  } else if (X.FirstDiff >= 0) {
    Finding("differs: %s: byte %" PRId64 " is not the expanded object's", Relative(Path).c_str(),
            X.FirstDiff);
  }
  if (Expands)
    As = ExportedAs(Row, Stem, TWritten::Expanded, static_cast<int32_t>(X.Expanded));
}

void TVolumeCheck::CheckIndexLine() {
  if (!Index.IsOpen() || IndexEnded)
    return;
  TIndexReader::TEnd End;
  bool TooLong = false;
  if (!Index.Next(Actual, End, TooLong)) {
    IndexEnded = true;
    return;
  }
  ++IndexLines;
  if (TooLong) {
    Finding("index line %d: longer than %zu characters", IndexLines, kMaxIndexLineLength);
    return;
  }
  CompareLine(Actual);
  if (End == TIndexReader::TEnd::Lf)
    Finding("index line %d: ends in LF alone, not CR LF", IndexLines);
  else if (End == TIndexReader::TEnd::None)
    Finding("index line %d: cut: the file ends inside it", IndexLines);
}

// The line against the one the export writes for the object now.
void TVolumeCheck::CompareLine(const std::string &Line) {
  FormatIndexLine(Expected, Path.c_str() + std::min(In.ExportDir.size(), Path.size()), As, Parts);
  Expected.pop_back(); // its "\n"
  if (Line == Expected)
    return;
  std::vector<std::string_view> Have = SplitIndexFields(Line);
  std::vector<std::string_view> Want = SplitIndexFields(Expected);
  const size_t Bars = static_cast<size_t>(std::count(Line.begin(), Line.end(), '|'));
  if (Bars == Want.size() && (Line.empty() || Line.back() != '|')) {
    Finding("index line %d: text after the last field's '|': '%s'", IndexLines,
            Printable(std::string_view(Line).substr(Line.rfind('|') + 1)).c_str());
    return;
  }
  if (Have.size() != Want.size() || Line.empty() || Line.back() != '|') {
    Finding("index line %d: %zu fields, expected %d: %s", IndexLines, Bars, kIndexFields,
            Printable(Line).c_str());
    return;
  }
  if (Want.size() != static_cast<size_t>(kIndexFields)) {
    Finding("index line %d: differs: '%s', expected '%s'", IndexLines, Printable(Line).c_str(),
            Printable(Expected).c_str());
    return;
  }
  std::string Fields;
  for (size_t I = 0; I < Want.size(); ++I) {
    if (Have[I] == Want[I])
      continue;
    Fields += Fields.empty() ? "" : "; ";
    Fields += kIndexFieldNames[I];
    Fields += " is '" + Printable(Have[I]) + "', expected '" + Printable(Want[I]) + "'";
  }
  Finding("index line %d: differs: %s", IndexLines, Fields.c_str());
}

// Lines the objects did not use up, or objects left without a line.
void TVolumeCheck::CheckIndexRest() {
  if (!Index.IsOpen())
    return;
  const int32_t Expected = Out.Objects - Listed;
  if (IndexEnded || IndexLines < Expected) {
    Finding("index line %d: missing: the index ends after %d lines, %d objects have no line",
            IndexLines + 1, IndexLines, Expected - IndexLines);
    return;
  }
  int32_t Extra = 0;
  TIndexReader::TEnd End;
  bool TooLong = false;
  while (Index.Next(Actual, End, TooLong))
    ++Extra;
  if (Extra > 0)
    Finding("index line %d: extra: %d lines beyond the catalogue's %d objects", IndexLines + 1,
            Extra, Expected);
  if (Index.ReadFailed())
    Failure("the index file could not be read to its end");
}

// Every entry of the volume directory must be the file of an object.
void TVolumeCheck::CheckDirectory() {
  if (!HaveVolumeDir) {
    if (NotFound > 0)
      Finding("missing: the files of all %d objects (no volume directory %s)", NotFound,
              Name.c_str());
    return;
  }
  std::sort(Files.begin(), Files.end());
  OsSearchRecord Search;
  Status Code = FindFirst(VolumeDir.c_str(), "*", Search);
  if (Code == kStatusFileNotFound)
    return; // empty
  if (Code != kOk) {
    Failure("cannot list %s, E=%s", VolumeDir.c_str(), DescribeStatus(Code));
    return;
  }
  while (FindNext(Search, nullptr) == kOk) {
    // An object's name that holds no regular file was its object's finding.
    bool Known = std::binary_search(Files.begin(), Files.end(), std::string_view(Search.name));
    if (!Known)
      Finding("extra: %s\\%s%s", Name.c_str(), Search.name,
              Search.kind == kDirectoryEntry ? " (a directory)" : "");
  }
  FindEnd(Search);
}

// A volume exported with a manifest: every file it names that is there
// must still have its digest. Missing and extra files are the checks'
// above.
void TVolumeCheck::CheckManifestHashes() {
  class TChecksHost final : public TManifestHost {
  public:
    explicit TChecksHost(TVolumeCheck &Check) : Check(Check) {}
    void ShowMessage(const std::string &Text) override { Check.Host.ShowMessage(Text); }
    void Finding(const std::string &Text) override { Check.Finding("%s", Text.c_str()); }
    void Failure(const std::string &Text) override { Check.Failure("%s", Text.c_str()); }
    bool StopRequested() override { return Check.Host.StopRequested(); }

  private:
    TVolumeCheck &Check;
  } ManifestHost(*this);
  TManifestCheckInputs Inputs;
  Inputs.ExportDir = In.ExportDir;
  Inputs.Volume = In.Volume;
  Inputs.Listing = false;
  TManifestOutcome Outcome;
  CheckManifest(Inputs, ManifestHost, Outcome);
}

void TVolumeCheck::Summary() {
  std::string Shown;
  const char *Plural = Out.Findings == 1 ? "" : "s";
  if (Out.Findings > kShownFindings)
    FormatInto(Shown, " (the first %d shown)", kShownFindings);
  if (Out.Failed)
    Say("%s: not verified: %d objects checked, %d finding%s%s", Name.c_str(), Out.Objects,
        Out.Findings, Plural, Shown.c_str());
  else
    Say("%s: %d objects verified, %d finding%s%s", Name.c_str(), Out.Objects, Out.Findings, Plural,
        Shown.c_str());
}

} // namespace

bool VerifyVolume(const TVerifyInputs &In, TCatalogue &Catalogue, TVerifyHost &Host,
                  TVerifyOutcome &Outcome) {
  TVolumeCheck Check(In, Catalogue, Host, Outcome);
  return Check.Run();
}
