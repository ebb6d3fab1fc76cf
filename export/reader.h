//===- export/reader.h - Reading a volume's catalogue rows -------*- C++ -*-===//
//
// TObjectReader reads a volume's objects in pages of a bounded number of rows
// (keyset: each page starts after the last row's otAddr, otOffset and otKey),
// so that no driver holds more than one page whatever the volume's size. The
// columns are read as text and refused unless they are whole numbers within
// their types, so that a catalogue value is never wrapped.
//
// TPropertyReader reads objects' properties on the second connection: either
// in batches (one query for the properties of every object of the page in
// hand, found by the page's address range) or one query per object. A batch
// that fails is given up and its objects are read one by one, so that
// failures are reported per object.
//
// Both prepare their statements once per run. Nothing here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "db/db.h"
#include "export/extract.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The columns and the volume condition of the objects query (one "?"),
/// shared by the export and the verification through TObjectReader; "%s"
/// takes the table prefix. Its rows come in the order otAddr, otOffset,
/// otKey.
extern const char *const kObjectsSelect;

/// Objects per page of the objects query.
inline constexpr int32_t kObjectPageRows = 1000;

/// A page of objects as the properties' batch finds it: every object of the
/// volume from the page's first address to its last (a few more at the two
/// ends, which share their keys' properties alike).
struct TObjectPage {
  uint64_t Serial = 0; ///< 0: none
  int32_t Volume = 0;
  int64_t FirstAddr = 0;
  int64_t LastAddr = 0;
};

/// The objects of one volume in the order otAddr, otOffset, otKey.
class TObjectReader {
public:
  TObjectReader(CDatabase &Db, const std::string &TablePrefix, int32_t Volume);

  /// Runs the query of the first page (Next does so when it was not run);
  /// false with Failure set when it fails.
  bool Start(std::string &Failure);
  /// After Start or the first Next: the number of the volume's objects as
  /// the driver counts a query's rows: 0 or -1 from drivers that do not.
  int32_t Count();
  /// The next object into Row: true with Found set, or false with Failure
  /// holding the text for the run (a query or fetch error, a value that
  /// does not fit its column's type).
  bool Next(TObjectRow &Row, bool &Found, std::string &Failure);
  /// The page of the row Next gave last.
  TObjectPage PageInHand() const { return {PageSerial, Volume, PageFirstAddr, PageLastAddr}; }
  void Close();

private:
  struct TRaw {
    TObjectRow Row;
    uint8_t Key[16];
    DbLen KeyLength;
    int64_t Addr;
    int64_t Offset;
  };
  bool PreparePages(std::string &Failure);
  bool CheckUnordered(std::string &Failure);
  bool FindPageEnd(bool &Found, std::string &Failure);
  bool ReadPage(std::string &Failure);
  bool Convert(const CStatement &Objects, TRaw &Raw, std::string &Failure);

  CDatabase &Db;
  const std::string &TablePrefix;
  int32_t Volume;
  CStatement Bound; // where a page ends
  CStatement UpTo;  // a page up to an address
  CStatement Rest;  // the page after the last end
  bool Ended = false;
  bool Started = false;
  // Keyset of the last row delivered and how many rows had it.
  TRaw Last{};
  int64_t TiesAtLast = 0;
  int64_t AtLastAddr = 0; // rows given at the last row's address
  bool HaveLast = false;
  int32_t FirstPageCount = 0; // the driver's row count of the first page
  bool FirstPageBounded = false;
  // Parameters of the page query.
  int32_t VolumeParam = 0;
  int64_t AddrParam = 0;
  int64_t OffsetParam = 0;
  uint8_t KeyParam[16] = {};
  int64_t LimitParam = 0;
  int64_t SkipParam = 0;
  int64_t EndParam = 0;
  char BoundText[32] = {};
  // The row being fetched: key bytes and the columns as text.
  uint8_t Key[16] = {};
  char Columns[5][32] = {};
  // The page in hand.
  std::vector<TRaw> Page;
  uint64_t PageSerial = 0;
  int64_t PageFirstAddr = 0;
  int64_t PageLastAddr = 0;
  size_t NextRow = 0;
};

/// One property row as the catalogue gave it (NULL: NameID 0, empty value).
struct TPropertyRow {
  int32_t NameID = 0;
  char Value[256] = {};
};

/// Reads the properties of one object after another.
class TPropertyReader {
public:
  /// Batch: read the properties of a page's objects with one query.
  TPropertyReader(CDatabase &Db2, const std::string &TablePrefix, bool Batch);

  /// Reads the properties of the object with Key, of the page Page, into
  /// Rows (in the order the catalogue gives them). Returns 0, or the status
  /// of the failed query; FetchFailure is then the status of a fetch that
  /// failed after the query ran (0 otherwise), and Rows holds what was read.
  int32_t Read(const uint8_t (&Key)[16], const TObjectPage &Page, std::vector<TPropertyRow> &Rows,
               int32_t &FetchFailure);
  /// The error text of the last failure.
  const char *ErrorText() const { return Single.getErrorText(); }
  void Close();

private:
  bool LoadBatch(const TObjectPage &Page);
  int32_t ReadSingle(const uint8_t (&Key)[16], std::vector<TPropertyRow> &Rows,
                     int32_t &FetchFailure);

  const std::string &TablePrefix;
  bool Batch;
  CStatement Single;
  CStatement Many;
  bool ManyBroken = false;
  uint8_t SingleKey[16] = {};
  uint64_t LoadedPage = 0; // the page whose properties are in hand
  uint64_t FailedPage = 0; // the page whose objects are read one by one
  int32_t VolumeParam = 0;
  int64_t FirstParam = 0;
  int64_t LastParam = 0;
  struct TBatchRow {
    uint8_t Key[16];
    int32_t NameID;
    uint32_t Value; // where its value starts in BatchValues
  };
  // The page's property rows by key, each key's rows in the catalogue's
  // order; their values one after another, each with its terminator.
  std::vector<TBatchRow> BatchRows;
  std::vector<char> BatchValues;
  // Fetch buffers.
  uint8_t RowKey[16] = {};
  TPropertyRow Fetched;
};
