/*
 * Wraps the Direct3D 9 adapter, device, query and completion marker in objects for the frame code.
 * An adapter takes the 9Ex interface when the library gives one and falls back to plain Direct3D
 * 9; a device is either created from an adapter or wrapped around an existing one. To mark
 * submitted work, the device takes a marker from its pool, gives it an event query and ends that
 * query, and CheckCompletionLocked polls it later. A query moves from idle to begun to ended and
 * back to idle, so Begin, End and GetData have to come in that order.
 */
#include "frames/directx/direct3d9_device.h"

#include <cctype>
#include <cstring>

#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "frames/abstract_frame_spec.h"
#include "frames/directx/directx_signatures.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char kAdapterFunction[] = "CDirect3D9Adapter::CDirect3D9Adapter";
// Fixed log tag: tests and log readers match it.
constexpr const char kDeviceFunction[] = "CDirect3D9Device::CDirect3D9Device";
// Fixed log tag: tests and log readers match it.
constexpr const char kCheckFunction[] = "CDirect3D9FrameCompletionMarker::CheckCompletionLocked";

constexpr uint32_t kNoD3D9AdapterNumber = 0xFFFFFFFFu;

uint32_t Code(HRESULT hr) { return static_cast<uint32_t>(hr); }

// Whether the file name starts with prefix, letters compared without case.
bool StartsWithNoCase(const char* name, const char* prefix) {
  // prefix has to be lower case, as only name is folded: "NVD3DUM.DLL" starts with "nv", but no
  // name would start with "NV". A name shorter than the prefix stops the loop at its zero byte, so
  // nothing past it is read. The cast is needed because tolower is undefined for negative char
  // values.
  for (; *prefix != '\0'; ++name, ++prefix) {
    if (std::tolower(static_cast<unsigned char>(*name)) != *prefix) return false;
  }
  return true;
}

// The logger a device writes to: the given one, else the adapter's library's,
// else (for a wrapped device) its adapter ID's, else the process logger.
CRelayLoggerPtr PickLogger(const CRelayLoggerPtr& logger, const CDirect3D9AdapterPtr& adapter,
                           const CDirectXAdapterIDPtr& adapterID) {
  // The device constructors call this in the base-class initialiser, when the device's own members
  // do not exist yet, so it works from its arguments alone.
  if (logger != nullptr) return logger;
  if (adapter != nullptr && adapter->GetLibrary() != nullptr &&
      adapter->GetLibrary()->GetLogger() != nullptr)
    return adapter->GetLibrary()->GetLogger();
  if (adapterID != nullptr && adapterID->GetLogger() != nullptr) return adapterID->GetLogger();
  return GetGlobalLogger();
}

// Gives null for no adapter and also for an ID of another class. A device to be created then
// fails, while a wrapped 9Ex device can still ask the runtime for an ID.
CDirectXAdapterIDPtr AdapterIDOf(const CDirect3D9AdapterPtr& adapter) {
  if (adapter == nullptr) return nullptr;
  return adapter->GetAdapterID().DynamicCast<CDirectXAdapterID>();
}

}  // namespace

// ---------------------------------------------------------------------------
// Adapter

