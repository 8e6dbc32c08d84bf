/*
 * Drives the delay governor through its public calls and checks what comes back by three routes:
 * statistics getters, lines kept by a recording logger, and notices or summaries kept by a test
 * endpoint. The governor runs on a clock that the tests move by hand, so intervals of 10 or 30
 * seconds are crossed with Advance instead of sleeping. Nearly every test first has a stream spec
 * accepted, which fixes the time scale, then feeds tags with chosen event stamps. Expected values
 * follow from those stamps, and the literals in the assertions are the governor's limits worked
 * out for that input.
 */
#include "streaming/delay/delay_governor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "streaming/delay/live_stream.h"
#include "streaming/delay/testing/governor_fixtures.h"

namespace {

using CTestGovernor = TTestGovernor<ZPDelayGovernor>;

// A test may call Make again to start over. That replaces the logger and endpoint too, so earlier
// lines, notices and statistics can't satisfy or spoil later expectations.
class DelayGovernorTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(TestGovernorSettings()); }

  void Make(const ZPDelayGovernorSettings& settings) {
    // The order is forced by the constructor arguments: the endpoint takes the logger, and the
    // governor takes the endpoint.
    logger = new CRecordingLogger();
    endpoint = new CGovernorTestEndpoint(logger);
    governor = new CTestGovernor(ZPEndpointPtr(endpoint.Get()), settings, nullptr);
    // Real time is read once as a starting point. From here the governor's time moves only when a
    // test calls Advance.
    governor->SetClock(UTimeBase::Now());
  }

  // Members are destroyed in reverse order, so the fixture lets go of the governor before the
  // endpoint and logger it was built on.
  CCountedPtr<CRecordingLogger> logger;
  CCountedPtr<CGovernorTestEndpoint> endpoint;
  CCountedPtr<CTestGovernor> governor;
};

// ---- Stream specs

struct SpecCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // characters googletest accepts there.
  const char* name;
  int32_t track;
  int32_t timeScale;
  int64_t endpointUnit;  // ns
  bool accepted;
  const char* logged;  // a fragment of the line logged, or null
  // Defaults to zero so that rows with a whole-nanosecond unit can leave it out.
  double endpointFraction = 0.0;  // of the endpoint's unit, ns
};

// Googletest builds a new fixture for each row, so every spec in the table is the first one its
// governor sees.
class VerifyStreamSpecTable : public DelayGovernorTest,
                              public ::testing::WithParamInterface<SpecCase> {};

TEST_P(VerifyStreamSpecTable, FirstSpec) {
  const SpecCase& c = GetParam();
  CTimeBase timeBase(0, c.endpointUnit);
  // Replaces the unit given to the constructor, because the whole number alone can't carry the
  // fraction that the 90 kHz rows depend on.
  timeBase.unit = CTimeValue(c.endpointUnit, c.endpointFraction);
  endpoint->SetTimeBase(timeBase);
  ZPLiveStreamSpec spec = NanosecondSpec(c.track);
  spec.mTimeScaleHz = c.timeScale;
  EXPECT_EQ(governor->VerifyStreamSpec(spec, false), c.accepted);
  // Zero means that no scale has been adopted yet. A rejected spec must leave it at zero, or the
  // refused scale would bind the streams that follow.
  EXPECT_EQ(governor->GetTimeScale(), c.accepted ? c.timeScale : 0);
  if (c.logged != nullptr) {
    EXPECT_TRUE(LogContains(*logger, c.logged)) << logger->Joined();
  }
}

