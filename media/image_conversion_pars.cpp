/*
 * Turns a set of conversion wishes into concrete geometry, colours and capability checks for a
 * picture transfer. Values left on auto mean "not set": merging fills them in, Matches lets them
 * agree with anything, and ApplyDropField, ApplyOverscan and ComputeDestRect resolve them only
 * when allowAuto is true. FitConversionPars writes a destination rectangle plus an overscan, and
 * BuildConversionTransform later uses both: it applies the overscan to its copy of the source
 * traits, then lets ComputeDestRect place what is left. ApplyDropField and ApplyOverscan store a
 * resolved auto value in the object, so a later call sees the concrete choice.
 */
#include "media/image_conversion_pars.h"

#include <algorithm>
#include <cmath>

// --- Drop field and overscan ------------------------------------------------------

bool CImageConversionPars::ApplyDropField(CImageBufferSpec* spec, const CImageTraits& destination,
                                          bool allowAuto) {
  // The result says whether plane pointers are to start one row lower, not whether the spec
  // changed: the odd field reshapes the spec and still returns false. Once auto has become even or
  // odd here, a second call on the same spec halves it again.
  if (mDropField == kDropFieldAuto) {
    if (!allowAuto) return false;
    if ((spec->GetGeometry() & 3) != 0)
      mDropField = kDropFieldNone;  // already one field, or half height
    else if ((destination.GetGeometry() & 3) == 1)
      mDropField = kDropFieldEven;
    else if ((destination.GetGeometry() & 3) == 2)
      mDropField = kDropFieldOdd;
    else
      mDropField = kDropFieldNone;
  }
  if (mDropField != kDropFieldEven && mDropField != kDropFieldOdd) return false;

  // Pitches and widths are read before the spec is altered, because the pointer shift at the end
  // needs the old distance of one row, not the doubled one.
  const int32_t planes = std::min(spec->GetPlaneCount(), 4);
  int64_t pitch[4] = {0, 0, 0, 0};
  int64_t earlierWidth[4] = {0, 0, 0, 0};
  for (int32_t p = 0; p < planes; ++p) {
    pitch[p] = spec->GetPlanePitch(p);
    earlierWidth[p] = spec->GetPlaneAllocationWidth(p);
  }
  // The memory stays where it is and is described anew: rows twice as long and half as many, so
  // each new row steps over two old ones. A 640 x 480 allocation becomes 1280 x 240. The pixel
  // aspect ratio doubles so that the field keeps the proportions of the whole picture. The shift
  // rounds an odd height down, 5 rows giving 2.
  spec->mForcedAllocWidth = SaturateToInt32(int64_t(spec->mForcedAllocWidth) * 2);
  spec->mForcedAllocHeight >>= 1;
  spec->SetGeometry((spec->GetGeometry() & ~3) | mDropField);
  spec->mPixelAspectRatio *= 2.0;
  for (int32_t p = 0; p < planes; ++p) {
    spec->mPlaneAllocWidth[p] = SaturateToInt32(earlierWidth[p] * 2);
    spec->mPlaneAllocHeight[p] >>= 1;
  }
  if (mDropField == kDropFieldOdd) return false;  // rows 0, 2, 4...: the pointers stay
  // The even field starts at the second old row. Absent planes stay null instead of becoming a
  // bogus non-null address.
  for (int32_t p = 0; p < planes; ++p)
    if (spec->mPlanes[p] != nullptr) spec->mPlanes[p] += pitch[p];
  return true;
}

// Modes other than override and add-to leave the traits alone. An auto mode that may be resolved
// turns into unapplied, so it changes this object but not the traits.
void CImageConversionPars::ApplyOverscan(CImageTraits* traits, bool allowAuto) {
  if (mOverscanMode == kOverscanAuto) {
    if (!allowAuto) return;
    mOverscanMode = kOverscanUnapplied;
  }
  if (mOverscanMode == kOverscanOverride) {
    traits->ResolveDecoderOverscan();
    traits->mOverscan = mOverscan;
  } else if (mOverscanMode == kOverscanAddTo) {
    // The decoder overscan is resolved first, so the sum starts from what that call leaves in
    // traits->mOverscan.
    traits->ResolveDecoderOverscan();
    traits->mOverscan = traits->mOverscan + mOverscan;
  }
}

