/*
 * Creates a decoder's surfaces in one call, wraps each in a frame and keeps the free frames in an
 * array of atomic slots. A frame's slot number is the index of its surface in mSurfaces, which
 * PushFree looks up again on each return. PopFree empties a slot and PushFree fills it, without a
 * lock, so the surface array and count must stay fixed while frames circulate. Teardown destroys
 * the frames in the slots before it releases the surfaces.
 */
#include "frames/dxva/dxva_back_buffers_frame_store.h"

#include <dxva2api.h>

#include "base/logging/relay_logger.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "media/graphics_format_map.h"

#undef GetClassName

namespace {

constexpr char kStoreName[] = "CDXVABackBuffersFrameStore";
// Fixed log tag: tests and log readers match it.
constexpr char kStoreConstructor[] = "CDXVABackBuffersFrameStore::CDXVABackBuffersFrameStore";

CAbstractFrameDevicePtr AsFrameDevice(const CCountedPtr<CDXVADeviceManager>& manager) {
  return CAbstractFrameDevicePtr(manager.Get());
}

}  // namespace

CDXVABackBuffersFrameStore::CDXVABackBuffersFrameStore(
    const CCountedPtr<CDXVADeviceManager>& deviceManager, const CAbstractFrameSpec& spec,
    int count, const CCountedPtr<CRelayLogger>& logger, D3DPOOL pool)
    : CAbstractFrameStore(AsFrameDevice(deviceManager), spec, kStoreName),
      mDeviceManager(deviceManager),
      mSurfaceFormat(static_cast<D3DFORMAT>(
          D3DFormatFromImageFormat(spec.GetTraits().GetImageFormat(), false))),
      mLogger(logger) {
  const CDXVASurfaceSize size = DXVASurfaceSizeOf(spec.GetTraits());
  const int32_t renderTargetType = RenderTargetTypeForSubtype(spec.GetSubtype());
  // Stays E_FAIL when a check below fails or there is no service, so those cases share the failure
  // path of CreateSurface.
  HRESULT result = E_FAIL;
  // The surface index travels in 7 bits, so the arrays hold no more.
  if (spec.GetFrameType() == kFrameTypeDirect3D9 && mSurfaceFormat != 0 && size.IsUsable() &&
      count >= 1 && count <= kDXVAMaxSurfaces) {
    IDirectXVideoAccelerationService* service = mDeviceManager->GetServiceForType(renderTargetType);
    if (service != nullptr) {
      // CreateSurface takes the number of back buffers and makes one surface more, hence count -
      // 1: a count of 20 passes 19 and fills mSurfaces[0] to mSurfaces[19].
      result = service->CreateSurface(UINT(size.width), UINT(size.height), UINT(count - 1),
                                      mSurfaceFormat, pool, 0, DWORD(renderTargetType), mSurfaces,
                                      nullptr);
    }
  }
  if (FAILED(result)) {
    LogPrintf(mLogger, kStoreConstructor, kLogError,
              "videoDecoderService->CreateSurface() FAILED with hr = 0x%08X", uint32_t(result));
    // Whatever a failing call may have left behind.
    for (IDirect3DSurface9*& surface : mSurfaces) {
      if (surface != nullptr) surface->Release();
      surface = nullptr;
    }
    ThrowIfFailed(result);
  }
  // Set before the first frame is made, because IndexOf searches only this many entries and a
  // frame could otherwise not be matched to its slot.
  mSurfaceCount = count;
  const CDirect3D9DevicePtr& device = mDeviceManager->GetReferenceDevice();
  try {
    for (int32_t i = 0; i < mSurfaceCount; ++i) {
      CDirect3D9Frame* frame =
          new CDirect3D9Frame(device, mSurfaces[i], nullptr, spec, mSurfaceFormat);
      ObjectCreated(frame);
      Recycle(frame);
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    ReleaseFramesAndSurfaces();
    throw;
  }
}

// Frames and surfaces go while mDeviceManager is still referenced; it is let go last.
CDXVABackBuffersFrameStore::~CDXVABackBuffersFrameStore() {
  EmptyPool();
  ReleaseFramesAndSurfaces();
  mLogger.Clear();
  mDeviceManager.Clear();
}

// Serves both the destructor and a constructor that fails midway. Slots not yet filled are null
// and skipped, and whatever is freed is set to null, so a second call finds nothing to do. Frames
// go first, as they were built over the surfaces.
void CDXVABackBuffersFrameStore::ReleaseFramesAndSurfaces() {
  for (int32_t i = 0; i < mSurfaceCount; ++i) {
    CRecycledCountedObject* frame = mFreeSlots[i].exchange(nullptr, std::memory_order_acquire);
    if (frame != nullptr) DestroyCountedObject(frame);
  }
  for (IDirect3DSurface9*& surface : mSurfaces) {
    if (surface != nullptr) surface->Release();
    surface = nullptr;
  }
}

int32_t CDXVABackBuffersFrameStore::IndexOf(const IDirect3DSurface9* surface) const {
  if (surface == nullptr) return -1;
  for (int32_t i = 0; i < mSurfaceCount; ++i) {
    if (mSurfaces[i] == surface) return i;
  }
  return -1;
}

// An empty pointer or a frame of another class fails the cast and gives -1, as does a Direct3D 9
// frame whose surface belongs elsewhere.
int32_t CDXVABackBuffersFrameStore::IndexOfSurface(const CCountedPtr<CRemoteVideoFrame>& frame) const {
  const CDirect3D9Frame* d3d9Frame = dynamic_cast<const CDirect3D9Frame*>(frame.Get());
  if (d3d9Frame == nullptr) return -1;
  return IndexOf(d3d9Frame->GetSurface());
}

void CDXVABackBuffersFrameStore::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  out.Clear();
}

CRecycledCountedObject* CDXVABackBuffersFrameStore::PopFree() {
  for (;;) {
    int32_t i = 0;
    for (; i < mSurfaceCount; ++i) {
      CRecycledCountedObject* frame = mFreeSlots[i].load(std::memory_order_acquire);
      if (frame == nullptr) continue;
      // Succeeds only if the slot still holds the frame just read, so two threads cannot take the
      // same one. If it was taken and returned in between, the slot holds the same frame again and
      // the exchange is still right.
      if (mFreeSlots[i].compare_exchange_strong(frame, nullptr, std::memory_order_acq_rel)) {
        return frame;
      }
      break;  // another thread took it: scan again from the lowest index
    }
    // Reached with i below the count only after a lost race, which starts a new scan; null
    // therefore means that a whole scan found no frame to take.
    if (i == mSurfaceCount) return nullptr;
  }
}

bool CDXVABackBuffersFrameStore::PushFree(CRecycledCountedObject* object) {
  const CDirect3D9Frame* frame = dynamic_cast<const CDirect3D9Frame*>(object);
  if (frame == nullptr) return false;
  const int32_t index = IndexOf(frame->GetSurface());
  if (index < 0) return false;
  // A plain store with no look at the old value: it relies on a frame coming back once for each
  // time it was taken. The release order pairs with the acquire in PopFree, so the next taker sees
  // what was written to the frame before.
  mFreeSlots[index].store(object, std::memory_order_release);
  return true;
}
