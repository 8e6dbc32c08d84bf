/*
 * Builds conversion trees by mutual recursion. BuildTree settles one conversion, by a factory's
 * single step or by trying candidate split points, and BranchTree turns one such point into two
 * half conversions and hands both back to BuildTree. EnumerateSchemes, MakeBranchPointSpec and
 * MakeHalfConversion are free functions that work out, without search state, which operations go
 * to which half and what the frame in between looks like. The recursion shares the remaining
 * depth, the cache and the iteration count through the search object, so the depth has to be
 * lowered before BranchTree runs and restored after it.
 */
#include "frames/convert/abstract_frame_conversion_search.h"

#include <algorithm>

#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"
#include "frames/memory/memory_buffer_adapter_id.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kBuildTreeTag = "CAbstractFrameConversionSearch::BuildTree";
// The dump channel and name under which a converter's logger opens the
// search's trace.
constexpr int32_t kTraceChannel = 65;
constexpr const char* kTraceName = "AbsConvSearch";

using NodePtr = CAbstractFrameConversionNodePtr;

bool IsResampleScaling(int32_t scaling) { return scaling >= 1 && scaling <= 15; }

// CoreVideo frames and Metal frames over CoreVideo buffers want rows of a
// multiple of 64 pixels.
bool WantsWideRows(const CAbstractFrameSpec& spec) {
  // Either end of the conversion can trigger this. MakeBranchPointSpec then widens the rows of the
  // inset and transposed pictures it lays out itself; plain source and destination pictures keep
  // their own allocation.
  return spec.GetFrameType() == kFrameTypeCoreVideo ||
         (spec.GetFrameType() == kFrameTypeMetal && spec.GetSubtype() == kFrameSubtypeMetalCoreVideo);
}

// value rounded up to 2^exponent; 0 when the exponent is 0 (no alignment).
int32_t AlignedAllocation(int32_t value, uint32_t exponent) {
  // Zero tells the caller's plane allocation that no size is imposed. Otherwise 1080 with exponent
  // 4 gives 1088, and a result beyond 32 bits is clamped, not wrapped.
  if (exponent == 0) return 0;
  return SaturateToInt32(CImageTraits::RoundUp(value, int64_t{1} << exponent));
}

// The alignment exponent grown while below 4 and size is a multiple of twice
// the alignment so far.
uint32_t GrowAlignment(uint32_t exponent, int64_t size) {
  while (exponent < 4 && size % (int64_t{2} << exponent) == 0) ++exponent;
  // With exponent 0 and size 1080 the loop passes 2, 4 and 8 and stops at 16, so the result is 3.
  // A size of 0 is divisible by everything and gives 4. An exponent that is already 4 or more
  // comes back unchanged.
  return exponent;
}

// The conversion spans two GPUs: both adapters set, different and neither the CPU.
bool SpansTwoGPUs(const CAbstractFrameConversion& c) {
  // A missing adapter on either side counts as no mismatch, so a spec that names no adapter can
  // still be converted in a single step. The pointer test comes first and spares the IsSameAdapter
  // call when both sides hold the same object.
  const CAbstractAdapterID* source = c.mSource.mSpec.GetAdapterID().Get();
  const CAbstractAdapterID* dest = c.mDest.mSpec.GetAdapterID().Get();
  return source != nullptr && dest != nullptr && source != dest && !source->IsSameAdapter(dest) &&
         !source->IsCPU() && !dest->IsCPU();
}

// Lowers the search's remaining depth for one nested call.
class CDepthStep {
 public:
  // Holds a reference to the search's own counter, so the object has to sit in a scope that ends
  // before the counter is read again at the outer level. The destructor restores the depth on
  // every way out of that scope.
  explicit CDepthStep(int32_t& depth) : mDepth(depth) { --mDepth; }
  ~CDepthStep() { ++mDepth; }
  CDepthStep(const CDepthStep&) = delete;
  CDepthStep& operator=(const CDepthStep&) = delete;

 private:
  int32_t& mDepth;
};

// The overscan rectangle, drop-field and overscan modes, mode word and
// scaling kind of from.
void TakeScalingModes(CImageConversionPars& t, const CImageConversionPars& from) {
  // The destination rectangle is left out on purpose of this helper: for inset pictures the left
  // half needs these modes with an empty rectangle, and the right half gets the rectangle instead.
  // Callers that want both copy mDestRect themselves.
  t.mOverscan = from.mOverscan;
  t.mDropField = from.mDropField;
  t.mOverscanMode = from.mOverscanMode;
  t.mReserved = from.mReserved;
  t.mScaling = from.mScaling;
}

