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

bool Succeeded(SQLRETURN Rc) { return Rc == SQL_SUCCESS || Rc == SQL_SUCCESS_WITH_INFO; }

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
std::int32_t ComposeFailure(char (&Field)[TextSize], const char *Prefix, SQLSMALLINT Type,
                            void *Handle) {
  int N = std::snprintf(Field, TextSize, "%s", Prefix);
  std::size_t Used = N < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(N), TextSize - 1);
  return CDatabase::readDiagnostics(Type, Handle, Field + Used, TextSize - Used);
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

const StreamingSetting *StreamingSettingFor(const char *Product) {
  for (const StreamingSetting &Row : StreamingSettings)
    if (std::strcmp(Row.Product, Product) == 0)
      return &Row;
  return nullptr;
}

// The value of KEY=value in a connection string (keys without regard to
// case), or null.
const char *SettingIn(const char *Text, const char *Key) {
  const std::size_t Length = std::strlen(Key);
  for (const char *At = Text; At && *At;) {
    while (*At == ';' || *At == ' ')
      ++At;
    if (strncasecmp(At, Key, Length) == 0 && At[Length] == '=')
      return At + Length + 1;
    At = std::strchr(At, ';');
  }
  return nullptr;
}

bool HasSetting(const char *Text, const char *Key, const char *Value) {
  const char *Found = SettingIn(Text, Key);
  const std::size_t Length = std::strlen(Value);
  return Found && std::strncmp(Found, Value, Length) == 0 &&
         (Found[Length] == ';' || Found[Length] == '\0');
}

// A number of the data source named by DSN= in the connection string, as
// its odbc.ini entry gives it; 0 when there is none.
unsigned long DataSourceNumber(const char *ConnectionString, const char *Key, const char *Alias) {
  const char *Dsn = SettingIn(ConnectionString, "DSN");
  if (!Dsn)
    return 0;
  std::string Name(Dsn, std::strcspn(Dsn, ";"));
  char Value[64] = {};
  for (const char *K : {Key, Alias})
    if (K && SQLGetPrivateProfileString(Name.c_str(), K, "", Value, sizeof Value, "odbc.ini") > 0)
      return std::strtoul(Value, nullptr, 10);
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

const SnapshotTexts &SnapshotTextsFor(const char *Product) {
  for (const SnapshotTexts &Row : Snapshots)
    if (std::strcmp(Row.Product, Product) == 0)
      return Row;
  return OtherProductSnapshot;
}

} // namespace

const char *DbStatusText(std::int32_t Code) {
  for (const CodeText &Row : StatusTexts)
    if (Row.Code == Code)
      return Row.Text;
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

std::int32_t CDatabase::readDiagnostics(std::int16_t HandleType, void *Handle, char *Out,
                                        std::size_t OutSize) {
  if (OutSize == 0)
    return Handle ? DBERR_GENERAL : DBERR_HANDLE_NULL;
  if (!Handle) {
    std::snprintf(Out, OutSize, "%s", "SQL: Invalid Handle (NULL)");
    return DBERR_HANDLE_NULL;
  }
  Out[0] = '\0';
  SQLCHAR State[SQL_SQLSTATE_SIZE + 1] = {};
  SQLINTEGER Native = 0;
  SQLCHAR Message[1040] = {};
  SQLSMALLINT MessageLength = 0;
  SQLRETURN Rc = SQLGetDiagRec(HandleType, Handle,
                               1, // only the first record
                               State, &Native, Message, sizeof Message, &MessageLength);
  if (Succeeded(Rc)) {
    // A driver's text may run over several lines; a failure is one line.
    std::string Text(reinterpret_cast<char *>(Message));
    OneLineText(Text);
    std::snprintf(Out, OutSize, "(%s): [%d] %s", reinterpret_cast<char *>(State),
                  static_cast<int>(Native), Text.c_str());
    return DBERR_GENERAL;
  }
  DiagOutcome Outcome = OtherDiagOutcome;
  for (const DiagOutcome &Row : DiagOutcomes)
    if (Row.Result == Rc)
      Outcome = Row;
  std::snprintf(Out, OutSize, "%s", Outcome.Text);
  return Outcome.Code;
}

std::int32_t CDatabase::fail(const char *Prefix, std::int16_t HandleType, void *Handle) {
  return Status = ComposeFailure(ErrorText, Prefix, HandleType, Handle);
}

std::int32_t CDatabase::connect(const char *ConnectionString) {
  if (!ConnectionString || !*ConnectionString)
    return Status = DBERR_DSN_NULL;
  if (std::int32_t Code = open(ConnectionString))
    return Code;
  askForStreaming(ConnectionString);
  if (Status == 0)
    applySessionSettings();
  return Status;
}

// Runs the product's statements for a new connection. They only tune it: a
// driver that refuses one leaves the connection as it was.
void CDatabase::applySessionSettings() {
  for (const SessionSetting &Row : SessionSettings) {
    if (std::strcmp(Row.Product, DbmsName) != 0)
      continue;
    SQLHANDLE Stmt = SQL_NULL_HANDLE;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt)))
      continue;
    SQLExecDirect(Stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(Row.Text)), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
  }
}

