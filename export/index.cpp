//===- export/index.cpp - The export index file: its lines, written and read ===//

#include "export/index.h"

#include "export/message.h"
#include "os/cfile.h"
#include "os/dir.h"
#include "os/path.h"
#include "os/service.h"
#include "os/status.h"
#include "os/text.h"
#include "os/timetext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// StoreProperty bounds each row's Value with the same length as a record field, so a row's buffer
// and a field must have the same size.
static_assert(sizeof(TPropertyRow::Value) == kPropertyValueSize,
              "a property row holds what the record's fields take");

using TField = char (TPropertyRecord::*)[kPropertyValueSize];

// How a stored value becomes its field.
enum class TForm { Copy, Pad11, Pad8, Hex5 };

// One table row: the NameID a property row carries, the record field it fills and the form its
// value takes on the way.
struct TPropertyField {
  int32_t NameID;
  TField Field;
  TForm Form;
};

// There is one entry per record field; a NameID not listed here makes StoreProperty return false,
// and Prepare then reports the row as unknown.
constexpr TPropertyField kPropertyFields[] = {
    {1029, &TPropertyRecord::P1029, TForm::Copy}, {2048, &TPropertyRecord::P2048, TForm::Pad11},
    {2049, &TPropertyRecord::P2049, TForm::Hex5}, {2062, &TPropertyRecord::P2062, TForm::Copy},
    {2068, &TPropertyRecord::P2068, TForm::Pad8}, {2070, &TPropertyRecord::P2070, TForm::Copy},
    {2075, &TPropertyRecord::P2075, TForm::Copy}, {2082, &TPropertyRecord::P2082, TForm::Copy},
    {2093, &TPropertyRecord::P2093, TForm::Copy}, {2094, &TPropertyRecord::P2094, TForm::Copy},
};

void CopyText(char (&Out)[kPropertyValueSize], const char *Text) {
  // Takes at most 255 characters and always writes the NUL, so a longer value is cut at 255 and
  // never overruns the field.
  size_t Length = strnlen(Text, kPropertyValueSize - 1);
  std::memcpy(Out, Text, Length);
  Out[Length] = '\0';
}

// A value shorter than Width gets zeros after its first Head characters, so
// that it fills Width characters ("AB123" to 11 gives "AB000000123"); empty
// values stay empty and longer ones are kept as they are.
void PadValue(char (&Out)[kPropertyValueSize], const char *Value, size_t Width, size_t Head) {
  size_t Length = strnlen(Value, kPropertyValueSize - 1);
  if (Length == 0 || Length >= Width) {
    CopyText(Out, Value);
    return;
  }
  // A value shorter than Head keeps all of itself before the zeros: Pad11 turns "A" into
  // "A0000000000".
  Head = std::min(Head, Length);
  std::memcpy(Out, Value, Head);
  std::memset(Out + Head, '0', Width - Length);
  // For Pad8 with Head 1, "X42" has Length 3: "X" is copied, five zeros follow at Out+1, and "42"
  // lands at Out+6, giving "X0000042" with the NUL at Out[8].
  std::memcpy(Out + Head + (Width - Length), Value + Head, Length - Head);
  Out[Width] = '\0';
}

// A written text field keeps its line one line of sixteen fields: each CR,
// LF and "|" in it becomes one blank.
void BlankSeparators(char (&Field)[kPropertyValueSize]) {
  for (char &C : Field) {
    // The scan stops at the NUL, so bytes left in the buffer by an earlier, longer value are not
    // touched.
    if (C == '\0')
      break;
    if (C == '\r' || C == '\n' || C == '|')
      C = ' ';
  }
}

// The fourteen digits YYYYMMDDhhmmss of a blob time.
void BlobTimeDigits(int32_t BlobTime, char (&Out)[kFileTimeTextSize]) {
  FileTimeText(static_cast<uint32_t>(BlobTime), Out);
  // std::remove moves every character that is not "_" to the front and returns the new end, where
  // the NUL goes.
  char *End = std::remove(Out, Out + std::strlen(Out), '_');
  *End = '\0';
}

} // namespace

// The names follow the order of a written line: the path, Before's three fields, class and size,
// then After's ten fields.
const char *const kIndexFieldNames[kIndexFields] = {
    "path",          "volume",        "key",           "property 2049",
    "class",         "size",          "time stamp",    "property 1029",
    "property 2068", "property 2048", "property 2062", "property 2070",
    "property 2082", "property 2093", "property 2075", "property 2094"};

void TPropertyRecord::Clear() {
  // Clear reaches only the fields listed in kPropertyFields, so a field missing from the table
  // would keep the previous object's value.
  for (const TPropertyField &Row : kPropertyFields)
    (this->*Row.Field)[0] = '\0';
  Any = false;
}