// Returns a reference into point or c, so both must outlive its use. Any selector other than the
// source and destination ones, kHalfSidePoint included, yields the point's spec.
const CAbstractFrameSpec& SideSpec(const CAbstractFrameConversionBranchPoint& point,
                                   const CAbstractFrameConversion& c, int32_t side) {
  switch (side) {
    case kHalfSideSource: return c.mSource.mSpec;
    case kHalfSideDest: return c.mDest.mSpec;
    default: return point.mSpec;
  }
}

}  // namespace

const char* GetRectKindName(int32_t kind) {
  switch (kind) {
    case kRectKindDest: return "Dest";
    case kRectKindDestTransposed: return "DestTransposed";
    case kRectKindDestInset: return "DestInset";
    case kRectKindDestInsetTransposed: return "DestInsetTransposed";
    case kRectKindSource: return "Source";
    case kRectKindSourceTransposed: return "SourceTransposed";
    default: return "<Unknown>";
  }
}

void PrintScheme(CStringBuilder& text, const CAbstractFrameConversionBranchPoint& point) {
  const uint32_t w = point.mScheme;
  text << "[Scheme:" << GetRectKindName(SchemeRectKind(w)) << " ";
  // A side that is not needed prints nothing; the value 3, which two bits can hold but
  // EnumerateSchemes does not produce, prints as "Invalid".
  auto side = [&text](const char* name, int32_t value) {
    if (value == kSchemeSideTrivial) return;
    text << name << ": " << (value == kSchemeSideRight ? "Right " : value == kSchemeSideLeft ? "Left " : "Invalid ");
  };
  side("Scaling", SchemeScalingSide(w));
  side("Color", SchemeColorSide(w));
  side("Rotation", SchemeRotationSide(w));
  text << "Point:";
  point.mSpec.Print(text);
  text << "]";
}

CStringBuilder& operator<<(CStringBuilder& text, const CAbstractFrameConversionBranchPoint& point) {
  PrintScheme(text, point);
  return text;
}

const char* GetTraceIndent(int32_t depth) {
  static constexpr char kIndent[] = "*--*--*--*--*--";
  const int32_t n = depth <= 0 ? 0 : std::min(depth, 5);
  // Points into the tail of the static 15-character string, so nothing is allocated and the
  // terminator is shared. Depth 2 skips 9 characters and leaves "*--*--". As callers pass the
  // remaining depth, the indent gets shorter the deeper the search goes.
  return kIndent + (sizeof(kIndent) - 1) - 3 * n;
}

// Leaves mBranchPoint at its default, whose scheme is kSchemeNoBranchPoint. BuildTree reads that
// as a finished search without result and returns null at once.
CAbstractFrameConversionSearchCache::CAbstractFrameConversionSearchCache(const CAbstractFrameConversion& conversion,
                                                                         int32_t depth)
    : mConversion(conversion), mDepth(depth) {}

CAbstractFrameConversionSearchCache::CAbstractFrameConversionSearchCache(
    const CAbstractFrameConversion& conversion, int32_t depth, const CAbstractFrameConversionBranchPoint& found)
    : mConversion(conversion), mBranchPoint(found), mDepth(depth) {}

