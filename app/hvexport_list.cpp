//===- app/hvexport_list.cpp - The volume list of the command line --------===//

#include "app/hvexport_list.h"

#include "db/db.h"
#include "export/progress.h"
#include "os/ini.h"
#include "os/path.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

constexpr const char* kSection = "ExportedVolumes";
constexpr uint64_t kGiB = 1073741824;

std::string VolumeKey(uint32_t Volume) {
  char Key[16];
  std::snprintf(Key, sizeof Key, "%lu", static_cast<unsigned long>(Volume));
  return Key;
}

// A stored count that is not a decimal number adds nothing.
uint32_t CountValue(const std::string& Text) {
  if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(Text.c_str(), nullptr, 10));
}

// The names of [ExportedVolumes], read once for the whole list.
std::set<std::string> EntryNames(const COsIni& Settings) {
  std::string Names = Settings.Get(kSection, nullptr);
  std::set<std::string> Result;
  for (size_t Pos = 0; Pos < Names.size();) {
    size_t End = Names.find('\0', Pos);
    if (End == std::string::npos) End = Names.size();
    if (End > Pos) Result.insert(Names.substr(Pos, End - Pos));
    Pos = End + 1;
  }
  return Result;
}

// One fetched row in bound buffers, cleared before each fetch so that a NULL
// column reads as 0 or empty rather than as the previous row's value.
struct TBoundRow {
  int32_t Volume = 0, ObjectCount = 0, TotalBlocks = 0, ElementSize = 0;
  char Path[256] = {};
};

TVolumeRow MakeRow(const TBoundRow& B, const COsIni& Settings,
                   const std::set<std::string>& Entries) {
  TVolumeRow Row;
  Row.Volume = static_cast<uint32_t>(B.Volume);
  Row.ObjectCount = static_cast<uint32_t>(B.ObjectCount);
  Row.TotalBlocks = static_cast<uint32_t>(B.TotalBlocks);
  Row.ElementSize = static_cast<uint32_t>(B.ElementSize);
  Row.Path = B.Path;
  std::string Key = VolumeKey(Row.Volume);
  Row.HasEntry = Entries.count(Key) > 0;
  Row.Exported = Settings.Get(kSection, Key.c_str(), "0");
  return Row;
}

std::string Padded(const std::string& Text, size_t Width, bool Right) {
  if (Text.size() >= Width) return Text;
  std::string Fill(Width - Text.size(), ' ');
  return Right ? Fill + Text : Text + Fill;
}

} // namespace

TVolumeRow* TVolumeList::Find(int32_t Volume) {
  for (TVolumeRow& Row : Rows)
    if (Row.Volume == static_cast<uint32_t>(Volume)) return &Row;
  return nullptr;
}

void TVolumeList::ClearExported(int32_t Volume, COsIni& Settings) {
  TVolumeRow* Row = Find(Volume);
  if (!Row) return;
  uint32_t Count = CountValue(Row->Exported);
  if (Count == 0) return;
  Row->Exported = "0";
  Row->HasEntry = false;
  Settings.Delete(kSection, VolumeKey(Row->Volume).c_str());
  ListExported -= Count;
}

void TVolumeList::SetExported(int32_t Volume, int32_t Count) {
  TVolumeRow* Row = Find(Volume);
  if (!Row) return;
  Row->Exported = std::to_string(Count);
  Row->HasEntry = true;
  ListExported += static_cast<uint32_t>(Count);
}

bool FillVolumeList(CDatabase& Db, const std::string& Prefix, const COsIni& Settings,
                    TVolumeList& List, std::string& Error) {
  List = TVolumeList{};
  CStatement Query(Db);
  if (Query.sql("SELECT otVolume,otObjectCount,otTotalBlocks,otElementSize,otVolumePath "
                "FROM %shv_volumes WHERE otType=6 AND otObjectCount > 0 ORDER BY otVolume",
                Prefix.c_str()) != 0) {
    Error = Query.getErrorText();
    return false;
  }
  TBoundRow B;
  Query.bindReset();
  Query.bindLong(&B.Volume);
  Query.bindLong(&B.ObjectCount);
  Query.bindLong(&B.TotalBlocks);
  Query.bindLong(&B.ElementSize);
  Query.bindChar(B.Path, sizeof B.Path);
  std::set<std::string> Entries = EntryNames(Settings);
  uint64_t PendingBytes = 0;
  for (B = TBoundRow{}; Query.fetch() == 0; B = TBoundRow{}) {
    TVolumeRow Row = MakeRow(B, Settings, Entries);
    List.ListTotal += Row.ObjectCount;
    List.ListExported += CountValue(Row.Exported);
    // The window counts a volume as still to export while its stored count
    // has one character, as "0" has.
    if (Row.Exported.size() == 1) PendingBytes += Row.Bytes();
    List.Rows.push_back(std::move(Row));
  }
  Query.closeCursor();
  List.RequiredGB = static_cast<uint32_t>(PendingBytes / kGiB);
  return true;
}

uint32_t RequiredWithMargin(uint32_t RequiredGB) { return RequiredGB + RequiredGB / 5; }

std::string SpaceText(uint32_t RequiredGB, uint32_t AvailableGB) {
  uint32_t Required = RequiredWithMargin(RequiredGB);
  std::string Text = " ";
  Text += Required == 0 ? std::string("?") : std::to_string(Required) + "GB";
  return Text + " / " + std::to_string(AvailableGB) + "GB";
}

bool AvailableGBFor(const std::string& Dir, uint32_t& AvailableGB) {
  uint64_t Bytes = 0;
  if (Dir.empty() || FreeDiskBytes(Dir.c_str(), &Bytes) != 0) return false;
  AvailableGB = static_cast<uint32_t>(Bytes / kGiB);
  return true;
}

std::string VolumeTable(const TVolumeList& List, uint32_t AvailableGB) {
  size_t PathWidth = std::strlen("RER VolumePath");
  for (const TVolumeRow& Row : List.Rows) PathWidth = std::max(PathWidth, Row.Path.size());
  std::string Text = "  VolumeID  " + Padded("RER VolumePath", PathWidth, false) +
                     "  ObjectCount  Objects Exported\n";
  for (const TVolumeRow& Row : List.Rows) {
    Text += Padded(std::to_string(Row.Volume), 10, true) + "  " +
            Padded(Row.Path, PathWidth, false) + "  " +
            Padded(std::to_string(Row.ObjectCount), 11, true) + "  " +
            Padded(Row.Exported, 16, true) + "\n";
  }
  Text += "Total Objects: " + std::to_string(List.ListTotal) +
          "  Total Exported: " + std::to_string(List.ListExported) + " " +
          PercentText(List.ListExported, List.ListTotal) + "\n";
  Text += "Export Space Required/Avail:" + SpaceText(List.RequiredGB, AvailableGB);
  // The window shows a shortfall in red; the console says it.
  if (AvailableGB < RequiredWithMargin(List.RequiredGB)) Text += "  (not enough free space)";
  return Text;
}