bool StoreProperty(TPropertyRecord &Record, int32_t NameID, const char *Value) {
  // A linear search. When one object has two rows with the same NameID, the later row overwrites
  // the field.
  const TPropertyField *Row =
      std::find_if(std::begin(kPropertyFields), std::end(kPropertyFields),
                   [NameID](const TPropertyField &F) { return F.NameID == NameID; });
  if (Row == std::end(kPropertyFields))
    return false;
  char(&Out)[kPropertyValueSize] = Record.*Row->Field;
  switch (Row->Form) {
  case TForm::Copy:
    CopyText(Out, Value);
    break;
  case TForm::Pad11:
    PadValue(Out, Value, 11, 2);
    break;
  case TForm::Pad8:
    PadValue(Out, Value, 8, 1);
    break;
  case TForm::Hex5: {
    // The first five bytes of the value, zero bytes behind a shorter one.
    char First[5] = {};
    // A value shorter than five bytes leaves zero bytes behind it; sizeof Out below is the field's
    // full 256 because Out refers to the array.
    std::memcpy(First, Value, strnlen(Value, sizeof First));
    HexText(First, sizeof First, Out, sizeof Out);
    return true; // from the raw bytes
  }
  }
  // This step runs only for the Copy and Pad forms; the Hex5 case returns first, because its hex
  // text holds no separators.
  BlankSeparators(Out);
  return true;
}

TPropertyLines::TPropertyLines(TPropertyReader &Props, int32_t Volume)
    : Props(Props), Volume(Volume) {
  // The first Derive must start from empty fields; each Derive then clears the record again after
  // formatting.
  Record.Clear();
  SavedGroupValue.reserve(kPropertyValueSize);
}

TPropertyFailure TPropertyLines::Derive(const TObjectRow &Row, const TObjectPage &Page,
                                        TIndexLineParts &Parts) {
  TPropertyFailure Failed;
  Failed.Query = Props.Read(Row.otKey, Page, Rows, Failed.Fetch);
  // Unknown holds only this object's NameIDs, which Prepare reads right after the call.
  Unknown.clear();
  for (const TPropertyRow &Property : Rows) {
    // Any is set for every row, known or not, so an object whose rows are all unknown still takes
    // part in the group carry.
    Record.Any = true;
    if (!StoreProperty(Record, Property.NameID, Property.Value))
      Unknown.push_back(Property.NameID);
  }
  // The carry has to run after all rows are stored, so that 2075 and 2093 hold their final values,
  // and before formatting, so that the line shows the carried 2093.
  if (CarryGroupValue(Record, SavedGroupValue))
    ++PropCnt;
  FormatLineParts(Parts, Row, Volume, Record);
  Record.Clear();
  return Failed;
}

void TPropertyLines::Prepare(const TObjectRow &Row, const TObjectPage &Page, TIndexLineParts &Parts,
                             std::vector<std::string> &Messages) {
  TPropertyFailure Failed = Derive(Row, Page, Parts);
  // Messages come in this order: a failed query, then the unknown-property notes, then a failed
  // fetch.
  if (Failed.Query != 0)
    ReportFailedQuery(Failed.Query, Messages);
  for (int32_t NameID : Unknown)
    if (++UNKN <= kMessageCap)
      Messages.push_back(MessageText("NOTE: Unknown Property, NameID=%d", NameID));
  // Properties lost halfway count as a failed query.
  if (Failed.Fetch != 0)
    ReportFailedQuery(Failed.Fetch, Messages);
}

void TPropertyLines::ReportFailedQuery(int32_t Code, std::vector<std::string> &Messages) {
  // The counter keeps growing past the cap, so FailedQueries gives the total; query and fetch
  // failures share it.
  if (++FailedQueries > kMessageCap)
    return;
  Messages.push_back(MessageText("Error: SQL: Select Key properties: E=%d", Code));
  Messages.push_back(MessageText("... SQLErr=%s", Props.ErrorText()));
}

bool CarryGroupValue(TPropertyRecord &Record, std::string &SavedGroupValue) {
  if (!Record.Any)
    return false;
  // Example: an object with 2075 "1" and 2093 "G7" saves "G7". A later object that has rows and
  // any other 2075 then shows "G7" as its 2093, even if it had its own.
  if (std::strcmp(Record.P2075, "1") == 0)
    SavedGroupValue.assign(Record.P2093);
  else
    CopyText(Record.P2093, SavedGroupValue.c_str());
  return true;
}

