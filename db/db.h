//===- db/db.h - Catalogue database access over ODBC 3 --------------------===//
//
// A thin layer over one ODBC connection (CDatabase) and the statements run on
// it (CStatement), used to read the archive catalogue.
//
// Error contract: nothing here throws. Operations that answer with a status
// return 0 for success or one of the catalogue status codes below, and store
// the same value in the object's status; the object keeps a readable error
// text of its last failure beside it. The binding operations answer 1 (bound)
// or 0 (refused) and leave the reason in the statement's status and text.
// Catalogue status codes are not platform status codes: callers show them as
// numbers beside the error text, or as DbStatusText.
//
// Lifetime: a CDatabase must outlive the statements made on it. Disconnecting
// (or reconnecting) a CDatabase ends every statement handle on it; a statement
// notices and starts again without a handle, so it stays safe to use.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Status codes of the catalogue layer. 0 is success.
inline constexpr std::int32_t DBERR_MAX_BINDINGS = 1024;
inline constexpr std::int32_t DBERR_NO_DATA = 1025;
inline constexpr std::int32_t DBERR_NO_STATEMENT = 1026;
inline constexpr std::int32_t DBERR_CURSOR_STATE = 1027;
inline constexpr std::int32_t DBERR_DSN_NULL = 1028;
inline constexpr std::int32_t DBERR_HANDLE_NULL = 1029;
inline constexpr std::int32_t DBERR_MAX_PARAMS = 1030;
inline constexpr std::int32_t DBERR_GENERAL = 1031;
inline constexpr std::int32_t DBERR_EXCEPTION = 1032;
inline constexpr std::int32_t DBERR_SQL_SIZE = 1033;

/// The fixed short text of a catalogue status code ("No Data" for 1025);
/// "" for 0 and for numbers that are not catalogue codes.
const char *DbStatusText(std::int32_t Code);

/// Whether the product named \p DbmsName keeps the catalogue tables without a
/// schema in front: "MySQL", and the names the MySQL family's driver
/// ("MariaDB") and SQLite report here (exact, case matters). False for any
/// other name, null, "" and "UNKNOWN" included.
bool IsMySQLProduct(const char *DbmsName);

/// Length/indicator slot of a binding, as wide as the driver manager's
/// SQLLEN (64 bits here): the driver writes a value's length or SQL_NULL_DATA.
using DbLen = long;

/// Indicator value of a NULL column (SQL_NULL_DATA).
inline constexpr DbLen DB_NULL_DATA = -1;

/// Bindings per statement: numbers 1 to DB_MAX_BINDINGS - 1 are usable.
inline constexpr int DB_MAX_BINDINGS = 64;

/// One ODBC 3 connection: environment handle, connection handle, the product
/// name of the database behind it and its last failure. Not copied, not moved
/// (statements refer to it).
class CDatabase {
public:
  CDatabase() = default;
  ~CDatabase();
  CDatabase(const CDatabase &) = delete;
  CDatabase &operator=(const CDatabase &) = delete;

  /// Connects with a complete connection string, never prompting. Null or
  /// empty: 1028 and nothing else changes. An open connection is closed first.
  /// A product's own tuning of a new connection (SQLite: a small page cache)
  /// is applied where the driver takes it.
  std::int32_t connect(const char *ConnectionString);
  /// Closes the connection and releases both handles; always 0.
  std::int32_t disconnect();

  bool isConnected() const { return Connected; }
  /// The product name ("UNKNOWN" when unreadable, empty when not connected),
  /// copied into a buffer that the next call overwrites.
  const char *getDbmsName() const;
  /// True when the product behind the connection keeps the catalogue tables
  /// without a schema in front (IsMySQLProduct of its name); false when not
  /// connected or when the name was unreadable.
  bool isMySQL() const { return IsMySQLProduct(DbmsName); }
  bool isNotMySQL() const { return !isMySQL(); }
  /// "(0): No Error", "%d" (no text) or "(%d): %s", in a buffer that the next
  /// call on any CDatabase overwrites.
  const char *getErrorText() const;
  std::int32_t status() const { return Status; }

