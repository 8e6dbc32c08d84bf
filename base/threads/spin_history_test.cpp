#include "base/threads/spin_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int32_t kFull = 2000;

// Waits whose spins all go unanswered, as for a count released at a slow
// pace: the spin halves with each miss, then stops, except for the shortest
// spin once every kProbeEvery waits.
TEST(SpinHistoryTest, UnansweredSpinsShortenThenStopButForProbes) {
  CSpinHistory history;
  std::vector<int32_t> budgets;
  for (int32_t wait = 0; wait < CSpinHistory::kSkipAfter + 2 * CSpinHistory::kProbeEvery; ++wait) {
    const int32_t budget = history.Budget(kFull);
    budgets.push_back(budget);
    if (budget > 0) history.Unanswered();
  }
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < CSpinHistory::kSkipAfter; ++i) expected.push_back(kFull >> i);
  for (int32_t round = 0; round < 2; ++round) {
    for (int32_t i = 1; i < CSpinHistory::kProbeEvery; ++i) expected.push_back(0);
    expected.push_back(kFull >> (CSpinHistory::kSkipAfter - 1));
  }
  EXPECT_EQ(budgets, expected);
}

// One answered spin, shortened or a probe, gives the full spin back, and so
// does a sleep short enough for a spin to have been answered; a long sleep
// changes nothing.
TEST(SpinHistoryTest, AnAnsweredSpinOrAShortSleepRestoresTheFullSpin) {
  struct Case {
    const char* name;
    // How the wait that spins after the misses ends.
    void (*end)(CSpinHistory&);
    bool restores;
  };
  const Case cases[] = {
      {"answered", [](CSpinHistory& h) { h.Answered(); }, true},
      {"unanswered, short sleep",
       [](CSpinHistory& h) {
         h.Unanswered();
         h.Slept(CSpinHistory::kSoonNs / 2);
       },
       true},
      {"unanswered, sleep of a picture at 30 Hz",
       [](CSpinHistory& h) {
         h.Unanswered();
         h.Slept(33'000'000);
       },
       false},
  };
  for (const Case& c : cases) {
    for (int32_t misses = 1; misses <= CSpinHistory::kSkipAfter; ++misses) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << misses << " misses");
      CSpinHistory history;
      for (int32_t i = 0; i < misses; ++i) {
        ASSERT_GT(history.Budget(kFull), 0);
        history.Unanswered();
      }
      // Skipping: the next wait that spins is the probe.
      int32_t budget = history.Budget(kFull);
      for (int32_t i = 0; budget == 0 && i < CSpinHistory::kProbeEvery; ++i) {
        budget = history.Budget(kFull);
      }
      ASSERT_GT(budget, 0);
      c.end(history);
      if (c.restores) {
        EXPECT_EQ(history.Budget(kFull), kFull);
      } else {
        EXPECT_LT(history.Budget(kFull), kFull);
      }
    }
  }
}

TEST(SpinHistoryTest, ShortSpinsNeverShrinkToNothingAndNoSpinStaysNone) {
  CSpinHistory history;
  for (int32_t i = 0; i < CSpinHistory::kSkipAfter - 1; ++i) {
    ASSERT_EQ(history.Budget(2), i == 0 ? 2 : 1);
    history.Unanswered();
  }
  EXPECT_EQ(history.Budget(1), 1);
  EXPECT_EQ(CSpinHistory().Budget(0), 0);
}

}  // namespace
