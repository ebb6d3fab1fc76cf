//===- os/status.cpp - Status codes, platform errors and their texts -----===//
#include "os/status.h"
#include "os/internal/host_error.h"
#include "os/internal/status_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// MapSystemError scans these rows in order and returns the first match, so several errors may
// share one status (80 and 183 both give 105).
struct MappingRow {
  uint32_t error; // Windows system error number
  Status status;
};

// Windows system errors that have a status code of their own.
constexpr MappingRow kMapping[] = {
    {0, 0},      // ERROR_SUCCESS
    {1, 38},     // ERROR_INVALID_FUNCTION
    {2, 101},    // ERROR_FILE_NOT_FOUND
    {3, 103},    // ERROR_PATH_NOT_FOUND
    {5, 104},    // ERROR_ACCESS_DENIED
    {6, 106},    // ERROR_INVALID_HANDLE
    {8, 112},    // ERROR_NOT_ENOUGH_MEMORY
    {21, 37},    // ERROR_NOT_READY
    {32, 107},   // ERROR_SHARING_VIOLATION
    {33, 123},   // ERROR_LOCK_VIOLATION
    {38, 122},   // ERROR_HANDLE_EOF
    {39, 111},   // ERROR_HANDLE_DISK_FULL
    {53, 110},   // ERROR_BAD_NETPATH
    {59, 36},    // ERROR_UNEXP_NET_ERR
    {64, 34},    // ERROR_NETNAME_DELETED
    {67, 160},   // ERROR_BAD_NET_NAME
    {80, 105},   // ERROR_FILE_EXISTS
    {85, 161},   // ERROR_ALREADY_ASSIGNED
    {86, 162},   // ERROR_INVALID_PASSWORD
    {87, 4},     // ERROR_INVALID_PARAMETER
    {112, 108},  // ERROR_DISK_FULL
    {122, 43},   // ERROR_INSUFFICIENT_BUFFER
    {123, 109},  // ERROR_INVALID_NAME
    {126, 126},  // ERROR_MOD_NOT_FOUND
    {127, 51},   // ERROR_PROC_NOT_FOUND
    {145, 113},  // ERROR_DIR_NOT_EMPTY
    {183, 105},  // ERROR_ALREADY_EXISTS
    {193, 31},   // ERROR_BAD_EXE_FORMAT
    {203, 154},  // ERROR_ENVVAR_NOT_FOUND
    {206, 147},  // ERROR_FILENAME_EXCED_RANGE
    {267, 134},  // ERROR_DIRECTORY
    {998, 116},  // ERROR_NOACCESS
    {999, 153},  // ERROR_SWAPERROR
    {1056, 150}, // ERROR_SERVICE_ALREADY_RUNNING
    {1060, 149}, // ERROR_SERVICE_DOES_NOT_EXIST
    {1063, 139}, // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
    {1064, 151}, // ERROR_EXCEPTION_IN_SERVICE
    {1069, 159}, // ERROR_SERVICE_LOGON_FAILED
    {1130, 45},  // ERROR_NOT_ENOUGH_SERVER_MEMORY
    {1165, 35},  // ERROR_DEVICE_REQUIRES_CLEANING
    {1200, 304}, // ERROR_BAD_DEVICE
    {1202, 303}, // ERROR_DEVICE_ALREADY_REMEMBERED
    {1222, 300}, // ERROR_NO_NETWORK
    {1314, 140}, // ERROR_PRIVILEGE_NOT_HELD
    {1326, 125}, // ERROR_LOGON_FAILURE
    {1392, 114}, // ERROR_FILE_CORRUPT
    {1393, 115}, // ERROR_DISK_CORRUPT
    {1450, 124}, // ERROR_NO_SYSTEM_RESOURCES
    {1813, 137}, // ERROR_RESOURCE_TYPE_NOT_FOUND
    {1920, 130}, // ERROR_CANT_ACCESS_FILE
    {2250, 305}, // ERROR_NOT_CONNECTED
    {2401, 302}, // ERROR_OPEN_FILES
};

// kTexts must stay in ascending code order with no duplicates. FixedText finds rows by binary
// search, so a row out of order may never be found.
struct TextRow {
  Status code;
  const char *text;
};