CDirect3D9Adapter::CDirect3D9Adapter(const CDirectXAdapterIDPtr& adapterID,
                                     const CDirect3D9LibraryPtr& library, D3DDEVTYPE deviceType)
    : mLibrary(library), mAdapterID(adapterID), mDeviceType(deviceType) {
  std::memset(&mCaps, 0, sizeof(mCaps));
  std::memset(&mDisplayMode, 0, sizeof(mDisplayMode));
  std::memset(&mIdentifier, 0, sizeof(mIdentifier));
  const CRelayLoggerPtr logger = library != nullptr ? library->GetLogger() : nullptr;

  HRESULT hr = S_OK;
  if (adapterID == nullptr || library == nullptr) {
    hr = E_POINTER;
  } else if (SUCCEEDED(library->CreateD3D9Ex(kDirect3D9SDKVersion, &mDirect3D9Ex)) &&
             mDirect3D9Ex != nullptr) {
    mDirect3D9 = mDirect3D9Ex;  // one reference, held through both fields
  } else {
    // This has to be null after the fallback: later code reads it as the sign of which interface
    // is in use and which of the ID's two adapter numbers applies.
    mDirect3D9Ex = nullptr;
    mDirect3D9 = library->CreateD3D9(kDirect3D9SDKVersion);
    if (mDirect3D9 == nullptr) {
      LogPrintf(logger, kAdapterFunction, kLogError, "Cannot create D3D9 object from library.");
      hr = E_HANDLE;
    }
  }

  if (SUCCEEDED(hr)) {
    const uint32_t ordinal = mDirect3D9Ex != nullptr
                                 ? adapterID->GetCurrentD3D9ExAdapterNumber(mDirect3D9Ex)
                                 : adapterID->GetCurrentD3D9AdapterNumber(mDirect3D9);
    if (ordinal == kNoD3D9AdapterNumber) {
      LogPrintf(logger, kAdapterFunction, kLogError,
                "Cannot create D3D9 adapter, invalid adapter ID.");
      hr = E_FAIL;
    } else if (FAILED(hr = mDirect3D9->GetDeviceCaps(ordinal, deviceType, &mCaps))) {
      LogPrintf(logger, kAdapterFunction, kLogError, "Error %08X getting D3D9 adapter device caps.",
                Code(hr));
    } else if (FAILED(hr = mDirect3D9->GetAdapterDisplayMode(ordinal, &mDisplayMode))) {
      LogPrintf(logger, kAdapterFunction, kLogError,
                "Error %08X getting D3D9 adapter display mode.", Code(hr));
    } else if (FAILED(hr = mDirect3D9->GetAdapterIdentifier(ordinal, 0, &mIdentifier))) {
      LogPrintf(logger, kAdapterFunction, kLogError, "Error %08X getting D3D9 adapter identifier.",
                Code(hr));
    } else {
      const D3DADAPTER_IDENTIFIER9& id = mIdentifier;
      // The version packs four 16-bit parts into two 32-bit halves: HighPart 0x001E0000 and
      // LowPart 0x000E03F3 print as 30.0.14.1011.
      const uint32_t high = static_cast<uint32_t>(id.DriverVersion.HighPart);
      const uint32_t low = id.DriverVersion.LowPart;
      LogPrintf(logger, kAdapterFunction, kLogInfo, "Direct3D Adapter: %s", id.Description);
      LogPrintf(logger, kAdapterFunction, kLogInfo,
                "    HWID  : VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X",
                static_cast<uint32_t>(id.VendorId), static_cast<uint32_t>(id.DeviceId),
                static_cast<uint32_t>(id.SubSysId), static_cast<uint32_t>(id.Revision));
      LogPrintf(logger, kAdapterFunction, kLogInfo, "    Name  : %s ", id.DeviceName);
      LogPrintf(logger, kAdapterFunction, kLogInfo, "    Driver: %s (version %d.%d.%d.%d)",
                id.Driver, static_cast<int32_t>(high >> 16), static_cast<int32_t>(high & 0xFFFF),
                static_cast<int32_t>(low >> 16), static_cast<int32_t>(low & 0xFFFF));
      return;
    }
    // Success has returned above, so only failures get here. If the constructor throws, the
    // destructor does not run, hence the Release at this point; one is enough, as both fields
    // share a single reference.
    mDirect3D9->Release();
    mDirect3D9 = nullptr;
    mDirect3D9Ex = nullptr;
  }
  LogPrintf(logger, kAdapterFunction, kLogError, "Error %08X creating D3D9 adapter.", Code(hr));
  ThrowIfFailed(hr);
}

CDirect3D9Adapter::~CDirect3D9Adapter() {
  if (mDirect3D9 != nullptr) mDirect3D9->Release();
}

