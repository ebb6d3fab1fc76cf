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

ObjectKey Key(int n) { return CatalogueKey(static_cast<std::uint64_t>(n)); }

// True when text is lead + "(SQLSTATE): [native] message", as readDiagnostics
// composes a driver's record.
bool IsDiagnostic(const std::string &text, const std::string &lead) {
  if (text.rfind(lead + "(", 0) != 0)
    return false;
  std::size_t i = lead.size() + 1;
  for (std::size_t end = i + 5; i < end; ++i)
    if (i >= text.size() || !std::isalnum(static_cast<unsigned char>(text[i])))
      return false;
  if (text.compare(i, 4, "): [") != 0)
    return false;
  i += 4;
  if (i < text.size() && text[i] == '-')
    ++i;
  std::size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    ++i;
  return i > digits && text.compare(i, 2, "] ") == 0 && text.size() > i + 2;
}

class CatalogueLayer : public testing::TestWithParam<Product> {
protected:
  void SetUp() override {
    static int serial = 0;
    SqlitePath = testing::TempDir() + "hv_db_" + std::to_string(getpid()) + "_" +
                 std::to_string(++serial) + ".sqlite";
    HV_CATALOGUE_CONNECTION(Conn, GetParam().Id, SqlitePath);
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_EQ(Db.connect(Conn.c_str()), 0) << Db.getErrorText();
    Prefix = TablePrefixFor(Db);
  }
  void TearDown() override { std::remove(SqlitePath.c_str()); }

