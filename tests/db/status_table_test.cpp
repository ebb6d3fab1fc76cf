// Fixed tables of the catalogue layer and the behaviour of objects that never
// reached a driver.
#include "db/db.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Checks the fixed parts of the catalogue layer without a driver: the table of texts for each
// status code, the test that tells MySQL-family products from others by the driver's product name,
// readDiagnostics on a null handle, and what CDatabase and CStatement report when no connection
// was ever made. The status texts are checked against the status codes, and the product names
// against the table prefix. Idle objects are driven through their calls in turn, and each call's
// status and error text are checked after it, since each call overwrites them.
TEST(CatalogueStatusTable, EveryCodeHasItsOwnText) {
  struct Row {
    std::int32_t Code;
    const char *Text;
  };
  const Row Rows[] = {
      {DBERR_MAX_BINDINGS, "Max Bindings Exceeded (64)"},
      {DBERR_NO_DATA, "No Data"},
      {DBERR_NO_STATEMENT, "No Statement Handle"},
      {DBERR_CURSOR_STATE, "Bad Cursor State"},
      {DBERR_DSN_NULL, "DSN NULL"},
      {DBERR_HANDLE_NULL, "Handle NULL"},
      {DBERR_MAX_PARAMS, "Max Param Bindings Exceeded (64)"},
      {DBERR_GENERAL, "General Error"},
      {DBERR_EXCEPTION, "SQL exception"},
      {DBERR_SQL_SIZE, "Max SQL size exceeded (1024)"},
  };
  std::set<std::string> Seen;
  for (const Row &Row : Rows) {
    EXPECT_STREQ(DbStatusText(Row.Code), Row.Text) << Row.Code;
    // insert's second member is false for a text already seen, so two codes sharing one text fail
    // here.
    EXPECT_TRUE(Seen.insert(Row.Text).second) << Row.Text;
  }
  // Codes outside the table, such as 0, 1023 and 1034, get an empty string rather than a null
  // pointer.
  EXPECT_STREQ(DbStatusText(0), "");
  EXPECT_STREQ(DbStatusText(1023), "");
  EXPECT_STREQ(DbStatusText(1034), "");
}

TEST(CatalogueStatusTable, TablePrefixByProductName) {
  struct Row {
    const char *Name;
    const char *Prefix;
  };
  // The match is exact and case-sensitive: "mysql", "Mariadb" and "MySQL " with its trailing space
  // all count as other products and take the prefix.
  const Row Rows[] = {
      {"MySQL", ""},       {"MariaDB", ""},    {"SQLite", ""},
      {"mysql", "dbo."},   {"MYSQL", "dbo."},  {"Mariadb", "dbo."},
      {"sqlite", "dbo."},  {"MySQL ", "dbo."}, {"PostgreSQL", "dbo."},
      {"UNKNOWN", "dbo."}, {"", "dbo."},       {"Microsoft SQL Server", "dbo."},
  };
  // A product without the prefix is a MySQL one, in the connection's words.
  for (const Row &Row : Rows)
    EXPECT_EQ(IsMySQLProduct(Row.Name), *Row.Prefix == '\0') << Row.Name;
  EXPECT_FALSE(IsMySQLProduct(nullptr));
}

TEST(CatalogueStatusTable, DiagnosticsOfANullHandle) {
  char Text[64] = "unchanged";
  EXPECT_EQ(CDatabase::readDiagnostics(1, nullptr, Text, sizeof Text), DBERR_HANDLE_NULL);
  EXPECT_STREQ(Text, "SQL: Invalid Handle (NULL)");
  char Small[8];
  // Eight bytes hold seven characters and the terminator, so the 26-character text keeps only
  // "SQL: In".
  EXPECT_EQ(CDatabase::readDiagnostics(1, nullptr, Small, sizeof Small), DBERR_HANDLE_NULL);
  EXPECT_STREQ(Small, "SQL: In"); // cut to the room given
}

TEST(CatalogueIdleObjects, NewAndDisconnectedDatabase) {
  CDatabase Db;
  EXPECT_FALSE(Db.isConnected());
  EXPECT_STREQ(Db.getDbmsName(), "");
  // No product, no MySQL: the tables get the prefix.
  EXPECT_FALSE(Db.isMySQL());
  EXPECT_TRUE(Db.isNotMySQL());
  EXPECT_STREQ(TablePrefixFor(Db), "dbo.");
  EXPECT_STREQ(Db.getErrorText(), "(0): No Error");
  EXPECT_EQ(Db.disconnect(), 0);
  EXPECT_EQ(Db.status(), 0);
  EXPECT_FALSE(Db.isConnected());
}

TEST(CatalogueIdleObjects, StatementOnAnUnconnectedDatabase) {
  CDatabase Db;
  CStatement St(Db);
  std::uint8_t Key[16] = {};
  EXPECT_EQ(St.closeCursor(), DBERR_NO_STATEMENT);
  // Without a connection there is no statement handle to bind to, so the bind returns 0 binds and
  // records the handle status instead.
  EXPECT_EQ(St.paramBindBinary(Key), 0);
  EXPECT_EQ(St.status(), DBERR_HANDLE_NULL);
  EXPECT_STREQ(St.getErrorText(), "parambind:NULL Statement Handle");
  EXPECT_EQ(St.sql("SELECT %d", 1), DBERR_HANDLE_NULL);
  EXPECT_STREQ(St.getErrorText(), "execute:getStatement: SQL: Invalid Handle (NULL)");
  EXPECT_EQ(St.fetch(), DBERR_HANDLE_NULL);
  EXPECT_STREQ(St.getErrorText(), "fetch:SQLFetch: SQL: Invalid Handle (NULL)");
  EXPECT_EQ(St.rowCount(), 0);
  EXPECT_STREQ(St.getErrorText(), "rowCount:SQLRowCount: SQL: Invalid Handle (NULL)");
  std::int32_t Value = 0;
  EXPECT_EQ(St.bindLong(&Value), 0); // nothing to bind to
  EXPECT_EQ(St.columnCount(), 0);
  EXPECT_EQ(St.commit(), DBERR_HANDLE_NULL);
  EXPECT_STREQ(St.getErrorText(), "commit:SQLEndTran: SQL: Invalid Handle (NULL)");
}

TEST(CatalogueIdleObjects, ConnectWithoutAStringChangesNothing) {
  // The null and the empty string are both refused before any handle is made, so the native handle
  // stays null.
  for (const char *S : {static_cast<const char *>(nullptr), ""}) {
    CDatabase Db;
    EXPECT_EQ(Db.connect(S), DBERR_DSN_NULL);
    EXPECT_EQ(Db.status(), DBERR_DSN_NULL);
    EXPECT_STREQ(Db.getErrorText(), "1028");
    EXPECT_FALSE(Db.isConnected());
    EXPECT_EQ(Db.nativeHandle(), nullptr);
  }
}

} // namespace