// Fixed message texts, sorted by code.
constexpr TextRow kTexts[] = {
    {1, "No memory"},
    {2, "Timeout"},
    {3, "Cmd not yet implemented"},
    {4, "Os: Invalid Parameter"},
    {5, "Os: No event handle"},
    {6, "Os: Thread block create"},
    {7, "Os: Thread block set"},
    {8, "Os: Thread block init"},
    {9, "Os: Thread create"},
    {10, "Os: Thread block invalid"},
    {11, "Os: Thread message status invalid"},
    {12, "Os: Not a directory"},
    {13, "Os: User cancel"},
    {14, "Os: User aborted!"},
    {15, "Os: PKZIP - Dictionary size"},
    {16, "Os: PKZIP - Invalid mode"},
    {17, "Os: PKZIP - Bad data"},
    {18, "Os: PKZIP - Abort"},
    {19, "Os: Cmd size exceeded"},
    {20, "Os: Email bad connect"},
    {21, "Os: Email remote address error"},
    {22, "Os: Email disconnect error"},
    {23, "Os: Email send error"},
    {24, "Os: Email TO addr"},
    {25, "Os: Email host"},
    {30, "Application exception"},
    {31, "Os: Bad execute format"},
    {32, "Os: Abort"},
    {33, "Os: Bad crc"},
    {34, "Os: Netname deleted"},
    {35, "Os: Device requires cleaning"},
    {36, "Os: Unexpected network error occurred"},
    {37, "Os: Device not ready"},
    {38, "Os: Invalid function"},
    {39, "Os: No media in device"},
    {40, "Os: Blank media"},
    {41, "Os: Bad magic"},
    {42, "Os: Header size"},
    {43, "Os: Buffer too small"},
    {44, "Os: Buffer not page aligned"},
    {45, "Os: Not enough server memory"},
    {46, "Os: Shutdown"},
    {47, "Os: Lzw abort compression on size"},
    {48, "Os: Service no start address"},
    {49, "Os: Service no stop address"},
    {50, "Os: Service entry exception"},
    {51, "Os: DLL entry not found"},
    {90, "Os: Registry key not found"},
    {91, "Os: Registry not open"},
    {92, "Os: No more registry items"},
    {100, "Os: Path name too long"},
    {101, "Os: File not found"},
    {102, "Os: Invalid file name"},
    {103, "Os: Path not found"},
    {104, "Os: Access denied"},
    {105, "Os: File already exists"},
    {106, "Os: File not opened"},
    {107, "Os: Share violation"},
    {108, "Os: Device is full"},
    {109, "Os: Invalid path name"},
    {110, "Os: Network path not found"},
    {111, "Os: Disk is full"},
    {112, "Os: No memory"},
    {113, "Os: Directory not empty"},
    {114, "Os: File is corrupt"},
    {115, "Os: Disk is corrupt"},
    {116, "Os: No access"},
    {117, "Os: File I/O read error"},
    {118, "Os: File I/O write error"},
    {119, "Os: File move size error"},
    {120, "Os: Directory already exists"},
    {121, "Os: File size null"},
    {122, "Os: File EOF"},
    {123, "Os: File lock violation"},
    {124, "Os: No system resources"},
    {125, "Os: System logon failure"},
    {126, "Os: Module not found"},
    {127, "Os: File compare failed"},
    {128, "Os: Invalid drive letter"},
    {129, "Os: Drive already mapped"},
    {130, "Os: Invalid device type"},
    {131, "Os: Media ID already set"},
    {132, "Os: Media ID invalid"},
    {133, "Os: No volume to archive"},
    {134, "Os: Directory not found"},
    {135, "Os: File not compressed"},
    {136, "Os: File corrupt compression"},
    {137, "Os: Resource type not found"},
    {138, "Os: Device off-line"},
    {139, "Os: Service start failed"},
    {140, "Os: Not privileged"},
    {141, "Os: Bad file version"},
    {142, "Os: File exception"},
    {143, "Os: Bad akey"},
    {144, "Os: NULL file name"},
    {145, "Os: Service Shutdown"},
    {146, "Os: backup needed"},
    {147, "Os: Directory or filename too long"},
    {148, "Os: Bad decompression size"},
    {149, "Os: Service does not exist"},
    {150, "Os: Service already running"},
    {151, "Os: Service exception"},
    {152, "Os: No backup devices"},
    {153, "Os: (SWAP) error during in page operation"},
    {154, "Os: System environment option not found"},
    {155, "Os: Not enough disk space"},
    {156, "Os: Device not found"},
    {158, "Os: Service not open"},
    {159, "Os: Service login failed!"},
    {160, "Os: Bad network name"},
    {161, "Os: Device name already in use"},
    {162, "Os: Invalid password"},
    {200, "Os: TIMEOUT"},
    {300, "Net: no network"},
    {301, "Net: connection failed"},
    {302, "Net: network files still open"},
    {303, "Net: already known"},
    {304, "Net: bad device name"},
    {305, "Net: not connected"},
    {400, "Os: MSSQL: Invalid type"},
    {7000, "Net: receive timeout"},
    {7001, "Net: not listening"},
    {7002, "Net: no memory"},
    {7003, "Net: not initialized"},
    {7004, "Net: gethostname() failed"},
    {7005, "Net: not a socket"},
    {7006, "Net: address in use"},
    {7007, "Net: no more sockets"},
    {7008, "Net: connection refused"},
    {7009, "Net: connection timeout"},
    {7010, "Net: network failure"},
    {7011, "Net: connection reset"},
    {7012, "Net: host not found"},
    {7013, "Net: connection aborted"},
    {7014, "Net: not connected"},
    {7015, "Net: unknown receiver error"},
    {7016, "Net: file open failure"},
    {7017, "Net: file early EOF"},
    {7018, "Net: file send error"},
    {7019, "Net: receiver error"},
    {7020, "Net: send error"},
    {7021, "Net: no data"},
    {7022, "Net: no network"},
    {8000, "SQL: NULL handle"},
    {8001, "SQL: Get diagrec failed"},
    {8002, "SQL: Invalid handle"},
    {8003, "SQL: Negative value"},
    {8004, "SQL: NO ERROR"},
    {8005, "SQL: SUCCESS WITH INFO"},
    {8006, "SQL: XXX unknown error"},
    {8007, "SQL: Exception"},
    {8008, "SQL: Script too big"},
    {8010, "SQL: XXX unknown error"},
    {8011, "SQL: General warning"},
    {8012, "SQL: No connection"},
    {8013, "SQL: Prepare syntax"},
    {8014, "SQL: General error"},
    {8015, "SQL: Memory allocation"},
    {8016, "SQL: Invalid pointer"},
    {8017, "SQL: Function sequence"},
    {8018, "SQL: Memory management"},
    {8019, "SQL: Handle limit"},
    {8020, "SQL: Invalid attribute"},
    {8021, "SQL: Feature not implemented"},
    {8022, "SQL: Connection timeout"},
    {8023, "SQL: Function unsupported"},
    {8024, "SQL: Data source not found"},
    {8025, "SQL: Driver not loaded"},
    {8026, "SQL: Driver alloc handle failed"},
    {8027, "SQL: Driver alloc handle failed"},
    {8028, "SQL: Server not running"},
    {8029, "SQL: No data source specified"},
    {8030, "SQL: Dialog failed"},
    {8031, "SQL: Load translation DLL failed"},
    {8032, "SQL: Data source name too long"},
    {8033, "SQL: Driver name too long"},
    {8034, "SQL: Driver keyword syntax error"},
    {8035, "SQL: Invalid DSN name"},
    {8036, "SQL: Corrupt data source"},
    {8037, "SQL: Constraint violation"},
    {8038, "SQL: Numeric value range"},
    {8039, "SQL: Invalid character value"},
    {8040, "SQL: Not valid user"},
    {8041, "SQL: Table already exists"},
    {8042, "SQL: Table not found"},
    {8043, "SQL: Index already exists"},
    {8044, "SQL: Index not found"},
    {8045, "SQL: Column not found"},
    {8046, "SQL: Server not available"},
    {8047, "SQL: Segment FULL"},
    {8048, "SQL: Number or string overflow"},
    {8049, "SQL: Lock confict"},
    {8050, "SQL: Invalid user/pass"},
    {8051, "SQL: Invalid cursor state"},
    {8052, "SQL: Wrong number of parameters"},
    {8053, "SQL: Invalid column number"},
    {8054, "SQL: Invalid string or buffer length"},
    {8055, "SQL: Error in row"},
    {8056, "SQL: Invalid connection"},
    {8057, "SQL: Log full"},
    {8058, "SQL: Transaction deadlock"},
    {8059, "SQL: Syntax unexpected token"},
    {8060, "SQL: Restricted attribute type"},
    {8061, "SQL: Stored procedure not found"},
    {8062, "SQL: Unclosed quotation mark"},
    {8063, "SQL: Column data mismatch"},
    {8064, "SQL: Bad field count or syntax"},
    {8100, "SQL: No data"},
    {8101, "SQL: No environment"},
    {8102, "SQL: Empty connect string"},
    {8103, "SQL: Set autocommitt failed"},
    {8104, "SQL: Set timeout failed"},
    {8105, "SQL: No statement handle"},
    {8106, "SQL: SQLGetInfo() failed"},
    {8107, "SQL: No transactions"},
    {8108, "SQL: No serializabel transactions"},
    {8109, "SQL: Serialize failed"},
    {8110, "SQL: Invalid string character"},
    {8111, "SQL: Next without first"},
    {8112, "SQL: No DB handle"},
    {8113, "SQL: Bad system ID"},
    {8114, "SQL: Invalid alloc ID"},
    {8115, "SQL: NULL pointer"},
    {8116, "SQL: ID out of range"},
    {8117, "SQL: Not connected"},
    {8130, "SQL: Bad direction"},
    {8131, "SQL: Key already exists"},
    {8132, "SQL: SELECT command denied to user for given table"},
};

