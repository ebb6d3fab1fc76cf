//===- export/reader.cpp - Reading a volume's catalogue rows --------------===//

#include "export/reader.h"

#include "os/text.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>

const char *const kObjectsSelect =
    "SELECT otKey,otClass,otSize,otAddr,otOffset,otBlobTime FROM %shv_objects "
    "WHERE otVolume=?";

namespace {

constexpr const char *kObjectsOrder = " ORDER BY otAddr,otOffset,otKey";

// A page starts at the last row's keyset; rows equal to it that were
// already given are skipped. The first condition lets the server start its
// index range at the last row's address.
constexpr const char *kAfterLast =
    " AND otAddr>=? AND (otAddr>? OR otOffset>? OR (otOffset=? AND otKey>=?))";
// A page ends at an address the server finds in its index, so that it sorts
// no more than the page's rows by key (few products can sort only the ties
// of an index's order).
constexpr const char *kUpTo = " AND otAddr<=?";
constexpr const char *kBoundSelect =
    "SELECT otAddr FROM %shv_objects WHERE otVolume=? AND otAddr>=? ORDER BY otAddr";
// Rows that no page would find.
constexpr const char *kUnordered = " AND (otAddr IS NULL OR otOffset IS NULL OR otKey IS NULL)";

// How each product's objects are read without pages: Stream where the
// connection hands a forward-only query's rows over as they come (the query
// then has no parameters: SQLite's driver steps only through such), Cursor
// where the product has cursors of SQL and the run holds its transaction.
struct TReadWayRow {
  const char *Product;
  TObjectReader::TWay Way;
};
constexpr TReadWayRow kReadWays[] = {
    {"SQLite", TObjectReader::TWay::Stream},
    {"MySQL", TObjectReader::TWay::Stream},
    {"MariaDB", TObjectReader::TWay::Stream},
    {"PostgreSQL", TObjectReader::TWay::Cursor},
};

// The one query's text and the cursor's statements; "%s" takes the table
// prefix, "%d" the volume.
constexpr const char *kOneQuery =
    "SELECT otKey,otClass,otSize,otAddr,otOffset,otBlobTime FROM %shv_objects "
    "WHERE otVolume=%d ORDER BY otAddr,otOffset,otKey";
constexpr const char *kDeclare = "DECLARE hv_volume_objects NO SCROLL CURSOR FOR ";
constexpr const char *kFetchChunk = "FETCH FORWARD 1000 FROM hv_volume_objects";
constexpr const char *kCloseCursor = "CLOSE hv_volume_objects";
static_assert(kObjectPageRows == 1000, "the cursor's chunk is a chunk of rows");

// Products whose driver may hold a query's whole result, and how to find
// out whether the catalogue has an index that makes pages cheap (one on
// hv_objects whose columns start with otVolume, otAddr): a number of rows.
struct TAddressIndexRow {
  const char *Product;
  const char *Query;
};
constexpr const char *kMariaDbAddressIndex =
    "SELECT COUNT(*) FROM information_schema.STATISTICS a JOIN information_schema.STATISTICS b "
    "ON b.TABLE_SCHEMA=a.TABLE_SCHEMA AND b.TABLE_NAME=a.TABLE_NAME AND b.INDEX_NAME=a.INDEX_NAME "
    "WHERE a.TABLE_SCHEMA=DATABASE() AND a.TABLE_NAME='hv_objects' AND a.SEQ_IN_INDEX=1 "
    "AND a.COLUMN_NAME='otVolume' AND b.SEQ_IN_INDEX=2 AND b.COLUMN_NAME='otAddr'";
constexpr TAddressIndexRow kAddressIndexes[] = {
    {"MySQL", kMariaDbAddressIndex},
    {"MariaDB", kMariaDbAddressIndex},
};

// True when the catalogue has the index that makes pages cheap.
bool HasAddressIndex(CDatabase &Db, const char *Query) {
  CStatement Asking(Db);
  int32_t Found = 0;
  bool Asked = Asking.execute(Query, false) == 0 && Asking.bindLong(&Found) && Asking.fetch() == 0;
  Asking.closeCursor();
  return Asked && Found > 0;
}

// A connection that streams reads the one query; PostgreSQL in a run's
// transaction its cursor. A driver that holds a query's whole result reads
// pages where the catalogue's index makes them cheap, and otherwise still
// the one query: its memory then grows with the volume (about 60 bytes an
// object) where pages would cost a sort of the rest of the volume each.
TObjectReader::TWay ChooseWay(CDatabase &Db) {
  const char *Product = Db.getDbmsName();
  for (const TReadWayRow &Row : kReadWays) {
    if (std::strcmp(Row.Product, Product) != 0)
      continue;
    if (Row.Way == TObjectReader::TWay::Stream && Db.streamsResults())
      return Row.Way;
    if (Row.Way == TObjectReader::TWay::Cursor && Db.inSnapshot())
      return Row.Way;
  }
  for (const TAddressIndexRow &Row : kAddressIndexes)
    if (std::strcmp(Row.Product, Product) == 0)
      return HasAddressIndex(Db, Row.Query) ? TObjectReader::TWay::Pages
                                            : TObjectReader::TWay::Stream;
  return TObjectReader::TWay::Pages;
}

// How each product limits a query's rows: LIMIT where the product knows it,
// the standard clause elsewhere.
struct TLimitClause {
  const char *Product;
  const char *Limit;    // the first ? rows
  const char *OneAfter; // the one row after the first ? rows
};
constexpr TLimitClause kLimitClauses[] = {
    {"SQLite", " LIMIT ?", " LIMIT 1 OFFSET ?"},
    {"MySQL", " LIMIT ?", " LIMIT 1 OFFSET ?"},
    {"MariaDB", " LIMIT ?", " LIMIT 1 OFFSET ?"},
    {"PostgreSQL", " LIMIT ?", " LIMIT 1 OFFSET ?"},
};
constexpr TLimitClause kStandardLimit = {"", " OFFSET 0 ROWS FETCH NEXT ? ROWS ONLY",
                                         " OFFSET ? ROWS FETCH NEXT 1 ROWS ONLY"};

// The object columns read as numbers: name, range and where they go.
struct TNumberColumn {
  const char *Name;
  int64_t Lowest;
  int64_t Highest;
};
// otOffset is used as unsigned 16-bit; a SMALLINT column holds its upper
// half as negative numbers, so both readings are taken.
constexpr TNumberColumn kNumberColumns[5] = {
    {"otClass", INT32_MIN, INT32_MAX},    {"otSize", INT32_MIN, INT32_MAX},
    {"otAddr", INT32_MIN, INT32_MAX},     {"otOffset", INT16_MIN, UINT16_MAX},
    {"otBlobTime", INT32_MIN, INT32_MAX},
};

// A whole decimal number, with nothing before or after it.
bool ParseWhole(const char *Text, int64_t &Out) {
  if (!*Text)
    return false;
  char *End = nullptr;
  errno = 0;
  long long Value = std::strtoll(Text, &End, 10);
  if (errno != 0 || *End != '\0' ||
      !(Text[0] == '-' || Text[0] == '+' || (Text[0] >= '0' && Text[0] <= '9')))
    return false;
  Out = Value;
  return true;
}

const TLimitClause &LimitClause(const char *Product) {
  for (const TLimitClause &Row : kLimitClauses)
    if (std::strcmp(Row.Product, Product) == 0)
      return Row;
  return kStandardLimit;
}

// Binds the parameters of a query in the order given.
struct TParam {
  enum { Int, BigInt, Binary } Kind;
  void *Buffer;
  int32_t Length;
};
// False at the first bind the driver refuses: the statement's status and
// text then say why (a later bind that succeeds would clear them).
bool BindParams(CStatement &Statement, const TParam *Params, size_t Count) {
  Statement.resetParams();
  for (const TParam &P : std::span(Params, Count)) {
    int Bound = P.Kind == TParam::Int ? Statement.paramBindLong(static_cast<int32_t *>(P.Buffer))
                : P.Kind == TParam::BigInt
                    ? Statement.paramBindBigInt(static_cast<int64_t *>(P.Buffer))
                    : Statement.paramBindBytes(P.Buffer, P.Length);
    if (!Bound)
      return false;
  }
  return true;
}

bool BindParams(CStatement &Statement, std::initializer_list<TParam> Params) {
  return BindParams(Statement, Params.begin(), Params.size());
}

// Binds the key and the text columns of an objects query; false, as
// BindParams, at the first bind refused.
bool BindObjectColumns(CStatement &Statement, uint8_t (&Key)[16], char (&Columns)[5][32]) {
  Statement.bindReset();
  if (!Statement.bindBytes(Key, sizeof Key))
    return false;
  for (char(&Column)[32] : Columns)
    if (!Statement.bindChar(Column, sizeof Column))
      return false;
  return true;
}

} // namespace

