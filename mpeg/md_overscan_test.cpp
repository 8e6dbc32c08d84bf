// Overscan targets from the picture's facts, the side histories of the
// measured borders, the matte modes entering and leaving, the application
// to the output imaging traits, and the black borders read from content
// maps.
#include "mpeg/md_overscan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/recording_logger.h"

namespace {

// Measures its own map through MDGetContentBorders with the size in info, so the two have to
// match: 120 x 68 macroblocks for 1920 x 1080, 80 x 45 for 1280 x 720. What the controller applies
// lands in traits and is what it reads back for the next picture.
class CFakeOverscanClient : public MDOverscanClient {
 public:
  void Attach(MDOverscanController* controller) override { attached = controller; }
  void EnableContentMapping(bool on) override { mapping = on; }
  void MeasureBorders(MDContentBorders* b) override {
    // Copied before the measurement, which overwrites the four sides in b.
    asked = *b;
    MDGetContentBorders(map.data(), int32_t(map.size()), info.width, info.height, b);
  }
  void MeasurementTaken() override { ++measurements; }
  bool GetPictureInfo(MDOverscanPictureInfo* out) override {
    *out = info;
    return haveInfo;
  }
  void GetOutputImagingTraits(CPreImageTraits* out) override { *out = traits; }
  void SetOutputImagingTraits(const CPreImageTraits& in) override { traits = in; }

