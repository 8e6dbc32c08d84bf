// The timeline mapping of the automatic governor against an independent
// python model (testdata/timeline_model.py) on random delay histories.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/command_output.h"
#include "streaming/delay/auto_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/delay/testing/scripted_auto_governor.h"

namespace {

TEST(AutoDelayGovernorModel, MappingMatchesThePythonModel) {
  // The seeds are fixed, so each run draws the same delays and query offsets; only the start time
  // t0 differs. A failure names its seed through the trace.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const int64_t t0 = UTimeBase::Now();
    const CScriptedGovernorRig rig = MakeScriptedGovernorRig(1000.0, t0);
    CScriptedAutoGovernor* governor = rig.governor.Get();
    // Delays of 0.1 to 2 s, each in force for at least 4 s, so that a
    // catch-up (twice the decrease) ends within its segment.
    std::uniform_int_distribution<int64_t> delayMs(100, 2000);
    std::uniform_int_distribution<int64_t> spanMs(4000, 7000);
    for (int i = 0; i < 6; ++i) {
      // The governor adds its 5 ms increase threshold to a request, so asking for 5 ms less lands
      // on the drawn delay: 700 ms drawn, 695 ms asked, 700 ms in force at the 1000 Hz snap.
      governor->ResyncTo(delayMs(random) * 1'000'000 - 5'000'000);
      governor->Advance(spanMs(random) * 1'000'000);
    }
    const std::vector<ZPTimelineNode> nodes = governor->GetTimeline();
    // A change too small for the thresholds is refused and adds no node, so only a lower bound on
    // the count holds.
    ASSERT_GE(nodes.size(), 2u);
    const int64_t end = governor->Clock() + 1'500'000'000;
    std::uniform_int_distribution<int64_t> position(t0 + 1'000'000'000, end);
    std::uniform_int_distribution<int64_t> length(0, 3'000'000'000);

    std::ostringstream command;
    command << TARNIX_PYTHON << " " << TARNIX_SOURCE_DIR
            << "/streaming/delay/testdata/timeline_model.py ";
    for (size_t i = 0; i < nodes.size(); ++i) {
      // The command line carries whole units only, hence the assertion that no start has a
      // fraction.
      command << (i ? "," : "") << nodes[i].start.whole << ":" << nodes[i].delay.whole;
      ASSERT_EQ(nodes[i].start.fraction, 0.0);
    }
    command << " " << governor->Delay() << " ";
    std::vector<CTimeInterval> queries;
    for (int i = 0; i < 40; ++i) {
      const int64_t s0 = position(random);
      // The clamp cannot invert the interval, since s0 is itself at most end. A drawn length of 0
      // gives an empty interval, which is checked too.
      const int64_t s1 = std::min(end, s0 + length(random));
      queries.emplace_back(CTimeValue(s0), CTimeValue(s1));
      command << (i ? "," : "") << s0 << ":" << s1;
    }
    const CCommandOutput output = RunCommandOutput(command.str());
    ASSERT_TRUE(output.Succeeded()) << command.str();
    std::istringstream lines(output.text);
    // Answers are read back in the order the queries were written, two numbers for each.
    for (const CTimeInterval& query : queries) {
      double begin = 0.0;
      double finish = 0.0;
      ASSERT_TRUE(lines >> begin >> finish);
      const CTimeMapping m = governor->SampleToPlayback(query);
      EXPECT_NEAR(m.presentation.begin.ToDouble(), begin, 1.0) << query.begin.whole;
      EXPECT_NEAR(m.presentation.end.ToDouble(), finish, 1.0) << query.end.whole;
      EXPECT_EQ(m.sample, query);
    }
  }
}

}  // namespace
