/*
 * Pins down how CImageTraits derives, matches, merges, crops and normalises picture descriptions,
 * along with the rule-based matchers, the three-way comparisons and the deinterlace mode checks.
 * The cases mostly take a picture from PictureTraits, change a copy in one respect and compare the
 * result with sizes or flags worked out by hand. Many expectations rest on the same chain: the
 * size is rounded up to the alignment, decoder margins come off, the geometry halves it, and plane
 * heights gain two rows. The tests do not depend on one another, but the deinterlace test replaces
 * the global logger while it runs and has to put it back.
 */
#include "media/image_traits.h"

#include <gtest/gtest.h>

#include "base/logging/relay_logger.h"
#include "base/testing/recording_logger.h"
#include "media/testing/picture_traits.h"

namespace {

// Default member values make all three rules MatchEqualOrEitherUnset, which is 7, hence the name.
const CImageTraitsMatchRules kRules777;

TEST(ImageTraitsTest, Defaults) {
  const CImageTraits t;
  EXPECT_EQ(t.mColorSpec.mSpec, 0x02020205u);
  EXPECT_EQ(t.mGeometry, 0x100u);
  EXPECT_EQ(t.mDeinterlaceModes, CDeinterlaceMode(1, 1));
  EXPECT_EQ(t.mPixelAspectRatio, 1.0);
  EXPECT_EQ(t.mFormat, CImageFormat(0, 0x0123));
  EXPECT_EQ(t.mFlags, 0xFFFF01u);
  EXPECT_EQ(t.GetAlpha(), 0xFFFFu);
  EXPECT_EQ(t.GetWidthAlignBits(), 4u);
  EXPECT_EQ(t.GetHeightAlignBits(), 4u);
  // Rounding 0 up to a multiple of 16 gives 0 and the empty overscan gives no pad, so nothing
  // makes an empty picture non-empty.
  EXPECT_EQ(t.GetAllocationWidth(), 0);
  EXPECT_EQ(t.GetPlaneAllocationHeight(0), 0);  // 0 stays 0, no extra rows
}

TEST(ImageTraitsTest, MatchesWithEitherUnsetRules) {
  const CImageTraits bgra = PictureTraits(kFormatBGRA, 640, 480);
  CImageTraits any = bgra;
  // Format 0 is the unset value, so under rule 7 it matches BGRA from either side of the call.
  any.SetFormat(CImageFormat(0));
  EXPECT_TRUE(bgra.Matches(any, kRules777));
  EXPECT_TRUE(any.Matches(bgra, kRules777));
  EXPECT_FALSE(bgra.Matches(PictureTraits(kFormatRGBA, 640, 480), kRules777));
  EXPECT_FALSE(bgra.Matches(PictureTraits(kFormatBGRA, 640, 360), kRules777));
  EXPECT_TRUE(bgra.Matches(PictureTraits(kFormatBGRA, 0, 0), kRules777));

  // Decoder overscan and slow memory never count.
  CImageTraits other = bgra;
  other.SetDecoderOverscan(false);
  other.SetSlowMemory(true);
  EXPECT_TRUE(bgra.Matches(other, kRules777));
  // 640 is already a multiple of 32, so the flag leaves the derived plane width as it was; the
  // mismatch has to come from comparing the flag itself.
  other.SetAlignTo64(true);
  EXPECT_FALSE(bgra.Matches(other, kRules777));

  // Alpha counts only for formats with alpha.
  CImageTraits half = bgra;
  half.SetAlpha(0x8000);
  EXPECT_FALSE(bgra.Matches(half, kRules777));
  CImageTraits nv12 = PictureTraits(kFormatNV12, 640, 480), nv12Half = nv12;
  nv12Half.SetAlpha(0x8000);
  EXPECT_TRUE(nv12.Matches(nv12Half, kRules777));

  // Deinterlace modes, overscan, forced sizes, geometry and colour spec.
  CImageTraits d = nv12;
  d.mDeinterlaceModes = CDeinterlaceMode(4, 4);
  EXPECT_FALSE(nv12.Matches(d, kRules777));
  EXPECT_TRUE(d.Matches(d, kRules777));
  d = nv12;
  // Left 2 with right 0 is an empty rectangle, which the geometry merge further down treats as
  // unset. Matching makes no such allowance and fails on the differing margin.
  d.mOverscan.left = 2;
  EXPECT_FALSE(nv12.Matches(d, kRules777));
  d = nv12;
  // A forced width of 1024 against 0 passes because one side is unset; 1024 against 2048 below has
  // both sides set and fails.
  d.mForcedAllocWidth = 1024;
  EXPECT_TRUE(nv12.MatchesGeometry(d));
  CImageTraits e = d;
  e.mForcedAllocWidth = 2048;
  EXPECT_FALSE(d.MatchesGeometry(e));
  d = nv12;
  d.mGeometry = (d.mGeometry & ~0xFF00u) | 0x7700u;  // the second byte is ignored
  EXPECT_TRUE(nv12.Matches(d, kRules777));
  d.SetFlipped(true);
  EXPECT_FALSE(nv12.Matches(d, kRules777));
  d = nv12;
  d.mColorSpec = CColorSpec(kAnyColorSpec);
  EXPECT_TRUE(nv12.Matches(d, kRules777));
  d.mColorSpec = CColorSpec(0x02020285);
  EXPECT_FALSE(nv12.Matches(d, kRules777));

  // Per-plane allocation sizes under the plane rule.
  d = nv12;
  // Plane sizes are compared as derived, not as stored. The stored width of nv12 is 0, but its
  // plane comes out as 640 x 482, so rule 7 finds nothing unset and 640 differs from 1024. The
  // height of 0 given here leaves d at its derived 482.
  d.SetPlaneAllocSize(-1, 1024, 0);
  EXPECT_FALSE(nv12.Matches(d, kRules777));
  CImageTraitsMatchRules contained;
  // Rule 6 asks that A lie inside B: 640 x 482 fits in 1024 x 482. The direction matters, since d
  // matched against nv12 would have the larger plane as A.
  contained.mPlaneAllocRule = MatchContained;
  EXPECT_TRUE(nv12.Matches(d, contained));
}

TEST(ImageTraitsTest, MatchRuleTable) {
  const CImageRect a(0, 0, 10, 10), inner(2, 2, 5, 5), apart(20, 20, 30, 30), empty;
  struct Case {
    int32_t rule;
    bool valueEqual, valueBUnset, valueAUnset, valueDiffer;
    bool rectContains, rectIntersectsNot, rectContained, rectAEmpty;
  };
  // value rules: (3, 3), (3, 0), (0, 3), (3, 4);
  // rects: a vs inner, a vs apart, inner vs a, empty vs a.
  const Case cases[] = {
      {0, true, true, true, true, true, true, true, true},
      {1, false, false, false, false, false, false, false, false},
      {2, true, false, false, false, false, false, false, false},
      {3, true, true, false, false, false, false, false, false},
      {4, true, true, false, false, true, false, false, false},
      {5, true, true, false, false, true, false, true, false},
      {6, true, true, false, false, false, false, true, true},  // an empty A at the origin lies inside
      {7, true, true, true, false, false, false, false, true},
      {8, true, true, true, false, true, false, false, true},
      {9, true, true, true, false, true, false, true, true},
      {10, true, true, true, false, false, false, true, true},
      {42, true, true, false, false, false, false, false, false},
  };
  // Rule 42 is outside the enum and its row equals that of rule 3: an unknown rule accepts equal
  // values or an unset B and nothing else. For plain numbers, rules 4 to 6 also come down to that
  // test, as their first four columns show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(MatchValue(c.rule, 3, 3, 0), c.valueEqual);
    EXPECT_EQ(MatchValue(c.rule, 3, 0, 0), c.valueBUnset);
    EXPECT_EQ(MatchValue(c.rule, 0, 3, 0), c.valueAUnset);
    EXPECT_EQ(MatchValue(c.rule, 3, 4, 0), c.valueDiffer);
    // Both doubles are set and unequal, the same situation as 3 against 4, so they share that
    // column.
    EXPECT_EQ(MatchDouble(c.rule, 0.5, 0.25, 0.0), c.valueDiffer);
    EXPECT_EQ(MatchRect(c.rule, a, inner), c.rectContains);
    EXPECT_EQ(MatchRect(c.rule, a, apart), c.rectIntersectsNot);
    EXPECT_EQ(MatchRect(c.rule, inner, a), c.rectContained);
    EXPECT_EQ(MatchRect(c.rule, empty, a), c.rectAEmpty);
  }
  // NaN compares unequal even to itself, so an equality rule rejects it on both sides.
  EXPECT_FALSE(MatchDouble(MatchEqual, std::nan(""), std::nan(""), 0.0));
  EXPECT_TRUE(MatchBits(MatchContains, 0x7, 0x3));
  EXPECT_FALSE(MatchBits(MatchContains, 0x3, 0x7));
  EXPECT_TRUE(MatchBits(MatchIntersects, 0x6, 0x3));
  EXPECT_FALSE(MatchBits(MatchIntersects, 0x4, 0x3));
  EXPECT_TRUE(MatchBits(MatchContained, 0x3, 0x7));
  EXPECT_TRUE(MatchBits(MatchContainedOrEitherUnset, 0, 0x7));
}

