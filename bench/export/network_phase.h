//===- bench/export/network_phase.h - The catalogue across a network -----===//
//
// The export run with its catalogue server behind a delay proxy, and the
// server's own count of the commands it answered.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "tools/catalogue/catalogue_builder.h"

#include <cstdint>
#include <string>

/// The delay each way of the network phase: $HV_BENCH_DELAY_US
/// microseconds, 250 unless set.
int NetworkDelayMicroseconds();

/// The server's TCP port of a product's catalogue ($HV_MARIADB_PORT,
/// $HV_PG_PORT); 0 for a product without one.
int ServerPort(CatalogueProduct Product);

/// Conn aimed at Port on the loopback address instead of the server's own.
std::string ThroughPort(const std::string &Conn, CatalogueProduct Product, int Port);

/// Starts a delay proxy to the product's server, runs Run with the
/// connection string through it, and gives the round trips the proxy saw.
/// False when the proxy could not start or Run failed.
bool RunThroughProxy(const std::string &Conn, CatalogueProduct Product,
                     bool (*Run)(const std::string &Conn, void *Context), void *Context,
                     uint64_t &RoundTrips);

class CDatabase;

/// MariaDB's count of the commands it has answered, all sessions, read on
/// Db (connected before, so that its own setup is not counted): Questions
/// (statements and executions of prepared ones) with the preparations,
/// resets and closings of prepared statements; -1 when it cannot be read.
/// The query that reads it is not counted.
long long ServerCommands(CDatabase &Db);
