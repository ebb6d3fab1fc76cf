//===- core/settings.h - The program's settings, by name and type -*- C++ -*-===//
//
// The one owner of the settings file's sections and keys: [Main] DSN (the
// catalogue's connection string), [Main] ExportDir (the export directory
// last chosen), [Main] PropertyBatch and [Main] ReadAhead (how a run reads
// the catalogue; "0" turns each off), [Main] ExpandThreads (the threads
// that expand beside the reader; not a number from 0 to 64: as the cores
// allow), [Main] Manifest ("1": a run writes the volume's SHA-256
// manifest; "0" or empty: not unless asked), [Main] ReadRetries (new reads
// of an object whose read failed with an error that may pass; not a number
// from 0 to 10: 2), [Main] KeepGoing ("1": an object that cannot be read is
// skipped and listed, the run goes on), [Main] RunJournal ("0": runs add no
// line to the run journal), and [ExportedVolumes] (per volume
// number in unsigned decimal, the count of its last completed export).
// Every reader and writer of those goes through the typed calls here; the
// export engine reaches them through TRunSettings, which TSettings is.
//
// Nothing here throws. Writes return false when the file could not be
// written.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/export.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class COsIni;

/// [Main] DSN; empty when not set.
std::string DsnSetting(const COsIni &Ini);
bool SetDsnSetting(COsIni &Ini, const std::string &Dsn);

/// [Main] ExportDir; empty when not set.
std::string ExportDirSetting(const COsIni &Ini);
bool SetExportDirSetting(COsIni &Ini, const std::string &Dir);

/// [Main] RunJournal: false only when "0".
bool RunJournalSetting(const COsIni &Ini);

/// The volumes of the [ExportedVolumes] entries, in volume order, each once;
/// an entry whose name is no volume number (the number as unsigned
/// decimal, as the export writes it) goes to BadNames.
std::vector<int32_t> ExportedVolumes(const COsIni &Ini, std::vector<std::string> &BadNames);
/// Every [ExportedVolumes] entry, name to recorded text, read at once.
std::unordered_map<std::string, std::string> ExportedEntries(const COsIni &Ini);
/// The volumes of entries ExportedEntries read, as ExportedVolumes gives
/// them from the file (BadNames in no set order).
std::vector<int32_t> ExportedVolumes(const std::unordered_map<std::string, std::string> &Entries,
                                     std::vector<std::string> &BadNames);

/// The settings file as an export run sees it.
class TSettings final : public TRunSettings {
public:
  explicit TSettings(COsIni &Ini) : Ini(Ini) {}

  bool PropertyBatch() const override;
  bool ReadAhead() const override;
  int ExpandThreads() const override;
  bool Manifest() const override;
  int ReadRetries() const override;
  bool KeepGoing() const override;
  std::vector<std::string> Notes() const override;
  bool ForgetExported(int32_t Volume, TMessageSink &Sink) override;
  bool RecordExported(int32_t Volume, int32_t Count, TMessageSink &Sink) override;
  std::string FilePath() const override;

private:
  COsIni &Ini;
};
