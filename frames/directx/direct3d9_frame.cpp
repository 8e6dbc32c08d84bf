#include "frames/directx/direct3d9_frame.h"

#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/directx_frame_helpers.h"
#include "media/graphics_format_map.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kMakeSurfaceTag = "CDirect3D9Frame::MakeSurface";
// Fixed log tag: tests and log readers match it.
constexpr const char* kDetermineSpecTag = "CDirect3D9Frame::DetermineFrameSpec";
// Fixed log tag: tests and log readers match it.
constexpr const char* kD3D9DoMapTag = "CDirect3D9Frame::DoMap";
// Fixed log tag: tests and log readers match it.
constexpr const char* kDoUnmapTag = "CDirect3D9Frame::DoUnmap";

// The device's logger, or the process's when there is no device (or it has
// none).
CRelayLoggerPtr DeviceLogger(const CAbstractFrameDevicePtr& device) {
  if (device && device->GetLogger()) return device->GetLogger();
  return GetGlobalLogger();
}

// The frame spec of the opening constructor: the source frame's, once device
// and source are known to be there.
const CAbstractFrameSpec& SurfaceSourceSpec(const CDirect3D9DevicePtr& device,
                                     const CFrameAliasLock& source) {
  if (!device || !source) ThrowIfFailed(kResultPointer);
  static const CAbstractFrameSpec kNoSpec;
  return source ? source->GetSpec() : kNoSpec;
}

IDirect3DSurface9* ReferencedSurface(IDirect3DSurface9* surface) {
  if (surface == nullptr) ThrowIfFailed(kResultPointer);
  if (surface != nullptr) surface->AddRef();
  return surface;
}

// The frame spec of a surface that cannot be described.
CAbstractFrameSpec BareSpec() {
  return CAbstractFrameSpec(kFrameTypeDirect3D9, nullptr, kMapModeReadWrite,
                            kFrameSubtypeDefault);
}

}  // namespace

uint32_t Direct3D9LockFlags(CAbstractFrameMapMode mode) {
  switch (mode) {
    case kMapModeRead:
      return D3DLOCK_READONLY;
    case kMapModeDiscard:
    case kMapModeReadDiscard:
    case kMapModeWriteDiscard:
    case kMapModeReadWriteDiscard:
      return D3DLOCK_DISCARD;
    default:
      return 0;
  }
}

// ---- Construction

CDirect3D9Frame::CDirect3D9Frame(const CDirect3D9DevicePtr& device, const CAbstractFrameSpec& spec)
    : CAbstractFrame(spec, device) {
  mSurface.Reset(MakeSurface(spec, device, &mSharedHandle, &mFormat, mTexture.Put(), DeviceLogger(device)));
}

CDirect3D9Frame::CDirect3D9Frame(const CDirect3D9DevicePtr& device, IDirect3DSurface9* surface,
                                 HANDLE sharedHandle, const CAbstractFrameSpec& spec,
                                 D3DFORMAT format)
    : CAbstractFrame(spec, device), mSharedHandle(sharedHandle), mFormat(format) {
  mSurface.Reset(ReferencedSurface(surface));
}

CDirect3D9Frame::CDirect3D9Frame(const CDirect3D9DevicePtr& device, const CFrameAliasLock& source)
    : CAbstractFrame(SurfaceSourceSpec(device, source), device, source) {
  const CDirect3D9FramePtr other =
      SignatureDynamicCast<CDirect3D9Frame>(CAbstractFramePtr(source.Get()));
  if (!other || other->mSharedHandle == nullptr) {
    ThrowIfFailed(kResultFail);
    return;
  }
  // With the handle set, the runtime opens the source's surface (or texture)
  // instead of making a new one.
  mSharedHandle = other->mSharedHandle;
  mSurface.Reset(MakeSurface(other->GetSpec(), device, &mSharedHandle, &mFormat, mTexture.Put(),
                             DeviceLogger(GetDevice())));
}

CDirect3D9Frame::CDirect3D9Frame(IDirect3DSurface9* surface, HANDLE sharedHandle,
                                 D3DFORMAT format, const CAbstractFrameStorePtr& store)
    : CAbstractFrame(store), mSharedHandle(sharedHandle), mFormat(format) {
  mSurface.Reset(ReferencedSurface(surface));
}

CDirect3D9Frame::CDirect3D9Frame(const CAbstractFrameStorePtr& store) : CAbstractFrame(store) {
  const CDirect3D9DevicePtr device = GetD3D9Device();
  if (!device) {
    ThrowIfFailed(kResultPointer);
    return;
  }
  mSurface.Reset(MakeSurface(store->GetSpec(), device, &mSharedHandle, &mFormat, mTexture.Put(),
                             DeviceLogger(device)));
}