  void Build() {
    CCatalogueBuilder builder;
    ASSERT_EQ(builder.open(Conn.c_str(), GetParam().Id), 0) << builder.errorText();
    ASSERT_EQ(builder.createTables(), 0) << builder.errorText();
    const CatalogueVolume volumes[] = {
        {7, 6, 3, 2097152, 1024, PathWithBackslashes},
        {8, 6, 1, 10, 1024, "E:\\" + Umlauts + "\\V0008.RER"},
        {9, 6, 2, 10, 1024, std::nullopt},
    };
    const CatalogueObject objects[] = {
        {Key(1), 7, 8192, 100, 0, 700, 1487766896},
        {Key(2), 7, 8185, 200, 1, 0, 0},
        {Key(3), 7, 8184, 300, 2, 32767, -1},
        {Key(4), 8, std::nullopt, 5, 0, 0, std::nullopt},
    };
    const CatalogueProperty properties[] = {
        {Key(1), 2049, "ABCDEFG"},    {Key(1), 1029, LongValue}, {Key(1), 2093, Umlauts},
        {Key(2), 2075, std::nullopt}, {Key(2), 2048, "AB123"},   {std::nullopt, 2094, "keyless"},
    };
    ASSERT_EQ(builder.addVolumes(volumes), 0) << builder.errorText();
    ASSERT_EQ(builder.addObjects(objects), 0) << builder.errorText();
    ASSERT_EQ(builder.addProperties(properties), 0) << builder.errorText();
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
  CStatement st(Db);
  EXPECT_EQ(st.sql("SELECT COUNT(*) FROM %shv_volumes", Prefix.c_str()), 0) << st.getErrorText();
  // SQLite's connection keeps a small page cache: it reads the catalogue in
  // one ordered pass and by key.
  if (std::strcmp(GetParam().DbmsName, "SQLite") == 0) {
    CStatement cache(Db);
    std::int32_t kib = 0;
    ASSERT_EQ(cache.execute("PRAGMA cache_size", false), 0) << cache.getErrorText();
    ASSERT_TRUE(cache.bindLong(&kib));
    ASSERT_EQ(cache.fetch(), 0) << cache.getErrorText();
    EXPECT_EQ(kib, -512);
  }
}

TEST_P(CatalogueLayer, ConnectWithoutAStringKeepsTheConnection) {
  for (const char *s : {static_cast<const char *>(nullptr), ""}) {
    EXPECT_EQ(Db.connect(s), DBERR_DSN_NULL);
    EXPECT_TRUE(Db.isConnected());
    EXPECT_STREQ(Db.getDbmsName(), GetParam().DbmsName);
    EXPECT_STREQ(Db.getErrorText(), "1028");
  }
}

TEST_P(CatalogueLayer, FailedConnectCarriesTheDriversDiagnostic) {
  std::vector<std::string> strings = {"DSN=hv_no_such_source;UID=hv;PWD=xq;"};
  strings.push_back(GetParam().BadConnection ? GetParam().BadConnection
                                             : SqliteConnectionString("/nonexistent/dir/x.sqlite"));
  for (const std::string &s : strings) {
    CDatabase db;
    EXPECT_EQ(db.connect(s.c_str()), DBERR_GENERAL) << s;
    EXPECT_FALSE(db.isConnected());
    EXPECT_TRUE(IsDiagnostic(db.getErrorText(), "(1031): connect:SQLDriverConnect"))
        << db.getErrorText();
  }
  CDatabase db;
  db.connect(strings[0].c_str());
  EXPECT_EQ(std::string(db.getErrorText()).rfind("(1031): connect:SQLDriverConnect(IM002): [", 0),
            0u);
}

// A connection left with an open write transaction holds a lock; reconnecting
// must end it, or the second connection's write would wait and fail.
TEST_P(CatalogueLayer, ReconnectReleasesTheFirstConnection) {
  // MariaDB counts changed rows only: the update must change the row.
  const std::string update =
      "UPDATE " + Prefix + "hv_volumes SET otElementSize=otElementSize+1 WHERE otVolume=7";
  ASSERT_EQ(SQLSetConnectAttr(Db.nativeHandle(), SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  CStatement first(Db);
  ASSERT_EQ(first.execute(update.c_str(), false), 0) << first.getErrorText();

  ASSERT_EQ(Db.connect(Conn.c_str()), 0) << Db.getErrorText();
  EXPECT_TRUE(Db.isConnected());
  CDatabase other;
  ASSERT_EQ(other.connect(Conn.c_str()), 0) << other.getErrorText();
  CStatement second(other);
  second.execute(GetParam().LockTimeout, false);
  second.closeCursor();
  EXPECT_EQ(second.execute(update.c_str(), false), 0) << second.getErrorText();
  EXPECT_EQ(second.rowCount(), 1);
}

// Streaming and one moment ---------------------------------------------------

// A connection that streams, and a cursor closed before its last row: the
// row fetched last stays in the buffers, the statement runs again as bound,
// and another connection may write at once (SQLite's driver would otherwise
// hold its read until the statement is freed).
TEST_P(CatalogueLayer, CursorClosedEarlyKeepsItsRowAndLetsWritersIn) {
  EXPECT_EQ(Db.streamsResults(), GetParam().Streams);
  CStatement st(Db);
  ASSERT_EQ(st.prepare(("SELECT otSize FROM " + Prefix + "hv_objects ORDER BY otSize").c_str()), 0)
      << st.getErrorText();
  std::int32_t size = 0;
  ASSERT_EQ(st.bindLong(&size), 1);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(st.executePrepared(), 0) << st.getErrorText();
    ASSERT_EQ(st.fetch(), 0) << st.getErrorText();
    EXPECT_EQ(st.closeCursor(), 0);
    EXPECT_EQ(size, 5) << round;
  }
  CDatabase writer;
  ASSERT_EQ(writer.connect(Conn.c_str()), 0) << writer.getErrorText();
  CStatement insert(writer);
  insert.execute(GetParam().LockTimeout, false);
  EXPECT_EQ(insert.sql("INSERT INTO %shv_volumes (otVolume) VALUES (99)", Prefix.c_str()), 0)
      << insert.getErrorText();
}

// Every query in a snapshot sees the catalogue as it was when the snapshot
// began. The servers take another connection's insert at once; SQLite's
// writer waits (here: gives up) until the snapshot ends.
TEST_P(CatalogueLayer, SnapshotSeesOneMoment) {
  auto Volumes = [&]() {
    CStatement count(Db);
    std::int32_t n = -1;
    if (count.sql("SELECT COUNT(*) FROM %shv_volumes", Prefix.c_str()) != 0 ||
        !count.bindLong(&n) || count.fetch() != 0)
      return -1;
    count.closeCursor();
    return static_cast<int>(n);
  };
  const bool sqlite = GetParam().Id == CatalogueProduct::SQLite;
  CDatabase writer;
  // SQLite's driver waits by its own timeout, set in the connection string.
  ASSERT_EQ(writer.connect((Conn + (sqlite ? "Timeout=300;" : "")).c_str()), 0)
      << writer.getErrorText();
  CStatement insert(writer);
  insert.execute(GetParam().LockTimeout, false);
  const std::string text = "INSERT INTO " + Prefix + "hv_volumes (otVolume) VALUES (99)";

  ASSERT_EQ(Db.beginSnapshot(), 0) << Db.getErrorText();
  EXPECT_TRUE(Db.inSnapshot());
  EXPECT_EQ(Volumes(), 3);
  EXPECT_EQ(insert.execute(text.c_str(), false) == 0, !sqlite) << insert.getErrorText();
  EXPECT_EQ(Volumes(), 3);
  EXPECT_EQ(Db.endSnapshot(), 0);
  EXPECT_FALSE(Db.inSnapshot());
  if (sqlite) {
    EXPECT_EQ(insert.execute(text.c_str(), false), 0) << insert.getErrorText();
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
  const Case cases[] = {
      {1023, 0, ""},
      {1024, DBERR_SQL_SIZE, "sql:MAX_SQL_SIZE exceeded = 1024"},
      {2000, DBERR_SQL_SIZE, "sql:MAX_SQL_SIZE exceeded = 2000"},
  };
  for (const Case &c : cases) {
    CStatement st(Db);
    std::string text = "SELECT 42";
    text.resize(c.Length, ' ');
    EXPECT_EQ(st.sql("%s", text.c_str()), c.Result) << c.Length;
    EXPECT_EQ(st.status(), c.Result);
    EXPECT_STREQ(st.getErrorText(), c.Text);
    std::int32_t value = 0;
    if (c.Result == 0) {
      st.bindReset();
      st.bindLong(&value);
      EXPECT_EQ(st.fetch(), 0);
      EXPECT_EQ(value, 42);
    }
  }
}

TEST_P(CatalogueLayer, ExecuteFailureCarriesTheDiagnostic) {
  CStatement st(Db);
  EXPECT_EQ(st.sql("SELECT no_such_column FROM %shv_volumes", Prefix.c_str()), DBERR_GENERAL);
  EXPECT_TRUE(IsDiagnostic(st.getErrorText(), "execute:SQLExecDirect: ")) << st.getErrorText();
}

// A driver's text of several lines becomes one line: PostgreSQL's driver
// tells of a connection the server ended under it in two lines (the server's
// text, then "The connection has been lost"); libpq's "server closed the
// connection unexpectedly" is followed by tab-indented lines.
TEST_P(CatalogueLayer, DriverTextOfSeveralLinesIsOneLine) {
  std::vector<std::string> failing = {"SELECT no_such_column FROM " + Prefix + "hv_volumes"};
  if (GetParam().Id == CatalogueProduct::PostgreSQL) {
    CStatement own(Db);
    std::int32_t pid = 0;
    ASSERT_EQ(own.sql("SELECT pg_backend_pid()"), 0) << own.getErrorText();
    own.bindReset();
    own.bindLong(&pid);
    ASSERT_EQ(own.fetch(), 0) << own.getErrorText();
    own.closeCursor();
    CDatabase other;
    ASSERT_EQ(other.connect(Conn.c_str()), 0) << other.getErrorText();
    CStatement end(other);
    ASSERT_EQ(end.sql("SELECT pg_terminate_backend(%d)", pid), 0) << end.getErrorText();
    failing.insert(failing.begin(), "SELECT 1");
  }
  for (const std::string &text : failing) {
    SCOPED_TRACE(text);
    CStatement st(Db);
    EXPECT_NE(st.execute(text.c_str(), false), 0);
    const std::string error = st.getErrorText();
    EXPECT_TRUE(IsDiagnostic(error, "execute:SQLExecDirect: ")) << error;
    EXPECT_EQ(error.find_first_of("\r\n\t"), std::string::npos) << error;
    if (text == "SELECT 1") {
      EXPECT_NE(error.find("terminating connection due to administrator command; The connection "
                           "has been lost"),
                std::string::npos)
          << error;
    }
  }
}

// Row counts: what each driver says after a SELECT, and the rows an update
// touched (none: some drivers say SQL_NO_DATA, others success with 0).
TEST_P(CatalogueLayer, RowCounts) {
  CStatement st(Db);
  ASSERT_EQ(st.sql("SELECT otKey FROM %shv_objects WHERE otVolume=7", Prefix.c_str()), 0);
  EXPECT_EQ(st.rowCount(), GetParam().SelectRowCount);
  EXPECT_EQ(st.closeCursor(), 0);

  ASSERT_EQ(st.sql("UPDATE %shv_objects SET otSize=otSize+1 WHERE otVolume=7 AND otAddr<2",
                   Prefix.c_str()),
            0);
  EXPECT_EQ(st.rowCount(), 2);

  // An update of no row leaves the error text as it was.
  ASSERT_EQ(st.sql("SELECT otVolume FROM %shv_volumes", Prefix.c_str()), 0);
  while (st.fetch() == 0) {
  }
  st.closeCursor();
  EXPECT_EQ(st.sql("UPDATE %shv_volumes SET otType=5 WHERE otVolume=-1", Prefix.c_str()),
            GetParam().NoRowUpdate);
  EXPECT_STREQ(st.getErrorText(), GetParam().NoRowUpdate ? "fetch:No Data" : "");
  EXPECT_EQ(st.rowCount(), 0);
}

// Fetching ------------------------------------------------------------------

TEST_P(CatalogueLayer, FetchPastTheLastRowKeepsTheBuffers) {
  CStatement st(Db);
  ASSERT_EQ(st.sql("SELECT otVolume,otObjectCount,otTotalBlocks,otElementSize,otVolumePath FROM "
                   "%shv_volumes WHERE otType=6 AND otObjectCount > 0 ORDER BY otVolume",
                   Prefix.c_str()),
            0)
      << st.getErrorText();
  std::int32_t volume = 0, count = 0, blocks = 0, size = 0;
  char path[256] = {};
  ASSERT_EQ(st.bindReset(), 0);
  ASSERT_EQ(st.bindLong(&volume) + st.bindLong(&count) + st.bindLong(&blocks) + st.bindLong(&size) +
                st.bindChar(path, sizeof path),
            5);
  std::vector<std::pair<int, std::string>> rows;
  std::strcpy(path, "sentinel");
  while (st.fetch() == 0)
    rows.emplace_back(volume, path);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::make_pair(7, std::string(PathWithBackslashes)));
  EXPECT_EQ(rows[1].second, "E:\\" + Umlauts + "\\V0008.RER");
  // A NULL path leaves the buffer as it was (SQLite's driver empties it).
  EXPECT_EQ(rows[2].second, GetParam().NullClearsText ? "" : rows[1].second);
  EXPECT_TRUE(st.isNull(5));
  EXPECT_FALSE(st.isNull(1));

  EXPECT_EQ(st.fetch(), DBERR_NO_DATA);
  EXPECT_STREQ(st.getErrorText(), "fetch:No Data");
  EXPECT_EQ(volume, 9);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(st.closeCursor(), 0);
}

TEST_P(CatalogueLayer, TextIsCutToTheBindLengthAndNullLeavesTheBuffer) {
  CStatement st(Db);
  ASSERT_EQ(st.sql("SELECT otNameID,otValue FROM %shv_properties WHERE otNameID IN (1029,2075) "
                   "ORDER BY otNameID",
                   Prefix.c_str()),
            0)
      << st.getErrorText();
  std::int32_t name = 0;
  char value[100];
  st.bindReset();
  ASSERT_EQ(st.bindLong(&name) + st.bindChar(value, sizeof value), 2);

  ASSERT_EQ(st.fetch(), 0) << st.getErrorText();
  EXPECT_EQ(name, 1029);
  EXPECT_EQ(std::string(value), LongValue.substr(0, 99));
  EXPECT_EQ(st.indicator(2), 255);
  EXPECT_FALSE(st.isNull(2));

  std::strcpy(value, "previous");
  ASSERT_EQ(st.fetch(), 0);
  EXPECT_EQ(name, 2075);
  EXPECT_STREQ(value, GetParam().NullClearsText ? "" : "previous");
  EXPECT_TRUE(st.isNull(2));
  EXPECT_EQ(st.indicator(2), DB_NULL_DATA);
  EXPECT_EQ(st.indicator(3), 0); // not bound
}

TEST_P(CatalogueLayer, SixtyFourthColumnIsRefused) {
  std::string select = "SELECT 1";
  for (int i = 2; i <= 64; ++i)
    select += "," + std::to_string(i);
  CStatement st(Db);
  ASSERT_EQ(st.sql("%s", select.c_str()), 0) << st.getErrorText();
  std::int32_t values[64] = {};
  st.bindReset();
  for (int i = 0; i < 63; ++i)
    ASSERT_EQ(st.bindLong(&values[i]), 1) << i + 1;
  EXPECT_EQ(st.bindLong(&values[63]), 0);
  EXPECT_EQ(st.status(), DBERR_MAX_BINDINGS);
  EXPECT_STREQ(st.getErrorText(), "");
  EXPECT_EQ(st.columnCount(), 63);
  ASSERT_EQ(st.fetch(), 0) << st.getErrorText();
  for (int i = 0; i < 63; ++i)
    EXPECT_EQ(values[i], i + 1);
  EXPECT_EQ(values[63], 0);
}

TEST_P(CatalogueLayer, SixtyFourthParameterIsRefused) {
  CStatement st(Db);
  std::int32_t volumes[64];
  ASSERT_EQ(st.resetParams(), 0);
  std::string markers;
  for (int i = 0; i < 63; ++i) {
    volumes[i] = 100 + i;
    ASSERT_EQ(st.paramBind(0, &volumes[i], 0, SQL_PARAM_INPUT, 0, SQL_C_SLONG, SQL_INTEGER), 1)
        << i + 1 << st.getErrorText();
    markers += i ? ",?" : "?";
  }
  volumes[63] = 7;
  EXPECT_EQ(st.paramBind(0, &volumes[63], 0, SQL_PARAM_INPUT, 0, SQL_C_SLONG, SQL_INTEGER), 0);
  EXPECT_EQ(st.status(), DBERR_MAX_PARAMS);
  EXPECT_STREQ(st.getErrorText(), "parambind: Max Bindings exceded: 64");
  EXPECT_EQ(st.paramCount(), 63);

  volumes[5] = 7; // bound by address: the value at execution counts
  volumes[62] = 9;
  ASSERT_EQ(st.sql("SELECT COUNT(*) FROM %shv_volumes WHERE otVolume IN (%s)", Prefix.c_str(),
                   markers.c_str()),
            0)
      << st.getErrorText();
  std::int32_t count = 0;
  st.bindReset();
  st.bindLong(&count);
  ASSERT_EQ(st.fetch(), 0);
  EXPECT_EQ(count, 2);
}

TEST_P(CatalogueLayer, CloseCursorStates) {
  CStatement st(Db);
  EXPECT_EQ(st.closeCursor(), DBERR_NO_STATEMENT);
  ASSERT_EQ(st.sql("SELECT otVolume FROM %shv_volumes", Prefix.c_str()), 0);
  EXPECT_EQ(st.closeCursor(), 0);
  EXPECT_EQ(st.closeCursor(), DBERR_CURSOR_STATE);
  EXPECT_STREQ(st.getErrorText(), ""); // closing never writes the text
}

// The export run's pattern: the objects cursor stays open on the first
// connection while the properties query runs once per object on the second.
TEST_P(CatalogueLayer, PropertiesQueryWhileTheObjectsCursorIsOpen) {
  CDatabase db2;
  ASSERT_EQ(db2.connect(Conn.c_str()), 0) << db2.getErrorText();
  CStatement objects(Db);
  CStatement properties(db2);
  ASSERT_EQ(objects.sql("SELECT otKey,otClass,otSize,otAddr,otOffset,otBlobTime FROM %shv_objects "
                        "WHERE otVolume=%d ORDER BY otAddr,otOffset",
                        Prefix.c_str(), 7),
            0)
      << objects.getErrorText();
  std::uint8_t key[16];
  std::int32_t cls, size, addr, blobTime;
  std::int16_t offset;
  objects.bindReset();
  ASSERT_EQ(objects.bindBinary(key) + objects.bindLong(&cls) + objects.bindLong(&size) +
                objects.bindLong(&addr) + objects.bindShort(&offset) + objects.bindLong(&blobTime),
            6);

  struct Seen {
    int Class, Offset, BlobTime;
    std::map<int, std::string> Properties;
  };
  std::vector<Seen> seen;
  int n = 0;
  while (objects.fetch() == 0) {
    ++n;
    EXPECT_EQ(0, std::memcmp(key, Key(n).data(), 16)) << n;
    EXPECT_EQ(objects.indicator(1), 16);
    Seen row{cls, offset, blobTime, {}};
    std::int32_t nameId = 0;
    char value[256];
    properties.resetParams();
    ASSERT_EQ(properties.paramBindBinary(key), 1) << properties.getErrorText();
    ASSERT_EQ(properties.sql("SELECT otNameID,otValue FROM %shv_properties WHERE otKey=? ",
                             Prefix.c_str()),
              0)
        << properties.getErrorText();
    properties.bindReset();
    properties.bindLong(&nameId);
    properties.bindChar(value, sizeof value);
    while (properties.fetch() == 0)
      row.Properties[nameId] = properties.isNull(2) ? "<null>" : value;
    EXPECT_STREQ(properties.getErrorText(), "fetch:No Data");
    EXPECT_EQ(properties.closeCursor(), 0);
    seen.push_back(row);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Class, 8192);
  EXPECT_EQ(seen[0].Offset, 700);
  EXPECT_EQ(seen[0].BlobTime, 1487766896);
  EXPECT_EQ(seen[2].Offset, 32767);
  EXPECT_EQ(seen[2].BlobTime, -1);
  const std::map<int, std::string> first = {{2049, "ABCDEFG"}, {1029, LongValue}, {2093, Umlauts}};
  EXPECT_EQ(seen[0].Properties, first);
  const std::map<int, std::string> second = {{2075, "<null>"}, {2048, "AB123"}};
  EXPECT_EQ(seen[1].Properties, second);
  EXPECT_TRUE(seen[2].Properties.empty());
}

// Closing the connection under a statement (the abort of a run does) ends its
// handle; the statement then reports a missing handle instead of touching
// freed memory, and works again after a new connect.
TEST_P(CatalogueLayer, StatementOutlivingItsConnection) {
  CStatement st(Db);
  ASSERT_EQ(st.sql("SELECT otVolume FROM %shv_volumes ORDER BY otVolume", Prefix.c_str()), 0);
  std::int32_t volume = 0;
  st.bindReset();
  st.bindLong(&volume);
  ASSERT_EQ(st.fetch(), 0);
  Db.disconnect();

  EXPECT_EQ(st.fetch(), DBERR_HANDLE_NULL);
  EXPECT_STREQ(st.getErrorText(), "fetch:SQLFetch: SQL: Invalid Handle (NULL)");
  EXPECT_EQ(st.closeCursor(), DBERR_NO_STATEMENT);
  EXPECT_EQ(st.columnCount(), 0);
  EXPECT_EQ(st.sql("SELECT 1"), DBERR_HANDLE_NULL);

  ASSERT_EQ(Db.connect(Conn.c_str()), 0);
  EXPECT_EQ(st.sql("SELECT 5"), 0) << st.getErrorText();
  st.bindReset();
  st.bindLong(&volume);
  EXPECT_EQ(st.fetch(), 0);
  EXPECT_EQ(volume, 5);

  CStatement moved = std::move(st); // the bindings' slots move along
  EXPECT_EQ(moved.fetch(), DBERR_NO_DATA);
  EXPECT_EQ(moved.closeCursor(), 0);
}

// Prepared once, executed with new parameter values each time; a closed
// connection takes the prepared statement with it.
TEST_P(CatalogueLayer, PreparedOnceExecutedManyTimes) {
  CStatement st(Db);
  EXPECT_EQ(st.executePrepared(), DBERR_NO_STATEMENT);
  std::string text = "SELECT otSize FROM " + Prefix + "hv_objects WHERE otVolume=7 AND otKey=?";
  ASSERT_EQ(st.prepare(text.c_str()), 0) << st.getErrorText();
  EXPECT_TRUE(st.isPrepared());
  std::uint8_t param[16] = {};
  ASSERT_EQ(st.resetParams(), 0);
  ASSERT_EQ(st.paramBindBinary(param), 1) << st.getErrorText();
  std::int32_t size = 0;
  st.bindReset();
  st.bindLong(&size);
  const struct {
    int Key;
    std::int32_t Size; // 0: no row
  } cases[] = {{3, 300}, {1, 100}, {4, 0}, {2, 200}};
  for (const auto &c : cases) {
    ObjectKey key = Key(c.Key);
    std::copy(key.begin(), key.end(), param);
    size = 0;
    ASSERT_EQ(st.executePrepared(), 0) << c.Key << " " << st.getErrorText();
    EXPECT_EQ(st.fetch(), c.Size ? 0 : DBERR_NO_DATA) << c.Key;
    EXPECT_EQ(size, c.Size) << c.Key;
    EXPECT_EQ(st.closeCursor(), 0);
  }
  EXPECT_EQ(st.sql("SELECT 1"), 0); // a direct execution ends what was prepared
  EXPECT_FALSE(st.isPrepared());
  ASSERT_EQ(st.prepare(text.c_str()), 0);
  Db.disconnect();
  EXPECT_FALSE(st.isPrepared());
  EXPECT_EQ(st.executePrepared(), DBERR_NO_STATEMENT);
  ASSERT_EQ(Db.connect(Conn.c_str()), 0);
  // Some drivers find a wrong text when preparing, others when executing.
  std::int32_t prepared = st.prepare("SELECT no_such_column FROM no_such_table");
  std::int32_t executed = prepared == 0 ? st.executePrepared() : prepared;
  EXPECT_EQ(executed, DBERR_GENERAL);
  EXPECT_TRUE(IsDiagnostic(st.getErrorText(),
                           prepared == 0 ? "executePrepared:SQLExecute: " : "prepare:SQLPrepare: "))
      << st.getErrorText();
}

void PrintTo(const Product &product, std::ostream *out) { *out << product.DbmsName; }

INSTANTIATE_TEST_SUITE_P(Products, CatalogueLayer, testing::ValuesIn(Products),
                         [](const testing::TestParamInfo<Product> &info) {
                           return std::string(CatalogueProductName(info.param.Id));
                         });

} // namespace
