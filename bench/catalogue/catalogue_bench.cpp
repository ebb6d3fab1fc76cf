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

constexpr std::int32_t kPropertyNames[6] = {1029, 2048, 2049, 2068, 2075, 2093};
constexpr int kVolume = 1;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Since) {
  return std::chrono::duration<double>(Clock::now() - Since).count();
}

bool Build(const std::string &Conn, CatalogueProduct Product, int Objects) {
  CCatalogueBuilder Builder;
  std::vector<CatalogueObject> Rows;
  std::vector<CatalogueProperty> Properties;
  Rows.reserve(Objects);
  Properties.reserve(Objects * 6u);
  for (int I = 0; I < Objects; ++I) {
    ObjectKey Key = CatalogueKey(static_cast<std::uint64_t>(I));
    Rows.push_back({Key, kVolume, 8192, 1000 + I % 5000, I, static_cast<std::int16_t>(I % 1024),
                    1487766896 + I});
    for (std::int32_t Name : kPropertyNames)
      Properties.push_back(
          {Key, Name, "value " + std::to_string(Name) + " of " + std::to_string(I)});
  }
  const CatalogueVolume Volume[] = {{kVolume, 6, Objects, Objects, 1024, "D:\\HV\\V0001.RER"}};
  if (Builder.Open(Conn.c_str(), Product) || Builder.CreateTables() || Builder.AddVolumes(Volume) ||
      Builder.AddObjects(Rows) || Builder.AddProperties(Properties)) {
    std::fprintf(stderr, "%s: catalogue not built: %s\n", CatalogueProductName(Product),
                 Builder.ErrorText().c_str());
    return false;
  }
  return true;
}

// The export run's properties query, once per object.
bool Query(const std::string &Conn, CatalogueProduct Product, int Queries, int Objects) {
  CDatabase Db;
  if (Db.connect(Conn.c_str())) {
    std::fprintf(stderr, "%s: %s\n", CatalogueProductName(Product), Db.getErrorText());
    return false;
  }
  const char *Prefix = TablePrefixFor(Db);
  CStatement St(Db);
  std::int32_t NameId = 0;
  char Value[256];
  long Rows = 0;
  Clock::time_point Start = Clock::now();
  for (int I = 0; I < Queries; ++I) {
    ObjectKey Key = CatalogueKey(static_cast<std::uint64_t>(I % Objects));
    St.resetParams();
    St.paramBindBinary(Key.data());
    if (std::int32_t Rc =
            St.sql("SELECT otNameID,otValue FROM %shv_properties WHERE otKey=? ", Prefix)) {
      std::fprintf(stderr, "%s: E=%d %s\n", CatalogueProductName(Product), Rc, St.getErrorText());
      return false;
    }
    St.bindReset();
    St.bindLong(&NameId);
    St.bindChar(Value, sizeof Value);
    while (St.fetch() == 0)
      ++Rows;
    St.closeCursor();
  }
  double Elapsed = Seconds(Start);
  std::printf("%-10s %8d queries in %7.2f s: %9.0f queries/s (%ld property rows)\n",
              CatalogueProductName(Product), Queries, Elapsed, Queries / Elapsed, Rows);
  if (Rows != 6L * Queries) {
    std::fprintf(stderr, "%s: expected %ld property rows\n", CatalogueProductName(Product),
                 6L * Queries);
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  int Queries = argc > 1 ? std::atoi(argv[1]) : 100000;
  int Objects = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (Queries <= 0 || Objects <= 0) {
    std::fprintf(stderr, "usage: hv_bench_catalogue [queries [objects]]\n");
    return 2;
  }
  std::string SqlitePath = "/tmp/hv_bench_catalogue_" + std::to_string(getpid()) + ".sqlite";
  int Status = 0;
  for (CatalogueProduct Product :
       {CatalogueProduct::SQLite, CatalogueProduct::MariaDB, CatalogueProduct::PostgreSQL}) {
    std::optional<std::string> Conn = CatalogueConnectionString(Product, SqlitePath);
    if (!Conn) {
      std::printf("%-10s not configured (run scripts/db-servers start DIR; . DIR/env)\n",
                  CatalogueProductName(Product));
      continue;
    }
    Clock::time_point Start = Clock::now();
    if (!Build(*Conn, Product, Objects)) {
      Status = 1;
      continue;
    }
    std::printf("%-10s catalogue of %d objects x 6 properties built in %.1f s\n",
                CatalogueProductName(Product), Objects, Seconds(Start));
    if (!Query(*Conn, Product, Queries, Objects))
      Status = 1;
  }
  std::remove(SqlitePath.c_str());
  return Status;
}