CDirect3D9Frame::~CDirect3D9Frame() { ReleaseAll(); }

void CDirect3D9Frame::ReleaseAll() {
  mSurface.Reset();
  mTexture.Reset();
  // The shared handle belongs to the surface and is never closed.
  mSharedHandle = nullptr;
}

// ---- Static makers

IDirect3DSurface9* CDirect3D9Frame::MakeSurface(const CAbstractFrameSpec& spec,
                                                const CDirect3D9DevicePtr& device,
                                                HANDLE* sharedHandle, D3DFORMAT* format,
                                                IDirect3DTexture9** texture,
                                                const CRelayLoggerPtr& logger) {
  if (format != nullptr) *format = D3DFMT_UNKNOWN;
  if (texture != nullptr) *texture = nullptr;
  const CImageTraits& traits = spec.GetTraits();
  const D3DFORMAT d3dFormat = D3DFORMAT(D3DFormatFromImageFormat(traits.GetImageFormat(), false));
  IDirect3DDevice9* plain = device ? device->GetDevice() : nullptr;
  if (plain == nullptr) {
    LogPrintf(logger, kMakeSurfaceTag, kLogError, "Error creating D3D9 surface, device is null.");
    ThrowIfFailed(kResultFail);
    return nullptr;
  }
  if (d3dFormat == 0) {
    LogPrintf(logger, kMakeSurfaceTag, kLogError,
              "Error creating D3D9 surface, format has no D3DFORMAT mapping.");
    ThrowIfFailed(kResultFail);
    return nullptr;
  }
  IDirect3DDevice9Ex* ex = device->GetDevice9Ex();
  const int64_t width = traits.GetAllocationWidth();
  const int64_t height = traits.GetAllocationHeight();
  // A handle to open: the runtime then opens that resource instead of
  // making one.
  const bool opening = sharedHandle != nullptr && *sharedHandle != nullptr;
  TComPtr<IDirect3DSurface9> surface;
  HRESULT hr = S_OK;
  // A size that does not fit the API's 32 bits is refused rather than cut.
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
    hr = E_INVALIDARG;
  } else if (spec.GetSubtype() == kFrameSubtypeD3D9UnsharedTexture) {
    TComPtr<IDirect3DTexture9> made;
    HANDLE* handle = opening ? sharedHandle : nullptr;
    if (texture == nullptr)
      hr = E_FAIL;
    else if (ex != nullptr)
      hr = ex->CreateTexture(UINT(width), UINT(height), 1, 0, d3dFormat, D3DPOOL_DEFAULT, made.Put(),
                             handle);
    else
      hr = plain->CreateTexture(UINT(width), UINT(height), 1, 0, d3dFormat, D3DPOOL_DEFAULT,
                                made.Put(), handle);
    if (SUCCEEDED(hr)) hr = made->GetSurfaceLevel(0, surface.Put());
    if (SUCCEEDED(hr)) *texture = made.Detach();
  } else if (ex != nullptr) {
    hr = ex->CreateOffscreenPlainSurfaceEx(UINT(width), UINT(height), d3dFormat, D3DPOOL_DEFAULT,
                                           surface.Put(), sharedHandle, 0);
    // A runtime that lacks the Ex form (Wine's) makes the same surface, usage
    // 0 and sharing alike, through the plain call of the same 9Ex device.
    if (hr == E_NOTIMPL)
      hr = ex->CreateOffscreenPlainSurface(UINT(width), UINT(height), d3dFormat, D3DPOOL_DEFAULT,
                                           surface.Put(), sharedHandle);
  } else {
    // A device without 9Ex cannot share: it is asked for a shared surface
    // only when a handle is to be opened, which then fails as it must.
    hr = plain->CreateOffscreenPlainSurface(UINT(width), UINT(height), d3dFormat,
                                            D3DPOOL_DEFAULT, surface.Put(),
                                            opening ? sharedHandle : nullptr);
  }
  if (FAILED(hr)) {
    surface.Reset();
    LogPrintf(logger, kMakeSurfaceTag, kLogError, "Error %08X creating a D3D9 surface.",
              uint32_t(hr));
    ThrowIfFailed(hr);
    return nullptr;
  }
  if (format != nullptr)
    *format = D3DFORMAT(D3DFormatFromImageFormat(traits.GetImageFormat(), true));
  return surface.Detach();
}

