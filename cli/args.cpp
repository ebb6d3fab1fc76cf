//===- cli/args.cpp - Command line of hvexport -------------------===//
//
// glibc's getopt_long scans the arguments: long options, unique
// abbreviations, "--name=value", bundled short options, operands in order
// among the options and "--". It prints nothing here (opterr is off); the
// GNU texts come from this file, one per kind of mistake.
//
//===----------------------------------------------------------------------===//

#include "cli/args.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

/// One option of the command line. Adding an option is adding a row: the
/// getopt tables, the messages and the abbreviations follow from the rows.
struct TOptionSpec {
  const char *Long;
  char Short;        // 0: long form only
  const char *Value; // what the value is, for messages; null for a switch
  void (*Apply)(TCliOptions &, const std::string &);
  bool EndsScan = false; // help and version: nothing after them counts
};

const TOptionSpec kOptions[] = {
    {"dsn", 0, "a connection string", [](TCliOptions &O, const std::string &V) { O.Dsn = V; }},
    {"to", 't', "the export directory",
     [](TCliOptions &O, const std::string &V) { O.ExportDir = V; }},
    {"pending", 'p', nullptr, [](TCliOptions &O, const std::string &) { O.Pending = true; }},
    {"dry-run", 'n', nullptr, [](TCliOptions &O, const std::string &) { O.DryRun = true; }},
    {"numbers", '1', nullptr, [](TCliOptions &O, const std::string &) { O.Numbers = true; }},
    {"exported", 0, nullptr, [](TCliOptions &O, const std::string &) { O.Exported = true; }},
    {"manifest", 0, nullptr, [](TCliOptions &O, const std::string &) { O.Manifest = true; }},
    {"all", 0, nullptr, [](TCliOptions &O, const std::string &) { O.All = true; }},
    {"keep-going", 'k', nullptr, [](TCliOptions &O, const std::string &) { O.KeepGoing = true; }},
    {"jobs", 'j', "the number of volumes to export at once",
     [](TCliOptions &O, const std::string &V) { O.JobsText = V; }},
    {"format", 0, "table, csv or json",
     [](TCliOptions &O, const std::string &V) { O.FormatText = V; }},
    {"help", 'h', nullptr,
     [](TCliOptions &O, const std::string &) { O.Command = TCliCommand::Help; }, true},
    {"version", 'V', nullptr,
     [](TCliOptions &O, const std::string &) { O.Command = TCliCommand::Version; }, true},
};

constexpr int kOptionCount = static_cast<int>(std::size(kOptions));

// getopt_long returns the long form of row I as kLongCode + I, so that an
// error names the form the operator typed ("'--to'" or "'-t'").
constexpr int kLongCode = 256;
// getopt_long returns each operand as code 1 (the "-" at the head of the
// option letters keeps operands in order among the options).
constexpr int kOperandCode = 1;

// The tables getopt_long reads, built from the rows.
struct TGetoptTables {
  std::string Letters = "-:"; // operands in order; ':' for a missing value
  std::vector<option> Long;

  TGetoptTables() {
    for (int I = 0; I < kOptionCount; ++I) {
      const TOptionSpec &Spec = kOptions[I];
      int HasArg = Spec.Value ? required_argument : no_argument;
      Long.push_back({Spec.Long, HasArg, nullptr, kLongCode + I});
      if (Spec.Short) {
        Letters += Spec.Short;
        if (Spec.Value)
          Letters += ':';
      }
    }
    Long.push_back({nullptr, 0, nullptr, 0});
  }
};

const TOptionSpec *FindShort(int Letter) {
  for (const TOptionSpec &Spec : kOptions)
    if (Spec.Short && Spec.Short == Letter)
      return &Spec;
  return nullptr;
}

// The option getopt_long returned (or named in optopt), with its form as
// typed, e.g. "'--to'" or "'-t'"; null for a letter of no option.
const TOptionSpec *FindCode(int Code, std::string &Shown) {
  if (Code >= kLongCode && Code < kLongCode + kOptionCount) {
    Shown = std::string("'--") + kOptions[Code - kLongCode].Long + "'";
    return &kOptions[Code - kLongCode];
  }
  Shown = std::string("'-") + static_cast<char>(Code) + "'";
  return FindShort(Code);
}

