//===- export/verify.cpp - Proving an exported volume against its source --===//
//
// One pass over the catalogue's objects in the export's order. For each
// object: its properties (the index writer's record, StoreProperty and group
// carry), its file against the image (or against the expansion of the
// stored stream), then its index line against the line the export writes.
// After the last object: the index lines left over and the files of the
// volume directory that no object explains.
//
//===----------------------------------------------------------------------===//

#include "export/verify.h"

#include "compress/compress.h"
#include "db/db.h"
#include "export/extract.h"
#include "export/index.h"
#include "export/reader.h"
#include "os/path.h"
#include "os/search.h"
#include "os/service.h"
#include "os/status.h"
#include "os/text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr size_t kPieceSize = 8388608; // the export's copy buffer
constexpr size_t kIndexBufferSize = 1048576;
// Far longer than any line the export writes (sixteen fields of at most
// 255 characters and a path); a longer one is read past, not kept.
constexpr size_t kMaxLineLength = 65536;
constexpr int32_t kMessageCap = 10;
constexpr int kIndexFields = 16;

const char *const kFieldNames[kIndexFields] = {
    "path",          "volume",        "key",           "property 2049",
    "class",         "size",          "time stamp",    "property 1029",
    "property 2068", "property 2048", "property 2062", "property 2070",
    "property 2082", "property 2093", "property 2075", "property 2094"};

// Pages of Os.Alloc, released with the owner.
struct TPages {
  char *Data = nullptr;
  size_t Size = 0;
  TPages() = default;
  TPages(const TPages &) = delete;
  TPages &operator=(const TPages &) = delete;
  ~TPages() {
    if (Data)
      Os.Free(Data);
  }
  bool Allocate(size_t Bytes) {
    Data = static_cast<char *>(Os.Alloc(Bytes, 0));
    Size = Data ? Bytes : 0;
    return Data != nullptr;
  }
};

// An open file, closed with the owner.
struct TOpenFile {
  OsHandle Handle = kNoHandle;
  TOpenFile() = default;
  TOpenFile(const TOpenFile &) = delete;
  TOpenFile &operator=(const TOpenFile &) = delete;
  ~TOpenFile() { Close(); }
  void Close() {
    if (Handle != kNoHandle)
      Os.Close(Handle);
    Handle = kNoHandle;
  }
};

// The size of an open file, its position back at the start; -1 on failure.
int64_t OpenFileSize(OsHandle File) {
  Os.SeekEnd(File);
  int64_t Size = Os.Tell(File);
  if (Size < 0 || Os.Seek(File, 0) != 0)
    return -1;
  return Size;
}

// Left bytes of a file from its current position, a buffer at a time.
struct TPieceReader {
  OsHandle File = kNoHandle;
  char *Data = nullptr;
  size_t Capacity = 0;
  size_t Pos = 0, Len = 0;
  uint64_t Left = 0;
  bool Short = false; // the file ended or failed before Left bytes

  void Start(OsHandle From, const TPages &Buffer, uint64_t Bytes) {
    File = From;
    Data = Buffer.Data;
    Capacity = Buffer.Size;
    Pos = Len = 0;
    Left = Bytes;
    Short = false;
  }

  // Up to Want bytes at Out; 0 at the end.
  size_t Take(size_t Want, const char *&Out) {
    if (Pos == Len && !Fill())
      return 0;
    size_t Count = std::min(Want, Len - Pos);
    Out = Data + Pos;
    Pos += Count;
    return Count;
  }

  bool Fill() {
    if (Left == 0)
      return false;
    uint32_t Piece = static_cast<uint32_t>(std::min<uint64_t>(Left, Capacity));
    int64_t Got = Os.Read(File, Data, Piece);
    if (Got <= 0) {
      Short = true;
      Left = 0;
      return false;
    }
    Pos = 0;
    Len = static_cast<size_t>(Got);
    Left -= static_cast<uint64_t>(Got);
    return true;
  }
};

