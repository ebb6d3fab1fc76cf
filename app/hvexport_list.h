//===- app/hvexport_list.h - The volume list of the command line -*- C++ -*-===//
//
// The exportable volumes as the window lists them: type 6 volumes with at
// least one object, in volume order, each with its exported count from
// [ExportedVolumes], and the totals below the list (objects, exported,
// percentage, the whole GiB still to export) and the space line.
//
//===----------------------------------------------------------------------===//
#ifndef HV_APP_HVEXPORT_LIST_H
#define HV_APP_HVEXPORT_LIST_H

#include <cstdint>
#include <string>
#include <vector>

class CDatabase;
class COsIni;

struct TVolumeRow {
  uint32_t Volume = 0;
  uint32_t ObjectCount = 0;
  uint32_t TotalBlocks = 0;
  uint32_t ElementSize = 0;
  std::string Path;      ///< RER VolumePath as fetched
  std::string Exported;  ///< the [ExportedVolumes] value as read, "0" without one
  bool HasEntry = false; ///< the volume has an [ExportedVolumes] entry

  /// Bytes of the volume's image data: TotalBlocks x ElementSize in 64 bits.
  uint64_t Bytes() const { return uint64_t(TotalBlocks) * ElementSize; }
};

struct TVolumeList {
  std::vector<TVolumeRow> Rows;
  uint32_t ListTotal = 0;     ///< sum of ObjectCount
  uint32_t ListExported = 0;  ///< sum of the exported counts
  uint32_t RequiredGB = 0;    ///< whole GiB of volumes not yet exported

  /// The row of a volume, or null when it is not listed.
  TVolumeRow* Find(int32_t Volume);
  /// Forgets a volume's exported count at the start of its run: when the
  /// list shows a positive count, the cell becomes "0", its settings key is
  /// deleted and ListExported drops by it.
  void ClearExported(int32_t Volume, COsIni& Settings);
  /// A volume's run completed with Count objects (the key is already written).
  void SetExported(int32_t Volume, int32_t Count);
};

/// Runs the volume query on Db with the table prefix and reads each volume's
/// exported count from Settings. False, with Error set to the statement's
/// error text, when the query cannot run; rows fetched before a fetch error
/// are kept, as in the window.
bool FillVolumeList(CDatabase& Db, const std::string& Prefix, const COsIni& Settings,
                    TVolumeList& List, std::string& Error);

/// "N GB" figures of the space line: Required = RequiredGB + RequiredGB / 5.
uint32_t RequiredWithMargin(uint32_t RequiredGB);

/// The window's space text: " 12GB / 250GB" ("?" for a required 0).
std::string SpaceText(uint32_t RequiredGB, uint32_t AvailableGB);

/// Whole GiB free on the volume that holds Dir; false when unreadable.
bool AvailableGBFor(const std::string& Dir, uint32_t& AvailableGB);

/// The list as a table with the totals, the percentage and the space line;
/// lines end in "\n" but the last.
std::string VolumeTable(const TVolumeList& List, uint32_t AvailableGB);

#endif // HV_APP_HVEXPORT_LIST_H
