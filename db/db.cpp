//===- db/db.cpp - ODBC connection and statement wrappers -----------------===//
//
// Every ODBC call is tested by Succeeded(): SQL_SUCCESS and
// SQL_SUCCESS_WITH_INFO count as success, anything else (SQL_INVALID_HANDLE
// included) as failure. The few results with a meaning of their own
// (SQL_NO_DATA after the last row or from an update touching no row) are
// tested before it.
//
//===----------------------------------------------------------------------===//
#include "db/db.h"

#include "os/text.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

static_assert(std::is_same_v<DbLen, SQLLEN>, "length slots must be SQLLEN");
static_assert(DB_NULL_DATA == SQL_NULL_DATA);

namespace {

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

struct CodeText {
  std::int32_t Code;
  const char *Text;
};

constexpr CodeText StatusTexts[] = {
    {DBERR_MAX_BINDINGS, "Max Bindings Exceeded (64)"},
    {DBERR_NO_DATA, "No Data"},
    {DBERR_NO_STATEMENT, "No Statement Handle"},
    {DBERR_CURSOR_STATE, "Bad Cursor State"},
    {DBERR_DSN_NULL, "DSN NULL"},
    {DBERR_HANDLE_NULL, "Handle NULL"},
    {DBERR_MAX_PARAMS, "Max Param Bindings Exceeded (64)"},
    {DBERR_GENERAL, "General Error"},
    {DBERR_EXCEPTION, "SQL exception"},
    {DBERR_SQL_SIZE, "Max SQL size exceeded (1024)"},
};

// What SQLGetDiagRec's own result means for the text and the code; a record
// that was read is formatted instead.
struct DiagOutcome {
  SQLRETURN Result;
  const char *Text;
  std::int32_t Code;
};

constexpr DiagOutcome DiagOutcomes[] = {
    {SQL_INVALID_HANDLE, "SQL: Invalid Handle", DBERR_GENERAL},
    {SQL_ERROR, "SQL: Negative Value", DBERR_GENERAL},
    {SQL_NO_DATA, "SQL: No Data", DBERR_NO_DATA},
};
constexpr DiagOutcome OtherDiagOutcome = {0, "SQL: SQLGetDiagRec() Failed!", DBERR_GENERAL};

// Products whose catalogue tables carry no schema prefix.
constexpr const char *UnprefixedProducts[] = {"MySQL", "MariaDB", "SQLite"};

constexpr std::size_t TextSize = 1024;

// Writes "prefix" then the diagnostics of the handle into a text field;
// returns the diagnostics' code.
std::int32_t ComposeFailure(char (&field)[TextSize], const char *prefix, SQLSMALLINT type,
                            void *handle) {
  int n = std::snprintf(field, TextSize, "%s", prefix);
  std::size_t used = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), TextSize - 1);
  return CDatabase::readDiagnostics(type, handle, field + used, TextSize - used);
}

// The driver setting that makes a product's forward-only results stream:
// the key and value added to the connection string, whether the driver's
// completed string shows it (Confirm), and whether the value is a flag to
// add to a number of flags (Flags; the number's other name is Alias).
// A driver that keeps a query it steps through open until its last row
// (Drain) holds its read until then, even after the cursor is closed: the
// rest of the rows are read off when the cursor closes.
// A driver whose completed string does not show its settings is asked
// with Probe, a query of two rows: one that already knows it has two rows
// before the first fetch has read its whole result.
struct StreamingSetting {
  const char *Product;
  const char *Key;
  const char *Value;
  const char *Alias;
  bool Confirm;
  bool Flags;
  bool Drain;
  const char *Probe;
};

// MariaDB Connector/ODBC: option flag 1048576 is "don't cache the result
// of a forward-only cursor". SQLite's driver steps through a query without
// parameters with StepAPI=1 instead of reading it whole first.
constexpr StreamingSetting StreamingSettings[] = {
    {"SQLite", "StepAPI", "1", nullptr, true, false, true, nullptr},
    {"MariaDB", "OPTIONS", "1048576", "OPTION", false, true, false, "SELECT 1 UNION ALL SELECT 2"},
    {"MySQL", "OPTIONS", "1048576", "OPTION", false, true, false, "SELECT 1 UNION ALL SELECT 2"},
};

