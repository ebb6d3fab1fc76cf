// Fixed tables of the catalogue layer and the behaviour of objects that never
// reached a driver.
#include "db/db.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(CatalogueStatusTable, EveryCodeHasItsOwnText) {
  struct Row {
    std::int32_t Code;
    const char *Text;
  };
  const Row rows[] = {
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
  std::set<std::string> seen;
  for (const Row &row : rows) {
    EXPECT_STREQ(DbStatusText(row.Code), row.Text) << row.Code;
    EXPECT_TRUE(seen.insert(row.Text).second) << row.Text;
  }
  EXPECT_STREQ(DbStatusText(0), "");
  EXPECT_STREQ(DbStatusText(1023), "");
  EXPECT_STREQ(DbStatusText(1034), "");
}

TEST(CatalogueStatusTable, TablePrefixByProductName) {
  struct Row {
    const char *Name;
    const char *Prefix;
  };
  const Row rows[] = {
      {"MySQL", ""},       {"MariaDB", ""},    {"SQLite", ""},
      {"mysql", "dbo."},   {"MYSQL", "dbo."},  {"Mariadb", "dbo."},
      {"sqlite", "dbo."},  {"MySQL ", "dbo."}, {"PostgreSQL", "dbo."},
      {"UNKNOWN", "dbo."}, {"", "dbo."},       {"Microsoft SQL Server", "dbo."},
  };
  // A product without the prefix is a MySQL one, in the connection's words.
  for (const Row &row : rows)
    EXPECT_EQ(IsMySQLProduct(row.Name), *row.Prefix == '\0') << row.Name;
  EXPECT_FALSE(IsMySQLProduct(nullptr));
}

TEST(CatalogueStatusTable, DiagnosticsOfANullHandle) {
  char text[64] = "unchanged";
  EXPECT_EQ(CDatabase::readDiagnostics(1, nullptr, text, sizeof text), DBERR_HANDLE_NULL);
  EXPECT_STREQ(text, "SQL: Invalid Handle (NULL)");
  char small[8];
  EXPECT_EQ(CDatabase::readDiagnostics(1, nullptr, small, sizeof small), DBERR_HANDLE_NULL);
  EXPECT_STREQ(small, "SQL: In"); // cut to the room given
}

TEST(CatalogueIdleObjects, NewAndDisconnectedDatabase) {
  CDatabase db;
  EXPECT_FALSE(db.isConnected());
  EXPECT_STREQ(db.getDbmsName(), "");
  // No product, no MySQL: the tables get the prefix.
  EXPECT_FALSE(db.isMySQL());
  EXPECT_TRUE(db.isNotMySQL());
  EXPECT_STREQ(TablePrefixFor(db), "dbo.");
  EXPECT_STREQ(db.getErrorText(), "(0): No Error");
  EXPECT_EQ(db.disconnect(), 0);
  EXPECT_EQ(db.status(), 0);
  EXPECT_FALSE(db.isConnected());
}

TEST(CatalogueIdleObjects, StatementOnAnUnconnectedDatabase) {
  CDatabase db;
  CStatement st(db);
  std::uint8_t key[16] = {};
  EXPECT_EQ(st.closeCursor(), DBERR_NO_STATEMENT);
  EXPECT_EQ(st.paramBindBinary(key), 0);
  EXPECT_EQ(st.status(), DBERR_HANDLE_NULL);
  EXPECT_STREQ(st.getErrorText(), "parambind:NULL Statement Handle");
  EXPECT_EQ(st.sql("SELECT %d", 1), DBERR_HANDLE_NULL);
  EXPECT_STREQ(st.getErrorText(), "execute:getStatement: SQL: Invalid Handle (NULL)");
  EXPECT_EQ(st.fetch(), DBERR_HANDLE_NULL);
  EXPECT_STREQ(st.getErrorText(), "fetch:SQLFetch: SQL: Invalid Handle (NULL)");
  EXPECT_EQ(st.rowCount(), 0);
  EXPECT_STREQ(st.getErrorText(), "rowCount:SQLRowCount: SQL: Invalid Handle (NULL)");
  std::int32_t value = 0;
  EXPECT_EQ(st.bindLong(&value), 0); // nothing to bind to
  EXPECT_EQ(st.columnCount(), 0);
  EXPECT_EQ(st.commit(), DBERR_HANDLE_NULL);
  EXPECT_STREQ(st.getErrorText(), "commit:SQLEndTran: SQL: Invalid Handle (NULL)");
}

TEST(CatalogueIdleObjects, ConnectWithoutAStringChangesNothing) {
  for (const char *s : {static_cast<const char *>(nullptr), ""}) {
    CDatabase db;
    EXPECT_EQ(db.connect(s), DBERR_DSN_NULL);
    EXPECT_EQ(db.status(), DBERR_DSN_NULL);
    EXPECT_STREQ(db.getErrorText(), "1028");
    EXPECT_FALSE(db.isConnected());
    EXPECT_EQ(db.nativeHandle(), nullptr);
  }
}

} // namespace