// Combines the possible sides of scaling, colour and rotation. Each operation that is needed
// doubles the count, so the result lies between 1 and 2 * 2 * 2 = 8, which is the size the
// caller's array must have. Right comes before left, and this order decides between trees of equal
// cost, because BuildTree keeps the first.
int32_t EnumerateSchemes(const CAbstractFrameConversion& c, uint32_t schemes[kMaxConversionSchemes]) {
  const CImageConversionPars& t = c.mTransform;
  const CImageRect allocation = c.mDest.mSpec.GetTraits().GetAllocationRect();
  // An empty rectangle means the whole destination, and one equal to the allocation changes
  // nothing, so neither counts as an inset.
  const bool inset = !t.mDestRect.IsEmpty() && t.mDestRect != allocation;

  // Under kScalingAuto the rectangle is not looked at, so scaling can be marked as not needed
  // while an inset rectangle is set. The rectangle is not lost: MakeHalfConversion gives side 2 to
  // the right half, or splits the work by the inset kind.
  const bool noScaling = t.IsDropFieldNoneOrAuto() && t.IsOverscanUnappliedOrAuto() &&
                         (t.mScaling == kScalingAuto ||
                          (t.mScaling == kScalingNone && (t.mDestRect.IsEmpty() || t.mDestRect == allocation)));
  const bool noColor = t.mColorAdjustment.IsZero() && (t.mBlend == kBlendNone || t.mBlend == kBlendOpaque);
  const bool noRotation = t.mRotation == kRotationUnchanged;

  // The sides to try for each operation: both halves when needed, else "not needed".
  const int32_t first[2] = {kSchemeSideRight, kSchemeSideLeft};
  const int32_t trivial[1] = {kSchemeSideTrivial};
  const int32_t* scalings = noScaling ? trivial : first;
  const int32_t* colors = noColor ? trivial : first;
  const int32_t* rotations = noRotation ? trivial : first;

  int32_t count = 0;
  for (int32_t i = 0; i < (noScaling ? 1 : 2); ++i) {
    for (int32_t j = 0; j < (noColor ? 1 : 2); ++j) {
      for (int32_t k = 0; k < (noRotation ? 1 : 2); ++k) {
        const int32_t sc = scalings[i], co = colors[j], ro = rotations[k];
        // Tells whether the point already has the destination's picture. Scaling decides this,
        // since it changes the size; if no scaling is needed but a rotation is, the rotation's
        // side decides.
        const bool rectOnLeft = (sc == kSchemeSideTrivial && ro != kSchemeSideTrivial) ? ro == kSchemeSideLeft
                                                                                     : sc == kSchemeSideLeft;
        // The point's picture is turned relative to the chosen end just when scaling and rotation
        // fall in different halves. Scaling left and rotating right, for instance, gives a frame
        // of the destination's size with width and height still exchanged.
        const bool transposed = RotationTransposes(t.mRotation) && ro != kSchemeSideTrivial &&
                                sc != kSchemeSideTrivial && ro != sc;
        uint32_t kind = transposed ? 1 : 0;
        if (!rectOnLeft) kind += 4;
        else if (inset) kind += 2;
        // Packs the fields that the Scheme...Side functions and SchemeRectKind unpack. Scaling
        // left, colour right, no rotation and no inset gives 0 * 256 + 2 * 16 + 1 * 4 + 0 = 0x24,
        // with neither flag. If nothing is needed, kind 4 and three sides of 2 give 0x42A, and
        // both flags make it 0x4EA.
        uint32_t word = kind * 256 + uint32_t(ro) * 16 + uint32_t(sc) * 4 + uint32_t(co);
        if (sc != 0 && co != 0 && ro != 0) word += kSchemeNothingOnRight;
        if (sc != 1 && co != 1 && ro != 1) word += kSchemeNothingOnLeft;
        schemes[count++] = word;
      }
    }
  }
  return count;
}

