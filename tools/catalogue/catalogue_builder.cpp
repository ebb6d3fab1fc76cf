//===- tools/catalogue/catalogue_builder.cpp - Make catalogue databases ---===//
#include "tools/catalogue/catalogue_builder.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// How each product spells what differs between them.
struct ProductRules {
  CatalogueProduct Product;
  const char *DbmsNames[2]; // names the driver reports for it
  const char *KeyType;      // column type of the 16-byte keys
  const char *KeyOpen;      // a binary literal is KeyOpen, hex digits, KeyClose
  const char *KeyClose;
  bool BackslashEscapes; // string literals treat "\" as an escape
};

// There is one entry per concrete product and none for Detect, so RulesFor(Detect) returns null,
// which the create and add calls report as not open. MariaDB also matches a driver that reports
// MySQL.
constexpr ProductRules kRules[] = {
    {CatalogueProduct::SQLite, {"SQLite", nullptr}, "BINARY(16)", "X'", "'", false},
    {CatalogueProduct::MariaDB, {"MariaDB", "MySQL"}, "BINARY(16)", "X'", "'", true},
    {CatalogueProduct::PostgreSQL, {"PostgreSQL", nullptr}, "BYTEA", "'\\x", "'::bytea", false},
};

const ProductRules *RulesFor(CatalogueProduct Product) {
  for (const ProductRules &Rules : kRules)
    if (Rules.Product == Product)
      return &Rules;
  return nullptr;
}

// Names must match exactly, case included, and the null second slots are skipped.
const ProductRules *RulesForName(const char *DbmsName) {
  for (const ProductRules &Rules : kRules)
    for (const char *Name : Rules.DbmsNames)
      if (Name && std::strcmp(Name, DbmsName) == 0)
        return &Rules;
  return nullptr;
}

// Schema, with %1$s for the table prefix and %2$s for the key type.
constexpr const char *kDropStatements[] = {
    "DROP TABLE IF EXISTS %1$shv_volumes",
    "DROP TABLE IF EXISTS %1$shv_objects",
    "DROP TABLE IF EXISTS %1$shv_properties",
};
constexpr const char *kCreateStatements[] = {
    "CREATE TABLE %1$shv_volumes (otVolume INT, otType INT, otObjectCount INT,"
    " otTotalBlocks INT, otElementSize INT, otVolumePath VARCHAR(255))",
    "CREATE TABLE %1$shv_objects (otKey %2$s, otVolume INT, otClass INT, otSize INT,"
    " otAddr INT, otOffset SMALLINT, otBlobTime INT)",
    "CREATE TABLE %1$shv_properties (otKey %2$s, otNameID INT, otValue VARCHAR(255))",
    "CREATE INDEX hv_objects_volume ON %1$shv_objects (otVolume, otAddr, otOffset)",
    "CREATE INDEX hv_properties_key ON %1$shv_properties (otKey)",
};

// For example, 1201 rows go out as three statements of 500, 500 and 201 rows.
constexpr std::size_t kRowsPerInsert = 500;

void AppendNull(std::string &Out) { Out += "NULL"; }

template <class T> void AppendInt(std::string &Out, const std::optional<T> &Value) {
  if (!Value)
    return AppendNull(Out);
  Out += std::to_string(*Value);
}

// Writes 32 upper-case hex digits between the product's delimiters, so bytes AB 01 ... become
// X'AB01...' on SQLite and MariaDB and '\xAB01...'::bytea on PostgreSQL.
void AppendKey(std::string &Out, const std::optional<ObjectKey> &Key, const ProductRules &Rules) {
  if (!Key)
    return AppendNull(Out);
  static constexpr char kHex[] = "0123456789ABCDEF";
  Out += Rules.KeyOpen;
  for (std::uint8_t Byte : *Key) {
    Out += kHex[Byte >> 4];
    Out += kHex[Byte & 15];
  }
  Out += Rules.KeyClose;
}

void AppendText(std::string &Out, const std::optional<std::string> &Text,
                const ProductRules &Rules) {
  if (!Text)
    return AppendNull(Out);
  // Single quotes are always doubled, and backslashes are doubled only where the product treats
  // them as escapes: O'Ne\l becomes 'O''Ne\\l' on MariaDB and 'O''Ne\l' elsewhere.
  Out += '\'';
  for (char C : *Text) {
    if (C == '\'')
      Out += '\'';
    if (C == '\\' && Rules.BackslashEscapes)
      Out += '\\';
    Out += C;
  }
  Out += '\'';
}

// The positional %1$s and %2$s let a statement use the prefix and key type in any order, or omit
// the key type as the drops do. The result holds at most 511 characters.
std::string Format(const char *Statement, const char *Prefix, const char *KeyType) {
  char Text[512];
  std::snprintf(Text, sizeof Text, Statement, Prefix, KeyType);
  return Text;
}