// Asks in turn the adapter ID, the vendor ID, the description text and the driver's file name, and
// stops at the first that gives a known maker. The file name is the last resort: a driver called
// igdumd64.dll starts with "ig" and gives Intel.
CAbstractGPUManufacturer CDirect3D9Adapter::GetManufacturer() {
  if (mAdapterID != nullptr) {
    const CAbstractGPUManufacturer known = mAdapterID->GetManufacturer();
    if (known != kGPUManufacturerUnknown) return known;
  }
  CAbstractGPUManufacturer found = GPUManufacturerFromVendorID(mIdentifier.VendorId);
  if (found != kGPUManufacturerUnknown) return found;
  found = GPUManufacturerFromName(mIdentifier.Description, kGPUManufacturerUnknown);
  if (found != kGPUManufacturerUnknown) return found;
  if (StartsWithNoCase(mIdentifier.Driver, "ig")) return kGPUManufacturerIntel;
  if (StartsWithNoCase(mIdentifier.Driver, "ati")) return kGPUManufacturerAMD;
  if (StartsWithNoCase(mIdentifier.Driver, "nv")) return kGPUManufacturerNVIDIA;
  return kGPUManufacturerUnknown;
}

bool CDirect3D9Adapter::PrintName(CStringBuilder& text) {
  if (mAdapterID != nullptr) {
    // An ID that writes part of a name and then fails must leave no trace before the description
    // is tried: with 9 characters in text before the call and 13 after it, Truncate(9) removes the
    // 4.
    const int32_t before = text.GetLength();
    if (mAdapterID->PrintName(text) && text.GetLength() > before) return true;
    text.Truncate(before);
  }
  if (mIdentifier.Description[0] == '\0') return false;
  text << mIdentifier.Description;
  return true;
}

CAbstractAdapterIDPtr CDirect3D9Adapter::GetAdapterID() { return mAdapterID; }

// ---------------------------------------------------------------------------
// Device

CDirect3D9Device::CDirect3D9Device(const CDirect3D9AdapterPtr& adapter,
                                   const CDirectXSupportWindowPtr& supportWindow, int32_t width,
                                   int32_t height, int32_t backBufferCount,
                                   const CRelayLoggerPtr& logger)
    : CAbstractFrameDevice(PickLogger(logger, adapter, nullptr), kDefaultMarkerCheckInterval),
      mAdapterID(AdapterIDOf(adapter)),
      mAdapter(adapter),
      mMarkerPool(new CDirect3D9FrameCompletionMarkerStore(nullptr, GetLogger())) {
  const HWND window = supportWindow != nullptr ? supportWindow->GetWindow() : nullptr;
  std::memset(&mPresentParameters, 0, sizeof(mPresentParameters));
  mPresentParameters.BackBufferWidth = static_cast<UINT>(width);
  mPresentParameters.BackBufferHeight = static_cast<UINT>(height);
  mPresentParameters.BackBufferFormat =
      adapter != nullptr ? adapter->GetDisplayMode().Format : D3DFMT_UNKNOWN;
  mPresentParameters.BackBufferCount = static_cast<UINT>(backBufferCount);
  mPresentParameters.MultiSampleType = D3DMULTISAMPLE_NONE;
  mPresentParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  mPresentParameters.hDeviceWindow = window;
  mPresentParameters.Windowed = TRUE;
  mPresentParameters.EnableAutoDepthStencil = FALSE;
  mPresentParameters.Flags = D3DPRESENTFLAG_VIDEO;
  mPresentParameters.FullScreen_RefreshRateInHz = 0;
  mPresentParameters.PresentationInterval = D3DPRESENT_INTERVAL_ONE;

  // D3DCREATE_MULTITHREADED lets several threads call the device. Without D3DCREATE_FPU_PRESERVE,
  // Direct3D 9 may switch the calling thread's x87 unit to single precision and change the results
  // of unrelated double arithmetic.
  constexpr DWORD kBehaviour =
      D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
  const bool ex = adapter != nullptr && adapter->GetDirect3D9Ex() != nullptr;
  // Stays E_FAIL when the adapter has no DirectX ID or the ID has no ordinal on this Direct3D
  // object, so both cases reach the error branch without a creation call.
  HRESULT hr = E_FAIL;
  if (adapter == nullptr) {
    hr = E_POINTER;
  } else if (mAdapterID != nullptr) {
    if (ex) {
      const uint32_t ordinal = mAdapterID->GetCurrentD3D9ExAdapterNumber(adapter->GetDirect3D9Ex());
      if (ordinal != kNoD3D9AdapterNumber) {
        hr = adapter->GetDirect3D9Ex()->CreateDeviceEx(ordinal, adapter->GetDeviceType(), window,
                                                       kBehaviour, &mPresentParameters, nullptr,
                                                       &mDevice9Ex);
        if (SUCCEEDED(hr)) mDevice = mDevice9Ex;
      }
    } else {
      const uint32_t ordinal = mAdapterID->GetCurrentD3D9AdapterNumber(adapter->GetDirect3D9());
      if (ordinal != kNoD3D9AdapterNumber) {
        hr = adapter->GetDirect3D9()->CreateDevice(ordinal, adapter->GetDeviceType(), window,
                                                   kBehaviour, &mPresentParameters, &mDevice);
      }
    }
  }
  if (FAILED(hr) || mDevice == nullptr) {
    if (SUCCEEDED(hr)) hr = E_FAIL;  // a runtime that answered success without a device
    mDevice = nullptr;
    mDevice9Ex = nullptr;
    LogPrintf(GetLogger(), kDeviceFunction, kLogError, "Error %08X creating D3D%s device.",
              Code(hr), ex ? "9Ex" : "9");
    ThrowIfFailed(hr);
  }
}

