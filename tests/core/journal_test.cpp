//===- tests/core/journal_test.cpp - The run journal's lines and file -----===//
//
// The journal's lines written and read back, a torn last line, a record
// after a torn one, many processes appending at once, and a journal that
// cannot be written.
//
//===----------------------------------------------------------------------===//
#include "core/journal.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TTemp {
  TTemp() {
    char Pattern[] = "/tmp/hvjournal.XXXXXX";
    Path = mkdtemp(Pattern);
  }
  ~TTemp() { fs::remove_all(Path); }
  std::string Path;
};

class TRecordingSink final : public TMessageSink {
public:
  void ShowMessage(const std::string &Text) override { Lines.push_back(Text); }
  std::vector<std::string> Lines;
};

std::vector<TJournalEntry> ReadAll(const std::string &Path, Status *Code = nullptr) {
  std::vector<TJournalEntry> Entries;
  Status Result = ReadJournal(Path, [&](const TJournalEntry &E) { Entries.push_back(E); });
  if (Code)
    *Code = Result;
  else
    EXPECT_EQ(Result, 0);
  return Entries;
}

std::string FileText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

TJournalEntry ExportEntry(int64_t Volume, TRunOutcome Outcome, std::string Message) {
  TJournalEntry E;
  E.Run = TJournalRun::Export;
  E.Volume = Volume;
  E.StartMs = 1797212481877; // 2026-12-14T01:41:21.877Z
  E.EndMs = E.StartMs + 61234;
  E.Host = "node1";
  E.Pid = 4242;
  E.FrontEnd = "command line";
  E.ExportDir = "E:\\HvExport";
  E.Outcome = Outcome;
  E.Objects = 30000;
  E.Exported = Outcome == TRunOutcome::Complete ? 30000 : 12;
  E.Bytes = 123456789012;
  E.Manifest = Outcome == TRunOutcome::Complete;
  E.Message = std::move(Message);
  return E;
}

void ExpectSame(const TJournalEntry &A, const TJournalEntry &B) {
  EXPECT_EQ(A.Run, B.Run);
  EXPECT_EQ(A.Volume, B.Volume);
  EXPECT_EQ(A.StartMs, B.StartMs);
  EXPECT_EQ(A.EndMs, B.EndMs);
  EXPECT_EQ(A.Host, B.Host);
  EXPECT_EQ(A.Pid, B.Pid);
  EXPECT_EQ(A.FrontEnd, B.FrontEnd);
  EXPECT_EQ(A.ExportDir, B.ExportDir);
  EXPECT_EQ(A.Message, B.Message);
  EXPECT_EQ(A.Objects, B.Objects);
  if (A.Run == TJournalRun::Export) {
    EXPECT_EQ(A.Outcome, B.Outcome);
    EXPECT_EQ(A.Exported, B.Exported);
    EXPECT_EQ(A.Bytes, B.Bytes);
    EXPECT_EQ(A.Manifest, B.Manifest);
  } else {
    EXPECT_EQ(A.Check, B.Check);
    EXPECT_EQ(A.Verdict, B.Verdict);
    EXPECT_EQ(A.Findings, B.Findings);
  }
}

TEST(JournalLine, ExportLineHasEveryFieldInOrder) {
  EXPECT_EQ(JournalLine(ExportEntry(42, TRunOutcome::Failed, "LIMIT reached")),
            "{\"run\":\"export\",\"volume\":42,\"start\":\"2026-12-14T01:41:21.877Z\","
            "\"end\":\"2026-12-14T01:42:23.111Z\",\"host\":\"node1\",\"pid\":4242,"
            "\"front_end\":\"command line\",\"export_dir\":\"E:\\\\HvExport\","
            "\"outcome\":\"failed\",\"objects\":30000,\"exported\":12,\"bytes\":123456789012,"
            "\"manifest\":false,\"message\":\"LIMIT reached\"}\n");
}