TEST(ImageTraitsTest, LayoutMergesKeepOrFillValues) {
  CImageTraits base = PictureTraits(kFormatNV12, 640, 480);
  base.SetDecoderOverscan(true);
  CImageTraits other = PictureTraits(kFormatYUV420P, 1280, 720);
  other.SetDecoderOverscan(false);
  other.SetSlowMemory(true);
  other.SetAlignTo64(true);
  other.mDeinterlaceModes = CDeinterlaceMode(2, 3);
  // 0 is the unset aspect ratio; the default of 1.0 counts as a set value.
  other.mPixelAspectRatio = 0;

  CImageTraits o = base;
  o.OverrideLayoutFrom(other);
  EXPECT_EQ(o.mFormat.mFormat, kFormatYUV420P);
  EXPECT_EQ(o.mWidth, 1280);
  EXPECT_EQ(o.mPlaneAllocWidth[2], 1280);  // derived sizes of other become explicit
  // 720 is a multiple of 16 and stays as it is, then the two extra rows make 722. Once stored,
  // this number no longer follows later changes of the height.
  EXPECT_EQ(o.mPlaneAllocHeight[2], 722);
  EXPECT_TRUE(o.HasDecoderOverscan());  // bits 0 and 2 stay ours
  EXPECT_FALSE(o.IsSlowMemory());
  EXPECT_TRUE(o.IsAlignTo64());
  EXPECT_EQ(o.mDeinterlaceModes, CDeinterlaceMode(2, 3));
  EXPECT_EQ(o.mPixelAspectRatio, 1.0);  // other's is unset

  CImageTraits unset;
  // A new record starts with ratio 1.0, so it must be cleared by hand before a merge could regard
  // it as missing.
  unset.mPixelAspectRatio = 0;
  unset.CompleteLayoutFrom(other);
  EXPECT_EQ(unset.mFormat.mFormat, kFormatYUV420P);
  EXPECT_EQ(unset.mWidth, 1280);
  EXPECT_EQ(unset.mHeight, 720);
  EXPECT_EQ(unset.mPlaneAllocWidth[0], 0);  // its own derived size is not 0 now
  // Both sides are unset, and the merge leaves 0 rather than putting in the default 1.0.
  EXPECT_EQ(unset.mPixelAspectRatio, 0.0);
  EXPECT_EQ(unset.mFlags, kDefaultImageFlags);  // flags untouched

  CImageTraits sized = base;
  sized.CompleteLayoutFrom(other);
  EXPECT_EQ(sized.mFormat.mFormat, kFormatNV12);
  EXPECT_EQ(sized.mWidth, 640);
}

