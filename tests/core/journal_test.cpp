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

#include <cstdlib>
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
  // Fields of plain values that a later writer adds are passed over.
  EXPECT_TRUE(ParseJournalLine("{\"run\":\"export\",\"volume\":5,\"end\":\"2026-12-14T01:41:21Z\","
                               "\"outcome\":\"complete\",\"skipped\":null,\"rate\":1.5e3}",
                               Read));
  EXPECT_EQ(Read.EndMs, 1797212481000);
}

TEST(JournalTime, TextsAndTheirMilliseconds) {
  const struct {
    const char *Text;
    int64_t Ms;
  } Cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2000-02-29T23:59:59.999Z", 951868799999},
      {"2026-12-14T01:41:21.877Z", 1797212481877},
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
