#include "frames/directx/direct3d11_device.h"

#include <d3d11sdklayers.h>
#include <dxgi1_2.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

#include "base/objects/signature_id.h"
#include "frames/abstract_frame_spec.h"
#include "frames/directx/directx_signatures.h"

#undef GetClassName

namespace {

// The fence starts at this value, so signals begin one above it: a marker
// must never carry a value the fence already has.
constexpr uint64_t kInitialFenceValue = 1;

constexpr D3D_FEATURE_LEVEL kFeatureLevels[] = {
    D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};

// "Error <signed code> (<name>) <closing>" at level 4.
void LogFenceFallback(const CRelayLoggerPtr& logger, HRESULT hr, const char* closing) {
  CLogLine(logger, kLogWarning, TARNIX_FUNCTION_NAME)
      << "Error " << static_cast<int32_t>(hr) << " (" << ResultName(hr) << ") " << closing;
}

}  // namespace

// ---------------------------------------------------------------------------
// Completion markers

CDirect3D11FrameCompletionMarker::CDirect3D11FrameCompletionMarker(
    const CRecycledCountedObjectStorePtr& store, const CRelayLoggerPtr& logger)
    : CAbstractFrameCompletionMarker(store), mLogger(logger) {}

CDirect3D11FrameCompletionMarker::~CDirect3D11FrameCompletionMarker() {
  mQuery.Clear();
  mLogger.Clear();
}

bool CDirect3D11FrameCompletionMarker::PrepareToRecycle() {
  mQuery.Clear();
  mFenceValue = 0;
  return CAbstractFrameCompletionMarker::PrepareToRecycle();
}

bool CDirect3D11FrameCompletionMarker::NeedsContextForCheck() { return mFenceValue == 0; }

bool CDirect3D11FrameCompletionMarker::IsCheckThrottled() { return mFenceValue == 0; }

bool CDirect3D11FrameCompletionMarker::CheckCompletion(CAbstractFrameDevice* device) {
  auto* d3d11 = dynamic_cast<CDirect3D11Device*>(device);
  if (d3d11 == nullptr || d3d11->GetFence() == nullptr) return true;
  const uint64_t completed = d3d11->GetFence()->GetCompletedValue();
  // 0 is no value of this fence: the device is gone or the reading broken,
  // and a marker that cannot complete would hold its frames for ever.
  if (completed == 0) return true;
  return completed >= mFenceValue;
}

bool CDirect3D11FrameCompletionMarker::CheckCompletionLocked(CDeviceContextGuard& guard) {
  if (mQuery == nullptr) return true;
  uint32_t data = 0;
  const HRESULT hr = mQuery->GetData32(&data, 0);
  if (hr == S_FALSE) return false;
  if (hr != S_OK) {
    CLogLine(mLogger, kLogError, TARNIX_FUNCTION_NAME)
        << "Error " << static_cast<int32_t>(hr) << " (" << ResultName(hr) << ") querying completion.";
  }
  mQuery.Clear();
  return true;
}

// ---------------------------------------------------------------------------
// Device

CRelayLoggerPtr CDirect3D11Device::PickLogger(const CRelayLoggerPtr& logger,
                                              const CAbstractAdapterIDPtr& adapterID,
                                              const CDirect3D11LibraryPtr& library,
                                              const CDXGILibraryPtr& dxgi) {
  if (logger != nullptr) return logger;
  if (adapterID != nullptr && adapterID->GetLogger() != nullptr) return adapterID->GetLogger();
  if (library != nullptr && library->GetLogger() != nullptr) return library->GetLogger();
  if (dxgi != nullptr && dxgi->GetLogger() != nullptr) return dxgi->GetLogger();
  return GetGlobalLogger();
}