TEST(ImageTraitsTest, SetFormatCarriesPlaneSizesToNewPlanes) {
  CImageTraits t = PictureTraits(kFormatY800, 64, 64);
  t.SetPlaneAllocSize(0, 128, 70);
  // Y800 has one plane and YUV420P three, so planes 1 and 2 take over the size of the old plane.
  // Plane sizes are in pixels of the full picture grid, which is why the chroma planes get 128 x
  // 70 and not half of it.
  t.SetFormat(CImageFormat(kFormatYUV420P));
  EXPECT_EQ(t.mPlaneAllocWidth[1], 128);
  EXPECT_EQ(t.mPlaneAllocWidth[2], 128);
  EXPECT_EQ(t.mPlaneAllocHeight[2], 70);
  CImageTraits none;
  // Format 0 has no planes, so there is no size to hand on, and the stray 99 is cleared instead of
  // reaching the new format.
  none.mPlaneAllocWidth[0] = 99;
  none.SetFormat(CImageFormat(kFormatNV12));
  EXPECT_EQ(none.mPlaneAllocWidth[0], 0);
  EXPECT_EQ(none.mPlaneAllocWidth[1], 0);
}

TEST(ImageTraitsTest, GeometryMergesAndNormalisation) {
  CImageTraits t = PictureTraits(kFormatNV12, 1920, 1080);
  CImageTraits g;
  // Left 1 is below right 2 and top 4 below bottom 8, so these margins count as set and are taken
  // by both merges.
  g.mOverscan = CImageRect(1, 4, 2, 8);
  g.mForcedAllocHeight = 2000;
  g.SetGeometry(kGeometryHalfWidth);
  g.SetFlipped(true);
  t.OverrideGeometryFrom(g);
  EXPECT_EQ(t.mOverscan, CImageRect(1, 4, 2, 8));
  EXPECT_EQ(t.mForcedAllocHeight, 2000);
  EXPECT_EQ(t.GetGeometry(), kGeometryHalfWidth);
  EXPECT_TRUE(t.IsFlipped());

  CImageTraits c = PictureTraits(kFormatNV12, 1920, 1080);
  c.SetGeometry(kGeometryDropTopField);
  c.CompleteGeometryFrom(g);
  // Completing keeps the geometry code already present and fills in just the overscan, which was
  // empty.
  EXPECT_EQ(c.GetGeometry(), kGeometryDropTopField);
  EXPECT_EQ(c.mOverscan, CImageRect(1, 4, 2, 8));
  // Margins empty on both axes (left >= right and top >= bottom) count as
  // unset and are not taken.
  CImageTraits k = PictureTraits(kFormatNV12, 1920, 1080);
  CImageTraits margins;
  margins.mOverscan = CImageRect(0, 4, 0, 4);
  k.OverrideGeometryFrom(margins);
  EXPECT_EQ(k.mOverscan, CImageRect());

  // One fourth made real: sizes, overscan and exponents halve.
  CImageTraits n = PictureTraits(kFormatNV12, 1920, 1080);
  n.mOverscan = CImageRect(8, 8, 8, 8);
  n.SetGeometry(kGeometryOneFourth);
  // Before normalising, 1920 halves to 960, and 1080 is rounded up to 1088 and halves to 544.
  // Afterwards 540 rounded up to a multiple of 8 gives 544 again. Halving the alignment along with
  // the size keeps the buffer's dimensions unchanged.
  const int64_t allocW = n.GetAllocationWidth(), allocH = n.GetAllocationHeight();
  // Clearing the flag does not disturb the sizes just captured: the left and top margins of 8
  // round down to a pad of 0, so no decoder margin was being taken off.
  n.SetDecoderOverscan(false);
  n.NormalizeGeometry();
  EXPECT_EQ(n.GetGeometry(), 0);
  EXPECT_EQ(n.mWidth, 960);
  EXPECT_EQ(n.mHeight, 540);
  EXPECT_EQ(n.mOverscan, CImageRect(4, 4, 4, 4));
  EXPECT_EQ(n.GetWidthAlignBits(), 3u);
  EXPECT_EQ(n.GetHeightAlignBits(), 3u);
  EXPECT_EQ(n.GetAllocationWidth(), allocW);
  EXPECT_EQ(n.GetAllocationHeight(), allocH);

  CImageTraits r = PictureTraits(kFormatNV12, 1920, 1080);
  r.mOverscan = CImageRect(0, 32, 0, 40);
  r.ResolveDecoderOverscan();
  EXPECT_FALSE(r.HasDecoderOverscan());
  // The top margin of 32 allows a pad of 32. At the bottom, 8 rows of alignment slack plus 40 make
  // 48, so the smaller value, 32, comes off both ends. That leaves 0 at the top and 16 at the
  // bottom, and the 16 now includes the former slack.
  EXPECT_EQ(r.mOverscan, CImageRect(0, 0, 0, 16));
}