// --- Placement -----------------------------------------------------------------------

int32_t ChooseFixedScaling(const CImageTraits& source, const CImageTraits& destination) {
  // An axis is halved when the picture is larger than the allocation or when only the destination
  // format halves that axis. There is a single halving step: a picture 1920 wide for a 640 wide
  // allocation still yields half width, and ComputeDestRect then finds that 960 does not fit and
  // reports it as impossible. Deinterlacing is considered only when neither axis is halved.
  const bool halfWidth = source.GetVisibleWidth() > double(destination.GetAllocationWidth()) ||
                         (!source.HalvesWidth() && destination.HalvesWidth());
  const bool halfHeight = source.GetVisibleHeight() > double(destination.GetAllocationHeight()) ||
                          (!source.HalvesHeight() && destination.HalvesHeight());
  if (halfWidth && halfHeight) return kScalingOneFourth;
  if (halfWidth) return kScalingHalfWidth;
  if (halfHeight) return kScalingHalfHeight;
  if (source.mDeinterlaceModes.mStandardMode == kDeinterlaceNowhere &&
      destination.mDeinterlaceModes.mStandardMode != kDeinterlaceNowhere)
    return kScalingDeinterlace;
  return kScalingNone;
}

int32_t CImageConversionPars::ComputeDestRect(const CImageTraits& source,
                                              const CImageTraits& destination, CImageRect* out,
                                              int32_t rotation, bool allowAuto) const {
  // For rotations that swap the axes the copy is transposed first, so every width and height below
  // is in the destination's orientation.
  CImageTraits l = source;
  if (RotationTransposes(rotation)) CopyImageGeometry(&l, l, true);

  const CImageRect allocation = destination.GetAllocationRect();
  int32_t k = mScaling;
  // These stay 0 for auto scaling, which makes the placement ignore whatever mDestRect holds.
  double dw = 0.0, dh = 0.0;
  if (k == kScalingAuto) {
    if (allowAuto) k = ChooseFixedScaling(l, destination);
  } else {
    dw = mDestRect.Width();
    dh = mDestRect.Height();
  }
  const double vw = l.GetVisibleWidth(), vh = l.GetVisibleHeight();

  double w, f, h, g;  // wanted and fixed size across (w, f) and down (h, g)
  switch (k) {
    case kScalingAuto:
    case kScalingDeinterlace: w = f = vw; h = g = vh; break;
    case kScalingHalfWidth: w = f = vw / 2; h = g = vh; break;
    case kScalingHalfHeight: w = f = vw; h = g = vh / 2; break;
    case kScalingOneFourth: w = f = vw / 2; h = g = vh / 2; break;
    default:
      // In codes up to 15, bits 0-1 ask for resampling across and bits 2-3 for resampling down. A
      // resampled axis wants the whole allocation and has fixed size 0, which marks it as free to
      // follow mDestRect; an axis without bits keeps the picture's size.
      if ((k & 3) != 0) {
        w = allocation.Width();
        f = 0;
      } else {
        w = f = vw;
      }
      if ((k & 12) != 0) {
        h = allocation.Height();
        g = 0;
      } else {
        h = g = vh;
      }
      break;
  }

  CImageRect placed;
  // A fixed size beats the rectangle's own size, so mDestRect then gives only the position: an
  // unscaled picture 100 wide with a rectangle from 10 to 60 lands on 10 to 110. A resampled axis
  // takes the rectangle's size, limited to that of the allocation.
  if (dw <= 0) {
    placed.left = allocation.left;
    placed.right = placed.left + w;
  } else {
    placed.left = mDestRect.left;
    placed.right = placed.left + (f != 0 ? f : std::min(w, dw));
  }
  if (dh <= 0) {
    placed.top = allocation.top;
    placed.bottom = placed.top + h;
  } else {
    placed.top = mDestRect.top;
    placed.bottom = placed.top + (g != 0 ? g : std::min(h, dh));
  }

  // Sizes are compared as whole pixels, so 320.2 and 320.7 count as equal. Code 5 (across and
  // down) with an unchanged width is reduced to 4, and to 0 if the height is unchanged too.
  if (k >= 1 && k <= 15) {
    // An axis whose size does not change needs no resampling.
    if (TruncToInt64(placed.Width()) == TruncToInt64(vw)) k &= ~3;
    if (TruncToInt64(placed.Height()) == TruncToInt64(vh)) k &= ~12;
  }
  // The rectangle is stored before the check, so the caller receives it even when the result is
  // kScalingImpossible.
  if (out) *out = placed;
  if (placed.IsEmpty() || !allocation.Contains(placed)) return kScalingImpossible;
  return k;
}

