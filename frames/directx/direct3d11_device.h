#pragma once
// The Direct3D 11 frame device: one ID3D11Device with its immediate context on
// one adapter. It makes and caches the device modules (queries here) and
// issues the completion markers that keep frames written by its GPU from
// being read too early, on the CPU or by another Direct3D 11 device.
//
// Markers: where the runtime offers fences (ID3D11DeviceContext4 and a
// shared ID3D11Fence) a marker is a fence value, read without the context
// lock, and a consumer on another Direct3D 11 device waits on the GPU for
// the value, with nothing left to poll. Otherwise, and whenever the fence
// path fails, a marker is an event query read under the context lock.
//
// Every use of the immediate context (Signal, Wait, query Begin, End and
// GetData) runs under the device's context lock; two devices' locks are
// never held at once. Windows only.
#include <cstdint>

#include "base/objects/recycled_object.h"
#include "frames/abstract_frame_completion_marker.h"
#include "frames/abstract_frame_device.h"
#include "frames/directx/common/com_ptr.h"
#include "frames/directx/common/direct3d11_module_pars.h"
#include "frames/directx/common/shared_resource_name.h"
#include "frames/directx/direct3d11_query.h"
#include "frames/directx/direct3d11_shader_modules.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/directx/directx_libraries.h"
#include "frames/directx/directx_platform.h"

#include <d3d11_4.h>

#undef GetClassName

class CDirect3D11FrameCompletionMarker;
class CDirect3D11Device;
using CDirect3D11DevicePtr = CCountedPtr<CDirect3D11Device>;