// Size of threadText and of the scratch buffer that the host description goes into; snprintf cuts
// longer texts.
constexpr size_t kThreadTextSize = 256;
// Holds "%d, " in front of the longest description (a platform text of up
// to 255 characters).
constexpr size_t kLineTextSize = 288;

// Each thread has its own last error, so a failure on one thread never changes what OsLastError
// reports on another.
thread_local uint32_t lastPlatformError = 0;
// Result buffer of SystemErrorText and of DescribeStatus's class and unknown fallbacks. A returned
// pointer stays valid only until the next such call on the same thread.
thread_local char threadText[kThreadTextSize];
// StatusText formats range codes here, apart from threadText; the longest range text, such as
// "Brennic(UKN): 999", fits in 32 bytes.
thread_local char rangeText[32];
// StatusWithCode writes here, so the description it embeds, which may sit in threadText, is never
// the buffer being written.
thread_local char lineText[kLineTextSize];

// Component ranges whose texts are formatted from the offset in the range.
struct RangeRow {
  // Both bounds are inclusive, and the text shows the offset from first, so 2042 reads
  // "Brennic(UKN): 42".
  Status first, last;
  const char *format;
};
// Checked only after kTexts, so a fixed text for a code inside a range would win over the range
// format.
constexpr RangeRow kRanges[] = {
    {1000, 1999, "BTree(UKN): %d"},
    {2000, 2999, "Brennic(UKN): %d"},
};