// Statements a product's connection runs once connected. SQLite's page
// cache is its own per connection (2 MiB unless set); the catalogue is read
// in one ordered pass and by key, so a small cache serves as well, and the
// operating system's file cache holds the pages read.
struct SessionSetting {
  const char *Product;
  const char *Text;
};
constexpr SessionSetting SessionSettings[] = {
    {"SQLite", "PRAGMA cache_size=-512"},
};

const StreamingSetting *StreamingSettingFor(const char *product) {
  for (const StreamingSetting &row : StreamingSettings)
    if (std::strcmp(row.Product, product) == 0)
      return &row;
  return nullptr;
}

// The value of KEY=value in a connection string (keys without regard to
// case), or null.
const char *SettingIn(const char *text, const char *key) {
  const std::size_t length = std::strlen(key);
  for (const char *at = text; at && *at;) {
    while (*at == ';' || *at == ' ')
      ++at;
    if (strncasecmp(at, key, length) == 0 && at[length] == '=')
      return at + length + 1;
    at = std::strchr(at, ';');
  }
  return nullptr;
}

bool HasSetting(const char *text, const char *key, const char *value) {
  const char *found = SettingIn(text, key);
  const std::size_t length = std::strlen(value);
  return found && std::strncmp(found, value, length) == 0 &&
         (found[length] == ';' || found[length] == '\0');
}

// A number of the data source named by DSN= in the connection string, as
// its odbc.ini entry gives it; 0 when there is none.
unsigned long DataSourceNumber(const char *connectionString, const char *key, const char *alias) {
  const char *dsn = SettingIn(connectionString, "DSN");
  if (!dsn)
    return 0;
  std::string name(dsn, std::strcspn(dsn, ";"));
  char value[64] = {};
  for (const char *k : {key, alias})
    if (k && SQLGetPrivateProfileString(name.c_str(), k, "", value, sizeof value, "odbc.ini") > 0)
      return std::strtoul(value, nullptr, 10);
  return 0;
}

// How a product starts a read transaction that sees one moment, and ends
// it: with statements of its own (Begin, End), or the ODBC way (a manual
// transaction at the isolation level REPEATABLE READ, ended by the driver)
// followed by the Begin statements that make the product take its snapshot
// at once. Products not listed take the ODBC way alone.
struct SnapshotTexts {
  const char *Product;
  bool Attributes;
  const char *Begin[2];
  const char *End;
};

// MariaDB and MySQL take their snapshot with the START, SQLite its shared
// lock at the first read, PostgreSQL its snapshot at the first query (its
// driver runs every statement of a transaction in a savepoint of its own,
// so the transaction is the driver's).
constexpr SnapshotTexts Snapshots[] = {
    {"SQLite", false, {"BEGIN", "SELECT COUNT(*) FROM sqlite_master"}, "COMMIT"},
    {"MariaDB",
     false,
     {"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ",
      "START TRANSACTION WITH CONSISTENT SNAPSHOT"},
     "COMMIT"},
    {"MySQL",
     false,
     {"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ",
      "START TRANSACTION WITH CONSISTENT SNAPSHOT"},
     "COMMIT"},
    {"PostgreSQL", true, {"SELECT 1", nullptr}, nullptr},
};
constexpr SnapshotTexts OtherProductSnapshot = {"", true, {nullptr, nullptr}, nullptr};

const SnapshotTexts &SnapshotTextsFor(const char *product) {
  for (const SnapshotTexts &row : Snapshots)
    if (std::strcmp(row.Product, product) == 0)
      return row;
  return OtherProductSnapshot;
}

} // namespace

const char *DbStatusText(std::int32_t code) {
  for (const CodeText &row : StatusTexts)
    if (row.Code == code)
      return row.Text;
  return "";
}

bool IsMySQLProduct(const char *DbmsName) {
  if (DbmsName)
    for (const char *Name : UnprefixedProducts)
      if (std::strcmp(DbmsName, Name) == 0)
        return true;
  return false;
}

//===----------------------------------------------------------------------===//
// CDatabase
//===----------------------------------------------------------------------===//

CDatabase::~CDatabase() { disconnect(); }