void FormatLineParts(TIndexLineParts &Parts, const TObjectRow &Row, int32_t Volume,
                     const TPropertyRecord &R) {
  char Key[40];
  HexText(Row.otKey, sizeof Row.otKey, Key, sizeof Key);
  char Time[kFileTimeTextSize];
  BlobTimeDigits(Row.otBlobTime, Time);
  // Before opens with "|" because the path comes ahead of it, and ends with "|" because the class
  // follows.
  FormatInto(Parts.Before, "|%d|%s|%s|", Volume, Key, R.P2049);
  FormatInto(Parts.After, "|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", Time, R.P1029, R.P2068, R.P2048,
             R.P2062, R.P2070, R.P2082, R.P2093, R.P2075, R.P2094);
}

void FormatIndexLine(std::string &Line, const char *RelativePath, const TExportedAs &As,
                     const TIndexLineParts &Parts) {
  char Numbers[32];
  // With 32-bit ints, two %d values and the bar take at most 23 characters, so nothing is cut and
  // Length is the exact count.
  int Length = std::snprintf(Numbers, sizeof Numbers, "%d|%d", As.Class, As.Size);
  Line.assign(RelativePath);
  Line += Parts.Before;
  Line.append(Numbers, static_cast<size_t>(Length));
  Line += Parts.After;
}

bool WriteIndexLine(CFile &Index, std::string &Line, const char *RelativePath,
                    const TExportedAs &As, const TIndexLineParts &Parts, std::string &Failure) {
  FormatIndexLine(Line, RelativePath, As, Parts);
  LineFeedsToCrLf(Line);
  // A line the file did not take whole is a lost line: the run must not
  // report the volume complete.
  const char *Next = Line.data();
  size_t Left = Line.size();
  while (Left > 0) {
    int64_t Count = Index.Write(Next, static_cast<uint32_t>(Left));
    // A short write moves on with the rest. A write of zero bytes counts as a full device, and a
    // negative result takes the file's status.
    if (Count <= 0) {
      FormatInto(Failure, "Write csv file failed, E=%s",
                 DescribeStatus(Count < 0 ? Index.status : kStatusDeviceFull));
      return false;
    }
    Next += Count;
    Left -= static_cast<size_t>(Count);
  }
  return true;
}

// Examples: "a||c|" gives "a", "", "c"; "a|b" gives "a", "b"; an empty line gives no fields.
std::vector<std::string_view> SplitIndexFields(std::string_view Line) {
  std::vector<std::string_view> Fields;
  size_t From = 0;
  for (size_t Bar; (Bar = Line.find('|', From)) != std::string_view::npos; From = Bar + 1)
    Fields.push_back(Line.substr(From, Bar - From));
  if (From < Line.size())
    Fields.push_back(Line.substr(From)); // text behind the last "|"
  return Fields;
}

TIndexReader::~TIndexReader() {
  if (File != kNoHandle)
    Os.Close(File);
}

bool TIndexReader::Open(const std::string &Path, char *Buffer, size_t Size) {
  // Buffer is kept, not copied, so it must outlive the reader; Data and Capacity are set even when
  // the open fails.
  File = OpenRegularFile(Path.c_str());
  Data = Buffer;
  Capacity = Size;
  return File != kNoHandle;
}

bool TIndexReader::Next(std::string &Line, TEnd &End, bool &TooLong) {
  Line.clear();
  TooLong = false;
  for (;;) {
    if (Pos == Len && !Fill()) {
      End = TEnd::None;
      // At the end of the file, a last line without a line feed is still returned, with End None.
      return !Line.empty() || TooLong;
    }
    const char *Start = Data + Pos;
    const char *Feed = static_cast<const char *>(std::memchr(Start, '\n', Len - Pos));
    size_t Count = Feed ? static_cast<size_t>(Feed - Start) : Len - Pos;
    Keep(Line, Start, Count, TooLong);
    Pos += Count;
    if (Feed) {
      ++Pos;
      // When a line was cut, its last kept character is not the line's real end, so a CR there
      // stays in the line.
      bool Cr = !Line.empty() && Line.back() == '\r' && !TooLong;
      if (Cr)
        Line.pop_back();
      End = Cr ? TEnd::CrLf : TEnd::Lf;
      return true;
    }
  }
}

void TIndexReader::Keep(std::string &Line, const char *Start, size_t Count, bool &TooLong) {
  // Room is what is left below the limit, and the min keeps it from going below zero. With Line at
  // 65530 and Count 10, Room is 6: six characters are kept and TooLong is set.
  size_t Room = kMaxIndexLineLength - std::min(Line.size(), kMaxIndexLineLength);
  if (Count > Room)
    TooLong = true;
  Line.append(Start, std::min(Count, Room));
}

bool TIndexReader::Fill() {
  int64_t Got = Os.Read(File, Data, static_cast<uint32_t>(Capacity));
  // A failed read also ends the reading, as the end of the file does; ReadFailed is what tells the
  // two apart.
  if (Got < 0)
    Failed = true;
  Pos = 0;
  Len = Got > 0 ? static_cast<size_t>(Got) : 0;
  return Len > 0;
}