// Tag classes with a formatted fallback. The payload is the number below the
// class byte (code & 0x00FFFFFF): masking with 0x0FFFFFFF would keep the class
// bits and show 0x0E000000 + 23 as 234881047 instead of 23.
struct ClassRow {
  // DescribeStatus reaches these rows only after StatusText and the platform class have not
  // matched; tag must equal Code & kClassMask exactly.
  Status tag;
  const char *format;
};
constexpr ClassRow kClassTexts[] = {
    {kSqlErrorClass, "Unknown SQL Error (%d)"},
    {kSocketErrorClass, "Unknown Socket Error (%d)"},
};

// Keeps bit 31 and bits 24 to 27 of a code. Bits 28 to 30 and the low 24 payload bits take no part
// in the class comparison.
constexpr Status kClassMask = static_cast<Status>(0x8F000000);

// Binary search over kTexts; codes that fall between rows, such as 26 or 157, give null.
const char *FixedText(Status Code) {
  auto Row = std::lower_bound(std::begin(kTexts), std::end(kTexts), Code,
                              [](const TextRow &R, Status C) { return R.code < C; });
  // lower_bound alone points at the next larger code, so the row counts only when its code equals
  // Code.
  return Row != std::end(kTexts) && Row->code == Code ? Row->text : nullptr;
}

// The host's description of a Windows error number, or null (host body).
const char *HostErrorDescription(uint32_t Error, char *Scratch, size_t Size);

} // namespace

uint32_t OsLastPlatformError() { return lastPlatformError; }

// Stores the raw platform number that OsLastError and MapSystemError(0xFFFFFFFF) read; the search
// functions record their not-found and no-more-files errors this way.
void OsSetLastPlatformError(uint32_t Error) { lastPlatformError = Error; }