std::int32_t CDatabase::open(const char *ConnectionString) {
  if (Env)
    disconnect();

  SQLHANDLE NewEnv = SQL_NULL_HANDLE;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &NewEnv)))
    return fail("connect:SQLAllocHandle: ", SQL_HANDLE_ENV, nullptr);
  Env = NewEnv;
  if (!Succeeded(
          SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
    return fail("SQLSetEnvAttr: ", SQL_HANDLE_ENV, Env);
  SQLHANDLE NewDbc = SQL_NULL_HANDLE;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, Env, &NewDbc)))
    return fail("SQLAllocateHandle: ", SQL_HANDLE_ENV, Env);
  Dbc = NewDbc;
  // A server that does not answer must not hold the window for long.
  SQLSetConnectAttr(Dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);

  SQLSMALLINT CompletedLength = 0;
  std::memset(Completed, 0, sizeof Completed);
  SQLRETURN Rc = SQLDriverConnect(Dbc,
                                  nullptr, // no window: never prompt
                                  reinterpret_cast<SQLCHAR *>(const_cast<char *>(ConnectionString)),
                                  SQL_NTS, reinterpret_cast<SQLCHAR *>(Completed),
                                  sizeof Completed - 1, &CompletedLength, SQL_DRIVER_NOPROMPT);
  if (!Succeeded(Rc))
    return fail("connect:SQLDriverConnect", SQL_HANDLE_DBC, Dbc);
  Connected = true;

  SQLSMALLINT NameLength = 0;
  if (!Succeeded(SQLGetInfo(Dbc, SQL_DBMS_NAME, DbmsName, sizeof DbmsName, &NameLength)))
    std::snprintf(DbmsName, sizeof DbmsName, "%s", "UNKNOWN");
  DbmsName[sizeof DbmsName - 1] = '\0';
  ErrorText[0] = '\0';
  return Status = 0;
}

// Connects again with the product's setting for results that stream added
// to the string, unless the driver already reports it. A string the driver
// refuses so leaves the connection as it was asked for.
void CDatabase::askForStreaming(const char *ConnectionString) {
  const StreamingSetting *Setting = StreamingSettingFor(DbmsName);
  if (!Setting)
    return;
  if (Setting->Confirm && HasSetting(Completed, Setting->Key, Setting->Value)) {
    Streams = true;
    DrainOnClose = Setting->Drain;
    return;
  }
  std::string Value = Setting->Value;
  if (Setting->Flags) {
    // The option is one flag of a number: the others stay as given.
    unsigned long Given = 0;
    if (const char *Text = SettingIn(ConnectionString, Setting->Key))
      Given = std::strtoul(Text, nullptr, 10);
    else if (const char *Alias =
                 Setting->Alias ? SettingIn(ConnectionString, Setting->Alias) : nullptr)
      Given = std::strtoul(Alias, nullptr, 10);
    else
      Given = DataSourceNumber(ConnectionString, Setting->Key, Setting->Alias);
    Value = std::to_string(Given | std::strtoul(Setting->Value, nullptr, 10));
  }
  std::string Amended = ConnectionString;
  if (!Amended.empty() && Amended.back() != ';')
    Amended += ';';
  Amended += std::string(Setting->Key) + "=" + Value + ";";
  if (open(Amended.c_str()) == 0 &&
      (Setting->Confirm ? HasSetting(Completed, Setting->Key, Value.c_str())
                        : Setting->Probe && probeStreams(Setting->Probe))) {
    Streams = true;
    DrainOnClose = Setting->Drain;
    return;
  }
  open(ConnectionString);
}

