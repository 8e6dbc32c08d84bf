#include "streaming/receive/reframer_push_socket.h"

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "frames/abstract_frame.h"
#include "frames/memory/memory_buffer_frame.h"
#include "media/image_format.h"
#include "media/media_trait_names.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/core/socket_result.h"
#include "streaming/messages/stream_tag.h"

namespace {

// A 1918-wide picture (a phone's 1920 less its odd edge) fitted into a
// 1920-wide target zooms out by a hair: scaled evenly instead of centred
// with a one-pixel bar each side.
constexpr double kReframer1918Zoom = -0.0010416666666667185;
// Sources above this size in either dimension get the faster resampler.
constexpr double kReframerHighQualityLimit = 640.0;
// Snaps the placed rectangle: whole pixels for its corner, even sizes.
constexpr CImageRect kReframerPlacementGrid(1, 1, 3, 3);

// The cache's logger; a null cache throws E_POINTER before anything is made.
CRelayLoggerPtr ReframerLoggerOf(const CVideoInsetFrameStoreCachePtr& cache) {
  ThrowIfNull(cache);
  return cache->GetHub() != nullptr ? cache->GetHub()->GetLogger() : CRelayLoggerPtr();
}

const UAbstractHubPtr& ReframerHubOf(const CVideoInsetFrameStoreCachePtr& cache) {
  return ThrowIfNull(cache)->GetHub();
}

// Every conversion starts from the reframer spec: store given (none), source
// aliased or blitted, destination assigned or constructed.
CManagedFrameConversion MakeReframerConversion(const CVideoInsetFrameStoreCachePtr& cache,
                                               const CAbstractFrameSpec& reframerSpec) {
  return CManagedFrameConversion(ReframerHubOf(cache), reframerSpec, kManagedStoreGiven, kAliasKindBlit,
                                 kOpKindAssignOrConstruct, nullptr, nullptr, CImageConversionPars());
}

CImageRect TransposedRect(const CImageRect& r) { return CImageRect(r.top, r.left, r.bottom, r.right); }

bool IsPassThroughFormat(int32_t format) {
  // Packed 4:2:2, RGB 5-6-5 and the tiled NV12 layouts keep the source's
  // whole traits.
  return format == kFormatUYVY || format == kFormatRGB565 || format == kFormatNV12Tiled64x32 ||
         format == kFormatNV12Tiled64x16 || format == kFormatYUYV;
}

// A target in I420, the decoder's own format, takes the colour description
// of a YUV picture. The converter moves YUV samples between YUV layouts
// without colour arithmetic, so they keep their meaning through the
// reframer, whether it passes the picture on, scales it or reorders its
// planes; the sink that turns them into the camera's RGB later needs the
// stream's own description (the target's fixed one, unspecified and full
// range, would make it expand studio-range samples as if they were full
// range).
void AdoptPictureColours(CImageTraits& target, const CImageTraits& picture) {
  if (target.GetFormatId() == kFormatYUV420P && picture.GetImageFormat().IsYUV())
    target.mColorSpec = picture.mColorSpec;
}

// Takes a scoped lock's section again after Unlock, so that its destructor
// leaves it once more (and an exception between the two leaves nothing).
void Relock(MxScopedLock& lock) {
  lock.section->Enter();
  lock.held = true;
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

// A memory frame over a block of its own from a store without a maximum:
// the store hands it out again only once its last reference is gone, and
// its writer never waits for it (a pool of a fixed number of frames must get
// its frames back at once, not when a queue downstream lets them go).
const CMemoryBufferFrame* OwnStoreFrameOf(const CAbstractFrame* frame) {
  const auto* memory = dynamic_cast<const CMemoryBufferFrame*>(frame);
  if (memory == nullptr || memory->GetOwner() != nullptr || memory->GetBlock() == nullptr) return nullptr;
  const auto* store = dynamic_cast<const CAbstractFrameStore*>(frame->GetStore().Get());
  if (store == nullptr || store->GetMaximumSize() >= 0) return nullptr;
  return memory;
}

// The frame whose memory the picture is, when nothing writes into that
// memory while a reference to the picture is held: a store's own frame, or
// a writable view over the whole of one (its maker handed the frame on to
// keep, as a decoder does with a picture converted for output). A read-only
// view is memory its maker still owns and may write again (a decoder's
// reference picture); views over other memory are not known to be settled.
const CMemoryBufferFrame* SettledMemoryOf(const CMemoryBufferFrame& picture) {
  if (const CMemoryBufferFrame* own = OwnStoreFrameOf(&picture)) return own;
  const CMemoryBufferFrame* owner =
      OwnStoreFrameOf(dynamic_cast<const CAbstractFrame*>(picture.GetOwner().Get()));
  if (owner == nullptr || picture.GetBlock() != nullptr) return nullptr;
  const CAbstractFrameMapMode mode = picture.GetSpec().GetMapMode();
  if (mode != kMapModeReadWrite && mode != kMapModeWrite) return nullptr;
  const CImageBufferSpec& view = picture.GetBufferSpec();
  const CImageBufferSpec& whole = owner->GetBufferSpec();
  const int32_t planes = view.GetPlaneCount();
  if (planes < 1 || planes > 4 || whole.GetPlaneCount() != planes) return nullptr;
  for (int32_t p = 0; p < planes; ++p) {
    if (view.GetPlane(p) == nullptr || view.GetPlane(p) != whole.GetPlane(p) ||
        view.GetPlanePitch(p) != whole.GetPlanePitch(p) || view.GetPlaneRows(p) > whole.GetPlaneRows(p))
      return nullptr;
  }
  return owner;
}

// The decoded picture itself, described as the target, when drawing it into
// a target frame would copy it byte for byte and its memory is settled (see
// SettledMemoryOf): of the target's format, colours, aspect and geometry,
// placed unscaled and unadjusted over the target's whole allocation, with
// the same row pitch in every plane and at least the target's rows. Null
// otherwise: the picture is drawn into a frame of the reframer's store.
CAbstractFramePtr ViewOfSettledPicture(const CAbstractFramePtr& frame, const CAbstractFrameSpec& target,
                                       const CImageConversionPars& transform) {
  if (target.GetFrameType() != kFrameTypeMemoryBuffer || !target.HasTraits()) return nullptr;
  const auto* memory = dynamic_cast<const CMemoryBufferFrame*>(frame.Get());
  if (memory == nullptr || SettledMemoryOf(*memory) == nullptr) return nullptr;
  const CImageBufferSpec& source = memory->GetBufferSpec();
  const CImageTraits& wanted = target.GetTraits();
  const CImageRect visible = wanted.GetVisibleRect();
  if (visible.IsEmpty() || !(visible == wanted.GetAllocationRect()) || !(visible == source.GetVisibleRect()))
    return nullptr;
  // The fit adds its crop to the picture's own overscan: adding none crops
  // nothing.
  CImageConversionPars plain = transform;
  if (plain.GetOverscanMode() == kOverscanAddTo && plain.GetOverscan() == CImageRect())
    plain.SetOverscan(kOverscanUnapplied, CImageRect());
  if (!(plain.GetDestRect() == visible) || !plain.IsIdentityFor(visible, visible)) return nullptr;
  if (!(source.mFormat == wanted.mFormat) || !(source.mColorSpec == wanted.mColorSpec) ||
      source.mGeometry != wanted.mGeometry || source.mPixelAspectRatio != wanted.mPixelAspectRatio ||
      !(source.mDeinterlaceModes == wanted.mDeinterlaceModes) ||
      (source.mFlags & kImageFlagAlphaMask) != (wanted.mFlags & kImageFlagAlphaMask))
    return nullptr;
  const int32_t planes = wanted.GetPlaneCount();
  if (planes < 1 || planes > 4 || source.GetPlaneCount() != planes) return nullptr;
  CImageBufferSpec buffer(wanted);
  for (int32_t p = 0; p < planes; ++p) {
    if (source.GetPlane(p) == nullptr || buffer.GetPlanePitch(p) != source.GetPlanePitch(p) ||
        buffer.GetPlaneRows(p) > source.GetPlaneRows(p))
      return nullptr;
    buffer.SetPlane(p, source.GetPlane(p));
  }
  try {
    CAbstractFramePtr view(new CMemoryBufferFrame(buffer, CMemoryBufferDevicePtr(memory->GetMemoryDevice()),
                                                  target.GetMapMode(), CCountedObjectPtr(frame.Get())));
    if (view->GetSpec() != target) return nullptr;
    return view;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

double ZPReframerZoomFor(double liveZoom, const CImageTraits& oriented, const CImageTraits& target) {
  if (liveZoom == 0.0 && oriented.GetVisibleWidth() == 1918.0 && target.GetVisibleWidth() == 1920.0)
    return kReframer1918Zoom;
  return liveZoom;
}

double ZPReframerFit(CImageConversionPars* transform, const CImageTraits& oriented, const CImageTraits& target,
                     double liveZoom, bool transposed) {
  const double zoom = ZPReframerZoomFor(liveZoom, oriented, target);
  FitConversionPars(transform, oriented, target, zoom, kReframerPlacementGrid);
  // The conversion reads the frame as it arrived.
  if (transposed) transform->mOverscan = TransposedRect(transform->mOverscan);
  return zoom;
}

int32_t ZPReframerScalingFor(const CImageTraits& oriented) {
  return oriented.GetVisibleWidth() > kReframerHighQualityLimit ||
                 oriented.GetVisibleHeight() > kReframerHighQualityLimit
             ? kScalingResampleLow
             : kScalingResampleHigh;
}

ZPReframerPushSocket::ZPReframerPushSocket(const CVideoPushSocketPtr& target,
                                           const CVideoInsetFrameStoreCachePtr& cache,
                                           const ZPReframerLiveOptionsPtr& liveOptions,
                                           const ZPReframerSpecsPtr& specs, int32_t rotationMode, bool inversion)
    : CVideoPushSocket(ReframerLoggerOf(cache)),
      mCache(cache),
      mConversion(MakeReframerConversion(cache, ThrowIfNull(specs)->GetReframerSpec())),
      mTarget(ThrowIfNull(target)),
      mLiveOptions(ThrowIfNull(liveOptions)),
      mSpecs(specs),
      mRotationMode(rotationMode),
      mInversion(inversion) {
  mLock.Init();
}

ZPReframerPushSocket::ZPReframerPushSocket(const CVideoPushSocketPtr& target,
                                           const CVideoInsetFrameStoreCachePtr& cache,
                                           const ZPReframerLiveOptionsPtr& liveOptions,
                                           const CAbstractFrameSpec& reframerSpec,
                                           std::span<const CAbstractFrameSpec> reframeArray, int32_t rotationMode,
                                           bool forceFit, bool inversion)
    : ZPReframerPushSocket(target, cache, liveOptions,
                           ZPReframerSpecsPtr(new ZPReframerSpecs(reframerSpec, reframeArray, forceFit)),
                           rotationMode, inversion) {}

ZPReframerPushSocket::ZPReframerPushSocket(const CVideoPushSocketPtr& target,
                                           const CVideoInsetFrameStoreCachePtr& cache,
                                           const CAbstractFrameSpec& reframerSpec,
                                           std::span<const CAbstractFrameSpec> reframeArray, int32_t rotationMode,
                                           double zoom, bool forceFit, const double colourAdjustment[3],
                                           bool inversion)
    : ZPReframerPushSocket(
          target, cache,
          ZPReframerLiveOptionsPtr(new ZPReframerLiveOptions(zoom, colourAdjustment[0], colourAdjustment[1],
                                                             colourAdjustment[2],
                                                             ZPReframerLiveOptions::kNoRotationOverride)),
          reframerSpec, reframeArray, rotationMode, forceFit, inversion) {}

ZPReframerPushSocket::~ZPReframerPushSocket() {
  mSpecs.Clear();
  mLiveOptions.Clear();
  mTarget.Clear();
  mCache.Clear();
  mLock.Delete();
}

bool ZPReframerPushSocket::IsTransposedLocked() const {
  return RotationTransposes(mLiveOptions->EffectiveRotation(mRotationMode)) != mInversion;
}

int32_t ZPReframerPushSocket::GetEffectiveRotation() const {
  MxScopedLock lock(&mLock);
  return mLiveOptions->EffectiveRotation(mRotationMode);
}

bool ZPReframerPushSocket::GetInversion() const {
  MxScopedLock lock(&mLock);
  return mInversion;
}

int64_t ZPReframerPushSocket::GetSavedPosition() const {
  MxScopedLock lock(&mLock);
  return mPosition;
}

void ZPReframerPushSocket::SetRotationMode(int32_t rotation) {
  int32_t old;
  {
    MxScopedLock lock(&mLock);
    old = mRotationMode;
  }
  if (rotation == old) return;
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetLogger(), kLogInfo, "ZPReframerPushSocket::SetRotationMode")
      << "ZPReframerPushSocket rotation changed externally from " << GetRotationName(old) << " to "
      << GetRotationName(rotation);
  MxScopedLock lock(&mLock);
  mRotationMode = rotation;
}

CAbstractFrameConversionDest ZPReframerPushSocket::GetVideoPushDest(const CAbstractFrameConversionSource* wanted) {
  if (wanted == nullptr || !mSpecs->IsMemoryTarget())
    return CAbstractFrameConversionDest(kOpKindNone, CAbstractFrameSpec(kFrameTypeAny, nullptr, kMapModeAny,
                                                                        kFrameSubtypeDefault));
  CAbstractFrameConversionDest dest;
  bool transposed;
  {
    MxScopedLock lock(&mLock);
    dest = mConversion.mDest;
    transposed = IsTransposedLocked();
  }
  const CImageTraits& source = wanted->mSpec.GetTraits();
  const CImageRect visible = source.GetVisibleRect();
  dest.mSpec = mSpecs->ChooseSpecForRect(transposed ? TransposedRect(visible) : visible);
  dest.mSpec.MergeFrom(wanted->mSpec);
  CImageTraits& traits = dest.mSpec.GetMutableTraits();
  if (IsPassThroughFormat(traits.GetFormatId())) {
    dest.mSpec.SetTraits(source);
  } else {
    CopyImageGeometry(&traits, source, false);
    AdoptPictureColours(traits, source);
  }
  return dest;
}

int32_t ZPReframerPushSocket::DoFlush(bool complete) {
  mTarget->Flush(complete);
  return kResultSuccess;
}

int64_t ZPReframerPushSocket::DoWrite(CDataSocketRequest& request) {
  // Held while a frame is prepared and from each merge to the next frame;
  // let go while a frame is converted and written.
  MxScopedLock lock(&mLock);
  const bool sequential = request.position == kSeqPosition;
  int64_t running;
  int64_t tagOffset;
  if (sequential) {
    running = mPosition;
    tagOffset = mPosition;
  } else {
    running = request.position;
    if (running != mPosition) mPosition = running;
    tagOffset = 0;
  }
  int64_t written = 0;
  if (request.requested > 0 && IsVideoFrameArray(request.frames)) {
    for (int64_t k = 0; k < request.requested; ++k) {
      const CAbstractFramePtr& frame = VideoFrameSlot(request.frames, k);
      if (frame == nullptr) {
        request.SetResult(kSocketParameterError, -1);
        break;
      }
      // The frame's tags, at their absolute positions.
      const int64_t p = sequential ? k : running;
      CSidebandList tags = request.GetSideband().CopyRange(p, p + 1);
      tags.TransformPositions(tagOffset, 1.0);

      for (const auto& entry : tags) {
        // The phone's rotation. Only rotations are taken: a Seed outside
        // 0-7 must not reach the converter as one.
        const int32_t seed = ZPGetTagSeed(entry.tag);
        if (seed >= 0 && seed <= 7 && seed != mRotationMode) {
          // Fixed log tag: tests and log readers match it.
          CLogLine(GetLogger(), kLogInfo, "ZPReframerPushSocket::DoWrite")
              << "ZPReframerPushSocket rotation changed internally from " << GetRotationName(mRotationMode)
              << " to " << GetRotationName(seed);
          mRotationMode = seed;
        }
        const bool inversion = (ZPGetTagPosition(entry.tag) & 2) != 0;
        if (inversion != mInversion) {
          CLogLine(GetLogger(), kLogInfo, "ZPReframerPushSocket::DoWrite")
              << "ZPReframerPushSocket portrait/landscape inversion changed internally to " << BoolText(inversion);
          mInversion = inversion;
        }
      }

      const int32_t rotation = mLiveOptions->EffectiveRotation(mRotationMode);
      const bool transposed = IsTransposedLocked();
      const CImageTraits& own = frame->GetSpec().GetTraits();
      CImageTraits oriented = own;
      if (transposed) CopyImageGeometry(&oriented, own, true);

      CAbstractFrameSpec target = mSpecs->ChooseSpecForRect(oriented.GetVisibleRect());
      if (target.HasTraits()) AdoptPictureColours(target.GetMutableTraits(), own);
      CAbstractFrameConversion conversion(mConversion);
      conversion.mDest.mSpec = target;
      CImageConversionPars& transform = conversion.mTransform;
      transform.SetScaling(ZPReframerScalingFor(oriented));
      const double zoom =
          ZPReframerFit(&transform, oriented, target.GetTraits(), mLiveOptions->GetZoom(), transposed);
      transform.SetColorAdjustment(CColorAdjustment(mLiveOptions->GetBrightness(), mLiveOptions->GetContrast(),
                                                    mLiveOptions->GetSaturation()));
      transform.SetRotation(rotation);

      const double shape = own.GetVisibleHeight() * own.GetPixelAspectRatio() / own.GetVisibleWidth();
      int32_t storeRotation = rotation;
      const CSolidColorFrameStorePtr store = mCache->GetStore(target, shape, &storeRotation, zoom);
      const CAbstractFrameConverterPtr converter = mConversion.GetConverter();
      lock.Unlock();

      // A picture placed over the target's whole visible area leaves no
      // background to show: the frame needs no refill before the draw.
      const bool overdrawn = transform.GetDestRect().Contains(target.GetTraits().GetVisibleRect());
      CAbstractFramePtr destination = ViewOfSettledPicture(frame, target, transform);
      UlqResult code = destination != nullptr ? kResultSuccess : kResultOutOfMemory;
      if (destination == nullptr) {
        if (store != nullptr) destination = overdrawn ? store->TakeFrameToOverdraw(true) : store->TakeFrame(true);
        if (destination != nullptr) {
          code = converter != nullptr ? converter->Convert(frame, destination, conversion, destination,
                                                           "ZPReframerPushSocket", nullptr, nullptr)
                                      : kResultPointer;
        }
      }
      request.SetResult(code, -1);
      if (code < 0) {
        Relock(lock);
        break;
      }

      CDataSocketRequest sub(request, ViewOfPointer(destination, MakeVideoFrameTraits()), 1, running, &tags);
      sub.flags |= CDataSocketRequest::kSubRequest;
      mTarget->Write(sub);

      Relock(lock);
      request.MergeSubRequest(sub, -1);
      if (request.result < 0) break;
      ++written;
      ++running;
      mPosition = running;
    }
  }
  request.SetResult(kResultSuccess, written);
  return request.Finish();
}
