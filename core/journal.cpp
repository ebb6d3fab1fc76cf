//===- core/journal.cpp - The run journal: one line per volume run --------===//

#include "core/journal.h"

#include "os/cfile.h"
#include "os/service.h"
#include "os/status.h"
#include "os/text.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr TRunOutcomeName kRunOutcomes[] = {
    {TRunOutcome::Complete, "complete",
     "every object exported, on disk, and the count recorded in [ExportedVolumes]"},
    {TRunOutcome::Failed, "failed", "a failure ended the run; the message says which"},
    {TRunOutcome::Aborted, "aborted",
     "stopped by the operator (window closed with Yes, Ctrl-C) after the object in hand"},
    {TRunOutcome::Partial, "partial",
     "every object exported but those that could not be read, listed in the volume's "
     "failed file; no count recorded"},
};

// Keys and words are a few bytes: compared in line.
bool Same(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (A[I] != B[I])
      return false;
  return true;
}

template <typename T> struct TName {
  T Value;
  const char *Name;
};

constexpr TName<TVerifyVerdict> kVerdicts[] = {
    {TVerifyVerdict::Clean, "clean"},
    {TVerifyVerdict::Findings, "findings"},
    {TVerifyVerdict::Failed, "failed"},
};

constexpr TName<TVerifyCheck> kChecks[] = {
    {TVerifyCheck::Catalogue, "catalogue"},
    {TVerifyCheck::Manifest, "manifest"},
};

constexpr TName<TJournalRun> kRuns[] = {
    {TJournalRun::Export, "export"},
    {TJournalRun::Verify, "verify"},
};

template <typename T, size_t N> const char *NameOf(const TName<T> (&Table)[N], T Value) {
  for (const TName<T> &Row : Table)
    if (Row.Value == Value)
      return Row.Name;
  return "";
}

template <typename T, size_t N>
bool ValueOf(const TName<T> (&Table)[N], std::string_view Name, T &Value) {
  for (const TName<T> &Row : Table)
    if (Same(Name, Row.Name)) {
      Value = Row.Value;
      return true;
    }
  return false;
}

// The journal is read this much at a time.
constexpr uint32_t kReadPiece = uint32_t{1} << 20;
// Where a record starts: a line that holds the torn start of one record and
// a whole one after it is read from here.
constexpr std::string_view kRecordStart = "{\"run\":";

//===--- Writing --------------------------------------------------------===//

// Length of the UTF-8 sequence at Text[At], 0 when none is there.
size_t Utf8Length(std::string_view Text, size_t At) {
  const auto Byte = [&](size_t I) { return static_cast<unsigned char>(Text[I]); };
  unsigned char Lead = Byte(At);
  size_t Length = Lead >= 0xF0 && Lead <= 0xF4 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC2 ? 2 : 0;
  if (Lead >= 0xF5 || Length == 0 || At + Length > Text.size())
    return 0;
  for (size_t I = 1; I < Length; ++I)
    if ((Byte(At + I) & 0xC0) != 0x80)
      return 0;
  return Length;
}

bool IsUtf8(std::string_view Text) {
  for (size_t At = 0; At < Text.size();) {
    if (static_cast<unsigned char>(Text[At]) < 0x80) {
      ++At;
      continue;
    }
    size_t Length = Utf8Length(Text, At);
    if (Length == 0)
      return false;
    At += Length;
  }
  return true;
}

void AppendCodePoint(std::string &Out, uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// A JSON string of Text: UTF-8 as it is, any other text a character a byte.
void AppendString(std::string &Out, std::string_view Text) {
  const bool Utf8 = IsUtf8(Text);
  Out += '"';
  for (char C : Text) {
    unsigned char Byte = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += C;
    } else if (Byte < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04x", Byte);
      Out += Escape;
    } else if (Byte >= 0x80 && !Utf8) {
      AppendCodePoint(Out, Byte);
    } else {
      Out += C;
    }
  }
  Out += '"';
}

