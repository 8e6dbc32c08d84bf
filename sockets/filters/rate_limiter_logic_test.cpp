/*
 * Checks the frame decisions and the segment mapping against worked numbers, exact log lines and a
 * file of precomputed vectors. The decision tests build a limiter, feed it stamps and compare the
 * action, the rewritten stamp, the next slot and the counters. The vector test keeps one limiter
 * across many steps, so state carried from frame to frame is covered as well. The mapping tests
 * share a fixture that holds a tag manager, a recording logger and a sideband list; a test fills
 * the list, asks for the interval and compares it with a hand-computed one.
 */
#include "sockets/filters/rate_limiter_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "media/bitstream_tag_manager.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/core/sideband_list.h"

namespace {

CTimeValue At(double x) { return CTimeValue(x); }

// Copies the bit pattern instead of converting the number, so fractions stored as integers in the
// vector file come back exactly, with no decimal rounding.
double FromBits(int64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// The field order is the order of the braces in the case table: {1, 0, 2, 0, 0} is one frame kept
// and two periods missing.
struct Counters {
  int64_t kept, dropped, missing, delayed, early;
  friend bool operator==(const Counters&, const Counters&) = default;
};

Counters CountersOf(const CRateLimiterLogic& logic) {
  return {logic.GetKept(), logic.GetDropped(), logic.GetMissing(), logic.GetDelayed(),
          logic.GetEarly()};
}

// Lets a failed EXPECT_EQ print the counters by name.
std::ostream& operator<<(std::ostream& os, const Counters& c) {
  return os << "{kept " << c.kept << " dropped " << c.dropped << " missing " << c.missing
            << " delayed " << c.delayed << " early " << c.early << "}";
}

// One ComputeAction call on a fresh limiter: its settings, the two stamps passed in, and
// everything the call may change or log.
struct ActionCase {
  const char* what;
  double period;
  double expected;  // -1: not started
  double phaseTolerance;
  double earlyTolerance;
  bool allowPhaseChange;
  CTimeValue stamp;
  CTimeValue next;
  int32_t action;
  double stampAfter;
  // Below 0 means that the grid must still be not started after the call.
  double expectedAfter;
  Counters counted;
  LogLevel level;       // 0: nothing logged
  const char* message;  // the whole line
};

const CTimeValue kNone = NoNextRateStamp();
// A default time value has a whole part of -1. That differs from the -2 of kNone, so the limiter
// warns and keeps the frame instead of delaying it.
const CTimeValue kUnreadable = CTimeValue();

TEST(RateLimiterLogic, ComputeActionCases) {
  const ActionCase cases[] = {
      {"on time within a thousandth", 1, 11, 0, 0.2, false, At(10.9995), kNone, kRateActionKeep,
       10.9995, 12, {1, 0, 0, 0, 0}, 0, ""},
      {"early within the tolerance", 1, 11, 0, 0.2, false, At(10.9), kNone, kRateActionKeep, 10.9,
       12, {1, 0, 0, 0, 1}, 0, ""},
      {"too early, nothing queued", 1, 11, 0, 0.2, false, At(10.5), kNone, kRateActionDelay, 10.5,
       11, {0, 0, 0, 1, 0}, 0, ""},
      {"late by less than a period", 1, 11, 0, 0.2, false, At(11.3), kNone, kRateActionKeep, 11.3,
       12, {1, 0, 0, 0, 0}, 0, ""},
      {"late by two periods and more", 1, 11, 0, 0.2, false, At(13.7), kNone, kRateActionKeep,
       13.7, 14, {1, 0, 2, 0, 0}, 0, ""},
      {"next frame nearer the slot", 1, 11, 0, 0.2, false, At(10.5), At(11.2), kRateActionDrop,
       10.5, 11, {0, 1, 0, 0, 0}, 0, ""},
      {"this frame nearer the slot", 1, 11, 0, 0.2, false, At(10.5), At(11.6), kRateActionKeep,
       10.5, 12, {1, 0, 0, 0, 0}, 0, ""},
      {"a tie keeps this frame", 1, 11, 0, 0.2, false, At(10.5), At(11.5), kRateActionKeep, 10.5,
       12, {1, 0, 0, 0, 0}, 0, ""},
      {"next frame at the slot", 1, 11, 0, 0.2, false, At(10.5), At(11.0), kRateActionDrop, 10.5,
       11, {0, 1, 0, 0, 0}, 0, ""},
      {"stamps going backwards", 1, 11, 0, 0.2, false, At(10.5), At(10.4), kRateActionReject,
       10.5, 11, {0, 1, 0, 0, 0}, kLogError,
       "CRateLimiterLogic (Unknown) detected non-monotonic timestamps: 10.500 -> 10.400."},
      {"unreadable next stamp", 1, 11, 0, 0.2, false, At(10.5), kUnreadable, kRateActionKeep,
       10.5, 12, {1, 0, 0, 0, 0}, kLogWarning,
       "CRateLimiterLogic (Unknown) peeked at an invalid timestamp."},
      {"absurd next stamp counts as unreadable", 1, 11, 0, 0.2, false, At(10.5),
       CTimeValue(kMaxStreamTime + 5, 0.0), kRateActionKeep, 10.5, 12, {1, 0, 0, 0, 0},
       kLogWarning, "CRateLimiterLogic (Unknown) peeked at an invalid timestamp."},
      {"no stamp before the start", 1, -1, 0, 0.2, false, CTimeValue(), kNone, kRateActionKeep,
       -1, -1, {1, 0, 0, 0, 0}, 0, ""},
      {"no stamp after the start", 1, 11, 0, 0.2, false, CTimeValue(), kNone, kRateActionReject,
       -1, 11, {0, 1, 0, 0, 0}, kLogError,
       "CRateLimiterLogic (Unknown) got an invalid timestamp: -1."},
      {"an absurd stamp is refused", 1, -1, 0, 0.2, false, CTimeValue(kMaxStreamTime, 0.0), kNone,
       kRateActionReject, static_cast<double>(kMaxStreamTime), -1, {0, 1, 0, 0, 0}, kLogError,
       "CRateLimiterLogic (Unknown) got an invalid timestamp: 4611686018427387904."},
      {"the first stamp starts the grid", 1, -1, 0, 0.2, false, At(5), kNone, kRateActionKeep, 5,
       6, {1, 0, 0, 0, 0}, kLogInfo,
       "CRateLimiterLogic (Unknown) started with period: 1, first stamp: 5."},
      {"period 0", 0, 11, 0, 0.2, false, At(11), kNone, kRateActionReject, 11, 11,
       {0, 1, 0, 0, 0}, kLogError, "CRateLimiterLogic (Unknown) has an invalid period: 0."},
      {"negative period", -2, -1, 0, 0.2, false, At(11), kNone, kRateActionReject, 11, -1,
       {0, 1, 0, 0, 0}, kLogError, "CRateLimiterLogic (Unknown) has an invalid period: -2."},
      {"snapped onto the slot", 1, 11, 0.25, 0.2, false, At(11.1), kNone, kRateActionKeep, 11, 12,
       {1, 0, 0, 0, 0}, 0, ""},
      {"within a thousandth is not snapped", 1, 11, 0.25, 0.2, false, At(11.0005), kNone,
       kRateActionKeep, 11.0005, 12, {1, 0, 0, 0, 0}, 0, ""},
      {"off the grid without a phase change", 1, 11, 0.25, 0.2, false, At(11.4), kNone,
       kRateActionKeep, 11.4, 12, {1, 0, 0, 0, 0}, 0, ""},
      {"phase moved forward", 1, 11, 0.25, 0.2, true, At(11.4), kNone, kRateActionKeep, 11.4,
       12.4, {1, 0, 0, 0, 0}, kLogVerbose,
       "CRateLimiterLogic (Unknown) changed phase by +40.000% (above tolerance of 25.000%)."},
      {"phase moved back", 1, 11, 0.25, 0.5, true, At(10.6), kNone, kRateActionKeep, 10.6, 11.6,
       {1, 0, 0, 0, 1}, kLogVerbose,
       "CRateLimiterLogic (Unknown) changed phase by -40.000% (above tolerance of 25.000%)."},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.what);
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    // A new limiter per row keeps the slot and counters of one case out of the next. A negative
    // expected is turned into an unset time value.
    CCountedPtr<CRateLimiterLogic> logic(new CRateLimiterLogic(
        logger, At(c.period), c.expected < 0 ? CTimeValue() : At(c.expected), c.phaseTolerance,
        c.earlyTolerance, c.allowPhaseChange));
    // ComputeAction may rewrite the stamp in place, so it works on a copy of the constant row.
    CTimeValue stamp = c.stamp;
    EXPECT_EQ(logic->ComputeAction(stamp, c.next, nullptr, true), c.action);
    EXPECT_NEAR(stamp.ToDouble(), c.stampAfter, 1e-9);
    if (c.expectedAfter < 0) {
      EXPECT_LT(logic->GetExpected().whole, 0);
    } else {
      EXPECT_NEAR(logic->GetExpected().ToDouble(), c.expectedAfter, 1e-9);
    }
    EXPECT_EQ(CountersOf(*logic), c.counted);
    const std::vector<CRecordedLine> lines = logger->Lines();
    if (c.level == 0) {
      EXPECT_TRUE(lines.empty()) << logger->Joined();
    } else {
      // This has to be an ASSERT, because the lines after it index the first element.
      ASSERT_EQ(lines.size(), 1u) << logger->Joined();
      EXPECT_EQ(lines[0].level, c.level);
      EXPECT_EQ(lines[0].function, "CRateLimiterLogic::ComputeAction");
      EXPECT_EQ(lines[0].text, c.message);
    }
  }
}

// Passes the grid position in from outside with counting off, then goes back to the limiter's own
// slot, to show that the two do not mix.
TEST(RateLimiterLogic, UncountedCallsAndOwnersExpectedStamp) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CRateLimiterLogic> logic(
      new CRateLimiterLogic(logger, At(1), At(100), 0.25, 0.2, true));
  logic->SetName("video");
  // The owner's expected stamp moves; the object's own stays.
  CTimeValue expected = At(11);
  // 0.4 off slot 11 is above the tolerance of 0.25 and phase changes are allowed, so the caller's
  // slot becomes 11.4 + 1 = 12.4. The limiter's own slot is far away at 100, so a mix-up would
  // show.
  CTimeValue stamp = At(11.4);
  EXPECT_EQ(logic->ComputeAction(stamp, kNone, &expected, false), kRateActionKeep);
  EXPECT_NEAR(expected.ToDouble(), 12.4, 1e-9);
  EXPECT_EQ(logic->GetExpected(), At(100));
  // Not counted, and no phase message; other messages still go out.
  EXPECT_EQ(CountersOf(*logic), (Counters{0, 0, 0, 0, 0}));
  EXPECT_EQ(logger->Count(), 0u);
  stamp = CTimeValue();
  // The caller's grid has started by now, so an unset stamp is rejected. The error is logged even
  // though the call is not counted.
  EXPECT_EQ(logic->ComputeAction(stamp, kNone, &expected, false), kRateActionReject);
  EXPECT_EQ(logger->Joined(), "CRateLimiterLogic (video) got an invalid timestamp: -1.\n");
  EXPECT_EQ(CountersOf(*logic), (Counters{0, 0, 0, 0, 0}));