// Offset of the first byte where A and B differ over Count bytes, or Count.
size_t FirstDifference(const char *A, const char *B, size_t Count) {
  if (std::memcmp(A, B, Count) == 0)
    return Count;
  return static_cast<size_t>(std::mismatch(A, A + Count, B).first - A);
}

// Compares the bytes A delivers with those B delivers; -1 when equal over
// all of A, else the offset of the first difference (B ending early counts).
int64_t CompareStreams(TPieceReader &A, TPieceReader &B) {
  uint64_t Offset = 0;
  const char *PartA = nullptr;
  while (size_t CountA = A.Take(std::numeric_limits<size_t>::max(), PartA)) {
    while (CountA > 0) {
      const char *PartB = nullptr;
      size_t CountB = B.Take(CountA, PartB);
      if (CountB == 0)
        return static_cast<int64_t>(Offset);
      size_t Same = FirstDifference(PartA, PartB, CountB);
      if (Same < CountB)
        return static_cast<int64_t>(Offset + Same);
      PartA += CountB;
      CountA -= CountB;
      Offset += CountB;
    }
  }
  return -1;
}

// A streamed expansion of the stored bytes, compared as it goes with the
// file it should equal (none: only measured).
struct TExpansion {
  TPieceReader Stored;
  TPieceReader File;
  bool HaveFile = false;
  uint64_t Expanded = 0;
  int64_t FirstDiff = -1;
};

unsigned ReadStored(char *Buf, unsigned *Size, void *Param) {
  TExpansion &X = *static_cast<TExpansion *>(Param);
  unsigned Done = 0;
  const char *Part = nullptr;
  while (Done < *Size) {
    size_t Count = X.Stored.Take(*Size - Done, Part);
    if (Count == 0)
      break;
    std::memcpy(Buf + Done, Part, Count);
    Done += static_cast<unsigned>(Count);
  }
  return Done;
}

void CompareExpanded(char *Buf, unsigned *Size, void *Param) {
  TExpansion &X = *static_cast<TExpansion *>(Param);
  uint64_t At = X.Expanded;
  X.Expanded += *Size;
  if (!X.HaveFile || X.FirstDiff >= 0)
    return;
  size_t Done = 0;
  const char *Part = nullptr;
  while (Done < *Size) {
    size_t Count = X.File.Take(*Size - Done, Part);
    size_t Same = Count == 0 ? 0 : FirstDifference(Buf + Done, Part, Count);
    if (Count == 0 || Same < Count) {
      X.FirstDiff = static_cast<int64_t>(At + Done + Same);
      return;
    }
    Done += Count;
  }
}

// A file the export writes: its key and the class its extension stands for.
struct TExpectedFile {
  uint8_t Key[16];
  int32_t Class;
  bool operator<(const TExpectedFile &Other) const {
    int Order = std::memcmp(Key, Other.Key, sizeof Key);
    return Order != 0 ? Order < 0 : Class < Other.Class;
  }
  bool operator==(const TExpectedFile &Other) const {
    return std::memcmp(Key, Other.Key, sizeof Key) == 0 && Class == Other.Class;
  }
};

