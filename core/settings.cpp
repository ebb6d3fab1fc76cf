//===- core/settings.cpp - The program's settings, by name and type -------===//

#include "core/settings.h"

#include "os/ini.h"

#include <algorithm>
#include <charconv>
#include <functional>

namespace {

constexpr const char *kMain = "Main";
constexpr const char *kDsn = "DSN";
constexpr const char *kExportDir = "ExportDir";
constexpr const char *kPropertyBatch = "PropertyBatch";
constexpr const char *kReadAhead = "ReadAhead";
constexpr const char *kExpandThreads = "ExpandThreads";
constexpr int kMostExpandThreads = 64;
constexpr const char *kManifest = "Manifest";
constexpr const char *kReadRetries = "ReadRetries";
constexpr int kMostReadRetries = 10;
constexpr const char *kKeepGoing = "KeepGoing";
constexpr const char *kRunJournal = "RunJournal";
constexpr const char *kExportedVolumes = "ExportedVolumes";

// A volume's [ExportedVolumes] key: its number as unsigned decimal.
std::string VolumeKey(int32_t Volume) { return std::to_string(static_cast<uint32_t>(Volume)); }

} // namespace

std::string DsnSetting(const COsIni &Ini) { return Ini.Get(kMain, kDsn, ""); }

bool SetDsnSetting(COsIni &Ini, const std::string &Dsn) {
  return Ini.Set(kMain, kDsn, Dsn.c_str());
}

std::string ExportDirSetting(const COsIni &Ini) { return Ini.Get(kMain, kExportDir, ""); }

bool SetExportDirSetting(COsIni &Ini, const std::string &Dir) {
  return Ini.Set(kMain, kExportDir, Dir.c_str());
}

bool RunJournalSetting(const COsIni &Ini) { return Ini.Get(kMain, kRunJournal) != "0"; }

namespace {

// The names of the [ExportedVolumes] entries, in the file's order.
std::vector<std::string> ExportedNames(const COsIni &Ini) {
  // The file's names come as one text, each ended by a NUL.
  const std::string Names = Ini.Get(kExportedVolumes, nullptr);
  std::vector<std::string> Result;
  for (size_t At = 0; At < Names.size();) {
    size_t End = Names.find('\0', At);
    if (End == std::string::npos)
      End = Names.size();
    if (End > At)
      Result.push_back(Names.substr(At, End - At));
    At = End + 1;
  }
  return Result;
}

// The volumes of the names, in volume order, each once; a name that is no
// volume number (the number as unsigned decimal, as the export writes it)
// goes to BadNames.
std::vector<int32_t> VolumesNamed(const std::vector<std::string> &Names,
                                  std::vector<std::string> &BadNames) {
  std::vector<int32_t> Volumes;
  for (const std::string &Name : Names) {
    uint32_t Number = 0;
    const char *End = Name.data() + Name.size();
    const auto [Stop, Error] = std::from_chars(Name.data(), End, Number);
    if (Error != std::errc() || Stop != End || Name[0] < '0' || Name[0] > '9')
      BadNames.push_back(Name);
    else
      Volumes.push_back(static_cast<int32_t>(Number)); // the key is the number as unsigned
  }
  std::sort(Volumes.begin(), Volumes.end());
  Volumes.erase(std::unique(Volumes.begin(), Volumes.end()), Volumes.end());
  return Volumes;
}

} // namespace

std::vector<int32_t> ExportedVolumes(const COsIni &Ini, std::vector<std::string> &BadNames) {
  return VolumesNamed(ExportedNames(Ini), BadNames);
}

std::vector<int32_t> ExportedVolumes(const std::unordered_map<std::string, std::string> &Entries,
                                     std::vector<std::string> &BadNames) {
  std::vector<std::string> Names;
  Names.reserve(Entries.size());
  for (const auto &Entry : Entries)
    Names.push_back(Entry.first);
  return VolumesNamed(Names, BadNames);
}

std::unordered_map<std::string, std::string> ExportedEntries(const COsIni &Ini) {
  std::unordered_map<std::string, std::string> Entries;
  for (auto &[Name, Text] : Ini.Entries(kExportedVolumes))
    Entries.emplace(std::move(Name), std::move(Text));
  return Entries;
}

bool TSettings::PropertyBatch() const { return Ini.Get(kMain, kPropertyBatch) != "0"; }

bool TSettings::ReadAhead() const { return Ini.Get(kMain, kReadAhead) != "0"; }

namespace {

// The [Main] key Key as a whole number from 0 to Most, else Default.
int NumberSetting(const COsIni &Ini, const char *Key, int Most, int Default) {
  const std::string Text = Ini.Get(kMain, Key);
  int Value = Default;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Value < 0 || Value > Most)
    return Default;
  return Value;
}

} // namespace

int TSettings::ExpandThreads() const {
  return NumberSetting(Ini, kExpandThreads, kMostExpandThreads, -1);
}

int TSettings::ReadRetries() const {
  return NumberSetting(Ini, kReadRetries, kMostReadRetries, kDefaultReadRetries);
}

bool TSettings::KeepGoing() const { return Ini.Get(kMain, kKeepGoing) == "1"; }

bool TSettings::Manifest() const { return Ini.Get(kMain, kManifest) == "1"; }

// A value that is set but not taken is said, with what stands in its place.
std::vector<std::string> TSettings::Notes() const {
  std::vector<std::string> Notes;
  const std::string Threads = Ini.Get(kMain, kExpandThreads);
  if (!Threads.empty() && ExpandThreads() < 0)
    Notes.push_back("NOTE: [Main] ExpandThreads=" + Threads + " is not a number from 0 to " +
                    std::to_string(kMostExpandThreads) + "; the cores decide");
  const std::string Manifest = Ini.Get(kMain, kManifest);
  if (!Manifest.empty() && Manifest != "0" && Manifest != "1")
    Notes.push_back("NOTE: [Main] Manifest=" + Manifest +
                    " is not 0 or 1; no manifest unless the run is asked for one");
  return Notes;
}

namespace {

// What a run says when another writer of the settings file keeps it waiting.
std::function<void()> SayWaiting(TMessageSink &Sink, const std::string &Path) {
  return [&Sink, Path] {
    Sink.ShowMessage("Waiting for the settings file, held locked by another writer: " + Path);
  };
}

} // namespace

bool TSettings::ForgetExported(int32_t Volume, TMessageSink &Sink) {
  return Ini.Delete(kExportedVolumes, VolumeKey(Volume).c_str(), SayWaiting(Sink, FilePath()));
}

bool TSettings::RecordExported(int32_t Volume, int32_t Count, TMessageSink &Sink) {
  return Ini.Set(kExportedVolumes, VolumeKey(Volume).c_str(), std::to_string(Count).c_str(),
                 SayWaiting(Sink, FilePath()));
}

std::string TSettings::FilePath() const { return Ini.FilePath(); }