// A GPU completion marker of a Direct3D 11 device: a fence value (non-zero)
// or an event query. Pooled in the device's marker pool.
class CDirect3D11FrameCompletionMarker : public CAbstractFrameCompletionMarker,
                                         public virtual CCountedObject {
 public:
  CDirect3D11FrameCompletionMarker(const CRecycledCountedObjectStorePtr& store,
                                   const CRelayLoggerPtr& logger);
  ~CDirect3D11FrameCompletionMarker() override;

  // Empties the marker (query released, fence value 0); back to the pool.
  bool PrepareToRecycle() override;
  // A query marker is read through the immediate context, so it needs the
  // context lock, and the reading is throttled; a fence marker neither.
  bool NeedsContextForCheck() override;
  bool IsCheckThrottled() override;
  // Fence markers: complete when device is no Direct3D 11 device, has no
  // fence, its fence reads 0, or the fence has reached the marker's value.
  bool CheckCompletion(CAbstractFrameDevice* device) override;
  // Query markers (context locked): not yet while GetData answers S_FALSE;
  // otherwise complete, after a level-5 line for an error, and the query is
  // released. Complete without a query.
  bool CheckCompletionLocked(CDeviceContextGuard& guard) override;

  const CDirect3D11QueryPtr& GetQuery() const { return mQuery; }
  void SetQuery(const CDirect3D11QueryPtr& query) { mQuery = query; }
  uint64_t GetFenceValue() const { return mFenceValue; }
  void SetFenceValue(uint64_t value) { mFenceValue = value; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 private:
  CRelayLoggerPtr mLogger;
  CDirect3D11QueryPtr mQuery;
  uint64_t mFenceValue = 0;
};
using CDirect3D11FrameCompletionMarkerPtr = CCountedPtr<CDirect3D11FrameCompletionMarker>;
using CDirect3D11FrameCompletionMarkerStore =
    TRecycledCountedObjectStore<CDirect3D11FrameCompletionMarker, CRelayLoggerPtr>;

class CDirect3D11Device : public CAbstractFrameDevice, public virtual CCountedObject {
 public:
  // A new device on adapterID's adapter. Without library, adapter ID or
  // DXGI library, or when the adapter or the device cannot be had: level 5
  // "Error %08X creating D3D11 device." and the code is thrown. A missing
  // fence only falls back to query markers.
  CDirect3D11Device(const CDirect3D11LibraryPtr& library, const CAbstractAdapterIDPtr& adapterID,
                    const CDXGILibraryPtr& dxgi, const CRelayLoggerPtr& logger);
  // Wraps a device made elsewhere (a reference is added). Without adapterID
  // the adapter is read from the device.
  CDirect3D11Device(ID3D11Device* device, const CAbstractAdapterIDPtr& adapterID,
                    const CRelayLoggerPtr& logger);
  ~CDirect3D11Device() override;

  // kFrameTypeDirect3D11.
  CAbstractFrameType GetFrameType() const override;
  CAbstractAdapterIDPtr GetAdapterID() const override;
  // The ID3D11Device (no reference added).
  const void* GetAPISpecificID() const override;
  // Type any or Direct3D11; subtype any, Default or D3D11VideoDecoder; the
  // adapter unset or the same as the device's (a device without adapter
  // serves only specs without one).
  bool CanServeSpec(const CAbstractFrameSpec& spec) const override;
  // A new CDirect3D11Frame with a texture of its own for spec; empty after
  // a level-4 line naming the failure.
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override;
  // A new CDirect3D11Frame for store (with the store's spec); empty after a
  // level-4 line naming the failure.
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override;
  // By the kind byte of pars: a query, a compute shader, render shaders (the
  // shader kinds only for CDirect3D11ShaderModulePars) or the common
  // transform. Empty for other kinds, missing pars or a failed construction.
  CAbstractFrameDeviceModulePtr AttemptToMakeNewModule(const CAbstractFrameDeviceModuleParsPtr& pars,
                                                       uint32_t flags) override;
  // Queues a marker after the work issued so far. With a waiting Direct3D
  // 11 device and fences on both, that device's GPU waits for this one's
  // work: out becomes empty and the result is 0. Otherwise out gets a fence
  // marker (no waiting Direct3D 11 device) or an event query. Never throws;
  // 0, or E_OUTOFMEMORY (out then unchanged).
  UlqResult IssueCompletionMarker(CAbstractFrameCompletionMarkerPtr& out,
                                  const CAbstractFrameDevicePtr& target) override;

  // Own virtual operations, after the base's.

  // Logs the messages stored by the debug layer (level by severity, tag by
  // category) on logger, or the device's own when empty, and clears them.
  virtual UlqResult ReportDebugMessages(const CRelayLoggerPtr& logger);
  // A swap chain of one buffer for window, through IDXGIFactory2 when the
  // device's factory offers it; associationFlags (non-zero) are passed to
  // MakeWindowAssociation.
  virtual UlqResult MakeSwapChain(IDXGISwapChain** out, HWND window, uint32_t width,
                                  uint32_t height, DXGI_FORMAT format, uint32_t associationFlags,
                                  DXGI_USAGE bufferUsage);

  // An exclusive query module ("@QU") of the cache; empty when none can be
  // made.
  CDirect3D11QueryPtr GetQuery(D3D11_QUERY type, uint32_t miscFlags, uint32_t cacheFlags);
  // The shared compute-shader module ("@SC") of the conversion shader that
  // the arguments describe (see CDirect3D11ConversionShaderPars); empty when
  // the arguments give no shader or it cannot be made.
  CDirect3D11ComputeShaderPtr GetComputeShader(const CImageFormat& outputFormat,
                                               int32_t outputPlane, int32_t inputLayout,
                                               const CImageFormat& inputFormat, bool sampling,
                                               bool applyColorTransform, int32_t writeMode,
                                               uint32_t cacheFlags);
  // The same for an identity made already (its compute flag is set here).
  CDirect3D11ComputeShaderPtr GetComputeShader(const CDirect3D11ConversionShaderPars& shaderPars,
                                               uint32_t cacheFlags);
  // The shared render-shaders module ("@SR") of the pixel-shader form.
  CDirect3D11RenderShadersPtr GetRenderShaders(const CImageFormat& outputFormat,
                                               int32_t outputPlane, int32_t inputLayout,
                                               const CImageFormat& inputFormat, bool sampling,
                                               bool applyColorTransform, int32_t writeMode,
                                               uint32_t cacheFlags);
  // The same for an identity made already (its compute flag is cleared here).
  CDirect3D11RenderShadersPtr GetRenderShaders(const CDirect3D11ConversionShaderPars& shaderPars,
                                               uint32_t cacheFlags);
  // An exclusive constant-buffer module ("@CT"); empty when none can be made.
  CDirect3D11CommonTransformPtr GetCommonTransform(uint32_t cacheFlags);

  // The adapter of device as a new CDirectXAdapterID (maker unknown, name
  // "<UnnamedGPU>"); empty after a level-5 line on logger.
  static CAbstractAdapterIDPtr RetrieveAdapterID(ID3D11Device* device, const CRelayLoggerPtr& logger);
  // A shared fence of device, named by MakeSharedResourceName("D3D11Fence")
  // into name, with its NT handle. A failure is logged at level 4 and
  // returned (fence and handle then stay null).
  static UlqResult MakeFence(ID3D11Fence** fence, HANDLE* handle, CStringBuilder& name,
                             ID3D11Device* device, const CRelayLoggerPtr& logger, bool global);
  // Releases fence and closes handle, each when set.
  static void ReleaseFence(ID3D11Fence* fence, HANDLE handle);
  // The logger of a new device: logger, else the adapter ID's, the Direct3D
  // 11 library's, the DXGI library's, the process's.
  static CRelayLoggerPtr PickLogger(const CRelayLoggerPtr& logger,
                                    const CAbstractAdapterIDPtr& adapterID,
                                    const CDirect3D11LibraryPtr& library,
                                    const CDXGILibraryPtr& dxgi);

  // Owned by the device: no reference added.
  ID3D11Device* GetDevice() const { return mDevice.Get(); }
  ID3D11DeviceContext* GetImmediateContext() const { return mContext.Get(); }
  ID3D11DeviceContext4* GetContext4() const { return mContext4.Get(); }
  ID3D11Fence* GetFence() const { return mFence; }
  HANDLE GetFenceHandle() const { return mFenceHandle; }
  const CStringBuilder& GetFenceName() const { return mFenceName; }
  // The value of the last Signal (context lock); the fence's initial value
  // before the first.
  uint64_t GetLastFenceValue() const { return mLastFenceValue; }
  const CCountedPtr<CDirect3D11FrameCompletionMarkerStore>& GetMarkerPool() const {
    return mMarkerPool;
  }

 private:
  // Context 4 and the fence of a device that has its context.
  void SetUpFence();
  // Signals the next fence value on context 4 with the context locked; the
  // value into *value on success.
  HRESULT SignalNextFenceValue(uint64_t* value);
  // Has waiting's GPU wait for value of this device's fence.
  HRESULT WaitOnDevice(CDirect3D11Device& waiting, uint64_t value);

  CAbstractAdapterIDPtr mAdapterID;
  TComPtr<ID3D11Device> mDevice;
  TComPtr<ID3D11DeviceContext> mContext;
  TComPtr<ID3D11DeviceContext4> mContext4;
  CCountedPtr<CDirect3D11FrameCompletionMarkerStore> mMarkerPool;
  ID3D11Fence* mFence = nullptr;
  HANDLE mFenceHandle = nullptr;
  CStringBuilder mFenceName;
  uint64_t mLastFenceValue = 0;
};

// The viewport covering rect {left, top, right, bottom}, depth 0 to 1.
D3D11_VIEWPORT ViewportFromRect(const double rect[4]);