// The unit has to be 1e9 / scale nanoseconds. For 60 kHz that is 16666.67, and a unit of exactly
// 16666 with no fraction still passes as its truncated form; 30 kHz would need 33333.33 and fails
// on the same unit. When a fraction is present it is compared: for 90 kHz the exact unit is
// 11111.111, one part in 1e9 of it is about 1.11e-5 ns, so an error of 1.1e-5 passes with a log
// line and 1.2e-5 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyStreamSpecTable,
    ::testing::Values(
        SpecCase{"track3", 3, 1'000'000'000, 1, false, "rejecting invalid stream spec"},
        SpecCase{"trackMinus2", -2, 1'000'000'000, 1, false, "rejecting invalid stream spec"},
        SpecCase{"trackMinus1", -1, 1'000'000'000, 1, true, nullptr},
        SpecCase{"scale999", 0, 999, 1, false, "Time scale out of range: 999."},
        SpecCase{"scaleAboveBillion", 0, 1'000'000'001, 1, false, "Time scale out of range"},
        SpecCase{"scale1000", 0, 1000, 1'000'000, true, nullptr},
        SpecCase{"scaleBillion", 0, 1'000'000'000, 1, true, nullptr},
        // A 60 kHz stream on a time base whose unit is stored truncated.
        SpecCase{"sixtyOnTruncatedUnit", 0, 60'000, 16'666, true, nullptr},
        SpecCase{"thirtyOnSixtyUnit", 0, 30'000, 16'666, false,
                 "Time scale 30000 does not match timebase unit duration"},
        SpecCase{"unitMismatch", 0, 90'000, 1, false, "does not match timebase unit duration"},
        // A phone's own floating split of 1e9 / 90000: 11111 and
        // 11111.111111111111 - 11111, 2e-13 ns off the exact split.
        SpecCase{"ninetyOnPhoneSplitUnit", 0, 90'000, 11'111, true,
                 "Time scale 90000 unit duration differs from the timebase unit duration by 2.02e-13 ns",
                 1e9 / 90'000.0 - 11'111.0},
        SpecCase{"ninetyOnExactSplitUnit", 0, 90'000, 11'111, true, nullptr, 1.0 / 9.0},
        // Just inside and just outside one part in 1e9 (11.1 ns x 1e-9).
        SpecCase{"ninetyWithinTolerance", 0, 90'000, 11'111, true, "taken as the same clock",
                 1.0 / 9.0 + 1.1e-5},
        SpecCase{"ninetyBeyondTolerance", 0, 90'000, 11'111, false,
                 "Time scale 90000 does not match timebase unit duration 11111.111.", 1.0 / 9.0 + 1.2e-5}),
    [](const auto& info) { return std::string(info.param.name); });

// The tolerated difference is told once, not for every stream after it.
TEST_F(DelayGovernorTest, ATolerantUnitMatchIsLoggedOnceForAllStreams) {
  CTimeBase timeBase;
  timeBase.unit = CTimeValue(11'111, 1e9 / 90'000.0 - 11'111.0);
  endpoint->SetTimeBase(timeBase);
  // All three tracks meet the same tiny difference, so each call has the chance to log it, yet
  // only one may.
  for (int32_t track : {0, 1, 2}) {
    ZPLiveStreamSpec spec = NanosecondSpec(track);
    spec.mTimeScaleHz = 90'000;
    EXPECT_TRUE(governor->VerifyStreamSpec(spec, true)) << track;
  }
  size_t told = 0;
  // The comparison yields a bool, which adds 1 for a matching line and 0 otherwise.
  for (const auto& line : logger->Lines()) told += line.text.find("taken as the same clock") != std::string::npos;
  EXPECT_EQ(told, 1u) << logger->Joined();
}

// The first accepted spec decides the scale for the whole governor. A later mismatch is refused
// without disturbing it, which is why the scale is read again at the end.
TEST_F(DelayGovernorTest, LaterSpecsMustShareTheFirstTimeScale) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  EXPECT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(1), false));
  ZPLiveStreamSpec other = NanosecondSpec(2);
  other.mTimeScaleHz = 90'000;
  EXPECT_FALSE(governor->VerifyStreamSpec(other, false));
  EXPECT_TRUE(LogContains(*logger, "Mismatched time scale: 90000 instead of 1000000000."));
  EXPECT_EQ(governor->GetTimeScale(), 1'000'000'000);
}

TEST_F(DelayGovernorTest, VideoFrameRateSizesTheRecentWindow) {
  // 1.5 s at 30 fps: 45 samples; a peer's absurd rate is clamped, not
  // converted out of range.
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0, 30.0), false));
  EXPECT_EQ(governor->GetRecentStats().windows[0].capacity, 45);
  EXPECT_TRUE(
      LogContains(*logger, "recent video stats to 45 samples, based on framerate of 30fps."));
  // A fresh governor makes the absurd rate the first video rate seen, so the 45 samples from above
  // can't be mistaken for the result.
  Make(TestGovernorSettings());
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0, 1e300), false));
  // 1.5 x 1e300 doesn't fit an integer, and converting it would be undefined behaviour. The limit
  // therefore has to apply while the value is still a double, and the window ends at its ceiling
  // of 256.
  EXPECT_EQ(governor->GetRecentStats().windows[0].capacity, 256);
}

TEST_F(DelayGovernorTest, SettlingWindowGrowsOnlyWithAnExtension) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), true));
  EXPECT_TRUE(LogContains(*logger, "due to added stream."));
  ZPDelayGovernorSettings noExtension = TestGovernorSettings();
  noExtension.mSettlingExtension = 0;
  // Also swaps the logger. The line from the first governor would otherwise still be found and
  // fail the negative check below.
  Make(noExtension);
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), true));
  EXPECT_FALSE(LogContains(*logger, "Extending settling window"));
}

// ---- Dispositions