TEST(ImageTraitsTest, CropThatChangesNothingAndCropAtOrigin) {
  CImageTraits t = PictureTraits(kFormatNV12, 640, 480);
  CImageRect out;
  EXPECT_FALSE(t.CropToRect(CImageRect(0, 0, 640, 480), 0, 0, &out));
  EXPECT_EQ(t.mWidth, 640);
  EXPECT_EQ(t.GetWidthAlignBits(), 4u);
  EXPECT_EQ(t.mPlaneAllocWidth[0], 0);

  // Smaller at the origin: the size changes but nothing moved.
  t.mPlaneAllocHeight[0] = 600;
  EXPECT_FALSE(t.CropToRect(CImageRect(0, 0, 320, 240), 0, 0, &out));
  EXPECT_EQ(t.mWidth, 320);
  EXPECT_EQ(t.mHeight, 240);
  // With exponents of 0 the aligned size is exactly the cropped size. The row length must then
  // come from the stored plane width, because deriving it from 320 would no longer describe the
  // buffer.
  EXPECT_EQ(t.GetWidthAlignBits(), 0u);
  EXPECT_EQ(t.GetHeightAlignBits(), 0u);
  EXPECT_EQ(t.mPlaneAllocWidth[0], 640);  // the pitch survives
  EXPECT_EQ(t.mPlaneAllocHeight[0], 600);  // heights are cleared only when moved
}