void AppendField(std::string &Out, const char *Key) {
  Out += Out.size() == 1 ? "\"" : ",\"";
  Out += Key;
  Out += "\":";
}

void StringField(std::string &Out, const char *Key, std::string_view Text) {
  AppendField(Out, Key);
  AppendString(Out, Text);
}

void NumberField(std::string &Out, const char *Key, int64_t Number) {
  AppendField(Out, Key);
  Out += std::to_string(Number);
}

void BoolField(std::string &Out, const char *Key, bool Value) {
  AppendField(Out, Key);
  Out += Value ? "true" : "false";
}

//===--- Reading --------------------------------------------------------===//

// A flat JSON object, read a member at a time. Keys and the texts of
// words and times are handed out as views: into the line where they hold no
// escape, as the writer makes them, and otherwise into the scanner's own
// buffer, valid until the next such text. A member's text is decoded
// straight into its string.
class TObjectScanner {
public:
  explicit TObjectScanner(std::string_view Text)
      : At(Text.data()), End(Text.data() + Text.size()) {}

  bool Open() {
    Blanks();
    return Take('{');
  }
  // The next member's key, or false at the closing brace (Closed) or on
  // anything else. Expected is the key the writer puts here, taken whole
  // when it is the one.
  bool NextKey(std::string_view Expected, std::string_view &Key, bool &Closed) {
    Blanks();
    Closed = Take('}');
    if (Closed)
      return false;
    if (!First && !Take(','))
      return false;
    First = false;
    Blanks();
    if (Quoted(Expected))
      Key = Expected;
    else if (!String(Key))
      return false;
    Blanks();
    if (!Take(':'))
      return false;
    Blanks();
    return true;
  }
  bool AtEnd() {
    Blanks();
    return At == End;
  }

  // W just as it stands, no blanks before it.
  bool Word(std::string_view W) {
    if (static_cast<size_t>(End - At) < W.size() || !Same(std::string_view(At, W.size()), W))
      return false;
    At += W.size();
    return true;
  }
  bool String(std::string_view &Out);
  bool String(std::string &Out);
  bool Number(int64_t &Out);
  bool Bool(bool &Out);
  bool Skip();

private:
  void Blanks() {
    while (At < End && (*At == ' ' || *At == '\t' || *At == '\r'))
      ++At;
  }
  bool Take(char C) {
    if (At < End && *At == C) {
      ++At;
      return true;
    }
    return false;
  }
  // W in quotes, as the text at At holds it when it has no escape.
  bool Quoted(std::string_view W) {
    if (static_cast<size_t>(End - At) < W.size() + 2 || At[0] != '"' || At[W.size() + 1] != '"' ||
        !Same(std::string_view(At + 1, W.size()), W))
      return false;
    At += W.size() + 2;
    return true;
  }
  // The plain run of a text from At: up to its closing quote or an escape.
  std::string_view Plain() {
    const char *From = At;
    while (At < End && *At != '"' && *At != '\\')
      ++At;
    return {From, static_cast<size_t>(At - From)};
  }
  bool Decode(std::string &Out);
  bool Hex4(uint32_t &Code);

  const char *At;
  const char *End;
  bool First = true;
  std::string Decoded; // the last view's text that held escapes
};

bool TObjectScanner::Hex4(uint32_t &Code) {
  if (End - At < 4)
    return false;
  auto [Stop, Error] = std::from_chars(At, At + 4, Code, 16);
  if (Error != std::errc() || Stop != At + 4)
    return false;
  At += 4;
  return true;
}

bool TObjectScanner::String(std::string_view &Out) {
  if (!Take('"'))
    return false;
  const char *From = At;
  Out = Plain();
  if (Take('"'))
    return true;
  At = From;
  Decoded.clear();
  if (!Decode(Decoded))
    return false;
  Out = Decoded;
  return true;
}

bool TObjectScanner::String(std::string &Out) {
  Out.clear();
  return Take('"') && Decode(Out);
}

