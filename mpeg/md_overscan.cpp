/*
 * Works out how much of each picture edge to cut and writes it to the client's output traits.
 * TestContentMap takes border counts in macroblocks from the client, feeds them to four side
 * histories and calls Update, where the side-bar modes read the steadied values and may replace
 * the picture's ratio. Update turns ratio, pel shape and base overscan into two targets, which
 * wait in the controller until OnReferencePicture applies them. Without a successful Update a
 * reference picture changes nothing, and each such Update in automatic mode also counts as one
 * test for the side-bar modes.
 */
#include "mpeg/md_overscan.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kMatteTestTag = "MDOverscanController::StandardMatteMode::Test";
constexpr const char* kUpdateTag = "MDOverscanController::Update";

constexpr int32_t kLeft = 0;
constexpr int32_t kTop = 1;
constexpr int32_t kRight = 2;
constexpr int32_t kBottom = 3;

// Pictures from this many reference pictures on move towards a new target
// by at most this much per picture.
constexpr int32_t kSettledPictures = 5;
constexpr double kMaxStepPerPicture = 10000.0;

// The difference is clamped, so the result cannot pass the target: from 16 to 256 it is 240, under
// the limit, and one call arrives.
double StepTowards(double value, double target) {
  return value + std::clamp(target - value, -kMaxStepPerPicture, kMaxStepPerPicture);
}

}  // namespace

// ---- MDOverscanClient ----------------------------------------------------------

MDOverscanClient::~MDOverscanClient() = default;
void MDOverscanClient::Attach(MDOverscanController*) {}
void MDOverscanClient::EnableContentMapping(bool) {}
void MDOverscanClient::MeasureBorders(MDContentBorders*) {}
void MDOverscanClient::MeasurementTaken() {}
bool MDOverscanClient::GetPictureInfo(MDOverscanPictureInfo*) { return false; }
void MDOverscanClient::GetOutputImagingTraits(CPreImageTraits*) {}
void MDOverscanClient::SetOutputImagingTraits(const CPreImageTraits&) {}

// ---- Side history and matte modes ---------------------------------------------

void MDSideHistory::Add(int32_t measurement) {
  // A change restarts the run at 1. With length 3 the measurements 10, 15, 15, 15 give runs 1, 1,
  // 2, 3, so stable stays 10 until the last one.
  run = measurement == last ? run + 1 : 1;
  last = measurement;
  // Borders shrink at once (content appeared) and grow only after a steady
  // run, so a dark scene does not crop the picture.
  if (count == 0 || run >= length || measurement < stable) stable = measurement;
  count += 1;
}

MDOverscanController::StandardMatteMode::StandardMatteMode(MDOverscanController* owner,
                                                           const CCountedPtr<CRelayLogger>& logger, int32_t minSide,
                                                           int32_t maxSide, int32_t minTopBottom,
                                                           int32_t maxTopBottom, double ratio)
    : mOwner(owner),
      mLogger(logger),
      mMinSide(minSide),
      mMaxSide(maxSide),
      mMinTopBottom(minTopBottom),
      mMaxTopBottom(maxTopBottom),
      mRatio(ratio) {}

// The counters advance on each call, so pictures of other sizes have to be passed in too, as
// non-candidates; leaving them out would keep an old run standing.
double MDOverscanController::StandardMatteMode::Test(bool candidate, double fallback) {
  mTests += 1;
  mCandidates = candidate ? mCandidates + 1 : 0;
  // Only a steady run of pictures of the mode's kind is judged (or every
  // picture so far was one).
  if (mCandidates < mTests && mCandidates <= 2) {
    mActive = 0;
    return fallback;
  }
  const int32_t l = mOwner->mSides[kLeft].stable;
  const int32_t t = mOwner->mSides[kTop].stable;
  const int32_t r = mOwner->mSides[kRight].stable;
  const int32_t b = mOwner->mSides[kBottom].stable;
  if (mActive != 0) {
    // Leaving looks at the lower limits alone. Side bars of 20 would not start a mode with limits
    // 14 to 17, but they do not end it either.
    if (l < mMinSide || r < mMinSide || t < mMinTopBottom || b < mMinTopBottom) {
      LogPrintf(mLogger, kMatteTestTag, kLogInfo, "Falling out of matte-detected mode: L%d<%d||T%d<%d||R%d<%d||B%d<%d",
                l, mMinSide, t, mMinTopBottom, r, mMinSide, b, mMinTopBottom);
      mActive = 0;
      return fallback;
    }
    return mRatio;
  }
  const auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  if (within(l, mMinSide, mMaxSide) && within(r, mMinSide, mMaxSide) && within(t, mMinTopBottom, mMaxTopBottom) &&
      within(b, mMinTopBottom, mMaxTopBottom)) {
    LogPrintf(mLogger, kMatteTestTag, kLogInfo,
              "Entering matte-detected mode: L%d<=%d<=%d&&T%d<=%d<=%d&&R%d<=%d<=%d&&B%d<=%d<=%d", mMinSide, l,
              mMaxSide, mMinTopBottom, t, mMaxTopBottom, mMinSide, r, mMaxSide, mMinTopBottom, b, mMaxTopBottom);
    mActive = 1;
    return mRatio;
  }
  return fallback;
}