// Why a long option was refused without naming one (optopt 0): no option
// starts so, or several do. The name ends at '=', as getopt_long reads it.
std::string LongRefusal(std::string_view Arg) {
  std::string_view Name = Arg.substr(2, Arg.find('=') - 2);
  std::string Why = "option '--" + std::string(Name) + "' is ambiguous; possibilities:";
  bool Any = false;
  for (const TOptionSpec &Spec : kOptions)
    if (std::string_view(Spec.Long).starts_with(Name)) {
      Why += " '--" + std::string(Spec.Long) + "'";
      Any = true;
    }
  return Any ? Why : "unrecognized option '--" + std::string(Name) + "'";
}

// The text for what getopt_long refused: Code is '?' or ':', Arg the
// argument it was reading.
std::string Refusal(int Code, int Optopt, std::string_view Arg) {
  if (Code == '?' && Optopt == 0)
    return LongRefusal(Arg);
  std::string Shown;
  const TOptionSpec *Spec = FindCode(Optopt, Shown);
  if (!Spec)
    return std::string("invalid option -- '") + static_cast<char>(Optopt) + "'";
  if (Code == ':')
    return "option " + Shown + " requires an argument: " + Spec->Value;
  return "option " + Shown + " doesn't allow an argument";
}

enum class TScan { Next, Stop, Fail };

// getopt_long keeps its place in globals: one scan at a time in a process.
std::mutex ScanLock;

// Reads the options into Out and the operands, in order, into Operands.
TScan Scan(const std::vector<std::string> &Args, TCliOptions &Out,
           std::vector<std::string> &Operands, std::string &Error) {
  static const TGetoptTables Tables;
  std::vector<std::string> Copies;
  Copies.reserve(Args.size() + 1);
  Copies.push_back("hvexport");
  Copies.insert(Copies.end(), Args.begin(), Args.end());
  std::vector<char *> Argv;
  for (std::string &Copy : Copies)
    Argv.push_back(Copy.data());
  Argv.push_back(nullptr);
  int Argc = static_cast<int>(Copies.size());

  // The worker argument counts only exactly as written (no abbreviation,
  // never as the value of an option, never after "--"). Just before
  // getopt_long reaches it, it becomes this mark, which reads as an operand.
  char WorkerMark[] = "";

  std::lock_guard<std::mutex> Lock(ScanLock);
  optind = 0; // glibc: 0 starts a new scan and forgets the last one
  opterr = 0;
  for (;;) {
    int Next = optind == 0 ? 1 : optind;
    if (Next < Argc && std::strcmp(Argv[Next], kWorkerArgument) == 0)
      Argv[Next] = WorkerMark;
    int Code = getopt_long(Argc, Argv.data(), Tables.Letters.c_str(), Tables.Long.data(), nullptr);
    if (Code == -1)
      break;
    if (Code == kOperandCode) {
      if (optarg == WorkerMark)
        Out.Worker = true;
      else
        Operands.push_back(optarg);
      continue;
    }
    if (Code == '?' || Code == ':') {
      Error = Refusal(Code, optopt, Argv[optind - 1]);
      return TScan::Fail;
    }
    std::string Shown;
    const TOptionSpec *Spec = FindCode(Code, Shown);
    std::string Value = Spec->Value ? optarg : "";
    if (Spec->Value && Value.empty()) {
      Error = "option " + Shown + " requires a non-empty argument: " + Spec->Value;
      return TScan::Fail;
    }
    Spec->Apply(Out, Value);
    if (Spec->EndsScan)
      return TScan::Stop;
  }
  // After "--" the rest are operands.
  for (int I = optind; I < Argc; ++I)
    Operands.push_back(Argv[I]);
  return TScan::Next;
}

// A volume number: decimal digits only, 0 to 2147483647.
bool ParseVolume(const std::string &Text, int32_t &Volume) {
  if (Text.empty() || Text.size() > 10 ||
      !std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; }))
    return false;
  long long Value = std::strtoll(Text.c_str(), nullptr, 10);
  if (Value > 2147483647LL)
    return false;
  Volume = static_cast<int32_t>(Value);
  return true;
}

