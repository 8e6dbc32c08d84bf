/*
 * Checks the conversion parameters by setting a few fields, calling one rule and comparing with
 * values worked out by hand. The early tests cover the parameter object alone: defaults, identity,
 * capability bits, matching, merging and ordering. The later ones use picture traits to follow the
 * geometry, from field dropping and overscan through placement and fitting to the finished
 * transform. Several tests keep changing the same object, so an expectation often depends on the
 * assignments above it and the statements cannot be reordered freely.
 */
#include "media/image_conversion_pars.h"
#include "media/testing/picture_traits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

TEST(ImageConversionParsTest, Defaults) {
  const CImageConversionPars p;
  EXPECT_EQ(p.mDropField, kDropFieldAuto);
  EXPECT_EQ(p.mOverscanMode, kOverscanAuto);
  EXPECT_EQ(p.mScaling, kScalingAuto);
  // Both approximation flags, 0x2 | 0x4, start set, so substitutes are allowed until a caller
  // clears them.
  EXPECT_EQ(p.mFlags, 6u);
  EXPECT_EQ(p.mFillColor, CColor4F(0, 0, 0, 1));
  EXPECT_TRUE(p.IsIdentity(nullptr));
  const CImageRect r(0, 0, 640, 480);
  EXPECT_TRUE(p.IsIdentity(&r));
  // Rotation alone ends identity, even with automatic scaling and no destination rectangle.
  CImageConversionPars rotated;
  rotated.mRotation = kRotationHorizontal;
  EXPECT_FALSE(rotated.IsIdentity(&r));
}

TEST(ImageConversionParsTest, IdentityRules) {
  const CImageRect a(0, 0, 640, 480), b(0, 0, 1280, 720);
  CImageConversionPars p;
  p.mScaling = kScalingNone;
  EXPECT_TRUE(p.IsIdentity(nullptr));
  p.mDestRect = a;
  EXPECT_FALSE(p.IsIdentity(nullptr));  // a rectangle to compare with is needed
  EXPECT_TRUE(p.IsIdentity(&a));
  EXPECT_FALSE(p.IsIdentity(&b));
  // An opaque blend still counts as a plain copy, while a chroma key needs pixel work and does
  // not.
  p.mBlend = kBlendOpaque;
  EXPECT_TRUE(p.IsIdentity(&a));
  p.mBlend = kBlendChromaKey;
  EXPECT_FALSE(p.IsIdentity(&a));

  // IsIdentityFor takes the source first and the destination second. Auto passes although 640x480
  // and 1280x720 differ; an explicit resample passes only when the two are equal.
  CImageConversionPars q;
  EXPECT_TRUE(q.IsIdentityFor(a, b));  // Auto
  q.mScaling = kScalingResampleLow;
  EXPECT_FALSE(q.IsIdentityFor(a, b));
  EXPECT_TRUE(q.IsIdentityFor(b, b));
  // A fixed scaling changes the size by definition, so equal rectangles do not make it an
  // identity.
  q.mScaling = kScalingHalfWidth;
  EXPECT_FALSE(q.IsIdentityFor(b, b));
  // Without scaling, the stored rectangle must equal the destination argument. The source may be
  // larger: 1280x720 into 640x480 still passes.
  q.mScaling = kScalingNone;
  q.mDestRect = a;
  EXPECT_FALSE(q.IsIdentityFor(a, b));
  EXPECT_TRUE(q.IsIdentityFor(b, a));
  // The AddTo mode is enough to end identity, even though the overscan rectangle was left at its
  // default.
  q.mOverscanMode = kOverscanAddTo;
  EXPECT_FALSE(q.IsIdentityFor(b, a));
}