CDirect3D11Device::CDirect3D11Device(const CDirect3D11LibraryPtr& library,
                                     const CAbstractAdapterIDPtr& adapterID,
                                     const CDXGILibraryPtr& dxgi, const CRelayLoggerPtr& logger)
    : CAbstractFrameDevice(PickLogger(logger, adapterID, library, dxgi),
                           kDefaultMarkerCheckInterval),
      mAdapterID(adapterID) {
  // Markers log on the device's logger: a query error must reach someone.
  mMarkerPool = new CDirect3D11FrameCompletionMarkerStore(CRecycledCountedObjectStorePtr(),
                                                          GetLogger());
  HRESULT hr = S_OK;
  const CDirectXAdapterIDPtr adapter = SignatureDynamicCast<CDirectXAdapterID>(adapterID);
  if (adapter == nullptr || library == nullptr || dxgi == nullptr) hr = E_FAIL;

  TComPtr<IDXGIFactory> factory;
  if (SUCCEEDED(hr)) hr = dxgi->CreateFactory(__uuidof(IDXGIFactory), factory.PutVoid());
  TComPtr<IDXGIAdapter> dxgiAdapter;
  if (SUCCEEDED(hr)) {
    dxgiAdapter.Reset(adapter->GetDXGIAdapter(factory.Get(), nullptr));
    factory.Reset();
    if (dxgiAdapter == nullptr) hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) {
    D3D_FEATURE_LEVEL level{};
    hr = library->CreateDevice(dxgiAdapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                               D3D11_CREATE_DEVICE_BGRA_SUPPORT, kFeatureLevels,
                               static_cast<UINT>(std::size(kFeatureLevels)), D3D11_SDK_VERSION,
                               mDevice.Put(), &level, mContext.Put());
    dxgiAdapter.Reset();
  }
  if (FAILED(hr)) {
    LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogError, "Error %08X creating D3D11 device.",
              static_cast<uint32_t>(hr));
    mContext.Reset();
    mDevice.Reset();
    ThrowIfFailed(hr);
    return;  // throwing disabled: a device without interfaces
  }
  SetUpFence();
}

CDirect3D11Device::CDirect3D11Device(ID3D11Device* device, const CAbstractAdapterIDPtr& adapterID,
                                     const CRelayLoggerPtr& logger)
    : CAbstractFrameDevice(PickLogger(logger, adapterID, nullptr, nullptr),
                           kDefaultMarkerCheckInterval),
      mAdapterID(adapterID) {
  mMarkerPool = new CDirect3D11FrameCompletionMarkerStore(CRecycledCountedObjectStorePtr(),
                                                          GetLogger());
  if (device == nullptr) return;
  device->AddRef();
  mDevice.Reset(device);
  if (mAdapterID == nullptr) mAdapterID = RetrieveAdapterID(device, GetLogger());
  mDevice->GetImmediateContext(mContext.Put());
  SetUpFence();
}

void CDirect3D11Device::SetUpFence() {
  if (mContext == nullptr ||
      FAILED(mContext->QueryInterface(__uuidof(ID3D11DeviceContext4), mContext4.PutVoid()))) {
    mContext4.Detach();  // a failed query may leave anything in its out-parameter
    return;
  }
  if (SUCCEEDED(MakeFence(&mFence, &mFenceHandle, mFenceName, mDevice.Get(), GetLogger(), true))) {
    mLastFenceValue = kInitialFenceValue;
  }
}

CDirect3D11Device::~CDirect3D11Device() {
  // Pending markers hold queries of this device: they go first.
  AbandonCompletionMarkers();
  mContext4.Reset();
  mContext.Reset();
  mDevice.Reset();
  mMarkerPool.Clear();
  mAdapterID.Clear();
  ReleaseFence(mFence, mFenceHandle);
  mFence = nullptr;
  mFenceHandle = nullptr;
}

CAbstractFrameType CDirect3D11Device::GetFrameType() const { return kFrameTypeDirect3D11; }

CAbstractAdapterIDPtr CDirect3D11Device::GetAdapterID() const { return mAdapterID; }

const void* CDirect3D11Device::GetAPISpecificID() const { return mDevice.Get(); }

