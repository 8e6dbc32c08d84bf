/*
 * Runs ZPComputeClockSteering over a table of cases from a vector file, then over one hand-made
 * case, and checks ZPClockDriftPercent on its own. Each vector line holds the inputs first and the
 * expected results after them; the helpers turn its text fields into time values and time bases.
 * How many results are compared depends on the outcome, since an early exit leaves the later ones
 * without meaning. Steered cases are also tested for the property that matters to playback: no
 * jump at the midpoint, and a meeting with the tracking line at the horizon.
 */
#include "streaming/endpoint/clock_steering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "atoms/testing/atom_vectors.h"

namespace {

// The whole part is parsed as an integer and apart from the fraction, because a double holds
// integers exactly only up to 2^53.
CTimeValue ValueOf(const std::string& whole, const std::string& fraction) {
  return CTimeValue(std::stoll(whole), std::strtod(fraction.c_str(), nullptr));
}

// Reads four fields in a row: era whole, era fraction, unit whole, unit fraction. With at = 1
// these are fields 1 to 4.
CTimeBase TimeBaseOf(const std::vector<std::string>& f, size_t at) {
  CTimeBase timeBase;
  timeBase.era = ValueOf(f[at], f[at + 1]);
  timeBase.unit = ValueOf(f[at + 2], f[at + 3]);
  return timeBase;
}

const char* OutcomeName(ZPClockSteering::Outcome outcome) {
  switch (outcome) {
    case ZPClockSteering::kOutOfRange: return "range";
    case ZPClockSteering::kTooEarly: return "early";
    case ZPClockSteering::kDegenerate: return "degenerate";
    case ZPClockSteering::kSteered: return "steered";
  }
  return "?";
}

// Relative closeness of a computed double to the float64 model's.
void ExpectClose(double actual, const std::string& expected, const char* what) {
  const double model = std::strtod(expected.c_str(), nullptr);
  // The added 1e-9 keeps the tolerance above zero when the model is 0; for a unit of 11,111.11 the
  // relative part allows about 1.1e-5.
  EXPECT_NEAR(actual, model, 1e-9 * std::fabs(model) + 1e-9) << what;
}

TEST(ClockSteering, MatchesFloatModelOverDriftsTurnaroundsAndBounds) {
  const auto lines = atom_test::ReadVectors("clock_steering_vectors", "case", 26, false);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const auto& f = line.fields;
    SCOPED_TRACE(f[0]);
    ZPClockSteeringInput in{};
    in.setup = TimeBaseOf(f, 1);
    in.setupInstant = std::stoll(f[5]);
    // V0 is computed rather than read, so every case keeps the precondition V0 = S applied to T0.
    in.setupValue = in.setup.TicksToUnits(in.setupInstant);
    in.current = TimeBaseOf(f, 6);
    in.now = std::stoll(f[10]);
    in.sendInstant = std::stoll(f[11]);
    in.remote = ValueOf(f[12], f[13]);

    const ZPClockSteering out = ZPComputeClockSteering(in);
    // A wrong outcome ends the test here, since the outcome decides which of the fields below can
    // be compared.
    ASSERT_STREQ(OutcomeName(out.outcome), f[14].c_str());
    EXPECT_EQ(out.turnaround, std::stoll(f[15]));
    if (out.outcome == ZPClockSteering::kOutOfRange) continue;
    EXPECT_EQ(out.midpoint, std::stoll(f[16]));
    EXPECT_EQ(out.elapsed, std::stoll(f[17]));
    if (out.outcome != ZPClockSteering::kSteered) continue;
    ExpectClose(out.ratio, f[18], "ratio");
    ExpectClose(out.tracking.unit.ToDouble(), f[19], "tracking unit");
    ExpectClose(out.tracking.era.ToDouble(), f[20], "tracking era");
    ExpectClose(out.steering.unit.ToDouble(), f[21], "steering unit");
    ExpectClose(out.steering.era.ToDouble(), f[22], "steering era");

    // No jump now, and on the tracking line 120 s later.
    const CTimeValue localNow = in.current.TicksToUnits(out.midpoint);
    // The current and the steering mapping must give the same media time at the midpoint, to
    // within a thousandth of a unit.
    EXPECT_NEAR((out.steering.TicksToUnits(out.midpoint) - localNow).ToDouble(), 0.0, 1e-3);
    const CTimeValue later = out.steering.TicksToUnits(out.midpoint + kZPClockSteeringHorizonNs);
    const CTimeValue tracked = out.tracking.TicksToUnits(out.midpoint + kZPClockSteeringHorizonNs);
    EXPECT_NEAR((later - tracked).ToDouble(), 0.0, 1e-3);
  }
}

TEST(ClockSteering, PeerRunningAsPredictedLeavesTheSetupMapping) {
  CTimeBase setup;
  setup.era = CTimeValue(int64_t{4960000000000});
  setup.unit = CTimeValue(int64_t{11111}, 1.0 / 9);
  ZPClockSteeringInput in{};
  in.setup = setup;
  in.setupInstant = 5000000000000;
  in.setupValue = setup.TicksToUnits(in.setupInstant);
  in.current = setup;
  in.now = in.setupInstant + 30000000000;
  in.sendInstant = in.now - 2000000;
  // The round trip is 2 ms, so the midpoint is now - 1 ms, and the peer's value is taken from the
  // setup mapping at just that instant. Elapsed time is 29.999 s, past the 10 s minimum, and both
  // clocks have advanced 2,699,910 units of 1/90,000 s, hence a ratio of 1.
  in.remote = setup.TicksToUnits(in.now - 1000000);

  const ZPClockSteering out = ZPComputeClockSteering(in);
  ASSERT_EQ(out.outcome, ZPClockSteering::kSteered);
  EXPECT_DOUBLE_EQ(out.ratio, 1.0);
  EXPECT_EQ(ZPClockDriftPercent(out.ratio), 0.0);
  EXPECT_NEAR(out.tracking.unit.ToDouble(), setup.unit.ToDouble(), 1e-9);
  EXPECT_NEAR(out.steering.unit.ToDouble(), setup.unit.ToDouble(), 1e-9);
  // The era gets a wider tolerance than the unit: it lies about 6.3 million units before the
  // midpoint, so a unit error of 1e-9 ns moves it by about 6e-3 ns.
  EXPECT_NEAR(out.steering.era.ToDouble(), setup.era.ToDouble(), 1e-2);
}

TEST(ClockSteering, DriftPercentIsSymmetricInTheRatio) {
  EXPECT_NEAR(ZPClockDriftPercent(1.0 / 1.001), 0.1, 1e-12);
  EXPECT_NEAR(ZPClockDriftPercent(1.001), 0.1, 1e-12);
}

}  // namespace