TEST(ImageTraitsTest, CommonAlignments) {
  CImageTraits t = PictureTraits(kFormatNV12, 1920, 1080);
  EXPECT_EQ(t.GetCommonWidthAlignment(), 128);   // 1920 = 15 x 128
  EXPECT_EQ(t.GetCommonHeightAlignment(), 2);    // 1090
  EXPECT_EQ(t.GetCommonElementWidthAlignment(false), 64);  // 1920 and 960 elements
  // Rows come from the allocation height without the two extra rows: 1088 is 17 x 64 and 544 is 17
  // x 32, so 32 divides both. The common height above does include the extra rows.
  EXPECT_EQ(t.GetCommonRowAlignment(false), 32);  // 1088 and 544 rows
  CImageTraits big = PictureTraits(kFormatY800, 4096, 4096);
  EXPECT_EQ(big.GetCommonWidthAlignment(), 512);
  EXPECT_EQ(CImageTraits().GetCommonWidthAlignment(), 512);  // no planes
}

TEST(ImageTraitsTest, PlaneAlignmentExponents) {
  CImageTraits t = PictureTraits(kFormatNV12, 1920, 1080);
  t.SetAlignBits(4, 3);
  EXPECT_EQ(t.GetPlaneAlignmentX(0, 10), 7);   // no plane width: 1920 = 15 x 128
  EXPECT_EQ(t.GetPlaneAlignmentY(0, 10), 3);   // 1080 = 135 x 8
  EXPECT_EQ(t.GetPlaneAlignmentX(0, 5), 5);    // held at the maximum
  EXPECT_EQ(t.GetPlaneAlignmentX(0, 2), 4);    // never below the stored exponent
  t.SetPlaneAllocSize(1, 2048, 1090);
  EXPECT_EQ(t.GetPlaneAlignmentX(1, 64), 11);  // the plane's own width; 31 at most
  EXPECT_EQ(t.GetPlaneAlignmentY(1, 64), 3);   // 1090 is even only: the stored 3 stays
  EXPECT_EQ(t.GetPlaneAlignmentX(7, 10), 7);   // no such plane: the image width
  t.SetPlaneAllocSize(1, 0, 0);
  t.SetSize(0, 0);
  // Width 0 passes the divisibility test at any power, so the limit alone ends the search, and the
  // requested 40 is cut to 31.
  EXPECT_EQ(t.GetPlaneAlignmentX(0, 40), 31);  // 0 is divisible by every power
}