// Both counts restart together, so a candidate in the next test is 1 of 1 and is judged at once.
// mActive is left to that test.
void MDOverscanController::StandardMatteMode::Reset() {
  mTests = 0;
  mCandidates = 0;
}

// ---- MDOverscanController ------------------------------------------------------

MDOverscanController::MDOverscanController(MDOverscanClient* client, uint8_t off, const MDOverscanOptions& options,
                                           int32_t historyLength, const CCountedPtr<CRelayLogger>& logger)
    : mClient(client),
      mLogger(logger),
      mOff(off),
      mOptions(options),
      mModes{{this, logger, 0, 0, 4, 5, 0.5625}, {this, logger, 14, 17, 0, 0, 0.75}, {this, logger, 9, 11, 0, 0, 0.75}} {
  // The mode limits above are in macroblocks: 4:3 content in 1920 x 1080 is 1440 wide and leaves
  // bars of 240 samples, 15 macroblocks, inside 14 to 17; in 1280 x 720 the bars are 160 samples,
  // 10 macroblocks.
  for (MDSideHistory& side : mSides) side.length = historyLength;
  if (mClient != nullptr) {
    mClient->Attach(this);
    mClient->EnableContentMapping(true);
  }
  Update();
}

// The client is not owned and must outlive the controller, because both calls here still reach it.
MDOverscanController::~MDOverscanController() {
  if (mClient != nullptr) {
    mClient->EnableContentMapping(false);
    mClient->Attach(nullptr);
  }
}

void MDOverscanController::SetOff(uint8_t off) {
  mOff = off;
  Update();
}

void MDOverscanController::SetOptions(const MDOverscanOptions& options) {
  mOptions = options;
  Update();
}

void MDOverscanController::UpdateIfInvalid() {
  if (mValid == 0) Update();
}

void MDOverscanController::Reset() {
  for (MDSideHistory& side : mSides) side.Reset();
  for (StandardMatteMode& mode : mModes) mode.Reset();
}

void MDOverscanController::SetBorders(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  mSides[kLeft].Add(left);
  mSides[kTop].Add(top);
  mSides[kRight].Add(right);
  mSides[kBottom].Add(bottom);
}

