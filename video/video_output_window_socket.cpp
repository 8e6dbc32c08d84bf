/*
 * Shows a video stream in a window: each frame written is converted to a description derived from
 * the frame, the hub and the forced rectangle, and then presented through a swap chain.
 * PrepareSpec makes that description both for the answer to the producer and for DoWrite, so the
 * two follow the same rules. DoWrite has the swap chain and the view made at the first frame
 * object and remakes the chain when the description changes. GetVideoPushDest, PumpMessages and
 * DoWrite take mLock, which guards the last offer, the position and the chain.
 */
#include "video/video_output_window_socket.h"

#include "base/objects/safe_new.h"
#include "frames/abstract_frame_completion_marker.h"
#include "frames/abstract_frame_device.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

// ---- CVideoOutputView

UlqResult CVideoOutputView::Create(const CImageTraits& /*traits*/) { return kResultFail; }

void CVideoOutputView::Show() {}

void* CVideoOutputView::GetWindowHandle() const { return nullptr; }

void CVideoOutputView::PumpMessages() {}

// ---- CVideoOutputWindowSocket

namespace {

// Used in the constructor's initializers, where the hub is dereferenced. It appears twice there
// because a given logger skips the first check.
const UAbstractHubPtr& CheckedOutputHub(const UAbstractHubPtr& hub) {
  if (hub == nullptr) ThrowIfFailed(kResultPointer);
  return hub;
}

}  // namespace

CVideoOutputWindowSocket::CVideoOutputWindowSocket(const UAbstractHubPtr& hub, const char* name, bool flag1,
                                                   bool flag2, bool closable, const CRelayLoggerPtr& logger,
                                                   double x0, double y0, double x1, double y1,
                                                   const CAbstractFrameDeviceSetPtr& deviceSet,
                                                   CManagedFrameStoreMode storeMode, CAbstractFrameStore* destStore)
    : CVideoPushSocket(logger != nullptr ? logger : CheckedOutputHub(hub)->GetLogger()),
      mConversion(CheckedOutputHub(hub), GetDefaultConversionSpec(), storeMode, kAliasKindAliasOrBlit,
                  kOpKindAssignOrConstruct, destStore, CAbstractFrameConverterPtr(), CImageConversionPars()),
      mOfferedSource(kAliasKindNone, GetDefaultConversionSpec()),
      mForcedRect{x0, y0, x1, y1},
      mHub(hub),
      mDeviceSet(deviceSet != nullptr ? deviceSet : hub->GetDeviceSet()),
      mName(name),
      mFlag1(flag1),
      mFlag2(flag2),
      mClosable(closable) {
  mConversion.mDest.mSpec.GetMutableTraits().SetDecoderOverscan(false);
  mLock.Init();
}

CVideoOutputWindowSocket::~CVideoOutputWindowSocket() {
  // The back buffer belongs to the window: it goes first.
  mSwapChain.reset();
  mLock.Delete();
}

void CVideoOutputWindowSocket::PrepareSpec(CAbstractFrameSpec& spec) const {
  SetVideoOutputFrameKind(spec, mHub);
  CImageTraits traits = spec.GetTraits();
  traits.SetFormat(CImageFormat(kFormatBGRA, 0x123));
  const double width = mForcedRect[2] - mForcedRect[0];
  const double height = mForcedRect[3] - mForcedRect[1];
  // A rectangle from (0, 0) to (640, 480) forces 640 x 480; if either side is zero or negative the
  // picture keeps its own size. The edits are made on a copy, and SetTraits below puts them into
  // the spec.
  if (width > 0 && height > 0) traits.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  traits.ResolveDecoderOverscan();
  traits.NormalizeGeometry();
  spec.SetTraits(traits);
}

CAbstractFrameConversionDest CVideoOutputWindowSocket::GetVideoPushDest(
    const CAbstractFrameConversionSource* wanted) {
  MxScopedLock lock(&mLock);
  // Null repeats the last offer. Before any offer that is the default spec, and a spec without
  // traits is returned as it is.
  if (wanted != nullptr) mOfferedSource = *wanted;
  CAbstractFrameSpec spec(mOfferedSource.mSpec);
  if (spec.HasTraits()) PrepareSpec(spec);
  return CAbstractFrameConversionDest(kOpKindAssignOrConstruct, spec);
}

void CVideoOutputWindowSocket::PumpMessages() {
  // DoWrite gets here through PresentFrame with mLock held, so the lock must allow the same thread
  // to take it again.
  MxScopedLock lock(&mLock);
  if (mView != nullptr) mView->PumpMessages();
}

int32_t CVideoOutputWindowSocket::DoFlush(bool /*complete*/) { return kResultSuccess; }

