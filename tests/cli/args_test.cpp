//===- tests/cli/args_test.cpp - The command line's arguments -------------===//
#include "cli/args.h"
#include "tests/cli/support/cli_child.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// One accepted command line and the options it must yield. A null Dsn or ExportDir means the
// matching optional must stay empty.
struct TGoodCase {
  Args In;
  TCliCommand Command;
  std::vector<int32_t> Volumes;
  const char *Dsn;       // null: not given
  const char *ExportDir; // null: not given
  bool Pending;
  bool DryRun;
  bool Numbers;
};

// The cases cover several forms. Options may come before or after the command, and values may be
// given as a separate word, after "=", or attached as in "-t/srv/exp". Short flags combine: "-pn"
// sets pending and dry-run, and "-p1" sets pending and numbers. After "--", "0" is an operand. The
// repeated 42 is kept once, in first-seen order. --help and -V win even over an unknown command or
// other operands.
TEST(CliArguments, AcceptsGnuForms) {
  const TGoodCase Cases[] = {
      {{"list"}, TCliCommand::List, {}, nullptr, nullptr, false, false, false},
      {{"--dsn", "DSN=x;UID=a;", "list"},
       TCliCommand::List,
       {},
       "DSN=x;UID=a;",
       nullptr,
       false,
       false,
       false},
      {{"list", "--dsn=DSN=x;", "-t", "E:\\Exp"},
       TCliCommand::List,
       {},
       "DSN=x;",
       "E:\\Exp",
       false,
       false,
       false},
      {{"export", "42", "7", "42", "--to", "E:\\Exp"},
       TCliCommand::Export,
       {42, 7},
       nullptr,
       "E:\\Exp",
       false,
       false,
       false},
      {{"export", "--pend", "-t/srv/exp"},
       TCliCommand::Export,
       {},
       nullptr,
       "/srv/exp",
       true,
       false,
       false},
      {{"-pn", "export", "--to=D:\\x"},
       TCliCommand::Export,
       {},
       nullptr,
       "D:\\x",
       true,
       true,
       false},
      {{"export", "--dry-run", "--", "0", "2147483647"},
       TCliCommand::Export,
       {0, 2147483647},
       nullptr,
       nullptr,
       false,
       true,
       false},
      {{"--help", "frobnicate"}, TCliCommand::Help, {}, nullptr, nullptr, false, false, false},
      {{"list", "-V"}, TCliCommand::Version, {}, nullptr, nullptr, false, false, false},
      {{"list", "--numbers"}, TCliCommand::List, {}, nullptr, nullptr, false, false, true},
      {{"--pend", "list", "-1"}, TCliCommand::List, {}, nullptr, nullptr, true, false, true},
      {{"list", "-p1", "--dsn=DSN=x;"},
       TCliCommand::List,
       {},
       "DSN=x;",
       nullptr,
       true,
       false,
       true},
  };
  for (const TGoodCase &C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.In));
    TCliOptions Out;
    std::string Error;
    ASSERT_TRUE(ParseCliArguments(C.In, Out, Error)) << Error;
    EXPECT_EQ(Out.Command, C.Command);
    EXPECT_EQ(Out.Volumes, C.Volumes);
    // Presence is compared first, and the value only when both sides have one. A mismatch is then
    // one failure instead of a read of an empty optional.
    EXPECT_EQ(Out.Dsn.has_value(), C.Dsn != nullptr);
    if (C.Dsn && Out.Dsn) {
      EXPECT_EQ(*Out.Dsn, C.Dsn);
    }
    EXPECT_EQ(Out.ExportDir.has_value(), C.ExportDir != nullptr);
    if (C.ExportDir && Out.ExportDir) {
      EXPECT_EQ(*Out.ExportDir, C.ExportDir);
    }
    EXPECT_EQ(Out.Pending, C.Pending);
    EXPECT_EQ(Out.DryRun, C.DryRun);
    EXPECT_EQ(Out.Numbers, C.Numbers);
  }
}

// --keep-going in its forms, on export only.
TEST(CliArguments, KeepGoingIsAnExportSwitch) {
  // The long form, the short form, the abbreviation "--keep" and the combined "-kp" must all set
  // KeepGoing.
  for (const Args &In : {Args{"export", "1", "--keep-going"}, Args{"export", "-k", "1"},
                         Args{"export", "--pending", "--keep"}, Args{"-kp", "export"}}) {
    SCOPED_TRACE(::testing::PrintToString(In));
    TCliOptions Out;
    std::string Error;
    ASSERT_TRUE(ParseCliArguments(In, Out, Error)) << Error;
    EXPECT_TRUE(Out.KeepGoing);
  }
  TCliOptions Out;
  std::string Error;
  // Without the switch, an export leaves KeepGoing false.
  ASSERT_TRUE(ParseCliArguments({"export", "1"}, Out, Error)) << Error;
  EXPECT_FALSE(Out.KeepGoing);
}