// Starts from a full copy of the spec of one end, so whatever is not replaced here is inherited
// from that end. The plain Dest and Source kinds return the copy as it is.
CAbstractFrameSpec MakeBranchPointSpec(const CAbstractFrameConversion& c, uint32_t scheme) {
  const int32_t kind = SchemeRectKind(scheme);
  const bool fromSource = kind == kRectKindSource || kind == kRectKindSourceTransposed;
  CAbstractFrameSpec spec = fromSource ? c.mSource.mSpec : c.mDest.mSpec;
  const bool wideRows = WantsWideRows(c.mSource.mSpec) || WantsWideRows(c.mDest.mSpec);

  if (kind == kRectKindDestInset || kind == kRectKindDestInsetTransposed) {
    const bool transposed = kind == kRectKindDestInsetTransposed;
    const CImageTraits& base = spec.GetTraits();
    const CImageRect& rect = c.mTransform.mDestRect;
    // Fractions of the rectangle's size are dropped, so the intermediate picture has whole pixels.
    int32_t width = TruncToInt32(rect.right - rect.left);
    int32_t height = TruncToInt32(rect.bottom - rect.top);
    double aspect = base.mPixelAspectRatio;
    // The alignment is derived from the destination's first plane, or from the picture size when
    // no allocation is given. A destination allocated as 1920 x 1088 without alignment bits yields
    // 4 and 4, so a 1000 x 500 rectangle is allocated as 1008 x 512.
    uint32_t x = GrowAlignment(base.GetWidthAlignBits(),
                               base.mPlaneAllocWidth[0] != 0 ? base.mPlaneAllocWidth[0] : base.mWidth);
    uint32_t y = GrowAlignment(base.GetHeightAlignBits(),
                               base.mPlaneAllocHeight[0] != 0 ? base.mPlaneAllocHeight[0] : base.mHeight);
    if (transposed) {
      std::swap(width, height);
      if (aspect != 0.0) aspect = 1.0 / aspect;
      std::swap(x, y);
    }
    // Has to follow the exchange above, because the 64-pixel rule concerns the rows of the final,
    // possibly turned, picture. Exponent 6 makes the 1000-pixel width of a 1000 x 500 rectangle
    // allocate 1024.
    if (x < 6 && wideRows) x = 6;

    // Built from fresh traits, not by editing the copy, so the destination's own flags and plane
    // sizes do not carry over; what should survive is copied field by field. The reference base
    // points into spec and must not be used once SetTraits has replaced the traits.
    CImageTraits traits;
    traits.mOverscan = base.mOverscan;
    traits.mForcedAllocWidth = base.mForcedAllocWidth;
    traits.mForcedAllocHeight = base.mForcedAllocHeight;
    traits.mColorSpec = base.mColorSpec;
    traits.mGeometry = base.mGeometry;
    traits.mDeinterlaceModes = base.mDeinterlaceModes;
    traits.mFormat = base.mFormat;
    traits.mPixelAspectRatio = aspect;
    traits.SetSize(width, height);
    traits.mFlags = kImageFlagAlphaMask;
    traits.SetAlignBits(0, 0);
    traits.SetPlaneAllocSize(-1, AlignedAllocation(width, x), AlignedAllocation(height, y));
    spec.SetTraits(traits);
  } else if (kind == kRectKindDestTransposed || kind == kRectKindSourceTransposed) {
    CImageTraits& traits = spec.GetMutableTraits();
    // Exchanges the geometry in place, with the same traits as input and output. A turned 1920 x
    // 1080 picture may end up with rows of 1080, which the step below raises to 1088 when wide
    // rows are wanted.
    CopyImageGeometry(&traits, traits, true);
    const int64_t width = traits.GetPlaneAllocationWidth(0);
    if (width % 64 != 0 && wideRows) {
      for (int32_t& w : traits.mPlaneAllocWidth) w = SaturateToInt32(CImageTraits::RoundUp(width, 64));
    }
  }
  return spec;
}

// Starts from a transform that does nothing and adds the operations the scheme assigns to this
// half, so an operation not picked up here is absent from the half. Calling it once per half with
// the same point places each of scaling, colour and rotation exactly once, except for inset kinds,
// where scaling and placement are shared out.
CAbstractFrameConversion MakeHalfConversion(const CAbstractFrameConversionBranchPoint& point,
                                            const CAbstractFrameConversion& c, int32_t destSide,
                                            int32_t sourceSide, bool rightHalf) {
  const uint32_t w = point.mScheme;
  // Sides 1 (and 3) are done on the left; 0 and 2 (not needed) on the right.
  auto ours = [rightHalf](int32_t side) { return ((side & 1) == 1) != rightHalf; };
  const CImageConversionPars& from = c.mTransform;
  const CAbstractFrameSpec& sourceSpec = SideSpec(point, c, sourceSide);
  const CAbstractFrameSpec& destSpec = SideSpec(point, c, destSide);

  CImageConversionPars t;
  t.mOverscan = CImageRect();
  t.mDestRect = CImageRect();
  t.mDropField = kDropFieldAuto;
  t.mOverscanMode = kOverscanAuto;
  t.mReserved = 0;
  t.mScaling = kScalingAuto;
  t.mColorAdjustment = CColorAdjustment();
  t.mFillColor = CColor4F{0.0f, 0.0f, 0.0f, 1.0f};
  t.mBlend = kBlendNone;
  t.mRotation = ours(SchemeRotationSide(w)) ? from.mRotation : kRotationUnchanged;

  const int32_t rectKind = SchemeRectKind(w);
  if (rectKind == kRectKindDestInset || rectKind == kRectKindDestInsetTransposed) {
    // The left half scales into a picture the size of the destination
    // rectangle; the right half places that picture unscaled.
    if (!rightHalf) {
      TakeScalingModes(t, from);
    } else {
      // The picture already has the rectangle's size, so scaling again would be wrong here; the
      // rectangle just says where it goes.
      t.mScaling = kScalingNone;
      t.mDestRect = from.mDestRect;
    }
  } else if (ours(SchemeScalingSide(w))) {
    TakeScalingModes(t, from);
    t.mDestRect = from.mDestRect;
    if (IsResampleScaling(from.mScaling)) {
      CImageRect placed;
      // The half's two specs are handed over destination first.
      if (from.ComputeDestRect(destSpec.GetTraits(), sourceSpec.GetTraits(), &placed, t.mRotation, false) ==
          kScalingNone) {
        t.mScaling = kScalingNone;
      }
    }
  }

  // Fill colour and blend mode travel with the colour adjustment. EnumerateSchemes treats
  // kBlendOpaque as needing no colour work, and since side 2 belongs to the right half, that blend
  // mode still reaches the step that writes the destination.
  if (ours(SchemeColorSide(w))) {
    t.mColorAdjustment = from.mColorAdjustment;
    t.mFillColor = from.mFillColor;
    t.mBlend = from.mBlend;
  }
  t.mFlags = from.mFlags;

  CAbstractFrameConversion half;
  // Both halves inherit the kinds of the whole conversion. BranchTree overwrites them where a half
  // has to alias, copy or construct differently, and it relies on the right half of a normal split
  // keeping the original destination kind.
  half.mSource = CAbstractFrameConversionSource(c.mSource.mKind, sourceSpec);
  half.mDest = CAbstractFrameConversionDest(c.mDest.mKind, destSpec, c.mDest.mStore.Get());
  half.mTransform = t;
  half.mAliasingTimeout = c.mAliasingTimeout;
  return half;
}