// With no scaling, a non-empty mDestRect is accepted only if it equals the given rectangle, so
// passing null refuses it. Blend values below 2 need no blending, the same limit CanPerform uses.
bool CImageConversionPars::IsIdentity(const CImageRect* rect) const {
  if (!IsDropFieldNoneOrAuto() || !IsOverscanUnappliedOrAuto()) return false;
  if (mScaling != kScalingAuto) {
    if (mScaling != kScalingNone) return false;
    if (!mDestRect.IsEmpty() && (rect == nullptr || !(mDestRect == *rect))) return false;
  }
  return mColorAdjustment.IsZero() && mRotation == 0 && mBlend < 2;
}

// Unlike IsIdentity, this also accepts the resampling codes up to 15, provided the two rectangles
// are equal in position as well as size. Unscaled and auto settings return true without comparing
// the two with each other.
bool CImageConversionPars::IsIdentityFor(const CImageRect& sourceRect,
                                         const CImageRect& destinationRect) const {
  if (!mColorAdjustment.IsZero() || mRotation != 0 || !IsDropFieldNoneOrAuto() || mBlend >= 2 ||
      !IsOverscanUnappliedOrAuto())
    return false;
  if (mScaling == kScalingAuto) return true;
  if (!mDestRect.IsEmpty() && !(mDestRect == destinationRect)) return false;
  if (mScaling == kScalingNone) return true;
  if (mScaling > 15) return false;
  return sourceRect == destinationRect;
}

namespace {

// Substitute scalings accepted when the approximate-scaling flag is set.
struct CScalingSubstitutes {
  // Number of valid entries in values; the rest are zero filler, and 0 is itself a scaling code,
  // so readers must stop at count.
  int32_t count;
  int32_t values[4];
};

// For the codes up to 14 each axis keeps its value or drops to a lower one, but never to 0. Code 6
// is 2 across and 1 down, so 5 (1 and 1) may stand in; 13 is 1 across and 3 down, so 5 and 9 may.
CScalingSubstitutes SubstitutesOf(int32_t scaling) {
  switch (scaling) {
    case 2: return {1, {1}};
    case 3: return {2, {1, 2}};
    case 6:
    case 9: return {1, {5}};
    case 7: return {2, {5, 6}};
    case 8: return {1, {4}};
    case 10: return {3, {5, 6, 9}};
    case 11:
    case 14: return {4, {5, 6, 9, 10}};
    case 12: return {2, {4, 8}};
    case 13: return {2, {5, 9}};
    case 18:
    case 19: return {1, {20}};
    default: return {0, {}};
  }
}

// The scaling code is itself the bit number. The range test comes first because shifting a 32-bit
// value by a negative count or by 32 and more is undefined.
bool HasCapability(uint32_t capabilities, int32_t bit) {
  return bit >= 0 && bit < 32 && (capabilities & (1u << bit)) != 0;
}

}  // namespace

