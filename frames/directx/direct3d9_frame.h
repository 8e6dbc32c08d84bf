#pragma once
// Direct3D 9 frames: a frame whose pixels live in one IDirect3DSurface9 of a
// CDirect3D9Device, an off-screen plain surface or, for the subtype
// D3D9UnsharedTexture, level 0 of a texture. They carry the DXVA2 decoder
// and video processor surfaces and the Direct3D 9 side of the conversions and
// the GPU interop. Windows only.
//
//   CDirect3D9FramePtr frame;
//   SafeNew(frame, device, spec);           // a surface of its own
//   CFrameAliasLock source;                 // a hold on that frame
//   SafeNew(opened, otherDevice, source);   // the same surface there
//
// Surfaces are shared between Direct3D 9Ex devices by the handle the runtime
// returns when it creates a shared surface: a frame made on one 9Ex device
// carries that handle, and a frame on another device opens the surface from
// it. The handle belongs to the surface and is never closed.

#include <cstdint>

#include "base/logging/relay_logger.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/common/com_ptr.h"
#include "frames/directx/directx_platform.h"

class CDirect3D9Device;
using CDirect3D9DevicePtr = CCountedPtr<CDirect3D9Device>;

// The D3DLOCK flags with which a surface is locked for a map mode: read-only
// for Read, discard for the four discarding modes, none otherwise.
uint32_t Direct3D9LockFlags(CAbstractFrameMapMode mode);

class CDirect3D9Frame : public CAbstractFrame {
 public:
  // Constructors fail by throwing their result code (ThrowIfFailed); what a
  // constructor obtained before the failure is released.

  // A new surface for spec (MakeSurface); on a 9Ex device it is shared and
  // the frame keeps its handle.
  CDirect3D9Frame(const CDirect3D9DevicePtr& device, const CAbstractFrameSpec& spec);
  // Wraps surface (one reference taken) under spec, with its shared handle
  // (may be null) and the format to record. E_POINTER for a null surface.
  CDirect3D9Frame(const CDirect3D9DevicePtr& device, IDirect3DSurface9* surface,
                  HANDLE sharedHandle, const CAbstractFrameSpec& spec, D3DFORMAT format);
  // Opens the shared surface of source's CDirect3D9Frame, which lives on
  // another device, on device. E_POINTER without device or source; E_FAIL
  // when the source is no Direct3D 9 frame or has no shared handle.
  CDirect3D9Frame(const CDirect3D9DevicePtr& device, const CFrameAliasLock& source);
  // Wraps surface (one reference taken) as a frame of store, with the
  // store's spec and device. E_POINTER for a null surface.
  CDirect3D9Frame(IDirect3DSurface9* surface, HANDLE sharedHandle, D3DFORMAT format,
                  const CAbstractFrameStorePtr& store);
  // A frame for store with a new surface for the store's spec (E_POINTER
  // when the store's device is no Direct3D 9 device).
  explicit CDirect3D9Frame(const CAbstractFrameStorePtr& store);
  ~CDirect3D9Frame() override;

  // A new surface (one reference for the caller) for spec on device: level 0
  // of a new texture for the subtype D3D9UnsharedTexture (texture required;
  // the texture goes to *texture), else an off-screen plain surface. With a
  // 9Ex device and sharedHandle given, a null *sharedHandle asks for a new
  // shared surface and receives its handle, a set one opens that surface.
  // *format (when given) receives the format the frame records. Logs on
  // logger and throws E_FAIL without device or D3DFORMAT, or the creation's
  // code; null instead when throwing is disabled.
  static IDirect3DSurface9* MakeSurface(const CAbstractFrameSpec& spec,
                                        const CDirect3D9DevicePtr& device, HANDLE* sharedHandle,
                                        D3DFORMAT* format, IDirect3DTexture9** texture,
                                        const CRelayLoggerPtr& logger);
  // The frame spec of an existing surface: width or height -1 and format 0
  // take the surface's own. Without device or surface, or for a surface that
  // cannot be described, a spec of the type alone (map mode ReadWrite).
  static CAbstractFrameSpec DetermineFrameSpec(const CDirect3D9DevicePtr& device,
                                               IDirect3DSurface9* surface, int32_t width,
                                               int32_t height, D3DFORMAT format);

  // The frame's surface, owned by the frame.
  virtual IDirect3DSurface9* GetSurface() const { return mSurface.Get(); }

  // Locks the whole surface with the flags of mode and lays the picture out
  // from the locked rectangle; the surface stays locked until DoUnmap.
  UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) override;
  UlqResult DoUnmap(int32_t direction) override;

  // The frame's usage, plus 32 main-memory bytes and the picture's bytes of
  // video memory.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  // The texture whose level 0 is the surface (subtype D3D9UnsharedTexture),
  // else null; owned by the frame.
  IDirect3DTexture9* GetTexture() const { return mTexture.Get(); }
  // The surface's shared handle, or null; never closed.
  HANDLE GetSharedHandle() const { return mSharedHandle; }
  // The recorded format: the tiled NV12 picture is made as "NV12" and
  // recorded as "nV12".
  D3DFORMAT GetFormat() const { return mFormat; }

 private:
  // The frame's device as a CDirect3D9Device (through the store for a frame
  // of a store); null when it is none.
  CDirect3D9DevicePtr GetD3D9Device() const;
  void ReleaseAll();

  TComPtr<IDirect3DSurface9> mSurface;
  TComPtr<IDirect3DTexture9> mTexture;
  HANDLE mSharedHandle = nullptr;  // not owned
  D3DFORMAT mFormat = D3DFMT_UNKNOWN;
};

using CDirect3D9FramePtr = CCountedPtr<CDirect3D9Frame>;