std::int32_t CDatabase::readDiagnostics(std::int16_t handleType, void *handle, char *out,
                                        std::size_t outSize) {
  if (outSize == 0)
    return handle ? DBERR_GENERAL : DBERR_HANDLE_NULL;
  if (!handle) {
    std::snprintf(out, outSize, "%s", "SQL: Invalid Handle (NULL)");
    return DBERR_HANDLE_NULL;
  }
  out[0] = '\0';
  SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[1040] = {};
  SQLSMALLINT messageLength = 0;
  SQLRETURN rc = SQLGetDiagRec(handleType, handle,
                               1, // only the first record
                               state, &native, message, sizeof message, &messageLength);
  if (Succeeded(rc)) {
    // A driver's text may run over several lines; a failure is one line.
    std::string text(reinterpret_cast<char *>(message));
    OneLineText(text);
    std::snprintf(out, outSize, "(%s): [%d] %s", reinterpret_cast<char *>(state),
                  static_cast<int>(native), text.c_str());
    return DBERR_GENERAL;
  }
  DiagOutcome outcome = OtherDiagOutcome;
  for (const DiagOutcome &row : DiagOutcomes)
    if (row.Result == rc)
      outcome = row;
  std::snprintf(out, outSize, "%s", outcome.Text);
  return outcome.Code;
}

std::int32_t CDatabase::fail(const char *prefix, std::int16_t handleType, void *handle) {
  return Status = ComposeFailure(ErrorText, prefix, handleType, handle);
}

std::int32_t CDatabase::connect(const char *connectionString) {
  if (!connectionString || !*connectionString)
    return Status = DBERR_DSN_NULL;
  if (std::int32_t code = open(connectionString))
    return code;
  askForStreaming(connectionString);
  if (Status == 0)
    applySessionSettings();
  return Status;
}

// Runs the product's statements for a new connection. They only tune it: a
// driver that refuses one leaves the connection as it was.
void CDatabase::applySessionSettings() {
  for (const SessionSetting &row : SessionSettings) {
    if (std::strcmp(row.Product, DbmsName) != 0)
      continue;
    SQLHANDLE stmt = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &stmt)))
      continue;
    SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(row.Text)), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

std::int32_t CDatabase::open(const char *connectionString) {
  if (Env)
    disconnect();

  SQLHANDLE env = SQL_NULL_HANDLE;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    return fail("connect:SQLAllocHandle: ", SQL_HANDLE_ENV, nullptr);
  Env = env;
  if (!Succeeded(
          SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
    return fail("SQLSetEnvAttr: ", SQL_HANDLE_ENV, Env);
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, Env, &dbc)))
    return fail("SQLAllocateHandle: ", SQL_HANDLE_ENV, Env);
  Dbc = dbc;
  // A server that does not answer must not hold the window for long.
  SQLSetConnectAttr(Dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);

  SQLSMALLINT completedLength = 0;
  std::memset(Completed, 0, sizeof Completed);
  SQLRETURN rc = SQLDriverConnect(Dbc,
                                  nullptr, // no window: never prompt
                                  reinterpret_cast<SQLCHAR *>(const_cast<char *>(connectionString)),
                                  SQL_NTS, reinterpret_cast<SQLCHAR *>(Completed),
                                  sizeof Completed - 1, &completedLength, SQL_DRIVER_NOPROMPT);
  if (!Succeeded(rc))
    return fail("connect:SQLDriverConnect", SQL_HANDLE_DBC, Dbc);
  Connected = true;

  SQLSMALLINT nameLength = 0;
  if (!Succeeded(SQLGetInfo(Dbc, SQL_DBMS_NAME, DbmsName, sizeof DbmsName, &nameLength)))
    std::snprintf(DbmsName, sizeof DbmsName, "%s", "UNKNOWN");
  DbmsName[sizeof DbmsName - 1] = '\0';
  ErrorText[0] = '\0';
  return Status = 0;
}

// Connects again with the product's setting for results that stream added
// to the string, unless the driver already reports it. A string the driver
// refuses so leaves the connection as it was asked for.
void CDatabase::askForStreaming(const char *connectionString) {
  const StreamingSetting *setting = StreamingSettingFor(DbmsName);
  if (!setting)
    return;
  if (setting->Confirm && HasSetting(Completed, setting->Key, setting->Value)) {
    Streams = true;
    DrainOnClose = setting->Drain;
    return;
  }
  std::string value = setting->Value;
  if (setting->Flags) {
    // The option is one flag of a number: the others stay as given.
    unsigned long given = 0;
    if (const char *text = SettingIn(connectionString, setting->Key))
      given = std::strtoul(text, nullptr, 10);
    else if (const char *alias =
                 setting->Alias ? SettingIn(connectionString, setting->Alias) : nullptr)
      given = std::strtoul(alias, nullptr, 10);
    else
      given = DataSourceNumber(connectionString, setting->Key, setting->Alias);
    value = std::to_string(given | std::strtoul(setting->Value, nullptr, 10));
  }
  std::string amended = connectionString;
  if (!amended.empty() && amended.back() != ';')
    amended += ';';
  amended += std::string(setting->Key) + "=" + value + ";";
  if (open(amended.c_str()) == 0 &&
      (setting->Confirm ? HasSetting(Completed, setting->Key, value.c_str())
                        : setting->Probe && probeStreams(setting->Probe))) {
    Streams = true;
    DrainOnClose = setting->Drain;
    return;
  }
  open(connectionString);
}

