/*
 * Ties a Direct3D 9 device to a DXVA2 device manager and makes video surfaces through its decoder
 * and processor services. The constructor hands the device over to the manager with the reset
 * token; after that each service is opened on first use and kept until the destructor. Both public
 * ways of making a frame, from a spec and for a store, meet in MakeFramePriv, which picks the
 * service by the spec's subtype and answers null where no frame can be made.
 */
#include "frames/dxva/dxva_device_manager.h"

#include <dxva2api.h>

#include "base/objects/signature_id.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_spec.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/dxva/dxva_guids.h"
#include "frames/dxva/dxva_signatures.h"
#include "media/graphics_format_map.h"

#undef GetClassName

// ---- CDXVALowLevelDeviceManager

CDXVALowLevelDeviceManager::CDXVALowLevelDeviceManager(IDirect3DDeviceManager9* manager)
    : mManager(manager) {
  // Takes a reference of its own, so whoever passed the manager in still has to release theirs.
  if (mManager != nullptr) mManager->AddRef();
}

CDXVALowLevelDeviceManager::~CDXVALowLevelDeviceManager() {
  if (mManager != nullptr) mManager->Release();
}

// ---- CDXVADeviceManager

namespace {

// The device's logger, after the null check the base's construction needs.
const CRelayLoggerPtr& CheckedLogger(const CCountedPtr<CDirect3D9Device>& device) {
  // Called from the base initializer, ahead of the constructor body, so a null device throws here
  // before it is dereferenced.
  if (device == nullptr) ThrowIfFailed(kResultPointer);
  return device->GetLogger();
}

// Opens a handle on the manager's device, asks it for the service iid and
// closes the handle; S_OK only when the service came back.
HRESULT OpenService(IDirect3DDeviceManager9* manager, REFIID iid, void** service) {
  HANDLE handle = nullptr;
  HRESULT result = manager->OpenDeviceHandle(&handle);
  if (result != S_OK) return result;
  result = manager->GetVideoService(handle, iid, service);
  // The handle is closed whether or not the service came back; it serves only to ask for the
  // service, which holds its own reference.
  manager->CloseDeviceHandle(handle);
  return result;
}

// The service held in member, asked for on first use.
template <class Service>
Service* GetService(IDirect3DDeviceManager9* manager, Service*& member, REFIID iid) {
  if (member != nullptr) return member;
  const HRESULT result = OpenService(manager, iid, reinterpret_cast<void**>(&member));
  if (result == S_OK && member != nullptr) return member;
  // A failure is not remembered: the member stays null and the next call asks again.
  member = nullptr;
  // S_FALSE, or S_OK without a service, is no success either.
  if (IsThrowingDisabled() == 0) ThrowIfFailed(FAILED(result) ? result : E_FAIL);
  return nullptr;
}

}  // namespace

CDXVADeviceManager::CDXVADeviceManager(const CCountedPtr<CDXVALibrary>& library,
                                       const CCountedPtr<CDirect3D9Device>& device)
    : CAbstractFrameDevice(CheckedLogger(device), kDefaultMarkerCheckInterval),
      mLibrary(library),
      mReferenceDevice(device) {
  if (mLibrary == nullptr) ThrowIfFailed(kResultPointer);
  IDirect3DDeviceManager9* manager = nullptr;
  const HRESULT created = mLibrary->CreateDirect3DDeviceManager9(&mResetToken, &manager);
  // Judged by the pointer: without a manager even a success code is turned into E_FAIL.
  if (manager == nullptr) ThrowIfFailed(FAILED(created) ? created : E_FAIL);
  // The wrapper takes its own reference; the creation's goes whatever
  // became of the wrapper.
  const UlqResult wrapped = CDXVALowLevelDeviceManagerByRefCreator::New(mLowLevelManager, manager);
  // Comes before the check of wrapped, since a throw there would otherwise leave the creation's
  // reference behind.
  manager->Release();
  ThrowIfFailed(wrapped);
  // The manager has no device until this call, and it accepts one only with the token it gave out
  // at creation; services can be opened only afterwards.
  ThrowIfFailed(mLowLevelManager->GetManager()->ResetDevice(mReferenceDevice->GetDevice(),
                                                           mResetToken));
}

CDXVADeviceManager::~CDXVADeviceManager() {
  // The services were obtained through the manager and go first, then the manager, then the device
  // and the library beneath it.
  if (mDecoderService != nullptr) mDecoderService->Release();
  if (mProcessorService != nullptr) mProcessorService->Release();
  mLowLevelManager.Clear();
  mReferenceDevice.Clear();
  mLibrary.Clear();
}

IDirect3DDeviceManager9* CDXVADeviceManager::GetDeviceManager() const {
  return mLowLevelManager != nullptr ? mLowLevelManager->GetManager() : nullptr;
}

CAbstractFrameType CDXVADeviceManager::GetFrameType() const { return kFrameTypeDirect3D9; }

CAbstractAdapterIDPtr CDXVADeviceManager::GetAdapterID() const {
  return mReferenceDevice->GetAdapterID();
}