  // SetPeriod and SetPhaseTolerance take effect on the next decision.
  logic->SetPeriod(At(2));
  logic->SetPhaseTolerance(0.0, false);
  // The own slot is still 100. With period 2 the stamp is 1.5 late, which is no whole period, so
  // nothing is missing and the next slot is 102. With the phase tolerance at 0 the stamp stays at
  // 101.5.
  stamp = At(101.5);
  EXPECT_EQ(logic->ComputeAction(stamp, kNone, nullptr, true), kRateActionKeep);
  EXPECT_NEAR(stamp.ToDouble(), 101.5, 1e-9);
  EXPECT_NEAR(logic->GetExpected().ToDouble(), 102, 1e-9);

  CStringBuilder text;
  logic->Print(text);
  // The two uncounted calls leave no trace in the totals; Kept:1 comes from the last call alone.
  EXPECT_STREQ(text.GetText(), "[Period:2 Kept:1 Dropped:0 Missing:0 Delayed:0 Early:0]");
}

TEST(RateLimiterLogic, LateStampsFarBeyondTheGridAreClamped) {
  // A tiny period and a stamp far ahead: the skipped-period count is held at
  // 2^62 instead of overflowing, and the grid still moves forward.
  CCountedPtr<CRateLimiterLogic> logic(
      new CRateLimiterLogic(nullptr, CTimeValue(int64_t{0}, 1e-300), At(0), 0, 0.2, false));
  // 2^61 divided by 1e-300 is beyond the range of a double, so the quotient is infinite and is
  // held at 2^62.
  CTimeValue stamp(int64_t{1} << 61, 0.0);
  EXPECT_EQ(logic->ComputeAction(stamp, kNone, nullptr, true), kRateActionKeep);
  EXPECT_EQ(logic->GetMissing(), kMaxStreamTime);
  // 2^62 periods of 1e-300 add next to nothing, so the slot stays close to 0 and the next stamp is
  // again far ahead.
  EXPECT_GE(logic->GetExpected().whole, 0);
  stamp = CTimeValue((int64_t{1} << 61) + 1, 0.0);
  // This call adds another 2^62; the sum of 2^63 does not fit, so the counter stops at INT64_MAX.
  EXPECT_EQ(logic->ComputeAction(stamp, kNone, nullptr, true), kRateActionKeep);
  EXPECT_EQ(logic->GetMissing(), INT64_MAX);  // saturates
}