  /// Writes the first diagnostic record of an ODBC handle into \p Out (at
  /// most \p OutSize - 1 characters) as "(%s): [%d] %s" and returns 1031;
  /// other outcomes as listed in db.cpp (1025 without a record, 1029 for a
  /// null handle).
  static std::int32_t readDiagnostics(std::int16_t HandleType, void *Handle, char *Out,
                                      std::size_t OutSize);

  /// The ODBC connection handle (SQLHDBC), null when none. For tools and
  /// tests that need a connection attribute this layer does not offer.
  void *nativeHandle() const { return Dbc; }

  /// True when a forward-only query on this connection hands its rows over
  /// as the server sends them instead of reading its whole result first.
  /// Where the product's driver needs a setting for it (SQLite: StepAPI=1,
  /// MariaDB and MySQL: the "don't cache results" option), connect asks for
  /// it by adding it to the connection string and checks what the driver
  /// took (in the string it completes, or by a query of two rows whose count
  /// it must not know yet); when the driver refuses the string or does not
  /// stream, the connection is made as given and this says false. Other
  /// products: false.
  bool streamsResults() const { return Streams; }

  /// Starts a read transaction in which every later query on this
  /// connection sees the catalogue as of now, until endSnapshot:
  /// REPEATABLE READ on MariaDB, MySQL and PostgreSQL (a snapshot, taken at
  /// once), a read transaction holding SQLite's shared lock (writers wait),
  /// a manual transaction at the ODBC isolation level REPEATABLE READ
  /// elsewhere. 0, or the status of the failing step (its text in
  /// getErrorText); nothing stays begun then.
  std::int32_t beginSnapshot();
  /// Ends the read transaction of beginSnapshot (nothing was written); 0
  /// also when none is open. Statements on the connection must have closed
  /// their cursors.
  std::int32_t endSnapshot();
  bool inSnapshot() const { return Snapshot != TSnapshot::None; }

private:
  friend class CStatement;
  std::int32_t fail(const char *Prefix, std::int16_t HandleType, void *Handle);
  std::int32_t open(const char *ConnectionString);
  void askForStreaming(const char *ConnectionString);
  void applySessionSettings();
  bool probeStreams(const char *Probe);
  std::int32_t runText(const char *Text);

  enum class TSnapshot { None, Statements, Attributes };

  void *Env = nullptr;
  void *Dbc = nullptr;
  bool Connected = false;
  char DbmsName[32] = {};
  char ErrorText[1024] = {};
  std::int32_t Status = 0;
  bool Streams = false;
  bool DrainOnClose = false; // see StreamingSetting in db.cpp
  char Completed[1024] = {}; // the connection string as the driver completed it
  TSnapshot Snapshot = TSnapshot::None;
  unsigned long IsolationBefore = 0; // the level a manual transaction replaced
  // Counts connection handles released; statement handles allocated under an
  // earlier count were released with their connection.
  std::uint64_t Generation = 0;
};

/// The table prefix rule: the prefix put in front of every catalogue table
/// name in the queries on \p Db, "dbo." when its product isNotMySQL, else
/// empty.
inline const char *TablePrefixFor(const CDatabase &Db) { return Db.isNotMySQL() ? "dbo." : ""; }

/// One ODBC statement on a CDatabase. Column and parameter numbers count from
/// 1 in the order of the bind calls. Move-only; the length slots live on the
/// heap so that a move keeps the driver's pointers to them valid.
class CStatement {
public:
  explicit CStatement(CDatabase &Database);
  ~CStatement();
  CStatement(CStatement &&Other) noexcept;
  CStatement &operator=(CStatement &&Other) noexcept;
  CStatement(const CStatement &) = delete;
  CStatement &operator=(const CStatement &) = delete;