CCountedPtr<CAbstractFrame> CDXVADeviceManager::MakeFrame(const CAbstractFrameSpec& spec) {
  return CCountedPtr<CAbstractFrame>(MakeFramePriv(spec, nullptr).Get());
}

// Says whether a spec belongs here by frame type, subtype and adapter. An open subtype or a
// missing adapter counts as a match; size and format are not looked at, so MakeFrame may still
// return null for a spec accepted here.
bool CDXVADeviceManager::CanServeSpec(const CAbstractFrameSpec& spec) const {
  if (spec.GetFrameType() != kFrameTypeDirect3D9) return false;
  if (spec.GetSubtype() != kFrameSubtypeAny && !IsDXVASubtype(spec.GetSubtype())) return false;
  const CAbstractAdapterIDPtr& wanted = spec.GetAdapterID();
  if (wanted == nullptr) return true;
  const CAbstractAdapterIDPtr own = GetAdapterID();
  return wanted->IsSameAdapter(own.Get());
}

CAbstractFrameDevicePtr CDXVADeviceManager::GetFrameDevice() {
  // Passes on the answer of the Direct3D 9 device, not this manager.
  return mReferenceDevice->GetFrameDevice();
}

CCountedPtr<CAbstractFrame> CDXVADeviceManager::MakeFrameForStore(
    const CCountedPtr<CAbstractFrameStore>& store) {
  if (store == nullptr) return nullptr;
  // The store's own spec describes the frame, and passing the store along makes it a frame of that
  // store.
  return CCountedPtr<CAbstractFrame>(MakeFramePriv(store->GetSpec(), &store).Get());
}

IDirectXVideoDecoderService* CDXVADeviceManager::GetDecoderService() {
  return GetService(GetDeviceManager(), mDecoderService, kIIDDirectXVideoDecoderService);
}

IDirectXVideoProcessorService* CDXVADeviceManager::GetProcessorService() {
  return GetService(GetDeviceManager(), mProcessorService, kIIDDirectXVideoProcessorService);
}

IDirectXVideoAccelerationService* CDXVADeviceManager::GetServiceForType(int32_t renderTargetType) {
  // Both service interfaces derive from the acceleration service, whose CreateSurface is all that
  // making a frame needs. An unknown type gives null and not an exception.
  switch (renderTargetType) {
    case kDXVARenderTargetDecoder:
      return GetDecoderService();
    case kDXVARenderTargetProcessor:
      return GetProcessorService();
    default:
      return nullptr;
  }
}

// Asks the service for one surface and wraps it in a frame, bound to the store when there is one
// and to the reference device otherwise. A format, service, size or surface that is not to be had
// gives null.
CCountedPtr<CDirect3D9Frame> CDXVADeviceManager::MakeFramePriv(
    const CAbstractFrameSpec& spec, const CCountedPtr<CAbstractFrameStore>* store) {
  // Fixed log tag: tests and log readers match it.
  constexpr char kFunction[] = "CDXVADeviceManager::MakeFramePriv";
  D3DFORMAT format =
      static_cast<D3DFORMAT>(D3DFormatFromImageFormat(spec.GetTraits().GetImageFormat(), true));
  if (format == 0) return nullptr;
  // A service that cannot be made means no frame here, not an exception
  // out of the device's MakeFrame.
  IDirectXVideoAccelerationService* service = nullptr;
  // GetService throws its failure as an integer code unless throwing is disabled; either way
  // service stays null and the check below ends the call. Exceptions of other types still pass
  // through.
  try {
    service = GetServiceForType(RenderTargetTypeForSubtype(spec.GetSubtype()));
  } catch (int) {
  }
  if (service == nullptr) return nullptr;
  const CDXVASurfaceSize size = DXVASurfaceSizeOf(spec.GetTraits());
  if (!size.IsUsable()) return nullptr;

  IDirect3DSurface9* surface = nullptr;
  HANDLE sharedHandle = nullptr;
  // The third argument asks for zero additional back buffers, so exactly one surface comes back.
  // The render-target type must fit the service chosen above, hence the same subtype mapping.
  const HRESULT created = service->CreateSurface(
      UINT(size.width), UINT(size.height), 0, format, D3DPOOL_DEFAULT, 0,
      DWORD(RenderTargetTypeForSubtype(spec.GetSubtype())), &surface, &sharedHandle);
  if (FAILED(created) || surface == nullptr) return nullptr;

  CDirect3D9FramePtr frame;
  if (store != nullptr) {
    LogSafeNewResult(GetLogger(), kFunction,
                     CDirect3D9FrameOfStoreCreator::New(frame, surface, sharedHandle, format, *store),
                     "CDirect3D9FramePtr, surface, sharedHandle, format, store", 179);
  } else {
    LogSafeNewResult(GetLogger(), kFunction,
                     CDirect3D9FrameOverSurfaceByRefCreator::New(frame, mReferenceDevice, surface,
                                                            sharedHandle, spec, format),
                     "CDirect3D9FramePtr, mReferenceDevice, surface, sharedHandle, spec, format",
                     181);
  }
  // The frame holds its own reference to the surface.
  surface->Release();
  return frame;
}