int HexDigit(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

// The object file an entry name stands for, written exactly as the export
// writes it ("0x", 32 upper-case digits, the class's extension).
bool ParseFileName(const char *Name, TExpectedFile &Out) {
  if (std::strncmp(Name, "0x", 2) != 0 || std::strlen(Name) < 2 + 32 + 2)
    return false;
  for (int I = 0; I < 16; ++I) {
    int High = HexDigit(Name[2 + 2 * I]), Low = HexDigit(Name[3 + 2 * I]);
    if (High < 0 || Low < 0)
      return false;
    Out.Key[I] = static_cast<uint8_t>(High * 16 + Low);
  }
  const char *Extension = Name + 2 + 32;
  for (int32_t Class : {kClassDocument, kClassCompressed, kClassImage})
    if (ClassExtension(Class) == Extension) {
      Out.Class = Class;
      return true;
    }
  char *End = nullptr;
  long Class = std::strtol(Extension + 1, &End, 10);
  if (Extension[0] != '.' || *End != '\0' || Class < INT32_MIN || Class > INT32_MAX)
    return false;
  Out.Class = static_cast<int32_t>(Class);
  return ClassExtension(Out.Class) == Extension;
}

// The index file, a line at a time.
class TIndexReader {
public:
  enum class TEnd { CrLf, Lf, None };

  bool Open(const std::string &Path, const TPages &Pages) {
    File.Handle = Os.Open(Path.c_str(), "R");
    Buffer = &Pages;
    return File.Handle != kNoHandle;
  }
  bool IsOpen() const { return File.Handle != kNoHandle; }
  bool ReadFailed() const { return Failed; }

  // The next line without its line end; false at the end of the file.
  // TooLong: the line passed kMaxLineLength and was cut there.
  bool Next(std::string &Line, TEnd &End, bool &TooLong) {
    Line.clear();
    TooLong = false;
    for (;;) {
      if (Pos == Len && !Fill()) {
        End = TEnd::None;
        return !Line.empty() || TooLong;
      }
      const char *Start = Buffer->Data + Pos;
      const char *Feed = static_cast<const char *>(std::memchr(Start, '\n', Len - Pos));
      size_t Count = Feed ? static_cast<size_t>(Feed - Start) : Len - Pos;
      Keep(Line, Start, Count, TooLong);
      Pos += Count;
      if (Feed) {
        ++Pos;
        bool Cr = !Line.empty() && Line.back() == '\r' && !TooLong;
        if (Cr)
          Line.pop_back();
        End = Cr ? TEnd::CrLf : TEnd::Lf;
        return true;
      }
    }
  }

private:
  void Keep(std::string &Line, const char *Start, size_t Count, bool &TooLong) {
    size_t Room = kMaxLineLength - std::min(Line.size(), kMaxLineLength);
    if (Count > Room)
      TooLong = true;
    Line.append(Start, std::min(Count, Room));
  }

  bool Fill() {
    int64_t Got = Os.Read(File.Handle, Buffer->Data, static_cast<uint32_t>(Buffer->Size));
    if (Got < 0)
      Failed = true;
    Pos = 0;
    Len = Got > 0 ? static_cast<size_t>(Got) : 0;
    return Len > 0;
  }

  TOpenFile File;
  const TPages *Buffer = nullptr;
  size_t Pos = 0, Len = 0;
  bool Failed = false;
};

// The fields of a line ("a|b|...|p|": sixteen, each followed by "|").
std::vector<std::string_view> SplitFields(std::string_view Line) {
  std::vector<std::string_view> Fields;
  size_t From = 0;
  for (size_t Bar; (Bar = Line.find('|', From)) != std::string_view::npos; From = Bar + 1)
    Fields.push_back(Line.substr(From, Bar - From));
  if (From < Line.size())
    Fields.push_back(Line.substr(From)); // text behind the last "|"
  return Fields;
}

class TVolumeCheck {
public:
  TVolumeCheck(const TVerifyInputs &In, TCatalogue &Catalogue, TVerifyHost &Host,
               TVerifyOutcome &Outcome)
      : In(In), Catalogue(Catalogue), Host(Host), Out(Outcome),
        Objects(Catalogue.Db, Catalogue.TablePrefix, In.Volume),
        Props(Catalogue.Db2, Catalogue.TablePrefix, true), Snapshot(Catalogue.Db, Catalogue.Db2) {}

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
  Status Expand(TOpenFile *File, int64_t FileSize, TExpansion &X);
  TFile OpenObjectFile(const std::string &Path, TOpenFile &File);
  void CheckIndexLine();
  void CompareLine(const std::string &Actual);
  void CheckIndexRest();
  void CheckDirectory();
  void Summary();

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
  TCatalogueSnapshot Snapshot; // objects and properties as of one moment
  char Name[16] = {};          // "V%010d"
  std::string VolumeDir;
  bool HaveVolumeDir = false;
  int32_t NotFound = 0; // object files not found in a missing directory
  TOpenFile Image;
  int64_t ImageSize = 0;
  TPages ImagePiece, FilePiece, IndexPiece;
  TIndexReader Index;
  int32_t IndexLines = 0;
  bool IndexEnded = false;

  // The object in hand: its row as the export leaves it, its file's path.
  TObjectRow Row;
  std::string Path;
  TPropertyRecord Record;
  std::string SavedGroupValue;
  std::vector<TPropertyRow> PropertyRows;
  int32_t FailedQueries = 0;
  bool LibraryMissing = false;
  std::string Expected, Actual, Text;
  std::vector<TExpectedFile> Files;
};

void TVolumeCheck::Say(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  Text.clear();
  AppendFormatV(Text, Format, Args);
  va_end(Args);
  Host.ShowMessage(Text);
}

void TVolumeCheck::Finding(const char *Format, ...) {
  if (++Out.Findings > kShownFindings)
    return;
  va_list Args;
  va_start(Args, Format);
  Text.assign(Name).append(": ");
  AppendFormatV(Text, Format, Args);
  va_end(Args);
  Host.ShowMessage(Text);
}

void TVolumeCheck::Failure(const char *Format, ...) {
  Out.Failed = true;
  va_list Args;
  va_start(Args, Format);
  Text.assign(Name).append(": failed: ");
  AppendFormatV(Text, Format, Args);
  va_end(Args);
  Host.ShowMessage(Text);
}

bool TVolumeCheck::Run() {
  Out = TVerifyOutcome{};
  std::snprintf(Name, sizeof Name, "V%010d", In.Volume);
  Record.Clear();
  FormatInto(VolumeDir, "%s\\%s", In.ExportDir.c_str(), Name);
  bool Queried = OpenImage() && QueryObjects();
  bool Checked = Queried && Prepare() && CheckObjects();
  if (Queried)
    Host.EndObjects();
  if (Checked) {
    CheckIndexRest();
    CheckDirectory();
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
    Finding("missing: %s (the volume directory)", Name);
  if (!ImagePiece.Allocate(kPieceSize) || !FilePiece.Allocate(kPieceSize) ||
      !IndexPiece.Allocate(kIndexBufferSize)) {
    Failure("Memory alloc return NULL, E=%d", Os.LastError());
    return false;
  }
  std::string IndexPath;
  FormatInto(IndexPath, "%s\\%s_export.csv", In.ExportDir.c_str(), Name);
  if (!Index.Open(IndexPath, IndexPiece))
    Finding("missing: %s_export.csv (the index file), E=%s", Name, DescribeStatus(Os.LastError()));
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
  Say("%s: verifying %d objects of %s against %s", Name, Total, In.RerPath.c_str(),
      VolumeDir.c_str());
  Host.BeginObjects(In.Volume, Total);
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
    CarryGroupValue(Record, SavedGroupValue);
    CheckContent();
    CheckIndexLine();
    Record.Clear();
    Host.ObjectChecked(Out.Objects);
    if (Host.StopRequested()) {
      Failure("interrupted after %d objects", Out.Objects);
      return false;
    }
  }
  if (FailedQueries > 0)
    Failure("Error: SQL: Select Key properties failed for %d objects", FailedQueries);
  if (Index.ReadFailed())
    Failure("the index file could not be read to its end");
  return true;
}

// The object's property rows into the record, as the index writer reads
// them: a NULL value reads as empty, unknown names are left out.
void TVolumeCheck::ReadProperties() {
  int32_t Fetched = 0;
  int32_t Code = Props.Read(Row.otKey, Objects.PageInHand(), PropertyRows, Fetched);
  for (const TPropertyRow &Property : PropertyRows) {
    Record.Any = true;
    StoreProperty(Record, Property.NameID, Property.Value);
  }
  int32_t Failed = Code != 0 ? Code : Fetched;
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

// Opens an object file for reading. A failure other than a missing file
// is a finding of its own.
TVolumeCheck::TFile TVolumeCheck::OpenObjectFile(const std::string &FilePath, TOpenFile &File) {
  File.Handle = Os.Open(FilePath.c_str(), "R");
  if (File.Handle != kNoHandle)
    return TFile::Open;
  Status Reason = Os.LastError();
  if (Reason == kStatusFileNotFound || Reason == kStatusPathNotFound)
    return TFile::Missing;
  Finding("unreadable: %s, E=%s", Relative(FilePath).c_str(), DescribeStatus(Reason));
  return TFile::Unreadable;
}

void TVolumeCheck::CheckContent() {
  const int32_t Class = Row.otClass;
  const std::string Base = VolumeDir + "\\" + KeyText(Row.otKey);
  TOpenFile File;
  if (Class == kClassCompressed) {
    // The expanded form when the export left one, else the kept one; with
    // neither, the expansion tells which one is missing.
    Path = Base + ClassExtension(kClassDocument);
    TFile State = OpenObjectFile(Path, File);
    if (State == TFile::Open) {
      CheckExpanded(Path, File);
    } else if (State == TFile::Missing) {
      std::string Kept = Base + ClassExtension(kClassCompressed);
      State = OpenObjectFile(Kept, File);
      if (State == TFile::Missing)
        CheckExpanded(Path, File);
      else
        CheckStored(Kept, File, State);
    }
  } else {
    Path = Base + ClassExtension(Class);
    CheckStored(Path, File, OpenObjectFile(Path, File));
  }
  TExpectedFile Entry;
  std::memcpy(Entry.Key, Row.otKey, sizeof Entry.Key);
  Entry.Class = Class == kClassCompressed && Path.ends_with(ClassExtension(kClassDocument))
                    ? kClassDocument
                    : Class;
  Files.push_back(Entry);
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
Status TVolumeCheck::Expand(TOpenFile *File, int64_t FileSize, TExpansion &X) {
  if (Os.Seek(Image.Handle, ObjectPosition(Row)) != ObjectPosition(Row))
    return Os.LastError();
  X.Stored.Start(Image.Handle, ImagePiece, static_cast<uint64_t>(Row.otSize));
  X.HaveFile = File && File->Handle != kNoHandle;
  if (X.HaveFile)
    X.File.Start(File->Handle, FilePiece, static_cast<uint64_t>(FileSize));
  return ExplodeStream(ReadStored, CompareExpanded, &X);
}

// A class-8185 object whose ".md" file is open, or that has no file at all
// (File closed): the stored stream must expand, and to the file's bytes.
// An object that does not expand is expected as its kept ".mdz" file.
void TVolumeCheck::CheckExpanded(const std::string &FilePath, TOpenFile &File) {
  Path = FilePath;
  int64_t FileSize = File.Handle != kNoHandle ? OpenFileSize(File.Handle) : -1;
  if (!StoredInImage()) {
    if (FileSize >= 0) // the line shows what the file holds
      Row.otClass = kClassDocument, Row.otSize = static_cast<int32_t>(FileSize);
    return;
  }
  TExpansion X;
  Status Code = Expand(&File, FileSize, X);
  if (Code == kExplodeMissing) {
    if (!LibraryMissing)
      Failure("the explode library libdclexplode.so is missing: expanded objects "
              "cannot be checked");
    LibraryMissing = true;
    if (FileSize >= 0) // the line shows what the file holds
      Row.otClass = kClassDocument, Row.otSize = static_cast<int32_t>(FileSize);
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
      Path = Path.substr(0, Path.size() - 3) + ClassExtension(kClassCompressed);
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
  if (Expands) {
    Row.otClass = kClassDocument;
    Row.otSize = static_cast<int32_t>(X.Expanded);
  }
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
    Finding("index line %d: longer than %zu characters", IndexLines, kMaxLineLength);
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
  FormatIndexLine(Expected, Row, Path.c_str() + std::min(In.ExportDir.size(), Path.size()),
                  In.Volume, Record);
  Expected.pop_back(); // its "\n"
  if (Line == Expected)
    return;
  std::vector<std::string_view> Have = SplitFields(Line);
  std::vector<std::string_view> Want = SplitFields(Expected);
  if (Have.size() != Want.size() || Line.empty() || Line.back() != '|') {
    Finding("index line %d: %zu fields, expected %d: %s", IndexLines,
            static_cast<size_t>(std::count(Line.begin(), Line.end(), '|')), kIndexFields,
            Line.c_str());
    return;
  }
  if (Want.size() != static_cast<size_t>(kIndexFields)) {
    Finding("index line %d: differs: '%s', expected '%s'", IndexLines, Line.c_str(),
            Expected.c_str());
    return;
  }
  std::string Fields;
  for (size_t I = 0; I < Want.size(); ++I) {
    if (Have[I] == Want[I])
      continue;
    Fields += Fields.empty() ? "" : "; ";
    Fields += kFieldNames[I];
    Fields += " is '" + std::string(Have[I]) + "', expected '" + std::string(Want[I]) + "'";
  }
  Finding("index line %d: differs: %s", IndexLines, Fields.c_str());
}

// Lines the objects did not use up, or objects left without a line.
void TVolumeCheck::CheckIndexRest() {
  if (!Index.IsOpen())
    return;
  if (IndexEnded || IndexLines < Out.Objects) {
    Finding("index line %d: missing: the index ends after %d lines, %d objects have no line",
            IndexLines + 1, IndexLines, Out.Objects - IndexLines);
    return;
  }
  int32_t Extra = 0;
  TIndexReader::TEnd End;
  bool TooLong = false;
  while (Index.Next(Actual, End, TooLong))
    ++Extra;
  if (Extra > 0)
    Finding("index line %d: extra: %d lines beyond the catalogue's %d objects", IndexLines + 1,
            Extra, Out.Objects);
  if (Index.ReadFailed())
    Failure("the index file could not be read to its end");
}

// Every entry of the volume directory must be the file of an object.
void TVolumeCheck::CheckDirectory() {
  if (!HaveVolumeDir) {
    if (NotFound > 0)
      Finding("missing: the files of all %d objects (no volume directory %s)", NotFound, Name);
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
    TExpectedFile Entry{};
    bool Known = Search.kind == kFileEntry && ParseFileName(Search.name, Entry) &&
                 std::binary_search(Files.begin(), Files.end(), Entry);
    if (!Known)
      Finding("extra: %s\\%s%s", Name, Search.name,
              Search.kind == kDirectoryEntry ? " (a directory)" : "");
  }
  FindEnd(Search);
}

void TVolumeCheck::Summary() {
  std::string Shown;
  const char *Plural = Out.Findings == 1 ? "" : "s";
  if (Out.Findings > kShownFindings)
    FormatInto(Shown, " (the first %d shown)", kShownFindings);
  if (Out.Failed)
    Say("%s: not verified: %d objects checked, %d finding%s%s", Name, Out.Objects, Out.Findings,
        Plural, Shown.c_str());
  else
    Say("%s: %d objects verified, %d finding%s%s", Name, Out.Objects, Out.Findings, Plural,
        Shown.c_str());
}

} // namespace

bool VerifyVolume(const TVerifyInputs &In, TCatalogue &Catalogue, TVerifyHost &Host,
                  TVerifyOutcome &Outcome) {
  TVolumeCheck Check(In, Catalogue, Host, Outcome);
  return Check.Run();
}