TEST(ImageTraitsTest, DerivedSizesNeverWrap) {
  // Rounding INT32_MAX up to a multiple of 16 gives 2^31, one more than 32 bits can hold signed. A
  // row is then 2^34 bytes, and over 2^31 rows the plane would need 2^65.
  CImageTraits t = PictureTraits(kFormatRGBA64, INT32_MAX, INT32_MAX);
  EXPECT_EQ(t.GetAlignedWidth(), int64_t(INT32_MAX) + 1);
  EXPECT_EQ(t.GetAllocationWidth(), int64_t(INT32_MAX) + 1);
  EXPECT_EQ(t.GetPlaneAllocationRowBytes(0, 0, true), (int64_t(INT32_MAX) + 1) * 8);
  EXPECT_EQ(t.GetPlaneAllocationSize(0, 0, 0), -1);  // beyond 63 bits
  EXPECT_EQ(t.GetAdjacentAllocationSize(0, 0, 0), kBadPlaneLayout);
  CImageTraits n = PictureTraits(kFormatNV12, -64, 64);
  EXPECT_EQ(n.GetPlaneAllocationSize(0, 0, 0), -1);
  EXPECT_EQ(n.GetAdjacentAllocationSize(0, 0, 0), kBadPlaneLayout);
  // Absurd overscan values do not overflow the pad arithmetic.
  CImageTraits o = PictureTraits(kFormatNV12, 640, 480);
  o.mOverscan = CImageRect(1e300, 1e300, 1e300, std::nan(""));
  EXPECT_EQ(o.GetPadY(), 0);
  // Pads are computed from 32-bit values, so taking two of them off removes about 2^32 at most,
  // which stays well above the bound of -2^33.
  EXPECT_GT(o.GetAllocationWidth(), -int64_t(1) << 33);
}

TEST(DeinterlaceModeTest, LegacyThresholdsAreWarnedAbout) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  CCountedPtr<CRelayLogger> previous;
  // The previous logger is kept for the end of the test; from here on, warnings land in the
  // recorder, where they can be counted.
  SwapGlobalLogger(&previous, recorder);

  CDeinterlaceMode ok(4, 4, 0.005, 0.98);
  EXPECT_EQ(recorder->Count(), 0u);
  // One unsupported threshold out of two is enough for a warning, and the constructor writes a
  // single line for the pair.
  CDeinterlaceMode odd(4, 4, 0.01, 0.98);
  ok.SetThreshhold1(0.005);
  ok.SetThreshhold2(0.98);
  ok.SetThreshhold1(0.5);
  ok.SetThreshhold2(0.5);
  const auto lines = recorder->Lines();
  // Stops the test here on a wrong count, since the checks below index three entries.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].function, "CDeinterlaceMode::CDeinterlaceMode");
  EXPECT_EQ(lines[0].text, "DeinterlaceMode construction with an unsupported legacy threshhold.");
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[1].function, "CDeinterlaceMode::SetThreshhold1");
  EXPECT_EQ(lines[1].text, "DeinterlaceMode with an unsupported legacy threshhold 1.");
  EXPECT_EQ(lines[2].function, "CDeinterlaceMode::SetThreshhold2");
  EXPECT_EQ(lines[2].text, "DeinterlaceMode with an unsupported legacy threshhold 2.");
  // Thresholds are not stored, so a mode built with a rejected one equals a mode built with the
  // defaults.
  EXPECT_EQ(odd, CDeinterlaceMode(4, 4));

  EXPECT_EQ(CDeinterlaceMode(2, 4).GetMode(true), 4);
  EXPECT_EQ(CDeinterlaceMode(2, 4).GetMode(false), 2);

  // The logger is global, so later tests in the same process would go on writing to this recorder
  // without the swap back.
  CCountedPtr<CRelayLogger> ours;
  SwapGlobalLogger(&ours, previous);
}

TEST(ImageTraitsTest, ThreeWayComparisons) {
  EXPECT_EQ(CompareFormatAndOrder(CImageFormat(3, 0x123), CImageFormat(3, 0x132)), -1);
  // Format 4 against 3 settles the result before the plane orders are looked at.
  EXPECT_EQ(CompareFormatAndOrder(CImageFormat(4), CImageFormat(3, 0x132)), 1);
  EXPECT_EQ(CompareRects(CImageRect(0, 0, 1, 2), CImageRect(0, 0, 1, 1)), 1);
  const double a[3] = {1, 2, 3}, b[3] = {1, 2, 4};
  EXPECT_EQ(CompareDoubleTriple(a, b), -1);
  // The equal first pair passes the decision on, 2.0 against 1.0 sets the result to 1, and the
  // last pair, which alone would give -1, is ignored.
  EXPECT_EQ(CChainedComparison().Then(1, 1).Then(2.0, 1.0).Then(0, 5).Result(), 1);
  EXPECT_EQ(CompareDeinterlaceModes(CDeinterlaceMode(1, 2), CDeinterlaceMode(1, 2)), 0);
}

}  // namespace