// Whether the probe query's rows are still to come after its execution: a
// driver that has read the whole result counts its rows already.
bool CDatabase::probeStreams(const char *probe) {
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &stmt)))
    return false;
  SQLLEN rows = -1;
  bool streams = Succeeded(SQLPrepare(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(probe)),
                                      SQL_NTS)) &&
                 Succeeded(SQLExecute(stmt)) && Succeeded(SQLRowCount(stmt, &rows)) && rows != 2;
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return streams;
}

std::int32_t CDatabase::disconnect() {
  if (Dbc) {
    if (!Succeeded(SQLDisconnect(Dbc))) {
      // An open transaction keeps the connection; give it up and end it.
      SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
      SQLDisconnect(Dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    Dbc = nullptr;
    ++Generation; // the statements on it are gone with it
  }
  if (Env) {
    SQLFreeHandle(SQL_HANDLE_ENV, Env);
    Env = nullptr;
  }
  DbmsName[0] = '\0';
  Status = 0;
  Connected = false;
  Streams = false;
  DrainOnClose = false;
  Snapshot = TSnapshot::None;
  return 0;
}

// Runs one text on the connection on a statement of its own, reading any
// rows it gives to their end.
std::int32_t CDatabase::runText(const char *text) {
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &stmt)))
    return fail("snapshot:SQLAllocHandle: ", SQL_HANDLE_DBC, Dbc);
  SQLRETURN rc =
      SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS);
  std::int32_t code = 0;
  if (!Succeeded(rc) && rc != SQL_NO_DATA) {
    char lead[160];
    std::snprintf(lead, sizeof lead, "snapshot:%.120s: ", text);
    code = fail(lead, SQL_HANDLE_STMT, stmt);
  } else {
    // A row read to its end, so that a driver that steps lets go of it.
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    while (columns > 0 && Succeeded(SQLFetch(stmt)))
      ;
    SQLCloseCursor(stmt);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return Status = code;
}