// The rest of a text, its escapes decoded, appended to Out; At is past its
// closing quote after.
bool TObjectScanner::Decode(std::string &Out) {
  for (;;) {
    Out.append(Plain());
    if (At == End)
      return false;
    if (*At++ == '"')
      return true;
    if (At == End)
      return false;
    const char E = *At++;
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    if (size_t I = kFrom.find(E); I != std::string_view::npos) {
      Out += kTo[I];
      continue;
    }
    uint32_t Code = 0;
    if (E != 'u' || !Hex4(Code))
      return false;
    if (Code >= 0xD800 && Code < 0xDC00) {
      uint32_t Low = 0;
      if (!Take('\\') || !Take('u') || !Hex4(Low) || Low < 0xDC00 || Low >= 0xE000)
        return false;
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
    }
    AppendCodePoint(Out, Code);
  }
}

bool TObjectScanner::Number(int64_t &Out) {
  const char *Stop = At;
  while (Stop < End && (*Stop == '-' || (*Stop >= '0' && *Stop <= '9')))
    ++Stop;
  auto [Parsed, Error] = std::from_chars(At, Stop, Out);
  if (Error != std::errc() || Parsed != Stop)
    return false;
  At = Stop;
  return true;
}

bool TObjectScanner::Bool(bool &Out) {
  if (Word("true"))
    return Out = true, true;
  if (Word("false"))
    return Out = false, true;
  return false;
}

// A value of a key this reader does not know: a string, a number, a truth
// value or null (the journal writes no nested values).
bool TObjectScanner::Skip() {
  std::string_view Ignored;
  int64_t Whole = 0;
  bool Truth = false;
  if (At < End && *At == '"')
    return String(Ignored);
  if (Word("null") || Bool(Truth))
    return true;
  if (Number(Whole)) {
    // A fraction or an exponent of a number this reader has no use for.
    while (At < End && std::string_view("0123456789.eE+-").find(*At) != std::string_view::npos)
      ++At;
    return true;
  }
  return false;
}

// The members this reader knows, by their keys in the journal.
enum class TMember {
  Run,
  Volume,
  Start,
  End,
  Host,
  Pid,
  FrontEnd,
  ExportDir,
  Message,
  Objects,
  Exported,
  Bytes,
  Manifest,
  Findings,
  Check,
  Outcome,
  Unknown
};
// In the order the journal's lines hold them (an export's members, then a
// verification's), so that the member after the one read last is tried
// first.
constexpr struct {
  std::string_view Key;
  TMember Member;
} kMembers[] = {
    {"run", TMember::Run},
    {"volume", TMember::Volume},
    {"start", TMember::Start},
    {"end", TMember::End},
    {"host", TMember::Host},
    {"pid", TMember::Pid},
    {"front_end", TMember::FrontEnd},
    {"export_dir", TMember::ExportDir},
    {"outcome", TMember::Outcome},
    {"objects", TMember::Objects},
    {"exported", TMember::Exported},
    {"bytes", TMember::Bytes},
    {"manifest", TMember::Manifest},
    {"message", TMember::Message},
    {"check", TMember::Check},
    {"findings", TMember::Findings},
};
constexpr size_t kMemberCount = std::size(kMembers);

// The member of Key; Next is where the search starts, and after it the
// place of the one after it.
TMember MemberOf(std::string_view Key, size_t &Next) {
  // The key the scanner took as the expected one is the table's own text.
  if (const size_t I = Next % kMemberCount; Key.data() == kMembers[I].Key.data()) {
    Next = I + 1;
    return kMembers[I].Member;
  }
  for (size_t Tried = 0; Tried < kMemberCount; ++Tried) {
    const size_t I = (Next + Tried) % kMemberCount;
    if (Same(kMembers[I].Key, Key)) {
      Next = I + 1;
      return kMembers[I].Member;
    }
  }
  return TMember::Unknown;
}

