//===- cli/args.cpp - Command line of hvexport -------------------===//

#include "cli/args.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

struct TOptionSpec {
  const char *Long;
  char Short;        // 0: long form only
  const char *Value; // what the value is; null for a switch
  void (*Apply)(TCliOptions &, const std::string &);
};

// Help and version end the scan at once, so they are handled apart.
constexpr const char *kHelp = "help";
constexpr const char *kVersion = "version";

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
    {"jobs", 'j', "the number of volumes to export at once",
     [](TCliOptions &O, const std::string &V) { O.JobsText = V; }},
    {"format", 0, "table, csv or json",
     [](TCliOptions &O, const std::string &V) { O.FormatText = V; }},
    {kHelp, 'h', nullptr, nullptr},
    {kVersion, 'V', nullptr, nullptr},
};

enum class TScan { Next, Stop, Fail };

struct TScanner {
  std::span<const std::string> Args;
  size_t Pos = 0;
  TCliOptions &Out;
  std::vector<std::string> &Operands;
  std::string &Error;

  TScan Fail(std::string Text) {
    Error = std::move(Text);
    return TScan::Fail;
  }

  // Help and version stop the scan; other options take effect.
  TScan Apply(const TOptionSpec &Option, const std::string &Value) {
    if (Option.Long == kHelp || Option.Long == kVersion) {
      Out.Command = Option.Long == kHelp ? TCliCommand::Help : TCliCommand::Version;
      return TScan::Stop;
    }
    Option.Apply(Out, Value);
    return TScan::Next;
  }

  // Exact name first, then a unique abbreviation, as getopt_long does.
  const TOptionSpec *FindLong(std::string_view Name, std::string &Why) {
    std::vector<const TOptionSpec *> Matches;
    for (const TOptionSpec &Option : kOptions) {
      if (Name == Option.Long)
        return &Option;
      if (std::string_view(Option.Long).starts_with(Name))
        Matches.push_back(&Option);
    }
    if (Matches.size() == 1)
      return Matches.front();
    if (Matches.empty()) {
      Why = "unrecognized option '--" + std::string(Name) + "'";
    } else {
      Why = "option '--" + std::string(Name) + "' is ambiguous; possibilities:";
      for (const TOptionSpec *M : Matches)
        Why += " '--" + std::string(M->Long) + "'";
    }
    return nullptr;
  }

  TScan Long(std::string_view Text) {
    size_t Eq = Text.find('=');
    std::string_view Name = Text.substr(0, Eq);
    std::string Why;
    const TOptionSpec *Option = FindLong(Name, Why);
    if (!Option)
      return Fail(Why);
    std::string Shown = "'--" + std::string(Option->Long) + "'";
    if (!Option->Value) {
      if (Eq != std::string_view::npos)
        return Fail("option " + Shown + " doesn't allow an argument");
      return Apply(*Option, {});
    }
    if (Eq != std::string_view::npos)
      return TakeValue(*Option, std::string(Text.substr(Eq + 1)), Shown);
    if (Pos >= Args.size())
      return Fail("option " + Shown + " requires an argument: " + Option->Value);
    return TakeValue(*Option, Args[Pos++], Shown);
  }

  TScan TakeValue(const TOptionSpec &Option, const std::string &Value, const std::string &Shown) {
    if (Value.empty())
      return Fail("option " + Shown + " requires a non-empty argument: " + Option.Value);
    return Apply(Option, Value);
  }

  const TOptionSpec *FindShort(char Letter) {
    for (const TOptionSpec &Option : kOptions)
      if (Option.Short == Letter)
        return &Option;
    return nullptr;
  }

  // A bundle such as "-pn" or "-tDIR": switches first, a value ends it.
  TScan Short(std::string_view Bundle) {
    for (size_t I = 0; I < Bundle.size(); ++I) {
      const TOptionSpec *Option = FindShort(Bundle[I]);
      if (!Option)
        return Fail(std::string("invalid option -- '") + Bundle[I] + "'");
      std::string Shown = std::string("'-") + Bundle[I] + "'";
      if (!Option->Value) {
        if (TScan R = Apply(*Option, {}); R != TScan::Next)
          return R;
        continue;
      }
      if (I + 1 < Bundle.size())
        return TakeValue(*Option, std::string(Bundle.substr(I + 1)), Shown);
      if (Pos >= Args.size())
        return Fail("option " + Shown + " requires an argument: " + Option->Value);
      return TakeValue(*Option, Args[Pos++], Shown);
    }
    return TScan::Next;
  }

  TScan Run() {
    bool OptionsEnded = false;
    while (Pos < Args.size()) {
      const std::string &Arg = Args[Pos++];
      TScan R = TScan::Next;
      if (OptionsEnded || Arg == "-" || Arg.size() < 2 || Arg[0] != '-')
        Operands.push_back(Arg);
      else if (Arg == "--")
        OptionsEnded = true;
      else if (Arg == kWorkerArgument)
        Out.Worker = true;
      else if (Arg[1] == '-')
        R = Long(std::string_view(Arg).substr(2));
      else
        R = Short(std::string_view(Arg).substr(1));
      if (R != TScan::Next)
        return R;
    }
    return TScan::Next;
  }
};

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
  const char *ExportOnly = Out.Pending ? "--pending" : Out.DryRun ? "--dry-run" : nullptr;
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
  TScanner Scanner{Args, 0, Out, Operands, Error};
  TScan R = Scanner.Run();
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
         "  or:  hvexport [OPTION]... export --pending [--to DIR] [--jobs N] [--manifest]\n"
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
         "an export or verification without an export directory, 130 after Ctrl-C.\n"
         "'status' exits with 0 whatever the volumes' states, 1 only when the\n"
         "catalogue or the run journal cannot be read.\n";
}
