//===- bench/export/network_phase.cpp - The catalogue across a network ---===//

#include "bench/export/network_phase.h"

#include "bench/export/delay_proxy.h"
#include "db/db.h"

#include <cstdlib>
#include <cstring>

// An unset variable and a negative value both give 250 microseconds; text that is not a number
// gives 0, which turns the delay off.
int NetworkDelayMicroseconds() {
  const char *Text = std::getenv("HV_BENCH_DELAY_US");
  int Value = Text ? std::atoi(Text) : -1;
  return Value >= 0 ? Value : 250;
}

int ServerPort(CatalogueProduct Product) {
  const char *Name = Product == CatalogueProduct::MariaDB      ? "HV_MARIADB_PORT"
                     : Product == CatalogueProduct::PostgreSQL ? "HV_PG_PORT"
                                                               : nullptr;
  // Any other product, such as SQLite, has no variable to read, so its port is 0.
  const char *Text = Name ? std::getenv(Name) : nullptr;
  return Text ? std::atoi(Text) : 0;
}

// Attributes of the connection string take the place of the data source's.
std::string ThroughPort(const std::string &Conn, CatalogueProduct Product, int Port) {
  std::string Text = Conn;
  // The separator keeps the first added attribute apart from the last one already in the string.
  if (!Text.empty() && Text.back() != ';')
    Text += ';';
  if (Product == CatalogueProduct::PostgreSQL)
    Text += "Servername=127.0.0.1;Port=" + std::to_string(Port) + ";";
  else
    Text += "SERVER=127.0.0.1;PORT=" + std::to_string(Port) + ";";
  return Text;
}

bool RunThroughProxy(const std::string &Conn, CatalogueProduct Product,
                     bool (*Run)(const std::string &Conn, void *Context), void *Context,
                     uint64_t &RoundTrips) {
  int Port = ServerPort(Product);
  TDelayProxy Proxy;
  std::string Error;
  // A port of 0 ends the run here, before Run is called, and leaves RoundTrips as it was.
  if (Port <= 0 || !Proxy.Start(Port, std::chrono::microseconds(NetworkDelayMicroseconds()), Error))
    return false;
  bool Ok = Run(ThroughPort(Conn, Product, Proxy.Port()), Context);
  // The proxy's count is taken even when Run failed.
  RoundTrips = Proxy.RoundTrips();
  return Ok;
}

long long ServerCommands(CDatabase &Db) {
  CStatement Status(Db);
  if (Status.sql("SHOW GLOBAL STATUS WHERE Variable_name IN ('Questions','Com_stmt_prepare',"
                 "'Com_stmt_reset','Com_stmt_close')") != 0)
    return -1;
  char Name[64] = {}, Value[32] = {};
  Status.bindChar(Name, sizeof Name);
  Status.bindChar(Value, sizeof Value);
  long long Sum = 0;
  // The four counters are summed: for example 120 Questions, 10 preparations, 0 resets and 10
  // closings give 140.
  while (Status.fetch() == 0)
    Sum += std::atoll(Value);
  Status.closeCursor();
  return Sum - 1; // this query
}
