//===- core/catalogue.cpp - Connecting to the archive catalogue ------------===//

#include "core/catalogue.h"

#include "core/settings.h"
#include "db/db.h"
#include "os/ini.h"

namespace {

// The two messages of a failed connect: its status, then the driver's text.
void SayFailure(TMessageSink &Sink, const char *Format, int32_t Code, const CDatabase &Db) {
  Sink.ShowMessage(MessageText(Format, Code));
  Say(Sink, "... %s", Db.getErrorText());
}

// The diagnostic connection leaves the table prefix empty whatever the
// product: it reads the tables by their bare names.
void ConnectDiagnostic(CDatabase &Db, CDatabase &Db2, TMessageSink &Sink) {
  Sink.ShowMessage("Trying dialog connect ...");
  // A second connection left from an earlier ordinary connect would be
  // used by the run against a different data source.
  Db2.disconnect();
  const int32_t Code = Db.connect(kDiagnosticConnection);
  if (Code != 0)
    SayFailure(Sink, "Error: connect to database? E=%d", Code, Db);
}

} // namespace

void ConnectByRules(TCatalogueConnection &Catalogue, const std::string &Dsn, bool WriteBack,
                    COsIni &Settings, TMessageSink &Sink) {
  CDatabase &Db = Catalogue.Db;
  CDatabase &Db2 = Catalogue.Db2;
  const std::string Connection = Dsn.empty() ? std::string(kBuiltInConnection) : Dsn;
  Catalogue.TablePrefix.clear();
  if (Connection == kDiagnosticValue) {
    ConnectDiagnostic(Db, Db2, Sink);
    return;
  }
  int32_t Code = Db.connect(Connection.c_str());
  if (Code != 0) {
    SayFailure(Sink, "Error: Cannot Connect to DataBase? E=%d", Code, Db);
    return;
  }
  Say(Sink, "Connected: DMBS=%s", Db.getDbmsName());
  Catalogue.TablePrefix = TablePrefixFor(Db);
  if (WriteBack)
    SetDsnSetting(Settings, Connection);
  Code = Db2.connect(Connection.c_str());
  if (Code == 0)
    Say(Sink, "Connected(2): DMBS=%s", Db2.getDbmsName());
  else
    SayFailure(Sink, "Error: Cannot Connect to DataBase? E=%d", Code, Db2);
}
