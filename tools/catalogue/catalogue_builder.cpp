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

constexpr ProductRules Rules[] = {
    {CatalogueProduct::SQLite, {"SQLite", nullptr}, "BINARY(16)", "X'", "'", false},
    {CatalogueProduct::MariaDB, {"MariaDB", "MySQL"}, "BINARY(16)", "X'", "'", true},
    {CatalogueProduct::PostgreSQL, {"PostgreSQL", nullptr}, "BYTEA", "'\\x", "'::bytea", false},
};

const ProductRules *RulesFor(CatalogueProduct product) {
  for (const ProductRules &rules : Rules)
    if (rules.Product == product)
      return &rules;
  return nullptr;
}

const ProductRules *RulesForName(const char *dbmsName) {
  for (const ProductRules &rules : Rules)
    for (const char *name : rules.DbmsNames)
      if (name && std::strcmp(name, dbmsName) == 0)
        return &rules;
  return nullptr;
}

// Schema, with %1$s for the table prefix and %2$s for the key type.
constexpr const char *DropStatements[] = {
    "DROP TABLE IF EXISTS %1$shv_volumes",
    "DROP TABLE IF EXISTS %1$shv_objects",
    "DROP TABLE IF EXISTS %1$shv_properties",
};
constexpr const char *CreateStatements[] = {
    "CREATE TABLE %1$shv_volumes (otVolume INT, otType INT, otObjectCount INT,"
    " otTotalBlocks INT, otElementSize INT, otVolumePath VARCHAR(255))",
    "CREATE TABLE %1$shv_objects (otKey %2$s, otVolume INT, otClass INT, otSize INT,"
    " otAddr INT, otOffset SMALLINT, otBlobTime INT)",
    "CREATE TABLE %1$shv_properties (otKey %2$s, otNameID INT, otValue VARCHAR(255))",
    "CREATE INDEX hv_objects_volume ON %1$shv_objects (otVolume, otAddr, otOffset)",
    "CREATE INDEX hv_properties_key ON %1$shv_properties (otKey)",
};

constexpr std::size_t RowsPerInsert = 500;

void AppendNull(std::string &out) { out += "NULL"; }

template <class T> void AppendInt(std::string &out, const std::optional<T> &value) {
  if (!value)
    return AppendNull(out);
  out += std::to_string(*value);
}

void AppendKey(std::string &out, const std::optional<ObjectKey> &key, const ProductRules &rules) {
  if (!key)
    return AppendNull(out);
  static constexpr char Hex[] = "0123456789ABCDEF";
  out += rules.KeyOpen;
  for (std::uint8_t byte : *key) {
    out += Hex[byte >> 4];
    out += Hex[byte & 15];
  }
  out += rules.KeyClose;
}

void AppendText(std::string &out, const std::optional<std::string> &text,
                const ProductRules &rules) {
  if (!text)
    return AppendNull(out);
  out += '\'';
  for (char c : *text) {
    if (c == '\'')
      out += '\'';
    if (c == '\\' && rules.BackslashEscapes)
      out += '\\';
    out += c;
  }
  out += '\'';
}

std::string Format(const char *statement, const char *prefix, const char *keyType) {
  char text[512];
  std::snprintf(text, sizeof text, statement, prefix, keyType);
  return text;
}

const char *EnvOr(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value && *value ? value : fallback;
}

} // namespace

const char *CatalogueProductName(CatalogueProduct product) {
  switch (product) {
  case CatalogueProduct::SQLite:
    return "SQLite";
  case CatalogueProduct::MariaDB:
    return "MariaDB";
  case CatalogueProduct::PostgreSQL:
    return "PostgreSQL";
  case CatalogueProduct::Detect:
    break;
  }
  return "Detect";
}

ObjectKey CatalogueKey(std::uint64_t number) {
  ObjectKey key{};
  std::uint64_t mix = number * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(number >> (56 - 8 * i));
    key[8 + i] = static_cast<std::uint8_t>(mix >> (56 - 8 * i));
  }
  return key;
}

std::int32_t CCatalogueBuilder::fail(const std::string &step, std::int32_t code, const char *text) {
  ErrorText = step + ": " + text;
  return code;
}

std::int32_t CCatalogueBuilder::open(const char *connectionString, CatalogueProduct product) {
  if (std::int32_t rc = Db.connect(connectionString))
    return fail("connect", rc, Db.getErrorText());
  const ProductRules *rules =
      product == CatalogueProduct::Detect ? RulesForName(Db.getDbmsName()) : RulesFor(product);
  if (!rules) {
    std::string name = Db.getDbmsName();
    Db.disconnect();
    return fail("connect", DBERR_GENERAL, ("no catalogue rules for the product " + name).c_str());
  }
  Product = rules->Product;
  ErrorText.clear();
  return 0;
}

std::int32_t CCatalogueBuilder::execute(const std::string &text) {
  CStatement st(Db);
  std::int32_t rc = st.execute(text.c_str(), false);
  if (rc != 0 && rc != DBERR_NO_DATA)
    return fail(text.substr(0, 80), rc, st.getErrorText());
  return 0;
}