CAbstractFrameConversionSearch::CAbstractFrameConversionSearch(CAbstractFrameConverter* converter,
                                                               const CRelayLoggerPtr& converterLogger,
                                                               int32_t maxDepth)
    : mConverter(converter), mLogger(converterLogger), mRemainingDepth(maxDepth) {
  // Without a logger mTrace stays empty. Callers test it before they build the text, so an
  // untraced search does no formatting.
  if (mLogger != nullptr) mTrace = mLogger->OpenDumpLogger(kTraceChannel, kTraceName, false, false);
}

// The depth is part of the key because a conversion that fails with few levels left may succeed
// with more. The children passed to BuildTree are not part of it, which is why a branch point is
// cached and not a finished node.
CMD5Hash CAbstractFrameConversionSearch::MakeCacheKey(const CAbstractFrameConversion& conversion, int32_t depth) {
  CMD5Hash key;
  conversion.UpdateHash(key);
  key.UpdateInt32(&depth);
  return key;
}

void CAbstractFrameConversionSearch::Trace(const char* function, int32_t depth, const CStringBuilder& text) const {
  CStringBuilder line;
  line << GetTraceIndent(depth) << text;
  LogText(mTrace, function, kLogRaw, line);
}

NodePtr CAbstractFrameConversionSearch::BuildTree(const CAbstractFrameConversion& c, NodePtr& sourceChild,
                                                  NodePtr& destChild) {
  // A resample that lands exactly on the destination is no scaling at all.
  if (IsResampleScaling(c.mTransform.mScaling)) {
    CImageRect placed;
    if (c.mTransform.ComputeDestRect(c.mSource.mSpec.GetTraits(), c.mDest.mSpec.GetTraits(), &placed,
                                     c.mTransform.mRotation, false) == kScalingNone) {
      // Works on a copy, as the caller's conversion must stay unchanged. The call returns before
      // mIterations is raised, so the rewritten conversion counts as one step, not two.
      CAbstractFrameConversion plain(c);
      plain.mTransform.mScaling = kScalingNone;
      return BuildTree(plain, sourceChild, destChild);
    }
  }

  ++mIterations;
  const int32_t depth = mRemainingDepth;
  // Split halves arrive here with at least 1, since a conversion at depth 1 is not split. This
  // stops a search that was created without any depth.
  if (depth <= 0) return nullptr;

  const bool gpuMismatch = SpansTwoGPUs(c);
  if (!gpuMismatch) {
    // Filled in by FindBestFactory and passed on to the node through the build context.
    int32_t cost = 0;
    if (CAbstractFrameConversionNodeFactory* factory = FindBestFactory(c, mConverter.Get(), &cost)) {
      if (mTrace != nullptr) {
        CStringBuilder text;
        text.AppendFormat(64, "Found single-step (%s, cost %d) for: ", factory->GetName(), int(cost));
        text << c;
        Trace(kBuildTreeTag, depth, text);
      }
      // The chosen factory's node is the answer, even none: a cheaper tree
      // of several steps is not looked for once one step applies.
      NodePtr node;
      factory->MakeNode(node, CAbstractFrameConversionBuildContext{c, cost, sourceChild, destChild});
      return node;
    }
  }
  if (mTrace != nullptr) {
    CStringBuilder text;
    text << "Single-step not available (" << (gpuMismatch ? "ruled out by mismatched GPUs" : "no tree found")
         << ") for: " << c;
    Trace(kBuildTreeTag, depth, text);
  }
  // The last level tries single steps alone. Starting from 4, the halves run at 3, 2 and 1, so a
  // tree can consist of up to 2 * 2 * 2 = 8 steps.
  if (depth <= 1) return nullptr;

  // Depth and conversion are compared again after the lookup, so two conversions that happen to
  // share a key lead to a new search and not to a wrong tree.
  const CMD5Hash key = MakeCacheKey(c, depth);
  if (const CAbstractFrameConversionSearchCachePtr entry = mCache.Find(key);
      entry != nullptr && entry->mDepth == depth && entry->mConversion == c) {
    if (entry->mBranchPoint.mScheme == kSchemeNoBranchPoint) return nullptr;
    NodePtr node;
    {
      // Rebuilds under the same lowered depth as the search that found the point; with another
      // depth the halves could come out differently. The scope ends before the result is examined,
      // which puts the counter back.
      CDepthStep lower(mRemainingDepth);
      node = BranchTree(c, entry->mBranchPoint, sourceChild, destChild);
    }
    if (node != nullptr) return node;
    CLogLine(mLogger, kLogError, kBuildTreeTag)
        << "Could not replicate cached branching: " << c << " MaxDepth:" << depth
        << " BranchPoint:" << entry->mBranchPoint;
    return nullptr;
  }

  // The kinds of frame worth passing through: the ends' own kinds and their
  // default subtypes, then any frame and system memory.
  const CAbstractFrameSpec& source = c.mSource.mSpec;
  const CAbstractFrameSpec& dest = c.mDest.mSpec;
  // Collects the candidate kinds and formats. With mismatched GPUs the kinds of the two ends are
  // left out, and the split starts from the abstract and memory buffer kinds.
  CAbstractFrameConversionSpan span(c);
  span.mGPUMismatch = gpuMismatch;
  if (!gpuMismatch) {
    const int32_t st = source.GetFrameType(), ss = source.GetSubtype();
    const int32_t dt = dest.GetFrameType(), ds = dest.GetSubtype();
    // The conditions keep a kind from being listed twice: the default subtype is added once, and a
    // destination of the source's type adds its subtype only if that is neither the source's nor
    // the default.
    span.AppendKind(st, ss);
    if (ss != kFrameSubtypeDefault) span.AppendKind(st, kFrameSubtypeDefault);
    if (dt == st) {
      if (ds != ss && ds != kFrameSubtypeDefault) span.AppendKind(st, ds);
    } else {
      span.AppendKind(dt, ds);
      if (ds != kFrameSubtypeDefault) span.AppendKind(dt, kFrameSubtypeDefault);
    }
  }
  span.AppendKind(kFrameTypeAbstract, kFrameSubtypeDefault);
  span.AddIntermediateKind(kFrameTypeMemoryBuffer, kFrameSubtypeDefault);
  span.AppendFormat(source.GetTraits().GetFormatId(), source.GetTraits().GetPlaneOrder());
  span.AddIntermediateFormat(dest.GetTraits().GetFormatId(), dest.GetTraits().GetPlaneOrder());
  ApplySpanModifiers(span);

  uint32_t schemes[kMaxConversionSchemes];
  // The schemes depend on the conversion alone, so one list serves all candidate points below.
  const int32_t schemeCount = EnumerateSchemes(c, schemes);

  NodePtr best;
  CAbstractFrameConversionBranchPoint bestPoint;
  // The nesting order matters for results as well as speed, since the first of equally cheap trees
  // wins. With two formats and eight schemes, a kind with four map modes and two adapters gives 2
  // * 4 * 2 * 8 = 128 points, while memory buffers give 2 * 1 * 1 * 8 = 16.
  for (int32_t k = 0; k < span.mKindCount; ++k) {
    const auto type = CAbstractFrameType(span.mKindTypes[k]);
    const auto subtype = CAbstractFrameSubtype(span.mKindSubtypes[k]);

    CAbstractAdapterID* adapters[2] = {nullptr, nullptr};
    int32_t adapterCount = 0;
    static constexpr CAbstractFrameMapMode kMemoryModes[] = {kMapModeReadWrite};
    static constexpr CAbstractFrameMapMode kOtherModes[] = {kMapModeTarget, kMapModeRead, kMapModeWrite,
                                                            kMapModeReadWrite};
    const CAbstractFrameMapMode* modes = kOtherModes;
    int32_t modeCount = 4;
    CAbstractAdapterID* sourceAdapter = source.GetAdapterID().Get();
    CAbstractAdapterID* destAdapter = dest.GetAdapterID().Get();
    if (type == kFrameTypeMemoryBuffer) {
      // System memory needs a CPU adapter. One that an end already names is preferred, the
      // source's first, and the general memory buffer adapter is the fallback.
      if (sourceAdapter != nullptr && sourceAdapter->IsCPU()) adapters[0] = sourceAdapter;
      else if (destAdapter != nullptr && destAdapter->IsCPU()) adapters[0] = destAdapter;
      else adapters[0] = GetMemoryBufferAdapterID().Get();
      adapterCount = 1;
      modes = kMemoryModes;
      modeCount = 1;
    } else {
      // Other kinds try the adapter of each end that is not the CPU, and an adapter object shared
      // by both ends is tried once.
      if (sourceAdapter != nullptr && !sourceAdapter->IsCPU()) adapters[adapterCount++] = sourceAdapter;
      if (destAdapter != nullptr && destAdapter != sourceAdapter && !destAdapter->IsCPU())
        adapters[adapterCount++] = destAdapter;
      if (adapterCount == 0) adapterCount = 1;  // one point without an adapter
    }

    for (int32_t f = 0; f < span.mFormatCount; ++f) {
      for (int32_t m = 0; m < modeCount; ++m) {
        for (int32_t a = 0; a < adapterCount; ++a) {
          for (int32_t s = 0; s < schemeCount; ++s) {
            const uint32_t w = schemes[s];
            CAbstractFrameConversionBranchPoint point;
            // Must come first, because it returns a copy of one end's spec whose kind, format, map
            // mode and adapter the calls below replace.
            point.mSpec = MakeBranchPointSpec(c, w);
            point.mSpec.SetFrameKind(type, subtype);
            point.mSpec.GetMutableTraits().SetFormat(
                CImageFormat(span.mFormats[f].format, span.mFormats[f].planeOrder));
            point.mSpec.SetMapMode(modes[m]);
            point.mSpec.SetAdapterID(adapters[a]);
            point.mScheme = w;
            // A point equal to an end whose half has nothing to do is no split.
            if ((w & kSchemeNothingOnLeft) != 0 && CAbstractFrameSpec::Compare(point.mSpec, source) == 0) continue;
            if ((w & kSchemeNothingOnRight) != 0 && CAbstractFrameSpec::Compare(point.mSpec, dest) == 0) continue;

            NodePtr node;
            {
              CDepthStep lower(mRemainingDepth);
              node = BranchTree(c, point, sourceChild, destChild);
            }
            // A tree whose cost is below 1 is not accepted as a solution, just like a missing one.
            if (node == nullptr || node->GetCost() < 1) continue;
            if (best != nullptr && node->GetCost() >= best->GetCost()) continue;  // the first of equals stays
            if (best != nullptr && mTrace != nullptr) {
              CStringBuilder text;
              text.AppendFormat(96, "This partial solution was beat by a lower-cost one (%d < %d): ",
                                int(node->GetCost()), int(best->GetCost()));
              best->Print(text);
              Trace(kBuildTreeTag, depth, text);
            }
            best = node;
            bestPoint = point;
          }
        }
      }
    }

    // What is known so far, for the next time this half is met.
    CAbstractFrameConversionSearchCache* entry = nullptr;
    // Runs after each kind, so the entry written last reflects the whole search. Nested searches
    // cannot pick up an earlier one, as they run at a lower depth. If the allocation fails, the
    // result is simply not cached.
    if (best != nullptr) SafeNewRaw(&entry, c, depth, bestPoint);
    else SafeNewRaw(&entry, c, depth);
    if (entry != nullptr) mCache.Set(key, CAbstractFrameConversionSearchCachePtr(entry));
  }
  return best;
}