// One member's value into Entry; unknown keys are passed over, so that a
// later writer may add fields.
bool ReadMember(TObjectScanner &S, TMember Member, TJournalEntry &E, bool &HasRun, bool &HasEnd) {
  int64_t Number = 0;
  std::string_view Text;
  switch (Member) {
  case TMember::Run:
    return S.String(Text) && (HasRun = ValueOf(kRuns, Text, E.Run));
  case TMember::Volume:
    return S.Number(E.Volume);
  case TMember::Start:
    return S.String(Text) && ParseUtcTime(Text, E.StartMs);
  case TMember::End:
    return S.String(Text) && (HasEnd = ParseUtcTime(Text, E.EndMs));
  case TMember::Host:
    return S.String(E.Host);
  case TMember::Pid:
    return S.Number(E.Pid);
  case TMember::FrontEnd:
    return S.String(E.FrontEnd);
  case TMember::ExportDir:
    return S.String(E.ExportDir);
  case TMember::Message:
    return S.String(E.Message);
  case TMember::Objects:
    return S.Number(E.Objects);
  case TMember::Exported:
    return S.Number(E.Exported);
  case TMember::Bytes:
    return S.Number(Number) && Number >= 0 && (E.Bytes = static_cast<uint64_t>(Number), true);
  case TMember::Manifest:
    return S.Bool(E.Manifest);
  case TMember::Findings:
    return S.Number(E.Findings);
  case TMember::Check:
    return S.String(Text) && ValueOf(kChecks, Text, E.Check);
  case TMember::Outcome: {
    if (!S.String(Text))
      return false;
    // The word is read for both kinds; the run's kind decides which counts.
    bool Known = ValueOf(kVerdicts, Text, E.Verdict);
    for (const TRunOutcomeName &Row : kRunOutcomes)
      if (Same(Text, Row.Name)) {
        E.Outcome = Row.Outcome;
        Known = true;
      }
    return Known;
  }
  case TMember::Unknown:
    break;
  }
  return S.Skip();
}

// Entry as a new one, its texts keeping their space for the next line.
void Blank(TJournalEntry &Entry) {
  std::string *Texts[] = {&Entry.Host, &Entry.FrontEnd, &Entry.ExportDir, &Entry.Message};
  std::string Kept[std::size(Texts)];
  for (size_t I = 0; I < std::size(Texts); ++I)
    Kept[I] = std::move(*Texts[I]);
  Entry = TJournalEntry{};
  for (size_t I = 0; I < std::size(Texts); ++I) {
    *Texts[I] = std::move(Kept[I]);
    Texts[I]->clear();
  }
}

bool ParseRecord(std::string_view Line, TJournalEntry &Entry) {
  Blank(Entry);
  TObjectScanner S(Line);
  if (!S.Open())
    return false;
  std::string_view Key;
  size_t Next = 0;
  bool HasRun = false, HasEnd = false, Closed = false;
  // A record names each member once: one named twice is no record, so
  // that its head (ParseJournalHead) and its whole always agree.
  uint32_t Seen = 0;
  while (S.NextKey(kMembers[Next % kMemberCount].Key, Key, Closed)) {
    const TMember Member = MemberOf(Key, Next);
    const uint32_t Bit = Member == TMember::Unknown ? 0 : uint32_t{1} << static_cast<int>(Member);
    if ((Seen & Bit) != 0 || !ReadMember(S, Member, Entry, HasRun, HasEnd))
      return false;
    Seen |= Bit;
  }
  return Closed && S.AtEnd() && HasRun && HasEnd;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned YearOfEra = static_cast<unsigned>(Y - Era * 400);
  const unsigned DayOfYear = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + static_cast<int64_t>(DayOfEra) - 719468;
}