//===----------------------------------------------------------------------===//
// TObjectReader
//===----------------------------------------------------------------------===//

//===----------------------------------------------------------------------===//
// TCatalogueSnapshot
//===----------------------------------------------------------------------===//

// The two begin one right after the other (on SQLite the first one's lock
// keeps writers out before the second begins; on the servers a change
// committed in the moment between shows on the property connection alone).
bool TCatalogueSnapshot::Begin(std::string &Failure) {
  End();
  Begun = true;
  CDatabase *Failed = nullptr;
  if (Db.beginSnapshot() != 0)
    Failed = &Db;
  else if (Db2.isConnected() && Db2.beginSnapshot() != 0)
    Failed = &Db2;
  if (!Failed)
    return true;
  FormatInto(Failure, "Error: SQL:Select, %s", Failed->getErrorText());
  End();
  return false;
}

void TCatalogueSnapshot::End() {
  if (!Begun)
    return;
  Begun = false;
  Db2.endSnapshot();
  Db.endSnapshot();
}

//===----------------------------------------------------------------------===//
// TObjectReader
//===----------------------------------------------------------------------===//

TObjectReader::TObjectReader(CDatabase &Db, const std::string &TablePrefix, int32_t Volume)
    : Db(Db), TablePrefix(TablePrefix), Volume(Volume), Bound(Db), UpTo(Db), Rest(Db) {
  Page.reserve(kObjectPageRows);
  PageKeys.reserve(kObjectPageRows);
}