void MDOverscanController::Update() {
  MDOverscanPictureInfo info;
  // Without facts the old targets stay stored but unused. The count restarts, so the next valid
  // target is set directly on its first pictures instead of being approached in steps.
  if (mClient == nullptr || !mClient->GetPictureInfo(&info)) {
    mAppliedCount = 0;
    mValid = 0;
    return;
  }
  const int32_t frc = info.frameRateCode;
  const bool pal = frc == 3 || frc == 6;
  const bool ntsc = frc == 4 || frc == 5 || frc == 7 || frc == 8;
  const int32_t sdHeight = pal ? 576 : 480;
  const bool lowResolution = info.height < sdHeight;
  // At the standard height, widths up to a square count as narrow: 480 x 480 gets the base of 5,
  // 720 x 480 gets 12.
  const bool narrowSD = info.height == sdHeight && info.width <= info.height;
  const auto size = [&](int32_t w, int32_t h) { return info.width == w && info.height == h; };

  double a = info.pictureRatio;
  if (mOptions.aspectMode == kMDAspectAutomatic) {
    // Both modes are tested so that both runs stay current. A size matches at most one, and the
    // second takes the first one's answer as its fallback, so 0.75 from the 1080 mode passes
    // through.
    a = mModes[kSideBars1080].Test(size(1920, 1080) && ntsc, info.pictureRatio);
    a = mModes[kSideBars720].Test(size(1280, 720) && ntsc, a);
    if (info.streamKind == kMDStreamKindBroadcast) {
      const int32_t code = info.aspectCode;
      if ((ntsc && code == 12 && (size(352, 240) || size(704, 480) || size(176, 144))) ||
          (ntsc && code == 8 && size(176, 144)) ||
          (pal && code == 8 && (size(352, 288) || size(704, 576) || size(176, 144)))) {
        a = 0.75;
      }
    }
  } else if (mOptions.aspectMode == kMDAspectFixed) {
    a = mOptions.fixedRatio;
  }

  double base = 0.0;
  // A base of 0 does not stop a crop to another ratio: 1920 x 1080 at 0.75 still gives 240 x 0.
  if (info.noOverscan == 0 && mOptions.enabled != 0 && mOff == 0) base = lowResolution || narrowSD ? 5.0 : 12.0;

  CPreImageTraits traits;
  mClient->GetOutputImagingTraits(&traits);
  const double step = traits.GetGeometry() < 4 ? 8.0 : 16.0;

  const double w = info.width;
  const double h = info.height;
  const double p = info.pelAspectRatio;
  double horizontal = 0.0;
  double vertical = 0.0;
  // A ratio the stream or the options make zero, negative or not a number
  // gives no crop rather than a division by it.
  const double r = a / p;
  if (std::isfinite(p) && p > 0.0 && std::isfinite(r) && r > 0.0 &&
      !(info.streamKind == kMDStreamKindSmall && size(176, 144))) {
    // v is the surplus height per edge for the wanted shape; negative means the width is too
    // large. For 1920 x 1080 at r = 0.75 it is (1080 - 1440) / 2 = -180, so each side must lose
    // 180 / 0.75 = 240.
    const double v = (h - r * w) / 2.0;
    // The tiny reduction keeps rounding noise from costing a whole step: with base 0 and an error
    // of 1e-13 in v / r the crop stays 0 instead of 8.
    const double b = base - 1e-10;
    // The first term keeps the vertical crop at about a times the base or more, the second does
    // the same for the horizontal one and the base. With base 12 the example's 252 goes up to 256,
    // and the vertical crop is 0.75 * 256 - 180 = 12.
    const double x = std::ceil(std::max(b * p - v / r, b) / step) * step;
    // A picture narrower than 64 samples keeps all of it: the cap must not
    // turn into a negative crop.
    horizontal = std::max(0.0, std::min(w / 2.0 - 32.0, std::max(0.0, x)));
    vertical = std::max(0.0, std::min(h / 2.0 - 32.0, std::max(0.0, r * x + v)));
  }
  if (horizontal != mTargetHorizontal || vertical != mTargetVertical) {
    LogPrintf(mLogger, kUpdateTag, kLogInfo,
              "Overscan changed from %6.2f x %6.2f to %6.2f x %6.2f (sourcePictureRatio: %6.2f baseOverscan: %6.2f "
              "targetAspectRatio: %6.2f)",
              mTargetHorizontal, mTargetVertical, horizontal, vertical, info.pictureRatio, base, a);
  }
  mTargetHorizontal = horizontal;
  mTargetVertical = vertical;
  mValid = 1;
}

void MDOverscanController::OnReferencePicture() {
  if (mValid == 0 || mClient == nullptr) return;
  // The traits are fetched, changed in mOverscan alone and handed back whole, so the client's
  // other settings survive.
  CPreImageTraits traits;
  mClient->GetOutputImagingTraits(&traits);
  CImageRect& o = traits.mOverscan;
  // Counts 0 to 4 jump to the target; from the sixth picture on each edge moves from where the
  // client has it now.
  if (mAppliedCount >= kSettledPictures) {
    o.left = StepTowards(o.left, mTargetHorizontal);
    o.right = StepTowards(o.right, mTargetHorizontal);
    o.top = StepTowards(o.top, mTargetVertical);
    o.bottom = StepTowards(o.bottom, mTargetVertical);
  } else {
    o.left = o.right = mTargetHorizontal;
    o.top = o.bottom = mTargetVertical;
  }
  mClient->SetOutputImagingTraits(traits);
  mAppliedCount += 1;
}