  /// Allocates the handle if there is none: 0, or the failing ODBC result.
  std::int32_t getStatement();
  /// Formats printf-style into 1024 bytes and executes the text directly:
  /// 1033 (nothing executed) when it needs 1024 characters or more.
  std::int32_t sql(const char *Format, ...) __attribute__((format(printf, 2, 3)));
  /// Executes \p Text directly; 1025 for an update or delete touching no row.
  std::int32_t execute(const char *Text, bool CommitAfter);
  /// Prepares \p Text (of any length) once for many executions, closing a
  /// cursor still open; parameters and column bindings stay with the
  /// statement.
  std::int32_t prepare(const char *Text);
  /// Executes the prepared statement with the parameters' current values:
  /// 1026 when nothing is prepared (or its connection was closed since).
  std::int32_t executePrepared();
  /// True while a prepared statement is ready on a live handle.
  bool isPrepared() { return liveHandle() && Prepared; }
  /// Binds a signed 64-bit integer input parameter.
  int paramBindBigInt(std::int64_t *Buffer);
  /// Binds a signed 32-bit integer input parameter.
  int paramBindLong(std::int32_t *Buffer);
  /// Binds a binary input parameter of \p Length bytes (0 to 16 and more).
  int paramBindBytes(void *Buffer, std::int32_t Length);
  /// The driver's row count of the last execution (-1: unknown); 0 on failure.
  std::int32_t rowCount();
  /// 0 for a row (in the bound buffers), 1025 after the last row.
  std::int32_t fetch();
  /// 0, 1026 without a handle, 1027 when the driver refuses (no cursor).
  std::int32_t closeCursor();
  std::int32_t commit();

  /// Drops every parameter binding (allocating the handle if needed); 0.
  std::int32_t resetParams();
  /// Drops every parameter binding and lets numbers 1 to \p Count - 1 be
  /// bound from now on (at least DB_MAX_BINDINGS - 1), for a query with a
  /// long list of values; 0.
  std::int32_t allowParams(int Count);
  int paramBind(std::int32_t Size, void *Buffer, std::int32_t Length, std::int16_t IoType,
                std::int16_t Digits, std::int16_t CType, std::int16_t SqlType);
  /// Binds a 16-byte binary input parameter.
  int paramBindBinary(void *Buffer16);

  /// Drops every column binding.
  std::int32_t bindReset();
  int bind(std::int16_t CType, void *Buffer, std::int32_t Length);
  int bindLong(std::int32_t *Buffer);
  int bindShort(std::int16_t *Buffer);
  /// Text of at most length - 1 characters and its terminator.
  int bindChar(char *Buffer, std::int32_t Length);
  int bindBinary(std::uint8_t *Buffer16);
  /// A binary column of at most \p Length bytes; indicator() gives its length.
  int bindBytes(std::uint8_t *Buffer, std::int32_t Length);

  /// Length/indicator of bound column \p Column as of the last fetch: the
  /// value's full length, or DB_NULL_DATA for NULL (buffer left unchanged).
  DbLen indicator(int Column) const;
  bool isNull(int Column) const { return indicator(Column) == DB_NULL_DATA; }

  const char *getErrorText() const { return ErrorText; }
  std::int32_t status() const { return Status; }
  int columnCount() const { return ColumnCount; }
  int paramCount() const { return ParamCount; }
  /// The ODBC statement handle (SQLHSTMT), null when none.
  void *nativeHandle() { return liveHandle(); }

private:
  struct Slots {
    // Grows only while no parameter is bound: the driver holds pointers.
    std::vector<DbLen> Param = std::vector<DbLen>(DB_MAX_BINDINGS);
    DbLen Column[DB_MAX_BINDINGS] = {};
    // Text columns' buffers, to keep every fetched text terminated.
    char *Text[DB_MAX_BINDINGS] = {};
    std::int32_t TextLength[DB_MAX_BINDINGS] = {}; // every column's buffer length
    std::int16_t ColumnType[DB_MAX_BINDINGS] = {};
    void *Buffer[DB_MAX_BINDINGS] = {};
  };
  void *liveHandle();
  void release() noexcept;
  void terminateTexts();
  void drain();
  std::int32_t fail(const char *Prefix);
  std::int32_t setStatus(std::int32_t Code) { return Status = Code; }

  CDatabase *Db;
  void *Stmt = nullptr;
  std::uint64_t StmtGeneration = 0;
  std::int32_t Status = 0;
  char ErrorText[1024] = {};
  std::int32_t RowCount = 0;
  int ParamCount = 0;
  int ColumnCount = 0;
  bool Prepared = false;
  std::unique_ptr<Slots> Lengths;
};