// Each refused command line is paired with the start of the message it must produce. "2147483648"
// is one past the largest volume number, "-5" is taken as an unknown short option, and "--d" is a
// prefix shared by two long options.
TEST(CliArguments, SaysWhatWasExpected) {
  const std::pair<Args, const char *> Cases[] = {
      {{}, "missing command: expected 'list', 'export', 'verify' or 'status'"},
      {{"frobnicate"},
       "unknown command 'frobnicate': expected 'list', 'export', 'verify' or 'status'"},
      {{"status", "--format", "xml"}, "invalid format 'xml': expected 'table', 'csv' or 'json'"},
      {{"list", "--format=csv"}, "option '--format' applies to 'status' only"},
      {{"status", "--pending"}, "option '--pending' does not apply to 'status'"},
      {{"status", "x"}, "'x' is not a volume number"},
      {{"status", "-j2"}, "option '--jobs' applies to 'export' only"},
      {{"list", "42"}, "'list' takes no operands, got '42'"},
      {{"list", "--pending"},
       "option '--pending' applies to 'export' and to 'list --numbers' only"},
      {{"list", "-1", "--dry-run"}, "option '--dry-run' applies to 'export' only"},
      {{"export", "1", "--numbers"}, "option '--numbers' applies to 'list' only"},
      {{"export", "-p1"}, "option '--numbers' applies to 'list' only"},
      {{"list", "--numbers=yes"}, "option '--numbers' doesn't allow an argument"},
      {{"export"}, "'export' needs volume numbers or '--pending'"},
      {{"export", "12x"},
       "'12x' is not a volume number: expected a decimal number from 0 to 2147483647"},
      {{"export", "2147483648"}, "'2147483648' is not a volume number"},
      {{"export", "-5"}, "invalid option -- '5'"},
      {{"export", "--pending", "4"}, "'--pending' and volume numbers exclude each other"},
      {{"export", "1", "--to"}, "option '--to' requires an argument: the export directory"},
      {{"export", "1", "--to="},
       "option '--to' requires a non-empty argument: the export directory"},
      {{"export", "1", "-t"}, "option '-t' requires an argument: the export directory"},
      {{"--frob", "list"}, "unrecognized option '--frob'"},
      {{"--d", "list"}, "option '--d' is ambiguous; possibilities: '--dsn' '--dry-run'"},
      {{"--pending=yes", "export"}, "option '--pending' doesn't allow an argument"},
      {{"list", "--keep-going"}, "option '--keep-going' applies to 'export' only"},
      {{"verify", "1", "-k"}, "option '--keep-going' applies to 'export' only"},
  };
  for (const auto &[In, Expected] : Cases) {
    SCOPED_TRACE(::testing::PrintToString(In));
    TCliOptions Out;
    std::string Error;
    EXPECT_FALSE(ParseCliArguments(In, Out, Error));
    // rfind(Expected, 0) == 0 is a prefix test, so a message may go on past the expected text.
    EXPECT_EQ(Error.rfind(Expected, 0), 0u) << Error;
  }
}

// A usage error writes nothing to standard output and exits with 2. Standard error gets the
// parser's message after "hvexport: ", then a hint line.
TEST(CliProgram, BadArgumentsExitTwoWithAHint) {
  TChildResult R = RunHvexport({"export", "12x"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "hvexport: '12x' is not a volume number: expected a decimal number "
                   "from 0 to 2147483647\nTry 'hvexport --help' for more information.\n");
}

// Help must start with the usage line and name --dry-run, the numbers form and its short option.
// Version output must match exactly, with HV_EXPECTED_VERSION supplied at build time.
TEST(CliProgram, HelpAndVersion) {
  TChildResult Help = RunHvexport({"--help"});
  EXPECT_EQ(Help.ExitCode, 0);
  EXPECT_EQ(Help.Out.rfind("Usage: hvexport [OPTION]... list\n", 0), 0u);
  EXPECT_NE(Help.Out.find("--dry-run"), std::string::npos);
  EXPECT_NE(Help.Out.find("  or:  hvexport [OPTION]... list --numbers [--pending]\n"),
            std::string::npos);
  EXPECT_NE(Help.Out.find("  -1, --numbers "), std::string::npos);
  TChildResult Version = RunHvexport({"--version"});
  EXPECT_EQ(Version.ExitCode, 0);
  EXPECT_EQ(Version.Out, "hvexport (Halvestor volume exporter) " HV_EXPECTED_VERSION "\n");
}

} // namespace
