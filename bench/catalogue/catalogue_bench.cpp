//===- bench/catalogue - Properties queries per second per product -------===//
//
// hv_bench_catalogue [queries [objects]]
//
// Builds a catalogue of `objects` objects (100,000 unless given) with six
// properties each on SQLite (a temporary file) and, when configured in the
// environment (scripts/db-servers), on MariaDB and PostgreSQL; then runs
// `queries` properties queries (100,000 unless given) the way the export run
// does, one per object with its key bound, and prints queries per second.
//
//===----------------------------------------------------------------------===//
#include "db/db.h"
#include "tools/catalogue/catalogue_builder.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t PropertyNames[6] = {1029, 2048, 2049, 2068, 2075, 2093};
constexpr int Volume = 1;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool Build(const std::string &conn, CatalogueProduct product, int objects) {
  CCatalogueBuilder builder;
  std::vector<CatalogueObject> rows;
  std::vector<CatalogueProperty> properties;
  rows.reserve(objects);
  properties.reserve(objects * 6u);
  for (int i = 0; i < objects; ++i) {
    ObjectKey key = CatalogueKey(static_cast<std::uint64_t>(i));
    rows.push_back({key, Volume, 8192, 1000 + i % 5000, i, static_cast<std::int16_t>(i % 1024),
                    1487766896 + i});
    for (std::int32_t name : PropertyNames)
      properties.push_back(
          {key, name, "value " + std::to_string(name) + " of " + std::to_string(i)});
  }
  const CatalogueVolume volume[] = {{Volume, 6, objects, objects, 1024, "D:\\HV\\V0001.RER"}};
  if (builder.open(conn.c_str(), product) || builder.createTables() || builder.addVolumes(volume) ||
      builder.addObjects(rows) || builder.addProperties(properties)) {
    std::fprintf(stderr, "%s: catalogue not built: %s\n", CatalogueProductName(product),
                 builder.errorText().c_str());
    return false;
  }
  return true;
}

// The export run's properties query, once per object.
bool Query(const std::string &conn, CatalogueProduct product, int queries, int objects) {
  CDatabase db;
  if (db.connect(conn.c_str())) {
    std::fprintf(stderr, "%s: %s\n", CatalogueProductName(product), db.getErrorText());
    return false;
  }
  const char *prefix = TablePrefixFor(db);
  CStatement st(db);
  std::int32_t nameId = 0;
  char value[256];
  long rows = 0;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < queries; ++i) {
    ObjectKey key = CatalogueKey(static_cast<std::uint64_t>(i % objects));
    st.resetParams();
    st.paramBindBinary(key.data());
    if (std::int32_t rc =
            st.sql("SELECT otNameID,otValue FROM %shv_properties WHERE otKey=? ", prefix)) {
      std::fprintf(stderr, "%s: E=%d %s\n", CatalogueProductName(product), rc, st.getErrorText());
      return false;
    }
    st.bindReset();
    st.bindLong(&nameId);
    st.bindChar(value, sizeof value);
    while (st.fetch() == 0)
      ++rows;
    st.closeCursor();
  }
  double seconds = Seconds(start);
  std::printf("%-10s %8d queries in %7.2f s: %9.0f queries/s (%ld property rows)\n",
              CatalogueProductName(product), queries, seconds, queries / seconds, rows);
  if (rows != 6L * queries) {
    std::fprintf(stderr, "%s: expected %ld property rows\n", CatalogueProductName(product),
                 6L * queries);
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  int queries = argc > 1 ? std::atoi(argv[1]) : 100000;
  int objects = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (queries <= 0 || objects <= 0) {
    std::fprintf(stderr, "usage: hv_bench_catalogue [queries [objects]]\n");
    return 2;
  }
  std::string sqlitePath = "/tmp/hv_bench_catalogue_" + std::to_string(getpid()) + ".sqlite";
  int status = 0;
  for (CatalogueProduct product :
       {CatalogueProduct::SQLite, CatalogueProduct::MariaDB, CatalogueProduct::PostgreSQL}) {
    std::optional<std::string> conn = CatalogueConnectionString(product, sqlitePath);
    if (!conn) {
      std::printf("%-10s not configured (run scripts/db-servers start DIR; . DIR/env)\n",
                  CatalogueProductName(product));
      continue;
    }
    Clock::time_point start = Clock::now();
    if (!Build(*conn, product, objects)) {
      status = 1;
      continue;
    }
    std::printf("%-10s catalogue of %d objects x 6 properties built in %.1f s\n",
                CatalogueProductName(product), objects, Seconds(start));
    if (!Query(*conn, product, queries, objects))
      status = 1;
  }
  std::remove(sqlitePath.c_str());
  return status;
}