std::int32_t CDatabase::beginSnapshot() {
  if (!Connected)
    return Status = DBERR_HANDLE_NULL;
  endSnapshot();
  const SnapshotTexts &texts = SnapshotTextsFor(DbmsName);
  if (texts.Attributes) {
    SQLULEN level = 0;
    if (!Succeeded(SQLGetConnectAttr(Dbc, SQL_ATTR_TXN_ISOLATION, &level, 0, nullptr)))
      level = 0;
    if (!Succeeded(SQLSetConnectAttr(Dbc, SQL_ATTR_TXN_ISOLATION,
                                     reinterpret_cast<SQLPOINTER>(SQL_TXN_REPEATABLE_READ), 0)) ||
        !Succeeded(SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      return fail("snapshot:SQLSetConnectAttr: ", SQL_HANDLE_DBC, Dbc);
    Snapshot = TSnapshot::Attributes;
    IsolationBefore = level;
  }
  for (const char *text : texts.Begin) {
    if (!text)
      continue;
    if (runText(text) != 0) {
      endSnapshot();
      return Status = DBERR_GENERAL;
    }
    if (Snapshot == TSnapshot::None)
      Snapshot = TSnapshot::Statements;
  }
  return Status = 0;
}

std::int32_t CDatabase::endSnapshot() {
  const TSnapshot was = Snapshot;
  Snapshot = TSnapshot::None;
  if (!Connected || was == TSnapshot::None)
    return 0;
  if (was == TSnapshot::Attributes) {
    SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
    SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (IsolationBefore != 0)
      SQLSetConnectAttr(Dbc, SQL_ATTR_TXN_ISOLATION,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(IsolationBefore)), 0);
    return 0;
  }
  const SnapshotTexts &texts = SnapshotTextsFor(DbmsName);
  char saved[TextSize];
  std::memcpy(saved, ErrorText, sizeof saved);
  const std::int32_t kept = Status;
  if (texts.End)
    runText(texts.End);
  // Ending is best effort: the run's own status stays.
  std::memcpy(ErrorText, saved, sizeof saved);
  Status = kept;
  return 0;
}

const char *CDatabase::getDbmsName() const {
  static char copy[sizeof DbmsName];
  std::memcpy(copy, DbmsName, sizeof copy);
  return copy;
}

const char *CDatabase::getErrorText() const {
  static char text[TextSize];
  if (Status == 0)
    std::snprintf(text, sizeof text, "%s", "(0): No Error");
  else if (!ErrorText[0])
    std::snprintf(text, sizeof text, "%d", static_cast<int>(Status));
  else {
    int n = std::snprintf(text, sizeof text, "(%d): ", static_cast<int>(Status));
    std::size_t room = sizeof text - 1 - static_cast<std::size_t>(n);
    std::size_t length = std::min(std::strlen(ErrorText), room);
    std::memcpy(text + n, ErrorText, length); // cut to the buffer
    text[n + length] = '\0';
  }
  return text;
}

//===----------------------------------------------------------------------===//
// CStatement
//===----------------------------------------------------------------------===//

CStatement::CStatement(CDatabase &db) : Db(&db), Lengths(std::make_unique<Slots>()) {}

CStatement::~CStatement() { release(); }

CStatement::CStatement(CStatement &&other) noexcept
    : Db(other.Db), Stmt(std::exchange(other.Stmt, nullptr)), StmtGeneration(other.StmtGeneration),
      Status(other.Status), RowCount(std::exchange(other.RowCount, 0)),
      ParamCount(std::exchange(other.ParamCount, 0)),
      ColumnCount(std::exchange(other.ColumnCount, 0)),
      Prepared(std::exchange(other.Prepared, false)), Lengths(std::move(other.Lengths)) {
  std::memcpy(ErrorText, other.ErrorText, sizeof ErrorText);
}

CStatement &CStatement::operator=(CStatement &&other) noexcept {
  if (this != &other) {
    release();
    Db = other.Db;
    Stmt = std::exchange(other.Stmt, nullptr);
    StmtGeneration = other.StmtGeneration;
    Status = other.Status;
    RowCount = std::exchange(other.RowCount, 0);
    ParamCount = std::exchange(other.ParamCount, 0);
    ColumnCount = std::exchange(other.ColumnCount, 0);
    Prepared = std::exchange(other.Prepared, false);
    Lengths = std::move(other.Lengths);
    std::memcpy(ErrorText, other.ErrorText, sizeof ErrorText);
  }
  return *this;
}

void CStatement::release() noexcept {
  if (liveHandle())
    SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
  Stmt = nullptr;
}

// The statement handle, or null when there is none or when its connection
// was closed since it was allocated (closing released it with the connection).
void *CStatement::liveHandle() {
  if (Stmt && (!Db || StmtGeneration != Db->Generation)) {
    Stmt = nullptr;
    ParamCount = 0;
    ColumnCount = 0;
    Prepared = false;
  }
  return Stmt;
}

std::int32_t CStatement::fail(const char *prefix) {
  char lead[64];
  std::snprintf(lead, sizeof lead, "%s: ", prefix);
  return Status = ComposeFailure(ErrorText, lead, SQL_HANDLE_STMT, liveHandle());
}

std::int32_t CStatement::getStatement() {
  if (liveHandle())
    return 0;
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, Db ? Db->Dbc : nullptr, &stmt);
  if (!Succeeded(rc))
    return rc;
  Stmt = stmt;
  StmtGeneration = Db->Generation;
  if (!Lengths)
    Lengths = std::make_unique<Slots>();
  return 0;
}

std::int32_t CStatement::sql(const char *format, ...) {
  char text[TextSize];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) {
    std::snprintf(ErrorText, sizeof ErrorText, "%s", "sql:EXCEPTION");
    return setStatus(DBERR_EXCEPTION);
  }
  if (static_cast<std::size_t>(length) >= sizeof text) {
    std::snprintf(ErrorText, sizeof ErrorText, "sql:MAX_SQL_SIZE exceeded = %d", length);
    return setStatus(DBERR_SQL_SIZE);
  }
  return execute(text, false);
}