Status MapSystemError(uint32_t Error) {
  // 0xFFFFFFFF stands for the calling thread's last platform error.
  if (Error == 0xFFFFFFFF)
    Error = lastPlatformError;
  // Linear scan of the mapping rows; error 0 maps to status 0.
  for (const MappingRow &Row : kMapping)
    if (Row.error == Error)
      return Row.status;
  // An error without a row keeps its number inside the platform class: 1500 becomes
  // kPlatformErrorClass + 1500, and DescribeStatus takes the low 24 bits back out as the error to
  // describe.
  return static_cast<Status>(static_cast<uint32_t>(kPlatformErrorClass) + Error);
}

// The status of this thread's last platform error; it is 0 until an error has been set on this
// thread, since 0 maps to 0.
Status OsLastError() { return MapSystemError(lastPlatformError); }

// Fixed texts are tried before ranges. A code in neither gives null, and DescribeStatus then tries
// the class fallbacks.
const char *StatusText(Status Code) {
  if (const char *Text = FixedText(Code))
    return Text;
  for (const RangeRow &Range : kRanges) {
    if (Code >= Range.first && Code <= Range.last) {
      // Range texts share rangeText, so a second call on the same thread replaces the first text.
      std::snprintf(rangeText, sizeof rangeText, Range.format, Code - Range.first);
      return rangeText;
    }
  }
  return nullptr;
}

const char *SystemErrorText(uint32_t Error) {
  // The error is printed signed, so 0x80000001 appears as -2147483647.
  int K = std::snprintf(threadText, kThreadTextSize, "NtError=%d, ", static_cast<int32_t>(Error));
  // Start is where the description begins. Clamping to 255 keeps it inside the buffer even if
  // snprintf reports a longer or a negative length.
  size_t Start = std::min(static_cast<size_t>(K), kThreadTextSize - 1);
  char Scratch[kThreadTextSize];
  // The host writes into Scratch, not threadText, because its result is copied in after the prefix
  // that threadText already holds.
  const char *Text = HostErrorDescription(Error, Scratch, sizeof Scratch);
  if (Text == nullptr || *Text == '\0')
    Text = "<<< FormatMessage Failed! >>>";
  // The description is cut to fit what is left of the 256 bytes after the prefix.
  std::snprintf(threadText + Start, kThreadTextSize - Start, "%s", Text);
  // Message texts may end in a line break; drop one LF and then one CR.
  size_t N = std::strlen(threadText);
  // The N > Start checks keep the prefix whole and trim only the description's own ending:
  // "text\r\n" loses both characters, but "text\n\n" loses only one.
  if (N > Start && threadText[N - 1] == '\n')
    threadText[--N] = '\0';
  if (N > Start && threadText[N - 1] == '\r')
    threadText[--N] = '\0';
  return threadText;
}

const char *DescribeStatus(Status Code) {
  // 0 has its own text even though no table holds it.
  if (Code == 0)
    return "No Error";
  // -1 describes this thread's last platform error after mapping, so a last error of 2 reads "Os:
  // File not found".
  if (Code == -1)
    Code = OsLastError();
  if (const char *Text = StatusText(Code))
    return Text;
  // The tag chooses the fallback for codes StatusText does not know, and each fallback shows only
  // the low 24 bits.
  Status Tag = Code & kClassMask;
  if (Tag == kPlatformErrorClass)
    return SystemErrorText(Code & 0x00FFFFFF);
  for (const ClassRow &Row : kClassTexts) {
    if (Tag == Row.tag) {
      // Class fallbacks reuse threadText, replacing any earlier SystemErrorText result on this
      // thread.
      std::snprintf(threadText, kThreadTextSize, Row.format, Code & 0x00FFFFFF);
      return threadText;
    }
  }
  // Codes that fit no table, range or class show their full signed value.
  std::snprintf(threadText, kThreadTextSize, "Unknown Error, E=%d", Code);
  return threadText;
}

const char *StatusWithCode(Status Code) {
  // Prints the code as passed, so -1 reads "-1, " followed by the text of the last platform error.
  // lineText is a different buffer from any that DescribeStatus returns.
  std::snprintf(lineText, kLineTextSize, "%d, %s", Code, DescribeStatus(Code));
  return lineText;
}

// Table walks for tests: sizes and rows.
namespace os_internal {
size_t MappingRowCount() { return std::size(kMapping); }
uint32_t MappingRowError(size_t I) { return kMapping[I].error; }
Status MappingRowStatus(size_t I) { return kMapping[I].status; }
size_t TextRowCount() { return std::size(kTexts); }
Status TextRowCode(size_t I) { return kTexts[I].code; }
} // namespace os_internal

#include "os/posix/status.inc"