void TObjectReader::Close() {
  Bound.closeCursor();
  UpTo.closeCursor();
  Rest.closeCursor();
  if (Declared) {
    Declared = false;
    CStatement Closing(Db);
    Closing.execute(kCloseCursor, false);
  }
}

// A driver that counts a page's rows is asked for the volume's count when
// the volume goes on after the first page; one that does not is left so, as
// it would have answered the whole query.
int32_t TObjectReader::Count() {
  if (ReadWay != TWay::Pages || FirstPageCount <= 0 || !FirstPageBounded)
    return FirstPageCount;
  CStatement Counting(Db);
  if (Counting.sql("SELECT COUNT(*) FROM %shv_objects WHERE otVolume=%d", TablePrefix.c_str(),
                   Volume) != 0)
    return -1;
  int32_t Counted = -1;
  if (!Counting.bindLong(&Counted) || Counting.fetch() != 0)
    Counted = -1;
  Counting.closeCursor();
  return Counted;
}

// The statements of the pages, prepared once for the whole run: the end
// of a page, a page up to an address, and the page after the last end.
bool TObjectReader::PreparePages(std::string &Failure) {
  const TLimitClause &Limits = LimitClause(Db.getDbmsName());
  std::string Text;
  FormatInto(Text, kBoundSelect, TablePrefix.c_str());
  Text += Limits.OneAfter;
  CStatement *Failed = &Bound;
  const bool Prepared = Bound.prepare(Text.c_str()) == 0;
  if (Prepared)
    Bound.bindReset();
  if (Prepared && Bound.bindChar(BoundText, sizeof BoundText)) {
    Failed = &UpTo;
    for (CStatement *Page : {&UpTo, &Rest}) {
      FormatInto(Text, kObjectsSelect, TablePrefix.c_str());
      Text += kAfterLast;
      if (Page == &UpTo)
        Text += kUpTo;
      Text += kObjectsOrder;
      Text += Limits.Limit;
      Failed = Page;
      if (Page->prepare(Text.c_str()) != 0 || !BindObjectColumns(*Page, Key, Columns))
        break;
      Failed = nullptr;
    }
  }
  if (!Failed)
    return true;
  FormatInto(Failure, "Error: SQL:Select, %s", Failed->getErrorText());
  return false;
}

