/*
 * Checks the texts of the frame result codes, then the frame counters: when a report is written,
 * what it says, which specs are refused and that the counters are shared. The counters and the
 * last reported total outlive a single test, so the tests work with differences from the current
 * values, and CCounterShift or UncountFrame takes back what they add. The report test first brings
 * the last reported total to a known region, since its later steps depend on it.
 */
#include "frames/frame_counters.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/system/app_var.h"
#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_spec.h"
#include "frames/frame_results.h"

namespace {

// Covers codes 1 to 0x10 without a gap, then the values on either side.
TEST(FrameResultsTest, EveryCodeOfTheFacilityHasItsText) {
  InitAFResultNames();
  const struct {
    uint32_t code;
    const char* text;
  } kCases[] = {
      {0x8BF50001u, "Spec must include traits"},
      {0x8BF50002u, "Operation requires a CPU adapter ID"},
      {0x8BF50003u, "Tried to map an already-mapped memory buffer"},
      {0x8BF50004u, "Tried to unmap an unmapped memory buffer"},
      {0x8BF50005u, "The specified store for the conversion failed to assign a frame"},
      {0x8BF50006u, "Failed to assign a temp frame for the conversion"},
      {0x8BF50007u, "Can't default-construct a frame for the conversion"},
      {0x8BF50008u, "The device set must be the same as the one for the parent converter"},
      {0x8BF50009u, "Frame construction disallowed but no frame is provided"},
      {0x8BF5000Au, "Buffer conversion failed"},
      {0x8BF5000Bu, "Function lookups not supported for hard-linked libraries"},
      {0x8BF5000Cu, "This frame class does not support memory mapping/unmapping"},
      {0x8BF5000Du, "Pixel format not supported by this operation"},
      {0x8BF5000Eu, "Operation requires a library not installed on user's system"},
      {0x8BF5000Fu, "Conversion parameters are incongruent"},
      {0x8BF50010u, "Source spec does not match input frame"},
  };
  for (const auto& c : kCases) {
    EXPECT_STREQ(ResultName(static_cast<UlqResult>(c.code)), c.text) << std::hex << c.code;
  }
  // Codes beyond the table, and the neighbouring facilities, are not named
  // by this provider.
  EXPECT_EQ(GetAFResultName(static_cast<UlqResult>(0x8BF50000u)), nullptr);
  // The first code past the table's last, 0x8BF50010.
  EXPECT_EQ(GetAFResultName(static_cast<UlqResult>(0x8BF50011u)), nullptr);
  EXPECT_EQ(GetAFResultName(static_cast<UlqResult>(0x8BF60001u)), nullptr);
  // For a code without a text ResultName falls back to a fixed string, where GetAFResultName
  // returns null.
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF50011u)), "UnknownError");
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BFB0001u)), "UnknownError");
}

// Moves the counters by the given amounts for the life of the object and
// puts them back afterwards, so tests stay independent of frames and devices
// that other tests leave alive.
class CCounterShift {
 public:
  // The index must be in 0..10: AdjustFrameCounter ignores others, but mShift is indexed directly.
  void Shift(int32_t index, int32_t delta) {
    AdjustFrameCounter(index, delta);
    mShift[index] += delta;
  }
  // Subtracts the net shift instead of storing old values, so frames counted by others in the
  // meantime stay counted. It also runs when an ASSERT leaves the test early.
  ~CCounterShift() {
    for (int32_t i = 0; i < kFrameCounterCount; ++i) AdjustFrameCounter(i, -mShift[i]);
  }

 private:
  int32_t mShift[kFrameCounterCount] = {};
};

// Starts at 1 to leave out the devices, as the report's own total does.
int32_t FrameTotal() {
  int32_t total = 0;
  for (int32_t i = 1; i < kFrameCounterCount; ++i) total += GetFrameCount(i);
  return total;
}