// Wraps a device made elsewhere and takes exactly one reference of its own: QueryInterface adds it
// when the Ex interface exists, AddRef does so otherwise. The caller keeps its own reference. A
// device without 9Ex still works, so its absence is only a warning.
CDirect3D9Device::CDirect3D9Device(IDirect3DDevice9* device, const CDirectXAdapterIDPtr& adapterID,
                                   const CDirect3D9AdapterPtr& adapter,
                                   const CRelayLoggerPtr& logger)
    : CAbstractFrameDevice(PickLogger(logger, adapter, adapterID), kDefaultMarkerCheckInterval),
      mDevice(device),
      mAdapterID(adapterID != nullptr ? adapterID : AdapterIDOf(adapter)),
      mAdapter(adapter),
      mMarkerPool(new CDirect3D9FrameCompletionMarkerStore(nullptr, GetLogger())) {
  std::memset(&mPresentParameters, 0, sizeof(mPresentParameters));
  if (device == nullptr) {
    ThrowIfFailed(E_POINTER);
    return;
  }
  const HRESULT hr = device->QueryInterface(__uuidof(IDirect3DDevice9Ex),
                                            reinterpret_cast<void**>(&mDevice9Ex));
  if (FAILED(hr) || mDevice9Ex == nullptr) {
    mDevice9Ex = nullptr;
    LogPrintf(GetLogger(), kDeviceFunction, kLogWarning,
              "D3D9Ex is apparently not supported on this system (%08X).", Code(hr));
    device->AddRef();
  }
  FinishWrapping();
}

CDirect3D9Device::CDirect3D9Device(IDirect3DDevice9Ex* device,
                                   const CDirectXAdapterIDPtr& adapterID,
                                   const CDirect3D9AdapterPtr& adapter,
                                   const CRelayLoggerPtr& logger)
    : CAbstractFrameDevice(PickLogger(logger, adapter, adapterID), kDefaultMarkerCheckInterval),
      mDevice(device),
      mDevice9Ex(device),
      mAdapterID(adapterID != nullptr ? adapterID : AdapterIDOf(adapter)),
      mAdapter(adapter),
      mMarkerPool(new CDirect3D9FrameCompletionMarkerStore(nullptr, GetLogger())) {
  std::memset(&mPresentParameters, 0, sizeof(mPresentParameters));
  if (device == nullptr) {
    ThrowIfFailed(E_POINTER);
    return;
  }
  device->AddRef();
  FinishWrapping();
}