std::int32_t CStatement::execute(const char *text, bool commitAfter) {
  RowCount = 0;
  if (getStatement() != 0)
    return fail("execute:getStatement");
  Prepared = false; // a direct execution replaces what was prepared
  SQLRETURN rc =
      SQLExecDirect(Stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS);
  if (rc == SQL_NO_DATA)
    return setStatus(DBERR_NO_DATA); // update or delete touched no row
  if (!Succeeded(rc))
    return fail("execute:SQLExecDirect");
  rowCount();
  if (commitAfter)
    commit();
  ErrorText[0] = '\0';
  return setStatus(0);
}

std::int32_t CStatement::prepare(const char *text) {
  RowCount = 0;
  Prepared = false;
  if (getStatement() != 0)
    return fail("prepare:getStatement");
  SQLFreeStmt(Stmt, SQL_CLOSE); // a cursor still open would refuse it
  if (!Succeeded(SQLPrepare(Stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS)))
    return fail("prepare:SQLPrepare");
  Prepared = true;
  ErrorText[0] = '\0';
  return setStatus(0);
}

std::int32_t CStatement::executePrepared() {
  RowCount = 0;
  if (!isPrepared()) {
    std::snprintf(ErrorText, sizeof ErrorText, "%s", "executePrepared:nothing prepared");
    return setStatus(DBERR_NO_STATEMENT);
  }
  SQLRETURN rc = SQLExecute(Stmt);
  if (rc == SQL_NO_DATA)
    return setStatus(DBERR_NO_DATA);
  if (!Succeeded(rc))
    return fail("executePrepared:SQLExecute");
  ErrorText[0] = '\0';
  return setStatus(0);
}

std::int32_t CStatement::rowCount() {
  SQLLEN count = 0;
  if (!Succeeded(SQLRowCount(liveHandle(), &count))) {
    fail("rowCount:SQLRowCount");
    return 0;
  }
  ErrorText[0] = '\0';
  Status = 0;
  return RowCount = static_cast<std::int32_t>(count);
}

std::int32_t CStatement::fetch() {
  SQLRETURN rc = SQLFetch(liveHandle());
  if (rc == SQL_NO_DATA) {
    std::snprintf(ErrorText, sizeof ErrorText, "%s", "fetch:No Data");
    return setStatus(DBERR_NO_DATA);
  }
  if (!Succeeded(rc))
    return fail("fetch:SQLFetch");
  terminateTexts();
  ErrorText[0] = '\0';
  return setStatus(0);
}

// A text cut to its buffer must still end in a terminator: some drivers
// (MariaDB's) fill the whole buffer when the value does not fit.
void CStatement::terminateTexts() {
  for (int n = 1; n <= ColumnCount; ++n) {
    char *text = Lengths->Text[n];
    DbLen length = Lengths->Column[n];
    if (!text || length == SQL_NULL_DATA)
      continue;
    DbLen last = Lengths->TextLength[n] - 1;
    text[length >= 0 && length < last ? length : last] = '\0';
  }
}

std::int32_t CStatement::closeCursor() {
  RowCount = 0;
  if (!liveHandle())
    return setStatus(DBERR_NO_STATEMENT);
  if (Db && Db->DrainOnClose)
    drain();
  if (!Succeeded(SQLCloseCursor(Stmt)))
    return setStatus(DBERR_CURSOR_STATE);
  return setStatus(0);
}

// Reads the rest of the rows without touching the bound buffers: the
// columns are unbound for it and bound again as they were.
void CStatement::drain() {
  SQLFreeStmt(Stmt, SQL_UNBIND);
  while (Succeeded(SQLFetch(Stmt)))
    ;
  for (int n = 1; n <= ColumnCount; ++n)
    SQLBindCol(Stmt, static_cast<SQLUSMALLINT>(n), Lengths->ColumnType[n], Lengths->Buffer[n],
               Lengths->TextLength[n], &Lengths->Column[n]);
}

std::int32_t CStatement::commit() {
  void *dbc = Db ? Db->Dbc : nullptr;
  if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)))
    return Status = ComposeFailure(ErrorText, "commit:SQLEndTran: ", SQL_HANDLE_DBC, dbc);
  ErrorText[0] = '\0';
  return setStatus(0);
}

std::int32_t CStatement::resetParams() {
  if (!liveHandle())
    getStatement();
  if (Stmt)
    SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  ParamCount = 0;
  return setStatus(0);
}

