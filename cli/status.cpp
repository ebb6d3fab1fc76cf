//===- cli/status.cpp - hvexport status: where the migration stands ------===//

#include "cli/status.h"

#include "cli/console.h"
#include "cli/session.h"
#include "core/settings.h"
#include "core/volume_list.h"
#include "export/message.h"
#include "export/progress.h"
#include "os/status.h"
#include "verify/manifest_check.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int64_t kHourMs = 3600000;
constexpr int64_t kRateWindowMs = 24 * kHourMs;
// The table's widest line: an 80-column terminal shows each whole.
constexpr size_t kTableWidth = 79;
// The journal is read in at most this many parts at once.
constexpr unsigned kMaxJournalParts = 8;

// One volume of the report.
struct TVolumeState {
  int64_t Volume = 0;
  bool Listed = false;
  int64_t Objects = -1;                   ///< the list's object count; -1 when not listed
  uint64_t ImageBytes = 0;                ///< the list's bytes of the volume
  std::string Recorded;                   ///< the [ExportedVolumes] count, empty without an entry
  const TJournalEntry *LastRun = nullptr; ///< the journal's last export run
  const TJournalEntry *LastVerify = nullptr; ///< and its last verification
  int Manifest = -1;                         ///< a manifest is on disk: 1, 0, or -1 when unknown

  // The state the totals count: the last run's outcome; without one, a
  // recorded count (an export from before the journal) counts as complete.
  bool Complete() const {
    return LastRun ? LastRun->Outcome == TRunOutcome::Complete : !Recorded.empty();
  }
  bool NeverStarted() const { return !LastRun && Recorded.empty(); }
  // Verified: the last verification of the catalogue or the manifest was
  // clean and came after the last export run.
  bool Verified() const {
    return Complete() && LastVerify && LastVerify->Verdict == TVerifyVerdict::Clean &&
           (!LastRun || LastVerify->EndMs >= LastRun->EndMs);
  }
};

struct TTotals {
  size_t Volumes = 0, NotListed = 0, Complete = 0, Verified = 0, NeverStarted = 0;
  std::vector<size_t> ByOutcome; // in the order of RunOutcomes()
  uint64_t Objects = 0, ObjectsDone = 0, Bytes = 0, BytesDone = 0;
  // The complete runs that ended in the last 24 hours.
  size_t RecentRuns = 0;
  uint64_t RecentObjects = 0, RecentBytes = 0;
  int64_t RecentFrom = 0; // the earliest start among them
  double ObjectsPerHour = 0, BytesPerHour = 0;
  int64_t FinishMs = -1; // -1: unknown
};

struct TReport {
  std::vector<TVolumeState> Volumes;
  TTotals Totals;
};

} // namespace

// What the journal says for the report: each volume's last export run and
// last verification, and the complete runs that ended in the 24 hours
// before it.
struct TJournalDigest {
  // A volume's kind of run.
  struct TKey {
    int64_t Volume;
    TJournalRun Run;
    bool operator==(const TKey &) const = default;
  };
  struct TKeyHash {
    size_t operator()(const TKey &Key) const {
      return std::hash<int64_t>()(Key.Volume * 2 + static_cast<int64_t>(Key.Run));
    }
  };

  std::unordered_map<TKey, TJournalEntry, TKeyHash> Last;
  size_t RecentRuns = 0;
  uint64_t RecentObjects = 0, RecentBytes = 0;
  int64_t RecentFrom = 0; // the earliest start among them

  // Later wins: by end time, and among lines of one moment the later line.
  static bool Supersedes(int64_t KeptEndMs, int64_t EndMs) { return EndMs >= KeptEndMs; }
  void Keep(const TJournalEntry &Entry);
  void Recent(const TJournalEntry &Entry);
};

void TJournalDigest::Keep(const TJournalEntry &Entry) {
  auto [It, New] = Last.try_emplace({Entry.Volume, Entry.Run}, Entry);
  if (!New && Supersedes(It->second.EndMs, Entry.EndMs))
    It->second = Entry;
}

void TJournalDigest::Recent(const TJournalEntry &Entry) {
  RecentFrom = RecentRuns == 0 ? Entry.StartMs : std::min(RecentFrom, Entry.StartMs);
  ++RecentRuns;
  RecentObjects += static_cast<uint64_t>(std::max<int64_t>(Entry.Exported, 0));
  RecentBytes += Entry.Bytes;
}