// Last step of both wrapping constructors; mDevice must be set. The present parameters are read
// back from the first swap chain, because the wrapper did not choose them. A failure here leaves
// them zero and is only logged.
void CDirect3D9Device::FinishWrapping() {
  IDirect3DSwapChain9* swapChain = nullptr;
  HRESULT hr = mDevice->GetSwapChain(0, &swapChain);
  if (SUCCEEDED(hr)) {
    hr = swapChain->GetPresentParameters(&mPresentParameters);
    swapChain->Release();
  }
  if (FAILED(hr)) {
    std::memset(&mPresentParameters, 0, sizeof(mPresentParameters));
    LogPrintf(GetLogger(), kDeviceFunction, kLogError, "Error %08X retrieving swap chain.",
              Code(hr));
  }
  // The adapter's LUID comes from 9Ex only, so a plain device wrapped without an ID stays without
  // one, and CanServeSpec then turns down a spec that names an adapter.
  if (mAdapterID == nullptr && mDevice9Ex != nullptr)
    mAdapterID = RetrieveAdapterID(mDevice9Ex, GetLogger());
}

CDirect3D9Device::~CDirect3D9Device() {
  // The device holds one reference however it was built, even when both fields are set, so exactly
  // one of them is released.
  if (mDevice9Ex != nullptr) {
    mDevice9Ex->Release();
  } else if (mDevice != nullptr) {
    mDevice->Release();
  }
}

CAbstractFrameType CDirect3D9Device::GetFrameType() const { return kFrameTypeDirect3D9; }

CAbstractAdapterIDPtr CDirect3D9Device::GetAdapterID() const { return mAdapterID; }

// The pointer is lent: no reference is added, so the caller must hold this device while using it.
const void* CDirect3D9Device::GetAPISpecificID() const {
  if (mDevice9Ex != nullptr) return mDevice9Ex;
  return mDevice;
}

// Type, subtype and adapter must each be open or match. A spec without an adapter passes that part
// on any device, but a named adapter needs an ID on this side as well; without one the answer is
// no.
bool CDirect3D9Device::CanServeSpec(const CAbstractFrameSpec& spec) const {
  const CAbstractFrameType type = spec.GetFrameType();
  if (type != kFrameTypeAny && type != kFrameTypeDirect3D9) return false;
  const CAbstractFrameSubtype subtype = spec.GetSubtype();
  if (subtype != kFrameSubtypeAny && subtype != kFrameSubtypeDefault &&
      subtype != kFrameSubtypeD3D9UnsharedTexture)
    return false;
  const CAbstractAdapterIDPtr& wanted = spec.GetAdapterID();
  if (wanted == nullptr) return true;
  return mAdapterID != nullptr && wanted->IsSameAdapter(mAdapterID.Get());
}

CAbstractFrameDeviceModulePtr CDirect3D9Device::AttemptToMakeNewModule(
    const CAbstractFrameDeviceModuleParsPtr& pars, uint32_t flags) {
  // The top byte of the key tells the kind of module; other kinds are not made here and give null.
  if (pars == nullptr || pars->GetKey() >> 56 != kQueryModuleKind) return nullptr;
  CDirect3D9QueryPtr query;
  CDirect3D9QueryCreator::New(query, this, pars);  // a failed query is no module
  return query;
}

// Builds the key that AttemptToMakeNewModule and the CDirect3D9Query constructor take apart, so a
// change of its layout concerns all of them. The result can be null, and callers have to check it.
CDirect3D9QueryPtr CDirect3D9Device::GetQuery(D3DQUERYTYPE queryType, uint32_t miscFlags,
                                              uint32_t cacheFlags) {
  CAbstractFrameDeviceModuleParsPtr pars;
  const char* name = kQueryModuleName;
  const uint64_t key = MakeQueryModuleKey(static_cast<uint32_t>(queryType), miscFlags);
  if (SafeNew(pars, name, key) != kResultSuccess) return nullptr;
  // The unshared flag goes with every request: a query carries a single begin and end state, which
  // two users at once would upset.
  const CAbstractFrameDeviceModulePtr module =
      GetDeviceModule(pars, cacheFlags | kDeviceModuleUnshared);
  return SignatureDynamicCast<CDirect3D9Query>(module);
}