// Random frame sequences against an independent exact model
// (testdata/rate_limiter_logic_vectors.py).
TEST(RateLimiterLogic, MatchesExactModel) {
  // Two kinds of line are read: "seq" sets up a limiter, and "step" holds one call with its
  // expected results. Time values are written as a whole part followed by the bits of the
  // fraction.
  std::ifstream in(TARNIX_TEST_DATA_DIR "/rate_limiter_logic_vectors.txt");
  ASSERT_TRUE(in) << "vectors missing";
  std::string line;
  CCountedPtr<CRateLimiterLogic> logic;
  int32_t steps = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string op;
    fields >> op;
    if (op == "seq") {
      int64_t pw, pf, early, phase, allow, ew, ef, n;
      fields >> pw >> pf >> early >> phase >> allow >> ew >> ef >> n;
      // Replacing the limiter resets slot and counters, so the steps that follow build on one
      // another until the next "seq".
      logic = new CRateLimiterLogic(nullptr, CTimeValue(pw, FromBits(pf)),
                                    CTimeValue(ew, FromBits(ef)), FromBits(phase),
                                    FromBits(early), allow != 0);
      continue;
    }
    ASSERT_EQ(op, "step") << line;
    // A step ahead of the first "seq" has no limiter; the test stops here instead of dereferencing
    // null.
    ASSERT_NE(logic, nullptr);
    int64_t sw, sf, nw, nf, action, ow, of, xw, xf;
    Counters counted;
    fields >> sw >> sf >> nw >> nf >> action >> ow >> of >> xw >> xf >> counted.kept >>
        counted.dropped >> counted.missing >> counted.delayed >> counted.early;
    CTimeValue stamp(sw, FromBits(sf));
    EXPECT_EQ(logic->ComputeAction(stamp, CTimeValue(nw, FromBits(nf)), nullptr, true), action)
        << line;
    // Stamps and slots are compared for equality, not within a margin, so a change in the order of
    // the floating-point operations can fail here.
    EXPECT_EQ(stamp, CTimeValue(ow, FromBits(of))) << line;
    EXPECT_EQ(logic->GetExpected(), CTimeValue(xw, FromBits(xf))) << line;
    // The counters in the file are running totals since the last "seq", not the change made by one
    // step.
    EXPECT_EQ(CountersOf(*logic), counted) << line;
    ++steps;
  }
  // Guards against an empty or shortened vector file, which would otherwise pass with little or
  // nothing checked.
  EXPECT_GT(steps, 4000);
}