// --jobs N: decimal digits only, 1 to kMaxJobs, and for export only.
bool CheckJobs(TCliOptions &Out, std::string &Error) {
  if (Out.JobsText.empty())
    return true;
  if (Out.Command != TCliCommand::Export) {
    Error = "option '--jobs' applies to 'export' only";
    return false;
  }
  const std::string &Text = Out.JobsText;
  bool Digits = Text.size() <= 3 &&
                std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
  int Value = Digits ? std::atoi(Text.c_str()) : 0;
  if (Value < 1 || Value > kMaxJobs) {
    Error = "invalid number of jobs '" + Text + "': expected a decimal number from 1 to " +
            std::to_string(kMaxJobs);
    return false;
  }
  Out.Jobs = Value;
  return true;
}

bool CheckNotVerify(const TCliOptions &Out, std::string &Error) {
  if (Out.All) {
    Error = "option '--all' applies to 'verify --manifest' only";
    return false;
  }
  if (!Out.Exported)
    return true;
  Error = "option '--exported' applies to 'verify' only";
  return false;
}

bool CheckList(const TCliOptions &Out, const std::vector<std::string> &Operands,
               std::string &Error) {
  if (Operands.size() > 1) {
    Error = "'list' takes no operands, got '" + Operands[1] + "'";
    return false;
  }
  if (Out.DryRun) {
    Error = "option '--dry-run' applies to 'export' only";
    return false;
  }
  // A work list for schedulers: the volumes still to export, one number a line.
  if (Out.Pending && !Out.Numbers) {
    Error = "option '--pending' applies to 'export' and to 'list --numbers' only";
    return false;
  }
  if (Out.Manifest) {
    Error = "option '--manifest' applies to 'export' and 'verify' only";
    return false;
  }
  if (Out.KeepGoing) {
    Error = "option '--keep-going' applies to 'export' only";
    return false;
  }
  return CheckNotVerify(Out, Error);
}

// The volume operands of export and verify.
bool TakeVolumes(TCliOptions &Out, const std::vector<std::string> &Operands, std::string &Error) {
  if (Out.Numbers) {
    Error = "option '--numbers' applies to 'list' only";
    return false;
  }
  for (size_t I = 1; I < Operands.size(); ++I) {
    int32_t Volume = 0;
    if (!ParseVolume(Operands[I], Volume)) {
      Error = "'" + Operands[I] +
              "' is not a volume number: expected a decimal number from 0 to 2147483647";
      return false;
    }
    if (std::find(Out.Volumes.begin(), Out.Volumes.end(), Volume) == Out.Volumes.end())
      Out.Volumes.push_back(Volume);
  }
  return true;
}

bool CheckExport(TCliOptions &Out, const std::vector<std::string> &Operands, std::string &Error) {
  if (!TakeVolumes(Out, Operands, Error) || !CheckNotVerify(Out, Error))
    return false;
  if (Out.Pending && !Out.Volumes.empty()) {
    Error = "'--pending' and volume numbers exclude each other: give one or the other";
    return false;
  }
  if (!Out.Pending && Out.Volumes.empty()) {
    Error = "'export' needs volume numbers or '--pending'";
    return false;
  }
  return true;
}

// verify --manifest reads nothing but the export directory: the volumes
// come as numbers or from the manifests there, never from the settings.
bool CheckManifestOnly(const TCliOptions &Out, std::string &Error) {
  if (Out.Exported) {
    Error = "'--exported' reads the settings; with '--manifest' give volume numbers or '--all'";
    return false;
  }
  if (Out.All && !Out.Volumes.empty()) {
    Error = "'--all' and volume numbers exclude each other: give one or the other";
    return false;
  }
  if (!Out.All && Out.Volumes.empty()) {
    Error = "'verify --manifest' needs volume numbers or '--all'";
    return false;
  }
  return true;
}

// A worker exports the one volume its parent gave it, as the parent asked.
bool CheckWorker(const TCliOptions &Out, std::string &Error) {
  if (!Out.Worker)
    return true;
  if (Out.Command != TCliCommand::Export || Out.Volumes.size() != 1 || !Out.JobsText.empty() ||
      Out.DryRun) {
    Error = std::string("option '") + kWorkerArgument +
            "' is for the processes of 'export --jobs', with one volume";
    return false;
  }
  return true;
}

