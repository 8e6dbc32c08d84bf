#pragma once
// Direct3D 9: one adapter opened through the runtime, the windowed device
// made on it (9Ex where the runtime offers it, which DXVA2 decoding and
// video processing want), the device's query module and its completion
// markers. Direct3D 9 has no fences: a marker is an event query issued after
// the work, polled with the device's context locked until the GPU passes it.
// Windows only.

#include <cstdint>

#include "base/objects/recycled_object.h"
#include "base/logging/relay_logger.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_frame_device.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/directx/directx_libraries.h"
#include "frames/directx/directx_platform.h"
#include "frames/directx/directx_support_window.h"

class CDirect3D9Device;
class CDirect3D9Query;
class CDirect3D9FrameCompletionMarker;
using CDirect3D9DevicePtr = CCountedPtr<CDirect3D9Device>;
using CDirect3D9QueryPtr = CCountedPtr<CDirect3D9Query>;
using CDirect3D9FrameCompletionMarkerPtr = CCountedPtr<CDirect3D9FrameCompletionMarker>;

// The Direct3D SDK version the back-end asks the runtime for.
inline constexpr UINT kDirect3D9SDKVersion = 32;

// The name and the kind byte of query modules, and the key of a query of
// type with misc flags: kind in the top byte, the type above bit 31, the
// misc flags in the low 32 bits.
inline constexpr char kQueryModuleName[] = "@QU";
inline constexpr uint64_t kQueryModuleKind = 1;
constexpr uint64_t MakeQueryModuleKey(uint32_t queryType, uint32_t miscFlags) {
  return kQueryModuleKind << 56 | static_cast<uint64_t>(queryType) << 32 | miscFlags;
}

// One adapter of the Direct3D 9 runtime, found by the LUID of its identity.
class CDirect3D9Adapter : public CAbstractAdapter, public virtual CCountedObject {
 public:
  // Opens the runtime (9Ex, else plain) and reads the adapter's
  // capabilities for deviceType, its display mode and its identifier. On
  // failure logs on the library's logger and throws the result: E_POINTER
  // without adapter ID or library, E_HANDLE without a runtime object, E_FAIL
  // when the LUID is not among the runtime's adapters.
  CDirect3D9Adapter(const CDirectXAdapterIDPtr& adapterID, const CDirect3D9LibraryPtr& library,
                    D3DDEVTYPE deviceType);
  ~CDirect3D9Adapter() override;

  // The identity's maker when known; else by the PCI vendor, the adapter's
  // description and the driver's file name, in that order.
  CAbstractGPUManufacturer GetManufacturer() override;
  // The identity's name; else the adapter's description; false when
  // neither gives one.
  bool PrintName(CStringBuilder& text) override;
  CAbstractAdapterIDPtr GetAdapterID() override;

  const CDirect3D9LibraryPtr& GetLibrary() const { return mLibrary; }
  // Owned by the adapter. The plain object is the 9Ex one when there is one.
  IDirect3D9* GetDirect3D9() const { return mDirect3D9; }
  IDirect3D9Ex* GetDirect3D9Ex() const { return mDirect3D9Ex; }
  const CDirectXAdapterIDPtr& GetDirectXAdapterID() const { return mAdapterID; }
  const D3DCAPS9& GetCaps() const { return mCaps; }
  // Its format is the back-buffer format of devices made on the adapter.
  const D3DDISPLAYMODE& GetDisplayMode() const { return mDisplayMode; }
  const D3DADAPTER_IDENTIFIER9& GetIdentifier() const { return mIdentifier; }
  D3DDEVTYPE GetDeviceType() const { return mDeviceType; }

 private:
  CDirect3D9LibraryPtr mLibrary;
  IDirect3D9* mDirect3D9 = nullptr;
  IDirect3D9Ex* mDirect3D9Ex = nullptr;
  CDirectXAdapterIDPtr mAdapterID;
  D3DCAPS9 mCaps;
  D3DDISPLAYMODE mDisplayMode;
  D3DADAPTER_IDENTIFIER9 mIdentifier;
  D3DDEVTYPE mDeviceType;
};

using CDirect3D9AdapterPtr = CCountedPtr<CDirect3D9Adapter>;

// The pool of a device's completion markers; it hands its logger to each
// marker it makes.
using CDirect3D9FrameCompletionMarkerStore =
    TRecycledCountedObjectStore<CDirect3D9FrameCompletionMarker, CRelayLoggerPtr>;

class CDirect3D9Device : public CAbstractFrameDevice, public virtual CCountedObject {
 public:
  // Creates a windowed device of width x height for the support window on
  // the adapter: CreateDeviceEx when the adapter has a 9Ex runtime, else
  // CreateDevice; multithreaded, hardware vertex processing, the FPU left
  // alone. Logs and throws the failure.
  CDirect3D9Device(const CDirect3D9AdapterPtr& adapter,
                   const CDirectXSupportWindowPtr& supportWindow, int32_t width, int32_t height,
                   int32_t backBufferCount, const CRelayLoggerPtr& logger);
  // Wrap a device made elsewhere (one reference is taken). The adapter ID is
  // the given one, else the adapter's; a 9Ex device without either has its
  // adapter ID read from the runtime. E_POINTER for a null device.
  CDirect3D9Device(IDirect3DDevice9* device, const CDirectXAdapterIDPtr& adapterID,
                   const CDirect3D9AdapterPtr& adapter, const CRelayLoggerPtr& logger);
  CDirect3D9Device(IDirect3DDevice9Ex* device, const CDirectXAdapterIDPtr& adapterID,
                   const CDirect3D9AdapterPtr& adapter, const CRelayLoggerPtr& logger);
  ~CDirect3D9Device() override;