  MDOverscanController* attached = nullptr;
  bool mapping = false;
  bool haveInfo = true;
  int32_t measurements = 0;
  MDContentBorders asked;
  MDOverscanPictureInfo info;
  CPreImageTraits traits;
  std::vector<uint8_t> map;
};

// Stream kind, aspect code and noOverscan keep their 0 defaults, so a plain Info picture is
// neither a broadcast nor a small stream; cases that need those set them afterwards.
MDOverscanPictureInfo Info(int32_t w, int32_t h, int32_t frameRateCode, double pel, double ratio) {
  MDOverscanPictureInfo i;
  i.frameRateCode = frameRateCode;
  i.width = w;
  i.height = h;
  i.pelAspectRatio = pel;
  i.pictureRatio = ratio;
  return i;
}

// Mode 0 is neither automatic nor fixed, so the picture's own ratio is used and fixed has no
// effect.
MDOverscanOptions Options(bool enabled, int32_t mode, double fixed = 0.0) {
  MDOverscanOptions o;
  o.enabled = enabled ? 1 : 0;
  o.aspectMode = mode;
  o.fixedRatio = fixed;
  return o;
}

// A content map of w x h macroblocks: content everywhere but the given
// bars.
std::vector<uint8_t> Map(int32_t w, int32_t h, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  std::vector<uint8_t> map(size_t(w * h + 7) / 8, 0);
  for (int32_t r = top; r < h - bottom; ++r) {
    for (int32_t c = left; c < w - right; ++c) {
      const int32_t a = r * w + c;
      map[size_t(a >> 3)] |= uint8_t(0x80 >> (a & 7));
    }
  }
  return map;
}

TEST(MDOverscanTest, TargetsFromThePictureFacts) {
  // Expected values from the rule worked by hand (python3 for the
  // divisions): r = a / p, v = (H - r W) / 2, x = ceil(max(b'p - v/r, b') / t) t.
  struct Case {
    const char* what;
    MDOverscanPictureInfo info;
    MDOverscanOptions options;
    uint8_t off;
    int32_t geometry;
    double horizontal, vertical;
  };
  MDOverscanPictureInfo small = Info(176, 144, 3, 1.0, 0.75);
  // Without this kind the same picture would get 8 x 12: base 5 rounds up to 8, and 0.75 * 8 + 6 =
  // 12.
  small.streamKind = kMDStreamKindSmall;
  MDOverscanPictureInfo broadcast = Info(352, 240, 4, 1.0, 240.0 / 352.0);
  broadcast.streamKind = kMDStreamKindBroadcast;
  // Code and size together replace 240 / 352 by 0.75. Then v = (240 - 264) / 2 = -12, and 5 + 16 =
  // 21 goes up to 24, or to 32 in steps of 16; the vertical crop is 0.75 * 24 - 12 = 6, or 12.
  broadcast.aspectCode = 12;
  MDOverscanPictureInfo noOverscan = Info(720, 480, 4, 1.0, 2.0 / 3.0);
  // The ratio equals 480 / 720, so nothing but the base could cause a crop, and this flag makes
  // the base 0.
  noOverscan.noOverscan = 1;
  MDOverscanPictureInfo pal704 = Info(704, 576, 3, 12.0 / 11.0, 0.75);
  pal704.streamKind = kMDStreamKindBroadcast;
  // r = 0.75 / (12 / 11) = 0.6875 and v = (576 - 484) / 2 = 46. The picture is too tall, so the
  // sides lose the rounded base of 16 and top and bottom 0.6875 * 16 + 46 = 57.
  pal704.aspectCode = 8;
  const Case cases[] = {
      {"720 x 480, base 12, a = 2/3", Info(720, 480, 4, 1.0, 0.5), Options(true, kMDAspectFixed, 2.0 / 3.0), 0, 0, 16,
       32.0 / 3.0},
      {"options disabled, ratio equal to the target", Info(720, 576, 3, 1.0, 0.8), Options(false, 0), 0, 0, 0, 0},
      {"the controller off", Info(720, 480, 4, 1.0, 2.0 / 3.0), Options(true, 0), 1, 0, 0, 0},
      {"the picture wants no overscan", noOverscan, Options(true, 0), 0, 0, 0, 0},
      {"1080 lines, no bars", Info(1920, 1080, 4, 1.0, 0.5625), Options(true, kMDAspectAutomatic), 0, 0, 16, 9},
      {"low resolution, base 5, a broadcast 4:3 picture", broadcast, Options(true, kMDAspectAutomatic), 0, 0, 24, 6},
      {"the same in steps of 16 (geometry 4)", broadcast, Options(true, kMDAspectAutomatic), 0, 4, 32, 12},
      {"PAL 704 x 576 with its pels", pal704, Options(true, kMDAspectAutomatic), 0, 0, 16, 57},
      {"a small stream keeps its edges", small, Options(true, kMDAspectAutomatic), 0, 0, 0, 0},
      // The cap W / 2 - 32 is negative below 64 samples: no crop instead.
      {"a picture narrower than 64 samples", Info(48, 32, 4, 1.0, 2.0 / 3.0), Options(true, 0), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFakeOverscanClient client;
    client.info = c.info;
    // Set before the controller exists, because its constructor already computes the targets.
    client.traits.mGeometry = uint32_t(c.geometry);
    MDOverscanController controller(&client, c.off, c.options, 3, CCountedPtr<CRelayLogger>());
    EXPECT_TRUE(controller.IsValid());
    EXPECT_NEAR(controller.GetHorizontalTarget(), c.horizontal, 1e-9);
    EXPECT_NEAR(controller.GetVerticalTarget(), c.vertical, 1e-9);
  }
}

TEST(MDOverscanTest, TheControllerAttachesUpdatesAndAppliesToReferencePictures) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CFakeOverscanClient client;
  // The ratio 0.5 shows up in the log line, but the fixed 2/3 decides the crop.
  client.info = Info(720, 480, 4, 1.0, 0.5);
  {
    // The inner scope ends the controller's life before the last two checks, which look at what
    // its destructor did to the client.
    MDOverscanController controller(&client, 0, Options(true, kMDAspectFixed, 2.0 / 3.0), 3,
                                    CCountedPtr<CRelayLogger>(logger));
    EXPECT_EQ(client.attached, &controller);
    EXPECT_TRUE(client.mapping);
    ASSERT_EQ(logger->Count(), 1u);
    const CRecordedLine line = logger->Lines()[0];
    EXPECT_EQ(line.function, "MDOverscanController::Update");
    EXPECT_EQ(line.level, kLogInfo);
    EXPECT_EQ(line.text,
              "Overscan changed from   0.00 x   0.00 to  16.00 x  10.67 (sourcePictureRatio:   0.50 baseOverscan:  "
              "12.00 targetAspectRatio:   0.67)");
    // An unchanged target logs nothing.
    controller.Update();
    EXPECT_EQ(logger->Count(), 1u);

    // Five pictures are set directly and two go through StepTowards; at the target the step is 0,
    // so the values stay.
    for (int32_t i = 0; i < 7; ++i) controller.OnReferencePicture();
    EXPECT_EQ(controller.GetAppliedCount(), 7);
    EXPECT_DOUBLE_EQ(client.traits.mOverscan.left, 16.0);
    EXPECT_DOUBLE_EQ(client.traits.mOverscan.right, 16.0);
    EXPECT_NEAR(client.traits.mOverscan.top, 32.0 / 3.0, 1e-9);
    EXPECT_NEAR(client.traits.mOverscan.bottom, 32.0 / 3.0, 1e-9);

    // Without picture facts nothing is applied until a target exists again.
    client.haveInfo = false;
    controller.Update();
    EXPECT_FALSE(controller.IsValid());
    EXPECT_EQ(controller.GetAppliedCount(), 0);
    // Zeroed so that a write by the next call would show.
    client.traits.mOverscan = CImageRect();
    controller.OnReferencePicture();
    EXPECT_DOUBLE_EQ(client.traits.mOverscan.left, 0.0);
    client.haveInfo = true;
    controller.UpdateIfInvalid();
    EXPECT_TRUE(controller.IsValid());
    // SetOff updates at once. With base 0 and a ratio of 2/3, equal to 480 / 720, there is nothing
    // to cut.
    controller.SetOff(1);
    EXPECT_DOUBLE_EQ(controller.GetHorizontalTarget(), 0.0);
  }
  EXPECT_EQ(client.attached, nullptr);
  EXPECT_FALSE(client.mapping);
}

TEST(MDOverscanTest, BordersShrinkAtOnceAndGrowAfterASteadyRun) {
  struct Case {
    const char* what;
    std::vector<int32_t> measurements;
    std::vector<int32_t> stable;
  };
  // In the third case 14 is above the stable 10, so it shrinks nothing, but it ends the run of 15s
  // and three more are needed.
  const Case cases[] = {
      {"the first measurement stands", {10}, {10}},
      {"growing needs three equal ones", {10, 15, 15, 15}, {10, 10, 10, 15}},
      {"an interrupted run starts over", {10, 15, 15, 14, 15, 15, 15}, {10, 10, 10, 10, 10, 10, 15}},
      {"shrinking follows at once", {15, 10, 15}, {15, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MDSideHistory side;
    side.length = 3;
    for (size_t i = 0; i < c.measurements.size(); ++i) {
      side.Add(c.measurements[i]);
      EXPECT_EQ(side.stable, c.stable[i]) << "after measurement " << i;
    }
    EXPECT_EQ(side.count, int32_t(c.measurements.size()));
  }
}

TEST(MDOverscanTest, SideBarsEnterAndLeaveTheMatteMode) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CFakeOverscanClient client;
  client.info = Info(1920, 1080, 4, 1.0, 0.5625);
  // History length 1 makes each measurement stable at once, so the steps below show the mode's own
  // rules. The constructor's Update is already a candidate test, with the borders still at 0.
  MDOverscanController controller(&client, 0, Options(true, kMDAspectAutomatic), 1, CCountedPtr<CRelayLogger>(logger));
  const auto texts = [&] {
    std::vector<std::string> out;
    for (const CRecordedLine& l : logger->Lines()) {
      if (l.function == "MDOverscanController::StandardMatteMode::Test") out.push_back(l.text);
    }
    return out;
  };
  // Stable bars of 15 on both sides: the mode is entered at the first test
  // (every test so far was a candidate), and the output is cropped to 4:3.
  client.map = Map(120, 68, 15, 0, 15, 0);
  controller.TestContentMap();
  EXPECT_EQ(client.asked.edge, 1);
  EXPECT_EQ(client.asked.skip, 1);
  EXPECT_EQ(client.asked.tolerant, 1);
  EXPECT_EQ(client.measurements, 1);
  EXPECT_TRUE(controller.GetMode(MDOverscanController::kSideBars1080).IsActive());
  EXPECT_DOUBLE_EQ(controller.GetHorizontalTarget(), 256.0);
  EXPECT_DOUBLE_EQ(controller.GetVerticalTarget(), 12.0);
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0], "Entering matte-detected mode: L14<=15<=17&&T0<=0<=0&&R14<=15<=17&&B0<=0<=0");

