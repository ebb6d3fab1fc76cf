// CDatabase and CStatement against real catalogues: SQLite through its ODBC
// driver, and the private MariaDB and PostgreSQL servers of
// scripts/db-servers (skipped when those are not configured, failed when
// HV_REQUIRE_SERVERS=1).
#include "db/db.h"
#include "tests/support/catalogue_test.h"
#include "tools/catalogue/catalogue_builder.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// What each product does where drivers differ.
struct Product {
  CatalogueProduct Id;
  const char *DbmsName;
  const char *Prefix;
  int SelectRowCount;      // SQLRowCount after a SELECT of 3 rows
  int NoRowUpdate;         // execute() of an update touching no row
  const char *LockTimeout; // makes a lock wait end with an error soon
  const char *BadConnection;
  bool NullClearsText; // the driver writes "" for a NULL text (SQLite's)
  bool Streams;        // the connection streams a forward-only query's rows (Debian's
                       // MariaDB driver 3.1 holds every result, whatever its options)
};

const Product Products[] = {
    {CatalogueProduct::SQLite, "SQLite", "", 0, DBERR_NO_DATA, "PRAGMA busy_timeout=2000", nullptr,
     true, true},
    {CatalogueProduct::MariaDB, "MariaDB", "", 3, 0, "SET SESSION innodb_lock_wait_timeout=2",
     "DSN=hvdb;UID=hv;PWD=wrong;", false, false},
    {CatalogueProduct::PostgreSQL, "PostgreSQL", "dbo.", 3, DBERR_NO_DATA, "SET lock_timeout='2s'",
     "DSN=hvdb_pg;UID=hv;PWD=wrong;", false, false},
};

const std::string LongValue(255, 'L');                 // the column's maximum
const std::string Umlauts = "M\xFCller \xC4rger \xDF"; // Windows-1252 bytes
const char *const PathWithBackslashes = "D:\\HV\\V0007.RER";

ObjectKey Key(int N) { return CatalogueKey(static_cast<std::uint64_t>(N)); }

// True when text is lead + "(SQLSTATE): [native] message", as readDiagnostics
// composes a driver's record.
bool IsDiagnostic(const std::string &Text, const std::string &Lead) {
  if (Text.rfind(Lead + "(", 0) != 0)
    return false;
  std::size_t I = Lead.size() + 1;
  for (std::size_t End = I + 5; I < End; ++I)
    if (I >= Text.size() || !std::isalnum(static_cast<unsigned char>(Text[I])))
      return false;
  if (Text.compare(I, 4, "): [") != 0)
    return false;
  I += 4;
  if (I < Text.size() && Text[I] == '-')
    ++I;
  std::size_t Digits = I;
  while (I < Text.size() && std::isdigit(static_cast<unsigned char>(Text[I])))
    ++I;
  return I > Digits && Text.compare(I, 2, "] ") == 0 && Text.size() > I + 2;
}

class CatalogueLayer : public testing::TestWithParam<Product> {
protected:
  void SetUp() override {
    static int Serial = 0;
    SqlitePath = testing::TempDir() + "hv_db_" + std::to_string(getpid()) + "_" +
                 std::to_string(++Serial) + ".sqlite";
    HV_CATALOGUE_CONNECTION(Conn, GetParam().Id, SqlitePath);
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_EQ(Db.connect(Conn.c_str()), 0) << Db.getErrorText();
    Prefix = TablePrefixFor(Db);
  }
  void TearDown() override { std::remove(SqlitePath.c_str()); }