  // kFrameTypeDirect3D9.
  CAbstractFrameType GetFrameType() const override;
  CAbstractAdapterIDPtr GetAdapterID() const override;
  // The IDirect3DDevice9Ex when there is one, else the IDirect3DDevice9.
  const void* GetAPISpecificID() const override;
  // A new CDirect3D9Frame for spec; null after a level-4 line when it cannot
  // be made.
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override;
  // Type unset or Direct3D9; subtype unset, Default or D3D9UnsharedTexture;
  // adapter unset or the device's (a device without adapter ID serves only
  // specs without one).
  bool CanServeSpec(const CAbstractFrameSpec& spec) const override;
  // The same for a frame of store.
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override;
  // A query module for "@QU" parameters; empty for any other kind.
  CAbstractFrameDeviceModulePtr AttemptToMakeNewModule(const CAbstractFrameDeviceModuleParsPtr& pars,
                                                       uint32_t flags) override;
  // Issues an event query after the work queued so far and hands out its
  // marker; 0, or E_OUTOFMEMORY (out unchanged) when no marker or query can
  // be had. target is not used. Never throws.
  UlqResult IssueCompletionMarker(CAbstractFrameCompletionMarkerPtr& out,
                                  const CAbstractFrameDevicePtr& target) override;

  // A query of the device's module cache that nobody else uses (flags:
  // kDeviceModulePerThread or 0); empty when none can be made.
  CDirect3D9QueryPtr GetQuery(D3DQUERYTYPE queryType, uint32_t miscFlags, uint32_t cacheFlags);

  // The identity of the adapter a 9Ex device runs on, named "<UnnamedGPU>";
  // empty after a level-5 line on logger when it cannot be read.
  static CDirectXAdapterIDPtr RetrieveAdapterID(IDirect3DDevice9Ex* device,
                                                const CRelayLoggerPtr& logger);

  // Owned by the device; the 9Ex interface is null for a plain device.
  IDirect3DDevice9* GetDevice() const { return mDevice; }
  IDirect3DDevice9Ex* GetDevice9Ex() const { return mDevice9Ex; }
  const CDirectXAdapterIDPtr& GetDirectXAdapterID() const { return mAdapterID; }
  const CDirect3D9AdapterPtr& GetAdapter() const { return mAdapter; }
  const D3DPRESENT_PARAMETERS& GetPresentParameters() const { return mPresentParameters; }

 private:
  // The wrapped device's present parameters, and its adapter ID when a 9Ex
  // device came without one.
  void FinishWrapping();

  IDirect3DDevice9* mDevice = nullptr;
  IDirect3DDevice9Ex* mDevice9Ex = nullptr;
  CDirectXAdapterIDPtr mAdapterID;
  D3DPRESENT_PARAMETERS mPresentParameters;
  CDirect3D9AdapterPtr mAdapter;
  CCountedPtr<CDirect3D9FrameCompletionMarkerStore> mMarkerPool;
};

// A query of one device, the module of "@QU" parameters. Its state follows
// the issues: idle, begun, ended; reading a final answer makes it idle again.
class CDirect3D9Query : public CAbstractFrameDeviceModule, public virtual CCountedObject {
 public:
  enum State : int32_t { kIdle = 0, kBegun = 1, kEnded = 2 };

  // CreateQuery of the type the parameters name; E_POINTER without device
  // or parameters; throws the failure of CreateQuery.
  CDirect3D9Query(CDirect3D9Device* device, const CAbstractFrameDeviceModuleParsPtr& pars);
  ~CDirect3D9Query() override;

  // Idle (or ended and never read): issues the begin (not for event and
  // timestamp queries, which have none) and is begun. Otherwise nothing.
  void Begin();
  // Begun: issues the end and is ended. Otherwise nothing.
  void End();
  // E_UNEXPECTED unless ended; else IDirect3DQuery9::GetData, whose every
  // answer but S_FALSE makes the query idle.
  HRESULT GetData(uint32_t size, void* data, uint32_t flags);

  IDirect3DQuery9* GetQuery() const { return mQuery; }
  D3DQUERYTYPE GetType() const { return mType; }
  State GetState() const { return mState; }

 private:
  IDirect3DQuery9* mQuery = nullptr;
  D3DQUERYTYPE mType;
  State mState = kIdle;
};

// A device's completion marker: an event query, read with the device's
// context locked. Pooled in the device's marker store.
class CDirect3D9FrameCompletionMarker : public CAbstractFrameCompletionMarker,
                                        public virtual CCountedObject {
 public:
  CDirect3D9FrameCompletionMarker(const CRecycledCountedObjectStorePtr& store,
                                  const CRelayLoggerPtr& logger);
  ~CDirect3D9FrameCompletionMarker() override;

  // Drops the query, so that a pooled marker holds none.
  bool PrepareToRecycle() override;
  // True: every reading goes through CheckCompletionLocked.
  bool NeedsContextForCheck() override;
  // True: queries are read at most once per check interval.
  bool IsCheckThrottled() override;
  // True; never asked, as every reading needs the context.
  bool CheckCompletion(CAbstractFrameDevice* device) override;
  // No query: complete. Else reads the query (flushing the device's
  // commands): not yet, or complete, where an error counts as complete after
  // a level-5 line; a complete marker drops its query.
  bool CheckCompletionLocked(CDeviceContextGuard& guard) override;

  const CDirect3D9QueryPtr& GetQuery() const { return mQuery; }
  void SetQuery(const CDirect3D9QueryPtr& query) { mQuery = query; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 private:
  CRelayLoggerPtr mLogger;
  CDirect3D9QueryPtr mQuery;
};