  // One measurement of 13 on the left leaves it.
  client.map = Map(120, 68, 13, 0, 15, 0);
  // 13 is below the stable 15 and is taken at once; the ratio falls back to 0.5625 and the base of
  // 12 rounds up to 16.
  controller.TestContentMap();
  EXPECT_FALSE(controller.GetMode(MDOverscanController::kSideBars1080).IsActive());
  EXPECT_DOUBLE_EQ(controller.GetHorizontalTarget(), 16.0);
  ASSERT_EQ(texts().size(), 2u);
  EXPECT_EQ(texts()[1], "Falling out of matte-detected mode: L13<14||T0<0||R15<14||B0<0");

  // A picture of another size breaks the run: back at 1080 lines the mode
  // is judged again only from the third test.
  client.info = Info(1280, 720, 4, 1.0, 0.5625);
  client.map = Map(80, 45, 0, 0, 0, 0);
  // Puts the run of the 1080 mode back to 0 while its test count goes on, so the allowance for an
  // unbroken start is gone.
  controller.TestContentMap();
  client.info = Info(1920, 1080, 4, 1.0, 0.5625);
  client.map = Map(120, 68, 15, 0, 15, 0);
  // These tests bring the run to 1 and 2, which is not enough; the call after the loop makes it 3.
  for (int32_t i = 0; i < 2; ++i) {
    controller.TestContentMap();
    EXPECT_FALSE(controller.GetMode(MDOverscanController::kSideBars1080).IsActive()) << i;
  }
  controller.TestContentMap();
  EXPECT_TRUE(controller.GetMode(MDOverscanController::kSideBars1080).IsActive());
  EXPECT_DOUBLE_EQ(controller.GetHorizontalTarget(), 256.0);

