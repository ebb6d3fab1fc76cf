// Status codes: the mapping of platform errors, the message texts and the
// fallback texts, and a walk of both tables.
#include "os/internal/host_error.h"
#include "os/internal/status_rows.h"
#include "os/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

struct DescribeCase {
  Status Code;
  const char *Text;
};

// Each row checks one of several paths in DescribeStatus: a text-table row such as 106, the
// numbered BTree range (1042 gives "BTree(UKN): 42", the code less 1000), the Brennic range (2005
// gives 5), the SQL and socket class fallbacks, and "Unknown Error, E=" for anything else. The
// 0x8F000005 row shows that a code with the top bit set is printed as a negative decimal.
TEST(StatusTexts, DescribeStatusGivesTableRangeClassAndFallbackTexts) {
  const DescribeCase Cases[] = {
      {0, "No Error"},
      {1, "No memory"},
      {101, "Os: File not found"},
      {106, "Os: File not opened"},
      {200, "Os: TIMEOUT"},
      {400, "Os: MSSQL: Invalid type"},
      {7022, "Net: no network"},
      {8132, "SQL: SELECT command denied to user for given table"},
      {1042, "BTree(UKN): 42"},
      {1999, "BTree(UKN): 999"},
      {2005, "Brennic(UKN): 5"},
      {999, "Unknown Error, E=999"},
      {8009, "Unknown Error, E=8009"},
      {3000, "Unknown Error, E=3000"},
      {kSqlErrorClass + 23, "Unknown SQL Error (23)"},
      {kSocketErrorClass + 10054, "Unknown Socket Error (10054)"},
      {static_cast<Status>(0x8F000005), "Unknown Error, E=-1895825403"},
      {static_cast<Status>(0x1E000017), "Unknown SQL Error (23)"},
  };
  // Streaming the code into each expectation makes a failing row name its code.
  for (const DescribeCase &C : Cases)
    EXPECT_STREQ(DescribeStatus(C.Code), C.Text) << C.Code;
}

// Unlike DescribeStatus, StatusText returns no fallback: zero, numbers between table rows,
// platform-class codes and -1 all give nullptr. A code in a class range, such as 2999, still gets
// its range text.
TEST(StatusTexts, StatusTextHasNoTextForZeroGapsAndForeignCodes) {
  for (Status Code : {0, 26, 52, 157, 999, 8009, 8065, 8118, kPlatformErrorClass + 2, -1})
    EXPECT_EQ(StatusText(Code), nullptr) << Code;
  EXPECT_STREQ(StatusText(2999), "Brennic(UKN): 999");
}

struct MapCase {
  uint32_t Error;
  Status Expected;
};

TEST(StatusTexts, MapSystemErrorUsesTableElsePlatformClass) {
  // A code found in the mapping rows gives that row's status. Any other code gives
  // kPlatformErrorClass plus the code, as an unsigned sum, which is how 0xFFFFFFF0 overflows.
  const MapCase Cases[] = {
      {0, 0},
      {2, 101},
      {3, 103},
      {32, 107},
      {80, 105},
      {183, 105},
      {112, 108},
      {2401, 302},
      {1117, kPlatformErrorClass + 1117},
      {18, kPlatformErrorClass + 18},
      {0xFFFFFFF0u, static_cast<Status>(0x0EFFFFF0)}, // wraps into another class
  };
  for (const MapCase &C : Cases)
    EXPECT_EQ(MapSystemError(C.Error), C.Expected) << C.Error;
}

// The error 0xFFFFFFFF and the status -1 both stand for the thread's last platform error. After
// setting 32, each entry point resolves it through the share-violation row to 107.
TEST(StatusTexts, MinusOneStandsForTheLastPlatformError) {
  OsSetLastPlatformError(32);
  EXPECT_EQ(MapSystemError(0xFFFFFFFF), 107);
  EXPECT_EQ(OsLastError(), 107);
  EXPECT_STREQ(DescribeStatus(-1), "Os: Share violation");
  EXPECT_STREQ(StatusWithCode(-1), "-1, Os: Share violation");
  EXPECT_STREQ(Os.ErrorText(-1), "Os: Share violation");
  EXPECT_EQ(Os.LastError(), 107);
  // 1117 has no mapping row, so -1 now resolves to a platform-class code. StatusWithCode falls
  // back to its NtError text, and ErrorText, like StatusText, gives nothing.
  OsSetLastPlatformError(1117);
  EXPECT_EQ(std::string(StatusWithCode(-1)).rfind("-1, NtError=1117, ", 0), 0u);
  EXPECT_EQ(Os.ErrorText(-1), nullptr);
  EXPECT_STREQ(StatusWithCode(106), "106, Os: File not opened");
}