// Scaling and colour adjustment may be approximated if the matching flag allows it, which clears
// exact. Rotation and blending have no approximation and fail outright. On failure *exact is left
// unwritten.
bool CImageConversionPars::CanPerform(uint32_t capabilities, bool* exact) const {
  bool isExact = true;
  if (!HasCapability(capabilities, mScaling)) {
    if (!IsApproxScalingOK()) return false;
    const CScalingSubstitutes s = SubstitutesOf(mScaling);
    bool found = false;
    for (int32_t i = 0; i < s.count && !found; ++i) found = HasCapability(capabilities, s.values[i]);
    if (!found) return false;
    isExact = false;
  }
  if (mColorAdjustment.IsNonZero() && (capabilities & kCapabilityColorAdjustment) == 0) {
    if (!IsApproxColorsOK()) return false;
    isExact = false;
  }
  if (mRotation != 0 && (capabilities & kCapabilityRotation) == 0) return false;
  if (mBlend > 1 && (capabilities & kCapabilityBlending) == 0) return false;
  if (exact) *exact = isExact;
  return true;
}

// --- Merging and comparing -------------------------------------------------------------

bool CImageConversionPars::Matches(const CImageConversionPars& other) const {
  // Unset values act as wildcards, so matching is not transitive: an even drop field matches auto
  // and auto matches odd, yet even does not match odd. Do not use this as an equality for sorting
  // or lookup; Compare serves that.
  if (mFlags != other.mFlags) return false;
  if (mScaling != kScalingAuto && other.mScaling != kScalingAuto &&
      (mScaling != other.mScaling || !(mDestRect == other.mDestRect)))
    return false;
  if (mOverscanMode != kOverscanAuto && other.mOverscanMode != kOverscanAuto) {
    if (mOverscanMode != other.mOverscanMode) return false;
    if (mOverscanMode != kOverscanUnapplied && !(mOverscan == other.mOverscan)) return false;
  }
  if (mDropField != other.mDropField && mDropField != kDropFieldAuto &&
      other.mDropField != kDropFieldAuto)
    return false;
  if (!mColorAdjustment.Matches(other.mColorAdjustment)) return false;
  if (mRotation != other.mRotation) return false;
  if (mBlend == kBlendNone || other.mBlend == kBlendNone) return true;
  if (mBlend != other.mBlend) return false;
  // The fill colour matters only when both sides use the chroma key.
  return mBlend != kBlendChromaKey || mFillColor == other.mFillColor;
}

// Set values of other win. Flags and rotation have no unset state here and are copied regardless,
// so a rotation of 0 in other cancels the present one. Scaling travels with its rectangle and the
// overscan mode with its overscan, since neither half makes sense alone.
void CImageConversionPars::OverrideFrom(const CImageConversionPars& other) {
  mFlags = other.mFlags;
  if (other.mScaling != kScalingAuto) {
    mScaling = other.mScaling;
    mDestRect = other.mDestRect;
  }
  if (other.mOverscanMode != kOverscanAuto) {
    mOverscanMode = other.mOverscanMode;
    mOverscan = other.mOverscan;
  }
  if (other.mDropField != kDropFieldAuto) mDropField = other.mDropField;
  mColorAdjustment.OverrideFrom(other.mColorAdjustment);
  mRotation = other.mRotation;
  if (other.mBlend != kBlendNone) {
    mFillColor = other.mFillColor;
    mBlend = other.mBlend;
  }
}

// The reverse of OverrideFrom: present values win and only gaps are filled. Here a rotation of 0
// does count as a gap, and the flags are not touched.
void CImageConversionPars::CompleteFrom(const CImageConversionPars& other) {
  if (mScaling == kScalingAuto) {
    mScaling = other.mScaling;
    mDestRect = other.mDestRect;
  }
  if (mOverscanMode == kOverscanAuto) {
    mOverscanMode = other.mOverscanMode;
    mOverscan = other.mOverscan;
  }
  if (mDropField == kDropFieldAuto) mDropField = other.mDropField;
  mColorAdjustment.CompleteFrom(other.mColorAdjustment);
  if (mRotation == 0) mRotation = other.mRotation;
  if (mBlend == kBlendNone) {
    mBlend = other.mBlend;
    mFillColor = other.mFillColor;
  }
}