// A row without an address, offset or key would be left out of every page:
// the first one found ends the run as a value that does not fit.
bool TObjectReader::CheckUnordered(std::string &Failure) {
  std::string Text;
  FormatInto(Text, kObjectsSelect, TablePrefix.c_str());
  Text += kUnordered;
  VolumeParam = Volume;
  CStatement Check(Db);
  if (Check.prepare(Text.c_str()) == 0 && BindParams(Check, {{TParam::Int, &VolumeParam, 0}}) &&
      BindObjectColumns(Check, Key, Columns))
    Check.executePrepared();
  if (Check.status() != 0) {
    FormatInto(Failure, "Error: SQL:Select, %s", Check.getErrorText());
    return false;
  }
  std::memset(Key, 0, sizeof Key);
  std::memset(Columns, 0, sizeof Columns);
  int32_t Code = Check.fetch();
  if (Code == DBERR_NO_DATA)
    return true;
  if (Code != 0) {
    FormatInto(Failure, "Error: SQL:Fetch, %s", Check.getErrorText());
    return false;
  }
  TRaw Raw{};
  if (Convert(Check, Raw, Failure))
    FormatInto(Failure, "Error: Volume %d: an object without a key (otKey NULL)", Volume);
  return false;
}

// The address at which the next page ends: the address of the row after
// the page's rows counted from the first row at the last address. None
// when the volume ends before.
bool TObjectReader::FindPageEnd(bool &Found, std::string &Failure) {
  VolumeParam = Volume;
  AddrParam = HaveLast ? Last.Addr : INT32_MIN;
  SkipParam = kObjectPageRows + AtLastAddr;
  int32_t Code = BindParams(Bound, {{TParam::Int, &VolumeParam, 0},
                                    {TParam::BigInt, &AddrParam, 0},
                                    {TParam::BigInt, &SkipParam, 0}})
                     ? Bound.executePrepared()
                     : Bound.status();
  if (Code != 0) {
    FormatInto(Failure, "Error: SQL:Select, %s", Bound.getErrorText());
    return false;
  }
  std::memset(BoundText, 0, sizeof BoundText);
  Code = Bound.fetch();
  Bound.closeCursor();
  if (Code != 0 && Code != DBERR_NO_DATA) {
    FormatInto(Failure, "Error: SQL:Fetch, %s", Bound.getErrorText());
    return false;
  }
  // An address that is not a number is refused with its row in the page.
  Found = Code == 0 && ParseWhole(BoundText, EndParam);
  return true;
}