// SystemErrorText builds "NtError=<code>, " plus the host's description. The expectation shows
// 1117 described as EIO, and 4242, which has no host counterpart, gets the fixed failure text.
TEST(StatusTexts, PlatformErrorTextsCarryTheHostDescription) {
  std::string Io = std::string("NtError=1117, ") + std::strerror(EIO);
  EXPECT_EQ(SystemErrorText(1117), Io);
  EXPECT_EQ(std::string(DescribeStatus(MapSystemError(1117))), Io);
  EXPECT_STREQ(SystemErrorText(4242), "NtError=4242, <<< FormatMessage Failed! >>>");
  // An errno without a Windows counterpart keeps its own description.
  uint32_t Child = os_internal::WinErrorOfErrno(ECHILD);
  // An errno with no Windows error is carried as kHostErrnoBase plus the errno.
  EXPECT_EQ(Child, kHostErrnoBase + ECHILD);
  EXPECT_EQ(std::string(DescribeStatus(MapSystemError(Child))),
            "NtError=" + std::to_string(Child) + ", " + std::strerror(ECHILD));
  // The code is printed as a signed value, so 0xFFFFFFFF appears as -1.
  EXPECT_STREQ(SystemErrorText(0xFFFFFFFF), "NtError=-1, <<< FormatMessage Failed! >>>");
}

// The other thread starts with a last platform error of 0. Its DescribeStatus text does not
// overwrite the pointer this thread holds, so each thread has its own buffer and error.
TEST(StatusTexts, TextsAndLastErrorAreKeptPerThread) {
  OsSetLastPlatformError(2);
  const char *Mine = DescribeStatus(999);
  std::thread Other([] {
    EXPECT_EQ(OsLastPlatformError(), 0u);
    EXPECT_STREQ(DescribeStatus(998), "Unknown Error, E=998");
  });
  Other.join();
  EXPECT_STREQ(Mine, "Unknown Error, E=999");
  EXPECT_EQ(OsLastPlatformError(), 2u);
}

// Every mapping row must have a distinct platform error, and mapping that error must give the
// row's status.
TEST(StatusTables, MappingRowsAreUniqueAndEveryStatusHasAText) {
  using namespace os_internal;
  // Rows the program depends on by name.
  const std::pair<uint32_t, Status> Named[] = {
      {2, kStatusFileNotFound}, {3, kStatusPathNotFound},    {5, kStatusAccessDenied},
      {6, kStatusNotOpen},      {32, kStatusShareViolation}, {80, kStatusFileExists},
      {112, kStatusDeviceFull}, {183, kStatusFileExists},
  };
  for (const auto &[Error, Expected] : Named)
    EXPECT_EQ(MapSystemError(Error), Expected) << Error;
  std::set<uint32_t> Errors;
  for (size_t I = 0; I < MappingRowCount(); ++I) {
    EXPECT_TRUE(Errors.insert(MappingRowError(I)).second) << MappingRowError(I);
    Status Mapped = MappingRowStatus(I);
    // The row for error 0 is left out because, as checked above, StatusText(0) is nullptr.
    if (MappingRowError(I) != 0) {
      EXPECT_NE(StatusText(Mapped), nullptr) << Mapped;
    }
    EXPECT_EQ(MapSystemError(MappingRowError(I)), Mapped);
  }
}

// Every row of the text table must have a non-empty text that DescribeStatus returns unchanged.
TEST(StatusTables, MessageTableHoldsEachCodeOnceInOrder) {
  using namespace os_internal;
  const std::pair<Status, const char *> Named[] = {
      {kStatusAbort, "Os: Abort"},
      {kStatusFileNotFound, "Os: File not found"},
      {kStatusPathNotFound, "Os: Path not found"},
      {kStatusAccessDenied, "Os: Access denied"},
      {kStatusNotOpen, "Os: File not opened"},
      {kStatusShareViolation, "Os: Share violation"},
      {kStatusDeviceFull, "Os: Device is full"},
      {kStatusDirectoryExists, "Os: Directory already exists"},
  };
  for (const auto &[Code, Text] : Named)
    EXPECT_STREQ(StatusText(Code), Text) << Code;
  for (size_t I = 0; I < TextRowCount(); ++I) {
    Status Code = TextRowCode(I);
    // A strictly rising order means no code appears twice.
    if (I > 0) {
      EXPECT_LT(TextRowCode(I - 1), Code);
    }
    ASSERT_NE(StatusText(Code), nullptr) << Code;
    EXPECT_GT(std::strlen(StatusText(Code)), 0u);
    EXPECT_STREQ(DescribeStatus(Code), StatusText(Code));
  }
}

} // namespace