// ---- GetSidebandPlaybackInterval

class PlaybackInterval : public ::testing::Test {
 protected:
  // A PTS tag at pts (DTS dts, -1 unset) in ticks of 1/1000 s.
  static CCountedPtr<CBitstreamTag> PtsTag(int64_t pts, int64_t dts = -1) {
    return CCountedPtr<CBitstreamTag>(new CBitstreamTagPTS(pts, 0, 0, dts, -1, 1000, nullptr));
  }

  // The defaults describe ten frames of 10 units at positions 100 to 109, 100 units in all.
  // firstTag is a fixture member, so a test can look at it after the call.
  CTimeMapping Interval(int64_t count = 10, int64_t start = 100, bool warn = true,
                        CTimeValue frameDuration = CTimeValue(int64_t{10})) {
    CTimeMapping out;
    GetSidebandPlaybackInterval(out, "seg", manager, logger, list, frameDuration, count, start,
                                &firstTag, warn);
    return out;
  }

  // Sample and presentation are the same interval here, which fits the fixture's manager; the test
  // with the faster manager spells out its two intervals itself. A dts of -1 stands for unset.
  static CTimeMapping Mapping(int64_t begin, int64_t end, int64_t dts = -1) {
    CTimeMapping m;
    m.sample = CTimeInterval(CTimeValue(begin), CTimeValue(end));
    m.presentation = m.sample;
    m.dts = CTimeValue(dts);
    return m;
  }