namespace {

using TRunKey = TJournalDigest::TKey;
using TRunKeyHash = TJournalDigest::TKeyHash;

// The journal is read twice. The first reading finds, from each line's
// head alone, each volume's last line of each kind and the export runs of
// the last 24 hours, and notes where they begin; the second reads only
// those lines whole. A line whose head is not the writer's layout is read
// whole at once to know what it is.
class TJournalFinder {
public:
  explicit TJournalFinder(int64_t NowMs) : NowMs(NowMs) {}

  void Take(int64_t Offset, std::string_view Line);
  // Adds what the lines after these hold.
  void Merge(TJournalFinder &&Later);
  // Reads the lines found, whole, into Digest. The kinds whose last line
  // is no record after all are put in Again.
  Status ReadFound(const std::string &Path, TJournalDigest &Digest, std::vector<TRunKey> &Again);

private:
  struct TLastAt {
    int64_t EndMs;
    int64_t Offset;
  };
  bool InRateWindow(TJournalRun Run, int64_t EndMs) const {
    return Run == TJournalRun::Export && EndMs > NowMs - kRateWindowMs && EndMs <= NowMs;
  }

  int64_t NowMs;
  std::unordered_map<TRunKey, TLastAt, TRunKeyHash> Last;
  std::vector<int64_t> RateLines; // the export runs of the last 24 hours
  TJournalEntry Entry;            // a line read whole
};

void TJournalFinder::Take(int64_t Offset, std::string_view Line) {
  TJournalHead Head;
  if (!ParseJournalHead(Line, Head)) {
    if (!ParseJournalLine(Line, Entry))
      return;
    Head = {Entry.Run, Entry.Volume, Entry.EndMs};
  }
  if (InRateWindow(Head.Run, Head.EndMs))
    RateLines.push_back(Offset);
  auto [It, New] = Last.try_emplace({Head.Volume, Head.Run}, TLastAt{Head.EndMs, Offset});
  if (!New && TJournalDigest::Supersedes(It->second.EndMs, Head.EndMs))
    It->second = {Head.EndMs, Offset};
}

void TJournalFinder::Merge(TJournalFinder &&Later) {
  RateLines.insert(RateLines.end(), Later.RateLines.begin(), Later.RateLines.end());
  for (const auto &[Key, At] : Later.Last) {
    auto [It, New] = Last.try_emplace(Key, At);
    if (!New && TJournalDigest::Supersedes(It->second.EndMs, At.EndMs))
      It->second = At;
  }
}

Status TJournalFinder::ReadFound(const std::string &Path, TJournalDigest &Digest,
                                 std::vector<TRunKey> &Again) {
  // Each line to read: where it begins, the kind it is the last line of,
  // and whether it counts for the rate.
  struct TFound {
    int64_t Offset;
    const TRunKey *LastOf = nullptr;
    bool Rate = false;
    bool Read = false;
  };
  std::vector<TFound> Found;
  Found.reserve(Last.size() + RateLines.size());
  for (const auto &[Key, At] : Last)
    Found.push_back({At.Offset, &Key});
  for (int64_t Offset : RateLines)
    Found.push_back({Offset, nullptr, true});
  std::sort(Found.begin(), Found.end(),
            [](const TFound &A, const TFound &B) { return A.Offset < B.Offset; });
  // One line is read once: a last line that counts for the rate too.
  std::vector<TFound> Lines;
  for (const TFound &F : Found) {
    if (Lines.empty() || Lines.back().Offset != F.Offset)
      Lines.push_back(F);
    Lines.back().LastOf = F.LastOf ? F.LastOf : Lines.back().LastOf;
    Lines.back().Rate |= F.Rate;
  }
  std::vector<int64_t> Offsets(Lines.size());
  for (size_t I = 0; I < Lines.size(); ++I)
    Offsets[I] = Lines[I].Offset;
  size_t Next = 0;
  Status Code = ReadJournalLinesAt(Path, Offsets, [&](int64_t Offset, std::string_view Text) {
    while (Lines[Next].Offset != Offset)
      ++Next;
    TFound &Line = Lines[Next];
    Line.Read = true;
    const bool Whole = ParseJournalLine(Text, Entry);
    if (Line.Rate && Whole && Entry.Outcome == TRunOutcome::Complete &&
        InRateWindow(Entry.Run, Entry.EndMs))
      Digest.Recent(Entry);
    if (!Line.LastOf)
      return;
    const TRunKey &Key = *Line.LastOf;
    if (Whole && Entry.Volume == Key.Volume && Entry.Run == Key.Run &&
        Entry.EndMs == Last.at(Key).EndMs)
      Digest.Last.insert_or_assign(Key, Entry);
    else
      Again.push_back(Key);
  });
  // A last line that ends in LF no more is no record either.
  for (const TFound &Line : Lines)
    if (Line.LastOf && !Line.Read)
      Again.push_back(*Line.LastOf);
  return Code;
}

// The kinds of Again looked for once more, every line of theirs read whole:
// a last line that was no record leaves the one before it.
Status ReadAgain(const std::string &Path, const std::vector<TRunKey> &Again,
                 TJournalDigest &Digest) {
  const std::unordered_set<TRunKey, TRunKeyHash> Wanted(Again.begin(), Again.end());
  return ReadJournal(Path, [&](const TJournalEntry &E) {
    if (Wanted.count({E.Volume, E.Run}))
      Digest.Keep(E);
  });
}

} // namespace