bool CheckVerify(TCliOptions &Out, const std::vector<std::string> &Operands, std::string &Error) {
  if (!TakeVolumes(Out, Operands, Error))
    return false;
  const char *ExportOnly = Out.Pending     ? "--pending"
                           : Out.DryRun    ? "--dry-run"
                           : Out.KeepGoing ? "--keep-going"
                                           : nullptr;
  if (ExportOnly) {
    Error = std::string("option '") + ExportOnly + "' applies to 'export' only";
    return false;
  }
  if (Out.Manifest)
    return CheckManifestOnly(Out, Error);
  if (Out.All) {
    Error = "option '--all' applies to 'verify --manifest' only";
    return false;
  }
  if (Out.Exported && !Out.Volumes.empty()) {
    Error = "'--exported' and volume numbers exclude each other: give one or the other";
    return false;
  }
  if (!Out.Exported && Out.Volumes.empty()) {
    Error = "'verify' needs volume numbers or '--exported'";
    return false;
  }
  return true;
}

// status reads what others recorded: volume numbers and --format only.
bool CheckStatus(TCliOptions &Out, const std::vector<std::string> &Operands, std::string &Error) {
  if (!TakeVolumes(Out, Operands, Error) || !CheckNotVerify(Out, Error))
    return false;
  const char *Other = Out.Pending    ? "--pending"
                      : Out.DryRun   ? "--dry-run"
                      : Out.Manifest ? "--manifest"
                                     : nullptr;
  if (Other) {
    Error = std::string("option '") + Other + "' does not apply to 'status'";
    return false;
  }
  struct TFormatName {
    const char *Name;
    TStatusFormat Format;
  };
  static constexpr TFormatName kFormats[] = {
      {"table", TStatusFormat::Table}, {"csv", TStatusFormat::Csv}, {"json", TStatusFormat::Json}};
  if (Out.FormatText.empty())
    return true;
  for (const TFormatName &F : kFormats)
    if (Out.FormatText == F.Name) {
      Out.StatusFormat = F.Format;
      return true;
    }
  Error = "invalid format '" + Out.FormatText + "': expected 'table', 'csv' or 'json'";
  return false;
}

// --format belongs to status.
bool CheckFormat(const TCliOptions &Out, std::string &Error) {
  if (Out.FormatText.empty() || Out.Command == TCliCommand::Status)
    return true;
  Error = "option '--format' applies to 'status' only";
  return false;
}

} // namespace

bool ParseCliArguments(const std::vector<std::string> &Args, TCliOptions &Out, std::string &Error) {
  Out = TCliOptions{};
  Error.clear();
  std::vector<std::string> Operands;
  TScan R = Scan(Args, Out, Operands, Error);
  if (R == TScan::Fail)
    return false;
  if (R == TScan::Stop)
    return true;
  if (Operands.empty()) {
    Error = "missing command: expected 'list', 'export', 'verify' or 'status'";
    return false;
  }
  if (Operands[0] == "status") {
    Out.Command = TCliCommand::Status;
    return CheckStatus(Out, Operands, Error) && CheckJobs(Out, Error) && CheckWorker(Out, Error);
  }
  if (!CheckFormat(Out, Error))
    return false;
  if (Operands[0] == "list") {
    Out.Command = TCliCommand::List;
    return CheckList(Out, Operands, Error) && CheckJobs(Out, Error) && CheckWorker(Out, Error);
  }
  if (Operands[0] == "export") {
    Out.Command = TCliCommand::Export;
    return CheckExport(Out, Operands, Error) && CheckJobs(Out, Error) && CheckWorker(Out, Error);
  }
  if (Operands[0] == "verify") {
    Out.Command = TCliCommand::Verify;
    return CheckVerify(Out, Operands, Error) && CheckJobs(Out, Error) && CheckWorker(Out, Error);
  }
  Error = "unknown command '" + Operands[0] + "': expected 'list', 'export', 'verify' or 'status'";
  return false;
}

