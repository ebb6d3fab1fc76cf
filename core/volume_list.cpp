//===- core/volume_list.cpp - The list of exportable volumes ---------------===//

#include "core/volume_list.h"

#include "core/settings.h"
#include "db/db.h"
#include "os/ini.h"
#include "os/path.h"

#include <charconv>
#include <unordered_map>

namespace {

// The %s takes the table prefix; only volumes of type 6 that hold objects are listed, in volume
// order, and the five columns match TBoundRow's buffers in bind order.
constexpr const char *kVolumeQuery =
    "SELECT otVolume,otObjectCount,otTotalBlocks,otElementSize,otVolumePath"
    " FROM %shv_volumes WHERE otType=6 AND otObjectCount > 0 ORDER BY otVolume";

// The bound buffers of one fetched row; what a NULL column leaves in them is
// never read (the statement's indicators say which are NULL).
struct TBoundRow {
  int32_t Volume = 0, ObjectCount = 0, TotalBlocks = 0, ElementSize = 0;
  char Path[256] = {};
};

// A NULL number becomes 0 and every number is read as unsigned, so a bound volume of -1 becomes
// 4294967295. That is the same unsigned decimal the [ExportedVolumes] key uses, so its entry is
// found.
TVolumeRow MakeRow(const CStatement &St, const TBoundRow &B,
                   const std::unordered_map<std::string, std::string> &Entries) {
  auto Number = [&St](int Column, int32_t Value) {
    return St.isNull(Column) ? 0u : uint32_t(Value);
  };
  TVolumeRow Row;
  Row.VolumeNull = St.isNull(1);
  Row.Volume = Number(1, B.Volume);
  Row.ObjectCount = Number(2, B.ObjectCount);
  Row.TotalBlocks = Number(3, B.TotalBlocks);
  Row.ElementSize = Number(4, B.ElementSize);
  if (!St.isNull(5))
    Row.Path = B.Path;
  // "0" stands for no recorded export; it is kept when the volume is NULL or has no entry.
  Row.Exported = "0";
  if (!Row.VolumeNull) {
    const auto Entry = Entries.find(Row.VolumeText());
    Row.HasEntry = Entry != Entries.end();
    if (Row.HasEntry)
      Row.Exported = Entry->second;
  }
  return Row;
}

} // namespace

std::string TVolumeRow::VolumeText() const {
  // An empty text for a NULL volume matches no entry.
  return VolumeNull ? std::string() : std::to_string(Volume);
}

// Rows with a NULL volume are passed over. The comparison is unsigned, so a negative Volume finds
// the row MakeRow stored for it.
TVolumeRow *TVolumeList::Find(int32_t Volume) {
  for (TVolumeRow &Row : Rows)
    if (!Row.VolumeNull && Row.Volume == uint32_t(Volume))
      return &Row;
  return nullptr;
}

TVolumeRow *TVolumeList::ClearExported(int32_t Volume) {
  TVolumeRow *Row = Find(Volume);
  if (!Row)
    return nullptr;
  Row->HasEntry = false;
  // This returns null when the row already shows "0", though HasEntry is cleared either way.
  return ForgetExported(Row->Exported, ListExported) ? Row : nullptr;
}

TVolumeRow *TVolumeList::AddExported(int32_t Volume, int32_t Count) {
  TVolumeRow *Row = Find(Volume);
  if (!Row)
    return nullptr;
  Row->Exported = std::to_string(Count);
  Row->HasEntry = true;
  // The total grows by Count as unsigned.
  ListExported += uint32_t(Count);
  return Row;
}

bool ReadVolumeList(CDatabase &Db, const std::string &Prefix, const COsIni &Settings,
                    TVolumeList &List, std::string &Error) {
  // The list is emptied first, so a failure leaves no rows.
  List = TVolumeList{};
  CStatement St(Db);
  if (St.sql(kVolumeQuery, Prefix.c_str()) != 0) {
    Error = St.getErrorText();
    return false;
  }
  TBoundRow B;
  St.bindReset();
  // The && stops at the first bind that fails, and that bind's error is reported.
  const bool Bound = St.bindLong(&B.Volume) && St.bindLong(&B.ObjectCount) &&
                     St.bindLong(&B.TotalBlocks) && St.bindLong(&B.ElementSize) &&
                     St.bindChar(B.Path, sizeof B.Path);
  if (!Bound) {
    Error = St.getErrorText();
    St.closeCursor();
    return false;
  }
  // [ExportedVolumes] read once for the whole list.
  const std::unordered_map<std::string, std::string> Entries = ExportedEntries(Settings);
  uint64_t PendingBytes = 0;
  while (St.fetch() == 0) {
    TVolumeRow Row = MakeRow(St, B, Entries);
    List.ListTotal += Row.ObjectCount;
    List.ListExported += StoredCount(Row.Exported);
    if (Row.Exported.size() == 1)
      PendingBytes += Row.Bytes();
    List.Rows.push_back(std::move(Row));
  }
  St.closeCursor();
  // The total is in whole GiB, rounded down, so 1.5 GiB gives 1.
  List.RequiredGB = uint32_t(PendingBytes / kGiB);
  return true;
}

uint32_t StoredCount(const std::string &Text) {
  uint32_t Value = 0;
  const char *End = Text.data() + Text.size();
  const auto [Ptr, Failure] = std::from_chars(Text.data(), End, Value);
  // An empty text, a non-number, trailing characters or an overflow all count as 0, so "12x" gives
  // 0.
  return !Text.empty() && Failure == std::errc() && Ptr == End ? Value : 0;
}

bool ForgetExported(std::string &Shown, uint32_t &ListExported) {
  if (Shown == "0")
    return false;
  ListExported -= StoredCount(Shown);
  Shown = "0";
  return true;
}

// This adds a fifth, rounded down: 10 gives 12 and 4 gives 4.
uint64_t RequiredWithMargin(uint64_t Required) { return Required + Required / 5; }

std::string SpaceText(uint32_t RequiredGB, uint32_t AvailableGB) {
  const uint64_t Required = RequiredWithMargin(RequiredGB);
  // A need of 0 is shown as "?". For example, RequiredGB 10 with 40 available gives " 12GB /
  // 40GB".
  const std::string RequiredText = Required ? std::to_string(Required) + "GB" : "?";
  return " " + RequiredText + " / " + std::to_string(AvailableGB) + "GB";
}

bool AvailableGBFor(const std::string &Dir, uint32_t &AvailableGB) {
  uint64_t Bytes = 0;
  // On failure AvailableGB is left untouched.
  if (Dir.empty() || FreeDiskBytes(Dir.c_str(), &Bytes) != 0)
    return false;
  AvailableGB = uint32_t(Bytes / kGiB);
  return true;
}
