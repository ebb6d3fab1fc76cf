//===- export/index.h - The export index file: its lines, written and read -*- C++ -*-===//
//
// Each object of a run has one sixteen-field line in the volume's index file
// "V%010d_export.csv". TPropertyLines reads the object's properties from
// hv_properties and derives the parts of its line that the object's file
// does not change; it keeps what lives from object to object within a run:
// the property record, the group value carried between objects and the
// run's counters. The export and its verification both derive an object's
// line through it. FormatIndexLine completes the line once the object's
// file is known, WriteIndexLine appends it to the index file, and
// TIndexReader reads the file back a line at a time.
//
// Nothing here throws. Property failures become messages and the run goes
// on; only a failed write of the line is a failure of the run.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "export/object.h"
#include "export/reader.h"
#include "os/file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CFile;

/// Messages of each kind shown per run (unknown properties, failed property
/// queries); later ones are only counted.
inline constexpr int32_t kMessageCap = 10;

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

/// The fields of an object's line that its file does not change: those
/// between the path and the class ("|volume|key|2049|") and those after the
/// size ("|time|1029|2068|2048|2062|2070|2082|2093|2075|2094|" and "\n").
struct TIndexLineParts {
  std::string Before;
  std::string After;
};

/// The parts of Row's line, with the properties in Record.
void FormatLineParts(TIndexLineParts &Parts, const TObjectRow &Row, int32_t Volume,
                     const TPropertyRecord &Record);

/// The object's sixteen-field line into Line, ending in "\n" (the file
/// holds it with CR LF): RelativePath, Parts.Before, the class and size the
/// object was exported as, Parts.After.
void FormatIndexLine(std::string &Line, const char *RelativePath, const TExportedAs &As,
                     const TIndexLineParts &Parts);

/// What reading one object's properties met: the status of the query (0
/// when it ran) and of fetching its rows (0 when all came).
struct TPropertyFailure {
  int32_t Query = 0;
  int32_t Fetch = 0;
};

/// The catalogue side of a run's index lines, object after object in the
/// catalogue's order: the object's properties read (on the second
/// connection) and stored, the group value carried, the line's parts
/// formatted. The messages of the reading are handed back, not shown, so
/// that the run shows them with the object's line.
class TPropertyLines {
public:
  TPropertyLines(TPropertyReader &Props, int32_t Volume);

  /// Reads the properties of Row, an object of Page, into Parts; Messages
  /// receives what the export is to show before the line.
  void Prepare(const TObjectRow &Row, const TObjectPage &Page, TIndexLineParts &Parts,
               std::vector<std::string> &Messages);

  /// Derives Parts as Prepare does, without messages or counters but PropCnt:
  /// the returned failure says what the reading met.
  TPropertyFailure Derive(const TObjectRow &Row, const TObjectPage &Page, TIndexLineParts &Parts);

  int32_t PropCnt = 0;         ///< objects with at least one property row
  int32_t UNKN = 0;            ///< property rows with an unknown NameID
  int32_t FailedQueries = 0;   ///< properties queries that failed
  std::string SavedGroupValue; ///< 2093 of the last object with 2075 "1"

private:
  void ReportFailedQuery(int32_t Code, std::vector<std::string> &Messages);

  TPropertyReader &Props;
  int32_t Volume;
  TPropertyRecord Record;
  std::vector<TPropertyRow> Rows;
  std::vector<int32_t> Unknown;
};

/// Appends the object's line to the index file: RelativePath, Parts.Before,
/// the class and size the object was exported as, Parts.After, with CR LF.
/// False when the file did not take it whole; Failure then holds "Write csv
/// file failed, E=%s". Line is the caller's buffer, reused from line to line.
bool WriteIndexLine(CFile &Index, std::string &Line, const char *RelativePath,
                    const TExportedAs &As, const TIndexLineParts &Parts, std::string &Failure);

/// Longest index line TIndexReader keeps, far longer than any the export
/// writes (sixteen fields of at most 255 characters and a path); a longer
/// one is read past, not kept.
inline constexpr size_t kMaxIndexLineLength = 65536;

/// Fields of an index line, and their names for messages in field order
/// ("path", "volume", "key", "property 2049", "class", ...).
inline constexpr int kIndexFields = 16;
extern const char *const kIndexFieldNames[kIndexFields];

/// The fields of a line ("a|b|...|p|": each field followed by "|"); text
/// behind the last "|" is one more field.
std::vector<std::string_view> SplitIndexFields(std::string_view Line);

/// An index file read a line at a time through a buffer the caller owns.
class TIndexReader {
public:
  enum class TEnd { CrLf, Lf, None };

  TIndexReader() = default;
  TIndexReader(const TIndexReader &) = delete;
  TIndexReader &operator=(const TIndexReader &) = delete;
  ~TIndexReader();

  /// Opens Path for reading through Size bytes at Buffer; false when it
  /// cannot be opened (Os.LastError() says why).
  bool Open(const std::string &Path, char *Buffer, size_t Size);
  bool IsOpen() const { return File != kNoHandle; }
  /// True once a read of the file failed.
  bool ReadFailed() const { return Failed; }

  /// The next line without its line end, and how it ended; false at the end
  /// of the file. TooLong: the line passed kMaxIndexLineLength and was cut
  /// there.
  bool Next(std::string &Line, TEnd &End, bool &TooLong);

private:
  void Keep(std::string &Line, const char *Start, size_t Count, bool &TooLong);
  bool Fill();

  OsHandle File = kNoHandle;
  char *Data = nullptr;
  size_t Capacity = 0;
  size_t Pos = 0, Len = 0;
  bool Failed = false;
};