// Whether the probe query's rows are still to come after its execution: a
// driver that has read the whole result counts its rows already.
bool CDatabase::probeStreams(const char *Probe) {
  SQLHANDLE Stmt = SQL_NULL_HANDLE;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt)))
    return false;
  SQLLEN Rows = -1;
  bool Streaming = Succeeded(SQLPrepare(
                       Stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(Probe)), SQL_NTS)) &&
                   Succeeded(SQLExecute(Stmt)) && Succeeded(SQLRowCount(Stmt, &Rows)) && Rows != 2;
  SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
  return Streaming;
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
std::int32_t CDatabase::runText(const char *Text) {
  SQLHANDLE Stmt = SQL_NULL_HANDLE;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt)))
    return fail("snapshot:SQLAllocHandle: ", SQL_HANDLE_DBC, Dbc);
  SQLRETURN Rc =
      SQLExecDirect(Stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(Text)), SQL_NTS);
  std::int32_t Code = 0;
  if (!Succeeded(Rc) && Rc != SQL_NO_DATA) {
    char Lead[160];
    std::snprintf(Lead, sizeof Lead, "snapshot:%.120s: ", Text);
    Code = fail(Lead, SQL_HANDLE_STMT, Stmt);
  } else {
    // A row read to its end, so that a driver that steps lets go of it.
    SQLSMALLINT Columns = 0;
    SQLNumResultCols(Stmt, &Columns);
    while (Columns > 0 && Succeeded(SQLFetch(Stmt)))
      ;
    SQLCloseCursor(Stmt);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
  return Status = Code;
}