bool TObjectReader::ReadPage(std::string &Failure) {
  Page.clear();
  PageKeys.clear();
  NextRow = 0;
  if (!Bound.isPrepared() && !(CheckUnordered(Failure) && PreparePages(Failure)))
    return false;
  bool Bounded = false;
  if (!FindPageEnd(Bounded, Failure))
    return false;
  CStatement &Objects = Bounded ? UpTo : Rest;
  VolumeParam = Volume;
  // The first page starts at the lowest values the columns' types hold (a
  // server compares them in the column's type) and at the empty key.
  AddrParam = HaveLast ? Last.Addr : INT32_MIN;
  OffsetParam = HaveLast ? Last.Offset : INT16_MIN;
  std::memcpy(KeyParam, Last.Key, sizeof KeyParam);
  int32_t KeyLength = HaveLast ? static_cast<int32_t>(Last.KeyLength) : 0;
  LimitParam = kObjectPageRows + TiesAtLast;
  // A bounded page has one more parameter, its end address, before the limit.
  TParam Params[] = {{TParam::Int, &VolumeParam, 0},    {TParam::BigInt, &AddrParam, 0},
                     {TParam::BigInt, &AddrParam, 0},   {TParam::BigInt, &OffsetParam, 0},
                     {TParam::BigInt, &OffsetParam, 0}, {TParam::Binary, KeyParam, KeyLength},
                     {TParam::BigInt, &EndParam, 0},    {TParam::BigInt, &LimitParam, 0}};
  size_t Count = std::size(Params);
  if (!Bounded) {
    Params[Count - 2] = Params[Count - 1]; // the limit takes the end's place
    --Count;
  }
  const bool ParamsBound = BindParams(Objects, Params, Count);
  int32_t Code = ParamsBound ? Objects.executePrepared() : Objects.status();
  if (Code != 0) {
    FormatInto(Failure, "Error: SQL:Select, %s", Objects.getErrorText());
    return false;
  }
  if (!HaveLast) {
    FirstPageCount = Objects.rowCount();
    FirstPageBounded = Bounded;
  }
  int64_t Skip = TiesAtLast;
  for (;;) {
    std::memset(Key, 0, sizeof Key);
    std::memset(Columns, 0, sizeof Columns);
    Code = Objects.fetch();
    if (Code == DBERR_NO_DATA)
      break;
    if (Code != 0) {
      FormatInto(Failure, "Error: SQL:Fetch, %s", Objects.getErrorText());
      Objects.closeCursor();
      return false;
    }
    TRaw Raw{};
    if (!Convert(Objects, Raw, Failure)) {
      Objects.closeCursor();
      return false;
    }
    // The rows equal to the last keyset come first; those already given
    // are passed over.
    if (Skip > 0) {
      --Skip;
      continue;
    }
    Page.push_back(Raw);
  }
  Objects.closeCursor();
  KeyPage();
  if (!Page.empty())
    ++PageSerial;
  // Without an end address the page reached the end of the volume unless
  // it is full; a page up to an address always holds rows.
  Ended = Page.empty() || (!Bounded && Page.size() < static_cast<size_t>(kObjectPageRows));
  return true;
}

// The row in the fetch buffers into Raw. A value that is not a whole number
// within its column's type ends the run; so does a missing address, offset
// or key, which would leave the row out of the order.
bool TObjectReader::Convert(const CStatement &Objects, TRaw &Raw, std::string &Failure) {
  std::memcpy(Raw.Row.otKey, Key, sizeof Key);
  std::memcpy(Raw.Key, Key, sizeof Key);
  Raw.KeyLength = Objects.indicator(1);
  int64_t Values[5] = {};
  for (int N = 0; N < 5; ++N) {
    const TNumberColumn &Column = kNumberColumns[N];
    DbLen Length = Objects.indicator(N + 2);
    bool Missing = Length == DB_NULL_DATA;
    bool Ordering = N == 2 || N == 3;
    if (Missing && !Ordering)
      continue; // a NULL reads as zero
    bool Fits = !Missing && Length < static_cast<DbLen>(sizeof Columns[N]) &&
                ParseWhole(Columns[N], Values[N]) && Values[N] >= Column.Lowest &&
                Values[N] <= Column.Highest;
    if (!Fits) {
      FormatInto(Failure,
                 "Error: Volume %d, key %s: column %s holds %s%s%s, not a whole "
                 "number from %" PRId64 " to %" PRId64,
                 Volume, KeyText(Raw.Row.otKey).c_str(), Column.Name, Missing ? "" : "'",
                 Missing ? "NULL" : Columns[N], Missing ? "" : "'", Column.Lowest, Column.Highest);
      return false;
    }
  }
  if (Raw.KeyLength == DB_NULL_DATA) {
    FormatInto(Failure, "Error: Volume %d: an object without a key (otKey NULL)", Volume);
    return false;
  }
  if (Raw.KeyLength > static_cast<DbLen>(sizeof Raw.Key)) {
    FormatInto(Failure, "Error: Volume %d, key %s: column otKey holds %ld bytes, not 16", Volume,
               KeyText(Raw.Row.otKey).c_str(), static_cast<long>(Raw.KeyLength));
    return false;
  }
  Raw.Row.otClass = static_cast<int32_t>(Values[0]);
  Raw.Row.otSize = static_cast<int32_t>(Values[1]);
  Raw.Row.otAddr = static_cast<int32_t>(Values[2]);
  Raw.Row.otOffset = static_cast<int16_t>(static_cast<uint16_t>(Values[3]));
  Raw.Row.otBlobTime = static_cast<int32_t>(Values[4]);
  Raw.Addr = Values[2];
  Raw.Offset = Values[3];
  return true;
}