  void Build() {
    CCatalogueBuilder Builder;
    ASSERT_EQ(Builder.Open(Conn.c_str(), GetParam().Id), 0) << Builder.ErrorText();
    ASSERT_EQ(Builder.CreateTables(), 0) << Builder.ErrorText();
    const CatalogueVolume Volumes[] = {
        {7, 6, 3, 2097152, 1024, PathWithBackslashes},
        {8, 6, 1, 10, 1024, "E:\\" + Umlauts + "\\V0008.RER"},
        {9, 6, 2, 10, 1024, std::nullopt},
    };
    const CatalogueObject Objects[] = {
        {Key(1), 7, 8192, 100, 0, 700, 1487766896},
        {Key(2), 7, 8185, 200, 1, 0, 0},
        {Key(3), 7, 8184, 300, 2, 32767, -1},
        {Key(4), 8, std::nullopt, 5, 0, 0, std::nullopt},
    };
    const CatalogueProperty Properties[] = {
        {Key(1), 2049, "ABCDEFG"},    {Key(1), 1029, LongValue}, {Key(1), 2093, Umlauts},
        {Key(2), 2075, std::nullopt}, {Key(2), 2048, "AB123"},   {std::nullopt, 2094, "keyless"},
    };
    ASSERT_EQ(Builder.AddVolumes(Volumes), 0) << Builder.ErrorText();
    ASSERT_EQ(Builder.AddObjects(Objects), 0) << Builder.ErrorText();
    ASSERT_EQ(Builder.AddProperties(Properties), 0) << Builder.ErrorText();
  }

  std::string Conn;
  std::string SqlitePath;
  std::string Prefix;
  CDatabase Db;
};

// Connecting ----------------------------------------------------------------

TEST_P(CatalogueLayer, ConnectReportsProductPrefixAndNoError) {
  EXPECT_TRUE(Db.isConnected());
  EXPECT_STREQ(Db.getDbmsName(), GetParam().DbmsName);
  EXPECT_EQ(Prefix, GetParam().Prefix);
  EXPECT_EQ(Db.isMySQL(), Prefix.empty());
  EXPECT_EQ(Db.isNotMySQL(), !Prefix.empty());
  EXPECT_STREQ(Db.getErrorText(), "(0): No Error");
  CStatement St(Db);
  EXPECT_EQ(St.sql("SELECT COUNT(*) FROM %shv_volumes", Prefix.c_str()), 0) << St.getErrorText();
  // SQLite's connection keeps a small page cache: it reads the catalogue in
  // one ordered pass and by key.
  if (std::strcmp(GetParam().DbmsName, "SQLite") == 0) {
    CStatement Cache(Db);
    std::int32_t Kib = 0;
    ASSERT_EQ(Cache.execute("PRAGMA cache_size", false), 0) << Cache.getErrorText();
    ASSERT_TRUE(Cache.bindLong(&Kib));
    ASSERT_EQ(Cache.fetch(), 0) << Cache.getErrorText();
    EXPECT_EQ(Kib, -512);
  }
}

TEST_P(CatalogueLayer, ConnectWithoutAStringKeepsTheConnection) {
  for (const char *S : {static_cast<const char *>(nullptr), ""}) {
    EXPECT_EQ(Db.connect(S), DBERR_DSN_NULL);
    EXPECT_TRUE(Db.isConnected());
    EXPECT_STREQ(Db.getDbmsName(), GetParam().DbmsName);
    EXPECT_STREQ(Db.getErrorText(), "1028");
  }
}

TEST_P(CatalogueLayer, FailedConnectCarriesTheDriversDiagnostic) {
  std::vector<std::string> Strings = {"DSN=hv_no_such_source;UID=hv;PWD=xq;"};
  Strings.push_back(GetParam().BadConnection ? GetParam().BadConnection
                                             : SqliteConnectionString("/nonexistent/dir/x.sqlite"));
  for (const std::string &S : Strings) {
    CDatabase Failing;
    EXPECT_EQ(Failing.connect(S.c_str()), DBERR_GENERAL) << S;
    EXPECT_FALSE(Failing.isConnected());
    EXPECT_TRUE(IsDiagnostic(Failing.getErrorText(), "(1031): connect:SQLDriverConnect"))
        << Failing.getErrorText();
  }
  CDatabase Failing;
  Failing.connect(Strings[0].c_str());
  EXPECT_EQ(
      std::string(Failing.getErrorText()).rfind("(1031): connect:SQLDriverConnect(IM002): [", 0),
      0u);
}