const char *CliUsageText() {
  return "Usage: hvexport [OPTION]... list\n"
         "  or:  hvexport [OPTION]... list --numbers [--pending]\n"
         "  or:  hvexport [OPTION]... export VOLUME... [--to DIR] [--jobs N] [--manifest]\n"
         "                                    [--keep-going]\n"
         "  or:  hvexport [OPTION]... export --pending [--to DIR] [--jobs N] [--manifest]\n"
         "                                    [--keep-going]\n"
         "  or:  hvexport [OPTION]... verify VOLUME... [--to DIR]\n"
         "  or:  hvexport [OPTION]... verify --exported [--to DIR]\n"
         "  or:  hvexport [OPTION]... verify --manifest VOLUME...|--all [--to DIR]\n"
         "  or:  hvexport [OPTION]... status [VOLUME...] [--format table|csv|json]\n"
         "Export Halvestor archive volumes from their RER images to plain files,\n"
         "with the catalogue, settings and log of the exporter's window.\n"
         "\n"
         "Commands:\n"
         "  list             show the exportable volumes, the totals and the space\n"
         "  export VOLUME... export the given volumes, one after the other, or\n"
         "                     up to N at once with --jobs N\n"
         "  verify VOLUME... check the exported volumes against the catalogue and\n"
         "                     the images: every object's file and index line,\n"
         "                     and no other file; writes nothing\n"
         "  status [VOLUME...] where the export stands, from the volume list and\n"
         "                     the run journal: each volume's last run and\n"
         "                     verification, the totals, the rate of the last\n"
         "                     24 hours and the time to finish; writes nothing\n"
         "\n"
         "Options:\n"
         "      --dsn=STRING  ODBC connection string for this call only, instead of\n"
         "                      [Main] DSN of the settings file (not written back)\n"
         "  -t, --to=DIR      export directory (default: [Main] ExportDir); with\n"
         "                      'list', the directory whose free space is shown\n"
         "  -p, --pending     export every listed volume that has no completed\n"
         "                      export recorded, in volume order; with\n"
         "                      'list --numbers', list only those volumes\n"
         "  -n, --dry-run     check the connection, images, directory and space\n"
         "                      a run needs; export nothing\n"
         "  -1, --numbers     with 'list': print only the volume numbers, one a\n"
         "                      line, for scripts and schedulers; the messages\n"
         "                      go to standard error and the log\n"
         "      --exported    verify every volume that has a completed export\n"
         "                      recorded ([ExportedVolumes]), in volume order\n"
         "      --manifest    with 'export': write each volume's SHA-256 manifest\n"
         "                      V<volume>_manifest-sha256.txt beside its index file\n"
         "                      (also [Main] Manifest=1), which 'sha256sum -c'\n"
         "                      checks in the export directory; with 'verify':\n"
         "                      check only the manifests against the files, with\n"
         "                      no catalogue and no images\n"
         "      --all         with 'verify --manifest': every manifest of the\n"
         "                      export directory\n"
         "  -j, --jobs=N      with 'export': export up to N volumes at once (1 to\n"
         "                      64, default 1), each in a worker process with\n"
         "                      its own catalogue connections; every message\n"
         "                      line then starts with its volume (\"V0000000042: \")\n"
         "                      and the terminal shows a progress line per volume\n"
         "  -k, --keep-going  with 'export': skip an object that cannot be read from\n"
         "                      its image (after [Main] ReadRetries new reads),\n"
         "                      list it in V<volume>_failed.csv beside the index\n"
         "                      file and go on; the volume then ends incomplete\n"
         "                      and is not recorded (also [Main] KeepGoing=1)\n"
         "      --format=F    with 'status': 'table' (default), 'csv' or 'json'\n"
         "  -h, --help        display this help and exit\n"
         "  -V, --version     output version information and exit\n"
         "\n"
         "DIR and the image paths of the catalogue are Windows paths (E:\\HvExport),\n"
         "mapped under $BRENNIC_PREFIX/drives/, or paths of this machine.\n"
         "Ctrl-C ends the current volume (with --jobs every running volume) after\n"
         "the object in hand (\"LIMIT reached\"); no further volume starts;\n"
         "a second Ctrl-C stops at once.\n"
         "\n"
         "Exit status: 0 when every volume completed (or the list or check\n"
         "succeeded, or every volume verified clean), 1 when a volume or check\n"
         "failed or a verification found a difference, 2 for bad arguments or\n"
         "an export or verification without an export directory, 3 when every\n"
         "volume was exported except the objects listed in its failed file\n"
         "(--keep-going), 130 after Ctrl-C.\n"
         "'status' exits with 0 whatever the volumes' states, 1 only when the\n"
         "catalogue or the run journal cannot be read.\n";
}