// Builds the chain in a local and stores it last. DoWrite calls this with mSwapChain null, so
// after a failure it is still null and the next frame object tries again. The view is kept once
// made and serves later chains.
UlqResult CVideoOutputWindowSocket::MakeSwapChain(const CAbstractFrameSpec& spec) {
  const CAbstractFrameDevicePtr device =
      mDeviceSet != nullptr ? mDeviceSet->FindOrMakeDeviceForSpec(spec, true, true) : CAbstractFrameDevicePtr();
  if (device == nullptr) return kResultFail;
  std::unique_ptr<CVideoOutputSwapChain> swapChain;
  UlqResult hr = MakeVideoOutputSwapChain(swapChain, device);
  if (hr < 0) return hr;
  if (mView == nullptr) {
    hr = MakeVideoOutputView(mView, mName.IsEmpty() ? nullptr : mName.GetText(), mClosable);
    if (hr < 0) return hr;
  }
  const CImageTraits& traits = spec.GetTraits();
  hr = mView->Create(traits);
  if (hr < 0) return hr;
  {
    CDeviceContextGuard guard(device);
    // The back buffer is plane 0's allocation (forced, per-plane or derived:
    // 2 rows below the picture, whole 32-pixel columns with align-to-64).
    const auto width = static_cast<uint32_t>(traits.GetPlaneAllocationWidth(0));
    const auto height = static_cast<uint32_t>(traits.GetPlaneAllocationHeight(0));
    hr = swapChain->Create(*mView, width, height);
  }
  if (hr < 0) return hr;
  mSwapChain = std::move(swapChain);
  mView->Show();
  return kResultSuccess;
}

void CVideoOutputWindowSocket::PresentFrame(const CAbstractFramePtr& frame) {
  if (mSwapChain == nullptr || !mSwapChain->CanPresent(frame)) return;
  PumpMessages();
  {
    CDeviceContextGuard guard(mSwapChain->GetDevice());
    mSwapChain->Present(frame);
  }
  // Keeps the frame from being reused before the GPU has copied it.
  TCountedPtrArray<CAbstractFrame> sources, destinations;
  sources.Append(frame.Get());
  IssueFrameCompletionMarkers(sources, destinations);
}

// Positioned writes must continue the stream; every frame is converted into
// the window's description and presented. A change of description (size,
// adapter) makes the swap chain anew; the window keeps its first size.
int64_t CVideoOutputWindowSocket::DoWrite(CDataSocketRequest& request) {
  MxScopedLock lock(&mLock);
  // With mPosition at 7, a sequential write or one at 7 is accepted; one at 9 is refused before
  // any frame is looked at.
  if ((request.position != kSeqPosition && request.position != mPosition) || !IsVideoFrameArray(request.frames)) {
    return request.Complete(kSocketParameterError, -1);
  }
  UlqResult result = kResultSuccess;
  int64_t n = 0;
  for (; n < request.requested; ++n) {
    const CAbstractFramePtr frame = VideoFrameSlot(request.frames, n);
    // An empty slot shows nothing but still advances the position.
    if (frame != nullptr) {
      CAbstractFrameSpec spec(frame->GetSpec());
      PrepareSpec(spec);
      if (mSwapChain != nullptr) {
        if (CAbstractFrameSpec::Compare(spec, mConversion.mDest.mSpec) != 0) {
          // The old chain goes first: if making the new one fails, mSwapChain stays null and later
          // frames take the branch below.
          mSwapChain.reset();
          mConversion.UpdateDest(spec, kManagedStoreUnchanged, kAliasKindNone, kOpKindNone, nullptr,
                                 CAbstractFrameConverterPtr());
          const UlqResult made = MakeSwapChain(spec);
          // Reports the n frames handled before this one: on failure at the third frame that is 2,
          // and mPosition has moved by 2 as well.
          if (made < 0) return request.Complete(made, n);
        }
      } else {
        if (CAbstractFrameSpec::Compare(spec, mConversion.mDest.mSpec) != 0) {
          mConversion.UpdateDest(spec, kManagedStoreUnchanged, kAliasKindNone, kOpKindNone, nullptr,
                                 CAbstractFrameConverterPtr());
        }
        const UlqResult made = MakeSwapChain(spec);
        if (made < 0) return request.Complete(made, n);
        // Making the device may have made the adapter known.
        CAbstractFrameSpec again(frame->GetSpec());
        PrepareSpec(again);
        // If the description has changed, storing it here keeps the next frame from comparing
        // unequal and replacing the chain just made.
        if (CAbstractFrameSpec::Compare(again, mConversion.mDest.mSpec) != 0) {
          mConversion.UpdateDest(again, kManagedStoreUnchanged, kAliasKindNone, kOpKindNone, nullptr,
                                 CAbstractFrameConverterPtr());
        }
      }
      CAbstractFramePtr output;
      const UlqResult converted = mConversion.Convert(frame, output, "CVideoOutputWindowSocket", nullptr);
      if (converted < 0) {
        // A frame that cannot be converted is skipped without failing the write; it still counts
        // in n and in the position.
        result = kResultSuccess;
      } else {
        result = converted;
        PresentFrame(output);
      }
    }
    ++mPosition;
  }
  return request.Complete(result, n);
}
