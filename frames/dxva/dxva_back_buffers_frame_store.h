#pragma once
// The render targets of one DXVA2 decoder: a frame store over a fixed array
// of surfaces made in one CreateSurface call, whose frames are recycled by
// the index of their surface. It makes every surface and frame in its
// constructor and none later; taking a frame hands out the free one with the
// lowest index, and a frame returns to its slot when its last reference goes.
// Taking and returning are lock-free. Windows only.
//
//   CCountedPtr<CDXVABackBuffersFrameStore> store(new CDXVABackBuffersFrameStore(
//       manager, decoderSpec, 20, logger, D3DPOOL_DEFAULT));
//   CCountedPtr<CAbstractFrame> frame = store->TakeFrame(false);
//   int32_t index = store->IndexOfSurface(frame);  // the render target's index
#include <atomic>
#include <cstdint>

#include "frames/abstract_frame_store.h"
#include "frames/directx/directx_platform.h"
#include "frames/dxva/common/dxva_surface_rules.h"
#include "frames/dxva/dxva_device_manager.h"

class CDXVABackBuffersFrameStore : public CAbstractFrameStore {
 public:
  // count surfaces (1 to kDXVAMaxSurfaces) of spec's format and DXVA surface
  // size, of the render-target type of spec's subtype, in pool. Throws
  // E_FAIL after a level-5 line when spec is not a Direct3D 9 spec with a
  // surface format, usable size, render-target type and service, or the count
  // is out of range; the failure of CreateSurface likewise.
  CDXVABackBuffersFrameStore(const CCountedPtr<CDXVADeviceManager>& deviceManager,
                             const CAbstractFrameSpec& spec, int count,
                             const CCountedPtr<CRelayLogger>& logger, D3DPOOL pool);
  ~CDXVABackBuffersFrameStore() override;

  // The index of the surface behind frame when it is one of this store's
  // frames (0 to count - 1); else -1.
  int32_t IndexOfSurface(const CCountedPtr<CRemoteVideoFrame>& frame) const;

  // Makes nothing: all frames exist from construction on.
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;
  // The free frame of the lowest surface index, or null.
  CRecycledCountedObject* PopFree() override;
  // Puts one of this store's frames back into its slot; false for any other.
  bool PushFree(CRecycledCountedObject* object) override;

  const CCountedPtr<CDXVADeviceManager>& GetDeviceManager() const { return mDeviceManager; }
  const CCountedPtr<CRelayLogger>& GetStoreLogger() const { return mLogger; }
  D3DFORMAT GetSurfaceFormat() const { return mSurfaceFormat; }
  int32_t GetSurfaceCount() const { return mSurfaceCount; }
  // The surfaces in creation order; entries from the count on are null.
  IDirect3DSurface9* const* GetSurfaces() const { return mSurfaces; }

 private:
  // The slot of surface; -1 when it is not one of the store's.
  int32_t IndexOf(const IDirect3DSurface9* surface) const;
  // Destroys the frames in their slots and releases every surface.
  void ReleaseFramesAndSurfaces();

  CCountedPtr<CDXVADeviceManager> mDeviceManager;
  D3DFORMAT mSurfaceFormat;
  CCountedPtr<CRelayLogger> mLogger;
  int32_t mSurfaceCount = 0;
  IDirect3DSurface9* mSurfaces[kDXVAMaxSurfaces] = {};
  std::atomic<CRecycledCountedObject*> mFreeSlots[kDXVAMaxSurfaces] = {};
};

using CDXVABackBuffersFrameStorePtr = CCountedPtr<CDXVABackBuffersFrameStore>;