TEST(FrameCountersTest, ReportIsWrittenWhenManyFramesLiveAndTheTotalMoved) {
  auto logger = CCountedPtr<CRecordingLogger>(new CRecordingLogger);
  CCounterShift shift;
  // A first report at a total far from 101 fixes the last reported total.
  shift.Shift(kFrameTypeMemoryBuffer, 300 - FrameTotal());
  // If the last reported total was already within 4 of 300, nothing is written, but either way it
  // now lies in 296..304, far enough from 101 for the next report.
  ReportFrameCounts(logger);
  logger->Clear();

  // 101 is the smallest total that is reported, as the threshold of 100 must be exceeded.
  shift.Shift(kFrameTypeMemoryBuffer, 101 - FrameTotal());
  ReportFrameCounts(logger);
  EXPECT_EQ(logger->Count(), 1u);
  shift.Shift(kFrameTypeMemoryBuffer, 2);  // 103: moved by 2
  ReportFrameCounts(logger);
  EXPECT_EQ(logger->Count(), 1u);
  // The skipped report at 103 left the last reported total at 101, so the change is 106 - 101 = 5.
  // Measured from 103 it would be 3, and no line would be written.
  shift.Shift(kFrameTypeMemoryBuffer, 3);  // 106: moved by 5
  ReportFrameCounts(logger);
  ASSERT_EQ(logger->Count(), 2u);
  const CRecordedLine line = logger->Lines()[1];
  EXPECT_EQ(line.function, "AbstractFrameCounts");
  EXPECT_EQ(line.level, kLogInfo);
  EXPECT_NE(line.text.find(" 106 total."), std::string::npos) << line.text;

  // 100 frames or fewer are never reported.
  logger->Clear();
  // The total moved by 56 since the report at 106, so only the threshold holds this one back.
  shift.Shift(kFrameTypeMemoryBuffer, 50 - FrameTotal());
  ReportFrameCounts(logger);
  EXPECT_EQ(logger->Count(), 0u);
}

TEST(FrameCountersTest, ReportTextListsDevicesAndFrameTypes) {
  CCounterShift shift;
  // Brings every counter to 0, so that the whole text can be compared; shift restores them at the
  // end.
  for (int32_t i = 0; i < kFrameCounterCount; ++i) shift.Shift(i, -GetFrameCount(i));
  shift.Shift(kFrameCounterDevices, 2);
  shift.Shift(kFrameTypeMemoryBuffer, 101);
  CStringBuilder text;
  int32_t total = 0;
  FormatFrameCounts(text, &total);
  // The devices are listed but not added to the total, which stays 101.
  EXPECT_STREQ(text.GetText(), "CAbstractFrame counts: 2 devices, 101 MemoryBuffer, 101 total.");
  EXPECT_EQ(total, 101);

  // With its counter at 0 the devices entry disappears, and the next entry comes first without a
  // comma.
  shift.Shift(kFrameCounterDevices, -2);
  shift.Shift(kFrameTypeDirect3D11, 3);
  // FormatFrameCounts appends, so the earlier text has to go first.
  text.Truncate(0);
  FormatFrameCounts(text, &total);
  EXPECT_STREQ(text.GetText(), "CAbstractFrame counts: 101 MemoryBuffer, 3 Direct3D11, 104 total.");
}

CImageTraits Traits(int32_t format, int32_t width, int32_t height) {
  CImageTraits traits;
  // Set directly in the field, so ids outside 1..19 can be tried as well.
  traits.mFormat.mFormat = format;
  traits.SetSize(width, height);
  return traits;
}