TEST(ImageConversionParsTest, CanPerform) {
  CImageConversionPars p;
  bool exact = false;
  // Bit n of the capabilities stands for scaling n. Scaling 6 is binary 0110, medium horizontally
  // and low vertically; its substitute 5 is 0101, low in both directions.
  p.mScaling = 6;
  EXPECT_TRUE(p.CanPerform(1u << 6, &exact));
  EXPECT_TRUE(exact);
  EXPECT_TRUE(p.CanPerform(1u << 5, &exact));  // substitute, lower quality
  EXPECT_FALSE(exact);
  // With the flag cleared, the substitute accepted just above is refused.
  p.SetApproxScalingOK(false);
  EXPECT_FALSE(p.CanPerform(1u << 5, &exact));

  // Each case keeps the default flags, so ok tells whether the offered bits hold an acceptable
  // substitute, not an exact match.
  struct Case {
    int32_t scaling;
    uint32_t caps;
    bool ok;
  };
  // A substitute lowers quality on an axis but is not just any lower one: 14 (medium, high)
  // accepts 6 (medium, low), yet 15 refuses 10. Scaling 1 refuses the better 2, and 9 refuses 6
  // because that would raise the horizontal quality. Half width and half height accept one-fourth,
  // but not the reverse. The values -1 and 40 must be rejected before any shift, since shifting a
  // 32-bit value by them is undefined.
  const Case cases[] = {
      {2, 1u << 1, true},   {3, 1u << 2, true},   {7, 1u << 6, true},         {8, 1u << 4, true},
      {10, 1u << 9, true},  {11, 1u << 10, true}, {14, 1u << 6, true},        {12, 1u << 8, true},
      {13, 1u << 9, true},  {18, 1u << 20, true}, {19, 1u << 20, true},       {15, 1u << 10, false},
      {1, 1u << 2, false},  {20, 1u << 18, false}, {17, 0, false},            {9, 1u << 6, false},
      {-1, 0xFFFFFFFFu, false}, {40, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    CImageConversionPars q;
    q.mScaling = c.scaling;
    EXPECT_EQ(q.CanPerform(c.caps), c.ok) << c.scaling;
  }

  // Scaling 0 needs bit 0, hence the 1u. A missing colour adjustment is tolerated but reported as
  // inexact, until approximate colours are forbidden.
  CImageConversionPars adjust;
  adjust.mScaling = kScalingNone;
  adjust.mColorAdjustment = CColorAdjustment(0.2, 0, 0);
  EXPECT_TRUE(adjust.CanPerform(1u, &exact));
  EXPECT_FALSE(exact);
  EXPECT_TRUE(adjust.CanPerform(1u | kCapabilityColorAdjustment, &exact));
  EXPECT_TRUE(exact);
  adjust.SetApproxColorsOK(false);
  EXPECT_FALSE(adjust.CanPerform(1u));

  // Rotation and blending have no approximation: with both flags still set, a missing capability
  // bit makes the conversion impossible.
  CImageConversionPars rotate;
  rotate.mScaling = kScalingNone;
  rotate.mRotation = kRotation90CW;
  EXPECT_FALSE(rotate.CanPerform(1u));
  EXPECT_TRUE(rotate.CanPerform(1u | kCapabilityRotation));
  rotate.mBlend = kBlendAlphaFirst;
  EXPECT_FALSE(rotate.CanPerform(1u | kCapabilityRotation));
  EXPECT_TRUE(rotate.CanPerform(1u | kCapabilityRotation | kCapabilityBlending));
}

// Matches treats an unset part on either side as a wildcard; Compare gives a strict order instead.
// The first half changes a and b step by step, each step removing or adding one difference.
TEST(ImageConversionParsTest, MatchOverrideCompleteCompare) {
  CImageConversionPars a, b;
  EXPECT_TRUE(a.Matches(b));
  EXPECT_EQ(a.Compare(b), 0);
  b.mScaling = kScalingResampleLow;
  b.mDestRect = CImageRect(0, 0, 100, 100);
  EXPECT_TRUE(a.Matches(b));  // Auto on one side
  a.mScaling = kScalingResampleLow;
  EXPECT_FALSE(a.Matches(b));  // rectangles differ
  a.mDestRect = b.mDestRect;
  EXPECT_TRUE(a.Matches(b));
  a.mOverscanMode = kOverscanUnapplied;
  b.mOverscanMode = kOverscanUnapplied;
  b.mOverscan = CImageRect(1, 1, 1, 1);
  EXPECT_TRUE(a.Matches(b));  // rectangles do not count when unapplied
  a.mOverscanMode = b.mOverscanMode = kOverscanOverride;
  EXPECT_FALSE(a.Matches(b));
  a.mOverscan = b.mOverscan;
  a.mBlend = kBlendChromaKey;
  EXPECT_TRUE(a.Matches(b));  // blend 0 on one side
  b.mBlend = kBlendChromaKey;
  // The fill colour counts now that both sides use a chroma key.
  b.mFillColor = CColor4F(0, 1, 0, 1);
  EXPECT_FALSE(a.Matches(b));
  a.mFillColor = b.mFillColor;
  EXPECT_TRUE(a.Matches(b));
  // Flags 0 against 6, with resampling set on both sides, are a real difference.
  a.mFlags = 0;
  EXPECT_FALSE(a.Matches(b));

  // OverrideFrom lets the parts that are set in the argument win and keeps the object's own value
  // where the argument is unset. The flags are taken over as well, here 0 in place of 6.
  CImageConversionPars o;
  CImageConversionPars src;
  src.mFlags = 0;
  src.mScaling = kScalingHalfWidth;
  src.mRotation = kRotation180;
  src.mBlend = kBlendOpaque;
  src.mFillColor = CColor4F(1, 1, 1, 1);
  o.mColorAdjustment = CColorAdjustment(0.1, 0, 0);
  o.OverrideFrom(src);
  EXPECT_EQ(o.mFlags, 0u);
  EXPECT_EQ(o.mScaling, kScalingHalfWidth);
  EXPECT_EQ(o.mRotation, kRotation180);
  EXPECT_EQ(o.mBlend, kBlendOpaque);
  EXPECT_EQ(o.mColorAdjustment.mBrightness, 0.1);  // other's is zero
  EXPECT_EQ(o.mDropField, kDropFieldAuto);

  // CompleteFrom works the other way round: only unset parts are filled, so the object's own
  // rotation survives. The fill colour arrives together with the blend.
  CImageConversionPars c;
  c.mRotation = kRotation90CCW;
  c.CompleteFrom(src);
  EXPECT_EQ(c.mScaling, kScalingHalfWidth);
  EXPECT_EQ(c.mRotation, kRotation90CCW);
  EXPECT_EQ(c.mFlags, 6u);  // untouched
  EXPECT_EQ(c.mBlend, kBlendOpaque);
  EXPECT_EQ(c.mFillColor, CColor4F(1, 1, 1, 1));

  // Compare: scaling first, then drop field, then overscan mode...
  CImageConversionPars x, y;
  // Swapping the operands must flip the sign, as a sort or an ordered container requires.
  x.mScaling = 5;
  y.mScaling = 6;
  EXPECT_EQ(x.Compare(y), -1);
  EXPECT_EQ(y.Compare(x), 1);
  y.mScaling = 5;
  y.mDestRect = CImageRect(0, 0, 1, 1);
  EXPECT_EQ(x.Compare(y), -1);
  // Equal rectangles again, so the rotation, 1 against 0, decides.
  x.mDestRect = y.mDestRect;
  x.mRotation = 1;
  EXPECT_EQ(x.Compare(y), 1);
  x.mRotation = 0;
  // The flags count only when their part is set.
  x.mFlags = 2;
  EXPECT_EQ(x.Compare(y), -1);  // scaling 5 with a rectangle: bit 2 compared
  // With automatic scaling and no colour adjustment, flags 0 and 6 compare equal. Once both carry
  // the same adjustment, bit 0x2 takes part and 0 sorts before 2.
  CImageConversionPars plain1, plain2;
  plain1.mFlags = 0;
  EXPECT_EQ(plain1.Compare(plain2), 0);
  plain1.mColorAdjustment = plain2.mColorAdjustment = CColorAdjustment(0, 0.5, 0);
  EXPECT_EQ(plain1.Compare(plain2), -1);
}

TEST(ImageConversionParsTest, DropFieldAndOverscan) {
  // Auto resolves from the geometries when allowed.
  std::vector<uint8_t> block(64 * 64 * 2);
  // A 64x32 NV12 picture takes 64 * 32 * 3 / 2 = 3072 bytes, well inside the 8192 allocated. The
  // destination has half the rows, as dropping one field requires.
  CImageBufferSpec spec(PictureTraits(kFormatNV12, 64, 32));
  spec.AssignAdjacentPlanes(block.data(), 0, 0, 0);
  CImageTraits dest = PictureTraits(kFormatNV12, 64, 16);
  dest.SetGeometry(kGeometryDropTopField);
  CImageConversionPars p;
  // Without permission Auto changes neither the parameters nor the buffer.
  EXPECT_FALSE(p.ApplyDropField(&spec, dest, false));
  EXPECT_EQ(p.mDropField, kDropFieldAuto);
  EXPECT_EQ(spec.GetGeometry(), 0);
  uint8_t* before = spec.mPlanes[0];
  EXPECT_TRUE(p.ApplyDropField(&spec, dest, true));
  EXPECT_EQ(p.mDropField, kDropFieldEven);
  // The kept rows start at row 1, so the luma pointer moves on by one row of 64 bytes.
  EXPECT_EQ(spec.mPlanes[0] - before, 64);
  // A source that already drops a field is left alone.
  CImageConversionPars again;
  EXPECT_FALSE(again.ApplyDropField(&spec, dest, true));
  // None is stored and false returned: the pointers must not move a second time.
  EXPECT_EQ(again.mDropField, kDropFieldNone);

  CImageTraits t = PictureTraits(kFormatNV12, 1920, 1080);
  CImageConversionPars over;
  over.mOverscan = CImageRect(1, 2, 3, 4);
  // The rectangle is filled in but the mode is still Auto, so it must not reach the traits until a
  // mode is chosen.
  over.ApplyOverscan(&t, false);
  EXPECT_EQ(t.mOverscan, CImageRect());
  over.ApplyOverscan(&t, true);
  EXPECT_EQ(over.mOverscanMode, kOverscanUnapplied);
  // AddTo sums the edges: 4 rows asked for plus the 8 already hidden give 12 at the bottom.
  over.mOverscanMode = kOverscanAddTo;
  over.ApplyOverscan(&t, false);
  EXPECT_FALSE(t.HasDecoderOverscan());
  EXPECT_EQ(t.mOverscan, CImageRect(1, 2, 3, 12));  // 8 rows of alignment slack below
  // Override replaces instead of adding, so the bottom edge returns to 4 and a repeated call does
  // not accumulate.
  over.mOverscanMode = kOverscanOverride;
  over.ApplyOverscan(&t, false);
  EXPECT_EQ(t.mOverscan, CImageRect(1, 2, 3, 4));
}

TEST(ImageConversionParsTest, PlacementWithRotationAndDestinationRects) {
  // Rotations 4-7 place the transposed picture.
  CImageConversionPars p;
  p.mScaling = kScalingNone;
  CImageRect out;
  const CImageTraits src = PictureTraits(kFormatNV12, 640, 480), dst = PictureTraits(kFormatNV12, 1280, 720);
  // A quarter turn makes 640x480 into 480x640, which fits inside 1280x720. In the 640x480
  // destination below, its 640 rows exceed the 480 available.
  EXPECT_EQ(p.ComputeDestRect(src, dst, &out, kRotation90CW, false), kScalingNone);
  EXPECT_EQ(out, CImageRect(0, 0, 480, 640));
  EXPECT_EQ(p.ComputeDestRect(src, PictureTraits(kFormatNV12, 640, 480), &out, kRotation90CW, false),
            kScalingImpossible);

  // Fixed scalings ignore the destination rectangle's size.
  p.mScaling = kScalingHalfWidth;
  // Only the corner of this 10x10 rectangle is used: the halved width ends at 10 + 320 = 330 and
  // the full height at 10 + 480 = 490.
  p.mDestRect = CImageRect(10, 10, 20, 20);
  EXPECT_EQ(p.ComputeDestRect(src, dst, &out, 0, false), kScalingHalfWidth);
  EXPECT_EQ(out, CImageRect(10, 10, 330, 490));

  // Resampling into a destination rectangle; Auto with auto allowed picks a
  // fixed scaling and ignores the rectangle.
  p.mScaling = kScalingResampleHigh;
  p.mDestRect = CImageRect(100, 100, 740, 580);
  EXPECT_EQ(p.ComputeDestRect(src, dst, &out, 0, false), kScalingNone);  // same size: no resampling
  EXPECT_EQ(out, CImageRect(100, 100, 740, 580));
  // Now 400x300, a true change of size, so the requested quality is kept.
  p.mDestRect = CImageRect(100, 100, 500, 400);
  EXPECT_EQ(p.ComputeDestRect(src, dst, &out, 0, false), kScalingResampleHigh);
  p.mScaling = kScalingAuto;
  // 1920x1080 halved in width only is still too tall for 1280x720, and halved in height only is
  // too wide; 960x540 fits.
  EXPECT_EQ(p.ComputeDestRect(PictureTraits(kFormatNV12, 1920, 1080), dst, &out, 0, true), kScalingOneFourth);
  EXPECT_EQ(out, CImageRect(0, 0, 960, 540));
}

TEST(ImageConversionParsTest, RotationsAndGrids) {
  // Where destination unit point (x, y) samples the source, per rotation.
  const double x = 0.25, y = 0.75;
  // Rotations 0-3 mirror the axes and 4-7 also swap them. For 90CW, destination (0, 0) samples
  // source (0, 1): the bottom left corner moves to the top left.
  const double want[8][2] = {{x, y},         {1 - x, y}, {x, 1 - y}, {1 - x, 1 - y},
                             {y, x},         {1 - y, 1 - x}, {y, 1 - x}, {1 - y, x}};
  for (int32_t r = 0; r < 8; ++r) {
    const CMatrix3x3 m = MakeRotationMatrix(r);
    EXPECT_DOUBLE_EQ(m.m[0][0] * x + m.m[0][1] * y + m.m[0][2], want[r][0]) << r;
    EXPECT_DOUBLE_EQ(m.m[1][0] * x + m.m[1][1] * y + m.m[1][2], want[r][1]) << r;
    EXPECT_EQ(m.m[2][2], 1.0);
    EXPECT_EQ(FlipRotationVertically(FlipRotationVertically(r)), r);
  }
  // Unknown rotation codes behave like no rotation, so flipping 42 gives the plain vertical flip,
  // 2.
  EXPECT_EQ(MakeRotationMatrix(99), CMatrix3x3::Identity());
  EXPECT_EQ(FlipRotationVertically(42), 2);
  // A vertical flip composed with a rotation is the flipped rotation.
  for (int32_t r = 0; r < 8; ++r) {
    // For example r = 1, a horizontal mirror, joined with the vertical one gives 3, the half turn.
    const CMatrix3x3 composed = MultiplyMatrix3x3(MakeRotationMatrix(r), MakeRotationMatrix(2));
    EXPECT_EQ(composed, MakeRotationMatrix(FlipRotationVertically(r))) << r;
  }
  // Codes 0 and 9 lie outside 1-8 and fall back to unchanged.
  const int32_t orientation[10] = {0, 0, 1, 3, 2, 4, 7, 5, 6, 0};
  for (int32_t o = 0; o < 10; ++o) EXPECT_EQ(RotationFromOrientation(o), orientation[o]) << o;

  // The grid's left and top are the position steps, its width and height the size steps, here 4,
  // 8, 16 and 16. Left 13 becomes 12, and width 100 becomes 6 * 16 = 96.
  EXPECT_EQ(SnapRectToGrid(CImageRect(13, 27, 113, 77), CImageRect(4, 8, 20, 24)),
            CImageRect(12, 24, 12 + 96, 24 + 48));
  // Width 63 with step 4 is cut to 60, not raised to 64. A step of 0 leaves its value alone, so
  // top stays 5.
  EXPECT_EQ(SnapRectToGrid(CImageRect(-13, 5, 50, 4), CImageRect(4, 0, 8, 0)),
            CImageRect(-12, 5, -12 + 60, 5));  // negative height raised to 0
}

// Fitting divides by the visible sizes, the aspect ratios and the placed
// size; traits from a stream, a live zoom or a coarse grid can make any of
// them 0 or not a number, and the placement must stay finite.
TEST(ImageConversionParsTest, FitStaysFiniteForDegenerateInput) {
  const CImageTraits vga = PictureTraits(kFormatNV12, 640, 480);
  const CImageTraits hd = PictureTraits(kFormatNV12, 1920, 1080);
  CImageTraits squashed = vga, notANumber = vga;
  squashed.mPixelAspectRatio = 0.0;
  notANumber.mPixelAspectRatio = std::nan("");
  // Each call starts from default parameters, so no result carries over from an earlier fit.
  auto fit = [](const CImageTraits& s, const CImageTraits& d, double zoom, const CImageRect& grid) {
    CImageConversionPars pars;
    FitConversionPars(&pars, s, d, zoom, grid);
    return pars;
  };
  // Reference for the two aspect ratio cases. With square pixels, 640x480 fits 1920x1080 as
  // 1440x1080 and fills it as 1920x1440 with rows cut; 0.5 lies between the two.
  const CImageConversionPars square = fit(vga, hd, 0.5, CImageRect());
  struct Case {
    const char* name;
    CImageConversionPars pars;
    std::optional<CImageConversionPars> sameAs;  // placement and cut equal to this one's
  };
  // 640 * 1e308 overflows a double to infinity, and a 4096 step rounds any size within 1920x1080
  // down to 0; both must be caught before they reach a division.
  const Case cases[] = {
      {"nothing visible in the source", fit(PictureTraits(kFormatNV12, 0, 0), hd, 0.5, CImageRect()), {}},
      {"nothing visible in the destination", fit(vga, PictureTraits(kFormatNV12, 0, 0), 0.5, CImageRect()), {}},
      {"aspect ratio 0 counts as square", fit(squashed, hd, 0.5, CImageRect()), square},
      {"aspect ratio NaN counts as square", fit(notANumber, hd, 0.5, CImageRect()), square},
      {"NaN zoom fits as zoom 0", fit(vga, hd, std::nan(""), CImageRect()), fit(vga, hd, 0.0, CImageRect())},
      {"zoom past a double's range", fit(vga, hd, 1e308, CImageRect()), {}},
      {"grid coarser than the placement", fit(vga, hd, 0.5, CImageRect(0, 0, 4096, 4096)), {}},
  };
  for (const Case& c : cases) {
    const CImageRect& d = c.pars.mDestRect;
    const CImageRect& o = c.pars.mOverscan;
    for (double v : {d.left, d.top, d.right, d.bottom, o.left, o.top, o.right, o.bottom})
      EXPECT_TRUE(std::isfinite(v)) << c.name;
    // The mode is set on every path, including the early fallback, so the cut is added to the
    // source's own overscan.
    EXPECT_EQ(c.pars.mOverscanMode, kOverscanAddTo) << c.name;
    // Exact equality is intended: a bad ratio or zoom must take the very same path as its
    // replacement value.
    if (c.sameAs) {
      EXPECT_EQ(d, c.sameAs->mDestRect) << c.name;
      EXPECT_EQ(o, c.sameAs->mOverscan) << c.name;
    }
  }
  // With nothing visible there is nothing to fit: the whole area, no cut.
  EXPECT_EQ(cases[0].pars.mDestRect, hd.GetVisibleRect());
  EXPECT_TRUE(cases[0].pars.mOverscan.IsZero());
}

TEST(ImageConversionParsTest, BuildConversionTransform) {
  CImageTraits src = PictureTraits(kFormatBGRA, 640, 480), dst = PictureTraits(kFormatNV12, 1280, 720);
  CImageConversionPars pars;
  pars.mScaling = kScalingResampleMedium;
  pars.mFillColor = CColor4F(1, 1, 1, 1);
  pars.mBlend = kBlendChromaKey;
  pars.mRotation = kRotation180;
  CImageConversionTransform t;
  BuildConversionTransform(&t, src, dst, pars);
  CMatrix4x4 m;
  // The colour adjustment is zero, so the expected matrix is composed with the identity in its
  // place.
  ComposeColorConversionMatrix(src.mColorSpec, &m, src.mFormat, dst.mFormat, dst.mColorSpec,
                               CMatrix4x4::Identity());
  EXPECT_EQ(t.mMatrix, m);
  EXPECT_EQ(t.mScaling, kScalingResampleMedium);
  // No destination rectangle was given, so resampling stretches the picture over the whole
  // destination.
  EXPECT_EQ(t.mRect, CImageRect(0, 0, 1280, 720));
  EXPECT_EQ(t.mRotation, kRotation180);
  // Luma in NV12 spans 16 to 235 here, and white maps to the top of that range with both chroma
  // samples at the neutral 128.
  EXPECT_EQ(t.mLowest, 16u);
  EXPECT_EQ(t.mHighest, 235u);
  EXPECT_EQ(t.mBlend, kBlendChromaKey);
  // White in the destination's samples.
  EXPECT_NEAR(t.mFillColor.v[0], 235, 1e-3);
  EXPECT_NEAR(t.mFillColor.v[1], 128, 1e-3);
  EXPECT_NEAR(t.mFillColor.v[2], 128, 1e-3);
  EXPECT_EQ(t.mSource.mWidth, 640);

  // Overscan is applied to the transform's copy of the source.
  pars.mOverscanMode = kOverscanOverride;
  // Hiding 320 columns on the right leaves 320x480 visible, which is placed unscaled at the
  // origin. The half turn still set does not exchange the sides.
  pars.mOverscan = CImageRect(0, 0, 320, 0);
  pars.mScaling = kScalingNone;
  BuildConversionTransform(&t, src, dst, pars);
  EXPECT_EQ(t.mSource.mOverscan, CImageRect(0, 0, 320, 0));
  EXPECT_EQ(t.mRect, CImageRect(0, 0, 320, 480));
}

}  // namespace
