//===- tests/cli/status_test.cpp - The run journal and hvexport status ----===//
//
// hvexport runs as a child process on demo archives with a SQLite
// catalogue: each way a volume's run ends adds its line to the run journal,
// one after the other and with --jobs; hvexport status reads the list and
// the journal and reports every state, in its three formats.
//
//===----------------------------------------------------------------------===//
#include "core/journal.h"
#include "core/program.h"
#include "os/os.h"
#include "tests/cli/support/cli_child.h"
#include "tests/gui/support/app_fixture.h"
#include "tests/support/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<TJournalEntry> Journal() {
  std::vector<TJournalEntry> Entries;
  EXPECT_EQ(ReadJournal(kJournalPath, [&](const TJournalEntry &E) { Entries.push_back(E); }), 0);
  return Entries;
}

const TJournalEntry *Find(const std::vector<TJournalEntry> &Entries, int64_t Volume) {
  for (const TJournalEntry &E : Entries)
    if (E.Volume == Volume)
      return &E;
  return nullptr;
}

class JournalOfRuns : public ::testing::TestWithParam<int> {};

// One volume completes, one fails its image check, one is stopped by
// Ctrl-C: three lines, whoever ran them (the command line itself, or its
// workers with --jobs).
TEST_P(JournalOfRuns, EachOutcomeHasItsLine) {
  const int Jobs = GetParam();
  TPrefix Prefix;
  const int32_t Big = 20000;
  ASSERT_EQ(MakeCliArchive(Prefix.Dir(), SqliteConnectionString(Prefix.Dir() + "/catalogue.db"),
                           {{1, 24, 6, true}, {2, 16, 6, false}, {3, Big, 6, true}}),
            "");
  CChild Child;
  ASSERT_TRUE(
      Child.Start(HvexportPath(), {"export", "1", "2", "3", "--jobs", std::to_string(Jobs)}));
  // Workers export volume 1 beside the others: the stop waits for its end.
  if (Jobs > 1)
    ASSERT_TRUE(Child.WaitForOutput("Export of volume 1 objects complete!\n"));
  ASSERT_TRUE(Child.WaitForOutput(Jobs > 1 ? "V0000000003: Begin exporting volume objects ...\n"
                                           : "Volume 3: Enumerating objects ...\nEnum complete: "
                                             "found 20000 objects.\nBegin exporting volume "
                                             "objects ...\n"));
  Child.Kill(SIGINT);
  TChildResult R = Child.Finish();
  EXPECT_EQ(R.ExitCode, 130) << R.Out << R.Err;
  const std::vector<TJournalEntry> E = Journal();
  ASSERT_EQ(E.size(), 3u) << ReadFile(kJournalPath).value_or("");
  const TJournalEntry *Complete = Find(E, 1), *Failed = Find(E, 2), *Aborted = Find(E, 3);
  ASSERT_TRUE(Complete && Failed && Aborted);
  // One after the other, the stopped volume ends last; with workers the
  // first volume's closing sync may end after it.
  if (Jobs == 1) {
    EXPECT_EQ(E.back().Volume, 3);
  }
  EXPECT_EQ(Complete->Outcome, TRunOutcome::Complete);
  EXPECT_EQ(Complete->Objects, 24);
  EXPECT_EQ(Complete->Exported, 24);
  EXPECT_EQ(Complete->Message, "");
  uint64_t Bytes = 0;
  for (const auto &File : fs::directory_iterator(Prefix.Dir() + "/drives/e/HvExport/V0000000001"))
    Bytes += fs::file_size(File.path());
  Bytes += fs::file_size(Prefix.Dir() + "/drives/e/HvExport/V0000000001_export.csv");
  EXPECT_EQ(Complete->Bytes, Bytes);
  EXPECT_EQ(Failed->Outcome, TRunOutcome::Failed);
  EXPECT_EQ(Failed->Message, "RER volume file not found: D:\\HV\\V0000000002.RER");
  EXPECT_EQ(Failed->Exported, 0);
  EXPECT_EQ(Failed->Objects, 16);
  EXPECT_EQ(Aborted->Outcome, TRunOutcome::Aborted);
  EXPECT_EQ(Aborted->Message, "LIMIT reached");
  EXPECT_GE(Aborted->Exported, 1);
  EXPECT_LT(Aborted->Exported, Big);
  EXPECT_EQ(Aborted->Objects, Big);
  std::set<int64_t> Pids;
  for (const TJournalEntry &Entry : E) {
    EXPECT_EQ(Entry.FrontEnd, Jobs > 1 ? "jobs worker" : "command line");
    EXPECT_EQ(Entry.ExportDir, "E:\\HvExport");
    EXPECT_FALSE(Entry.Manifest);
    EXPECT_LE(Entry.StartMs, Entry.EndMs);
    Pids.insert(Entry.Pid);
  }
  // Each worker is a process of its own.
  EXPECT_EQ(Pids.size(), Jobs > 1 ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Jobs, JournalOfRuns, ::testing::Values(1, 2),
                         [](const auto &Info) { return "Jobs" + std::to_string(Info.param); });

// A journal that cannot be written (a directory under its name) is said
// once, and the exports complete.
TEST(JournalOfRuns, UnwritableJournalIsSaidOnceAndTheRunsComplete) {
  TPrefix Prefix;
  ASSERT_EQ(MakeCliArchive(Prefix.Dir(), SqliteConnectionString(Prefix.Dir() + "/catalogue.db"),
                           {{1, 24, 6, true}, {2, 16, 6, true}}),
            "");
  fs::create_directories(HostPath(kJournalPath));
  TChildResult R = RunHvexport({"export", "1", "2"});
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  const std::string Said =
      "Cannot write run journal: C:\\Program Files\\Brennic\\Export-runs.jsonl, E=";
  size_t First = R.Out.find(Said);
  EXPECT_NE(First, std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find(Said, First + 1), std::string::npos) << R.Out;
  EXPECT_TRUE(Has(R.Out, "Summary: 2 of 2 volumes completed\n")) << R.Out;
  EXPECT_TRUE(Has(ReadFile(kLogPath).value_or(""), Said));
}

// [Main] RunJournal=0 turns the lines off.
TEST(JournalOfRuns, SettingTurnsTheJournalOff) {
  TPrefix Prefix;
  ASSERT_EQ(MakeCliArchive(Prefix.Dir(), SqliteConnectionString(Prefix.Dir() + "/catalogue.db"),
                           {{1, 24, 6, true}}),
            "");
  ASSERT_TRUE(Settings.Set("Main", "RunJournal", "0"));
  TChildResult R = RunHvexport({"export", "1"});
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_FALSE(fs::exists(HostPath(kJournalPath)));
}

// verify and verify --manifest add their outcome.
TEST(JournalOfRuns, VerificationsAddTheirOutcome) {
  TPrefix Prefix;
  ASSERT_EQ(MakeCliArchive(Prefix.Dir(), SqliteConnectionString(Prefix.Dir() + "/catalogue.db"),
                           {{1, 24, 6, true}}),
            "");
  ASSERT_EQ(RunHvexport({"export", "1", "--manifest"}).ExitCode, 0);
  fs::path Changed;
  for (const auto &File : fs::directory_iterator(Prefix.Dir() + "/drives/e/HvExport/V0000000001"))
    Changed = std::max(Changed, File.path());
  std::ofstream(Changed, std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(RunHvexport({"verify", "1"}).ExitCode, 1);
  EXPECT_EQ(RunHvexport({"verify", "--manifest", "1"}).ExitCode, 1);
  const std::vector<TJournalEntry> E = Journal();
  ASSERT_EQ(E.size(), 3u);
  EXPECT_TRUE(E[0].Manifest);
  for (size_t I : {1u, 2u}) {
    SCOPED_TRACE(I);
    EXPECT_EQ(E[I].Run, TJournalRun::Verify);
    EXPECT_EQ(E[I].Verdict, TVerifyVerdict::Findings);
    EXPECT_GE(E[I].Findings, 1);
    EXPECT_EQ(E[I].FrontEnd, "command line");
  }
  EXPECT_EQ(E[1].Check, TVerifyCheck::Catalogue);
  EXPECT_EQ(E[1].Objects, 24);
  EXPECT_EQ(E[2].Check, TVerifyCheck::Manifest);
  EXPECT_EQ(E[2].Objects, 25); // the files and the index file
}

//===--- hvexport status ------------------------------------------------===//

constexpr int64_t kMinute = 60000;
constexpr int64_t kHour = 60 * kMinute;

TJournalEntry Line(TJournalRun Run, int64_t Volume, int64_t Start, int64_t End, const char *Host) {
  TJournalEntry E;
  E.Run = Run;
  E.Volume = Volume;
  E.StartMs = Start;
  E.EndMs = End;
  E.Host = Host;
  E.Pid = 100 + Volume;
  E.FrontEnd = "command line";
  E.ExportDir = "E:\\HvExport";
  return E;
}

TJournalEntry Exported(int64_t Volume, TRunOutcome Outcome, int64_t Start, int64_t End,
                       int64_t Count, uint64_t Bytes, const char *Message = "") {
  TJournalEntry E = Line(TJournalRun::Export, Volume, Start, End, "node1");
  E.Outcome = Outcome;
  E.Objects = Count;
  E.Exported = Count;
  E.Bytes = Bytes;
  E.Message = Message;
  return E;
}

TJournalEntry Verified(int64_t Volume, TVerifyVerdict Verdict, int64_t End, int64_t Findings) {
  TJournalEntry E = Line(TJournalRun::Verify, Volume, End - kMinute, End, "desk");
  E.Verdict = Verdict;
  E.Findings = Findings;
  return E;
}

// Volumes in every state: 1 complete and verified, 2 complete with
// findings, 3 failed, 4 aborted, 5 never started, 6 recorded before the
// journal; 8 (in the journal) and 9 (in the settings) have left the list.
class Status : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(MakeCliArchive(Prefix.Dir(), SqliteConnectionString(Prefix.Dir() + "/catalogue.db"),
                             {{1, 24, 6, true},
                              {2, 16, 6, true},
                              {3, 8, 6, false},
                              {4, 20, 6, true},
                              {5, 12, 6, true},
                              {6, 10, 6, true}}),
              "");
    ASSERT_TRUE(Settings.Set("ExportedVolumes", "1", "24"));
    ASSERT_TRUE(Settings.Set("ExportedVolumes", "2", "16"));
    ASSERT_TRUE(Settings.Set("ExportedVolumes", "6", "10"));
    ASSERT_TRUE(Settings.Set("ExportedVolumes", "9", "7"));
    Now = UtcNowMs();
    const TJournalEntry Lines[] = {
        Exported(8, TRunOutcome::Complete, Now - 31 * kHour, Now - 30 * kHour, 5, 500),
        Exported(1, TRunOutcome::Failed, Now - 5 * kHour, Now - 4 * kHour, 0, 0, "first try"),
        Exported(1, TRunOutcome::Complete, Now - 3 * kHour + kMinute / 2, Now - 2 * kHour, 24,
                 3000000),
        Exported(2, TRunOutcome::Complete, Now - 2 * kHour, Now - kHour, 16, 1000000),
        Verified(1, TVerifyVerdict::Clean, Now - 90 * kMinute, 0),
        Verified(2, TVerifyVerdict::Findings, Now - 30 * kMinute, 2),
        Exported(3, TRunOutcome::Failed, Now - 20 * kMinute, Now - 20 * kMinute, 0, 0,
                 "RER volume file not found: D:\\HV\\V0000000003.RER"),
        Exported(4, TRunOutcome::Aborted, Now - 15 * kMinute, Now - 10 * kMinute, 3, 300,
                 "LIMIT reached"),
    };
    std::ofstream Out(HostPath(kJournalPath), std::ios::binary);
    for (const TJournalEntry &E : Lines)
      Out << JournalLine(E);
    // Lines that begin as records but are none (an outcome no writer has),
    // from before the rate's 24 hours: the latest of volume 8, and the only
    // one of volume 77. They count for nothing.
    for (int32_t Volume : {8, 77}) {
      std::string Line = JournalLine(
          Exported(Volume, TRunOutcome::Complete, Now - 29 * kHour, Now - 29 * kHour, 8, 800));
      const std::string Word = "\"outcome\":\"complete\"";
      Line.replace(Line.find(Word), Word.size(), "\"outcome\":\"exploded\"");
      Out << Line;
    }
    // The torn end of a killed writer.
    Out << JournalLine(Lines[0]).substr(0, 50);
    std::ofstream(Prefix.Dir() + "/drives/e/HvExport/V0000000001_manifest-sha256.txt") << "";
  }

  static std::string At(int64_t Ms) {
    const std::string T = UtcTimeText(Ms);
    return T.substr(5, 5) + " " + T.substr(11, 5);
  }

  TPrefix Prefix;
  int64_t Now = 0;
};