// The civil date of a day since 1970-01-01: the reverse of DaysFromCivil.
void CivilFromDays(int64_t Days, int64_t &Year, unsigned &Month, unsigned &Day) {
  Days += 719468;
  const int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const unsigned DayOfEra = static_cast<unsigned>(Days - Era * 146097);
  const unsigned YearOfEra =
      (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const unsigned DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const unsigned MonthFromMarch = (5 * DayOfYear + 2) / 153;
  Day = DayOfYear - (153 * MonthFromMarch + 2) / 5 + 1;
  Month = MonthFromMarch < 10 ? MonthFromMarch + 3 : MonthFromMarch - 9;
  Year = static_cast<int64_t>(YearOfEra) + Era * 400 + (Month <= 2);
}

std::string HostName() {
  char Name[256] = {};
  if (::gethostname(Name, sizeof Name - 1) != 0)
    return "";
  return Name;
}

} // namespace

bool ParseJournalHead(std::string_view Line, TJournalHead &Head) {
  // A second record's start is a torn record's line, read whole. Texts
  // cannot hold one: their quotes are escaped.
  if (Line.find(kRecordStart, 1) != std::string_view::npos)
    return false;
  // {"run":"export","volume":7,"start":"<time>","end":"<time>",... and no
  // other spelling. The start is stepped over: a line whose start is no
  // time is no record, which the whole line says.
  TObjectScanner S(Line);
  std::string_view Run, Start, End;
  return S.Word(kRecordStart) && S.String(Run) && ValueOf(kRuns, Run, Head.Run) &&
         S.Word(",\"volume\":") && S.Number(Head.Volume) && S.Word(",\"start\":") &&
         S.String(Start) && S.Word(",\"end\":") && S.String(End) && ParseUtcTime(End, Head.EndMs) &&
         S.Word(",");
}

std::span<const TRunOutcomeName> RunOutcomes() { return kRunOutcomes; }

const char *RunOutcomeName(TRunOutcome Outcome) {
  for (const TRunOutcomeName &Row : kRunOutcomes)
    if (Row.Outcome == Outcome)
      return Row.Name;
  return "";
}

const char *VerifyVerdictName(TVerifyVerdict Verdict) { return NameOf(kVerdicts, Verdict); }

const char *VerifyCheckName(TVerifyCheck Check) { return NameOf(kChecks, Check); }

std::string JournalLine(const TJournalEntry &E) {
  std::string Out = "{";
  Out.reserve(384);
  StringField(Out, "run", NameOf(kRuns, E.Run));
  NumberField(Out, "volume", E.Volume);
  StringField(Out, "start", UtcTimeText(E.StartMs));
  StringField(Out, "end", UtcTimeText(E.EndMs));
  StringField(Out, "host", E.Host);
  NumberField(Out, "pid", E.Pid);
  StringField(Out, "front_end", E.FrontEnd);
  StringField(Out, "export_dir", E.ExportDir);
  if (E.Run == TJournalRun::Export) {
    StringField(Out, "outcome", RunOutcomeName(E.Outcome));
    NumberField(Out, "objects", E.Objects);
    NumberField(Out, "exported", E.Exported);
    NumberField(Out, "bytes", static_cast<int64_t>(E.Bytes));
    BoolField(Out, "manifest", E.Manifest);
  } else {
    StringField(Out, "check", VerifyCheckName(E.Check));
    StringField(Out, "outcome", VerifyVerdictName(E.Verdict));
    NumberField(Out, "objects", E.Objects);
    NumberField(Out, "findings", E.Findings);
  }
  StringField(Out, "message", E.Message);
  Out += "}\n";
  return Out;
}

bool ParseJournalLine(std::string_view Line, TJournalEntry &Entry) {
  if (ParseRecord(Line, Entry))
    return true;
  // A torn record that the next writer's line continued: the whole record
  // is the last one that starts on the line.
  size_t Start = Line.rfind(kRecordStart);
  return Start != std::string_view::npos && Start > 0 && ParseRecord(Line.substr(Start), Entry);
}