// Before the one query's rows come: the volume's count, as a driver that
// counts a query's rows tells it (0 or -1 from those that do not), read
// first since a connection that streams takes no other query meanwhile.
bool TObjectReader::CountRows(std::string &Failure) {
  CStatement Counting(Db);
  if (Counting.sql("SELECT COUNT(*) FROM %shv_objects WHERE otVolume=%d", TablePrefix.c_str(),
                   Volume) != 0) {
    FormatInto(Failure, "Error: SQL:Select, %s", Counting.getErrorText());
    return false;
  }
  int32_t Counted = -1;
  if (!Counting.bindLong(&Counted) || Counting.fetch() != 0)
    Counted = -1;
  // Counted once the rows are read: drivers that stream know the count only
  // then.
  while (Counting.fetch() == 0)
    ;
  int32_t Rows = Counting.rowCount();
  Counting.closeCursor();
  FirstPageCount = Rows > 0 ? Counted : Rows;
  return true;
}

// The one query of the volume's objects, sorted once by the server.
bool TObjectReader::StartOne(std::string &Failure) {
  if (!CheckUnordered(Failure) || !CountRows(Failure))
    return false;
  std::string Text;
  FormatInto(Text, kOneQuery, TablePrefix.c_str(), Volume);
  if (ReadWay == TWay::Cursor) {
    Text.insert(0, kDeclare);
    CStatement Declaring(Db);
    if (Declaring.execute(Text.c_str(), false) != 0) {
      FormatInto(Failure, "Error: SQL:Select, %s", Declaring.getErrorText());
      return false;
    }
    Declared = true;
    return ReadChunk(Failure);
  }
  // Prepared, without parameters: MariaDB's driver streams only what it
  // executes prepared, SQLite's steps only through a query without them.
  Rest.resetParams();
  if (Rest.prepare(Text.c_str()) != 0 || !BindObjectColumns(Rest, Key, Columns) ||
      Rest.executePrepared() != 0) {
    FormatInto(Failure, "Error: SQL:Select, %s", Rest.getErrorText());
    return false;
  }
  return ReadChunk(Failure);
}

// The next chunk of the one query's rows: fetched on from the open query,
// or a FETCH from the cursor. Fewer rows than a chunk end the volume.
bool TObjectReader::ReadChunk(std::string &Failure) {
  Page.clear();
  PageKeys.clear();
  NextRow = 0;
  if (ReadWay == TWay::Cursor &&
      (Rest.execute(kFetchChunk, false) != 0 || !BindObjectColumns(Rest, Key, Columns))) {
    FormatInto(Failure, "Error: SQL:Fetch, %s", Rest.getErrorText());
    return false;
  }
  bool More = true;
  while (Page.size() < static_cast<size_t>(kObjectPageRows)) {
    std::memset(Key, 0, sizeof Key);
    std::memset(Columns, 0, sizeof Columns);
    int32_t Code = Rest.fetch();
    if (Code == DBERR_NO_DATA) {
      More = false;
      break;
    }
    if (Code != 0) {
      FormatInto(Failure, "Error: SQL:Fetch, %s", Rest.getErrorText());
      Rest.closeCursor();
      return false;
    }
    TRaw Raw{};
    if (!Convert(Rest, Raw, Failure)) {
      Rest.closeCursor();
      return false;
    }
    Page.push_back(Raw);
  }
  if (ReadWay == TWay::Cursor) {
    Rest.closeCursor();
    More = Page.size() == static_cast<size_t>(kObjectPageRows);
  }
  if (!More)
    Rest.closeCursor();
  KeyPage();
  if (!Page.empty())
    ++PageSerial;
  Ended = !More;
  return true;
}

// The keys of the chunk in hand, for the properties' batches.
void TObjectReader::KeyPage() {
  PageKeys.clear();
  for (const TRaw &Raw : Page) {
    TObjectKey &Keyed = PageKeys.emplace_back();
    std::memcpy(Keyed.Bytes, Raw.Key, sizeof Keyed.Bytes);
    Keyed.Length = static_cast<int32_t>(Raw.KeyLength);
  }
}