TEST_F(Status, TableShowsEveryStateAndTheTotals) {
  TChildResult R = RunHvexport({"status"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  const size_t Table = R.Out.find(" Volume");
  ASSERT_NE(Table, std::string::npos) << R.Out;
  const std::string Expected =
      " Volume  Objects Recorded Last run Ended UTC   Host    Verify   Verified    SHA\n"
      "      1       24       24 complete " +
      At(Now - 2 * kHour) + " node1   clean    " + At(Now - 90 * kMinute) +
      " yes\n"
      "      2       16       16 complete " +
      At(Now - kHour) + " node1   2 diff   " + At(Now - 30 * kMinute) +
      " no\n"
      "      3        8        - failed   " +
      At(Now - 20 * kMinute) +
      " node1   -        -           no\n"
      "        RER volume file not found: D:\\HV\\V0000000003.RER\n"
      "      4       20        - aborted  " +
      At(Now - 10 * kMinute) +
      " node1   -        -           no\n"
      "        LIMIT reached\n"
      "      5       12        - -        -           -       -        -           no\n"
      "      6       10       10 recorded -           -       -        -           no\n"
      "      8        -        - complete " +
      At(Now - 30 * kHour) +
      " node1   -        -           no\n"
      "        not in the volume list\n"
      "      9        -        7 recorded -           -       -        -           no\n"
      "        not in the volume list\n"
      "Volumes: 8, of them 2 not in the volume list\n"
      "Complete 5 (verified 1), failed 1, aborted 1, partial 0, never started 1\n"
      "Done: 50 of 90 objects (55%), 212.0 KB of 372.7 KB\n"
      "Last 24 hours: 2 runs complete, 13 objects/h, 1.3 MB/h\n"
      "Time to finish at that rate: 3 h 00 min\n";
  EXPECT_EQ(R.Out.substr(Table), Expected);
  for (const std::string &L : [&] {
         std::vector<std::string> Lines;
         for (size_t A = Table, B; (B = R.Out.find('\n', A)) != std::string::npos; A = B + 1)
           Lines.push_back(R.Out.substr(A, B - A));
         return Lines;
       }())
    EXPECT_LE(L.size(), 79u) << L;
  EXPECT_TRUE(Has(R.Out, "Connected: DMBS=SQLite\n"));
}

TEST_F(Status, ChosenVolumesAloneAsCsv) {
  TChildResult R = RunHvexport({"status", "1", "3", "9", "--format=csv"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Err, "Connected: DMBS=SQLite\n")) << R.Err;
  const std::string Expected =
      "volume,listed,objects,recorded,outcome,start,end,host,front_end,exported,bytes,message,"
      "verify,findings,verify_check,verify_time,verified,manifest\n"
      "1,true,24,24,complete," +
      UtcTimeText(Now - 3 * kHour + kMinute / 2) + "," + UtcTimeText(Now - 2 * kHour) +
      ",node1,command line,24,3000000,,clean,0,catalogue," + UtcTimeText(Now - 90 * kMinute) +
      ",true,true\n"
      "3,true,8,,failed," +
      UtcTimeText(Now - 20 * kMinute) + "," + UtcTimeText(Now - 20 * kMinute) +
      ",node1,command line,0,0,RER volume file not found: D:\\HV\\V0000000003.RER,,,,,false,false\n"
      "9,false,,7,,,,,,,,,,,,,false,false\n";
  EXPECT_EQ(R.Out, Expected);
}

TEST_F(Status, JsonForMonitoring) {
  TChildResult R = RunHvexport({"status", "--format", "json"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_EQ(R.Out.rfind("{\"volumes\":[\n{\"volume\":1,\"listed\":true,\"objects\":24,", 0), 0u)
      << R.Out;
  EXPECT_TRUE(Has(R.Out, "{\"volume\":4,\"listed\":true,\"objects\":20,\"recorded\":null,"
                         "\"outcome\":\"aborted\","))
      << R.Out;
  EXPECT_TRUE(Has(R.Out, "\"message\":\"RER volume file not found: D:\\\\HV\\\\V0000000003.RER\""))
      << R.Out;
  EXPECT_TRUE(Has(R.Out,
                  "\n\"totals\":{\"volumes\":8,\"not_listed\":2,\"complete\":5,"
                  "\"verified\":1,\"failed\":1,\"aborted\":1,\"partial\":0,\"never_started\":1,"
                  "\"objects\":90,\"objects_done\":50,"))
      << R.Out;
  EXPECT_TRUE(Has(R.Out, "\"runs_24h\":2,")) << R.Out;
  EXPECT_TRUE(Has(R.Out, ",\"seconds_to_finish\":107")) << R.Out; // 2:59:30 and a little
  EXPECT_EQ(R.Out.substr(R.Out.size() - 3), "}}\n");
}

// A journal long enough to be read in parts, holding each kind of line the
// reader meets, wherever it lies: the report is the one the lines make.
TEST(StatusOfALongJournal, LastRunsAndRateWhereverTheLinesLie) {
  TPrefix Prefix;
  ASSERT_EQ(MakeCliArchive(Prefix.Dir(), SqliteConnectionString(Prefix.Dir() + "/catalogue.db"),
                           {{1, 24, 6, true}, {2, 16, 6, true}, {3, 8, 6, true}, {4, 12, 6, true}}),
            "");
  const int64_t Now = UtcNowMs();
  {
    std::ofstream Out(HostPath(kJournalPath), std::ios::binary);
    Out << JournalLine(
               Exported(1, TRunOutcome::Complete, Now - 4 * kHour, Now - 3 * kHour, 24, 2400))
        << JournalLine(
               Exported(3, TRunOutcome::Complete, Now - 6 * kHour, Now - 5 * kHour, 8, 800));
    // Runs of two days ago, of volumes that have left the list: the lines
    // after them lie in another part.
    for (int I = 0; I < 12000; ++I)
      Out << JournalLine(Exported(1000 + I % 40, TRunOutcome::Failed, Now - 50 * kHour,
                                  Now - 49 * kHour, 0, 0, "two days ago"));
    // Volume 1 again, ended at the same moment: the later line wins.
    Out << JournalLine(
        Exported(1, TRunOutcome::Failed, Now - 4 * kHour, Now - 3 * kHour, 0, 0, "the later line"));
    // Volume 2 with blanks after each colon, as an editor might leave it.
    std::string Spaced =
        JournalLine(Exported(2, TRunOutcome::Complete, Now - 2 * kHour, Now - kHour, 16, 1600));
    for (size_t At = 0; (At = Spaced.find("\":", At)) != std::string::npos; At += 3)
      Spaced.insert(At + 2, " ");
    Out << Spaced;
    // Volume 3's latest line is whole in its head but no record after it.
    std::string Broken =
        JournalLine(Exported(3, TRunOutcome::Complete, Now - 2 * kHour, Now - kHour, 8, 800));
    Broken.replace(Broken.find("\"complete\""), 10, "\"exploded\"");
    Out << Broken;
    // A torn line of volume 1, continued by a verification of volume 4.
    Out << JournalLine(Exported(1, TRunOutcome::Complete, Now, Now, 24, 2400)).substr(0, 80)
        << JournalLine(Verified(4, TVerifyVerdict::Clean, Now - kMinute, 0));
  }
  TChildResult R = RunHvexport({"status", "1", "2", "3", "4", "--format", "csv"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  std::vector<std::vector<std::string>> Rows;
  for (size_t A = 0, B; A < R.Out.size(); A = B + 1) {
    B = std::min(R.Out.find('\n', A), R.Out.size());
    Rows.emplace_back();
    for (size_t C = A, D; C <= B; C = D + 1) {
      D = std::min(R.Out.find(',', C), B);
      Rows.back().push_back(R.Out.substr(C, D - C));
    }
  }
  ASSERT_EQ(Rows.size(), 5u) << R.Out;
  // volume, outcome, exported, message, verify
  const std::vector<std::vector<std::string>> Expected = {
      {"1", "failed", "0", "the later line", ""},
      {"2", "complete", "16", "", ""},
      {"3", "complete", "8", "", ""},
      {"4", "", "", "", "clean"},
  };
  for (size_t I = 0; I < Expected.size(); ++I) {
    const std::vector<std::string> &Row = Rows[I + 1];
    ASSERT_EQ(Row.size(), 18u) << R.Out;
    EXPECT_EQ((std::vector<std::string>{Row[0], Row[4], Row[9], Row[11], Row[12]}), Expected[I])
        << R.Out;
  }
  // The rate: the complete runs of the last 24 hours (of volumes 1, 2 and
  // 3; not the line that is no record), 48 objects in the 6 hours since
  // the first began.
  R = RunHvexport({"status", "--format", "json"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Out, "\"runs_24h\":3,\"objects_per_hour\":8.0,"))
      << R.Out.substr(R.Out.rfind('\n'));
}

// No journal yet: every volume by its recorded count alone; an unreadable
// journal is the one failure besides the catalogue's.
TEST(StatusWithoutRuns, EmptyJournalAndUnreadableJournal) {
  TPrefix Prefix;
  ASSERT_EQ(MakeCliArchive(Prefix.Dir(), SqliteConnectionString(Prefix.Dir() + "/catalogue.db"),
                           {{1, 24, 6, true}, {2, 16, 6, true}}),
            "");
  ASSERT_TRUE(Settings.Set("ExportedVolumes", "2", "16"));
  TChildResult R = RunHvexport({"status"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Out,
                  " Volume  Objects Recorded Last run Ended UTC   Host    Verify   "
                  "Verified    SHA\n"
                  "      1       24        - -        -           -       -        -  "
                  "         no\n"
                  "      2       16       16 recorded -           -       -        -  "
                  "         no\n"
                  "Volumes: 2\n"
                  "Complete 1 (verified 0), failed 0, aborted 0, partial 0, never started 1\n"
                  "Done: 16 of 40 objects (40%), "))
      << R.Out;
  EXPECT_TRUE(Has(R.Out, "\nLast 24 hours: no run completed; time to finish unknown\n")) << R.Out;
  fs::create_directories(HostPath(kJournalPath));
  R = RunHvexport({"status"});
  EXPECT_EQ(R.ExitCode, 1) << R.Out << R.Err;
  EXPECT_TRUE(
      Has(R.Out, "Cannot read run journal: C:\\Program Files\\Brennic\\Export-runs.jsonl, E="))
      << R.Out;
  EXPECT_FALSE(Has(R.Out, " Volume  Objects"));
}

} // namespace