void MDOverscanController::TestContentMap() {
  if (mClient == nullptr) return;
  MDContentBorders borders;
  borders.edge = 1;
  borders.skip = 1;
  borders.tolerant = 1;
  mClient->MeasureBorders(&borders);
  // Fed before Update so that the modes judge these borders and not the previous ones.
  SetBorders(borders.left, borders.top, borders.right, borders.bottom);
  mClient->MeasurementTaken();
  Update();
}

// ---- Content borders -----------------------------------------------------------

void MDGetContentBorders(const uint8_t* map, int32_t mapBytes, int32_t width, int32_t height,
                         MDContentBorders* borders) {
  // Cleared first so that the early returns report no bars; edge, skip and tolerant are inputs and
  // keep their values.
  borders->left = borders->top = borders->right = borders->bottom = 0;
  if (map == nullptr || width <= 0 || height <= 0 || width > 65535 || height > 65535) return;
  const int32_t w = (width + 15) / 16;
  const int32_t h = (height + 15) / 16;
  // 1920 x 1080 rounds up to 120 x 68 macroblocks, 8160 bits, so the map must have at least 1020
  // bytes.
  if (int64_t(w) * h > int64_t(std::max(mapBytes, 0)) * 8) return;
  const int32_t edge = std::clamp(borders->edge, 0, w / 2);
  const int32_t skip = std::max(borders->skip, 0);
  const auto content = [&](int32_t row, int32_t column) {
    const int32_t a = row * w + column;
    return (map[a >> 3] & (0x80 >> (a & 7))) != 0;
  };
  const auto rowClear = [&](int32_t row) {
    for (int32_t c = edge; c < w - edge; ++c) {
      if (content(row, c)) return false;
    }
    return true;
  };
  const auto clearFromLeft = [&](int32_t row, int32_t from, int32_t to) {
    int32_t n = 0;
    for (int32_t c = from; c < to && !content(row, c); ++c) ++n;
    return n;
  };
  const auto clearFromRight = [&](int32_t row, int32_t from, int32_t to) {
    int32_t n = 0;
    for (int32_t c = to - 1; c >= from && !content(row, c); --c) ++n;
    return n;
  };

  // Both scans stop at the middle, so no row counts for both bars; 68 black rows give 34 each.
  int32_t top = 0;
  while (top < h / 2 && rowClear(top)) ++top;
  int32_t bottom = 0;
  while (h - 1 - bottom >= h / 2 && rowClear(h - 1 - bottom)) ++bottom;
  if (borders->tolerant != 0 && bottom == 0 && top > 0) {
    // A last row holding only a narrow strip (a station's caption in the
    // bar) does not hide the bar above it.
    const int32_t last = h - 1;
    // The last row is known to hold content here, so the two clear runs cannot overlap. For 45
    // columns, edge 1 and a caption in 17 to 26 this is 43 - 16 - 17 = 10.
    const int32_t strip = (w - 2 * edge) - clearFromLeft(last, edge, w - edge) - clearFromRight(last, edge, w - edge);
    if (strip >= 8 && strip <= 11) {
      // The caption's own row is not counted: two clear rows above it give 2. A single clear row
      // is not taken for a bar.
      int32_t n = 0;
      while (last - 1 - n >= h / 2 && rowClear(last - 1 - n)) ++n;
      bottom = n == 1 ? 0 : n;
    }
  }
  // Half the width is the most a side can report, and it stands when no row is left to scan, as in
  // a black picture.
  int32_t left = w / 2;
  int32_t right = w / 2;
  // With 36 rows, bars of 3 and skip 1 this covers rows 4 to 31. The edge columns count here,
  // unlike in rowClear.
  for (int32_t row = top + skip; row <= h - bottom - skip - 1; ++row) {
    left = std::min(left, clearFromLeft(row, 0, w / 2));
    right = std::min(right, clearFromRight(row, w - w / 2, w));
  }
  borders->left = left;
  borders->top = top;
  borders->right = right;
  borders->bottom = bottom;
}