  // 1280 x 720 with bars of 10 enters its own mode.
  client.info = Info(1280, 720, 4, 1.0, 0.5625);
  client.map = Map(80, 45, 10, 0, 10, 0);
  // Without the reset the 720 mode would have a run of 0 among many tests and would need three
  // pictures; now its next test is 1 of 1.
  controller.Reset();
  controller.TestContentMap();
  EXPECT_TRUE(controller.GetMode(MDOverscanController::kSideBars720).IsActive());
  // v = (720 - 960) / 2 = -120, so 160 + 12 = 172 goes up to 176.
  EXPECT_DOUBLE_EQ(controller.GetHorizontalTarget(), 176.0);
}

TEST(MDOverscanTest, NoMatteWithoutItsBarsOrOutsideItsStreams) {
  struct Case {
    const char* what;
    MDOverscanPictureInfo info;
    std::vector<uint8_t> map;
  };
  // The limits are 14 to 17 at the sides and 0 at top and bottom: 18 is just past them, and with
  // one bar the right side reads 0. The PAL-rate stream has fitting bars but is no candidate.
  const Case cases[] = {
      {"letterbox bars are never taken", Info(1920, 1080, 4, 1.0, 0.5625), Map(120, 68, 0, 4, 0, 4)},
      {"side bars too wide", Info(1920, 1080, 4, 1.0, 0.5625), Map(120, 68, 18, 0, 18, 0)},
      {"one side only", Info(1920, 1080, 4, 1.0, 0.5625), Map(120, 68, 15, 0, 0, 0)},
      {"a PAL-rate stream", Info(1920, 1080, 3, 1.0, 0.5625), Map(120, 68, 15, 0, 15, 0)},
      {"no bars", Info(1920, 1080, 4, 1.0, 0.5625), Map(120, 68, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFakeOverscanClient client;
    client.info = c.info;
    client.map = c.map;
    MDOverscanController controller(&client, 0, Options(true, kMDAspectAutomatic), 1, CCountedPtr<CRelayLogger>());
    for (int32_t i = 0; i < 4; ++i) controller.TestContentMap();
    for (int32_t m = 0; m < 3; ++m) EXPECT_FALSE(controller.GetMode(m).IsActive()) << m;
    // The plain overscan of a 16:9 frame: 12 goes up to 16, and 0.5625 * 16 = 9.
    EXPECT_DOUBLE_EQ(controller.GetHorizontalTarget(), 16.0);
    EXPECT_DOUBLE_EQ(controller.GetVerticalTarget(), 9.0);
  }
}

TEST(MDOverscanTest, ContentBordersOfContentMaps) {
  // w x h macroblocks; clear (black) macroblocks at the bars, and a few
  // maps with content in odd places.
  struct Case {
    const char* what;
    int32_t width, height;  // luma samples
    std::vector<uint8_t> map;
    MDContentBorders expected;  // left, top, right, bottom
  };
  // The strip added here is within the 8 to 11 that the tolerant check accepts, so the two black
  // rows above it are reported, not all three rows of the bar.
  std::vector<uint8_t> caption = Map(45, 36, 0, 3, 0, 3);
  // A caption 10 macroblocks wide in the last row below a bar.
  for (int32_t c = 17; c < 27; ++c) caption[size_t((35 * 45 + c) >> 3)] |= uint8_t(0x80 >> ((35 * 45 + c) & 7));
  // Macroblocks 0 and 44 are the two ends of the first row, 45 * 35 the start of the last.
  std::vector<uint8_t> edgeNoise = Map(45, 36, 0, 3, 0, 3);
  // Content in the edge columns of a bar row does not end the bar.
  for (const int32_t a : {0, 44, 45 * 35}) edgeNoise[size_t(a >> 3)] |= uint8_t(0x80 >> (a & 7));
  // With no content both row scans stop half way, at 34, and no row is left to narrow the sides
  // from 60.
  std::vector<uint8_t> allBlack(size_t(120 * 68 + 7) / 8, 0);
  // Four macroblocks in row 30 cut the left run there from 14 to 10; the right side keeps 14.
  std::vector<uint8_t> ragged = Map(120, 68, 14, 0, 14, 0);
  // One row with content further out: the narrowest run counts.
  for (int32_t c = 10; c < 14; ++c) ragged[size_t((30 * 120 + c) >> 3)] |= uint8_t(0x80 >> ((30 * 120 + c) & 7));
  // The last map has 120 * 66 bits, 990 bytes, where 1920 x 1088 needs 1020, so its bars of 15 are
  // not reported.
  const Case cases[] = {
      {"1080 lines with 4:3 side bars", 1920, 1080, Map(120, 68, 15, 0, 15, 0), {15, 0, 15, 0}},
      {"576 lines letterboxed", 720, 576, Map(45, 36, 0, 4, 0, 4), {0, 4, 0, 4}},
      {"bars all round", 720, 576, Map(45, 36, 2, 3, 5, 4), {2, 3, 5, 4}},
      {"no bars", 720, 576, Map(45, 36, 0, 0, 0, 0), {0, 0, 0, 0}},
      {"a caption in the last row", 720, 576, caption, {0, 3, 0, 2}},
      {"content in the edge columns", 720, 576, edgeNoise, {0, 3, 0, 3}},
      {"a black picture", 1920, 1080, allBlack, {60, 34, 60, 34}},
      {"the narrowest run of the rows", 1920, 1080, ragged, {10, 0, 14, 0}},
      {"a map too small for the picture", 1920, 1088, Map(120, 66, 15, 0, 15, 0), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MDContentBorders b;
    MDGetContentBorders(c.map.data(), int32_t(c.map.size()), c.width, c.height, &b);
    EXPECT_EQ(b.left, c.expected.left);
    EXPECT_EQ(b.top, c.expected.top);
    EXPECT_EQ(b.right, c.expected.right);
    EXPECT_EQ(b.bottom, c.expected.bottom);
  }
  MDContentBorders none;
  // A null map is turned away before any read, and the sides come back as 0.
  MDGetContentBorders(nullptr, 0, 720, 576, &none);
  EXPECT_EQ(none.left + none.top + none.right + none.bottom, 0);
}

}  // namespace