std::int32_t CStatement::allowParams(int count) {
  resetParams();
  if (Lengths && count > static_cast<int>(Lengths->Param.size()))
    Lengths->Param.resize(static_cast<std::size_t>(count));
  return setStatus(0);
}

int CStatement::paramBind(std::int32_t size, void *buffer, std::int32_t length, std::int16_t ioType,
                          std::int16_t digits, std::int16_t cType, std::int16_t sqlType) {
  if (!liveHandle()) {
    std::snprintf(ErrorText, sizeof ErrorText, "%s", "parambind:NULL Statement Handle");
    setStatus(DBERR_HANDLE_NULL);
    return 0;
  }
  int n = ParamCount + 1;
  const int limit = static_cast<int>(Lengths->Param.size());
  if (n >= limit) {
    std::snprintf(ErrorText, sizeof ErrorText, "parambind: Max Bindings exceded: %d", limit);
    setStatus(DBERR_MAX_PARAMS);
    return 0;
  }
  SQLLEN &slot = Lengths->Param[n];
  slot = sqlType == SQL_CHAR ? SQL_NTS : size;
  SQLRETURN rc = SQLBindParameter(Stmt, static_cast<SQLUSMALLINT>(n), ioType, cType, sqlType,
                                  static_cast<SQLULEN>(size), // column size
                                  digits, buffer, length, &slot);
  if (!Succeeded(rc)) {
    fail("paramBind:SQLBindParameter");
    return 0;
  }
  ParamCount = n;
  ErrorText[0] = '\0';
  setStatus(0);
  return 1;
}

int CStatement::paramBindBigInt(std::int64_t *buffer) {
  return paramBind(0, buffer, 0, SQL_PARAM_INPUT, 0, SQL_C_SBIGINT, SQL_BIGINT);
}

int CStatement::paramBindLong(std::int32_t *buffer) {
  return paramBind(0, buffer, 0, SQL_PARAM_INPUT, 0, SQL_C_SLONG, SQL_INTEGER);
}

int CStatement::paramBindBytes(void *buffer, std::int32_t length) {
  return paramBind(length, buffer, length, SQL_PARAM_INPUT, 0, SQL_C_BINARY, SQL_BINARY);
}

int CStatement::paramBindBinary(void *buffer16) {
  return paramBind(16, buffer16, 16, SQL_PARAM_INPUT, 0, SQL_C_BINARY, SQL_BINARY);
}

std::int32_t CStatement::bindReset() {
  if (!Succeeded(SQLFreeStmt(liveHandle(), SQL_UNBIND)))
    return fail("(bin)reset:SQLFreeStmt");
  ColumnCount = 0;
  return setStatus(0);
}

int CStatement::bind(std::int16_t cType, void *buffer, std::int32_t length) {
  int n = ColumnCount + 1;
  if (n >= DB_MAX_BINDINGS) {
    setStatus(DBERR_MAX_BINDINGS);
    return 0;
  }
  if (!Lengths)
    Lengths = std::make_unique<Slots>();
  SQLLEN &slot = Lengths->Column[n];
  slot = 0;
  bool text = cType == SQL_C_CHAR && buffer && length > 0;
  Lengths->Text[n] = text ? static_cast<char *>(buffer) : nullptr;
  Lengths->TextLength[n] = length;
  Lengths->ColumnType[n] = cType;
  Lengths->Buffer[n] = buffer;
  SQLRETURN rc =
      SQLBindCol(liveHandle(), static_cast<SQLUSMALLINT>(n), cType, buffer, length, &slot);
  if (!Succeeded(rc)) {
    fail("bind:SQLBindCol");
    return 0;
  }
  ColumnCount = n;
  setStatus(0);
  return 1;
}

int CStatement::bindLong(std::int32_t *buffer) { return bind(SQL_C_SLONG, buffer, 0); }
int CStatement::bindShort(std::int16_t *buffer) { return bind(SQL_C_SSHORT, buffer, 0); }
int CStatement::bindChar(char *buffer, std::int32_t length) {
  return bind(SQL_C_CHAR, buffer, length);
}
int CStatement::bindBinary(std::uint8_t *buffer16) { return bind(SQL_C_BINARY, buffer16, 16); }
int CStatement::bindBytes(std::uint8_t *buffer, std::int32_t length) {
  return bind(SQL_C_BINARY, buffer, length);
}

DbLen CStatement::indicator(int column) const {
  if (!Lengths || column < 1 || column > ColumnCount)
    return 0;
  return Lengths->Column[column];
}
