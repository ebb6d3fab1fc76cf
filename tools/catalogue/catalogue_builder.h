//===- tools/catalogue/catalogue_builder.h - Make catalogue databases -----===//
//
// Creates the three catalogue tables (hv_volumes, hv_objects, hv_properties)
// on SQLite, MariaDB or PostgreSQL through ODBC and fills them, for tests,
// benchmarks and demo archives. Any column may be NULL (an empty optional).
//
// Error contract: operations return 0 or the catalogue status code of the
// failing step (db/db.h); errorText() then says which step failed and why.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "db/db.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

enum class CatalogueProduct { Detect, SQLite, MariaDB, PostgreSQL };

/// "SQLite", "MariaDB", "PostgreSQL" ("Detect" for Detect).
const char *CatalogueProductName(CatalogueProduct product);

using ObjectKey = std::array<std::uint8_t, 16>;

/// A key made from a number, the same for the same number: bytes 0-7 hold
/// the number (most significant first), bytes 8-15 a mix of it.
ObjectKey CatalogueKey(std::uint64_t number);

struct CatalogueVolume {
  std::optional<std::int32_t> otVolume, otType, otObjectCount, otTotalBlocks, otElementSize;
  std::optional<std::string> otVolumePath;
};

struct CatalogueObject {
  std::optional<ObjectKey> otKey;
  std::optional<std::int32_t> otVolume, otClass, otSize, otAddr;
  std::optional<std::int16_t> otOffset;
  std::optional<std::int32_t> otBlobTime;
};

struct CatalogueProperty {
  std::optional<ObjectKey> otKey;
  std::optional<std::int32_t> otNameID;
  std::optional<std::string> otValue;
};

/// Builds a catalogue over its own connection. Rows are sent as multi-row
/// inserts, one transaction per add call.
class CCatalogueBuilder {
public:
  /// Connects; Detect takes the product from the DBMS name.
  std::int32_t open(const char *connectionString,
                    CatalogueProduct product = CatalogueProduct::Detect);
  /// Drops the three tables if present and creates them empty, with indexes
  /// on hv_objects(otVolume, otAddr, otOffset) and hv_properties(otKey).
  std::int32_t createTables();
  std::int32_t addVolumes(std::span<const CatalogueVolume> rows);
  std::int32_t addObjects(std::span<const CatalogueObject> rows);
  std::int32_t addProperties(std::span<const CatalogueProperty> rows);
  /// Runs one statement of any length (autocommit).
  std::int32_t execute(const std::string &text);

  CatalogueProduct product() const { return Product; }
  /// "" or "dbo.", as for the export's queries.
  const char *tablePrefix() const { return TablePrefixFor(Db); }
  const std::string &errorText() const { return ErrorText; }
  CDatabase &database() { return Db; }

private:
  std::int32_t fail(const std::string &step, std::int32_t code, const char *text);
  std::int32_t insertRows(const char *table, const char *columns, std::size_t count,
                          const std::function<void(std::string &, std::size_t)> &appendRow);

  CDatabase Db;
  CatalogueProduct Product = CatalogueProduct::Detect;
  std::string ErrorText;
};

/// "DRIVER=<driver>;Database=<path>;", the driver being $HV_SQLITE_DRIVER, or
/// "SQLite3" (the system's driver) when that is not set.
std::string SqliteConnectionString(const std::string &path);

/// The connection string of a catalogue server from the environment
/// ($HV_MARIADB_CONN, $HV_PG_CONN); for SQLite, a catalogue in \p sqlitePath.
/// Empty when the server is not configured.
std::optional<std::string> CatalogueConnectionString(CatalogueProduct product,
                                                     const std::string &sqlitePath);

/// True when $HV_REQUIRE_SERVERS is "1": a missing server is then a failure.
bool CatalogueServersRequired();
