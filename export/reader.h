//===- export/reader.h - Reading a volume's catalogue rows -------*- C++ -*-===//
//
// TObjectReader reads a volume's objects in the order otAddr, otOffset,
// otKey with one query, sorted once by the server, whose rows are taken a
// chunk at a time so that the client holds about one chunk whatever the
// volume's size: stepped through (SQLite) or streamed by the driver
// (MariaDB, MySQL) where the connection streams results, fetched from a
// cursor of SQL (PostgreSQL). Where none of these can be had it reads
// pages of a bounded number of rows (keyset: each page starts after the
// last row's otAddr, otOffset and otKey), which are cheap only with an
// index on (otVolume, otAddr, otOffset). The columns are read as text and
// refused unless they are whole numbers within their types, so that a
// catalogue value is never wrapped.
//
// TPropertyReader reads objects' properties on the second connection:
// either in batches (one query for the properties of the next objects of
// the chunk in hand, their keys bound as parameters, so that each query
// costs what its keys' rows cost) or one query per object. A batch that
// fails is given up and its objects are read one by one, so that failures
// are reported per object.
//
// TCatalogueSnapshot holds both connections in one read transaction for a
// run, so that objects and properties are read as of one moment.
//
// Nothing here throws.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "db/db.h"
#include "export/object.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// The catalogue side of a run: the two connections and the prefix of the
/// catalogue's tables, as whoever connected them chose it.
struct TCatalogue {
  CDatabase &Db;
  CDatabase &Db2;
  const std::string &TablePrefix;
};

/// The columns and the volume condition of the objects query (one "?"),
/// shared by the export and the verification through TObjectReader; "%s"
/// takes the table prefix. Its rows come in the order otAddr, otOffset,
/// otKey.
extern const char *const kObjectsSelect;

/// Objects per page of the objects query, and per chunk of its one query.
inline constexpr int32_t kObjectPageRows = 1000;

/// Keys per query of the properties' batch.
inline constexpr int32_t kPropertyBatchKeys = 250;

/// An object's key as the catalogue holds it: its bytes (zero after the
/// last) and their number.
struct TObjectKey {
  uint8_t Bytes[16] = {};
  int32_t Length = 0;
};

/// The chunk of objects in hand, as the properties' batch finds it: the
/// keys of its objects in order and which of them is the object's.
struct TObjectPage {
  uint64_t Serial = 0; ///< 0: none
  int32_t Volume = 0;
  std::span<const TObjectKey> Keys;
  size_t Row = 0;
};

/// One read transaction on each of a run's two connections, begun together
/// so that the run reads its objects and their properties as of one moment
/// (see CDatabase::beginSnapshot); ended when the run releases it.
class TCatalogueSnapshot {
public:
  TCatalogueSnapshot(CDatabase &Db, CDatabase &Db2) : Db(Db), Db2(Db2) {}
  ~TCatalogueSnapshot() { End(); }
  TCatalogueSnapshot(const TCatalogueSnapshot &) = delete;
  TCatalogueSnapshot &operator=(const TCatalogueSnapshot &) = delete;

  /// False with Failure set when either connection refuses.
  bool Begin(std::string &Failure);
  /// Called again, or without Begin, it does nothing.
  void End();

private:
  CDatabase &Db;
  CDatabase &Db2;
  bool Begun = false;
};

/// The objects of one volume in the order otAddr, otOffset, otKey.
class TObjectReader {
public:
  TObjectReader(CDatabase &Db, const std::string &TablePrefix, int32_t Volume);

  /// Runs the query of the first page (Next does so when it was not run);
  /// false with Failure set when it fails.
  bool Start(std::string &Failure);
  /// Runs the query as Start does and reads until a row is in hand or the
  /// rows have ended, without taking one: Found tells whether the volume
  /// has an object. False with Failure set when the reading fails.
  bool Peek(bool &Found, std::string &Failure);
  /// After Start or the first Next: the number of the volume's objects as
  /// the driver counts a query's rows: 0 or -1 from drivers that do not.
  int32_t Count();
  /// The next object into Row: true with Found set, or false with Failure
  /// holding the text for the run (a query or fetch error, a value that
  /// does not fit its column's type).
  bool Next(TObjectRow &Row, bool &Found, std::string &Failure);
  /// The chunk of the row Next gave last.
  TObjectPage PageInHand() const {
    return {PageSerial, Volume, PageKeys, NextRow > 0 ? NextRow - 1 : 0};
  }
  void Close();

  /// How the rows are read: one query taken a chunk at a time, through a
  /// cursor of SQL, or in pages.
  enum class TWay { Stream, Cursor, Pages };
  /// The way chosen at Start (Pages before).
  TWay Way() const { return ReadWay; }

private:
  struct TRaw {
    TObjectRow Row;
    uint8_t Key[16];
    DbLen KeyLength;
    int64_t Addr;
    int64_t Offset;
  };
  bool StartOne(std::string &Failure);
  bool ReadChunk(std::string &Failure);
  bool CountRows(std::string &Failure);
  void KeyPage();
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
  CStatement Rest;  // the page after the last end; the one query's rows
  TWay ReadWay = TWay::Pages;
  bool Declared = false; // the cursor of SQL is open
  bool Ended = false;
  bool Started = false;
  // Keyset of the last row delivered and how many rows had it.
  TRaw Last{};
  int64_t TiesAtLast = 0;
  int64_t AtLastAddr = 0; // rows given at the last row's address
  bool HaveLast = false;
  int32_t FirstPageCount = 0; // the driver's row count of the first page, or the count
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
  std::vector<TObjectKey> PageKeys;
  uint64_t PageSerial = 0;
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
  /// Batch: read the properties of the chunk's next objects with one query.
  TPropertyReader(CDatabase &Db2, const std::string &TablePrefix, bool Batch);

  /// Reads the properties of the object with Key, of the chunk Page, into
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
  // The objects whose properties are in hand, and those read one by one:
  // a chunk and the rows from First up to End.
  struct TBatchRange {
    uint64_t Serial = 0;
    size_t First = 0;
    size_t End = 0;
    bool Holds(const TObjectPage &Page) const {
      return Serial != 0 && Page.Serial == Serial && Page.Row >= First && Page.Row < End;
    }
  };
  TBatchRange Loaded;
  TBatchRange Failed;
  std::vector<TObjectKey> BatchKeys; // the parameters' values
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