int64_t UtcNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string UtcTimeText(int64_t Ms) {
  constexpr int64_t kDayMs = 86400000;
  const int64_t Days = Ms >= 0 ? Ms / kDayMs : (Ms - kDayMs + 1) / kDayMs;
  const int64_t OfDay = Ms - Days * kDayMs;
  int64_t Year = 0;
  unsigned Month = 0, Day = 0;
  CivilFromDays(Days, Year, Month, Day);
  const int64_t Parts[] = {
      Year, Month, Day, OfDay / 3600000, OfDay / 60000 % 60, OfDay / 1000 % 60, OfDay % 1000};
  if (Year < 0 || Year > 9999) {
    char Text[96];
    std::snprintf(Text, sizeof Text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(Parts[0]), static_cast<long long>(Parts[1]),
                  static_cast<long long>(Parts[2]), static_cast<long long>(Parts[3]),
                  static_cast<long long>(Parts[4]), static_cast<long long>(Parts[5]),
                  static_cast<long long>(Parts[6]));
    return Text;
  }
  // Each part's digits, written from its last place back.
  static constexpr size_t kEnds[] = {4, 7, 10, 13, 16, 19, 23};
  static constexpr size_t kWidths[] = {4, 2, 2, 2, 2, 2, 3};
  std::string Text = "0000-00-00T00:00:00.000Z";
  for (size_t I = 0; I < std::size(Parts); ++I) {
    int64_t Value = Parts[I];
    for (size_t Place = 0; Place < kWidths[I]; ++Place, Value /= 10)
      Text[kEnds[I] - 1 - Place] = static_cast<char>('0' + Value % 10);
  }
  return Text;
}

bool ParseUtcTime(std::string_view Text, int64_t &Ms) {
  // "yyyy-mm-ddThh:mm:ss": the marks between the parts, then each part's
  // two digits (the year's four as two pairs).
  static constexpr struct {
    size_t At;
    char Mark;
  } kMarks[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}};
  static constexpr size_t kPairs[] = {0, 2, 5, 8, 11, 14, 17};
  constexpr size_t kLength = 19;
  if (Text.size() < kLength)
    return false;
  for (const auto &M : kMarks)
    if (Text[M.At] != M.Mark)
      return false;
  int64_t Pair[std::size(kPairs)];
  for (size_t I = 0; I < std::size(kPairs); ++I) {
    const unsigned High = static_cast<unsigned char>(Text[kPairs[I]]) - '0';
    const unsigned Low = static_cast<unsigned char>(Text[kPairs[I] + 1]) - '0';
    if (High > 9 || Low > 9)
      return false;
    Pair[I] = High * 10 + Low;
  }
  const int64_t Y = Pair[0] * 100 + Pair[1], Mo = Pair[2], D = Pair[3], H = Pair[4], Mi = Pair[5],
                S = Pair[6];
  size_t At = kLength;
  int64_t Millis = 0;
  if (At < Text.size() && Text[At] == '.') {
    // Milliseconds: the first three digits of the fraction count.
    size_t End = At + 1;
    while (End < Text.size() && Text[End] >= '0' && Text[End] <= '9')
      ++End;
    if (End == At + 1)
      return false;
    for (size_t I = At + 1; I < At + 4; ++I)
      Millis = Millis * 10 + (I < End ? Text[I] - '0' : 0);
    At = End;
  }
  std::string_view Zone = Text.substr(At);
  if (!Same(Zone, "Z") && !Same(Zone, "+00:00"))
    return false;
  if (Mo < 1 || Mo > 12 || D < 1 || D > 31 || H > 23 || Mi > 59 || S > 60)
    return false;
  const int64_t Days = DaysFromCivil(Y, static_cast<unsigned>(Mo), static_cast<unsigned>(D));
  Ms = ((Days * 24 + H) * 60 + Mi) * 60000 + S * 1000 + Millis;
  return true;
}