// Returns the int that CountNewFrame throws, or 0 when the spec was accepted. After a 0 the frame
// is counted, and the caller has to uncount it.
int32_t CountOrCode(const CAbstractFrameSpec& spec) {
  try {
    CountNewFrame(spec, CRelayLoggerPtr());
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(FrameCountersTest, CountNewFrameRefusesSpecsThatShowNoPicture) {
  const int32_t before = GetFrameCount(kFrameTypeMemoryBuffer);
  // This spec has no traits at all, which is refused before any size is looked at.
  EXPECT_EQ(CountOrCode(CAbstractFrameSpec(kFrameTypeMemoryBuffer)), kResultFail);
  const struct {
    const char* name;
    CImageTraits traits;
  } kRefused[] = {
      {"format 0", Traits(0, 64, 64)},
      {"format 20", Traits(20, 64, 64)},
      {"width 0", Traits(1, 0, 64)},
      {"height 0", Traits(1, 64, 0)},
  };
  for (const auto& c : kRefused) {
    EXPECT_EQ(CountOrCode(CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, c.traits)), kResultFail)
        << c.name;
  }
  // Overscans that cover the whole aligned width leave nothing visible.
  CImageTraits covered = Traits(1, 64, 64);
  // Without the decoder's margins the visible width is simply 64 - 32 - 32 = 0.
  covered.SetDecoderOverscan(false);
  covered.mOverscan = CImageRect(32, 0, 32, 0);
  EXPECT_EQ(CountOrCode(CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, covered)), kResultFail);
  CImageTraits nan = Traits(1, 64, 64);
  // The NaN carries through to the visible width. Comparisons with NaN are false, so the check
  // refuses whatever is not greater than 0; a test for 0 or less would let this spec pass.
  nan.mOverscan.left = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(CountOrCode(CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, nan)), kResultFail);
  // A refused spec throws before the counter is touched.
  EXPECT_EQ(GetFrameCount(kFrameTypeMemoryBuffer), before);
}

TEST(FrameCountersTest, CountNewFrameCountsValidSpecsByType) {
  const struct {
    const char* name;
    CImageTraits traits;
  } kAccepted[] = {
      {"format 1", Traits(1, 64, 64)},
      {"format 19", Traits(19, 1, 1)},
      // With the decoder's margins: 1920x1080 aligned to 1088 with 8 rows of
      // bottom overscan; the margin is the smaller cut (0), nothing is lost.
      {"decoder overscan", Traits(1, 1920, 1080)},
  };
  for (const auto& c : kAccepted) {
    const int32_t before = GetFrameCount(kFrameTypeCuda);
    EXPECT_EQ(CountOrCode(CAbstractFrameSpec(kFrameTypeCuda, nullptr, c.traits)), 0) << c.name;
    EXPECT_EQ(GetFrameCount(kFrameTypeCuda), before + 1) << c.name;
    UncountFrame(kFrameTypeCuda, CRelayLoggerPtr());
    EXPECT_EQ(GetFrameCount(kFrameTypeCuda), before) << c.name;
  }
  // A half-width geometry halves the visible width: 16 pixels of overscan on
  // each side of a 32-pixel picture leave nothing.
  CImageTraits half = Traits(1, 32, 32);
  half.SetDecoderOverscan(false);
  half.SetGeometry(kGeometryHalfWidth);
  // Halved, the width is 16 - 7.5 - 7.5 = 1, which is still visible.
  half.mOverscan = CImageRect(15, 0, 15, 0);
  EXPECT_EQ(CountOrCode(CAbstractFrameSpec(kFrameTypeCuda, nullptr, half)), 0);
  UncountFrame(kFrameTypeCuda, CRelayLoggerPtr());
  // Now it is 16 - 8 - 8 = 0. The spec is refused, so there is nothing to uncount.
  half.mOverscan = CImageRect(16, 0, 16, 0);
  EXPECT_EQ(CountOrCode(CAbstractFrameSpec(kFrameTypeCuda, nullptr, half)), kResultFail);
}

TEST(FrameCountersTest, CountersAreSharedThroughTheApplicationVariable) {
  CFrameCounters& counters = GetFrameCounters();  // makes the variable
  // Opened by name with no functions to make or destroy a value, so a matching address has to come
  // from the value made above.
  CAppVariable variable("sGlobalFrameCounts_apv", nullptr, nullptr);
  EXPECT_EQ(variable.GetValue(), static_cast<void*>(&counters));
}

}  // namespace