// A connection left with an open write transaction holds a lock; reconnecting
// must end it, or the second connection's write would wait and fail.
TEST_P(CatalogueLayer, ReconnectReleasesTheFirstConnection) {
  // MariaDB counts changed rows only: the update must change the row.
  const std::string Update =
      "UPDATE " + Prefix + "hv_volumes SET otElementSize=otElementSize+1 WHERE otVolume=7";
  ASSERT_EQ(SQLSetConnectAttr(Db.nativeHandle(), SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  CStatement First(Db);
  ASSERT_EQ(First.execute(Update.c_str(), false), 0) << First.getErrorText();

  ASSERT_EQ(Db.connect(Conn.c_str()), 0) << Db.getErrorText();
  EXPECT_TRUE(Db.isConnected());
  CDatabase Other;
  ASSERT_EQ(Other.connect(Conn.c_str()), 0) << Other.getErrorText();
  CStatement Second(Other);
  Second.execute(GetParam().LockTimeout, false);
  Second.closeCursor();
  EXPECT_EQ(Second.execute(Update.c_str(), false), 0) << Second.getErrorText();
  EXPECT_EQ(Second.rowCount(), 1);
}

// Streaming and one moment ---------------------------------------------------

// A connection that streams, and a cursor closed before its last row: the
// row fetched last stays in the buffers, the statement runs again as bound,
// and another connection may write at once (SQLite's driver would otherwise
// hold its read until the statement is freed).
TEST_P(CatalogueLayer, CursorClosedEarlyKeepsItsRowAndLetsWritersIn) {
  EXPECT_EQ(Db.streamsResults(), GetParam().Streams);
  CStatement St(Db);
  ASSERT_EQ(St.prepare(("SELECT otSize FROM " + Prefix + "hv_objects ORDER BY otSize").c_str()), 0)
      << St.getErrorText();
  std::int32_t Size = 0;
  ASSERT_EQ(St.bindLong(&Size), 1);
  for (int Round = 0; Round < 2; ++Round) {
    ASSERT_EQ(St.executePrepared(), 0) << St.getErrorText();
    ASSERT_EQ(St.fetch(), 0) << St.getErrorText();
    EXPECT_EQ(St.closeCursor(), 0);
    EXPECT_EQ(Size, 5) << Round;
  }
  CDatabase Writer;
  ASSERT_EQ(Writer.connect(Conn.c_str()), 0) << Writer.getErrorText();
  CStatement Insert(Writer);
  Insert.execute(GetParam().LockTimeout, false);
  EXPECT_EQ(Insert.sql("INSERT INTO %shv_volumes (otVolume) VALUES (99)", Prefix.c_str()), 0)
      << Insert.getErrorText();
}

// Every query in a snapshot sees the catalogue as it was when the snapshot
// began. The servers take another connection's insert at once; SQLite's
// writer waits (here: gives up) until the snapshot ends.
TEST_P(CatalogueLayer, SnapshotSeesOneMoment) {
  auto Volumes = [&]() {
    CStatement Count(Db);
    std::int32_t N = -1;
    if (Count.sql("SELECT COUNT(*) FROM %shv_volumes", Prefix.c_str()) != 0 ||
        !Count.bindLong(&N) || Count.fetch() != 0)
      return -1;
    Count.closeCursor();
    return static_cast<int>(N);
  };
  const bool Sqlite = GetParam().Id == CatalogueProduct::SQLite;
  CDatabase Writer;
  // SQLite's driver waits by its own timeout, set in the connection string.
  ASSERT_EQ(Writer.connect((Conn + (Sqlite ? "Timeout=300;" : "")).c_str()), 0)
      << Writer.getErrorText();
  CStatement Insert(Writer);
  Insert.execute(GetParam().LockTimeout, false);
  const std::string Text = "INSERT INTO " + Prefix + "hv_volumes (otVolume) VALUES (99)";

  ASSERT_EQ(Db.beginSnapshot(), 0) << Db.getErrorText();
  EXPECT_TRUE(Db.inSnapshot());
  EXPECT_EQ(Volumes(), 3);
  EXPECT_EQ(Insert.execute(Text.c_str(), false) == 0, !Sqlite) << Insert.getErrorText();
  EXPECT_EQ(Volumes(), 3);
  EXPECT_EQ(Db.endSnapshot(), 0);
  EXPECT_FALSE(Db.inSnapshot());
  if (Sqlite) {
    EXPECT_EQ(Insert.execute(Text.c_str(), false), 0) << Insert.getErrorText();
  }
  EXPECT_EQ(Volumes(), 4);
  EXPECT_EQ(Db.endSnapshot(), 0); // none open: nothing to do
}

// Statement text ------------------------------------------------------------

TEST_P(CatalogueLayer, StatementTextLimit) {
  struct Case {
    int Length;
    std::int32_t Result;
    const char *Text;
  };
  const Case Cases[] = {
      {1023, 0, ""},
      {1024, DBERR_SQL_SIZE, "sql:MAX_SQL_SIZE exceeded = 1024"},
      {2000, DBERR_SQL_SIZE, "sql:MAX_SQL_SIZE exceeded = 2000"},
  };
  for (const Case &C : Cases) {
    CStatement St(Db);
    std::string Text = "SELECT 42";
    Text.resize(C.Length, ' ');
    EXPECT_EQ(St.sql("%s", Text.c_str()), C.Result) << C.Length;
    EXPECT_EQ(St.status(), C.Result);
    EXPECT_STREQ(St.getErrorText(), C.Text);
    std::int32_t Value = 0;
    if (C.Result == 0) {
      St.bindReset();
      St.bindLong(&Value);
      EXPECT_EQ(St.fetch(), 0);
      EXPECT_EQ(Value, 42);
    }
  }
}

TEST_P(CatalogueLayer, ExecuteFailureCarriesTheDiagnostic) {
  CStatement St(Db);
  EXPECT_EQ(St.sql("SELECT no_such_column FROM %shv_volumes", Prefix.c_str()), DBERR_GENERAL);
  EXPECT_TRUE(IsDiagnostic(St.getErrorText(), "execute:SQLExecDirect: ")) << St.getErrorText();
}

// A driver's text of several lines becomes one line: PostgreSQL's driver
// tells of a connection the server ended under it in two lines (the server's
// text, then "The connection has been lost"); libpq's "server closed the
// connection unexpectedly" is followed by tab-indented lines.
TEST_P(CatalogueLayer, DriverTextOfSeveralLinesIsOneLine) {
  std::vector<std::string> Failing = {"SELECT no_such_column FROM " + Prefix + "hv_volumes"};
  if (GetParam().Id == CatalogueProduct::PostgreSQL) {
    CStatement Own(Db);
    std::int32_t Pid = 0;
    ASSERT_EQ(Own.sql("SELECT pg_backend_pid()"), 0) << Own.getErrorText();
    Own.bindReset();
    Own.bindLong(&Pid);
    ASSERT_EQ(Own.fetch(), 0) << Own.getErrorText();
    Own.closeCursor();
    CDatabase Other;
    ASSERT_EQ(Other.connect(Conn.c_str()), 0) << Other.getErrorText();
    CStatement End(Other);
    ASSERT_EQ(End.sql("SELECT pg_terminate_backend(%d)", Pid), 0) << End.getErrorText();
    Failing.insert(Failing.begin(), "SELECT 1");
  }
  for (const std::string &Text : Failing) {
    SCOPED_TRACE(Text);
    CStatement St(Db);
    EXPECT_NE(St.execute(Text.c_str(), false), 0);
    const std::string Error = St.getErrorText();
    EXPECT_TRUE(IsDiagnostic(Error, "execute:SQLExecDirect: ")) << Error;
    EXPECT_EQ(Error.find_first_of("\r\n\t"), std::string::npos) << Error;
    if (Text == "SELECT 1") {
      EXPECT_NE(Error.find("terminating connection due to administrator command; The connection "
                           "has been lost"),
                std::string::npos)
          << Error;
    }
  }
}

// Row counts: what each driver says after a SELECT, and the rows an update
// touched (none: some drivers say SQL_NO_DATA, others success with 0).
TEST_P(CatalogueLayer, RowCounts) {
  CStatement St(Db);
  ASSERT_EQ(St.sql("SELECT otKey FROM %shv_objects WHERE otVolume=7", Prefix.c_str()), 0);
  EXPECT_EQ(St.rowCount(), GetParam().SelectRowCount);
  EXPECT_EQ(St.closeCursor(), 0);

  ASSERT_EQ(St.sql("UPDATE %shv_objects SET otSize=otSize+1 WHERE otVolume=7 AND otAddr<2",
                   Prefix.c_str()),
            0);
  EXPECT_EQ(St.rowCount(), 2);

  // An update of no row leaves the error text as it was.
  ASSERT_EQ(St.sql("SELECT otVolume FROM %shv_volumes", Prefix.c_str()), 0);
  while (St.fetch() == 0) {
  }
  St.closeCursor();
  EXPECT_EQ(St.sql("UPDATE %shv_volumes SET otType=5 WHERE otVolume=-1", Prefix.c_str()),
            GetParam().NoRowUpdate);
  EXPECT_STREQ(St.getErrorText(), GetParam().NoRowUpdate ? "fetch:No Data" : "");
  EXPECT_EQ(St.rowCount(), 0);
}

// Fetching ------------------------------------------------------------------

TEST_P(CatalogueLayer, FetchPastTheLastRowKeepsTheBuffers) {
  CStatement St(Db);
  ASSERT_EQ(St.sql("SELECT otVolume,otObjectCount,otTotalBlocks,otElementSize,otVolumePath FROM "
                   "%shv_volumes WHERE otType=6 AND otObjectCount > 0 ORDER BY otVolume",
                   Prefix.c_str()),
            0)
      << St.getErrorText();
  std::int32_t Volume = 0, Count = 0, Blocks = 0, Size = 0;
  char Path[256] = {};
  ASSERT_EQ(St.bindReset(), 0);
  ASSERT_EQ(St.bindLong(&Volume) + St.bindLong(&Count) + St.bindLong(&Blocks) + St.bindLong(&Size) +
                St.bindChar(Path, sizeof Path),
            5);
  std::vector<std::pair<int, std::string>> Rows;
  std::strcpy(Path, "sentinel");
  while (St.fetch() == 0)
    Rows.emplace_back(Volume, Path);
  ASSERT_EQ(Rows.size(), 3u);
  EXPECT_EQ(Rows[0], std::make_pair(7, std::string(PathWithBackslashes)));
  EXPECT_EQ(Rows[1].second, "E:\\" + Umlauts + "\\V0008.RER");
  // A NULL path leaves the buffer as it was (SQLite's driver empties it).
  EXPECT_EQ(Rows[2].second, GetParam().NullClearsText ? "" : Rows[1].second);
  EXPECT_TRUE(St.isNull(5));
  EXPECT_FALSE(St.isNull(1));

  EXPECT_EQ(St.fetch(), DBERR_NO_DATA);
  EXPECT_STREQ(St.getErrorText(), "fetch:No Data");
  EXPECT_EQ(Volume, 9);
  EXPECT_EQ(Count, 2);
  EXPECT_EQ(St.closeCursor(), 0);
}

TEST_P(CatalogueLayer, TextIsCutToTheBindLengthAndNullLeavesTheBuffer) {
  CStatement St(Db);
  ASSERT_EQ(St.sql("SELECT otNameID,otValue FROM %shv_properties WHERE otNameID IN (1029,2075) "
                   "ORDER BY otNameID",
                   Prefix.c_str()),
            0)
      << St.getErrorText();
  std::int32_t Name = 0;
  char Value[100];
  St.bindReset();
  ASSERT_EQ(St.bindLong(&Name) + St.bindChar(Value, sizeof Value), 2);

  ASSERT_EQ(St.fetch(), 0) << St.getErrorText();
  EXPECT_EQ(Name, 1029);
  EXPECT_EQ(std::string(Value), LongValue.substr(0, 99));
  EXPECT_EQ(St.indicator(2), 255);
  EXPECT_FALSE(St.isNull(2));

  std::strcpy(Value, "previous");
  ASSERT_EQ(St.fetch(), 0);
  EXPECT_EQ(Name, 2075);
  EXPECT_STREQ(Value, GetParam().NullClearsText ? "" : "previous");
  EXPECT_TRUE(St.isNull(2));
  EXPECT_EQ(St.indicator(2), DB_NULL_DATA);
  EXPECT_EQ(St.indicator(3), 0); // not bound
}

TEST_P(CatalogueLayer, SixtyFourthColumnIsRefused) {
  std::string Select = "SELECT 1";
  for (int I = 2; I <= 64; ++I)
    Select += "," + std::to_string(I);
  CStatement St(Db);
  ASSERT_EQ(St.sql("%s", Select.c_str()), 0) << St.getErrorText();
  std::int32_t Values[64] = {};
  St.bindReset();
  for (int I = 0; I < 63; ++I)
    ASSERT_EQ(St.bindLong(&Values[I]), 1) << I + 1;
  EXPECT_EQ(St.bindLong(&Values[63]), 0);
  EXPECT_EQ(St.status(), DBERR_MAX_BINDINGS);
  EXPECT_STREQ(St.getErrorText(), "");
  EXPECT_EQ(St.columnCount(), 63);
  ASSERT_EQ(St.fetch(), 0) << St.getErrorText();
  for (int I = 0; I < 63; ++I)
    EXPECT_EQ(Values[I], I + 1);
  EXPECT_EQ(Values[63], 0);
}

TEST_P(CatalogueLayer, SixtyFourthParameterIsRefused) {
  CStatement St(Db);
  std::int32_t Volumes[64];
  ASSERT_EQ(St.resetParams(), 0);
  std::string Markers;
  for (int I = 0; I < 63; ++I) {
    Volumes[I] = 100 + I;
    ASSERT_EQ(St.paramBind(0, &Volumes[I], 0, SQL_PARAM_INPUT, 0, SQL_C_SLONG, SQL_INTEGER), 1)
        << I + 1 << St.getErrorText();
    Markers += I ? ",?" : "?";
  }
  Volumes[63] = 7;
  EXPECT_EQ(St.paramBind(0, &Volumes[63], 0, SQL_PARAM_INPUT, 0, SQL_C_SLONG, SQL_INTEGER), 0);
  EXPECT_EQ(St.status(), DBERR_MAX_PARAMS);
  EXPECT_STREQ(St.getErrorText(), "parambind: Max Bindings exceded: 64");
  EXPECT_EQ(St.paramCount(), 63);

  Volumes[5] = 7; // bound by address: the value at execution counts
  Volumes[62] = 9;
  ASSERT_EQ(St.sql("SELECT COUNT(*) FROM %shv_volumes WHERE otVolume IN (%s)", Prefix.c_str(),
                   Markers.c_str()),
            0)
      << St.getErrorText();
  std::int32_t Count = 0;
  St.bindReset();
  St.bindLong(&Count);
  ASSERT_EQ(St.fetch(), 0);
  EXPECT_EQ(Count, 2);
}

TEST_P(CatalogueLayer, CloseCursorStates) {
  CStatement St(Db);
  EXPECT_EQ(St.closeCursor(), DBERR_NO_STATEMENT);
  ASSERT_EQ(St.sql("SELECT otVolume FROM %shv_volumes", Prefix.c_str()), 0);
  EXPECT_EQ(St.closeCursor(), 0);
  EXPECT_EQ(St.closeCursor(), DBERR_CURSOR_STATE);
  EXPECT_STREQ(St.getErrorText(), ""); // closing never writes the text
}

// The export run's pattern: the objects cursor stays open on the first
// connection while the properties query runs once per object on the second.
TEST_P(CatalogueLayer, PropertiesQueryWhileTheObjectsCursorIsOpen) {
  CDatabase Db2;
  ASSERT_EQ(Db2.connect(Conn.c_str()), 0) << Db2.getErrorText();
  CStatement Objects(Db);
  CStatement Properties(Db2);
  ASSERT_EQ(Objects.sql("SELECT otKey,otClass,otSize,otAddr,otOffset,otBlobTime FROM %shv_objects "
                        "WHERE otVolume=%d ORDER BY otAddr,otOffset",
                        Prefix.c_str(), 7),
            0)
      << Objects.getErrorText();
  std::uint8_t KeyBytes[16];
  std::int32_t Cls, Size, Addr, BlobTime;
  std::int16_t Offset;
  Objects.bindReset();
  ASSERT_EQ(Objects.bindBinary(KeyBytes) + Objects.bindLong(&Cls) + Objects.bindLong(&Size) +
                Objects.bindLong(&Addr) + Objects.bindShort(&Offset) + Objects.bindLong(&BlobTime),
            6);

  struct TSeen {
    int Class, Offset, BlobTime;
    std::map<int, std::string> Properties;
  };
  std::vector<TSeen> Seen;
  int N = 0;
  while (Objects.fetch() == 0) {
    ++N;
    EXPECT_EQ(0, std::memcmp(KeyBytes, Key(N).data(), 16)) << N;
    EXPECT_EQ(Objects.indicator(1), 16);
    TSeen Row{Cls, Offset, BlobTime, {}};
    std::int32_t NameId = 0;
    char Value[256];
    Properties.resetParams();
    ASSERT_EQ(Properties.paramBindBinary(KeyBytes), 1) << Properties.getErrorText();
    ASSERT_EQ(Properties.sql("SELECT otNameID,otValue FROM %shv_properties WHERE otKey=? ",
                             Prefix.c_str()),
              0)
        << Properties.getErrorText();
    Properties.bindReset();
    Properties.bindLong(&NameId);
    Properties.bindChar(Value, sizeof Value);
    while (Properties.fetch() == 0)
      Row.Properties[NameId] = Properties.isNull(2) ? "<null>" : Value;
    EXPECT_STREQ(Properties.getErrorText(), "fetch:No Data");
    EXPECT_EQ(Properties.closeCursor(), 0);
    Seen.push_back(Row);
  }
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0].Class, 8192);
  EXPECT_EQ(Seen[0].Offset, 700);
  EXPECT_EQ(Seen[0].BlobTime, 1487766896);
  EXPECT_EQ(Seen[2].Offset, 32767);
  EXPECT_EQ(Seen[2].BlobTime, -1);
  const std::map<int, std::string> First = {{2049, "ABCDEFG"}, {1029, LongValue}, {2093, Umlauts}};
  EXPECT_EQ(Seen[0].Properties, First);
  const std::map<int, std::string> Second = {{2075, "<null>"}, {2048, "AB123"}};
  EXPECT_EQ(Seen[1].Properties, Second);
  EXPECT_TRUE(Seen[2].Properties.empty());
}