namespace {

// Opens the journal at Path to read. A journal that does not exist yet is
// an empty one: 0, and File stays kNoHandle.
Status OpenToRead(const std::string &Path, OsHandle &File) {
  File = Os.Open(Path.c_str(), "R");
  if (File != kNoHandle)
    return kOk;
  const Status Reason = Os.LastError();
  return Reason == kStatusFileNotFound ? kOk : Reason;
}

// The start of the first line that begins at or after Position: just past
// the next LF, or the end of the file when none follows.
Status LineStart(OsHandle File, int64_t Size, int64_t Position, int64_t &Start) {
  if (Position == 0) {
    Start = 0;
    return kOk;
  }
  char Piece[4096];
  // The LF that ends the line holding Position - 1.
  for (Start = Position - 1; Start < Size;) {
    int64_t Got = Os.ReadAt(File, Piece, sizeof Piece, Start);
    if (Got < 0)
      return Os.LastError();
    if (Got == 0)
      break;
    const std::string_view Text(Piece, static_cast<size_t>(Got));
    if (size_t Lf = Text.find('\n'); Lf != std::string_view::npos) {
      Start += static_cast<int64_t>(Lf) + 1;
      return kOk;
    }
    Start += Got;
  }
  Start = Size;
  return kOk;
}

// One part: the lines that begin from From up to To (the end of the file
// when To is negative), handed to Line in their order with their offsets.
Status ReadPart(OsHandle File, int64_t From, int64_t To,
                const std::function<void(int64_t, std::string_view)> &Line) {
  std::vector<char> Piece(kReadPiece);
  std::string Carry;   // a line begun in the piece before
  int64_t CarryAt = 0; // where it begins
  for (int64_t At = From; To < 0 || At < To;) {
    const uint32_t Want =
        To < 0 ? kReadPiece : static_cast<uint32_t>(std::min<int64_t>(kReadPiece, To - At));
    const int64_t Got = Os.ReadAt(File, Piece.data(), Want, At);
    if (Got < 0)
      return Os.LastError();
    if (Got == 0)
      break;
    const int64_t PieceAt = At;
    At += Got;
    std::string_view Text(Piece.data(), static_cast<size_t>(Got));
    size_t Begin = 0;
    for (size_t End; (End = Text.find('\n', Begin)) != std::string_view::npos; Begin = End + 1) {
      if (Carry.empty()) {
        Line(PieceAt + static_cast<int64_t>(Begin), Text.substr(Begin, End - Begin));
      } else {
        Carry.append(Text.substr(Begin, End - Begin));
        Line(CarryAt, Carry);
        Carry.clear();
      }
    }
    if (Carry.empty())
      CarryAt = PieceAt + static_cast<int64_t>(Begin);
    Carry.append(Text.substr(Begin));
  }
  // What is left after the last LF is the torn end of a writer that was
  // killed (a part ends just after an LF, so only the last part has one):
  // no line.
  return kOk;
}

// Lines read at given offsets through a piece of the file held in memory.
class TLinesAt {
public:
  explicit TLinesAt(OsHandle File) : File(File), Piece(kReadPiece) {}

  // The line that begins at Offset, without its LF; Found is false when no
  // LF ends it.
  Status Line(int64_t Offset, std::string_view &Text, bool &Found) {
    while (!(Found = Holds(Offset, Text))) {
      // Read from the line's start; a line longer than a piece reads a
      // piece twice its size.
      if (Offset == At && Held == Piece.size())
        Piece.resize(Piece.size() * 2);
      else if (Offset == At && Held > 0)
        return kOk; // the end of the file, and no LF
      const int64_t Got =
          Os.ReadAt(File, Piece.data(), static_cast<uint32_t>(Piece.size()), Offset);
      if (Got < 0)
        return Os.LastError();
      At = Offset;
      Held = static_cast<size_t>(Got);
      if (Got == 0)
        return kOk;
    }
    return kOk;
  }

private:
  bool Holds(int64_t Offset, std::string_view &Text) const {
    if (Offset < At || Offset >= At + static_cast<int64_t>(Held))
      return false;
    const std::string_view Rest(Piece.data() + (Offset - At),
                                Held - static_cast<size_t>(Offset - At));
    const size_t Lf = Rest.find('\n');
    if (Lf == std::string_view::npos)
      return false;
    Text = Rest.substr(0, Lf);
    return true;
  }

  OsHandle File;
  std::vector<char> Piece;
  int64_t At = -1; // where the piece held begins
  size_t Held = 0;
};

} // namespace

