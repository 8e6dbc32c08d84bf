/*
 * Checks the session's numeric rules against fixed inputs and expected results, with no encoder or
 * runtime involved. Five of the six tests loop over a local table of cases and print the failing
 * input, so a new edge case is one more row. The remaining test covers ApplyNVENCConstQP, which
 * also writes to the global logger and therefore needs a recorder swapped in around the call.
 */
#include "encode/nvenc/nvenc_session_rules.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/testing/recording_logger.h"

TEST(NVENCSessionRules, MaximumBitRateDefaultsToOneAndAHalfAverage) {
  struct Case {
    int32_t average, maximum, expected;
  };
  // An explicit maximum above 0 is taken as it stands; 0 and -1 both ask for the default,
  // 5,000,000 * 3 / 2 = 7,500,000.
  const Case cases[] = {
      {5'000'000, 0, 7'500'000},
      {5'000'000, -1, 7'500'000},
      {5'000'001, 0, 7'500'001},  // truncated, not rounded
      {5'000'000, 6'000'000, 6'000'000},
      // 1.5 times the largest average does not fit: capped instead of wrapping.
      {std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NVENCEffectiveMaxBitRate(c.average, c.maximum), c.expected)
        << c.average << " / " << c.maximum;
}

TEST(NVENCSessionRules, ConstantQPLadderEdges) {
  struct Case {
    int64_t bitRate;
    NVENCConstQP qp;
  };
  // A rung includes its lower bound: 100,000,000 still gives 16, one bit less gives 17. Below
  // 15,000,000 the three quantisers part, with intra pictures finest (25) and B pictures coarsest
  // (31); 0 and negative rates land there too.
  const Case cases[] = {
      {200'000'000, {16, 16, 16}}, {100'000'000, {16, 16, 16}}, {99'999'999, {17, 17, 17}},
      {80'000'000, {17, 17, 17}},  {60'000'000, {18, 18, 18}},  {45'000'000, {20, 20, 20}},
      {35'000'000, {22, 22, 22}},  {25'000'000, {24, 24, 24}},  {20'000'000, {26, 26, 26}},
      {15'000'000, {26, 26, 26}},  {14'999'999, {28, 31, 25}},  {10'000'000, {28, 31, 25}},
      {0, {28, 31, 25}},           {-1, {28, 31, 25}},
  };
  for (const Case& c : cases) EXPECT_EQ(NVENCConstQPForBitRate(c.bitRate), c.qp) << c.bitRate;
}

TEST(NVENCSessionRules, ConstantQPClearsAdaptiveFieldsAndLogsTheChoice) {
  CCountedPtr<CRecordingLogger> global(new CRecordingLogger);
  CCountedPtr<CRelayLogger> previous;
  SwapGlobalLogger(&previous, CRelayLoggerPtr(global.Get()));
  NVENCRateControl rc;
  rc.averageBitRate = 12'345'678;
  rc.enableInitialRCQP = 1;
  rc.enableAQ = 1;
  ApplyNVENCConstQP(rc, 12'345'678);
  // The previous logger goes back before the first expectation, so a failing ASSERT that leaves
  // the test early cannot leave the recorder installed for later tests.
  SwapGlobalLogger(nullptr, previous);

  EXPECT_EQ(rc.constQP, (NVENCConstQP{28, 31, 25}));
  EXPECT_EQ(rc.enableInitialRCQP, 0u);
  EXPECT_EQ(rc.enableAQ, 0u);
  EXPECT_EQ(rc.averageBitRate, 12'345'678u);
  const auto lines = global->Lines();
  // Has to stop the test on a mismatch, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "NVidiaVideoEncodingSession::Configure");
  EXPECT_EQ(lines[0].level, kLogInfo);
  EXPECT_EQ(lines[0].text,
            "NV_ENC_PARAMS_RC_CONSTQP {qpInterP 28, qpInterB 31, qpIntra 25) for bitrate 12.3 Mbps");
}

TEST(NVENCSessionRules, RateControlModeFallsBackToWhatTheDeviceOffers) {
  // The mask of a failed query is ignored, so 0x10 does not show up in the answer.
  EXPECT_EQ(NVENCSupportedRateControlModes(false, 0x10), 3u);
  EXPECT_EQ(NVENCSupportedRateControlModes(true, 0), 3u);
  EXPECT_EQ(NVENCSupportedRateControlModes(true, 0x6), 6u);

  struct Case {
    uint32_t requested, mask, expected;
  };
  // Modes are compared with the mask bit by bit: 4 & 6 is 4, so 4 stays, while 8 & 6 is 0, and 6
  // has no bit 1, which leaves 6 & 2 = 2.
  const Case cases[] = {
      {0, 0x2, 0},    // constant QP is always kept
      {2, 0x1, 1},    // CBR on a VBR-only device becomes VBR
      {2, 0x3, 2},    // offered: kept
      {4, 0x6, 4},    // shares a bit: kept
      {8, 0x6, 2},    // no VBR bit: the mask's CBR bit
      {8, 0x4, 0},    // neither: constant QP
      {1, 0x2, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NVENCResolveRateControlMode(c.requested, c.mask), c.expected)
        << c.requested << " on mask " << c.mask;
}

TEST(NVENCSessionRules, PlaneAlignmentByBufferFormat) {
  struct Case {
    int32_t format;
    NVENCPlaneAlignment alignment;
  };
  const Case cases[] = {
      {0x2, {16, 32}},   {0x20, {16, 32}},  {0x3, {64, 32}},   {0x30, {64, 32}},
      {0x200, {16, 16}}, {0x2000, {16, 16}}, {0x300, {64, 16}}, {0x3000, {64, 16}},
      {0x1, {1, 1}},     {0x10, {1, 1}},    {0x10000, {1, 1}}, {0, {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(NVENCPlaneAlignmentFor(c.format), c.alignment) << c.format;
}

TEST(NVENCSessionRules, ColourSpecFillsTheVui) {
  // Sevens mark the fields ApplyNVENCColorSpec did not write; no row expects a 7 as a written
  // value.
  const NVENCVuiSignal untouched{7, 7, 7, 7, 7, 7, 7};
  struct Case {
    const char* name;
    CColorSpec spec;
    NVENCVuiSignal expected;
  };
  const Case cases[] = {
      {"default limited range leaves the VUI alone", CColorSpec(kDefaultColorSpec), untouched},
      // Full range alone writes the signal type only; the description keeps
      // what it had.
      {"default codes, full range", CColorSpec(kDefaultColorSpec | 0x80u), {1, 5, 1, 7, 7, 7, 7}},
      {"BT.709 limited", CColorSpec(5, 1, 1, 1, false), {1, 5, 0, 1, 1, 1, 1}},
      {"BT.601 full, component", CColorSpec(0, 6, 6, 6, true), {1, 0, 1, 1, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    NVENCVuiSignal vui = untouched;
    ApplyNVENCColorSpec(c.spec, vui);
    EXPECT_EQ(vui, c.expected) << c.name;
  }
}