TStatusJournal::TStatusJournal(std::string Path, int64_t NowMs)
    : JournalPath(std::move(Path)), Now(NowMs), Read(std::make_unique<TJournalDigest>()) {
  try {
    Reader = std::thread(&TStatusJournal::ReadAll, this);
  } catch (const std::system_error &) {
    // No thread to be had: the journal is read first.
    ReadAll();
  }
}

void TStatusJournal::ReadAll() {
  // A part for each core: the reading is the report's longest step.
  const unsigned Parts = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJournalParts);
  std::vector<TJournalFinder> Finders(Parts, TJournalFinder(Now));
  Result = ReadJournalLines(JournalPath, Parts,
                            [&](unsigned Part, int64_t Offset, std::string_view Line) {
                              Finders[Part].Take(Offset, Line);
                            });
  if (Result != kOk)
    return;
  for (unsigned Part = 1; Part < Parts; ++Part)
    Finders[0].Merge(std::move(Finders[Part]));
  std::vector<TRunKey> Again;
  Result = Finders[0].ReadFound(JournalPath, *Read, Again);
  if (Result == kOk && !Again.empty())
    Result = ReadAgain(JournalPath, Again, *Read);
}

TStatusJournal::~TStatusJournal() { Wait(); }

Status TStatusJournal::Wait() {
  if (Reader.joinable())
    Reader.join();
  return Result;
}

namespace {

class TReportBuilder {
public:
  TReportBuilder(TStatusSession &S, const TJournalDigest &Journal) : S(S), Journal(Journal) {}

  void Build(TReport &Out);

private:
  TVolumeState *Find(int64_t Volume, bool Add);
  void Totals();