CAbstractFrameSpec CDirect3D9Frame::DetermineFrameSpec(const CDirect3D9DevicePtr& device,
                                                       IDirect3DSurface9* surface, int32_t width,
                                                       int32_t height, D3DFORMAT format) {
  if (!device || surface == nullptr) return BareSpec();
  const CRelayLoggerPtr logger = DeviceLogger(device);
  D3DSURFACE_DESC desc{};
  const HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) {
    LogPrintf(logger, kDetermineSpecTag, kLogError,
              "Error %08X getting a D3D9 surface description.", uint32_t(hr));
    return BareSpec();
  }
  const uint32_t d3dFormat = format != 0 ? uint32_t(format) : uint32_t(desc.Format);
  const CImageFormat imageFormat = ImageFormatFromD3DFormat(d3dFormat);
  if (imageFormat.mFormat == kFormatAny) {
    LogPrintf(logger, kDetermineSpecTag, kLogError,
              "Cannot convert format %08X to a natively-handled format.", d3dFormat);
    return BareSpec();
  }
  CImageTraits traits;
  traits.SetFormat(imageFormat);
  const int32_t w = width < 0 ? int32_t(desc.Width) : width;
  const int32_t h = height < 0 ? int32_t(desc.Height) : height;
  traits.SetSize(w, h);
  traits.SetAlignBits(0, 0);
  for (int32_t plane = 0; plane < 4; ++plane) traits.SetPlaneAllocSize(plane, w, h);
  const CAbstractAdapterIDPtr adapter = device->GetAdapterID();
  return CAbstractFrameSpec(kFrameTypeDirect3D9, adapter.Get(), traits, kMapModeReadWrite,
                            kFrameSubtypeDefault);
}

// ---- Frame operations

CDirect3D9DevicePtr CDirect3D9Frame::GetD3D9Device() const {
  const CAbstractFrameDevicePtr& device = GetDevice();
  if (!device) return CDirect3D9DevicePtr();
  return SignatureDynamicCast<CDirect3D9Device>(device->GetFrameDevice());
}

UlqResult CDirect3D9Frame::DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) {
  const CRelayLoggerPtr logger = DeviceLogger(GetDevice());
  if (mSurface == nullptr) {
    LogPrintf(logger, kD3D9DoMapTag, kLogError, "Tried to map a null D3D9 frame.");
    return kResultFail;
  }
  D3DLOCKED_RECT locked{};
  const HRESULT hr = mSurface->LockRect(&locked, nullptr, DWORD(Direct3D9LockFlags(mode)));
  if (FAILED(hr)) {
    LogPrintf(logger, kD3D9DoMapTag, kLogError, "Error %08X mapping a D3D9 frame.", uint32_t(hr));
    return hr;
  }
  uint8_t* base = static_cast<uint8_t*>(locked.pBits);
  UlqResult result =
      locked.Pitch < 1 ? kResultFail : GetPlaneLayout(mapping, base, int32_t(locked.Pitch));
  if (result >= 0) {
    // The planes of a multi-plane surface follow each other after all of the
    // surface's rows, which a wrapped surface may have more of than its
    // spec (decoder surfaces are padded); the pitch is the driver's.
    D3DSURFACE_DESC desc{};
    if (SUCCEEDED(mSurface->GetDesc(&desc)) && desc.Height > 0 && desc.Height <= INT32_MAX) {
      mapping.mForcedAllocWidth = 0;
      mapping.mForcedAllocHeight = 0;
      for (int32_t plane = 0; plane < 4; ++plane)
        mapping.mPlaneAllocHeight[plane] = int32_t(desc.Height);
      if (!mapping.AssignAdjacentPlanes(base, 0, 0, 0)) result = kResultFail;
    }
  }
  if (result < 0) {
    LogPrintf(logger, kD3D9DoMapTag, kLogError, "Error %08X setting spec for a D3D9 frame.",
              uint32_t(result));
    mSurface->UnlockRect();
    return result;
  }
  return kResultSuccess;
}

UlqResult CDirect3D9Frame::DoUnmap(int32_t /*direction*/) {
  if (mSurface == nullptr) return kResultSuccess;
  const HRESULT hr = mSurface->UnlockRect();
  if (FAILED(hr)) {
    LogPrintf(DeviceLogger(GetDevice()), kDoUnmapTag, kLogError, "Error %08X unmapping a D3D9 frame.",
              uint32_t(hr));
    return hr;
  }
  return kResultSuccess;
}

int64_t CDirect3D9Frame::GetResourceUsage(int32_t kind, void* context) const {
  return AddGPUFrameResourceUsage(CAbstractFrame::GetResourceUsage(kind, context), kind, GetSpec());
}