  static void ExpectMapping(const CTimeMapping& got, const CTimeMapping& want) {
    EXPECT_EQ(got.sample, want.sample);
    EXPECT_EQ(got.presentation, want.presentation);
    EXPECT_EQ(got.dts, want.dts);
    // The merge does not carry qts over, so it must be unset in every answer compared here.
    EXPECT_FALSE(got.qts.IsSet());
  }

  // A test may replace the manager before it asks for the interval. The 1000 matches the tick rate
  // that PtsTag gives its tags.
  CCountedPtr<CBitstreamPTSTagManager> manager{new CBitstreamPTSTagManager(nullptr, 1000)};
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CSidebandList list;
  CCountedPtr<CBitstreamTag> firstTag;
};

TEST_F(PlaybackInterval, OneTagInsideTheSegmentCoversTheFramesBeforeIt) {
  const CCountedPtr<CBitstreamTag> tag = PtsTag(5000, 4990);
  // With the segment at 100 to 109, position 104 leaves four frames in front of the tag and six
  // from it onwards.
  list.Insert(tag, 104);
  // The tag covers 6 frames [5000, 5060]; the 4 untagged frames before it
  // move the start back by 40, the decoding stamp with it.
  ExpectMapping(Interval(), Mapping(4960, 5060, 4950));
  EXPECT_EQ(firstTag, tag);
  EXPECT_EQ(logger->Joined(),
            "seg sideband parse warning: first tag not at start of segment (100->4).\n");
  EXPECT_EQ(logger->Lines()[0].level, kLogWarning);
  EXPECT_EQ(logger->Lines()[0].function, "GetSidebandPlaybackInterval");

  logger->Clear();
  // Turning the warning off must change the log alone: the mapping is the same as before.
  ExpectMapping(Interval(10, 100, false), Mapping(4960, 5060, 4950));
  EXPECT_EQ(logger->Count(), 0u);
}

// A manager that presents every sample in half its time, as a delay
// governor catching up does.
class CTwiceAsFastManager : public CBitstreamPTSTagManager {
 public:
  CTwiceAsFastManager() : CBitstreamPTSTagManager(nullptr, 1000) {}
  void GetTagTiming(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue* duration, bool onSampleSide,
                    CTagTiming& timing) override {
    // The base class is called without the duration to get the start values; both ends are then
    // set below.
    CBitstreamPTSTagManager::GetTagTiming(tag, nullptr, true, timing);
    // With no start or no duration there is nothing to scale, so the base result stands.
    if (!timing.mSampleStart.IsSet() || duration == nullptr) return;
    // A duration given on the presentation side covers twice as much sample time, since samples
    // play in half their time.
    const CTimeValue sample = onSampleSide ? *duration : *duration * 2.0;
    timing.mSampleEnd = timing.mSampleStart + sample;
    timing.mPlaybackEnd = timing.mPlaybackStart + sample * 0.5;
  }
};

// The frames of a segment are its samples: at twice the rate their sample
// interval stays the frames' span and their presentation halves (a span
// taken as the presentation would claim twice the samples the segment has).
TEST_F(PlaybackInterval, TheSegmentsFramesAreItsSamples) {
  manager = new CTwiceAsFastManager();
  // The tag is at the segment's start, so its span is all ten frames: 100 units of samples,
  // presented in 50.
  list.Insert(PtsTag(5000), 100);
  const CTimeMapping got = Interval();
  EXPECT_EQ(got.sample, CTimeInterval(CTimeValue(int64_t{5000}), CTimeValue(int64_t{5100})));
  EXPECT_EQ(got.presentation, CTimeInterval(CTimeValue(int64_t{5000}), CTimeValue(int64_t{5050})));
}

TEST_F(PlaybackInterval, SeveralTagsAndEntriesOutsideTheSegment) {
  const CCountedPtr<CBitstreamTag> early = PtsTag(5000);
  const CCountedPtr<CBitstreamTag> late = PtsTag(5080, 5070);
  // 99 is one before the segment, and 110 is the first position after it, since the end is
  // exclusive: 100 + 10.
  list.Insert(PtsTag(1), 99);
  list.Insert(early, 104);
  list.Insert(late, 108);
  list.Insert(PtsTag(2), 110);
  // 108 covers [5080, 5100], 104 covers [5000, 5040], then 4 frames back.
  // The decoding stamp of the tag that has one is kept although the first
  // mapping merged had none.
  ExpectMapping(Interval(), Mapping(4960, 5100, 5070));
  // The entry at 110 has a higher position but was skipped, so the tag at 108 is the first one
  // used.
  EXPECT_EQ(firstTag, late);
  // The walk starts at the tail, so the entry at 110 is reported before the one at 99.
  EXPECT_EQ(logger->Joined(),
            "seg sideband parse error: tag past end of segment (110->110).\n"
            "seg sideband parse error: tag before start of segment (100->99).\n"
            "seg sideband parse warning: first tag not at start of segment (100->4).\n");
}