// An empty variable counts as unset.
const char *EnvOr(const char *Name, const char *Fallback) {
  const char *Value = std::getenv(Name);
  return Value && *Value ? Value : Fallback;
}

} // namespace

const char *CatalogueProductName(CatalogueProduct Product) {
  switch (Product) {
  case CatalogueProduct::SQLite:
    return "SQLite";
  case CatalogueProduct::MariaDB:
    return "MariaDB";
  case CatalogueProduct::PostgreSQL:
    return "PostgreSQL";
  case CatalogueProduct::Detect:
    break;
  }
  // This is reached for Detect and for any value outside the enum.
  return "Detect";
}

ObjectKey CatalogueKey(std::uint64_t Number) {
  ObjectKey Key{};
  // Unsigned arithmetic wraps modulo 2^64, so each number gets one fixed mix and the same number
  // always yields the same key.
  std::uint64_t Mix = Number * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  for (int I = 0; I < 8; ++I) {
    Key[I] = static_cast<std::uint8_t>(Number >> (56 - 8 * I));
    Key[8 + I] = static_cast<std::uint8_t>(Mix >> (56 - 8 * I));
  }
  return Key;
}

std::int32_t CCatalogueBuilder::Fail(const std::string &Step, std::int32_t Code, const char *Text) {
  LastError = Step + ": " + Text;
  return Code;
}

std::int32_t CCatalogueBuilder::Open(const char *ConnectionString, CatalogueProduct Product) {
  // A non-zero connect status is passed back unchanged, together with the driver's error text.
  if (std::int32_t Rc = Db.connect(ConnectionString))
    return Fail("connect", Rc, Db.getErrorText());
  const ProductRules *Rules =
      Product == CatalogueProduct::Detect ? RulesForName(Db.getDbmsName()) : RulesFor(Product);
  if (!Rules) {
    // The name is read before disconnecting so the error can still report it; the builder is then
    // left without a connection.
    std::string Name = Db.getDbmsName();
    Db.disconnect();
    return Fail("connect", DBERR_GENERAL, ("no catalogue rules for the product " + Name).c_str());
  }
  Kind = Rules->Product;
  LastError.clear();
  return 0;
}

std::int32_t CCatalogueBuilder::Execute(const std::string &Text) {
  CStatement St(Db);
  std::int32_t Rc = St.execute(Text.c_str(), false);
  // DBERR_NO_DATA counts as success. A failure is labelled with the first 80 characters of the
  // statement.
  if (Rc != 0 && Rc != DBERR_NO_DATA)
    return Fail(Text.substr(0, 80), Rc, St.getErrorText());
  return 0;
}

std::int32_t CCatalogueBuilder::CreateTables() {
  const ProductRules *Rules = RulesFor(Kind);
  // Kind stays Detect until Open succeeds, and Detect has no rules, so this check catches a
  // builder that was never opened.
  if (!Rules)
    return Fail("createTables", DBERR_HANDLE_NULL, "not open");
  // Drops run before creates, and the first failing statement stops the rebuild, which may leave
  // some tables already dropped.
  for (const char *Statement : kDropStatements)
    if (std::int32_t Rc = Execute(Format(Statement, TablePrefix(), Rules->KeyType)))
      return Rc;
  for (const char *Statement : kCreateStatements)
    if (std::int32_t Rc = Execute(Format(Statement, TablePrefix(), Rules->KeyType)))
      return Rc;
  return 0;
}

// Sends the rows in multi-row inserts inside one transaction.
std::int32_t
CCatalogueBuilder::InsertRows(const char *Table, const char *Columns, std::size_t Count,
                              const std::function<void(std::string &, std::size_t)> &AppendRow) {
  void *Dbc = Db.nativeHandle();
  if (!Dbc)
    return Fail(Table, DBERR_HANDLE_NULL, "not open");
  // Autocommit is turned off so that all batches of one call commit or roll back together. It is
  // switched back on at the end whatever the outcome, so later Execute calls autocommit again.
  SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  CStatement St(Db);
  std::string Head =
      std::string("INSERT INTO ") + TablePrefix() + Table + " (" + Columns + ") VALUES ";
  std::string Text;
  std::int32_t Rc = 0;
  // A failed batch sets Rc, which ends the loop; Fail's own return value is not needed because Rc
  // already holds the code.
  for (std::size_t First = 0; First < Count && Rc == 0; First += kRowsPerInsert) {
    Text = Head;
    for (std::size_t I = First; I < Count && I < First + kRowsPerInsert; ++I) {
      // Rows follow one INSERT head as (..),(..), and AppendRow writes row I's values without the
      // parentheses.
      Text += I == First ? "(" : ",(";
      AppendRow(Text, I);
      Text += ')';
    }
    Rc = St.execute(Text.c_str(), false);
    if (Rc != 0)
      Fail(std::string("insert into ") + Table, Rc, St.getErrorText());
  }
  // With zero rows, no insert runs, but the empty transaction is still committed.
  if (Rc == 0 && (Rc = St.commit()) != 0)
    Fail(std::string("commit ") + Table, Rc, St.getErrorText());
  if (Rc != 0)
    SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
  SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return Rc;
}

