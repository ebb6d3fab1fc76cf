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
const char *CatalogueProductName(CatalogueProduct Product);

using ObjectKey = std::array<std::uint8_t, 16>;

/// A key made from a number, the same for the same number: bytes 0-7 hold
/// the number (most significant first), bytes 8-15 a mix of it.
ObjectKey CatalogueKey(std::uint64_t Number);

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
  std::int32_t Open(const char *ConnectionString,
                    CatalogueProduct Product = CatalogueProduct::Detect);
  /// Drops the three tables if present and creates them empty, with indexes
  /// on hv_objects(otVolume, otAddr, otOffset) and hv_properties(otKey).
  std::int32_t CreateTables();
  std::int32_t AddVolumes(std::span<const CatalogueVolume> Rows);
  std::int32_t AddObjects(std::span<const CatalogueObject> Rows);
  std::int32_t AddProperties(std::span<const CatalogueProperty> Rows);
  /// Runs one statement of any length (autocommit).
  std::int32_t Execute(const std::string &Text);

  CatalogueProduct Product() const { return Kind; }
  /// "" or "dbo.", as for the export's queries.
  const char *TablePrefix() const { return TablePrefixFor(Db); }
  const std::string &ErrorText() const { return LastError; }
  CDatabase &Database() { return Db; }

private:
  std::int32_t Fail(const std::string &Step, std::int32_t Code, const char *Text);
  std::int32_t InsertRows(const char *Table, const char *Columns, std::size_t Count,
                          const std::function<void(std::string &, std::size_t)> &AppendRow);

  CDatabase Db;
  CatalogueProduct Kind = CatalogueProduct::Detect;
  std::string LastError;
};

/// "DRIVER=<driver>;Database=<path>;", the driver being $HV_SQLITE_DRIVER, or
/// "SQLite3" (the system's driver) when that is not set.
std::string SqliteConnectionString(const std::string &Path);

/// The connection string of a catalogue server from the environment
/// ($HV_MARIADB_CONN, $HV_PG_CONN); for SQLite, a catalogue in \p sqlitePath.
/// Empty when the server is not configured.
std::optional<std::string> CatalogueConnectionString(CatalogueProduct Product,
                                                     const std::string &SqlitePath);

/// True when $HV_REQUIRE_SERVERS is "1": a missing server is then a failure.
bool CatalogueServersRequired();