NodePtr CAbstractFrameConversionSearch::BranchTree(const CAbstractFrameConversion& c,
                                                   const CAbstractFrameConversionBranchPoint& point,
                                                   NodePtr& sourceChild, NodePtr& destChild) {
  const CAbstractFrameAliasKind aliasKind = c.mSource.mKind;
  NodePtr result;

  // Destination alias: view the real destination as a frame of the point's
  // kind, and copy the source into that view.
  if ((aliasKind & kAliasKindBlit) != 0) {
    // The roles are turned round: the real destination is the source of this conversion and the
    // point its target, with the right half's operations. It has to be an alias, because a copy
    // would leave the real destination untouched when the view is written.
    CAbstractFrameConversion view = MakeHalfConversion(point, c, kHalfSidePoint, kHalfSideDest, true);
    view.mSource.mKind = kAliasKindAlias;
    view.mDest.mKind = kOpKindAssignOrConstruct;
    NodePtr none;
    NodePtr viewNode = BuildTree(view, destChild, none);
    if (viewNode != nullptr) {
      // Built after the view, since the view's tree becomes the destination child that this copy
      // writes into. The kind is assign without construct because that target already exists.
      CAbstractFrameConversion copy = MakeHalfConversion(point, c, kHalfSidePoint, kHalfSideSource, false);
      copy.mSource.mKind = kAliasKindBlit;
      copy.mDest.mKind = kOpKindAssign;
      result = BuildTree(copy, sourceChild, viewNode);
    }
  }

  // Normal split: source to point, then point to destination.
  if (destChild == nullptr) {
    CAbstractFrameConversion left = MakeHalfConversion(point, c, kHalfSidePoint, kHalfSideSource, false);
    // A required copy may happen in either half, so the left one is free to alias for now. The
    // right half keeps the strict kind until the left is known to copy.
    left.mSource.mKind = aliasKind == kAliasKindBlit ? kAliasKindAliasOrBlit : aliasKind;
    left.mDest.mKind = kOpKindAssignOrConstruct;
    CAbstractFrameConversion right = MakeHalfConversion(point, c, kHalfSideDest, kHalfSidePoint, true);

    NodePtr normal;
    NodePtr none;
    NodePtr leftNode = BuildTree(left, sourceChild, none);
    if (leftNode != nullptr) {
      // A copy on the left lets the right half alias.
      if (aliasKind == kAliasKindBlit && leftNode->GetAliasKind() == kAliasKindBlit)
        right.mSource.mKind = kAliasKindAliasOrBlit;
      // The left tree becomes the source child of the right one, which makes the right half's node
      // the root.
      normal = BuildTree(right, leftNode, none);
    }
    // A copy is required but the left half aliased (or failed): try copying
    // on the left instead.
    if (aliasKind == kAliasKindBlit && (leftNode == nullptr || leftNode->GetAliasKind() == kAliasKindAlias)) {
      left.mSource.mKind = kAliasKindBlit;
      NodePtr copied = BuildTree(left, sourceChild, none);
      if (copied != nullptr) {
        right.mSource.mKind = kAliasKindAliasOrBlit;
        NodePtr tree = BuildTree(right, copied, none);
        // The forced copy replaces the first attempt when that failed or costs more; on equal cost
        // the first attempt stays.
        if (tree != nullptr && (normal == nullptr || tree->GetCost() < normal->GetCost())) normal = tree;
      }
    }

    // On equal cost the normal split replaces the destination alias: with 5 against 5 the inner
    // comparison is false and normal is taken.
    if (normal != nullptr && !(result != nullptr && result->GetCost() < normal->GetCost())) {
      if (result != nullptr && mTrace != nullptr) {
        CStringBuilder text;
        text.AppendFormat(96, "This partial branch solution was beat on a cost basis (%d <= %d): ",
                          int(normal->GetCost()), int(result->GetCost()));
        result->Print(text);
        Trace("BranchTree", mRemainingDepth, text);
      }
      result = normal;
    }
  }
  return result;
}