std::int32_t CCatalogueBuilder::createTables() {
  const ProductRules *rules = RulesFor(Product);
  if (!rules)
    return fail("createTables", DBERR_HANDLE_NULL, "not open");
  for (const char *statement : DropStatements)
    if (std::int32_t rc = execute(Format(statement, tablePrefix(), rules->KeyType)))
      return rc;
  for (const char *statement : CreateStatements)
    if (std::int32_t rc = execute(Format(statement, tablePrefix(), rules->KeyType)))
      return rc;
  return 0;
}

// Sends the rows in multi-row inserts inside one transaction.
std::int32_t
CCatalogueBuilder::insertRows(const char *table, const char *columns, std::size_t count,
                              const std::function<void(std::string &, std::size_t)> &appendRow) {
  void *dbc = Db.nativeHandle();
  if (!dbc)
    return fail(table, DBERR_HANDLE_NULL, "not open");
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  CStatement st(Db);
  std::string head =
      std::string("INSERT INTO ") + tablePrefix() + table + " (" + columns + ") VALUES ";
  std::string text;
  std::int32_t rc = 0;
  for (std::size_t first = 0; first < count && rc == 0; first += RowsPerInsert) {
    text = head;
    for (std::size_t i = first; i < count && i < first + RowsPerInsert; ++i) {
      text += i == first ? "(" : ",(";
      appendRow(text, i);
      text += ')';
    }
    rc = st.execute(text.c_str(), false);
    if (rc != 0)
      fail(std::string("insert into ") + table, rc, st.getErrorText());
  }
  if (rc == 0 && (rc = st.commit()) != 0)
    fail(std::string("commit ") + table, rc, st.getErrorText());
  if (rc != 0)
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return rc;
}

std::int32_t CCatalogueBuilder::addVolumes(std::span<const CatalogueVolume> rows) {
  const ProductRules *rules = RulesFor(Product);
  if (!rules)
    return fail("hv_volumes", DBERR_HANDLE_NULL, "not open");
  return insertRows("hv_volumes",
                    "otVolume,otType,otObjectCount,otTotalBlocks,otElementSize,otVolumePath",
                    rows.size(), [&](std::string &out, std::size_t i) {
                      const CatalogueVolume &v = rows[i];
                      AppendInt(out, v.otVolume), out += ',';
                      AppendInt(out, v.otType), out += ',';
                      AppendInt(out, v.otObjectCount), out += ',';
                      AppendInt(out, v.otTotalBlocks), out += ',';
                      AppendInt(out, v.otElementSize), out += ',';
                      AppendText(out, v.otVolumePath, *rules);
                    });
}

std::int32_t CCatalogueBuilder::addObjects(std::span<const CatalogueObject> rows) {
  const ProductRules *rules = RulesFor(Product);
  if (!rules)
    return fail("hv_objects", DBERR_HANDLE_NULL, "not open");
  return insertRows("hv_objects", "otKey,otVolume,otClass,otSize,otAddr,otOffset,otBlobTime",
                    rows.size(), [&](std::string &out, std::size_t i) {
                      const CatalogueObject &o = rows[i];
                      AppendKey(out, o.otKey, *rules), out += ',';
                      AppendInt(out, o.otVolume), out += ',';
                      AppendInt(out, o.otClass), out += ',';
                      AppendInt(out, o.otSize), out += ',';
                      AppendInt(out, o.otAddr), out += ',';
                      AppendInt(out, o.otOffset), out += ',';
                      AppendInt(out, o.otBlobTime);
                    });
}

std::int32_t CCatalogueBuilder::addProperties(std::span<const CatalogueProperty> rows) {
  const ProductRules *rules = RulesFor(Product);
  if (!rules)
    return fail("hv_properties", DBERR_HANDLE_NULL, "not open");
  return insertRows("hv_properties", "otKey,otNameID,otValue", rows.size(),
                    [&](std::string &out, std::size_t i) {
                      const CatalogueProperty &p = rows[i];
                      AppendKey(out, p.otKey, *rules), out += ',';
                      AppendInt(out, p.otNameID), out += ',';
                      AppendText(out, p.otValue, *rules);
                    });
}

std::string SqliteConnectionString(const std::string &path) {
  return std::string("DRIVER=") + EnvOr("HV_SQLITE_DRIVER", "SQLite3") + ";Database=" + path + ";";
}

std::optional<std::string> CatalogueConnectionString(CatalogueProduct product,
                                                     const std::string &sqlitePath) {
  const char *name = nullptr;
  switch (product) {
  case CatalogueProduct::SQLite:
    return SqliteConnectionString(sqlitePath);
  case CatalogueProduct::MariaDB:
    name = "HV_MARIADB_CONN";
    break;
  case CatalogueProduct::PostgreSQL:
    name = "HV_PG_CONN";
    break;
  case CatalogueProduct::Detect:
    return std::nullopt;
  }
  const char *value = EnvOr(name, nullptr);
  if (!value)
    return std::nullopt;
  return std::string(value);
}

bool CatalogueServersRequired() { return std::strcmp(EnvOr("HV_REQUIRE_SERVERS", ""), "1") == 0; }