std::int32_t CCatalogueBuilder::AddVolumes(std::span<const CatalogueVolume> Rows) {
  const ProductRules *Rules = RulesFor(Kind);
  if (!Rules)
    return Fail("hv_volumes", DBERR_HANDLE_NULL, "not open");
  // The lambda must write values in the order of the column list, separated by commas. Rules is
  // captured by reference and points into kRules, so it stays valid.
  return InsertRows("hv_volumes",
                    "otVolume,otType,otObjectCount,otTotalBlocks,otElementSize,otVolumePath",
                    Rows.size(), [&](std::string &Out, std::size_t I) {
                      const CatalogueVolume &V = Rows[I];
                      AppendInt(Out, V.otVolume), Out += ',';
                      AppendInt(Out, V.otType), Out += ',';
                      AppendInt(Out, V.otObjectCount), Out += ',';
                      AppendInt(Out, V.otTotalBlocks), Out += ',';
                      AppendInt(Out, V.otElementSize), Out += ',';
                      AppendText(Out, V.otVolumePath, *Rules);
                    });
}

std::int32_t CCatalogueBuilder::AddObjects(std::span<const CatalogueObject> Rows) {
  const ProductRules *Rules = RulesFor(Kind);
  if (!Rules)
    return Fail("hv_objects", DBERR_HANDLE_NULL, "not open");
  return InsertRows("hv_objects", "otKey,otVolume,otClass,otSize,otAddr,otOffset,otBlobTime",
                    Rows.size(), [&](std::string &Out, std::size_t I) {
                      const CatalogueObject &O = Rows[I];
                      AppendKey(Out, O.otKey, *Rules), Out += ',';
                      AppendInt(Out, O.otVolume), Out += ',';
                      AppendInt(Out, O.otClass), Out += ',';
                      AppendInt(Out, O.otSize), Out += ',';
                      AppendInt(Out, O.otAddr), Out += ',';
                      // otOffset is written as its signed value, for example -1 for a place whose
                      // unsigned offset is 65535, which fits the SMALLINT column.
                      AppendInt(Out, O.otOffset), Out += ',';
                      AppendInt(Out, O.otBlobTime);
                    });
}

std::int32_t CCatalogueBuilder::AddProperties(std::span<const CatalogueProperty> Rows) {
  const ProductRules *Rules = RulesFor(Kind);
  if (!Rules)
    return Fail("hv_properties", DBERR_HANDLE_NULL, "not open");
  return InsertRows("hv_properties", "otKey,otNameID,otValue", Rows.size(),
                    [&](std::string &Out, std::size_t I) {
                      const CatalogueProperty &P = Rows[I];
                      AppendKey(Out, P.otKey, *Rules), Out += ',';
                      AppendInt(Out, P.otNameID), Out += ',';
                      AppendText(Out, P.otValue, *Rules);
                    });
}

std::string SqliteConnectionString(const std::string &Path) {
  // With HV_SQLITE_DRIVER unset or empty, the path /tmp/c.db gives
  // DRIVER=SQLite3;Database=/tmp/c.db;.
  return std::string("DRIVER=") + EnvOr("HV_SQLITE_DRIVER", "SQLite3") + ";Database=" + Path + ";";
}

std::optional<std::string> CatalogueConnectionString(CatalogueProduct Product,
                                                     const std::string &SqlitePath) {
  const char *Name = nullptr;
  switch (Product) {
  case CatalogueProduct::SQLite:
    return SqliteConnectionString(SqlitePath);
  case CatalogueProduct::MariaDB:
    Name = "HV_MARIADB_CONN";
    break;
  case CatalogueProduct::PostgreSQL:
    Name = "HV_PG_CONN";
    break;
  // Detect names no product, so there is no server whose variable could be read.
  case CatalogueProduct::Detect:
    return std::nullopt;
  }
  // An empty variable also counts as not configured.
  const char *Value = EnvOr(Name, nullptr);
  if (!Value)
    return std::nullopt;
  return std::string(Value);
}

// Only the exact value 1 turns the requirement on; values such as yes, true or an empty string
// leave it off.
bool CatalogueServersRequired() { return std::strcmp(EnvOr("HV_REQUIRE_SERVERS", ""), "1") == 0; }