int32_t CImageConversionPars::Compare(const CImageConversionPars& other) const {
  CChainedComparison c;
  c.Then(mScaling, other.mScaling).Then(mDropField, other.mDropField).Then(mOverscanMode, other.mOverscanMode);
  // Rectangles are compared only where they have an effect. Testing this object alone is enough,
  // because the scaling and overscan modes were chained before and a difference there already
  // decides the order.
  if (mScaling != kScalingAuto) c.ThenRect(mDestRect, other.mDestRect);
  if (!IsOverscanUnappliedOrAuto()) c.ThenRect(mOverscan, other.mOverscan);
  c.Then(mColorAdjustment.mBrightness, other.mColorAdjustment.mBrightness)
      .Then(mColorAdjustment.mContrast, other.mColorAdjustment.mContrast)
      .Then(mColorAdjustment.mSaturation, other.mColorAdjustment.mSaturation)
      .Then(mRotation, other.mRotation)
      .Then(mBlend, other.mBlend);
  for (int i = 0; i < 4; ++i) c.Then(mFillColor.v[i], other.mFillColor.v[i]);
  // An approximation flag counts only if there is something to approximate. Two settings without
  // colour adjustment that differ just in kConversionFlagApproxColors compare equal, although
  // Matches, which compares all flags, keeps them apart.
  const bool geometrySet = !IsDropFieldNoneOrAuto() || !IsOverscanUnappliedOrAuto() ||
                           (mScaling != kScalingAuto && !(mScaling == kScalingNone && mDestRect.IsEmpty()));
  if (geometrySet) c.Then(mFlags & kConversionFlagApproxScaling, other.mFlags & kConversionFlagApproxScaling);
  if (mColorAdjustment.IsNonZero())
    c.Then(mFlags & kConversionFlagApproxColors, other.mFlags & kConversionFlagApproxColors);
  return c.Result();
}

// --- Transforms ------------------------------------------------------------------------

void BuildConversionTransform(CImageConversionTransform* t, const CImageTraits& source,
                              const CImageTraits& destination, const CImageConversionPars& pars) {
  ComposeColorConversionMatrix(source.mColorSpec, &t->mMatrix, source.mFormat,
                               destination.mFormat, destination.mColorSpec,
                               MakeColorAdjustmentMatrix(pars.mColorAdjustment));
  t->mSource = source;
  t->mDestination = destination;
  t->mRect = CImageRect();
  t->mRotation = pars.mRotation;
  t->mScaling = 0;

  // The fill colour is first expressed in the source format and then sent through the same matrix
  // as the pixels, so it ends up in the destination's sample terms.
  CColor4F fill;
  ConvertColorToFormat(source.mFormat, &fill, pars.mFillColor, source.mColorSpec,
                       pars.mColorAdjustment, true);
  const double in[4] = {fill.v[0], fill.v[1], fill.v[2], fill.v[3]};
  double outValues[4];
  MultiplyVectorMatrix4x4(in, t->mMatrix, outValues);
  t->mFillColor = CColor4F(float(outValues[0]), float(outValues[1]), float(outValues[2]),
                           float(outValues[3]));
  t->mBlend = pars.mBlend;

  t->mHighest = destination.mFormat.GetSampleValueRange(0, destination.mColorSpec, &t->mLowest);

  // Overscan is applied to the transform's copy of the source before the placement, which measures
  // that copy. The local copy of the parameters keeps the caller's unchanged, and auto values stay
  // unresolved. The resulting mScaling can be kScalingImpossible, so callers have to check it.
  CImageConversionPars p = pars;
  p.ApplyOverscan(&t->mSource, false);
  t->mScaling = p.ComputeDestRect(t->mSource, t->mDestination, &t->mRect, t->mRotation, false);
}