// Every outcome and verdict, and texts with what JSON must escape, read
// back as written; a single-byte text that is not UTF-8 comes back as its
// characters in UTF-8.
TEST(JournalLine, EveryKindReadsBackAsWritten) {
  std::vector<TJournalEntry> Cases;
  for (const TRunOutcomeName &Row : RunOutcomes())
    Cases.push_back(ExportEntry(7, Row.Outcome, Row.Outcome == TRunOutcome::Complete ? "" : "x"));
  Cases.push_back(ExportEntry(8, TRunOutcome::Failed,
                              "RER volume file not found: D:\\HV\\\"V8\".RER\ttab\x01"));
  Cases.push_back(ExportEntry(9, TRunOutcome::Failed, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  for (TVerifyVerdict Verdict :
       {TVerifyVerdict::Clean, TVerifyVerdict::Findings, TVerifyVerdict::Failed}) {
    for (TVerifyCheck Check : {TVerifyCheck::Catalogue, TVerifyCheck::Manifest}) {
      TJournalEntry E = ExportEntry(10, TRunOutcome::Complete, "");
      E.Run = TJournalRun::Verify;
      E.Verdict = Verdict;
      E.Check = Check;
      E.Findings = Verdict == TVerifyVerdict::Findings ? 3 : 0;
      E.FrontEnd = "window";
      Cases.push_back(E);
    }
  }
  for (const TJournalEntry &Case : Cases) {
    const std::string Line = JournalLine(Case);
    SCOPED_TRACE(Line);
    ASSERT_EQ(Line.back(), '\n');
    EXPECT_EQ(Line.find('\n'), Line.size() - 1);
    TJournalEntry Read;
    ASSERT_TRUE(ParseJournalLine(std::string_view(Line).substr(0, Line.size() - 1), Read));
    ExpectSame(Read, Case);
  }
  TJournalEntry Latin1 = ExportEntry(11, TRunOutcome::Failed,
                                     "Gr\xfc\xdf"
                                     "e");
  const std::string Line = JournalLine(Latin1);
  EXPECT_NE(Line.find("\"message\":\"Gr\xc3\xbc\xc3\x9f"
                      "e\""),
            std::string::npos)
      << Line;
  TJournalEntry Read;
  ASSERT_TRUE(ParseJournalLine(std::string_view(Line).substr(0, Line.size() - 1), Read));
  EXPECT_EQ(Read.Message, "Gr\xc3\xbc\xc3\x9f"
                          "e");
}

TEST(JournalLine, WhatIsNoRecordIsRefused) {
  const std::string Whole = JournalLine(ExportEntry(5, TRunOutcome::Complete, ""));
  const std::string Body = Whole.substr(0, Whole.size() - 1);
  TJournalEntry Read;
  for (size_t Cut : {size_t(0), size_t(1), size_t(20), Body.size() / 2, Body.size() - 1}) {
    SCOPED_TRACE(Cut);
    EXPECT_FALSE(ParseJournalLine(Body.substr(0, Cut), Read));
  }
  EXPECT_FALSE(ParseJournalLine("{\"run\":\"export\",\"volume\":5}", Read)); // no end time
  EXPECT_FALSE(
      ParseJournalLine("{\"run\":\"import\",\"volume\":5,\"end\":\"2026-12-14T01:41:21Z\"}", Read));
  EXPECT_FALSE(ParseJournalLine(Body + "x", Read));
  // The journal writes no nested values: a line with one is no record.
  EXPECT_FALSE(ParseJournalLine("{\"run\":\"export\",\"volume\":5,\"end\":\"2026-12-14T01:41:21Z\","
                                "\"outcome\":\"complete\",\"new\":[1],\"skipped\":null}",
                                Read));
  // A member named twice makes no record, whichever value would count.
  EXPECT_FALSE(ParseJournalLine(
      Body.substr(0, Body.size() - 1) + ",\"end\":\"2027-01-01T00:00:00.000Z\"}", Read));
  // Fields of plain values that a later writer adds are passed over.
  EXPECT_TRUE(ParseJournalLine("{\"run\":\"export\",\"volume\":5,\"end\":\"2026-12-14T01:41:21Z\","
                               "\"outcome\":\"complete\",\"skipped\":null,\"rate\":1.5e3}",
                               Read));
  EXPECT_EQ(Read.EndMs, 1797212481000);
}

// The head is read from the writer's own layout alone, and never says other
// than the whole line: a line whose head is read holds that run, volume
// and end, or no record at all.
TEST(JournalLine, HeadAgreesWithTheWholeLine) {
  const std::string Export = JournalLine(ExportEntry(5, TRunOutcome::Complete, ""));
  TJournalEntry VerifyEntry = ExportEntry(6, TRunOutcome::Complete, "");
  VerifyEntry.Run = TJournalRun::Verify;
  const std::string Verify = JournalLine(VerifyEntry);
  const auto Body = [](const std::string &Line) { return Line.substr(0, Line.size() - 1); };
  const auto Replaced = [&](std::string Line, const std::string &From, const std::string &To) {
    Line = Body(Line);
    return Line.replace(Line.find(From), From.size(), To);
  };
  const struct {
    const char *Name;
    std::string Line;
    bool Head;  // the head is read
    bool Whole; // the line is a record
  } Cases[] = {
      {"an export run", Body(Export), true, true},
      {"a verification", Body(Verify), true, true},
      {"blanks", Replaced(Export, "\"volume\":5", "\"volume\": 5"), false, true},
      {"another order",
       "{\"volume\":5,\"run\":\"export\",\"end\":\"2026-12-14T01:41:21Z\",\"outcome\":\"failed\"}",
       false, true},
      {"an escaped word", Replaced(Export, "\"export\"", "\"\\u0065xport\""), true, true},
      {"a start that is no time", Replaced(Export, "\"2026-12-14T01:41:21.877Z\"", "\"soon\""),
       true, false},
      {"a torn record and a whole one", Body(Verify).substr(0, 60) + Body(Export), false, true},
      {"broken after the head", Replaced(Export, "\"complete\"", "\"exploded\""), true, false},
      {"the end named twice",
       Body(Export).substr(0, Body(Export).size() - 1) + ",\"end\":\"2027-01-01T00:00:00Z\"}", true,
       false},
      {"cut after the head", Body(Export).substr(0, 120), true, false},
      {"a volume with a fraction", Replaced(Export, "\"volume\":5", "\"volume\":5.5"), false,
       false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TJournalHead Head;
    TJournalEntry Whole;
    EXPECT_EQ(ParseJournalHead(Case.Line, Head), Case.Head);
    EXPECT_EQ(ParseJournalLine(Case.Line, Whole), Case.Whole);
    if (Case.Head && Case.Whole) {
      EXPECT_EQ(Head.Run, Whole.Run);
      EXPECT_EQ(Head.Volume, Whole.Volume);
      EXPECT_EQ(Head.EndMs, Whole.EndMs);
    }
  }
}

TEST(JournalTime, TextsAndTheirMilliseconds) {
  const struct {
    const char *Text;
    int64_t Ms;
  } Cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2000-02-29T23:59:59.999Z", 951868799999},
      {"2026-12-14T01:41:21.877Z", 1797212481877},
      {"1969-12-31T23:59:59.999Z", -1},
      {"1900-03-01T00:00:00.000Z", -2203891200000},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(UtcTimeText(Case.Ms), Case.Text);
    int64_t Ms = -1;
    EXPECT_TRUE(ParseUtcTime(Case.Text, Ms));
    EXPECT_EQ(Ms, Case.Ms);
  }
  int64_t Ms = 0;
  EXPECT_TRUE(ParseUtcTime("2026-12-14T01:41:21+00:00", Ms));
  EXPECT_EQ(Ms, 1797212481000);
  EXPECT_FALSE(ParseUtcTime("2026-12-14T01:41:21+01:00", Ms));
  EXPECT_FALSE(ParseUtcTime("2026-12-14 01:41:21Z", Ms));
  EXPECT_FALSE(ParseUtcTime("2026-13-14T01:41:21Z", Ms));
}

// The texts follow the calendar the C library keeps, across leap days and
// centuries, before 1970 too.
TEST(JournalTime, TextsFollowTheCalendar) {
  for (int64_t Ms = -2208988800000; Ms < 7258118400000; Ms += 86400000LL * 37 + 3723517) {
    const time_t Seconds = static_cast<time_t>(Ms >= 0 ? Ms / 1000 : (Ms - 999) / 1000);
    std::tm Parts{};
    ASSERT_NE(gmtime_r(&Seconds, &Parts), nullptr);
    char Text[64];
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", Parts.tm_year + 1900,
                  Parts.tm_mon + 1, Parts.tm_mday, Parts.tm_hour, Parts.tm_min, Parts.tm_sec,
                  static_cast<int>(Ms - int64_t(Seconds) * 1000));
    ASSERT_EQ(UtcTimeText(Ms), Text) << Ms;
    int64_t Back = 0;
    ASSERT_TRUE(ParseUtcTime(Text, Back));
    ASSERT_EQ(Back, Ms);
  }
}

// A journal that does not exist yet is empty; one that cannot be read
// (a directory under its name) is a failure.
TEST(JournalFile, MissingIsEmptyUnreadableFails) {
  TTemp Temp;
  Status Code = -1;
  EXPECT_TRUE(ReadAll(Temp.Path + "/none.jsonl", &Code).empty());
  EXPECT_EQ(Code, 0);
  fs::create_directory(Temp.Path + "/dir.jsonl");
  ReadAll(Temp.Path + "/dir.jsonl", &Code);
  EXPECT_NE(Code, 0);
}

// The torn end of a writer killed in its write is passed over, and so is a
// torn record that the next writer's line continued: the whole record
// after it is still read.
TEST(JournalFile, TornLinesArePassedOver) {
  TTemp Temp;
  const std::string Path = Temp.Path + "/runs.jsonl";
  const std::string A = JournalLine(ExportEntry(1, TRunOutcome::Complete, ""));
  const std::string B = JournalLine(ExportEntry(2, TRunOutcome::Failed, "x"));
  const std::string C = JournalLine(ExportEntry(3, TRunOutcome::Aborted, "LIMIT reached"));
  std::ofstream(Path, std::ios::binary) << A << B.substr(0, 40) << C << "\n\n"
                                        << "not json\n"
                                        << A.substr(0, A.size() - 10);
  const std::vector<TJournalEntry> Read = ReadAll(Path);
  ASSERT_EQ(Read.size(), 2u);
  EXPECT_EQ(Read[0].Volume, 1);
  EXPECT_EQ(Read[1].Volume, 3);
  EXPECT_EQ(Read[1].Outcome, TRunOutcome::Aborted);
}

// Lines longer than the reader's piece and many of them.
TEST(JournalFile, LongLinesAcrossPieces) {
  TTemp Temp;
  const std::string Path = Temp.Path + "/runs.jsonl";
  {
    std::ofstream Out(Path, std::ios::binary);
    for (int I = 0; I < 3000; ++I)
      Out << JournalLine(
          ExportEntry(I, TRunOutcome::Failed, std::string(I % 7 == 0 ? 3000 : 5, 'm')));
  }
  const std::vector<TJournalEntry> Read = ReadAll(Path);
  ASSERT_EQ(Read.size(), 3000u);
  for (int I = 0; I < 3000; ++I)
    ASSERT_EQ(Read[size_t(I)].Volume, I);
  EXPECT_EQ(Read[2997].Message.size(), 5u);
  EXPECT_EQ(Read[2996].Message.size(), 3000u);
}

// A journal of several parts: every line ending in LF is handed once, in
// its part, with the offset where it begins, the parts in the file's order;
// a torn record the next writer continued is one line, wherever it falls.
TEST(JournalFile, PartsHandEveryLineOnceWithItsOffset) {
  TTemp Temp;
  const std::string Path = Temp.Path + "/runs.jsonl";
  std::string Text;
  for (int I = 0; Text.size() < size_t(3 * kJournalPartMin + kJournalPartMin / 2); ++I) {
    const std::string Line =
        JournalLine(ExportEntry(I, TRunOutcome::Failed, std::string(I % 50, 'm')));
    // Every 997th writer was killed in its write.
    Text += I % 997 == 0 ? Line.substr(0, 70) : Line;
  }
  Text += JournalLine(ExportEntry(-1, TRunOutcome::Complete, "")).substr(0, 30); // torn end
  std::ofstream(Path, std::ios::binary) << Text;
  std::vector<std::pair<int64_t, std::string>> Expected;
  for (size_t At = 0, Lf; (Lf = Text.find('\n', At)) != std::string::npos; At = Lf + 1)
    Expected.emplace_back(int64_t(At), Text.substr(At, Lf - At));
  for (unsigned Parts : {1u, 2u, 4u, 9u}) {
    SCOPED_TRACE(Parts);
    std::vector<std::vector<std::pair<int64_t, std::string>>> Seen(Parts);
    ASSERT_EQ(ReadJournalLines(Path, Parts,
                               [&](unsigned Part, int64_t Offset, std::string_view Line) {
                                 Seen.at(Part).emplace_back(Offset, std::string(Line));
                               }),
              0);
    std::vector<std::pair<int64_t, std::string>> All;
    for (const auto &Part : Seen)
      All.insert(All.end(), Part.begin(), Part.end());
    EXPECT_TRUE(All == Expected);
    // A journal of 3.5 times the least part is read in three parts at most.
    EXPECT_EQ(std::count_if(Seen.begin(), Seen.end(), [](const auto &P) { return !P.empty(); }),
              std::min(Parts, 3u));
  }
}

// Lines read again by their offsets: each as it was, one longer than the
// reader's piece too; an offset whose line has no LF is not handed.
TEST(JournalFile, LinesReadAgainByTheirOffsets) {
  TTemp Temp;
  const std::string Path = Temp.Path + "/runs.jsonl";
  std::vector<std::string> Lines;
  for (int I = 0; I < 2000; ++I)
    Lines.push_back(JournalLine(
        ExportEntry(I, TRunOutcome::Failed, std::string(I == 1500 ? 3 << 20 : I % 300, 'm'))));
  std::string Text;
  std::vector<int64_t> Offsets;
  for (const std::string &Line : Lines) {
    Offsets.push_back(int64_t(Text.size()));
    Text += Line;
  }
  Offsets.push_back(int64_t(Text.size()));
  Text += Lines[3].substr(0, 50); // torn end
  std::ofstream(Path, std::ios::binary) << Text;
  std::vector<int64_t> Wanted;
  for (size_t I = 0; I < Offsets.size(); I += (I < 1490 ? 97 : 1))
    Wanted.push_back(Offsets[I]);
  std::vector<int64_t> Handed;
  ASSERT_EQ(ReadJournalLinesAt(
                Path, Wanted,
                [&](int64_t Offset, std::string_view Line) {
                  Handed.push_back(Offset);
                  const size_t I =
                      size_t(std::find(Offsets.begin(), Offsets.end(), Offset) - Offsets.begin());
                  ASSERT_LT(I, Lines.size());
                  EXPECT_EQ(Line, std::string_view(Lines[I]).substr(0, Lines[I].size() - 1));
                }),
            0);
  Wanted.pop_back(); // the torn end
  EXPECT_EQ(Handed, Wanted);
  EXPECT_EQ(ReadJournalLinesAt(Temp.Path + "/none.jsonl", Wanted,
                               [](int64_t, std::string_view) { FAIL(); }),
            0);
}

// Processes that append at once lose no line and mix none.
TEST(JournalFile, ManyProcessesAppendingAtOnceLoseAndMixNoLine) {
  TTemp Temp;
  const std::string Path = Temp.Path + "/runs.jsonl";
  constexpr int kProcesses = 12;
  constexpr int kLines = 300;
  std::vector<pid_t> Children;
  for (int P = 0; P < kProcesses; ++P) {
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      TRecordingSink Sink;
      TRunJournal Journal(Sink, Path);
      Journal.SetFrontEnd("jobs worker");
      bool Ok = true;
      for (int L = 0; L < kLines; ++L)
        Ok &= Journal.Append(ExportEntry(L, TRunOutcome::Failed, std::string(100 + L, 'a' + P)));
      _exit(Ok && Sink.Lines.empty() ? 0 : 1);
    }
    Children.push_back(Child);
  }
  for (pid_t Child : Children) {
    int WaitStatus = 0;
    ASSERT_EQ(waitpid(Child, &WaitStatus, 0), Child);
    EXPECT_TRUE(WIFEXITED(WaitStatus) && WEXITSTATUS(WaitStatus) == 0);
  }
  const std::string Text = FileText(Path);
  EXPECT_EQ(size_t(std::count(Text.begin(), Text.end(), '\n')), size_t(kProcesses * kLines));
  std::map<int64_t, std::set<int64_t>> Seen; // process -> volumes
  for (const TJournalEntry &E : ReadAll(Path)) {
    const char Fill = E.Message.empty() ? 0 : E.Message[0];
    EXPECT_EQ(E.Message, std::string(size_t(100 + E.Volume), Fill));
    EXPECT_EQ(E.FrontEnd, "jobs worker");
    Seen[E.Pid].insert(E.Volume);
  }
  ASSERT_EQ(Seen.size(), size_t(kProcesses));
  for (const auto &[Pid, Volumes] : Seen)
    EXPECT_EQ(Volumes.size(), size_t(kLines)) << Pid;
}