bool TObjectReader::Start(std::string &Failure) {
  if (Started)
    return true;
  Started = true;
  ReadWay = ChooseWay(Db);
  return ReadWay == TWay::Pages ? ReadPage(Failure) : StartOne(Failure);
}

bool TObjectReader::Peek(bool &Found, std::string &Failure) {
  Found = false;
  if (!Start(Failure))
    return false;
  while (NextRow >= Page.size() && !Ended)
    if (!(ReadWay == TWay::Pages ? ReadPage(Failure) : ReadChunk(Failure)))
      return false;
  Found = NextRow < Page.size();
  return true;
}

bool TObjectReader::Next(TObjectRow &Row, bool &Found, std::string &Failure) {
  Found = false;
  Row = TObjectRow{};
  if (!Started) {
    if (!Start(Failure))
      return false;
  } else if (NextRow >= Page.size()) {
    if (Ended)
      return true;
    if (!(ReadWay == TWay::Pages ? ReadPage(Failure) : ReadChunk(Failure)))
      return false;
  }
  if (NextRow >= Page.size())
    return true;
  const TRaw &Raw = Page[NextRow++];
  bool SameAsLast = HaveLast && Raw.Addr == Last.Addr && Raw.Offset == Last.Offset &&
                    Raw.KeyLength == Last.KeyLength &&
                    std::memcmp(Raw.Key, Last.Key, sizeof Raw.Key) == 0;
  TiesAtLast = SameAsLast ? TiesAtLast + 1 : 1;
  AtLastAddr = HaveLast && Raw.Addr == Last.Addr ? AtLastAddr + 1 : 1;
  Last = Raw;
  HaveLast = true;
  Row = Raw.Row;
  Found = true;
  return true;
}

//===----------------------------------------------------------------------===//
// TPropertyReader
//===----------------------------------------------------------------------===//

TPropertyReader::TPropertyReader(CDatabase &Db2, const std::string &TablePrefix, bool Batch)
    : TablePrefix(TablePrefix), Batch(Batch), Single(Db2), Many(Db2) {}

void TPropertyReader::Close() {
  Single.closeCursor();
  Many.closeCursor();
}

// The properties of one object, with the query's text and parameter as
// they have always been; prepared once per run.
int32_t TPropertyReader::ReadSingle(const uint8_t (&Key)[16], std::vector<TPropertyRow> &Rows,
                                    int32_t &FetchFailure) {
  std::memcpy(SingleKey, Key, sizeof SingleKey);
  int32_t Code = 0;
  if (!Single.isPrepared()) {
    std::string Text;
    FormatInto(Text, "SELECT otNameID,otValue FROM %shv_properties WHERE otKey=? ",
               TablePrefix.c_str());
    Code = Single.prepare(Text.c_str());
    if (Code == 0) {
      Single.resetParams();
      Single.bindReset();
      if (!(Single.paramBindBinary(SingleKey) && Single.bindLong(&Fetched.NameID) &&
            Single.bindChar(Fetched.Value, sizeof Fetched.Value)))
        Code = Single.status();
    }
  }
  if (Code == 0)
    Code = Single.executePrepared();
  if (Code != 0)
    return Code;
  for (;;) {
    // A NULL column leaves its buffer alone: cleared, it reads as empty (or
    // as NameID 0, which no property has).
    Fetched.NameID = 0;
    std::memset(Fetched.Value, 0, sizeof Fetched.Value);
    int32_t Result = Single.fetch();
    if (Result != 0) {
      if (Result != DBERR_NO_DATA)
        FetchFailure = Result;
      break;
    }
    Rows.push_back(Fetched);
  }
  Single.closeCursor();
  return 0;
}