std::int32_t CDatabase::beginSnapshot() {
  if (!Connected)
    return Status = DBERR_HANDLE_NULL;
  endSnapshot();
  const SnapshotTexts &Texts = SnapshotTextsFor(DbmsName);
  if (Texts.Attributes) {
    SQLULEN Level = 0;
    if (!Succeeded(SQLGetConnectAttr(Dbc, SQL_ATTR_TXN_ISOLATION, &Level, 0, nullptr)))
      Level = 0;
    if (!Succeeded(SQLSetConnectAttr(Dbc, SQL_ATTR_TXN_ISOLATION,
                                     reinterpret_cast<SQLPOINTER>(SQL_TXN_REPEATABLE_READ), 0)) ||
        !Succeeded(SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      return fail("snapshot:SQLSetConnectAttr: ", SQL_HANDLE_DBC, Dbc);
    Snapshot = TSnapshot::Attributes;
    IsolationBefore = Level;
  }
  for (const char *Text : Texts.Begin) {
    if (!Text)
      continue;
    if (runText(Text) != 0) {
      endSnapshot();
      return Status = DBERR_GENERAL;
    }
    if (Snapshot == TSnapshot::None)
      Snapshot = TSnapshot::Statements;
  }
  return Status = 0;
}

std::int32_t CDatabase::endSnapshot() {
  const TSnapshot Was = Snapshot;
  Snapshot = TSnapshot::None;
  if (!Connected || Was == TSnapshot::None)
    return 0;
  if (Was == TSnapshot::Attributes) {
    SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
    SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (IsolationBefore != 0)
      SQLSetConnectAttr(Dbc, SQL_ATTR_TXN_ISOLATION,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(IsolationBefore)), 0);
    return 0;
  }
  const SnapshotTexts &Texts = SnapshotTextsFor(DbmsName);
  char Saved[TextSize];
  std::memcpy(Saved, ErrorText, sizeof Saved);
  const std::int32_t Kept = Status;
  if (Texts.End)
    runText(Texts.End);
  // Ending is best effort: the run's own status stays.
  std::memcpy(ErrorText, Saved, sizeof Saved);
  Status = Kept;
  return 0;
}

const char *CDatabase::getDbmsName() const {
  static char Copy[sizeof DbmsName];
  std::memcpy(Copy, DbmsName, sizeof Copy);
  return Copy;
}

const char *CDatabase::getErrorText() const {
  static char Text[TextSize];
  if (Status == 0)
    std::snprintf(Text, sizeof Text, "%s", "(0): No Error");
  else if (!ErrorText[0])
    std::snprintf(Text, sizeof Text, "%d", static_cast<int>(Status));
  else {
    int N = std::snprintf(Text, sizeof Text, "(%d): ", static_cast<int>(Status));
    std::size_t Room = sizeof Text - 1 - static_cast<std::size_t>(N);
    std::size_t Length = std::min(std::strlen(ErrorText), Room);
    std::memcpy(Text + N, ErrorText, Length); // cut to the buffer
    Text[N + Length] = '\0';
  }
  return Text;
}

//===----------------------------------------------------------------------===//
// CStatement
//===----------------------------------------------------------------------===//

CStatement::CStatement(CDatabase &Database) : Db(&Database), Lengths(std::make_unique<Slots>()) {}

CStatement::~CStatement() { release(); }

CStatement::CStatement(CStatement &&Other) noexcept
    : Db(Other.Db), Stmt(std::exchange(Other.Stmt, nullptr)), StmtGeneration(Other.StmtGeneration),
      Status(Other.Status), RowCount(std::exchange(Other.RowCount, 0)),
      ParamCount(std::exchange(Other.ParamCount, 0)),
      ColumnCount(std::exchange(Other.ColumnCount, 0)),
      Prepared(std::exchange(Other.Prepared, false)), Lengths(std::move(Other.Lengths)) {
  std::memcpy(ErrorText, Other.ErrorText, sizeof ErrorText);
}

CStatement &CStatement::operator=(CStatement &&Other) noexcept {
  if (this != &Other) {
    release();
    Db = Other.Db;
    Stmt = std::exchange(Other.Stmt, nullptr);
    StmtGeneration = Other.StmtGeneration;
    Status = Other.Status;
    RowCount = std::exchange(Other.RowCount, 0);
    ParamCount = std::exchange(Other.ParamCount, 0);
    ColumnCount = std::exchange(Other.ColumnCount, 0);
    Prepared = std::exchange(Other.Prepared, false);
    Lengths = std::move(Other.Lengths);
    std::memcpy(ErrorText, Other.ErrorText, sizeof ErrorText);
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

std::int32_t CStatement::fail(const char *Prefix) {
  char Lead[64];
  std::snprintf(Lead, sizeof Lead, "%s: ", Prefix);
  return Status = ComposeFailure(ErrorText, Lead, SQL_HANDLE_STMT, liveHandle());
}

std::int32_t CStatement::getStatement() {
  if (liveHandle())
    return 0;
  SQLHANDLE NewStmt = SQL_NULL_HANDLE;
  SQLRETURN Rc = SQLAllocHandle(SQL_HANDLE_STMT, Db ? Db->Dbc : nullptr, &NewStmt);
  if (!Succeeded(Rc))
    return Rc;
  Stmt = NewStmt;
  StmtGeneration = Db->Generation;
  if (!Lengths)
    Lengths = std::make_unique<Slots>();
  return 0;
}

std::int32_t CStatement::sql(const char *Format, ...) {
  char Text[TextSize];
  va_list Args;
  va_start(Args, Format);
  int Length = std::vsnprintf(Text, sizeof Text, Format, Args);
  va_end(Args);
  if (Length < 0) {
    std::snprintf(ErrorText, sizeof ErrorText, "%s", "sql:EXCEPTION");
    return setStatus(DBERR_EXCEPTION);
  }
  if (static_cast<std::size_t>(Length) >= sizeof Text) {
    std::snprintf(ErrorText, sizeof ErrorText, "sql:MAX_SQL_SIZE exceeded = %d", Length);
    return setStatus(DBERR_SQL_SIZE);
  }
  return execute(Text, false);
}

std::int32_t CStatement::execute(const char *Text, bool CommitAfter) {
  RowCount = 0;
  if (getStatement() != 0)
    return fail("execute:getStatement");
  Prepared = false; // a direct execution replaces what was prepared
  SQLRETURN Rc =
      SQLExecDirect(Stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(Text)), SQL_NTS);
  if (Rc == SQL_NO_DATA)
    return setStatus(DBERR_NO_DATA); // update or delete touched no row
  if (!Succeeded(Rc))
    return fail("execute:SQLExecDirect");
  rowCount();
  if (CommitAfter)
    commit();
  ErrorText[0] = '\0';
  return setStatus(0);
}

std::int32_t CStatement::prepare(const char *Text) {
  RowCount = 0;
  Prepared = false;
  if (getStatement() != 0)
    return fail("prepare:getStatement");
  SQLFreeStmt(Stmt, SQL_CLOSE); // a cursor still open would refuse it
  if (!Succeeded(SQLPrepare(Stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(Text)), SQL_NTS)))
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
  SQLRETURN Rc = SQLExecute(Stmt);
  if (Rc == SQL_NO_DATA)
    return setStatus(DBERR_NO_DATA);
  if (!Succeeded(Rc))
    return fail("executePrepared:SQLExecute");
  ErrorText[0] = '\0';
  return setStatus(0);
}

std::int32_t CStatement::rowCount() {
  SQLLEN Count = 0;
  if (!Succeeded(SQLRowCount(liveHandle(), &Count))) {
    fail("rowCount:SQLRowCount");
    return 0;
  }
  ErrorText[0] = '\0';
  Status = 0;
  return RowCount = static_cast<std::int32_t>(Count);
}

std::int32_t CStatement::fetch() {
  SQLRETURN Rc = SQLFetch(liveHandle());
  if (Rc == SQL_NO_DATA) {
    std::snprintf(ErrorText, sizeof ErrorText, "%s", "fetch:No Data");
    return setStatus(DBERR_NO_DATA);
  }
  if (!Succeeded(Rc))
    return fail("fetch:SQLFetch");
  terminateTexts();
  ErrorText[0] = '\0';
  return setStatus(0);
}

// A text cut to its buffer must still end in a terminator: some drivers
// (MariaDB's) fill the whole buffer when the value does not fit.
void CStatement::terminateTexts() {
  for (int N = 1; N <= ColumnCount; ++N) {
    char *Text = Lengths->Text[N];
    DbLen Length = Lengths->Column[N];
    if (!Text || Length == SQL_NULL_DATA)
      continue;
    DbLen Last = Lengths->TextLength[N] - 1;
    Text[Length >= 0 && Length < Last ? Length : Last] = '\0';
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
  for (int N = 1; N <= ColumnCount; ++N)
    SQLBindCol(Stmt, static_cast<SQLUSMALLINT>(N), Lengths->ColumnType[N], Lengths->Buffer[N],
               Lengths->TextLength[N], &Lengths->Column[N]);
}

std::int32_t CStatement::commit() {
  void *Dbc = Db ? Db->Dbc : nullptr;
  if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT)))
    return Status = ComposeFailure(ErrorText, "commit:SQLEndTran: ", SQL_HANDLE_DBC, Dbc);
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

