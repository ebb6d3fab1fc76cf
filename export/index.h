//===- export/index.h - The export index file and the run's messages -*- C++ -*-===//
//
// WriteIndexLine reads one object's properties from hv_properties and
// appends the object's sixteen-field line to the volume's index file
// "V%010d_export.csv". TIndexWriter keeps what lives from object to object
// within a run: the properties statement and its bound buffers, the property
// record, the group value carried between objects and the run's counters.
//
// Nothing here throws. WriteIndexLine reports property failures as messages
// and goes on; only a failed write of the line is a failure of the run.
//
//===----------------------------------------------------------------------===//
#ifndef HV_EXPORT_INDEX_H
#define HV_EXPORT_INDEX_H

#include "export/export.h"
#include "export/extract.h"
#include "export/reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFile;

/// Size of a property value buffer: at most 255 characters and the NUL.
inline constexpr size_t kPropertyValueSize = 256;

/// The property fields of one object, each kept whole (up to 255
/// characters) and empty when the object has no such property.
struct TPropertyRecord {
  char P1029[kPropertyValueSize];
  char P2048[kPropertyValueSize]; ///< padded to 11 characters
  char P2049[kPropertyValueSize]; ///< "0x" and ten hex digits
  char P2062[kPropertyValueSize];
  char P2068[kPropertyValueSize]; ///< padded to 8 characters
  char P2070[kPropertyValueSize];
  char P2075[kPropertyValueSize];
  char P2082[kPropertyValueSize];
  char P2093[kPropertyValueSize]; ///< or the group's value
  char P2094[kPropertyValueSize];
  bool Any; ///< at least one property row, known or not

  void Clear();
};

/// Stores one property row into the record by its NameID. False for a
/// NameID the record has no field for (the row is then ignored). Each CR,
/// LF and "|" of a text field becomes a blank; 2049 is taken from the raw
/// bytes.
bool StoreProperty(TPropertyRecord &Record, int32_t NameID, const char *Value);

/// The group carry of one object whose properties were just read: with at
/// least one property row, 2075 "1" makes its 2093 the group's value and any
/// other object shows the group's value as its 2093. False, with nothing
/// changed, for an object without property rows.
bool CarryGroupValue(TPropertyRecord &Record, std::string &SavedGroupValue);

/// The object's sixteen-field line into Line, ending in "\n" (the file
/// holds it with CR LF). RelativePath is the first field.
void FormatIndexLine(std::string &Line, const TObjectRow &Row, const char *RelativePath,
                     int32_t Volume, const TPropertyRecord &Record);

/// The index side of one export run.
class TIndexWriter {
public:
  /// Props reads the properties (on the second connection), Objects gives
  /// the page of each object for its batches; Index is the open index file.
  TIndexWriter(TPropertyReader &Props, const TObjectReader &Objects, CFile &Index,
               TExportHost &Host);

  /// Queries the object's properties and writes its line. The object path
  /// is cut by ExportDirLength characters to give the line's first field.
  /// False only when the line could not be written; Failure then holds
  /// the text for the run.
  bool WriteIndexLine(const TObjectRow &Row, const std::string &ObjectPath, int32_t Volume,
                      size_t ExportDirLength, std::string &Failure);

  int32_t PropCnt = 0;         ///< objects with at least one property row
  int32_t UNKN = 0;            ///< property rows with an unknown NameID
  int32_t FailedQueries = 0;   ///< properties queries that failed
  std::string SavedGroupValue; ///< 2093 of the last object with 2075 "1"

private:
  void ReadProperties(const uint8_t (&Key)[16]);
  void ReportFailedQuery(int32_t Code);
  void CarryGroup();
  bool WriteLine(const TObjectRow &Row, const char *RelativePath, int32_t Volume,
                 std::string &Failure);

  TPropertyReader &Props;
  const TObjectReader &Objects;
  CFile &Index;
  TExportHost &Host;
  TPropertyRecord Record;
  std::vector<TPropertyRow> Rows;
  std::string Line;
};

#endif // HV_EXPORT_INDEX_H
