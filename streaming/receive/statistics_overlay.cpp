#include "streaming/receive/statistics_overlay.h"

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/memory/memory_buffer_frame.h"
#include "media/image_conversion_pars.h"
#include "sockets/core/stream_position.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kOverlayWriteTag = "ZPStatisticsOverlay::DoWrite";

// Both conversions start as "whatever the frame is, blit it": the copy
// conversion is re-targeted to each incoming frame's spec and store, the
// overlay conversion gets its destination rectangle per frame.
CAbstractFrameSpec OverlayAnySpec() {
  return CAbstractFrameSpec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault);
}

}  // namespace

ZPStatisticsOverlay::ZPStatisticsOverlay(const UAbstractHubPtr& hub, const CVideoPushSocketPtr& target,
                                         const CCountedObjectPtr& source, const ZPStatisticsSettings& settings,
                                         bool enabled, const ZPPipelineModeSourcePtr& modes)
    : CVideoForwardPushSocket(target),
      mCopyConversion(hub, OverlayAnySpec(), kManagedStoreGiven, kAliasKindBlit, kOpKindAssignOrConstruct, nullptr,
                      nullptr, CImageConversionPars()),
      mOverlayConversion(hub, OverlayAnySpec(), kManagedStoreGiven, kAliasKindBlit, kOpKindAssignOrConstruct,
                         nullptr, nullptr, CImageConversionPars()),
      mView(new ZPStatisticsView(hub, source, settings)),
      mModes(modes),
      mEnabled(enabled) {}

ZPStatisticsOverlay::~ZPStatisticsOverlay() {
  mModes = nullptr;
  mView = nullptr;
}

CAbstractFramePtr ZPStatisticsOverlay::Overlay(const CAbstractFramePtr& frame, int32_t shownMode) {
  auto* store = dynamic_cast<CAbstractFrameStore*>(frame->GetDevice().Get());
  mCopyConversion.UpdateDest(frame->GetSpec(), kManagedStoreGiven, kAliasKindBlit, kOpKindConstruct, store, nullptr);
  CAbstractFramePtr duplicate;
  UlqResult code = mCopyConversion.Convert(frame, duplicate, "ZPStatisticsOverlay Copy", nullptr);
  if (code < 0 || duplicate == nullptr) {
    if (code >= 0) code = kResultPointer;
    LogPrintf(GetLogger(), kOverlayWriteTag, kLogError, "Error %ld (%s) duplicating frame for overlay.",
              static_cast<long>(code), ResultName(code));
    return frame;
  }

  const CImageTraits& traits = duplicate->GetSpec().GetTraits();
  const bool drew = mView->UpdateOverlayFrame(traits, shownMode);
  CCountedPtr<CMemoryBufferFrame> panel;
  if (drew || mPlaced) panel = mView->GetOverlayFrame();
  if (panel == nullptr) return frame;

  const CImageRect visible = traits.GetVisibleRect();
  const CImageRect panelVisible = panel->GetSpec().GetTraits().GetVisibleRect();
  const double left = visible.left + kPanelMargin;
  const double bottom = visible.bottom - kPanelMargin;
  const CImageRect place(left, bottom - panelVisible.Height(), left + panelVisible.Width(), bottom);

  // The memory nodes copy whole pictures only, so in memory the panel is
  // converted into a view of the duplicate's panel rectangle; elsewhere the
  // destination rectangle tells the converter where it goes.
  CAbstractFramePtr into = duplicate;
  mOverlayConversion.mTransform.SetDestRect(place);
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(duplicate.Get());
  const bool inMemory = memory != nullptr;
  if (inMemory) {
    // A frame too small to hold the panel passes on unchanged: the view's
    // planes must never point outside the duplicate's.
    const CImageRect allocation = traits.GetAllocationRect();
    if (place.left < allocation.left || place.top < allocation.top || place.right > allocation.right ||
        place.bottom > allocation.bottom) {
      return frame;
    }
    CImageBufferSpec region = memory->GetBufferSpec();
    region.CropToRect(place, 1, 1);
    into = CAbstractFramePtr(
        new CMemoryBufferFrame(region, CMemoryBufferDevicePtr(), kMapModeReadWrite, CCountedObjectPtr(memory)));
    mOverlayConversion.mTransform.SetDestRect(CImageRect());
  }
  mOverlayConversion.mTransform.SetScaling(kScalingNone);

  code = mOverlayConversion.Convert(CAbstractFramePtr(panel.Get()), into, "ZPStatisticsOverlay Overlay", nullptr);
  if (code < 0) {
    LogPrintf(GetLogger(), kOverlayWriteTag, kLogError, "Error %ld (%s) copying graph into overlay.",
              static_cast<long>(code), ResultName(code));
    return duplicate;
  }
  mPlaced = true;
  // The view only points into the duplicate; elsewhere the conversion's
  // result is the frame to forward.
  return inMemory ? duplicate : into;
}

int64_t ZPStatisticsOverlay::DoWrite(CDataSocketRequest& request) {
  int64_t base = 0;
  // The current marker is no position to count from: it continues like a
  // sequential request instead of turning the running position into an
  // offset from the marker value.
  if (request.position == kSeqPosition || request.position == kCurPosition) {
    base = mOverlayPosition;
  } else {
    mOverlayPosition = request.position;
  }
  const bool framesHeld = IsVideoFrameArray(request.frames);
  int64_t handled = 0;
  for (int64_t i = 0; i < request.requested; ++i) {
    bool on = mEnabled;
    int32_t shownMode = -1;
    if (mModes != nullptr) {
      const int32_t mode = mModes->GetPipelineMode();
      if (mode >= 0) on = mode > 0;
      if (mode >= 2) shownMode = mode - 2;
    }
    CAbstractFramePtr frame;
    if (framesHeld) frame = VideoFrameSlot(request.frames, i);
    CAbstractFramePtr forward = frame;
    if (frame != nullptr && on) forward = Overlay(frame, shownMode);

    if (forward != nullptr) {
      CAbstractFramePtr slot = forward;
      CSidebandList sideband = request.GetSideband().CopyRange(mOverlayPosition - base, mOverlayPosition - base + 1);
      sideband.TransformPositions(base, 1.0);
      CDataSocketRequest sub(request, CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(&slot)), 1,
                             mOverlayPosition, &sideband);
      sub.flags |= CDataSocketRequest::kSubRequest;
      CVideoPushSocketPtr& target = GetTarget();
      if (target != nullptr) {
        target->Write(sub);
      } else {
        sub.SetResult(kSocketStateError, 0);
      }
      if (request.MergeSubRequest(sub, -1) < 0) break;
    }
    ++handled;
    ++mOverlayPosition;
  }
  request.SetResult(kResultSuccess, handled);
  return request.Finish();
}
