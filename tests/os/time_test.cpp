// Time texts under a fixed zone, the seconds clock and its
// resynchronisation, and sleep.
#include "os/os.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Runs a test body in a zone one hour east of UTC without daylight saving.
class FixedZone : public ::testing::Test {
protected:
  // The optional tells an unset TZ apart from an empty one, so TearDown can restore either
  // exactly. In POSIX notation "<+01>-1" means one hour east of UTC, and tzset makes the
  // local-time functions read the new value.
  void SetUp() override {
    const char *Tz = std::getenv("TZ");
    SavedTz = Tz ? std::optional<std::string>(Tz) : std::nullopt;
    setenv("TZ", "<+01>-1", 1);
    tzset();
  }
  void TearDown() override {
    if (SavedTz)
      setenv("TZ", SavedTz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> SavedTz;
};

struct TimeCase {
  uint32_t Value;
  const char *Text;
  const char *FileText;
};

// 0 shows the epoch itself, and 1 through 631169999 show the fixed 1990 midnight text. 631170000
// is 05:00 UTC on 1 January 1990, shown as 06:00 in this zone. Values past the largest signed
// 32-bit number show the 9999 text.
TEST_F(FixedZone, TimeTextShowsFixedTextsOrTheLocalTime) {
  const TimeCase Cases[] = {
      {0, "1970/01/01::00:00:00", "1970_01_01_000000"},
      {1, "1990/01/01::00:00:00", "1990_01_01_000000"},
      {631169999, "1990/01/01::00:00:00", "1990_01_01_000000"},
      {631170000, "1990/01/01::06:00:00", "1990_01_01_060000"},
      {1486281787, "2017/02/05::09:03:07", "2017_02_05_090307"},
      {2147483647, "2038/01/19::04:14:07", "2038_01_19_041407"},
      {2147483648u, "9999/12/31::23:59:59", "9999_12_31_235959"},
      {4294967295u, "9999/12/31::23:59:59", "9999_12_31_235959"},
  };
  for (const TimeCase &C : Cases) {
    char Text[kTimeTextSize];
    char FileText[kFileTimeTextSize];
    EXPECT_STREQ(TimeText(C.Value, Text), C.Text) << C.Value;
    EXPECT_STREQ(FileTimeText(C.Value, FileText), C.FileText) << C.Value;
  }
  // With a null buffer TimeText still returns the text.
  EXPECT_STREQ(TimeText(631170000, nullptr), "1990/01/01::06:00:00");
}

// Sources for a clock under test.
uint32_t fakeTicks = 0;
uint32_t fakeCalendar = 0;
// Counting calendar reads shows when the clock resynchronises.
int calendarReads = 0;
uint32_t FakeTicks() { return fakeTicks; }
uint32_t FakeCalendar() {
  ++calendarReads;
  return fakeCalendar;
}

// The clock reads the calendar once and then adds seconds from the tick source, about 1000 ticks
// per second here. 5000 ticks give +5 s, and a further 599999 give +600 s without a read. It reads
// the calendar again after the 601000-tick gap and when the ticks go backwards.
TEST(Clock, CountsTicksAndResynchronisesOnWrapAndLongGaps) {
  fakeTicks = 123456;
  fakeCalendar = 1700000000;
  calendarReads = 0;
  COsClock Clock(FakeTicks, FakeCalendar);
  EXPECT_EQ(Clock.Time(), 1700000000u) << "the first call reads the calendar";
  EXPECT_EQ(calendarReads, 1);

  fakeCalendar = 1800000000; // the calendar moves, unseen between resyncs
  fakeTicks += 5000;
  EXPECT_EQ(Clock.Time(), 1700000005u);
  fakeTicks += 599999;
  EXPECT_EQ(Clock.Time(), 1700000605u) << "a gap of exactly 600 s is counted";
  EXPECT_EQ(calendarReads, 1);

  fakeTicks += 601000;
  EXPECT_EQ(Clock.Time(), 1800000000u) << "a longer gap reads the calendar";
  EXPECT_EQ(calendarReads, 2);

  fakeTicks += 2000;
  EXPECT_EQ(Clock.Time(), 1800000002u);
  fakeCalendar = 1800000010;
  fakeTicks = 1000; // the counter wrapped: the value would go backwards
  EXPECT_EQ(Clock.Time(), 1800000010u);
  EXPECT_EQ(calendarReads, 3);
}

// Both clocks must agree with time() to within a second. Os.Time is read after OsTime, so it
// cannot be earlier.
TEST(Clock, ProgramClockFollowsTheCalendar) {
  uint32_t Before = static_cast<uint32_t>(time(nullptr));
  uint32_t Now = OsTime();
  uint32_t ViaOs = Os.Time();
  uint32_t After = static_cast<uint32_t>(time(nullptr));
  EXPECT_GE(Now + 1, Before);
  EXPECT_LE(Now, After + 1);
  EXPECT_GE(ViaOs, Now);
  EXPECT_LE(ViaOs, After + 1);
}

// The unsigned difference stays correct even if the tick count wraps during the sleep.
TEST(Clock, SleepSuspendsAtLeastTheGivenTime) {
  uint32_t Start = OsTickCount();
  EXPECT_EQ(OsSleep(20), 0);
  EXPECT_GE(OsTickCount() - Start, 20u);
}

} // namespace