TEST_F(PlaybackInterval, UnusableEntriesChangeNothing) {
  // A tag without a presentation time, a null tag and a tag of another kind
  // map to nothing; the tag at the segment's start needs no extension.
  list.Insert(PtsTag(-1), 100);
  // Two entries share position 100, and their order does not matter. If the unusable one is met
  // first it takes no frames; if it is met second, its span is empty and it is skipped.
  list.Insert(PtsTag(7000), 100);
  list.Insert(nullptr, 103);
  list.Insert(CCountedPtr<CBitstreamTag>(new CBitstreamTag()), 105);
  // The skipped entries at 103 and 105 take no frames either, so the tag at 100 covers all ten:
  // 7000 to 7100.
  ExpectMapping(Interval(), Mapping(7000, 7100));
  EXPECT_EQ(logger->Count(), 0u);

  list.Clear();
  list.Insert(PtsTag(-1), 100);
  const CTimeMapping none = Interval();
  EXPECT_FALSE(IsPlaybackMappingValid(none));
  EXPECT_FALSE(none.dts.IsSet());
  // The first call left a tag in this member, so null shows that the function clears it even when
  // no entry is usable.
  EXPECT_EQ(firstTag, nullptr);
}

TEST_F(PlaybackInterval, EntriesOutOfOrder) {
  // A list edited in place is not re-sorted: walking back from the tail, an
  // entry above the frames still uncovered is out of order.
  list.Insert(PtsTag(5000), 102);
  list.Insert(PtsTag(5050), 105);
  // Replaces the entry at 102 with one at 108, so the list now reads 108, 105 from its head.
  ASSERT_TRUE(list.SetAt(0, CSidebandEntry(PtsTag(5080), 108)));
  // The tag at 105 covers five frames, [5050, 5100]. The entry at 108 lies above that and is
  // skipped, and the five frames left over move the start back by 50 to 5000.
  ExpectMapping(Interval(), Mapping(5000, 5100));
  EXPECT_EQ(logger->Joined(),
            "seg sideband parse error: tags out of order (108->105).\n"
            "seg sideband parse warning: first tag not at start of segment (100->5).\n");
}

TEST_F(PlaybackInterval, InvalidDurationsAndCountsGiveNoMapping) {
  list.Insert(PtsTag(5000), 100);
  // The rows break one condition each: a duration of zero, a negative one, one at the 2^62 limit,
  // a negative count, a product of 2^40 x 2^30 = 2^70, and an end position beyond INT64_MAX.
  struct {
    CTimeValue duration;
    int64_t count;
    int64_t start;
  } const cases[] = {
      {CTimeValue(int64_t{0}), 10, 100},
      {CTimeValue(int64_t{-10}), 10, 100},
      {CTimeValue(kMaxStreamTime, 0.0), 10, 100},
      {CTimeValue(int64_t{10}), -1, 100},
      {CTimeValue(int64_t{1} << 40), int64_t{1} << 30, 100},
      {CTimeValue(int64_t{10}), 10, INT64_MAX - 5},
  };
  for (const auto& c : cases) {
    logger->Clear();
    // The list holds a usable tag at 100 throughout, so an unset result comes from the argument
    // check and not from a lack of entries.
    const CTimeMapping got = Interval(c.count, c.start, true, c.duration);
    EXPECT_FALSE(got.sample.begin.IsSet());
    EXPECT_FALSE(got.presentation.begin.IsSet());
    ASSERT_EQ(logger->Count(), 1u);
    EXPECT_EQ(logger->Lines()[0].level, kLogError);
    // The same wording is logged whichever argument is at fault, so the common beginning is
    // compared and the numbers after it are left out.
    EXPECT_NE(logger->Lines()[0].text.find("seg sideband parse error: invalid frame duration"),
              std::string::npos)
        << logger->Joined();
  }
}

}  // namespace