// A journal that cannot be written is said once, in the log's manner; the
// writer goes on.
TEST(JournalFile, UnwritableJournalIsSaidOnce) {
  TTemp Temp;
  const std::string Path = Temp.Path + "/runs.jsonl";
  fs::create_directory(Path);
  TRecordingSink Sink;
  TRunJournal Journal(Sink, Path);
  EXPECT_FALSE(Journal.Append(ExportEntry(1, TRunOutcome::Complete, "")));
  EXPECT_FALSE(Journal.Append(ExportEntry(2, TRunOutcome::Complete, "")));
  ASSERT_EQ(Sink.Lines.size(), 1u);
  EXPECT_EQ(Sink.Lines[0].rfind("Cannot write run journal: " + Path + ", E=", 0), 0u)
      << Sink.Lines[0];
  // Turned off, it writes nothing and says nothing.
  fs::remove(Path);
  Journal.SetEnabled(false);
  EXPECT_FALSE(Journal.Append(ExportEntry(3, TRunOutcome::Complete, "")));
  EXPECT_FALSE(fs::exists(Path));
  Journal.SetEnabled(true);
  EXPECT_TRUE(Journal.Append(ExportEntry(4, TRunOutcome::Complete, "")));
  const std::vector<TJournalEntry> Read = ReadAll(Path);
  ASSERT_EQ(Read.size(), 1u);
  EXPECT_EQ(Read[0].Volume, 4);
  EXPECT_EQ(Read[0].Pid, int64_t(getpid()));
  EXPECT_EQ(Sink.Lines.size(), 1u);
}

} // namespace