std::int32_t CStatement::allowParams(int Count) {
  resetParams();
  if (Lengths && Count > static_cast<int>(Lengths->Param.size()))
    Lengths->Param.resize(static_cast<std::size_t>(Count));
  return setStatus(0);
}

int CStatement::paramBind(std::int32_t Size, void *Buffer, std::int32_t Length, std::int16_t IoType,
                          std::int16_t Digits, std::int16_t CType, std::int16_t SqlType) {
  if (!liveHandle()) {
    std::snprintf(ErrorText, sizeof ErrorText, "%s", "parambind:NULL Statement Handle");
    setStatus(DBERR_HANDLE_NULL);
    return 0;
  }
  int N = ParamCount + 1;
  const int Limit = static_cast<int>(Lengths->Param.size());
  if (N >= Limit) {
    std::snprintf(ErrorText, sizeof ErrorText, "parambind: Max Bindings exceded: %d", Limit);
    setStatus(DBERR_MAX_PARAMS);
    return 0;
  }
  SQLLEN &Slot = Lengths->Param[N];
  Slot = SqlType == SQL_CHAR ? SQL_NTS : Size;
  SQLRETURN Rc = SQLBindParameter(Stmt, static_cast<SQLUSMALLINT>(N), IoType, CType, SqlType,
                                  static_cast<SQLULEN>(Size), // column size
                                  Digits, Buffer, Length, &Slot);
  if (!Succeeded(Rc)) {
    fail("paramBind:SQLBindParameter");
    return 0;
  }
  ParamCount = N;
  ErrorText[0] = '\0';
  setStatus(0);
  return 1;
}

