#pragma once
// DXVA2 on a Direct3D 9 device: the device manager that puts one
// CDirect3D9Device under DXVA2, hands out its decoder and video-processor
// services, and makes Direct3D 9 surfaces that serve as DXVA2 render
// targets (as CDirect3D9Frame objects). It serves the Direct3D 9 kinds
// D3D9VideoProcessor (and an unset subtype), D3D9VideoDecoder and
// D3D9Software; surfaces are made for the first two. Windows only.

#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "frames/dxva/dxva_library.h"
#include "frames/dxva/common/dxva_surface_rules.h"

class CAbstractFrameSpec;
class CDirect3D9Device;
class CDirect3D9Frame;
struct IDirectXVideoAccelerationService;
struct IDirectXVideoDecoderService;
struct IDirectXVideoProcessorService;

// Holds the IDirect3DDeviceManager9 of a device manager with one reference,
// so that a counted pointer can keep it.
class CDXVALowLevelDeviceManager : public virtual CCountedObject {
 public:
  // Adds a reference to manager (null allowed).
  explicit CDXVALowLevelDeviceManager(IDirect3DDeviceManager9* manager);
  ~CDXVALowLevelDeviceManager() override;

  CDXVALowLevelDeviceManager(const CDXVALowLevelDeviceManager&) = delete;
  CDXVALowLevelDeviceManager& operator=(const CDXVALowLevelDeviceManager&) = delete;

  IDirect3DDeviceManager9* GetManager() const { return mManager; }

 private:
  IDirect3DDeviceManager9* mManager;
};

class CDXVADeviceManager : public CAbstractFrameDevice {
 public:
  // Creates the DXVA2 device manager with library and resets it onto
  // device's Direct3D 9 device. Throws E_POINTER for a null device, else the
  // failure of the creation (E_FAIL when it gave no manager), of the
  // wrapper or of ResetDevice.
  CDXVADeviceManager(const CCountedPtr<CDXVALibrary>& library,
                     const CCountedPtr<CDirect3D9Device>& device);
  ~CDXVADeviceManager() override;

  // kFrameTypeDirect3D9.
  CAbstractFrameType GetFrameType() const override;
  // The Direct3D 9 device's.
  CAbstractAdapterIDPtr GetAdapterID() const override;
  // A render target for spec, or null.
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override;
  // Direct3D9 with an unset, D3D9VideoProcessor, D3D9VideoDecoder or
  // D3D9Software subtype, on no adapter or the device's adapter.
  bool CanServeSpec(const CAbstractFrameSpec& spec) const override;
  // The Direct3D 9 device's frame device.
  CAbstractFrameDevicePtr GetFrameDevice() override;
  // A render target for the store's spec, belonging to the store.
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override;

  // The service, made on first use and then kept; no reference added for
  // the caller. Throws the failure, or answers null when the calling
  // thread's throwing is disabled.
  IDirectXVideoDecoderService* GetDecoderService();
  IDirectXVideoProcessorService* GetProcessorService();
  // The decoder service for kDXVARenderTargetDecoder, the processor service
  // for kDXVARenderTargetProcessor; null for every other type.
  IDirectXVideoAccelerationService* GetServiceForType(int32_t renderTargetType);

  // A render target of spec's kind, size and format (null when spec has
  // none or it cannot be made), owned by store when one is given.
  CCountedPtr<CDirect3D9Frame> MakeFramePriv(const CAbstractFrameSpec& spec,
                                             const CCountedPtr<CAbstractFrameStore>* store);

  const CCountedPtr<CDXVALibrary>& GetLibrary() const { return mLibrary; }
  const CCountedPtr<CDirect3D9Device>& GetReferenceDevice() const { return mReferenceDevice; }
  IDirect3DDeviceManager9* GetDeviceManager() const;
  UINT GetResetToken() const { return mResetToken; }

 private:
  CCountedPtr<CDXVALibrary> mLibrary;
  UINT mResetToken = 0;
  CCountedPtr<CDirect3D9Device> mReferenceDevice;
  CCountedPtr<CDXVALowLevelDeviceManager> mLowLevelManager;
  IDirectXVideoDecoderService* mDecoderService = nullptr;
  IDirectXVideoProcessorService* mProcessorService = nullptr;
};

using CDXVADeviceManagerPtr = CCountedPtr<CDXVADeviceManager>;
using CDXVALowLevelDeviceManagerPtr = CCountedPtr<CDXVALowLevelDeviceManager>;
