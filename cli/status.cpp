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
#include <unordered_map>
#include <vector>

namespace {

constexpr int64_t kHourMs = 3600000;
constexpr int64_t kRateWindowMs = 24 * kHourMs;
// The table's widest line: an 80-column terminal shows each whole.
constexpr size_t kTableWidth = 79;

// One volume of the report.
struct TVolumeState {
  int64_t Volume = 0;
  bool Listed = false;
  int64_t Objects = -1;    ///< the list's object count; -1 when not listed
  uint64_t ImageBytes = 0; ///< the list's bytes of the volume
  std::string Recorded;    ///< the [ExportedVolumes] count, empty without an entry
  bool HasRun = false;
  TJournalEntry LastRun;
  bool HasVerify = false;
  TJournalEntry LastVerify;
  int Manifest = -1; ///< a manifest is on disk: 1, 0, or -1 when unknown

  // The state the totals count: the last run's outcome; without one, a
  // recorded count (an export from before the journal) counts as complete.
  bool Complete() const {
    return HasRun ? LastRun.Outcome == TRunOutcome::Complete : !Recorded.empty();
  }
  bool NeverStarted() const { return !HasRun && Recorded.empty(); }
  // Verified: the last verification of the catalogue or the manifest was
  // clean and came after the last export run.
  bool Verified() const {
    return Complete() && HasVerify && LastVerify.Verdict == TVerifyVerdict::Clean &&
           (!HasRun || LastVerify.EndMs >= LastRun.EndMs);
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

// Later wins: by end time, and among lines of one moment the later line.
void Keep(bool &Has, TJournalEntry &Kept, const TJournalEntry &Entry) {
  if (Has && Entry.EndMs < Kept.EndMs)
    return;
  Has = true;
  Kept = Entry;
}

class TReportBuilder {
public:
  TReportBuilder(TStatusSession &S) : S(S) {}

  Status Build(TReport &Out);

private:
  TVolumeState *Find(int64_t Volume, bool Add);
  void Take(const TJournalEntry &Entry);
  void Totals();

  TStatusSession &S;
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

void TReportBuilder::Take(const TJournalEntry &Entry) {
  TTotals &T = Report->Totals;
  if (Entry.Run == TJournalRun::Export && Entry.Outcome == TRunOutcome::Complete &&
      Entry.EndMs > S.NowMs - kRateWindowMs && Entry.EndMs <= S.NowMs) {
    T.RecentFrom = T.RecentRuns == 0 ? Entry.StartMs : std::min(T.RecentFrom, Entry.StartMs);
    ++T.RecentRuns;
    T.RecentObjects += static_cast<uint64_t>(std::max<int64_t>(Entry.Exported, 0));
    T.RecentBytes += Entry.Bytes;
  }
  TVolumeState *State = Find(Entry.Volume, true);
  if (!State)
    return;
  if (Entry.Run == TJournalRun::Export)
    Keep(State->HasRun, State->LastRun, Entry);
  else
    Keep(State->HasVerify, State->LastVerify, Entry);
}

Status TReportBuilder::Build(TReport &Out) {
  Report = &Out;
  Chosen = !S.Options.Volumes.empty();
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
  if (Status Code = ReadJournal(S.JournalPath, [this](const TJournalEntry &E) { Take(E); }))
    return Code;
  // A recorded count of a volume that has left the list still counts.
  std::vector<std::string> BadNames;
  const std::unordered_map<std::string, std::string> Entries = ExportedEntries(S.Settings);
  for (int32_t Volume : ExportedVolumes(S.Settings, BadNames)) {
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
  return kOk;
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
    if (V.HasRun)
      for (size_t I = 0; I < RunOutcomes().size(); ++I)
        T.ByOutcome[I] += RunOutcomes()[I].Outcome == V.LastRun.Outcome;
    if (!V.Listed)
      continue;
    T.Objects += static_cast<uint64_t>(V.Objects);
    T.Bytes += V.ImageBytes;
    if (V.Complete()) {
      T.ObjectsDone += StoredCount(V.Recorded.empty() ? "0" : V.Recorded);
      T.BytesDone += V.ImageBytes;
    }
  }
  if (T.RecentRuns == 0)
    return;
  const int64_t From = std::max(S.NowMs - kRateWindowMs, T.RecentFrom);
  const double Hours = double(std::max<int64_t>(S.NowMs - From, 1000)) / double(kHourMs);
  T.ObjectsPerHour = double(T.RecentObjects) / Hours;
  T.BytesPerHour = double(T.RecentBytes) / Hours;
  const uint64_t Left = T.Objects > T.ObjectsDone ? T.Objects - T.ObjectsDone : 0;
  if (T.ObjectsPerHour > 0)
    T.FinishMs = static_cast<int64_t>(double(Left) / T.ObjectsPerHour * double(kHourMs));
}

//===--- The table ------------------------------------------------------===//

std::string Cut(std::string Text, size_t Width) {
  if (Text.size() <= Width)
    return Text;
  Text.resize(Width > 3 ? Width - 3 : Width);
  return Width > 3 ? Text + "..." : Text;
}

std::string Pad(const std::string &Text, size_t Width, bool Right) {
  std::string Shown = Cut(Text, Width);
  std::string Fill(Width - Shown.size(), ' ');
  return Right ? Fill + Shown : Shown + Fill;
}

// "12-14 01:41": month, day and time of day, UTC.
std::string ShortTime(int64_t Ms) {
  std::string Full = UtcTimeText(Ms);
  return Full.substr(5, 5) + " " + Full.substr(11, 5);
}

std::string VerifyShown(const TVolumeState &V) {
  if (!V.HasVerify)
    return "-";
  if (V.LastVerify.Verdict == TVerifyVerdict::Findings)
    return std::to_string(V.LastVerify.Findings) + " diff";
  return VerifyVerdictName(V.LastVerify.Verdict);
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

std::string TableLine(const std::vector<std::string> &Cells) {
  std::string Line;
  for (size_t I = 0; I < Cells.size(); ++I) {
    if (I > 0)
      Line += ' ';
    Line += Pad(Cells[I], kColumns[I].Width, kColumns[I].Right);
  }
  while (!Line.empty() && Line.back() == ' ')
    Line.pop_back();
  return Line;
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
  std::vector<std::string> Captions;
  for (const TColumn &C : kColumns)
    Captions.push_back(C.Caption);
  std::string Text = TableLine(Captions) + "\n";
  for (const TVolumeState &V : R.Volumes) {
    const bool Run = V.HasRun;
    Text += TableLine({std::to_string(V.Volume), V.Listed ? std::to_string(V.Objects) : "-",
                       V.Recorded.empty() ? "-" : V.Recorded,
                       Run                  ? RunOutcomeName(V.LastRun.Outcome)
                       : V.Recorded.empty() ? "-"
                                            : "recorded",
                       Run ? ShortTime(V.LastRun.EndMs) : "-", Run ? V.LastRun.Host : "-",
                       VerifyShown(V), V.HasVerify ? ShortTime(V.LastVerify.EndMs) : "-",
                       ManifestShown(V.Manifest)}) +
            "\n";
    std::string Note;
    if (!V.Listed)
      Note = "not in the volume list";
    if (Run && !V.LastRun.Message.empty())
      Note += (Note.empty() ? "" : "; ") + V.LastRun.Message;
    if (!Note.empty())
      Text += Cut("        " + Note, kTableWidth) + "\n";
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
  const TJournalEntry &R = V.LastRun, &C = V.LastVerify;
  std::vector<TField> F = {
      Num(V.Volume),
      {"", V.Listed ? "true" : "false", false},
      V.Listed ? Num(V.Objects) : Null(),
      V.Recorded.empty() ? Null() : Num(StoredCount(V.Recorded)),
      V.HasRun ? Str(RunOutcomeName(R.Outcome)) : Null(),
      V.HasRun ? Str(UtcTimeText(R.StartMs)) : Null(),
      V.HasRun ? Str(UtcTimeText(R.EndMs)) : Null(),
      V.HasRun ? Str(R.Host) : Null(),
      V.HasRun ? Str(R.FrontEnd) : Null(),
      V.HasRun ? Num(R.Exported) : Null(),
      V.HasRun ? Num(static_cast<int64_t>(R.Bytes)) : Null(),
      V.HasRun ? Str(R.Message) : Null(),
      V.HasVerify ? Str(VerifyVerdictName(C.Verdict)) : Null(),
      V.HasVerify ? Num(C.Findings) : Null(),
      V.HasVerify ? Str(VerifyCheckName(C.Check)) : Null(),
      V.HasVerify ? Str(UtcTimeText(C.EndMs)) : Null(),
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
  TReport Report;
  TReportBuilder Builder(S);
  if (Status Code = Builder.Build(Report)) {
    Say(S.Sink, "Cannot read run journal: %s, E=%s", S.JournalPath.c_str(), DescribeStatus(Code));
    return kExitFailed;
  }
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