// The grid's left and top are the steps for the position, its width and height the steps for the
// size; a step of 0 or less leaves the value as it is. With a left step of 2 and a width step of
// 4, a span from 5 to 14 becomes 4 to 12: the width 9 is cut to 8 and the right edge follows from
// it. Truncation is towards zero, so a left of -3 moves to -2.
CImageRect SnapRectToGrid(const CImageRect& rect, const CImageRect& grid) {
  auto snap = [](double v, double g) { return g <= 0 ? v : std::trunc(v / g) * g; };
  const double left = snap(rect.left, grid.left);
  const double top = snap(rect.top, grid.top);
  const double width = std::max(snap(rect.Width(), grid.Width()), 0.0);
  const double height = std::max(snap(rect.Height(), grid.Height()), 0.0);
  return CImageRect(left, top, left + width, top + height);
}

// Zoom 0 shows the whole picture, 1 covers the whole area, values between blend the two, larger
// ones enlarge and negative ones shrink. mScaling is not set here, and ComputeDestRect ignores
// mDestRect while it is auto, so the caller must choose a scaling.
void FitConversionPars(CImageConversionPars* pars, const CImageTraits& source,
                       const CImageTraits& destination, double zoom, const CImageRect& grid) {
  const double pw = source.GetVisibleWidth(), ph = source.GetVisibleHeight();
  const CImageRect v = destination.GetVisibleRect();
  const double dw = v.Width(), dh = v.Height();
  // A picture or area with nothing visible has no proportions to keep: it
  // goes over the whole area, else the divisions below would fill the
  // placement with NaN.
  if (!(pw > 0) || !(ph > 0) || !(dw > 0) || !(dh > 0)) {
    pars->mDestRect = v;
    pars->mOverscan = CImageRect();
    pars->mOverscanMode = kOverscanAddTo;
    return;
  }
  // An aspect ratio that is no positive finite number (traits from a stream
  // may carry any) counts as square pixels.
  auto usableAspect = [](double ratio) { return ratio > 0 && std::isfinite(ratio) ? ratio : 1.0; };
  // Both are displayed height over width. For a 640 x 480 picture in a 1920 x 1080 area with
  // square pixels, ks is 0.75 and kd 0.5625; the fit is then 1440 wide, from 240 to 1680, and the
  // fill 1440 high, from -180 to 1260.
  const double ks = ph * usableAspect(source.mPixelAspectRatio) / pw;
  const double kd = dh * usableAspect(destination.mPixelAspectRatio) / dw;

  // The width-scaled candidate keeps the picture inside V when the source is
  // relatively taller (pillar-box), the height-scaled one otherwise.
  const CImageRect widthScaled = v.ScaledAboutCenter(kd / ks, 1.0);
  const CImageRect heightScaled = v.ScaledAboutCenter(1.0, ks / kd);
  const bool widthFits = kd / ks <= 1.0;
  const CImageRect fit = widthFits ? widthScaled : heightScaled;
  const CImageRect fill = widthFits ? heightScaled : widthScaled;
  const bool snap = !grid.IsZero();
  // A zoom that is no finite number fits the picture as zoom 0 does.
  if (!std::isfinite(zoom)) zoom = 0.0;

  if (zoom < 0) {
    // The factor is 1 + zoom, so -0.25 gives three quarters of the fitted size. Limiting zoom to
    // -1 ends at an empty rectangle instead of a mirrored one.
    CImageRect r = fit.ScaledAboutCenter(std::max(zoom, -1.0) + 1.0, std::max(zoom, -1.0) + 1.0);
    if (snap) r = SnapRectToGrid(r, grid);
    pars->mDestRect = r;
    pars->mOverscan = CImageRect();
    pars->mOverscanMode = kOverscanAddTo;
    return;
  }
  CImageRect r;
  if (zoom <= 1.0) {
    // Each edge moves linearly from fit to fill. At zoom 1 this equals the fill rectangle, where
    // the enlarging branch takes over without a jump.
    r = CImageRect(fit.left + (fill.left - fit.left) * zoom, fit.top + (fill.top - fit.top) * zoom,
                   fit.right + (fill.right - fit.right) * zoom,
                   fit.bottom + (fill.bottom - fit.bottom) * zoom);
  } else {
    r = fill.ScaledAboutCenter(zoom, zoom);
  }
  if (snap) r = SnapRectToGrid(r, grid);

  // What sticks out of the area becomes overscan in source pixels. In the 640 x 480 example at
  // zoom 1, 180 rows are lost at the top and at the bottom; the scale of 480 / 1440 turns each
  // into 60 source rows, leaving 640 x 360 visible.
  const CImageRect clipped = r.Intersection(v);
  pars->mDestRect = clipped;
  // A placement snapped down to nothing, or zoomed past what a double
  // holds, has no source pixels to cut: its cut is left at 0 rather than
  // made NaN (0 x infinity).
  auto scaleOf = [](double picture, double placed) {
    return placed > 0 && std::isfinite(placed) ? picture / placed : 0.0;
  };
  auto cut = [](double amount, double scale) { return scale > 0 ? amount * scale : 0.0; };
  const double sx = scaleOf(pw, r.Width()), sy = scaleOf(ph, r.Height());
  pars->mOverscan = CImageRect(cut(clipped.left - r.left, sx), cut(clipped.top - r.top, sy),
                               cut(r.right - clipped.right, sx), cut(r.bottom - clipped.bottom, sy));
  pars->mOverscanMode = kOverscanAddTo;
}