int CStatement::paramBindBigInt(std::int64_t *Buffer) {
  return paramBind(0, Buffer, 0, SQL_PARAM_INPUT, 0, SQL_C_SBIGINT, SQL_BIGINT);
}

int CStatement::paramBindLong(std::int32_t *Buffer) {
  return paramBind(0, Buffer, 0, SQL_PARAM_INPUT, 0, SQL_C_SLONG, SQL_INTEGER);
}

int CStatement::paramBindBytes(void *Buffer, std::int32_t Length) {
  return paramBind(Length, Buffer, Length, SQL_PARAM_INPUT, 0, SQL_C_BINARY, SQL_BINARY);
}

int CStatement::paramBindBinary(void *Buffer16) {
  return paramBind(16, Buffer16, 16, SQL_PARAM_INPUT, 0, SQL_C_BINARY, SQL_BINARY);
}

std::int32_t CStatement::bindReset() {
  if (!Succeeded(SQLFreeStmt(liveHandle(), SQL_UNBIND)))
    return fail("(bin)reset:SQLFreeStmt");
  ColumnCount = 0;
  return setStatus(0);
}

int CStatement::bind(std::int16_t CType, void *Buffer, std::int32_t Length) {
  int N = ColumnCount + 1;
  if (N >= DB_MAX_BINDINGS) {
    setStatus(DBERR_MAX_BINDINGS);
    return 0;
  }
  if (!Lengths)
    Lengths = std::make_unique<Slots>();
  SQLLEN &Slot = Lengths->Column[N];
  Slot = 0;
  bool Text = CType == SQL_C_CHAR && Buffer && Length > 0;
  Lengths->Text[N] = Text ? static_cast<char *>(Buffer) : nullptr;
  Lengths->TextLength[N] = Length;
  Lengths->ColumnType[N] = CType;
  Lengths->Buffer[N] = Buffer;
  SQLRETURN Rc =
      SQLBindCol(liveHandle(), static_cast<SQLUSMALLINT>(N), CType, Buffer, Length, &Slot);
  if (!Succeeded(Rc)) {
    fail("bind:SQLBindCol");
    return 0;
  }
  ColumnCount = N;
  setStatus(0);
  return 1;
}

int CStatement::bindLong(std::int32_t *Buffer) { return bind(SQL_C_SLONG, Buffer, 0); }
int CStatement::bindShort(std::int16_t *Buffer) { return bind(SQL_C_SSHORT, Buffer, 0); }
int CStatement::bindChar(char *Buffer, std::int32_t Length) {
  return bind(SQL_C_CHAR, Buffer, Length);
}
int CStatement::bindBinary(std::uint8_t *Buffer16) { return bind(SQL_C_BINARY, Buffer16, 16); }
int CStatement::bindBytes(std::uint8_t *Buffer, std::int32_t Length) {
  return bind(SQL_C_BINARY, Buffer, Length);
}

DbLen CStatement::indicator(int Column) const {
  if (!Lengths || Column < 1 || Column > ColumnCount)
    return 0;
  return Lengths->Column[Column];
}