// Closing the connection under a statement (the abort of a run does) ends its
// handle; the statement then reports a missing handle instead of touching
// freed memory, and works again after a new connect.
TEST_P(CatalogueLayer, StatementOutlivingItsConnection) {
  CStatement St(Db);
  ASSERT_EQ(St.sql("SELECT otVolume FROM %shv_volumes ORDER BY otVolume", Prefix.c_str()), 0);
  std::int32_t Volume = 0;
  St.bindReset();
  St.bindLong(&Volume);
  ASSERT_EQ(St.fetch(), 0);
  Db.disconnect();

  EXPECT_EQ(St.fetch(), DBERR_HANDLE_NULL);
  EXPECT_STREQ(St.getErrorText(), "fetch:SQLFetch: SQL: Invalid Handle (NULL)");
  EXPECT_EQ(St.closeCursor(), DBERR_NO_STATEMENT);
  EXPECT_EQ(St.columnCount(), 0);
  EXPECT_EQ(St.sql("SELECT 1"), DBERR_HANDLE_NULL);

  ASSERT_EQ(Db.connect(Conn.c_str()), 0);
  EXPECT_EQ(St.sql("SELECT 5"), 0) << St.getErrorText();
  St.bindReset();
  St.bindLong(&Volume);
  EXPECT_EQ(St.fetch(), 0);
  EXPECT_EQ(Volume, 5);

  CStatement Moved = std::move(St); // the bindings' slots move along
  EXPECT_EQ(Moved.fetch(), DBERR_NO_DATA);
  EXPECT_EQ(Moved.closeCursor(), 0);
}