  TStatusSession &S;
  const TJournalDigest &Journal;
  TReport *Report = nullptr;
  std::unordered_map<int64_t, size_t> Where;
  bool Chosen = false; // volumes given: only those
};

TVolumeState *TReportBuilder::Find(int64_t Volume, bool Add) {
  if (auto It = Where.find(Volume); It != Where.end())
    return &Report->Volumes[It->second];
  if (!Add || Chosen)
    return nullptr;
  Where.emplace(Volume, Report->Volumes.size());
  TVolumeState &State = Report->Volumes.emplace_back();
  State.Volume = Volume;
  return &State;
}

void TReportBuilder::Build(TReport &Out) {
  Report = &Out;
  Chosen = !S.Options.Volumes.empty();
  Out.Volumes.reserve(S.List.Rows.size() + Journal.Last.size());
  // The listed volumes first, in the list's order; with volumes given,
  // those in their order.
  if (Chosen) {
    for (int32_t Volume : S.Options.Volumes) {
      Where.emplace(Volume, Out.Volumes.size());
      Out.Volumes.emplace_back().Volume = Volume;
    }
  }
  for (const TVolumeRow &Row : S.List.Rows) {
    if (Row.VolumeNull)
      continue;
    TVolumeState *State = Find(Row.Volume, true);
    if (!State)
      continue;
    State->Listed = true;
    State->Objects = Row.ObjectCount;
    State->ImageBytes = Row.Bytes();
    if (Row.HasEntry)
      State->Recorded = Row.Exported;
  }
  for (const auto &[Key, Entry] : Journal.Last)
    if (TVolumeState *State = Find(Key.Volume, true))
      (Key.Run == TJournalRun::Export ? State->LastRun : State->LastVerify) = &Entry;

  // A recorded count of a volume that has left the list still counts.
  std::vector<std::string> BadNames;
  const std::unordered_map<std::string, std::string> Entries = ExportedEntries(S.Settings);
  for (int32_t Volume : ExportedVolumes(Entries, BadNames)) {
    const int64_t Number = static_cast<uint32_t>(Volume);
    TVolumeState *State = Find(Number, true);
    const auto Entry = Entries.find(std::to_string(Number));
    if (State && !State->Listed && State->Recorded.empty() && Entry != Entries.end())
      State->Recorded = Entry->second;
  }
  // The manifests on disk, from one listing of the export directory.
  std::vector<int32_t> Manifests;
  if (!S.ExportDir.empty() && ListManifests(S.ExportDir, Manifests) == kOk)
    for (TVolumeState &State : Out.Volumes)
      State.Manifest = std::binary_search(Manifests.begin(), Manifests.end(), State.Volume) ? 1 : 0;
  // Listed volumes in the list's order, then those that left it.
  std::stable_partition(Out.Volumes.begin(), Out.Volumes.end(),
                        [](const TVolumeState &V) { return V.Listed; });
  if (!Chosen)
    std::stable_sort(Out.Volumes.begin() + static_cast<std::ptrdiff_t>(std::count_if(
                                               Out.Volumes.begin(), Out.Volumes.end(),
                                               [](const TVolumeState &V) { return V.Listed; })),
                     Out.Volumes.end(), [](const TVolumeState &A, const TVolumeState &B) {
                       return A.Volume < B.Volume;
                     });
  Totals();
}

void TReportBuilder::Totals() {
  TTotals &T = Report->Totals;
  T.ByOutcome.assign(RunOutcomes().size(), 0);
  for (const TVolumeState &V : Report->Volumes) {
    ++T.Volumes;
    T.NotListed += !V.Listed;
    T.Complete += V.Complete();
    T.Verified += V.Verified();
    T.NeverStarted += V.NeverStarted();
    if (V.LastRun)
      for (size_t I = 0; I < RunOutcomes().size(); ++I)
        T.ByOutcome[I] += RunOutcomes()[I].Outcome == V.LastRun->Outcome;
    if (!V.Listed)
      continue;
    T.Objects += static_cast<uint64_t>(V.Objects);
    T.Bytes += V.ImageBytes;
    if (V.Complete()) {
      T.ObjectsDone += StoredCount(V.Recorded.empty() ? "0" : V.Recorded);
      T.BytesDone += V.ImageBytes;
    }
  }
  T.RecentRuns = Journal.RecentRuns;
  T.RecentObjects = Journal.RecentObjects;
  T.RecentBytes = Journal.RecentBytes;
  T.RecentFrom = Journal.RecentFrom;
  if (T.RecentRuns == 0)
    return;
  const int64_t From = std::max(S.Journal.NowMs() - kRateWindowMs, T.RecentFrom);
  const double Hours = double(std::max<int64_t>(S.Journal.NowMs() - From, 1000)) / double(kHourMs);
  T.ObjectsPerHour = double(T.RecentObjects) / Hours;
  T.BytesPerHour = double(T.RecentBytes) / Hours;
  const uint64_t Left = T.Objects > T.ObjectsDone ? T.Objects - T.ObjectsDone : 0;
  if (T.ObjectsPerHour > 0)
    T.FinishMs = static_cast<int64_t>(double(Left) / T.ObjectsPerHour * double(kHourMs));
}

//===--- The table ------------------------------------------------------===//

// Text in Width columns: cut short with "..." when it is longer.
void AppendCut(std::string &Out, std::string_view Text, size_t Width) {
  if (Text.size() <= Width) {
    Out += Text;
    return;
  }
  Out += Text.substr(0, Width > 3 ? Width - 3 : Width);
  if (Width > 3)
    Out += "...";
}

// "12-14 01:41": month, day and time of day, UTC.
std::string ShortTime(int64_t Ms) {
  std::string Full = UtcTimeText(Ms);
  return Full.substr(5, 5) + " " + Full.substr(11, 5);
}

std::string VerifyShown(const TVolumeState &V) {
  if (!V.LastVerify)
    return "-";
  if (V.LastVerify->Verdict == TVerifyVerdict::Findings)
    return std::to_string(V.LastVerify->Findings) + " diff";
  return VerifyVerdictName(V.LastVerify->Verdict);
}

const char *ManifestShown(int Manifest) { return Manifest < 0 ? "?" : Manifest ? "yes" : "no"; }

struct TColumn {
  const char *Caption;
  size_t Width;
  bool Right;
};

constexpr TColumn kColumns[] = {
    {"Volume", 7, true},    {"Objects", 8, true},     {"Recorded", 8, true},
    {"Last run", 8, false}, {"Ended UTC", 11, false}, {"Host", 7, false},
    {"Verify", 8, false},   {"Verified", 11, false},  {"SHA", 3, false},
};

// One line of the table, each cell in its column, without blanks at its
// end, appended to Out with its LF.
void AppendTableLine(std::string &Out, std::initializer_list<std::string_view> Cells) {
  const size_t Begin = Out.size();
  const TColumn *Column = kColumns;
  for (std::string_view Cell : Cells) {
    if (Column != kColumns)
      Out += ' ';
    const size_t Fill = Column->Width - std::min(Cell.size(), Column->Width);
    if (Column->Right)
      Out.append(Fill, ' ');
    AppendCut(Out, Cell, Column->Width);
    if (!Column->Right)
      Out.append(Fill, ' ');
    ++Column;
  }
  while (Out.size() > Begin && Out.back() == ' ')
    Out.pop_back();
  Out += '\n';
}

std::string Size(double Bytes) {
  static constexpr const char *kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  size_t Unit = 0;
  while (Bytes >= 1000 && Unit + 1 < std::size(kUnits)) {
    Bytes /= 1000;
    ++Unit;
  }
  char Text[32];
  std::snprintf(Text, sizeof Text, Unit == 0 ? "%.0f %s" : "%.1f %s", Bytes, kUnits[Unit]);
  return Text;
}

std::string Duration(int64_t Ms) {
  const int64_t Minutes = (Ms + 59999) / 60000;
  char Text[48];
  if (Minutes >= 48 * 60)
    std::snprintf(Text, sizeof Text, "%" PRId64 " days %" PRId64 " h", Minutes / 1440,
                  Minutes % 1440 / 60);
  else
    std::snprintf(Text, sizeof Text, "%" PRId64 " h %02" PRId64 " min", Minutes / 60, Minutes % 60);
  return Text;
}

std::vector<std::string> TotalsLines(const TTotals &T) {
  std::vector<std::string> Lines;
  std::string Volumes = "Volumes: " + std::to_string(T.Volumes);
  if (T.NotListed)
    Volumes += ", of them " + std::to_string(T.NotListed) + " not in the volume list";
  Lines.push_back(Volumes);
  std::string States =
      "Complete " + std::to_string(T.Complete) + " (verified " + std::to_string(T.Verified) + ")";
  for (size_t I = 0; I < RunOutcomes().size(); ++I)
    if (RunOutcomes()[I].Outcome != TRunOutcome::Complete)
      States += ", " + std::string(RunOutcomes()[I].Name) + " " + std::to_string(T.ByOutcome[I]);
  States += ", never started " + std::to_string(T.NeverStarted);
  Lines.push_back(States);
  Lines.push_back("Done: " + std::to_string(T.ObjectsDone) + " of " + std::to_string(T.Objects) +
                  " objects " +
                  PercentText(static_cast<uint32_t>(std::min<uint64_t>(T.ObjectsDone, UINT32_MAX)),
                              static_cast<uint32_t>(std::min<uint64_t>(T.Objects, UINT32_MAX))) +
                  ", " + Size(double(T.BytesDone)) + " of " + Size(double(T.Bytes)));
  if (T.RecentRuns == 0) {
    Lines.push_back("Last 24 hours: no run completed; time to finish unknown");
    return Lines;
  }
  char Rate[160];
  std::snprintf(Rate, sizeof Rate, "Last 24 hours: %zu runs complete, %.0f objects/h, %s/h",
                T.RecentRuns, T.ObjectsPerHour, Size(T.BytesPerHour).c_str());
  Lines.push_back(Rate);
  Lines.push_back("Time to finish at that rate: " +
                  (T.FinishMs < 0 ? std::string("unknown") : Duration(T.FinishMs)));
  return Lines;
}

std::string TableText(const TReport &R) {
  std::string Text;
  AppendTableLine(Text, {kColumns[0].Caption, kColumns[1].Caption, kColumns[2].Caption,
                         kColumns[3].Caption, kColumns[4].Caption, kColumns[5].Caption,
                         kColumns[6].Caption, kColumns[7].Caption, kColumns[8].Caption});
  for (const TVolumeState &V : R.Volumes) {
    const TJournalEntry *Run = V.LastRun;
    AppendTableLine(Text, {std::to_string(V.Volume), V.Listed ? std::to_string(V.Objects) : "-",
                           V.Recorded.empty() ? "-" : V.Recorded,
                           Run                  ? RunOutcomeName(Run->Outcome)
                           : V.Recorded.empty() ? "-"
                                                : "recorded",
                           Run ? ShortTime(Run->EndMs) : "-", Run ? Run->Host : "-", VerifyShown(V),
                           V.LastVerify ? ShortTime(V.LastVerify->EndMs) : "-",
                           ManifestShown(V.Manifest)});
    std::string Note;
    if (!V.Listed)
      Note = "not in the volume list";
    if (Run && !Run->Message.empty())
      Note += (Note.empty() ? "" : "; ") + Run->Message;
    if (!Note.empty()) {
      AppendCut(Text, "        " + Note, kTableWidth);
      Text += '\n';
    }
  }
  for (const std::string &Line : TotalsLines(R.Totals))
    Text += Line + "\n";
  Text.pop_back();
  return Text;
}

//===--- CSV and JSON ---------------------------------------------------===//

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string CsvField(const std::string &Text) {
  if (Text.find_first_of(",\"\r\n") == std::string::npos)
    return Text;
  std::string Out = "\"";
  for (char C : Text) {
    if (C == '"')
      Out += '"';
    Out += C;
  }
  return Out + "\"";
}

// JSON text of a string, as the journal writes its texts.
std::string JsonString(const std::string &Text) {
  TJournalEntry Probe;
  Probe.Message = Text;
  std::string Line = JournalLine(Probe);
  // The message is the journal line's last field: "message":"...."}
  size_t At = Line.rfind("\"message\":");
  return Line.substr(At + 10, Line.size() - At - 10 - 2);
}

struct TField {
  const char *Name;
  std::string Text; // as JSON: a number, true/false/null, or a quoted string
  bool Quoted;
};

std::vector<TField> VolumeFields(const TVolumeState &V) {
  const auto Str = [](const std::string &T) { return TField{"", T, true}; };
  const auto Num = [](int64_t N) { return TField{"", std::to_string(N), false}; };
  const auto Null = [] { return TField{"", "null", false}; };
  static const TJournalEntry kNone;
  const TJournalEntry &R = V.LastRun ? *V.LastRun : kNone;
  const TJournalEntry &C = V.LastVerify ? *V.LastVerify : kNone;
  const bool HasRun = V.LastRun, HasVerify = V.LastVerify;
  std::vector<TField> F = {
      Num(V.Volume),
      {"", V.Listed ? "true" : "false", false},
      V.Listed ? Num(V.Objects) : Null(),
      V.Recorded.empty() ? Null() : Num(StoredCount(V.Recorded)),
      HasRun ? Str(RunOutcomeName(R.Outcome)) : Null(),
      HasRun ? Str(UtcTimeText(R.StartMs)) : Null(),
      HasRun ? Str(UtcTimeText(R.EndMs)) : Null(),
      HasRun ? Str(R.Host) : Null(),
      HasRun ? Str(R.FrontEnd) : Null(),
      HasRun ? Num(R.Exported) : Null(),
      HasRun ? Num(static_cast<int64_t>(R.Bytes)) : Null(),
      HasRun ? Str(R.Message) : Null(),
      HasVerify ? Str(VerifyVerdictName(C.Verdict)) : Null(),
      HasVerify ? Num(C.Findings) : Null(),
      HasVerify ? Str(VerifyCheckName(C.Check)) : Null(),
      HasVerify ? Str(UtcTimeText(C.EndMs)) : Null(),
      {"", V.Verified() ? "true" : "false", false},
      V.Manifest < 0 ? Null() : TField{"", V.Manifest ? "true" : "false", false},
  };
  static constexpr const char *kNames[] = {
      "volume", "listed",   "objects",      "recorded",    "outcome",  "start",
      "end",    "host",     "front_end",    "exported",    "bytes",    "message",
      "verify", "findings", "verify_check", "verify_time", "verified", "manifest"};
  for (size_t I = 0; I < F.size(); ++I)
    F[I].Name = kNames[I];
  return F;
}

std::string CsvText(const TReport &R) {
  std::string Text;
  for (const TField &F : VolumeFields(TVolumeState{}))
    Text += std::string(Text.empty() ? "" : ",") + F.Name;
  for (const TVolumeState &V : R.Volumes) {
    Text += "\n";
    bool First = true;
    for (const TField &F : VolumeFields(V)) {
      Text += First ? "" : ",";
      First = false;
      Text += F.Text == "null" && !F.Quoted ? "" : CsvField(F.Text);
    }
  }
  return Text;
}

std::string JsonText(const TReport &R) {
  std::string Text = "{\"volumes\":[";
  for (size_t I = 0; I < R.Volumes.size(); ++I) {
    Text += I ? ",\n{" : "\n{";
    bool First = true;
    for (const TField &F : VolumeFields(R.Volumes[I])) {
      Text += std::string(First ? "" : ",") + "\"" + F.Name + "\":";
      First = false;
      Text += F.Quoted ? JsonString(F.Text) : F.Text;
    }
    Text += "}";
  }
  const TTotals &T = R.Totals;
  Text += "],\n\"totals\":{\"volumes\":" + std::to_string(T.Volumes) +
          ",\"not_listed\":" + std::to_string(T.NotListed) +
          ",\"complete\":" + std::to_string(T.Complete) +
          ",\"verified\":" + std::to_string(T.Verified);
  for (size_t I = 0; I < RunOutcomes().size(); ++I)
    if (RunOutcomes()[I].Outcome != TRunOutcome::Complete)
      Text += ",\"" + std::string(RunOutcomes()[I].Name) + "\":" + std::to_string(T.ByOutcome[I]);
  char Rate[256];
  std::snprintf(Rate, sizeof Rate,
                ",\"never_started\":%zu,\"objects\":%" PRIu64 ",\"objects_done\":%" PRIu64
                ",\"bytes\":%" PRIu64 ",\"bytes_done\":%" PRIu64
                ",\"runs_24h\":%zu,\"objects_per_hour\":%.1f,\"bytes_per_hour\":%.0f",
                T.NeverStarted, T.Objects, T.ObjectsDone, T.Bytes, T.BytesDone, T.RecentRuns,
                T.ObjectsPerHour, T.BytesPerHour);
  Text += Rate;
  Text += ",\"seconds_to_finish\":" +
          (T.FinishMs < 0 ? std::string("null") : std::to_string(T.FinishMs / 1000)) + "}}";
  return Text;
}

} // namespace

int StatusCommand(TStatusSession &S) {
  if (Status Code = S.Journal.Wait()) {
    Say(S.Sink, "Cannot read run journal: %s, E=%s", S.Journal.Path().c_str(),
        DescribeStatus(Code));
    return kExitFailed;
  }
  TReport Report;
  TReportBuilder(S, S.Journal.Digest()).Build(Report);
  switch (S.Options.StatusFormat) {
  case TStatusFormat::Table:
    S.Output.Message(TableText(Report));
    break;
  case TStatusFormat::Csv:
    S.Output.Message(CsvText(Report));
    break;
  case TStatusFormat::Json:
    S.Output.Message(JsonText(Report));
    break;
  }
  return kExitOk;
}
