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
#include <ctime>
#include <string>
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
    if (Name == Row.Name) {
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

// A flat JSON object, read a member at a time.
class TObjectScanner {
public:
  explicit TObjectScanner(std::string_view Text) : Text(Text) {}

  bool Open() {
    Blanks();
    return Take('{');
  }
  // The next member's key, or false at the closing brace (Closed) or on
  // anything else.
  bool NextKey(std::string &Key, bool &Closed) {
    Blanks();
    Closed = Take('}');
    if (Closed)
      return false;
    if (!First && !Take(','))
      return false;
    First = false;
    Blanks();
    if (!String(Key))
      return false;
    Blanks();
    return Take(':');
  }
  bool AtEnd() {
    Blanks();
    return At == Text.size();
  }

  bool String(std::string &Out);
  bool Number(int64_t &Out);
  bool Bool(bool &Out);
  bool Skip();

private:
  void Blanks() {
    while (At < Text.size() && (Text[At] == ' ' || Text[At] == '\t' || Text[At] == '\r'))
      ++At;
  }
  bool Take(char C) {
    if (At < Text.size() && Text[At] == C) {
      ++At;
      return true;
    }
    return false;
  }
  bool Word(std::string_view W) {
    if (Text.substr(At, W.size()) != W)
      return false;
    At += W.size();
    return true;
  }
  bool Hex4(uint32_t &Code);

  std::string_view Text;
  size_t At = 0;
  bool First = true;
};

bool TObjectScanner::Hex4(uint32_t &Code) {
  if (At + 4 > Text.size())
    return false;
  auto [End, Error] = std::from_chars(Text.data() + At, Text.data() + At + 4, Code, 16);
  if (Error != std::errc() || End != Text.data() + At + 4)
    return false;
  At += 4;
  return true;
}

bool TObjectScanner::String(std::string &Out) {
  Out.clear();
  if (!Take('"'))
    return false;
  while (At < Text.size()) {
    // The plain run up to the closing quote or an escape, at once.
    size_t Run = At;
    while (Run < Text.size() && Text[Run] != '"' && Text[Run] != '\\')
      ++Run;
    Out.append(Text.data() + At, Run - At);
    At = Run;
    if (At >= Text.size())
      return false;
    if (Text[At++] == '"')
      return true;
    if (At >= Text.size())
      return false;
    char E = Text[At++];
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
  return false;
}

bool TObjectScanner::Number(int64_t &Out) {
  size_t End = At;
  while (End < Text.size() && (Text[End] == '-' || (Text[End] >= '0' && Text[End] <= '9')))
    ++End;
  auto [Stop, Error] = std::from_chars(Text.data() + At, Text.data() + End, Out);
  if (Error != std::errc() || Stop != Text.data() + End)
    return false;
  At = End;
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
  std::string Ignored;
  int64_t Whole = 0;
  bool Truth = false;
  if (At < Text.size() && Text[At] == '"')
    return String(Ignored);
  if (Word("null") || Bool(Truth))
    return true;
  if (Number(Whole)) {
    // A fraction or an exponent of a number this reader has no use for.
    while (At < Text.size() &&
           std::string_view("0123456789.eE+-").find(Text[At]) != std::string_view::npos)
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
  for (size_t Tried = 0; Tried < kMemberCount; ++Tried) {
    const size_t I = (Next + Tried) % kMemberCount;
    if (kMembers[I].Key == Key) {
      Next = I + 1;
      return kMembers[I].Member;
    }
  }
  return TMember::Unknown;
}

// One member's value into Entry; unknown keys are passed over, so that a
// later writer may add fields.
bool ReadMember(TObjectScanner &S, const std::string &Key, size_t &Next, TJournalEntry &E,
                std::string &Text, bool &HasRun, bool &HasEnd) {
  int64_t Number = 0;
  switch (MemberOf(Key, Next)) {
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
      if (Text == Row.Name) {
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
  std::string Key, Text;
  size_t Next = 0;
  bool HasRun = false, HasEnd = false, Closed = false;
  while (S.NextKey(Key, Closed))
    if (!ReadMember(S, Key, Next, Entry, Text, HasRun, HasEnd))
      return false;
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

bool Digits(std::string_view Text, size_t At, size_t Count, int64_t &Out) {
  if (At + Count > Text.size())
    return false;
  Out = 0;
  for (size_t I = At; I < At + Count; ++I) {
    if (Text[I] < '0' || Text[I] > '9')
      return false;
    Out = Out * 10 + (Text[I] - '0');
  }
  return true;
}

std::string HostName() {
  char Name[256] = {};
  if (::gethostname(Name, sizeof Name - 1) != 0)
    return "";
  return Name;
}

} // namespace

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
  const int64_t Seconds = Ms >= 0 ? Ms / 1000 : (Ms - 999) / 1000;
  const std::time_t When = static_cast<std::time_t>(Seconds);
  std::tm Parts{};
  gmtime_r(&When, &Parts);
  char Text[96];
  std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", Parts.tm_year + 1900,
                Parts.tm_mon + 1, Parts.tm_mday, Parts.tm_hour, Parts.tm_min, Parts.tm_sec,
                static_cast<int>(Ms - Seconds * 1000));
  return Text;
}

bool ParseUtcTime(std::string_view Text, int64_t &Ms) {
  int64_t Y, Mo, D, H, Mi, S, Fraction = 0;
  if (!Digits(Text, 0, 4, Y) || Text.substr(4, 1) != "-" || !Digits(Text, 5, 2, Mo) ||
      Text.substr(7, 1) != "-" || !Digits(Text, 8, 2, D) || Text.substr(10, 1) != "T" ||
      !Digits(Text, 11, 2, H) || Text.substr(13, 1) != ":" || !Digits(Text, 14, 2, Mi) ||
      Text.substr(16, 1) != ":" || !Digits(Text, 17, 2, S))
    return false;
  size_t At = 19;
  if (Text.substr(At, 1) == ".") {
    size_t End = At + 1;
    while (End < Text.size() && Text[End] >= '0' && Text[End] <= '9')
      ++End;
    int64_t Millis = 0;
    for (size_t I = At + 1; I < At + 4; ++I)
      Millis = Millis * 10 + (I < End ? Text[I] - '0' : 0);
    Fraction = Millis;
    if (End == At + 1)
      return false;
    At = End;
  }
  std::string_view Zone = Text.substr(At);
  if (Zone != "Z" && Zone != "+00:00")
    return false;
  if (Mo < 1 || Mo > 12 || D < 1 || D > 31 || H > 23 || Mi > 59 || S > 60)
    return false;
  const int64_t Days = DaysFromCivil(Y, static_cast<unsigned>(Mo), static_cast<unsigned>(D));
  Ms = ((Days * 24 + H) * 60 + Mi) * 60000 + S * 1000 + Fraction;
  return true;
}

Status ReadJournal(const std::string &Path,
                   const std::function<void(const TJournalEntry &)> &Each) {
  OsHandle File = Os.Open(Path.c_str(), "R");
  if (File == kNoHandle) {
    Status Reason = Os.LastError();
    return Reason == kStatusFileNotFound ? kOk : Reason;
  }
  std::vector<char> Piece(kReadPiece);
  std::string Carry; // a line begun in the piece before
  TJournalEntry Entry;
  Status Result = kOk;
  const auto Line = [&](std::string_view Text) {
    if (ParseJournalLine(Text, Entry))
      Each(Entry);
  };
  for (;;) {
    int64_t Got = Os.Read(File, Piece.data(), kReadPiece);
    if (Got < 0) {
      Result = Os.LastError();
      break;
    }
    if (Got == 0)
      break;
    std::string_view Text(Piece.data(), static_cast<size_t>(Got));
    size_t From = 0;
    for (size_t End; (End = Text.find('\n', From)) != std::string_view::npos; From = End + 1) {
      if (Carry.empty()) {
        Line(Text.substr(From, End - From));
      } else {
        Carry.append(Text.substr(From, End - From));
        Line(Carry);
        Carry.clear();
      }
    }
    Carry.append(Text.substr(From));
  }
  // What is left after the last LF is the torn end of a writer that was
  // killed: no record.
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
