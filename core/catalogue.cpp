//===- core/catalogue.cpp - Connecting to the archive catalogue ------------===//

#include "core/catalogue.h"

#include "db/db.h"
#include "os/ini.h"

#include <cstdio>

namespace {

// printf of one value into a message, kept whole however long the driver's
// text is.
template <typename T> std::string Text(const char *Format, T Value) {
  const int Length = std::snprintf(nullptr, 0, Format, Value);
  if (Length < 0)
    return std::string(" ... FMT=") + Format;
  std::string Out(size_t(Length) + 1, '\0');
  std::snprintf(Out.data(), Out.size(), Format, Value);
  Out.resize(size_t(Length));
  return Out;
}

// The two messages of a failed connect: its status, then the driver's text.
void SayFailure(const TSay &Say, const char *Format, int32_t Code, const CDatabase &Db) {
  Say(Text(Format, Code));
  Say(Text("... %s", Db.getErrorText()));
}

// The diagnostic connection leaves the table prefix empty whatever the
// product: it reads the tables by their bare names.
void ConnectDiagnostic(CDatabase &Db, CDatabase &Db2, const TSay &Say) {
  Say("Trying dialog connect ...");
  // A second connection left from an earlier ordinary connect would be
  // used by the run against a different data source.
  Db2.disconnect();
  const int32_t Code = Db.connect(DiagnosticConnection);
  if (Code != 0)
    SayFailure(Say, "Error: connect to database? E=%d", Code, Db);
}

} // namespace

void ConnectCatalogue(TCatalogueConnection &Catalogue, const std::string &Dsn, bool WriteBack,
                      COsIni &Settings, const TSay &Say) {
  CDatabase &Db = Catalogue.Db;
  CDatabase &Db2 = Catalogue.Db2;
  const std::string Connection = Dsn.empty() ? std::string(BuiltInConnection) : Dsn;
  Catalogue.TablePrefix.clear();
  if (Connection == DiagnosticValue) {
    ConnectDiagnostic(Db, Db2, Say);
    return;
  }
  int32_t Code = Db.connect(Connection.c_str());
  if (Code != 0) {
    SayFailure(Say, "Error: Cannot Connect to DataBase? E=%d", Code, Db);
    return;
  }
  Say(Text("Connected: DMBS=%s", Db.getDbmsName()));
  Catalogue.TablePrefix = TablePrefixFor(Db.getDbmsName());
  if (WriteBack)
    Settings.Set("Main", "DSN", Connection.c_str());
  Code = Db2.connect(Connection.c_str());
  if (Code == 0)
    Say(Text("Connected(2): DMBS=%s", Db2.getDbmsName()));
  else
    SayFailure(Say, "Error: Cannot Connect to DataBase? E=%d", Code, Db2);
}