bool CDirect3D11Device::CanServeSpec(const CAbstractFrameSpec& spec) const {
  if (spec.GetFrameType() != kFrameTypeAny && spec.GetFrameType() != kFrameTypeDirect3D11)
    return false;
  const CAbstractFrameSubtype subtype = spec.GetSubtype();
  if (subtype != kFrameSubtypeAny && subtype != kFrameSubtypeDefault &&
      subtype != kFrameSubtypeD3D11VideoDecoder)
    return false;
  const CAbstractAdapterIDPtr& wanted = spec.GetAdapterID();
  if (wanted == nullptr) return true;
  return mAdapterID != nullptr && wanted->IsSameAdapter(mAdapterID.Get());
}

CAbstractFrameDeviceModulePtr CDirect3D11Device::AttemptToMakeNewModule(
    const CAbstractFrameDeviceModuleParsPtr& pars, uint32_t flags) {
  if (pars == nullptr) return CAbstractFrameDeviceModulePtr();
  // Failed constructions have logged their reason; the cache keeps nothing,
  // so the next request tries again.
  switch (D3D11ModuleKind(pars->GetKey())) {
    case D3D11ModuleKind(kD3D11ModuleQuery): {
      CDirect3D11QueryPtr query;
      if (CDirect3D11QueryCreator::New(query, this, pars) != kResultSuccess)
        return CAbstractFrameDeviceModulePtr();
      return query;
    }
    case D3D11ModuleKind(kD3D11ModuleComputeShader): {
      CDirect3D11ShaderModuleParsPtr shaderPars(
          dynamic_cast<CDirect3D11ShaderModulePars*>(pars.Get()));
      CDirect3D11ComputeShaderPtr shader;
      if (shaderPars == nullptr ||
          CDirect3D11ComputeShaderCreator::New(shader, this, shaderPars) != kResultSuccess)
        return CAbstractFrameDeviceModulePtr();
      return shader;
    }
    case D3D11ModuleKind(kD3D11ModuleRenderShaders): {
      CDirect3D11ShaderModuleParsPtr shaderPars(
          dynamic_cast<CDirect3D11ShaderModulePars*>(pars.Get()));
      CDirect3D11RenderShadersPtr shaders;
      if (shaderPars == nullptr ||
          CDirect3D11RenderShadersCreator::New(shaders, this, shaderPars) != kResultSuccess)
        return CAbstractFrameDeviceModulePtr();
      return shaders;
    }
    case D3D11ModuleKind(kD3D11ModuleCommonTransform): {
      CDirect3D11CommonTransformPtr transform;
      if (CDirect3D11CommonTransformCreator::New(transform, this, pars) != kResultSuccess) {
        return CAbstractFrameDeviceModulePtr();
      }
      return transform;
    }
    default:
      return CAbstractFrameDeviceModulePtr();
  }
}

CDirect3D11QueryPtr CDirect3D11Device::GetQuery(D3D11_QUERY type, uint32_t miscFlags,
                                                uint32_t cacheFlags) {
  const CAbstractFrameDeviceModuleParsPtr pars(new (std::nothrow) CAbstractFrameDeviceModulePars(
      kD3D11ModuleQueryName, D3D11QueryModuleKey(type, miscFlags)));
  if (pars == nullptr) return CDirect3D11QueryPtr();
  const CAbstractFrameDeviceModulePtr module = GetDeviceModule(pars, cacheFlags | kDeviceModuleUnshared);
  return SignatureDynamicCast<CDirect3D11Query>(module);
}