// Prepared once, executed with new parameter values each time; a closed
// connection takes the prepared statement with it.
TEST_P(CatalogueLayer, PreparedOnceExecutedManyTimes) {
  CStatement St(Db);
  EXPECT_EQ(St.executePrepared(), DBERR_NO_STATEMENT);
  std::string Text = "SELECT otSize FROM " + Prefix + "hv_objects WHERE otVolume=7 AND otKey=?";
  ASSERT_EQ(St.prepare(Text.c_str()), 0) << St.getErrorText();
  EXPECT_TRUE(St.isPrepared());
  std::uint8_t Param[16] = {};
  ASSERT_EQ(St.resetParams(), 0);
  ASSERT_EQ(St.paramBindBinary(Param), 1) << St.getErrorText();
  std::int32_t Size = 0;
  St.bindReset();
  St.bindLong(&Size);
  const struct {
    int Key;
    std::int32_t Size; // 0: no row
  } Cases[] = {{3, 300}, {1, 100}, {4, 0}, {2, 200}};
  for (const auto &C : Cases) {
    const ObjectKey Bytes = Key(C.Key);
    std::copy(Bytes.begin(), Bytes.end(), Param);
    Size = 0;
    ASSERT_EQ(St.executePrepared(), 0) << C.Key << " " << St.getErrorText();
    EXPECT_EQ(St.fetch(), C.Size ? 0 : DBERR_NO_DATA) << C.Key;
    EXPECT_EQ(Size, C.Size) << C.Key;
    EXPECT_EQ(St.closeCursor(), 0);
  }
  EXPECT_EQ(St.sql("SELECT 1"), 0); // a direct execution ends what was prepared
  EXPECT_FALSE(St.isPrepared());
  ASSERT_EQ(St.prepare(Text.c_str()), 0);
  Db.disconnect();
  EXPECT_FALSE(St.isPrepared());
  EXPECT_EQ(St.executePrepared(), DBERR_NO_STATEMENT);
  ASSERT_EQ(Db.connect(Conn.c_str()), 0);
  // Some drivers find a wrong text when preparing, others when executing.
  std::int32_t Prepared = St.prepare("SELECT no_such_column FROM no_such_table");
  std::int32_t Executed = Prepared == 0 ? St.executePrepared() : Prepared;
  EXPECT_EQ(Executed, DBERR_GENERAL);
  EXPECT_TRUE(IsDiagnostic(St.getErrorText(),
                           Prepared == 0 ? "executePrepared:SQLExecute: " : "prepare:SQLPrepare: "))
      << St.getErrorText();
}

void PrintTo(const Product &Product, std::ostream *Out) { *Out << Product.DbmsName; }

INSTANTIATE_TEST_SUITE_P(Products, CatalogueLayer, testing::ValuesIn(Products),
                         [](const testing::TestParamInfo<Product> &info) {
                           return std::string(CatalogueProductName(info.param.Id));
                         });

} // namespace
