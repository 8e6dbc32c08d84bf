// A phone turned to portrait whose pictures also change size on the way to
// the camera: the reframer with the memory back-end's own conversion steps,
// each picture turned and resampled, against a model written from the two
// rules. The source is a pair of gentle ramps (luma across and down, U
// across, V down, each with its own slope), so any wrong turn, mirror, swap
// of U and V or wrong size moves values by tens of levels, while an honest
// windowed-sinc resampler stays within a few levels of the ramp wherever its
// taps lie inside the picture. Outside the placed picture the target keeps
// black.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "streaming/receive/reframer_push_socket.h"
#include "streaming/receive/testing/reframer_rig.h"

namespace {

using reframer_test::CReframerRig;
using reframer_test::MemoryTarget;
using reframer_test::PhoneTag;

constexpr int32_t kSourceWidth = 64, kSourceHeight = 48;

// The source's samples at a (possibly fractional) position of each plane's
// own grid.
double LumaAt(double x, double y) { return 40.0 + 2.0 * x + y; }
double UAt(double x, double) { return 60.0 + 3.0 * x; }
double VAt(double, double y) { return 80.0 + 4.0 * y; }

// The NV12 source, rows packed.
std::string SourcePicture() {
  std::string packed;
  for (int32_t y = 0; y < kSourceHeight; ++y)
    for (int32_t x = 0; x < kSourceWidth; ++x) packed += char(uint8_t(LumaAt(x, y)));
  for (int32_t y = 0; y < kSourceHeight / 2; ++y) {
    for (int32_t x = 0; x < kSourceWidth / 2; ++x) {
      packed += char(uint8_t(UAt(x, y)));
      packed += char(uint8_t(VAt(x, y)));
    }
  }
  return packed;
}

// The turn's rule: element (x, y) of the turned picture is the source's
// element at the position below, for a source plane w x h.
void TurnedToSource(int32_t rotation, double x, double y, double w, double h, double* sx, double* sy) {
  switch (rotation) {
    case kRotation180: *sx = w - 1 - x, *sy = h - 1 - y; break;
    case kRotation90CW: *sx = y, *sy = h - 1 - x; break;
    case kRotation90CCW: *sx = w - 1 - y, *sy = x; break;
    default: *sx = x, *sy = y; break;
  }
}

struct CPlaneModel {
  double (*a)(double, double);
  double (*b)(double, double);  // the second sample of a pair, or null
  int32_t shift;                // 0 luma, 1 chroma
};

TEST(ReframerTurnAndScale, TurnedAndResampledPicturesMatchTheModel) {
  const struct {
    const char* name;
    int32_t rotation;
    int32_t targetWidth, targetHeight;
    double zoom;  // 0 fits, 1 fills
  } cases[] = {
      // Portrait into a portrait target twice its size.
      {"90CW up", kRotation90CW, 96, 128, 0.0},
      // Portrait into a landscape camera: half the size, bars left and right.
      {"90CCW into 64x32", kRotation90CCW, 64, 32, 0.0},
      // The same filling the camera: cropped by fractions of a pixel.
      {"90CCW filling 64x32", kRotation90CCW, 64, 32, 1.0},
      {"180 up", kRotation180, 128, 96, 0.0},
  };
  const std::string picture = SourcePicture();
  const CPlaneModel planes[2] = {{LumaAt, nullptr, 0}, {UAt, VAt, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CReframerRig rig(false);
    const ZPReframerSpecsPtr specs(new ZPReframerSpecs(MemoryTarget(c.targetWidth, c.targetHeight), {}, false));
    const ZPReframerLiveOptionsPtr options(
        new ZPReframerLiveOptions(c.zoom, 0, 0, 0, ZPReframerLiveOptions::kNoRotationOverride));
    const ZPReframerPushSocketPtr socket(new ZPReframerPushSocket(rig.sink, rig.cache, options, specs, 0, false));
    CSidebandList tags;
    tags.Insert(PhoneTag(c.rotation), 0);
    UlqResult result = 1;
    ASSERT_EQ(CReframerRig::Write(*socket, {rig.Frame(kSourceWidth, kSourceHeight, picture)}, kSeqPosition, tags,
                                  &result),
              1);
    ASSERT_EQ(result, 0);
    const auto taken = rig.sink->Taken();
    ASSERT_EQ(taken.size(), 1u);
    auto* frame = dynamic_cast<CMemoryBufferFrame*>(taken[0].frame.Get());
    ASSERT_NE(frame, nullptr);
    const CImageBufferSpec& out = frame->GetBufferSpec();
    ASSERT_EQ(out.GetWidth(), c.targetWidth);
    ASSERT_EQ(out.GetHeight(), c.targetHeight);

    // Where the picture goes and what of it is cropped (in the source's
    // axes) is the fit's, checked against its own model elsewhere.
    const bool turns = RotationTransposes(c.rotation);
    const CImageTraits oriented = PictureTraits(kFormatNV12, turns ? kSourceHeight : kSourceWidth,
                                                turns ? kSourceWidth : kSourceHeight);
    CImageConversionPars fit;
    ZPReframerFit(&fit, oriented, PictureTraits(kFormatNV12, c.targetWidth, c.targetHeight), c.zoom, turns);
    const CImageRect placed = fit.mDestRect, crop = fit.mOverscan;
    // The crop in whole pixels, as the kernels take it.
    const int32_t cropLeft = int32_t(crop.left), cropTop = int32_t(crop.top);
    const int32_t cropWidth = int32_t(kSourceWidth - crop.left - crop.right);
    const int32_t cropHeight = int32_t(kSourceHeight - crop.top - crop.bottom);

    for (int32_t p = 0; p < 2; ++p) {
      const CPlaneModel& model = planes[p];
      const int32_t samples = model.b != nullptr ? 2 : 1;
      // The plane's grids: cropped source, turned, placed rectangle.
      const double cw = cropWidth >> model.shift, ch = cropHeight >> model.shift;
      const double cx0 = cropLeft >> model.shift, cy0 = cropTop >> model.shift;
      const double tw = turns ? ch : cw, th = turns ? cw : ch;
      const double left = placed.left / (1 << model.shift), top = placed.top / (1 << model.shift);
      const double rw = placed.Width() / (1 << model.shift), rh = placed.Height() / (1 << model.shift);
      // Eight taps, spread over twice as many input samples when shrinking.
      const double margin = 4.0 * std::max({1.0, tw / rw, th / rh}) + 1.0;
      int32_t checked = 0, wrong = 0, worst = 0;
      for (int32_t y = 0; y < (c.targetHeight >> model.shift); ++y) {
        for (int32_t x = 0; x < (c.targetWidth >> model.shift); ++x) {
          const uint8_t* element = out.GetPlane(p) + y * out.GetPlanePitch(p) + samples * x;
          const bool inside = x >= left && x < left + rw && y >= top && y < top + rh;
          if (!inside) {
            // Black: Y 16, U and V 128.
            for (int32_t k = 0; k < samples; ++k) wrong += element[k] != (p == 0 ? 16 : 128);
            continue;
          }
          // The resampler's rule: output sample u of a run resized from
          // n samples to m lies at u * n / m of its input.
          const double turnedX = (x - left) * tw / rw, turnedY = (y - top) * th / rh;
          if (turnedX < margin || turnedY < margin || turnedX > tw - 1 - margin || turnedY > th - 1 - margin)
            continue;
          double sx, sy;
          TurnedToSource(c.rotation, turnedX, turnedY, cw, ch, &sx, &sy);
          ++checked;
          for (int32_t k = 0; k < samples; ++k) {
            const double expected = (k == 0 ? model.a : model.b)(cx0 + sx, cy0 + sy);
            const int32_t error = int32_t(std::lround(std::fabs(element[k] - expected)));
            worst = std::max(worst, error);
            wrong += error > 2;
          }
        }
      }
      EXPECT_GT(checked, 0) << "plane " << p;
      EXPECT_EQ(wrong, 0) << "plane " << p << ", worst difference " << worst;
    }
  }
}

}  // namespace