// The event goes into the command stream behind the work submitted so far, so the call belongs
// after the drawing or copy that it is to mark. out is written only on success.
UlqResult CDirect3D9Device::IssueCompletionMarker(CAbstractFrameCompletionMarkerPtr& out,
                                                  const CAbstractFrameDevicePtr& target) {
  const CDirect3D9FrameCompletionMarkerPtr marker = mMarkerPool->Take(true);
  if (marker == nullptr) return kResultOutOfMemory;
  marker->SetQuery(GetQuery(D3DQUERYTYPE_EVENT, 0, 0));
  const CDirect3D9QueryPtr& query = marker->GetQuery();
  // This has to be an error: CheckCompletionLocked takes a marker without a query for a finished
  // one, and nobody would wait for the work.
  if (query == nullptr) return kResultOutOfMemory;
  {
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(this));
    query->Begin();  // nothing for an event query, kept for its state
    query->End();
  }
  out = marker;
  return kResultSuccess;
}

// Fills a DXGI description with what 9Ex can tell: the hardware IDs and the LUID. The rest, such
// as the memory sizes, stays zero. The chain stops at the first failing call and hr keeps its
// code; whatever interfaces were obtained by then are released below.
CDirectXAdapterIDPtr CDirect3D9Device::RetrieveAdapterID(IDirect3DDevice9Ex* device,
                                                         const CRelayLoggerPtr& logger) {
  HRESULT hr = E_POINTER;
  CDirectXAdapterIDPtr adapterID;
  IDirect3D9* d3d9 = nullptr;
  IDirect3D9Ex* d3d9ex = nullptr;
  D3DDEVICE_CREATION_PARAMETERS creation{};
  D3DADAPTER_IDENTIFIER9 identifier{};
  DXGI_ADAPTER_DESC description;
  // Holds for 64-bit builds: 256 bytes of name, 16 of IDs, three 8-byte sizes and an 8-byte LUID
  // make 304. With 4-byte sizes the sum is 292 and the build stops.
  static_assert(sizeof(description) == 304);
  std::memset(&description, 0, sizeof(description));
  if (device != nullptr && SUCCEEDED(hr = device->GetCreationParameters(&creation)) &&
      SUCCEEDED(hr = device->GetDirect3D(&d3d9)) &&
      SUCCEEDED(hr = d3d9->QueryInterface(__uuidof(IDirect3D9Ex),
                                          reinterpret_cast<void**>(&d3d9ex))) &&
      SUCCEEDED(hr = d3d9ex->GetAdapterIdentifier(creation.AdapterOrdinal, 0, &identifier)) &&
      SUCCEEDED(hr = d3d9ex->GetAdapterLUID(creation.AdapterOrdinal, &description.AdapterLuid))) {
    description.VendorId = identifier.VendorId;
    description.DeviceId = identifier.DeviceId;
    description.SubSysId = identifier.SubSysId;
    description.Revision = identifier.Revision;
    hr = CDirectXAdapterIDUnnamedCreator::New(adapterID, kGPUManufacturerUnknown, "<UnnamedGPU>",
                                                 description, logger);
  }
  if (d3d9ex != nullptr) d3d9ex->Release();
  if (d3d9 != nullptr) d3d9->Release();
  if (FAILED(hr) || adapterID == nullptr) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Error %08X retrieving D3D9 adapter ID.",
              Code(hr));
    return nullptr;
  }
  return adapterID;
}

// ---------------------------------------------------------------------------
// Query