namespace {

// The cached module of a shader identity in the form of compute, as its
// class; empty when none.
template <class Module>
CCountedPtr<Module> GetShaderModule(CDirect3D11Device& device, bool compute,
                                    const CDirect3D11ConversionShaderPars& shaderPars,
                                    uint32_t cacheFlags) {
  CDirect3D11ConversionShaderPars formed = shaderPars;
  formed.mCompute = compute;
  const CAbstractFrameDeviceModuleParsPtr pars(new (std::nothrow) CDirect3D11ShaderModulePars(
      compute ? kD3D11ModuleComputeShaderName : kD3D11ModuleRenderShadersName,
      compute ? kD3D11ModuleComputeShader : kD3D11ModuleRenderShaders, formed));
  if (pars == nullptr) return CCountedPtr<Module>();
  const CAbstractFrameDeviceModulePtr module = device.GetDeviceModule(pars, cacheFlags);
  return SignatureDynamicCast<Module>(module);
}

// The identity of the arguments, or false when they give no shader.
bool MakeShaderPars(CDirect3D11ConversionShaderPars& out, bool compute,
                    const CImageFormat& outputFormat, int32_t outputPlane, int32_t inputLayout,
                    const CImageFormat& inputFormat, bool sampling, bool applyColorTransform,
                    int32_t writeMode) {
  try {
    out = CDirect3D11ConversionShaderPars(compute, outputFormat, outputPlane, inputLayout,
                                          inputFormat, sampling, applyColorTransform, writeMode);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

CDirect3D11ComputeShaderPtr CDirect3D11Device::GetComputeShader(
    const CImageFormat& outputFormat, int32_t outputPlane, int32_t inputLayout,
    const CImageFormat& inputFormat, bool sampling, bool applyColorTransform, int32_t writeMode,
    uint32_t cacheFlags) {
  CDirect3D11ConversionShaderPars shaderPars;
  return MakeShaderPars(shaderPars, true, outputFormat, outputPlane, inputLayout, inputFormat,
                        sampling, applyColorTransform, writeMode)
             ? GetComputeShader(shaderPars, cacheFlags)
             : CDirect3D11ComputeShaderPtr();
}

CDirect3D11ComputeShaderPtr CDirect3D11Device::GetComputeShader(
    const CDirect3D11ConversionShaderPars& shaderPars, uint32_t cacheFlags) {
  return GetShaderModule<CDirect3D11ComputeShader>(*this, true, shaderPars, cacheFlags);
}

CDirect3D11RenderShadersPtr CDirect3D11Device::GetRenderShaders(
    const CImageFormat& outputFormat, int32_t outputPlane, int32_t inputLayout,
    const CImageFormat& inputFormat, bool sampling, bool applyColorTransform, int32_t writeMode,
    uint32_t cacheFlags) {
  CDirect3D11ConversionShaderPars shaderPars;
  return MakeShaderPars(shaderPars, false, outputFormat, outputPlane, inputLayout, inputFormat,
                        sampling, applyColorTransform, writeMode)
             ? GetRenderShaders(shaderPars, cacheFlags)
             : CDirect3D11RenderShadersPtr();
}

CDirect3D11RenderShadersPtr CDirect3D11Device::GetRenderShaders(
    const CDirect3D11ConversionShaderPars& shaderPars, uint32_t cacheFlags) {
  return GetShaderModule<CDirect3D11RenderShaders>(*this, false, shaderPars, cacheFlags);
}

CDirect3D11CommonTransformPtr CDirect3D11Device::GetCommonTransform(uint32_t cacheFlags) {
  const CAbstractFrameDeviceModuleParsPtr pars(new (std::nothrow) CAbstractFrameDeviceModulePars(
      kD3D11ModuleCommonTransformName, kD3D11ModuleCommonTransform));
  if (pars == nullptr) return CDirect3D11CommonTransformPtr();
  const CAbstractFrameDeviceModulePtr module = GetDeviceModule(pars, cacheFlags | kDeviceModuleUnshared);
  return CDirect3D11CommonTransformPtr(dynamic_cast<CDirect3D11CommonTransform*>(module.Get()));
}

HRESULT CDirect3D11Device::SignalNextFenceValue(uint64_t* value) {
  CDeviceContextGuard guard{CAbstractFrameDevicePtr(this)};
  const uint64_t next = mLastFenceValue + 1;
  const HRESULT hr = mContext4->Signal(mFence, next);
  // The value is used up even when the signal failed: a later signal must
  // not reuse a value that might have been queued.
  mLastFenceValue = next;
  if (SUCCEEDED(hr)) *value = next;
  return hr;
}

HRESULT CDirect3D11Device::WaitOnDevice(CDirect3D11Device& waiting, uint64_t value) {
  TComPtr<ID3D11Device5> device5;
  HRESULT hr = waiting.mDevice->QueryInterface(__uuidof(ID3D11Device5), device5.PutVoid());
  if (FAILED(hr)) return hr;
  TComPtr<ID3D11Fence> opened;
  hr = device5->OpenSharedFence(mFenceHandle, __uuidof(ID3D11Fence), opened.PutVoid());
  if (SUCCEEDED(hr)) {
    CDeviceContextGuard guard{CAbstractFrameDevicePtr(&waiting)};
    hr = waiting.mContext4->Wait(opened.Get(), value);
  }
  return hr;
}

UlqResult CDirect3D11Device::IssueCompletionMarker(CAbstractFrameCompletionMarkerPtr& out,
                                                   const CAbstractFrameDevicePtr& target) {
  const CDirect3D11DevicePtr waiting = SignatureDynamicCast<CDirect3D11Device>(target);

  // Another Direct3D 11 device waits on its GPU: nothing is left to poll.
  if (mContext4 != nullptr && mFence != nullptr && waiting != nullptr &&
      waiting->mContext4 != nullptr && waiting->mDevice != nullptr) {
    uint64_t value = 0;
    HRESULT hr = SignalNextFenceValue(&value);
    if (SUCCEEDED(hr)) hr = WaitOnDevice(*waiting, value);
    if (SUCCEEDED(hr)) {
      out.Clear();
      return kResultSuccess;
    }
    LogFenceFallback(GetLogger(), hr, "setting up inter-device fence, falling back to query.");
  }

  CDirect3D11FrameCompletionMarkerPtr marker = mMarkerPool->Take(true);
  if (marker == nullptr) return kResultOutOfMemory;

  // The CPU reads the fence: only when no Direct3D 11 device waits.
  if (mContext4 != nullptr && mFence != nullptr && waiting == nullptr) {
    uint64_t value = 0;
    const HRESULT hr = SignalNextFenceValue(&value);
    if (SUCCEEDED(hr)) {
      marker->SetFenceValue(value);
    } else {
      LogFenceFallback(GetLogger(), hr, "setting up GPU-CPU fence, falling back to query.");
    }
  }

  if (marker->GetFenceValue() == 0) {
    marker->SetQuery(CDirect3D11QueryPtr());
    const CDirect3D11QueryPtr query = GetQuery(D3D11_QUERY_EVENT, 0, 0);
    if (query == nullptr) return kResultOutOfMemory;
    marker->SetQuery(query);
    CDeviceContextGuard guard{CAbstractFrameDevicePtr(this)};
    query->Begin();
    query->End();
  }
  out = marker;
  return kResultSuccess;
}

// ---------------------------------------------------------------------------
// Debug messages and swap chains

namespace {

LogLevel DebugMessageLevel(D3D11_MESSAGE_SEVERITY severity) {
  switch (severity) {
    case D3D11_MESSAGE_SEVERITY_WARNING:
      return kLogWarning;
    case D3D11_MESSAGE_SEVERITY_INFO:
      return kLogInfo;
    case D3D11_MESSAGE_SEVERITY_MESSAGE:
      return kLogVerbose;
    default:  // corruption, error and anything unknown
      return kLogError;
  }
}

const char* DebugMessageTag(D3D11_MESSAGE_CATEGORY category) {
  static constexpr const char* kTags[] = {"D3DApp",      "D3DMisc",     "D3DInit",     "D3DCleanup",
                                          "D3DCompile",  "D3DCreation", "D3DSet",      "D3DGet",
                                          "D3DResource", "D3DExecution", "D3DShader"};
  const auto index = static_cast<uint32_t>(category);
  return index < std::size(kTags) ? kTags[index] : kTags[0];
}

}  // namespace

UlqResult CDirect3D11Device::ReportDebugMessages(const CRelayLoggerPtr& logger) {
  if (mDevice == nullptr) return E_FAIL;
  TComPtr<ID3D11Debug> debug;
  HRESULT hr = mDevice->QueryInterface(__uuidof(ID3D11Debug), debug.PutVoid());
  if (FAILED(hr)) return hr;
  TComPtr<ID3D11InfoQueue> queue;
  hr = debug->QueryInterface(__uuidof(ID3D11InfoQueue), queue.PutVoid());
  if (FAILED(hr)) return hr;
  const CRelayLoggerPtr& target = logger != nullptr ? logger : GetLogger();
  const UINT64 count = queue->GetNumStoredMessages();
  for (UINT64 i = 0; i < count; ++i) {
    SIZE_T size = 0;
    hr = queue->GetMessage(i, nullptr, &size);
    if (FAILED(hr)) break;
    auto* message = static_cast<D3D11_MESSAGE*>(std::malloc(size));
    if (message == nullptr) {
      hr = E_FAIL;
      break;
    }
    hr = queue->GetMessage(i, message, &size);
    if (SUCCEEDED(hr)) {
      LogPrintf(target, DebugMessageTag(message->Category), DebugMessageLevel(message->Severity),
                "D3D11 Message %08X: %.*s", static_cast<uint32_t>(message->ID),
                static_cast<int>(message->DescriptionByteLength),
                message->pDescription != nullptr ? message->pDescription : "");
    }
    std::free(message);
    if (FAILED(hr)) break;
  }
  queue->ClearStoredMessages();
  return hr;
}

UlqResult CDirect3D11Device::MakeSwapChain(IDXGISwapChain** out, HWND window, uint32_t width,
                                           uint32_t height, DXGI_FORMAT format,
                                           uint32_t associationFlags, DXGI_USAGE bufferUsage) {
  if (out == nullptr) return E_POINTER;
  if (mDevice == nullptr) return E_FAIL;
  TComPtr<IDXGIDevice> dxgiDevice;
  TComPtr<IDXGIAdapter> adapter;
  TComPtr<IDXGIFactory1> factory;
  TComPtr<IDXGIFactory2> factory2;
  HRESULT hr = mDevice->QueryInterface(__uuidof(IDXGIDevice), dxgiDevice.PutVoid());
  if (SUCCEEDED(hr)) hr = dxgiDevice->GetAdapter(adapter.Put());
  if (SUCCEEDED(hr)) hr = adapter->GetParent(__uuidof(IDXGIFactory1), factory.PutVoid());
  if (SUCCEEDED(hr) && SUCCEEDED(factory->QueryInterface(__uuidof(IDXGIFactory2), factory2.PutVoid()))) {
    DXGI_SWAP_CHAIN_DESC1 description{};
    description.Width = width;
    description.Height = height;
    description.Format = format;
    description.Stereo = FALSE;
    description.SampleDesc.Count = 1;
    description.SampleDesc.Quality = 0;
    description.BufferUsage = bufferUsage;
    description.BufferCount = 1;
    TComPtr<IDXGISwapChain1> chain1;
    hr = factory2->CreateSwapChainForHwnd(mDevice.Get(), window, &description, nullptr, nullptr,
                                          chain1.Put());
    if (SUCCEEDED(hr)) hr = chain1->QueryInterface(__uuidof(IDXGISwapChain), reinterpret_cast<void**>(out));
  } else if (SUCCEEDED(hr)) {
    DXGI_SWAP_CHAIN_DESC description{};
    description.BufferDesc.Width = width;
    description.BufferDesc.Height = height;
    description.BufferDesc.RefreshRate.Numerator = 60;
    description.BufferDesc.RefreshRate.Denominator = 1;
    description.BufferDesc.Format = format;
    description.SampleDesc.Count = 1;
    description.SampleDesc.Quality = 0;
    description.BufferUsage = bufferUsage;
    description.BufferCount = 1;
    description.OutputWindow = window;
    description.Windowed = TRUE;
    description.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    hr = factory->CreateSwapChain(mDevice.Get(), &description, out);
  }
  if (SUCCEEDED(hr) && associationFlags != 0) hr = factory->MakeWindowAssociation(window, associationFlags);
  return hr;
}

// ---------------------------------------------------------------------------
// Static helpers

CAbstractAdapterIDPtr CDirect3D11Device::RetrieveAdapterID(ID3D11Device* device,
                                                            const CRelayLoggerPtr& logger) {
  if (device == nullptr) return CAbstractAdapterIDPtr();
  DXGI_ADAPTER_DESC description{};
  HRESULT hr = S_OK;
  {
    TComPtr<IDXGIDevice> dxgiDevice;
    TComPtr<IDXGIAdapter> adapter;
    hr = device->QueryInterface(__uuidof(IDXGIDevice), dxgiDevice.PutVoid());
    if (SUCCEEDED(hr)) hr = dxgiDevice->GetAdapter(adapter.Put());
    if (SUCCEEDED(hr)) hr = adapter->GetDesc(&description);
  }
  CDirectXAdapterIDPtr made;
  if (SUCCEEDED(hr)) {
    hr = CDirectXAdapterIDUnnamedCreator::New(made, kGPUManufacturerUnknown, "<UnnamedGPU>",
                                              description, logger);
  }
  if (FAILED(hr)) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Error %08X retrieving the adapter of a D3D11 device.",
              static_cast<uint32_t>(hr));
    return CAbstractAdapterIDPtr();
  }
  return made;
}

UlqResult CDirect3D11Device::MakeFence(ID3D11Fence** fence, HANDLE* handle, CStringBuilder& name,
                                       ID3D11Device* device, const CRelayLoggerPtr& logger,
                                       bool global) {
  *fence = nullptr;
  *handle = nullptr;
  TComPtr<ID3D11Fence> made;
  HRESULT hr = E_POINTER;
  if (device != nullptr) {
    TComPtr<ID3D11Device5> device5;
    hr = device->QueryInterface(__uuidof(ID3D11Device5), device5.PutVoid());
    if (SUCCEEDED(hr)) {
      hr = device5->CreateFence(kInitialFenceValue, D3D11_FENCE_FLAG_SHARED, __uuidof(ID3D11Fence),
                                made.PutVoid());
    }
  }
  if (SUCCEEDED(hr)) {
    const std::unique_ptr<char16_t[]> wide = MakeSharedResourceName(name, global, "D3D11Fence");
    HANDLE shared = nullptr;
    hr = wide == nullptr
             ? E_FAIL
             : made->CreateSharedHandle(nullptr, GENERIC_ALL,
                                        reinterpret_cast<const wchar_t*>(wide.get()), &shared);
    if (SUCCEEDED(hr) && shared != nullptr) {
      LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogInfo, "D3D11 fence %s successfully created.", name.GetText());
      *fence = made.Detach();
      *handle = shared;
      return kResultSuccess;
    }
    if (SUCCEEDED(hr)) hr = E_FAIL;  // no handle came back
  }
  CLogLine(logger, kLogWarning, TARNIX_FUNCTION_NAME)
      << "Failed to create D3D11 fence " << name << " with error " << static_cast<int32_t>(hr) << " ("
      << ResultName(hr) << ",) OS might be older than Win10 CE or driver support might be missing.";
  return hr;
}

void CDirect3D11Device::ReleaseFence(ID3D11Fence* fence, HANDLE handle) {
  if (fence != nullptr) fence->Release();
  if (handle != nullptr) CloseHandle(handle);
}

D3D11_VIEWPORT ViewportFromRect(const double rect[4]) {
  D3D11_VIEWPORT viewport{};
  viewport.TopLeftX = static_cast<float>(rect[0]);
  viewport.TopLeftY = static_cast<float>(rect[1]);
  viewport.Width = static_cast<float>(rect[2] - rect[0]);
  viewport.Height = static_cast<float>(rect[3] - rect[1]);
  viewport.MinDepth = 0.0f;
  viewport.MaxDepth = 1.0f;
  return viewport;
}