Status ReadJournal(const std::string &Path,
                   const std::function<void(const TJournalEntry &)> &Each) {
  TJournalEntry Entry;
  return ReadJournalLines(Path, 1, [&](unsigned, int64_t, std::string_view Line) {
    if (ParseJournalLine(Line, Entry))
      Each(Entry);
  });
}

Status ReadJournalLines(const std::string &Path, unsigned Parts,
                        const std::function<void(unsigned, int64_t, std::string_view)> &Each) {
  OsHandle File = kNoHandle;
  if (Status Code = OpenToRead(Path, File); Code != kOk || File == kNoHandle)
    return Code;
  const int64_t Size = std::max<int64_t>(Os.Size(File), 0);
  Parts = static_cast<unsigned>(
      std::clamp<int64_t>(Size / kJournalPartMin, 1, std::max<unsigned>(Parts, 1)));
  // Where each part begins: a line's start. The last part reads on to the
  // end, lines appended meanwhile included.
  std::vector<int64_t> Starts(Parts + 1, -1);
  Status Result = kOk;
  for (unsigned P = 0; P < Parts && Result == kOk; ++P)
    Result = LineStart(File, Size, Size / Parts * P, Starts[P]);
  std::vector<Status> Results(Parts, kOk);
  const auto Read = [&](unsigned P) {
    Results[P] = ReadPart(File, Starts[P], Starts[P + 1],
                          [&](int64_t Offset, std::string_view Line) { Each(P, Offset, Line); });
  };
  if (Result == kOk) {
    std::vector<std::thread> Others;
    std::vector<unsigned> Here = {0}; // the parts read on this thread
    for (unsigned P = 1; P < Parts; ++P) {
      try {
        Others.emplace_back(Read, P);
      } catch (const std::system_error &) {
        Here.push_back(P); // no thread to be had
      }
    }
    for (unsigned P : Here)
      Read(P);
    for (std::thread &T : Others)
      T.join();
    for (Status Code : Results)
      if (Result == kOk)
        Result = Code;
  }
  Os.Close(File);
  return Result;
}

Status ReadJournalLinesAt(const std::string &Path, std::span<const int64_t> Offsets,
                          const std::function<void(int64_t, std::string_view)> &Each) {
  if (Offsets.empty())
    return kOk;
  OsHandle File = kNoHandle;
  if (Status Code = OpenToRead(Path, File); Code != kOk || File == kNoHandle)
    return Code;
  TLinesAt Lines(File);
  Status Result = kOk;
  for (int64_t Offset : Offsets) {
    std::string_view Line;
    bool Found = false;
    if ((Result = Lines.Line(Offset, Line, Found)) != kOk)
      break;
    if (Found)
      Each(Offset, Line);
  }
  Os.Close(File);
  return Result;
}

TRunJournal::TRunJournal(TMessageSink &Sink, std::string Path)
    : Sink(Sink), Path(std::move(Path)), Host(HostName()) {}

bool TRunJournal::Append(TJournalEntry Entry) {
  if (!Enabled)
    return false;
  Entry.Host = Host;
  Entry.Pid = static_cast<int64_t>(::getpid());
  Entry.FrontEnd = FrontEnd;
  const std::string Line = JournalLine(Entry);
  // One write of the whole line in append mode: lines of writers that end
  // at once never mix.
  CFile File;
  Status Code = File.Open(Path.c_str(), "+WA");
  if (Code == kOk && File.Write(Line.data(), static_cast<uint32_t>(Line.size())) !=
                         static_cast<int64_t>(Line.size()))
    Code = File.status != kOk ? File.status : kStatusDeviceFull;
  File.Close();
  if (Code == kOk)
    return true;
  if (!FailureShown) {
    FailureShown = true;
    std::string Text;
    FormatInto(Text, "Cannot write run journal: %s, E=%s", Path.c_str(), DescribeStatus(Code));
    Sink.ShowMessage(Text);
  }
  return false;
}