// A tag of millisecond units (E[0] = 1 ms) with the given events stamped.
CCountedPtr<CBitstreamTagPTS> EventTag(std::initializer_list<std::pair<int32_t, double>> events) {
  CCountedPtr<CBitstreamTagPTS> tag = MakeTestTag(1000, -1, 1000);
  // Elements are written by raw index in the tag's own unit, here milliseconds. Element 0 holds
  // the unit itself, so an event list should start at 1.
  for (const auto& [event, ms] : events) tag->GetTracker().SetElement(event, ms);
  return tag;
}

struct DispositionCase {
  const char* name;
  // An initializer_list doesn't own its elements. The backing arrays live as long as the cases
  // array that is brace-initialised with them, so a row must not be copied somewhere that outlives
  // it.
  std::initializer_list<std::pair<int32_t, double>> events;
  int32_t disposition;
  int64_t deliveredMs, acceptedMs;  // forwarder times (0: none)
  int32_t expected;                 // final disposition
  int32_t attributedCount;
  // The attributed value is compared only when attributedCount is above zero; the span is compared
  // for every row.
  double attributed, span;  // seconds
};

// Callers report a plain Discard-Other (7) and the governor looks in the event times for a stage
// to blame. In "network" events 5 to 6 take 1.0 s of a 1.5 s span, so it becomes 2. In
// "spreadStaysOther" the same 1.0 s is only a third of 3.0 s, so it stays 7 with nothing
// attributed. "encoder" has 1.0 s of 1.1 s between events 3 and 4 and becomes 3; "live" spends its
// whole 0.8 s between 14 and 16 and becomes 6. A push overflow keeps its own disposition.
TEST_F(DelayGovernorTest, DispositionsAreAttributedToTheirStage) {
  // The forwarder times are program-clock ns; on the endpoint's identity
  // time base they are event units of 1 ns, so those cases use a
  // nanosecond tag (E[0] = 1e-6 ms).
  const DispositionCase cases[] = {
      {"network", {{5, 10'000}, {6, 11'000}, {7, 11'500}}, 7, 0, 0, 2, 1, 1.0, 1.5},
      {"spreadStaysOther", {{5, 10'000}, {6, 11'000}, {7, 13'000}}, 7, 0, 0, 7, 0, 0.0, 3.0},
      {"encoder", {{3, 1'000}, {4, 2'000}, {5, 2'100}}, 7, 0, 0, 3, 1, 1.0, 1.1},
      {"live", {{14, 1'000}, {15, 1'400}, {16, 1'800}}, 7, 0, 0, 6, 1, 0.8, 0.8},
      {"pushOverflowWithoutTimes", {{5, 1'000}, {6, 1'200}}, 8, 0, 0, 8, 0, 0.0, 0.2},
  };
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t track = 0;
    governor->TrackTagDisposition(&track, CCountedPtr<CBitstreamTag>(EventTag(c.events).Get()),
                                  c.disposition, 0, 0, 0);
    // True selects the record that the periodic summary leaves alone; false selects the current
    // one, which it clears.
    const ZPDispositionStats stats = governor->GetDispositionStats(true, 0);
    const ZPRunningStats& attributed = stats.mAttributed[c.expected];
    const ZPRunningStats& total = stats.mTotal[c.expected];
    EXPECT_EQ(attributed.count, c.attributedCount);
    if (c.attributedCount > 0) {
      EXPECT_NEAR(attributed.max, c.attributed, 1e-9);
    }
    // Asserted rather than expected, since the maximum of an empty record would say nothing.
    ASSERT_GE(total.count, 1);
    EXPECT_NEAR(total.max, c.span, 1e-9);
    // Counts and maxima would carry over from one row to the next, so each row ends by installing
    // a new governor, which needs its time scale accepted again.
    governor = new CTestGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), nullptr);
    ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  }
}

TEST_F(DelayGovernorTest, SuccessWithoutAcceptTimeCountsOnlyTheSpan) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(1), false));
  const int32_t track = 1;
  const int64_t now = UTimeBase::Now();
  // Nanosecond events: stamped 300 ms before delivery.
  CCountedPtr<CBitstreamTagPTS> tag = MakeTestTag(1000);
  // The whole span is now - (now - 300 ms) = 0.3 s, measured to the delivery time given as the
  // fifth argument.
  tag->GetTracker().SetElement(14, static_cast<double>(now - 300'000'000));
  governor->TrackTagDisposition(&track, CCountedPtr<CBitstreamTag>(tag.Get()),
                                kZPTagDispositionSuccess, now - 100'000'000, now, 0);
  ZPDispositionStats stats = governor->GetDispositionStats(false, 1);
  // The final argument is the accept time, and zero means there was none. The stage after delivery
  // then has no length, so only the total may grow.
  EXPECT_EQ(stats.mAttributed[1].count, 0);
  ASSERT_EQ(stats.mTotal[1].count, 1);
  // Clock times in nanoseconds are cast to double and may be rounded on the way, hence a tolerance
  // of a microsecond rather than the 1e-9 used with small stamps.
  EXPECT_NEAR(stats.mTotal[1].max, 0.3, 1e-6);

  // Same tag, now accepted 20 ms after delivery: (now + 20 ms) - now = 0.02 s is attributed to the
  // success.
  governor->TrackTagDisposition(&track, CCountedPtr<CBitstreamTag>(tag.Get()),
                                kZPTagDispositionSuccess, now - 100'000'000, now, now + 20'000'000);
  stats = governor->GetDispositionStats(false, 1);
  ASSERT_EQ(stats.mAttributed[1].count, 1);
  EXPECT_NEAR(stats.mAttributed[1].max, 0.02, 1e-6);
}

TEST_F(DelayGovernorTest, InvalidDispositionsAndTracksAreIgnored) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  // The 3 s gap between events 5 and 6 would be counted and raise a notice if any of these calls
  // got through, so empty statistics prove that they were refused.
  CCountedPtr<CBitstreamTag> tag(EventTag({{5, 1'000}, {6, 4'000}}).Get());
  // Covers values just past the end, below zero and far outside. The track serves as an index into
  // per-track statistics, so it must be checked before it is used.
  for (int32_t track : {3, 7, -1, 1 << 30}) {
    governor->TrackTagDisposition(&track, tag, kZPTagDispositionDiscardOther, 0, 0, 0);
  }
  const int32_t video = 0;
  // Discard-NetworkBubble is a conclusion the governor draws from event times. As an input it is
  // refused, even on a valid track.
  governor->TrackTagDisposition(&video, tag, kZPTagDispositionDiscardNetworkBubble, 0, 0, 0);
  EXPECT_TRUE(LogContains(*logger, "TrackTagDisposition called with invalid disposition 2"));
  for (int32_t track = 0; track < kZPGovernorTrackCount; ++track) {
    const ZPDispositionStats stats = governor->GetDispositionStats(true, track);
    for (int32_t d = 0; d < kZPDispositionCount; ++d) EXPECT_EQ(stats.mTotal[d].count, 0);
  }
  EXPECT_TRUE(endpoint->Notices().empty());
}

TEST_F(DelayGovernorTest, EventTimesThatAreNotNumbersAddNothing) {
  // Event stamps of the sending side travel in the tag: anything may come.
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each row spoils the scale or one stamp. The last row holds only finite numbers, but 1e308 x
  // 1e308 overflows to infinity, so testing the inputs alone isn't enough: the computed times must
  // be finite too.
  const struct {
    double scale;
    double e5, e6, e7;
  } cases[] = {{1.0, nan, 1000.0, 1500.0}, {1.0, 1000.0, inf, 0.0},  {nan, 1000.0, 4000.0, 0.0},
               {inf, 1000.0, 4000.0, 0.0}, {1.0, -inf, 1000.0, 0.0}, {1e308, 1.0, 1e308, 0.0}};
  const int32_t track = 0;
  for (const auto& c : cases) {
    CCountedPtr<CBitstreamTagPTS> tag = EventTag({{5, c.e5}, {6, c.e6}, {7, c.e7}});
    // Overwrites the millisecond unit set by EventTag, which lets the unit itself be the bad
    // value.
    tag->GetTracker().SetElement(0, c.scale);
    governor->TrackTagDisposition(&track, CCountedPtr<CBitstreamTag>(tag.Get()),
                                  kZPTagDispositionDiscardOther, 0, 0, 0);
  }
  const ZPDispositionStats stats = governor->GetDispositionStats(true, 0);
  // Checks every disposition, because a NaN could slip through comparisons and end up under a
  // class nobody expected.
  for (int32_t d = 0; d < kZPDispositionCount; ++d) {
    EXPECT_EQ(stats.mAttributed[d].count, 0) << d;
    EXPECT_EQ(stats.mTotal[d].count, 0) << d;
  }
}

TEST_F(DelayGovernorTest, DiscardSpikesNotifyAtMostEveryTenSecondsPerDisposition) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  const int32_t track = 0;
  // A 3 s span with no stage responsible: Discard-Other; a 3 s network gap:
  // Discard-NetworkBubble.
  CCountedPtr<CBitstreamTag> other(EventTag({{5, 1'000}, {6, 2'000}, {7, 4'000}}).Get());
  CCountedPtr<CBitstreamTag> network(EventTag({{5, 1'000}, {6, 4'000}}).Get());
  const auto discard = [&](const CCountedPtr<CBitstreamTag>& tag) {
    // Both tags are reported as Discard-Other. The network notice below appears only because the
    // governor reclassifies that tag from its stamps.
    governor->TrackTagDisposition(&track, tag, kZPTagDispositionDiscardOther, 0, 0, 0);
  };
  discard(other);
  // 5 s here and 6 s further down make 11 s since the first notice, just over the limit of ten.
  // The quiet discard in between must not restart the interval.
  governor->Advance(5'000'000'000);
  discard(other);    // 5 s later: quiet
  discard(network);  // another disposition: its own schedule
  governor->Advance(6'000'000'000);
  discard(other);  // 11 s after the first
  const std::vector<CRecordedNotice> notices = endpoint->Notices();
  // Four discards give three notices: the first other, the network one, and the other at 11 s.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].code, kZPNotifyLargeDiscardSpike);
  EXPECT_EQ(notices[0].message, "Discard spike detected.");
  EXPECT_EQ(notices[0].par0, kZPTagDispositionDiscardOther);
  // par1 is the time attributed to the guilty stage and par2 the whole span. With no stage to
  // blame par1 is 0, while the span is 4000 - 1000 ms = 3 s.
  EXPECT_DOUBLE_EQ(notices[0].par1, 0.0);
  EXPECT_DOUBLE_EQ(notices[0].par2, 3.0);
  EXPECT_EQ(notices[0].par3, "Discard-Other");
  EXPECT_EQ(notices[1].par0, kZPTagDispositionDiscardNetworkBubble);
  EXPECT_DOUBLE_EQ(notices[1].par1, 3.0);
  EXPECT_EQ(notices[2].par0, kZPTagDispositionDiscardOther);
}

TEST_F(DelayGovernorTest, PeriodicSummaryClearsTheCurrentRecord) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  const int32_t track = 0;
  // LiveReturned stamped, so the event intervals are updated and printed.
  CCountedPtr<CBitstreamTag> tag(EventTag({{5, 1'000}, {6, 1'200}, {16, 1'300}}).Get());
  governor->TrackTagDisposition(&track, tag, kZPTagDispositionPushOverflow, 0, 0, 0);
  EXPECT_EQ(governor->GetDispositionStats(false, 0).mTotal[8].count, 1);
  // Steps past the 30 s summary interval, so the next tracked tag triggers the summary.
  governor->Advance(31'000'000'000);
  governor->TrackTagDisposition(&track, tag, kZPTagDispositionPushOverflow, 0, 0, 0);
  EXPECT_TRUE(LogContains(*logger, "Video Frame latencies: ")) << logger->Joined();
  // The time shown is the span from event 5 to event 16: 1300 - 1000 ms = 0.300 s.
  EXPECT_TRUE(LogContains(*logger, "Video Dispositions: 100.0% PushOverflow (0.300s)."));
  // The second tag is counted first, then the summary prints and clears the current record. That
  // leaves 0 here, while the lasting record holds both tags.
  EXPECT_EQ(governor->GetDispositionStats(false, 0).mTotal[8].count, 0);
  EXPECT_EQ(governor->GetDispositionStats(true, 0).mTotal[8].count, 2);
}

TEST_F(DelayGovernorTest, FilledSamplesAreStampedAndStatisticsLoggedEveryThirtySeconds) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  const int32_t track = 0;
  CCountedPtr<CBitstreamTagPTS> tag(
      new CBitstreamTagPTS(1000, 0, 0, -1, -1, 1'000'000'000,
                           CBitstreamTimeBasePtr(endpoint->GetEndpointTimeBase().Get())));
  const ZPLiveStats statistics{3, 1, 0};
  governor->TrackFilled(&track, 1, OneTagList(tag), "Video", &statistics);
  // The tag started without this stamp, so a positive time shows that TrackFilled wrote it into
  // the caller's tag.
  EXPECT_GT(tag->GetTracker().GetEventTime(kTagEventLiveReturned), 0.0);
  EXPECT_FALSE(LogContains(*logger, "Frame stats"));  // the first call only schedules
  // One second beyond the thirty-second schedule set by the first call.
  governor->Advance(31'000'000'000);
  governor->TrackFilled(&track, 1, OneTagList(tag), "Video", &statistics);
  EXPECT_TRUE(LogContains(*logger, "Video Frame stats: [ZPLiveStats mTotalFrames:3 mUnderflowFrames:1 mOverflowFrames:0]"));
  // A track that was never accepted changes nothing.
  const int32_t none = -1;
  governor->TrackFilled(&none, 1, OneTagList(tag), "None", &statistics);
}

// ---- Latency samples and spike mode

TEST_F(DelayGovernorTest, EarlyThresholdAndSpikeMode) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  // Before 30 normal samples the threshold is 1.6 s.
  DeliverLatency(*governor, 0, 1.5);
  // Just over the 1.6 s threshold: counted as a spike, though too small to start spike mode.
  DeliverLatency(*governor, 0, 1.7);
  ZPLatencyStats stats = governor->GetLatencyStats();
  EXPECT_EQ(stats.normal[0].count, 1);
  EXPECT_EQ(stats.spike[0].count, 1);
  EXPECT_EQ(stats.overall[0].count, 2);
  // 1.7 > 1.3 x 1.6 = 2.08 fails, so no spike mode yet; 2.2 enters it.
  EXPECT_EQ(governor->GetSpikeTrack(), -1);
  DeliverLatency(*governor, 0, 2.2);
  // Entry needs more than 1.3 times the threshold and exit less than 0.7 times. Between 1.12 s and
  // 2.08 s the mode keeps its state, so latencies hovering near the threshold don't toggle it.
  EXPECT_EQ(governor->GetSpikeTrack(), 0);
  // 1.0 on another track changes nothing; on the spiking track it leaves
  // (1.0 < 0.7 x 1.6 = 1.12).
  governor->Advance(1'500'000'000);
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(1), false));
  DeliverLatency(*governor, 1, 1.0);
  EXPECT_EQ(governor->GetSpikeTrack(), 0);
  DeliverLatency(*governor, 0, 1.0);
  EXPECT_EQ(governor->GetSpikeTrack(), -1);

  // One notice for entering and one for leaving. par1 is the latency that caused the change and
  // par2 the limit it crossed, 2.08 or 1.12.
  const std::vector<CRecordedNotice> notices = endpoint->Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].code, kZPNotifySpikeModeStarted);
  EXPECT_EQ(notices[0].message, "Entered latency spike mode.");
  EXPECT_EQ(notices[0].par0, 0);
  EXPECT_NEAR(notices[0].par1, 2.2, 1e-9);
  EXPECT_NEAR(notices[0].par2, 2.08, 1e-9);
  EXPECT_EQ(notices[1].code, kZPNotifySpikeModeEnded);
  EXPECT_NEAR(notices[1].par2, 1.12, 1e-9);
  EXPECT_TRUE(
      LogContains(*logger, "Entering latency spike mode with a Video latency of 2.200 > 2.080"));
  EXPECT_TRUE(LogContains(*logger,
                          "Leaving latency spike mode after 1500ms with a Video latency of "
                          "1.000 < 1.120"));
}

TEST_F(DelayGovernorTest, ThresholdFollowsTheMeanFromThirtyNormalSamples) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  // Thirty samples is the exact count at which the mean takes over. Under the early 1.6 s limit
  // the 1.5 below would still be normal, so the single spike shows the switch.
  for (int i = 0; i < 30; ++i) DeliverLatency(*governor, 0, 0.2);
  // 2 x 0.2 + 1 = 1.4: 1.5 is now a spike.
  DeliverLatency(*governor, 0, 1.5);
  EXPECT_EQ(governor->GetLatencyStats().spike[0].count, 1);
}

TEST_F(DelayGovernorTest, ElectiveSpikesWhileTheyStayRare) {
  // The argument is the elective spike fraction. It lowers the bar for calling a sample a spike,
  // here by 1.5 x 0.4 = 0.6 s.
  Make(TestGovernorSettings(0.4));
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  for (int i = 0; i < 30; ++i) DeliverLatency(*governor, 0, 1.0);
  // Threshold 3 s; 2.5 > 3 - 1.5 x 0.4 = 2.4 and spikes are at most 10 %.
  for (int i = 0; i < 5; ++i) DeliverLatency(*governor, 0, 2.5);
  const ZPLatencyStats stats = governor->GetLatencyStats();
  // Spike shares before each: 0/30, 1/31, 2/32, 3/33 are within 10 %,
  // 4/34 is not.
  EXPECT_EQ(stats.spike[0].count, 4);
  // The thirty samples of 1.0 plus the fifth 2.5, which falls back to normal because 4/34 is 11.8
  // %.
  EXPECT_EQ(stats.normal[0].count, 31);
  // All four lie below the real threshold of 3 s, so every spike counted here was elective.
  EXPECT_EQ(governor->GetElectiveSpikes(), 4);
}

TEST_F(DelayGovernorTest, ZeroLatencyAndRepeatedQueueTimeAddNothing) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  // A latency of zero is reported as bad and dropped, so it doesn't pull the mean down.
  DeliverLatency(*governor, 0, 0.0);
  EXPECT_TRUE(LogContains(*logger, "Bad latency:"));
  DeliverLatency(*governor, 0, 0.3, 1234);
  // The last argument is the queue time. A sample repeating the previous queue time is taken for
  // the same one and skipped, so only 0.3 and 0.5 are counted.
  DeliverLatency(*governor, 0, 0.4, 1234);
  DeliverLatency(*governor, 0, 0.5, 1235);
  EXPECT_EQ(governor->GetLatencyStats().overall[0].count, 2);
}

TEST_F(DelayGovernorTest, ProcessingLeavesSamplesQueuedWhileTheLockIsBusy) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  // Two flags fix the order of events: delivery starts only once the other thread has the lock,
  // and the lock is kept until delivery has returned.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    MxScopedLock lock(&governor->GetLock());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  // If this call waited for the lock, release would never be set and the test would hang.
  DeliverLatency(*governor, 0, 0.3);  // returns at once
  release = true;
  // Joining guarantees that the lock is free for the explicit processing below. A std::thread
  // destroyed while still joinable would also end the program.
  holder.join();
  EXPECT_EQ(governor->GetLatencyStats().overall[0].count, 0);
  // The sample was only postponed: the next processing run finds it in the queue and counts it.
  governor->ProcessLatencySamples(true);
  EXPECT_EQ(governor->GetLatencyStats().overall[0].count, 1);
}

TEST_F(DelayGovernorTest, SummaryGoesToTheEndpointAtMostEveryTwentyMilliseconds) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  for (int i = 0; i < 30; ++i) DeliverLatency(*governor, 0, 0.25);
  // Each drained batch reported; the clock stood still, so only the first
  // went through.
  EXPECT_EQ(endpoint->SummaryCount(), 1);
  // The clock hasn't moved, so this is also the time of the one summary that went out.
  const int64_t t = governor->Clock();
  governor->ReportLatencySummary(t + 10'000'000, ZPLatencySummary());
  EXPECT_EQ(endpoint->SummaryCount(), 1);
  // 25 ms after the summary that was sent but only 15 ms after the refused one. It passes because
  // a refused report doesn't move the reference time.
  governor->ReportLatencySummary(t + 25'000'000, ZPLatencySummary());
  EXPECT_EQ(endpoint->SummaryCount(), 2);
  // 30 samples of 0.25 s: the long-term form, max = mean + 5 sd + 0.1.
  const ZPLatencySummary summary = endpoint->LastSummary();
  // The calls above pass an empty summary, yet thirty samples arrive, so the numbers come from the
  // governor's own statistics.
  EXPECT_EQ(summary.mN, 30);
  EXPECT_NEAR(summary.mMean, 0.25, 1e-6);
  // Identical samples have no deviation: 0.25 + 5 x 0 + 0.1 = 0.35.
  EXPECT_NEAR(summary.mMax, 0.35, 1e-6);
}

// A tag delivered with the regulator: deserialized 0.5 s after its time,
// deencapsulated 0.4 s before delivery.
void DeliverRegulated(CTestGovernor& governor, int32_t track) {
  // Stamps are taken from the governor's clock, not from real time, so the differences come out
  // the same on every run.
  const int64_t now = governor.Clock();
  CCountedPtr<CBitstreamTagPTS> tag = MakeTestTag(now - 1'000'000'000);
  tag->GetTracker().SetEventTime(kTagEventDeserialized, static_cast<double>(now - 500'000'000));
  tag->GetTracker().SetEventTime(kTagEventDeencapsulated, static_cast<double>(now - 400'000'000));
  governor.TrackDelivered(&track, 1, OneTagList(tag), true);
}

TEST_F(DelayGovernorTest, PostRegulationTimeIsCutOnAudioAndLoggedOnVideo) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(1), false));
  DeliverRegulated(*governor, 1);
  ZPShortTermStats post = governor->GetPostRegulationStats();
  ASSERT_EQ(post.windows[1].count, 1);
  // The raw time after deencapsulation is 0.4 s. Audio records only 0.1 of it and logs nothing,
  // whereas video below keeps the full 0.4 and logs it.
  EXPECT_NEAR(post.windows[1].max, 0.1, 1e-9);
  EXPECT_FALSE(LogContains(*logger, "massive post-regulator"));
  // The latency is measured up to deserialization.
  EXPECT_NEAR(governor->GetLatencyStats().overall[1].max, 0.5, 1e-6);

  // Only track 1 had a spec accepted, but a delivery on track 0 is measured all the same.
  DeliverRegulated(*governor, 0);
  post = governor->GetPostRegulationStats();
  ASSERT_EQ(post.windows[0].count, 1);
  EXPECT_NEAR(post.windows[0].max, 0.4, 1e-9);
  EXPECT_TRUE(LogContains(*logger, "Adding massive post-regulator adjustment of 0.400 from "));
}

TEST_F(DelayGovernorTest, FixedDelayMapsBothWays) {
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(0), false));
  // 50 ms minimum with the 5 ms lead: 55 ms.
  const CTimeMapping forward = governor->SampleToPlayback(
      CTimeInterval(CTimeValue(int64_t{1'000'000'000}), CTimeValue(int64_t{1'040'000'000})));
  EXPECT_EQ(forward.presentation.begin, CTimeValue(int64_t{1'055'000'000}));
  EXPECT_EQ(forward.presentation.end, CTimeValue(int64_t{1'095'000'000}));
  CCountedPtr<CBitstreamTag> tag(MakeTestTag(2'000'000'000).Get());
  // Release comes before playback by the 5 ms lead: 2.055 s against 2.050 s.
  EXPECT_EQ(governor->GetTagPlaybackTime(tag), 2'055'000'000);
  EXPECT_EQ(governor->GetTagReleaseTime(tag), 2'050'000'000);
  // A retimed tag is placed by its presentation time.
  const CTimeValue retime(int64_t{3'000'000'000});
  CCountedPtr<CBitstreamTag> moved = governor->MakeRetimedTag(tag, &retime, 1, false);
  // Asserted, because the checks that follow use the new tag.
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(governor->GetPresentationTime(moved), retime);
  CTagTiming timing;
  governor->GetTagTiming(moved, nullptr, true, timing);
  // The mapping run backwards: presentation at 3.000 s minus the 55 ms delay gives a sample start
  // of 2.945 s.
  EXPECT_EQ(timing.mSampleStart, CTimeValue(int64_t{2'945'000'000}));
}

// A logger that offers a side log, as the service's file logger may.
class CSideLogLogger : public CRecordingLogger {
 public:
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t, const char* name, bool, bool) override {
    requested = name;
    // Hands out another counted reference to the same object, so the test can read through side
    // what the governor writes.
    return CCountedPtr<CRelayLogger>(side.Get());
  }
  CCountedPtr<CRecordingLogger> side{new CRecordingLogger()};
  std::string requested;
};

// Doesn't use the fixture, because the side log is requested while the governor is being
// constructed and the special logger must be in place by then.
TEST(DelayGovernorFrameLog, HeaderAndOneLinePerStampedEvent) {
  CCountedPtr<CSideLogLogger> logger(new CSideLogLogger());
  CCountedPtr<CGovernorTestEndpoint> endpoint(
      new CGovernorTestEndpoint(CCountedPtr<CRecordingLogger>(logger.Get())));
  CCountedPtr<CTestGovernor> governor(
      new CTestGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), nullptr));
  EXPECT_EQ(logger->requested, "KRFrameLog.txt");
  ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(1), false));
  const std::vector<CRecordedLine> header = logger->side->Lines();
  // One header line for each of the stages 1 to 16; the frame lines follow from index 16.
  ASSERT_EQ(header.size(), 16u);
  EXPECT_NE(header[0].text.find(" StageName 1 SampleTaken"), std::string::npos);
  EXPECT_NE(header[15].text.find(" StageName 16 LiveReturned"), std::string::npos);

  const int32_t track = 1;
  CCountedPtr<CBitstreamTagPTS> tag = MakeTestTag(1000, -1, 1000);
  tag->GetTracker().SetElement(5, 1000.0);
  tag->GetTracker().SetElement(6, 1250.5);
  for (int frame = 0; frame < 2; ++frame) {
    governor->TrackTagDisposition(&track, CCountedPtr<CBitstreamTag>(tag.Get()),
                                  kZPTagDispositionSuccess, 0, 0, 0);
  }
  const std::vector<CRecordedLine> lines = logger->side->Lines();
  // 16 header lines plus two frames with two stamped events each. Events without a stamp get no
  // line.
  ASSERT_EQ(lines.size(), 20u);
  // A line holds the event time in milliseconds, the track name, a frame number starting at 1 and
  // the event index. The number goes up with each tracked tag, even when the same tag comes twice.
  EXPECT_EQ(lines[16].text, "1000.000 L MainAudio 1 5");
  EXPECT_EQ(lines[17].text, "1250.500 L MainAudio 1 6");
  EXPECT_EQ(lines[19].text, "1250.500 L MainAudio 2 6");
}

// The constructor signals the missing endpoint by throwing an int, so a handler for std::exception
// wouldn't catch it.
TEST(DelayGovernorConstruction, NeedsAnEndpoint) {
  EXPECT_THROW(CCountedPtr<ZPDelayGovernor>(
                   new ZPDelayGovernor(ZPEndpointPtr(), TestGovernorSettings(), nullptr)),
               int);
}

}  // namespace
