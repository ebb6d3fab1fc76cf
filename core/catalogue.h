//===- core/catalogue.h - Connecting to the archive catalogue ----*- C++ -*-===//
//
// The rules by which the window and the command line open their two
// catalogue connections and choose the table prefix. No Qt: each front end
// passes the way it shows a message.
//
// Nothing here throws or returns a status: the outcome is in the messages
// shown and in the connections themselves (test Db.isConnected()).
//
//===----------------------------------------------------------------------===//
#pragma once

#include "db/db.h"
#include "export/export.h"

#include <string>

class COsIni;

/// The connection string used when [Main] DSN is empty.
inline constexpr const char *kBuiltInConnection = "DSN=hvdb;UID=hv;PWD=xq;";
/// [Main] DSN value that selects the diagnostic connection (exact, upper case).
inline constexpr const char *kDiagnosticValue = "DIAG";
/// What the diagnostic connection connects with: the data source alone, so
/// that user and password come from its own definition.
inline constexpr const char *kDiagnosticConnection = "DSN=hvdb;";

/// The catalogue as a front end holds it: the connection for the volume list
/// and the objects (Db), the one for the properties (Db2), and the prefix of
/// the catalogue's tables, which only ConnectByRules sets.
struct TCatalogueConnection {
  CDatabase Db;
  CDatabase Db2;
  std::string TablePrefix;

  /// The catalogue as an export run uses it.
  TCatalogue ForRun() { return {Db, Db2, TablePrefix}; }
  /// Closes Db2, then Db.
  void Disconnect() {
    Db2.disconnect();
    Db.disconnect();
  }
};

/// Opens Db (and, for an ordinary connection, Db2) with the connection string
/// Dsn, the value of [Main] DSN or its stand-in: empty selects the built-in
/// string, "DIAG" the diagnostic connection. Sets TablePrefix: by the
/// product's name for an ordinary connection, empty for the diagnostic one.
/// After a successful ordinary connection of Db the string is written to
/// [Main] DSN of Settings when WriteBack is set. Connected and failure
/// messages go to Sink.
void ConnectByRules(TCatalogueConnection &Catalogue, const std::string &Dsn, bool WriteBack,
                    COsIni &Settings, TMessageSink &Sink);