CMatrix3x3 MakeRotationMatrix(int32_t rotation) {
  // Coordinates run from 0 to 1, which is why a mirrored axis is 1 - x. Only the non-zero cells
  // are written, so this relies on a new CMatrix3x3 being all zeros. Codes 4 to 7 swap the axes,
  // and unknown codes give the identity.
  CMatrix3x3 m;
  m.m[2][2] = 1.0;
  switch (rotation) {
    case 1: m.m[0][0] = -1; m.m[0][2] = 1; m.m[1][1] = 1; break;                   // x' = 1 - x
    case 2: m.m[0][0] = 1; m.m[1][1] = -1; m.m[1][2] = 1; break;                   // y' = 1 - y
    case 3: m.m[0][0] = -1; m.m[0][2] = 1; m.m[1][1] = -1; m.m[1][2] = 1; break;   // both
    case 4: m.m[0][1] = 1; m.m[1][0] = 1; break;                                   // x' = y, y' = x
    case 5: m.m[0][1] = -1; m.m[0][2] = 1; m.m[1][0] = -1; m.m[1][2] = 1; break;   // 1 - y, 1 - x
    case 6: m.m[0][1] = 1; m.m[1][0] = -1; m.m[1][2] = 1; break;                   // y, 1 - x
    case 7: m.m[0][1] = -1; m.m[0][2] = 1; m.m[1][0] = 1; break;                   // 1 - y, x
    default: m.m[0][0] = 1; m.m[1][1] = 1; break;
  }
  return m;
}

int32_t FlipRotationVertically(int32_t rotation) {
  // The flip acts on y before the rotation, not on its result: code 4 (y, x) becomes (1 - y, x),
  // which is 7, not 6. The table is its own inverse. Codes out of range count as unrotated and
  // give the plain flip 2.
  static const int32_t kFlipped[8] = {2, 3, 0, 1, 7, 6, 5, 4};
  return rotation >= 0 && rotation < 8 ? kFlipped[rotation] : 2;
}

int32_t RotationFromOrientation(int32_t orientation) {
  // The numbering is that of the Exif orientation tag. Value 6 gives code 7, which sends the
  // corner (0, 0) to (1, 0), a quarter turn clockwise. Value 1 and unknown values mean no
  // rotation.
  switch (orientation) {
    case 2: return 1;
    case 3: return 3;
    case 4: return 2;
    case 5: return 4;
    case 6: return 7;
    case 7: return 5;
    case 8: return 6;
    default: return 0;
  }
}
