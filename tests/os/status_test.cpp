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
  Status code;
  const char *text;
};

TEST(StatusTexts, DescribeStatusGivesTableRangeClassAndFallbackTexts) {
  const DescribeCase cases[] = {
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
  for (const DescribeCase &c : cases)
    EXPECT_STREQ(DescribeStatus(c.code), c.text) << c.code;
}

TEST(StatusTexts, StatusTextHasNoTextForZeroGapsAndForeignCodes) {
  for (Status code : {0, 26, 52, 157, 999, 8009, 8065, 8118, kPlatformErrorClass + 2, -1})
    EXPECT_EQ(StatusText(code), nullptr) << code;
  EXPECT_STREQ(StatusText(2999), "Brennic(UKN): 999");
}

struct MapCase {
  uint32_t error;
  Status status;
};

TEST(StatusTexts, MapSystemErrorUsesTableElsePlatformClass) {
  const MapCase cases[] = {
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
  for (const MapCase &c : cases)
    EXPECT_EQ(MapSystemError(c.error), c.status) << c.error;
}

TEST(StatusTexts, MinusOneStandsForTheLastPlatformError) {
  OsSetLastPlatformError(32);
  EXPECT_EQ(MapSystemError(0xFFFFFFFF), 107);
  EXPECT_EQ(OsLastError(), 107);
  EXPECT_STREQ(DescribeStatus(-1), "Os: Share violation");
  EXPECT_STREQ(StatusWithCode(-1), "-1, Os: Share violation");
  EXPECT_STREQ(Os.ErrorText(-1), "Os: Share violation");
  EXPECT_EQ(Os.LastError(), 107);
  OsSetLastPlatformError(1117);
  EXPECT_EQ(std::string(StatusWithCode(-1)).rfind("-1, NtError=1117, ", 0), 0u);
  EXPECT_EQ(Os.ErrorText(-1), nullptr);
  EXPECT_STREQ(StatusWithCode(106), "106, Os: File not opened");
}

TEST(StatusTexts, PlatformErrorTextsCarryTheHostDescription) {
  std::string io = std::string("NtError=1117, ") + std::strerror(EIO);
  EXPECT_EQ(SystemErrorText(1117), io);
  EXPECT_EQ(std::string(DescribeStatus(MapSystemError(1117))), io);
  EXPECT_STREQ(SystemErrorText(4242), "NtError=4242, <<< FormatMessage Failed! >>>");
  // An errno without a Windows counterpart keeps its own description.
  uint32_t child = os_internal::WinErrorOfErrno(ECHILD);
  EXPECT_EQ(child, kHostErrnoBase + ECHILD);
  EXPECT_EQ(std::string(DescribeStatus(MapSystemError(child))),
            "NtError=" + std::to_string(child) + ", " + std::strerror(ECHILD));
  EXPECT_STREQ(SystemErrorText(0xFFFFFFFF), "NtError=-1, <<< FormatMessage Failed! >>>");
}

TEST(StatusTexts, TextsAndLastErrorAreKeptPerThread) {
  OsSetLastPlatformError(2);
  const char *mine = DescribeStatus(999);
  std::thread other([] {
    EXPECT_EQ(OsLastPlatformError(), 0u);
    EXPECT_STREQ(DescribeStatus(998), "Unknown Error, E=998");
  });
  other.join();
  EXPECT_STREQ(mine, "Unknown Error, E=999");
  EXPECT_EQ(OsLastPlatformError(), 2u);
}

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
  std::set<uint32_t> errors;
  for (size_t i = 0; i < MappingRowCount(); ++i) {
    EXPECT_TRUE(errors.insert(MappingRowError(i)).second) << MappingRowError(i);
    Status status = MappingRowStatus(i);
    if (MappingRowError(i) != 0) {
      EXPECT_NE(StatusText(status), nullptr) << status;
    }
    EXPECT_EQ(MapSystemError(MappingRowError(i)), status);
  }
}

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
  for (size_t i = 0; i < TextRowCount(); ++i) {
    Status code = TextRowCode(i);
    if (i > 0) {
      EXPECT_LT(TextRowCode(i - 1), code);
    }
    ASSERT_NE(StatusText(code), nullptr) << code;
    EXPECT_GT(std::strlen(StatusText(code)), 0u);
    EXPECT_STREQ(DescribeStatus(code), StatusText(code));
  }
}

} // namespace
