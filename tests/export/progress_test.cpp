//===- tests/export/progress_test.cpp - Progress figures of a run ---------===//
#include "export/progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Progress, StepAndBarMaximumFollowTheTotal) {
  struct Case {
    int32_t Total;
    int32_t Step;
    uint16_t Maximum;
  };
  const Case Cases[] = {
      {0, 1, 0},           {32767, 1, 32767},   {32768, 10, 3276},
      {327679, 10, 32767}, {327680, 100, 3276}, {3276800, 100, 32768},
  };
  for (const Case &C : Cases) {
    TProgress Run;
    EXPECT_EQ(PlanProgress(Run, C.Total), C.Maximum) << C.Total;
    EXPECT_EQ(Run.ProgressStep, C.Step) << C.Total;
    EXPECT_EQ(Run.TotalObjects, C.Total);
  }
}

TEST(Progress, TimeTextsUseSignedDivision) {
  EXPECT_EQ(HmsText(0), "0:00:00");
  EXPECT_EQ(HmsText(3909), "1:05:09");
  EXPECT_EQ(HmsText(-65), "0:-1:-5");
  EXPECT_EQ(HmsText(360000), "100:00:00");
}

// Each step is one ShowProgress of one run: the count reached, the clock,
// then what the display shows.
struct Step {
  int32_t Exported;
  uint32_t Now;
  int16_t Bar;
  const char *Elapsed;
  std::optional<std::string> Remain;
};

void RunSteps(TProgress &Run, std::initializer_list<Step> Steps) {
  for (const Step &S : Steps) {
    Run.ExportedCount = S.Exported;
    TProgressView View = NextProgress(Run, S.Now);
    EXPECT_EQ(View.ExportedCount, S.Exported);
    EXPECT_EQ(View.BarPosition, S.Bar) << S.Exported;
    EXPECT_EQ(View.ElapsedText, S.Elapsed) << S.Exported;
    EXPECT_EQ(Run.ElapsedText, S.Elapsed);
    EXPECT_EQ(View.RemainText, S.Remain) << S.Exported;
  }
}

TEST(Progress, RemainingTimeAppearsAfterTenSecondsAndNeverRises) {
  TProgress Run;
  PlanProgress(Run, 100);
  Run.StartTime = 5000;
  RunSteps(Run, {
                    {1, 5000, 1, "0:00:00", std::nullopt},
                    {10, 5010, 10, "0:00:10", std::nullopt},
                    // 20 s for 50 of 100: 20 s to go.
                    {50, 5020, 50, "0:00:20", "0:00:20"},
                    // Slower now: the estimate says 96 s, the lower 20 s stays.
                    {51, 5100, 51, "0:01:40", "0:00:20"},
                    // Faster again: 12 s to go is shown and becomes the lowest.
                    {90, 5110, 90, "0:01:50", "0:00:12"},
                });
  EXPECT_EQ(Run.LowestRemain, 12);
}

TEST(Progress, MoreRowsThanExpectedGiveANegativeRemainingTime) {
  TProgress Run;
  PlanProgress(Run, 10);
  Run.StartTime = 0;
  // 130 s for 20 objects of 10: the whole run "took" 65 s, 65 s ago.
  RunSteps(Run, {{20, 130, 20, "0:02:10", "0:-1:-5"}});
}

TEST(Progress, EstimateIsFormedInSixtyFourBits) {
  TProgress Run;
  EXPECT_EQ(PlanProgress(Run, 1200000), 12000);
  Run.StartTime = 100;
  // 3600 * 1200000 passes 2^32; the estimate is still 7200 s.
  RunSteps(Run, {{600000, 3700, 6000, "1:00:00", "1:00:00"}});
}

TEST(Progress, BarPositionIsSixteenBitsSigned) {
  TProgress Run;
  PlanProgress(Run, 3276800);
  Run.StartTime = 0;
  RunSteps(Run, {{3276800, 0, static_cast<int16_t>(-32768), "0:00:00", std::nullopt}});
}

TEST(Progress, ExportedPercentRoundsByATwoHundredth) {
  EXPECT_EQ(ExportedPercent(99, 200), 49u);
  EXPECT_EQ(PercentText(99, 200), "(49%)");
  EXPECT_EQ(ExportedPercent(42, 100), 42u);
  EXPECT_EQ(PercentText(0, 0), "(0%)");
  // In 32 bits the product would wrap.
  EXPECT_EQ(ExportedPercent(3000000000u, 4000000000u), 75u);
}

} // namespace
