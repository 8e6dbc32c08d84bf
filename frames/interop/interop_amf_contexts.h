#pragma once
// AMF contexts made on Direct3D devices the DirectX back-end already owns, so
// that AMF and Direct3D share one GPU device and an AMF surface can wrap a
// Direct3D 9 surface or a Direct3D 11 texture without a copy. The interop
// spawning set makes them for the aliased AMF kinds on an AMD adapter; the
// alias nodes make their frames on them. Windows only.
#include "frames/amf/amf_context.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d9_device.h"

// A made AMF context until the CAMFContext part has taken it over, so that a
// construction refused there (no AMD adapter) still releases it.
class CHeldAMFContext {
 public:
  explicit CHeldAMFContext(amf::AMFContext* context) : mContext(context) {}
  ~CHeldAMFContext() {
    if (mContext != nullptr) mContext->Release();
  }
  CHeldAMFContext(const CHeldAMFContext&) = delete;
  CHeldAMFContext& operator=(const CHeldAMFContext&) = delete;
  amf::AMFContext* Get() const { return mContext; }
  void Disown() { mContext = nullptr; }

 private:
  amf::AMFContext* mContext;
};

// A context initialised on one Direct3D 9Ex device; native memory DX9.
class CInteropDirect3D9AMFContext : public CAMFContext {
 public:
  // Throws the AMF result (0x8BF6xxxx) after a level-5 line when the context
  // cannot be made, or when the device's adapter is no AMD one.
  CInteropDirect3D9AMFContext(const CAMFLibraryPtr& library, const CDirect3D9DevicePtr& device,
                              const CRelayLoggerPtr& logger);
  ~CInteropDirect3D9AMFContext() override;

  // True for (AMF, AMFD3D9Aliased) whatever the adapter; else the base test.
  bool CanServeSpec(const CAbstractFrameSpec& spec) const override;
  // "[Direct3D9AMFContext " + PrintFields + " " + PrintAMFFields + "]".
  void Print(CStringBuilder& text) const override;

  // A context of library initialised with InitDX9 on the device; throws
  // MakeAMFResult of the failure (1 without device or library, or for a
  // device without 9Ex support).
  static amf::AMFContext* MakeContext(const CDirect3D9DevicePtr& device, const CAMFLibraryPtr& library,
                                      const CRelayLoggerPtr& logger);

 private:
  CInteropDirect3D9AMFContext(const CAMFLibraryPtr& library, const CDirect3D9DevicePtr& device,
                              const CRelayLoggerPtr& logger, CHeldAMFContext&& context);
};

// A context initialised on one Direct3D 11 device (level 11.0); native
// memory DX11.
class CInteropDirect3D11AMFContext : public CAMFContext {
 public:
  CInteropDirect3D11AMFContext(const CAMFLibraryPtr& library, const CDirect3D11DevicePtr& device,
                               const CRelayLoggerPtr& logger);
  ~CInteropDirect3D11AMFContext() override;

  // True for (AMF, AMFD3D11Aliased) whatever the adapter; else the base test.
  bool CanServeSpec(const CAbstractFrameSpec& spec) const override;
  // "[Direct3D11AMFContext " + PrintFields + " " + PrintAMFFields + "]".
  void Print(CStringBuilder& text) const override;

  static amf::AMFContext* MakeContext(const CDirect3D11DevicePtr& device, const CAMFLibraryPtr& library,
                                      const CRelayLoggerPtr& logger);

 private:
  CInteropDirect3D11AMFContext(const CAMFLibraryPtr& library, const CDirect3D11DevicePtr& device,
                               const CRelayLoggerPtr& logger, CHeldAMFContext&& context);
};

// A context initialised on both a Direct3D 9Ex and a Direct3D 11 device. The
// preferred one is the spawning device (native memory DX11 when Direct3D 11
// is preferred, else DX9); the other is kept as the second device.
class CInteropDirectXAMFContext : public CAMFContext {
 public:
  CInteropDirectXAMFContext(const CAMFLibraryPtr& library, const CDirect3D9DevicePtr& device9,
                            const CDirect3D11DevicePtr& device11, const CRelayLoggerPtr& logger,
                            bool preferDirect3D11);
  ~CInteropDirectXAMFContext() override;

  // True for (AMF, AMFD3D9Aliased) and (AMF, AMFD3D11Aliased) whatever the
  // adapter; else the base test.
  bool CanServeSpec(const CAbstractFrameSpec& spec) const override;
  // "[DirectXAMFContext " + PrintFields + " " + PrintAMFFields + "]".
  void Print(CStringBuilder& text) const override;

  // InitDX9, then InitDX11; the failure's line names the step that failed
  // (0 create, 1 InitDX9, 2 InitDX11).
  static amf::AMFContext* MakeContext(const CDirect3D9DevicePtr& device9, const CDirect3D11DevicePtr& device11,
                                      const CAMFLibraryPtr& library, const CRelayLoggerPtr& logger);

  const CAbstractFrameDevicePtr& GetSecondDevice() const { return mSecondDevice; }

 private:
  CInteropDirectXAMFContext(const CAMFLibraryPtr& library, const CDirect3D9DevicePtr& device9,
                            const CDirect3D11DevicePtr& device11, const CRelayLoggerPtr& logger,
                            bool preferDirect3D11, CHeldAMFContext&& context);

  CAbstractFrameDevicePtr mSecondDevice;
};

using CInteropDirect3D9AMFContextPtr = CCountedPtr<CInteropDirect3D9AMFContext>;
using CInteropDirect3D11AMFContextPtr = CCountedPtr<CInteropDirect3D11AMFContext>;
using CInteropDirectXAMFContextPtr = CCountedPtr<CInteropDirectXAMFContext>;