// One query for the properties of the chunk's objects from the object in
// hand on, their keys bound as parameters (a short batch repeats its last
// key, so that one statement serves every batch).
bool TPropertyReader::LoadBatch(const TObjectPage &Page) {
  Loaded = {};
  BatchRows.clear();
  BatchValues.clear();
  if (!Many.isPrepared()) {
    std::string Text;
    FormatInto(Text, "SELECT otKey,otNameID,otValue FROM %shv_properties WHERE otKey IN (",
               TablePrefix.c_str());
    for (int32_t N = 0; N < kPropertyBatchKeys; ++N)
      Text += N ? ",?" : "?";
    Text += ")";
    if (Many.prepare(Text.c_str()) != 0) {
      ManyBroken = true;
      return false;
    }
    Many.bindReset();
    if (!(Many.bindBytes(RowKey, sizeof RowKey) && Many.bindLong(&Fetched.NameID) &&
          Many.bindChar(Fetched.Value, sizeof Fetched.Value))) {
      ManyBroken = true;
      return false;
    }
  }
  const size_t First = Page.Row;
  const size_t End = std::min(Page.Keys.size(), First + kPropertyBatchKeys);
  BatchKeys.assign(Page.Keys.begin() + static_cast<std::ptrdiff_t>(First),
                   Page.Keys.begin() + static_cast<std::ptrdiff_t>(End));
  BatchKeys.resize(kPropertyBatchKeys, BatchKeys.back());
  Many.allowParams(kPropertyBatchKeys + 1);
  for (TObjectKey &Key : BatchKeys)
    if (!Many.paramBindBytes(Key.Bytes, Key.Length)) {
      ManyBroken = true;
      return false;
    }
  if (Many.executePrepared() != 0)
    return false;
  for (;;) {
    std::memset(RowKey, 0, sizeof RowKey);
    Fetched.NameID = 0;
    std::memset(Fetched.Value, 0, sizeof Fetched.Value);
    int32_t Result = Many.fetch();
    if (Result == DBERR_NO_DATA)
      break;
    if (Result != 0) {
      Many.closeCursor();
      BatchRows.clear();
      return false;
    }
    TBatchRow Row;
    std::memcpy(Row.Key, RowKey, sizeof Row.Key);
    Row.NameID = Fetched.NameID;
    Row.Value = static_cast<uint32_t>(BatchValues.size());
    BatchValues.insert(BatchValues.end(), Fetched.Value,
                       Fetched.Value + strnlen(Fetched.Value, sizeof Fetched.Value - 1) + 1);
    BatchRows.push_back(Row);
  }
  Many.closeCursor();
  std::stable_sort(BatchRows.begin(), BatchRows.end(), [](const TBatchRow &A, const TBatchRow &B) {
    return std::memcmp(A.Key, B.Key, sizeof A.Key) < 0;
  });
  Loaded = {Page.Serial, First, End};
  return true;
}

int32_t TPropertyReader::Read(const uint8_t (&Key)[16], const TObjectPage &Page,
                              std::vector<TPropertyRow> &Rows, int32_t &FetchFailure) {
  Rows.clear();
  FetchFailure = 0;
  if (!Batch || ManyBroken || Page.Serial == 0 || Page.Row >= Page.Keys.size() ||
      Failed.Holds(Page))
    return ReadSingle(Key, Rows, FetchFailure);
  if (!Loaded.Holds(Page) && !LoadBatch(Page)) {
    // The batch's objects are read one by one, so that each failure is
    // reported where it belongs.
    Failed = {Page.Serial, Page.Row,
              std::min(Page.Keys.size(), Page.Row + static_cast<size_t>(kPropertyBatchKeys))};
    return ReadSingle(Key, Rows, FetchFailure);
  }
  // The object's rows, in the order the catalogue gave them.
  TBatchRow Probe;
  std::memcpy(Probe.Key, Key, sizeof Probe.Key);
  auto Range = std::equal_range(BatchRows.begin(), BatchRows.end(), Probe,
                                [](const TBatchRow &A, const TBatchRow &B) {
                                  return std::memcmp(A.Key, B.Key, sizeof A.Key) < 0;
                                });
  for (auto Row = Range.first; Row != Range.second; ++Row) {
    // The value as the fetch leaves it: its text, then zero bytes.
    TPropertyRow &Out = Rows.emplace_back();
    Out.NameID = Row->NameID;
    std::strcpy(Out.Value, BatchValues.data() + Row->Value);
  }
  return 0;
}
