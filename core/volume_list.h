//===- core/volume_list.h - The list of exportable volumes -------*- C++ -*-===//
//
// The volumes the exporter offers: type 6 volumes with at least one object,
// in volume order, each with its exported count from [ExportedVolumes], and
// the totals below the list (objects, exported, the whole GiB still to
// export) and the space line. No Qt: the window shows these rows in its list
// view, the command line prints them as a table.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDatabase;
class COsIni;

/// Bytes in a GiB, the unit of the space figures.
inline constexpr uint64_t kGiB = 1073741824;

/// One listed volume. A NULL column reads as 0 or as empty text.
struct TVolumeRow {
  bool VolumeNull = false; ///< otVolume is NULL: no number, no stored count
  uint32_t Volume = 0;
  uint32_t ObjectCount = 0;
  uint32_t TotalBlocks = 0;
  uint32_t ElementSize = 0;
  std::string Path;      ///< RER VolumePath as fetched
  std::string Exported;  ///< the [ExportedVolumes] value as read, "0" without one
  bool HasEntry = false; ///< the volume has an [ExportedVolumes] entry

  /// The volume number as the list shows it; empty for a NULL number.
  std::string VolumeText() const;
  /// Bytes of the volume's image data: TotalBlocks x ElementSize in 64 bits.
  uint64_t Bytes() const { return uint64_t(TotalBlocks) * ElementSize; }
};

struct TVolumeList {
  std::vector<TVolumeRow> Rows;
  uint32_t ListTotal = 0;    ///< sum of ObjectCount
  uint32_t ListExported = 0; ///< sum of the stored counts that are numbers
  uint32_t RequiredGB = 0;   ///< whole GiB of volumes not yet exported

  /// The row of a volume, or null when it is not listed (a row without a
  /// number is never found).
  TVolumeRow *Find(int32_t Volume);
  /// A volume's run removed its earlier entry: ForgetExported on its row.
  /// The changed row, or null when the list did not change.
  TVolumeRow *ClearExported(int32_t Volume);
  /// A volume's run completed with Count objects (the key is already
  /// written). The changed row, or null when the volume is not listed.
  TVolumeRow *AddExported(int32_t Volume, int32_t Count);
};

/// Runs the volume query on Db with the table prefix and reads each volume's
/// exported count from Settings into List. A volume counts as still to export
/// (RequiredGB) while its stored count is one character long, as "0" is.
/// False, with Error set to the statement's error text, when the query cannot
/// run; a fetch error ends the list silently, keeping the rows before it.
bool ReadVolumeList(CDatabase &Db, const std::string &Prefix, const COsIni &Settings,
                    TVolumeList &List, std::string &Error);

/// The value of a stored exported count: a decimal number that fits 32 bits,
/// or 0 for any other text.
uint32_t StoredCount(const std::string &Text);

/// A run of a volume has removed its [ExportedVolumes] entry: unless Shown
/// (the count as the list shows it) is "0", its value leaves ListExported
/// and Shown becomes "0" (a stored text that is not a number too). True
/// when it changed.
bool ForgetExported(std::string &Shown, uint32_t &ListExported);

/// The space a run needs with its margin of a fifth: Required + Required / 5,
/// in whatever unit Required is given (whole GiB in the list, bytes for the
/// command line's check).
uint64_t RequiredWithMargin(uint64_t Required);

/// True when Available falls short of Required with its margin.
inline bool SpaceShort(uint64_t Required, uint64_t Available) {
  return Available < RequiredWithMargin(Required);
}

/// The space text: " 12GB / 250GB", "?" in place of a required 0.
std::string SpaceText(uint32_t RequiredGB, uint32_t AvailableGB);

/// Whole GiB free on the volume that holds Dir; false when unreadable.
bool AvailableGBFor(const std::string &Dir, uint32_t &AvailableGB);