CDirect3D9Query::CDirect3D9Query(CDirect3D9Device* device,
                                 const CAbstractFrameDeviceModuleParsPtr& pars)
    : CAbstractFrameDeviceModule(device, pars),
      mType(pars != nullptr ? static_cast<D3DQUERYTYPE>((pars->GetKey() >> 32) & 0xFFFFFF)
                            : D3DQUERYTYPE_EVENT) {
  // mType was taken from bits 32 to 55 of the key, with the mask dropping the module kind above
  // them: a key with 8 there asks for D3DQUERYTYPE_EVENT.
  if (device == nullptr || pars == nullptr || device->GetDevice() == nullptr)
    ThrowIfFailed(E_POINTER);
  ThrowIfFailed(device->GetDevice()->CreateQuery(mType, &mQuery));
}

CDirect3D9Query::~CDirect3D9Query() {
  if (mQuery != nullptr) mQuery->Release();
}

void CDirect3D9Query::Begin() {
  // An ended query that was never read is issued anew: its pending answer
  // belongs to work the new user does not wait for.
  if (mState == kBegun) return;
  // Event and timestamp queries have no begin in Direct3D 9, only an end. The state moves on all
  // the same, since End does nothing unless Begin came first.
  if (mType != D3DQUERYTYPE_EVENT && mType != D3DQUERYTYPE_TIMESTAMP) mQuery->Issue(D3DISSUE_BEGIN);
  mState = kBegun;
}

void CDirect3D9Query::End() {
  if (mState != kBegun) return;
  mQuery->Issue(D3DISSUE_END);
  mState = kEnded;
}

// S_FALSE means that the answer is not there yet: the state stays kEnded and the caller can ask
// again. A result or an error ends the round, and a further call before a new Begin and End gives
// E_UNEXPECTED.
HRESULT CDirect3D9Query::GetData(uint32_t size, void* data, uint32_t flags) {
  if (mState != kEnded) return E_UNEXPECTED;
  const HRESULT hr = mQuery->GetData(data, size, flags);
  if (hr != S_FALSE) mState = kIdle;
  return hr;
}

// ---------------------------------------------------------------------------
// Completion marker

CDirect3D9FrameCompletionMarker::CDirect3D9FrameCompletionMarker(
    const CRecycledCountedObjectStorePtr& store, const CRelayLoggerPtr& logger)
    : CAbstractFrameCompletionMarker(store), mLogger(logger) {}

CDirect3D9FrameCompletionMarker::~CDirect3D9FrameCompletionMarker() = default;

bool CDirect3D9FrameCompletionMarker::PrepareToRecycle() {
  // The query is given up here, so a marker at rest in the pool holds none; IssueCompletionMarker
  // sets a new one at the next use.
  mQuery.Clear();
  return CAbstractFrameCompletionMarker::PrepareToRecycle();
}

bool CDirect3D9FrameCompletionMarker::NeedsContextForCheck() { return true; }

bool CDirect3D9FrameCompletionMarker::IsCheckThrottled() { return true; }

// Does not look at the query. The real test is CheckCompletionLocked, which needs the context
// guard because its GetData call flushes the command buffer.
bool CDirect3D9FrameCompletionMarker::CheckCompletion(CAbstractFrameDevice* device) { return true; }

bool CDirect3D9FrameCompletionMarker::CheckCompletionLocked(CDeviceContextGuard& guard) {
  // No query means that nothing is left to wait for: either none was set, or an earlier check has
  // seen the end and cleared it.
  if (mQuery == nullptr) return true;
  // Only the return code counts: S_OK says that the GPU has passed the event, and the value of
  // data is not read.
  uint32_t data = 0;
  // Without the flush, a driver may keep the end of the query in its command
  // buffer and answer "not yet" for as long as nothing else is submitted.
  const HRESULT hr = mQuery->GetData(sizeof(data), &data, D3DGETDATA_FLUSH);
  if (hr == S_FALSE) return false;
  // An error is logged and then counts as complete. GetData has already left the ended state, so
  // asking again could only return E_UNEXPECTED, and a waiter would never finish.
  if (hr != S_OK) {
    CLogLine(mLogger, kLogError, kCheckFunction)
        << "Error " << static_cast<int32_t>(hr) << " (" << ResultName(static_cast<UlqResult>(hr))
        << ") querying completion.";
  }
  mQuery.Clear();
  return true;
}
