#include "frames/interop/interop_statics.h"

#include <atomic>
#include <cstring>

#include "base/logging/relay_logger.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "encode/nvenc/nvenc_device_link.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/amf/amf_conversion.h"
#include "frames/amf/amf_library.h"
#include "frames/amf/amf_signatures.h"
#include "frames/amf/ati_driver_detection.h"
#include "frames/cuda/cuda_conversion_nodes.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/directx/directx_libraries.h"
#include "frames/directx/directx_node_factories.h"
#include "frames/directx/directx_platform.h"
#include "frames/dxva/dxva_conversion.h"
#include "frames/dxva/dxva_library.h"
#include "frames/interop/common/adapter_id_merge.h"
#include "frames/interop/common/app_wide_storage.h"
#include "frames/interop/interop_adapter_ids.h"
#include "frames/interop/interop_conversion_nodes.h"
#include "frames/interop/interop_library_loader_set.h"
#include "frames/interop/interop_signatures.h"

namespace {

std::atomic<int32_t> sStaticsConstructions{0};

CAbstractLibraryLoaderSetPtr MakeLoaderSet(const CRelayLoggerPtr& logger) {
  CInteropLibraryLoaderSetPtr set;
  CInteropLibraryLoaderSetCreator::New(set, logger);
  return CAbstractLibraryLoaderSetPtr(set.Get());
}

// The library as the class its kind stands for; null when it is not one.
CAbstractFrameLibraryPtr AsLibraryOfKind(const CAbstractFrameLibraryPtr& library, CAbstractFrameType type,
                                         CAbstractFrameSubtype subtype) {
  if (library == nullptr) return nullptr;
  switch (type) {
    case kFrameTypeDirect3D9:
      if (subtype == kFrameSubtypeDefault)
        return CAbstractFrameLibraryPtr(SignatureDynamicCast<CDirect3D9Library>(library).Get());
      if (subtype == kFrameSubtypeD3D9VideoDecoder)
        return CAbstractFrameLibraryPtr(SignatureDynamicCast<CDXVALibrary>(library).Get());
      break;
    case kFrameTypeAbstract:
      if (subtype == kFrameSubtypeDXGIPseudoSubtype)
        return CAbstractFrameLibraryPtr(SignatureDynamicCast<CDXGILibrary>(library).Get());
      break;
    case kFrameTypeDirect3D11:
      if (subtype == kFrameSubtypeDefault)
        return CAbstractFrameLibraryPtr(SignatureDynamicCast<CDirect3D11Library>(library).Get());
      break;
    case kFrameTypeCuda:
      return CAbstractFrameLibraryPtr(SignatureDynamicCast<CCudaLibrary>(library).Get());
    default:
      break;
  }
  return nullptr;
}

// One adapter enumeration: the new set built on the old one.
class CAdapterMerge {
 public:
  CAdapterMerge(const CAbstractAdapterIDSetPtr& newSet, const CAbstractAdapterIDSetPtr& oldSet)
      : mNewSet(newSet), mOldSet(oldSet) {}

  // True when the candidate was made (and merged); a candidate that could
  // not be made leaves the next kind of identity to be tried.
  template <class T>
  bool Merge(UlqResult code, const CCountedPtr<T>& candidate, bool skipDuplicates) {
    if (code != kResultSuccess || candidate == nullptr) return false;
    mChanged |= MergeAdapterID(*mNewSet, mOldSet.Get(), candidate.Get(), skipDuplicates);
    return true;
  }

  bool IsChanged() const { return mChanged; }

 private:
  CAbstractAdapterIDSetPtr mNewSet;
  CAbstractAdapterIDSetPtr mOldSet;
  bool mChanged = false;
};

// The libraries an adapter enumeration uses; each may be missing.
struct CEnumerationLibraries {
  CDXGILibraryPtr dxgi;
  CDirect3D11LibraryPtr direct3D11;
  CCudaLibraryPtr cuda;
  // Where the AMF library is fetched (and first loaded) for an AMD adapter.
  CAbstractLibraryLoaderSetPtr loaders;
  // Fetched on the first AMD adapter that needs it, then kept for the rest
  // of the enumeration.
  CAMFLibraryPtr amf;
};

// True when AMF can work with a Direct3D 11 device made on this AMD adapter.
// A missing AMF library is asked for again at the next AMD adapter.
bool IsAMFCapableAdapter(CEnumerationLibraries& libraries, IDXGIAdapter* adapter, UINT index,
                         const CRelayLoggerPtr& logger) {
  if (libraries.amf == nullptr && libraries.loaders != nullptr)
    libraries.amf = SignatureDynamicCast<CAMFLibrary>(
        libraries.loaders->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeDefault));
  if (libraries.amf == nullptr) return false;
  static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                              D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
                                              D3D_FEATURE_LEVEL_9_1};
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  const HRESULT hr = libraries.direct3D11->CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, kLevels, 7,
                                                        7, &device, nullptr, &context);
  if (context != nullptr) context->Release();
  if (FAILED(hr) || device == nullptr) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError,
              "Error creating D3D11 device for prospective ATI adapter %d, hr = %08X.", static_cast<int32_t>(index),
              static_cast<uint32_t>(hr));
    if (device != nullptr) device->Release();
    return false;
  }
  const bool supported = libraries.amf->IsSupportedD3D11Device(device) == 0;
  device->Release();
  return supported;
}

// The CUDA device of a DXGI adapter, or -1 (nothing logged): through
// Direct3D 11 (or 10) when the Direct3D 11 library is there and the driver
// has the entry, else through Direct3D 9 by the adapter's name.
int32_t CudaDeviceOfAdapter(const CEnumerationLibraries& libraries, IDXGIAdapter* adapter,
                            const char* name) {
  CCudaLibrary& cuda = *libraries.cuda;
  CUdevice device = -1;
  CUresult result = 1;
  if (libraries.direct3D11 != nullptr && cuda.cuD3D11GetDevice.IsAvailable()) {
    result = cuda.cuD3D11GetDevice.Get()(&device, adapter);
  } else if (libraries.direct3D11 != nullptr && cuda.cuD3D10GetDevice.IsAvailable()) {
    result = cuda.cuD3D10GetDevice.Get()(&device, adapter);
  } else if (cuda.cuD3D9GetDevice.IsAvailable()) {
    result = cuda.cuD3D9GetDevice.Get()(&device, name);
  }
  return result == kCudaSuccess && device >= 0 ? static_cast<int32_t>(device) : -1;
}

void LogIncapableCudaDevice(const CRelayLoggerPtr& logger, int32_t device) {
  LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogWarning, "Cuda device %d not capable (card or driver too old.)", device);
}

// Adds an identity for each adapter DXGI lists: the richest that applies.
void EnumerateDXGIAdapters(CAdapterMerge& merge, CEnumerationLibraries& libraries,
                           const CRelayLoggerPtr& logger) {
  IDXGIFactory1* factory1 = nullptr;
  IDXGIFactory* factory = nullptr;
  HRESULT hr = libraries.dxgi->CreateFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory1));
  if (FAILED(hr)) {
    factory1 = nullptr;
    hr = libraries.dxgi->CreateFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory));
  }
  if (FAILED(hr) || (factory1 == nullptr && factory == nullptr)) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Error accessing DXGI, hr = %08X.", static_cast<uint32_t>(hr));
    return;
  }
  int32_t intelAdapters = 0;
  for (UINT index = 0;; ++index) {
    DXGI_ADAPTER_DESC description;
    std::memset(&description, 0, sizeof(description));
    IDXGIAdapter* adapter = nullptr;
    if (factory1 != nullptr) {
      IDXGIAdapter1* adapter1 = nullptr;
      if (FAILED(factory1->EnumAdapters1(index, &adapter1))) break;
      adapter = adapter1;
      DXGI_ADAPTER_DESC1 description1;
      std::memset(&description1, 0, sizeof(description1));
      hr = adapter1->GetDesc1(&description1);
      // A DXGI_ADAPTER_DESC1 begins with the fields of a DXGI_ADAPTER_DESC.
      if (SUCCEEDED(hr)) std::memcpy(&description, &description1, sizeof(description));
    } else {
      if (FAILED(factory->EnumAdapters(index, &adapter))) break;
      hr = adapter->GetDesc(&description);
    }
    if (FAILED(hr)) {
      LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Error looking up DXGI adapter %d, hr = %08X.",
                static_cast<int32_t>(index), static_cast<uint32_t>(hr));
      adapter->Release();
      continue;
    }

    // The description ends in a NUL within its array whatever the driver
    // wrote.
    description.Description[sizeof(description.Description) / sizeof(WCHAR) - 1] = 0;
    char name[1024] = {};
    if (WideCharToMultiByte(CP_UTF8, 0, description.Description, -1, name, sizeof(name), nullptr, nullptr) == 0)
      name[0] = 0;
    CAbstractGPUManufacturer manufacturer = GPUManufacturerFromVendorID(description.VendorId);
    if (manufacturer == kGPUManufacturerUnknown) manufacturer = GPUManufacturerFromName(name, kGPUManufacturerUnknown);
    const bool firstIntel = manufacturer == kGPUManufacturerIntel && ++intelAdapters == 1;
    int32_t implementationCode = CIntelAdapterID::kHardwareAny;

    bool made = false;
    if (libraries.cuda != nullptr) {
      int32_t device = CudaDeviceOfAdapter(libraries, adapter, name);
      if (device >= 0 && !libraries.cuda->IsDeviceCapable(device)) {
        LogIncapableCudaDevice(logger, device);
      } else if (device >= 0) {
        CCudaLibraryPtr cuda = libraries.cuda;
        if (firstIntel) {
          CInteropCudaDirectXIntelAdapterIDPtr id;
          made = merge.Merge(CInteropCudaDirectXIntelAdapterIDEnumerationCreator::New(
                                 id, manufacturer, name, cuda, description, device, implementationCode, logger),
                             id, false);
        }
        if (!made) {
          CInteropDirectXCudaAdapterIDPtr id;
          made = merge.Merge(CInteropDirectXCudaAdapterIDEnumerationCreator::New(id, manufacturer, name, cuda,
                                                                                 description, device, logger),
                             id, false);
        }
      }
    }
    if (!made && libraries.direct3D11 != nullptr && manufacturer == kGPUManufacturerAMD &&
        IsAMFCapableAdapter(libraries, adapter, index, logger)) {
      CInteropDirectXATIAdapterIDPtr id;
      made = merge.Merge(CInteropDirectXATIAdapterIDEnumerationCreator::New(id, manufacturer, name, description, logger),
                         id, false);
    }
    if (!made && firstIntel) {
      CInteropDirectXIntelAdapterIDPtr id;
      made = merge.Merge(CInteropDirectXIntelAdapterIDEnumerationCreator::New(id, manufacturer, name, description,
                                                                             implementationCode, logger),
                         id, false);
    }
    if (!made) {
      CDirectXAdapterIDPtr id;
      merge.Merge(CDirectXAdapterIDEnumerationCreator::New(id, manufacturer, name, description, logger), id, false);
    }
    adapter->Release();
  }
  if (factory1 != nullptr) factory1->Release();
  if (factory != nullptr) factory->Release();
}

// Adds a CUDA identity for each capable CUDA device that no adapter above
// claimed.
void EnumerateCudaDevices(CAdapterMerge& merge, const CCudaLibraryPtr& library, const CRelayLoggerPtr& logger) {
  CCudaLibraryPtr cuda = library;
  const int32_t count = cuda->GetDeviceCount();
  for (int32_t ordinal = 0; ordinal < count; ++ordinal) {
    if (!cuda->IsDeviceCapable(ordinal)) {
      LogIncapableCudaDevice(logger, ordinal);
      continue;
    }
    CAbstractGPUManufacturer manufacturer = kGPUManufacturerNVIDIA;
    char buffer[1024] = {};
    bool named = false;
    if (cuda->cuDeviceGetName.IsAvailable() &&
        cuda->cuDeviceGetName.Get()(buffer, 1023, static_cast<CUdevice>(ordinal)) == kCudaSuccess) {
      buffer[1023] = 0;
      named = buffer[0] != 0;
    }
    const char* name = "Unknown Cuda GPU";
    if (named) {
      name = buffer;
      manufacturer = GPUManufacturerFromName(name, kGPUManufacturerNVIDIA);
    }
    CCudaAdapterIDPtr id;
    merge.Merge(CCudaAdapterIDEnumerationCreator::New(id, manufacturer, name, cuda, ordinal, logger), id, true);
  }
}

void LogAdapterList(const CRelayLoggerPtr& logger, CAbstractAdapterIDSet& set) {
  CLogLine line(logger, kLogInfo, TARNIX_FUNCTION_NAME);
  line << "Adapter ID list changed:";
  const int32_t count = set.GetCount();
  for (int32_t j = 0; j < count; ++j) {
    const CAbstractAdapterIDPtr adapter = set.GetAdapterID(j);
    line << " " << j << ":";
    if (adapter != nullptr) adapter->Print(line.Text());
  }
}

}  // namespace

// --- Statics ---------------------------------------------------------------

UInteropStatics::UInteropStatics(const CRelayLoggerPtr& logger)
    : UAbstractStatics(logger, MakeLoaderSet(logger)) {
  RegisterInteropSignatureIDs();
  const int32_t times = sStaticsConstructions.fetch_add(1, std::memory_order_relaxed) + 1;
  LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogInfo,
            "Instantiating video library set and adapter ID set (times=%d).", times);
  try {
    const bool d3d9 = FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeDefault, "Direct3D 9", false);
    const bool dxgi = FindOrLoadLibrary(kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype, "DXGI", false);
    const bool d3d11 = FindOrLoadLibrary(kFrameTypeDirect3D11, kFrameSubtypeDefault, "Direct3D 11", false);
    const bool dxva = FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoDecoder, "DXVA", false);
    RegisterDirectXConversionGroups(d3d9, dxgi, d3d11);
    if (d3d9 && dxva) RegisterDXVAConversion();
    // The CUDA steps exist only where the driver loads.
    if (FindOrLoadLibrary(kFrameTypeCuda, kFrameSubtypeDefault, "Cuda", true)) {
      RegisterCudaNodeFactories();
      // The Direct3D to CUDA aliases want every DirectX library.
      if (d3d9 && dxgi && d3d11) RegisterCudaInteropNodeFactories();
    }
    // AMF surfaces live on Direct3D 9 or 11 devices of an AMD GPU: without
    // both APIs, or on a machine without an AMD driver, nothing AMF is
    // offered.
    if (d3d9 && d3d11 && IsATIPresent(logger)) {
      RegisterAMFConversionNodes();
      RegisterAMFInteropNodeFactories();
    }
    UpdateAdapterIDSet();
  } catch (int code) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Interop statics construction failed, hr=%x.",
              static_cast<uint32_t>(code));
  } catch (...) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Interop statics construction failed.");
  }
}

UInteropStatics::~UInteropStatics() {
  LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogInfo,
            "Unreferencing video library set and adapter ID set.");
}

int32_t UInteropStatics::GetConstructionCount() {
  return sStaticsConstructions.load(std::memory_order_relaxed);
}

bool UInteropStatics::FindOrLoadLibrary(CAbstractFrameType type, CAbstractFrameSubtype subtype,
                                        const char* name, bool optional) {
  const CAbstractLibraryLoaderSetPtr& libraries = GetLibraryLoaderSet();
  CAbstractFrameLibraryPtr library;
  if (libraries != nullptr) library = AsLibraryOfKind(libraries->FindOrLoadLibrary(type, subtype), type, subtype);
  if (library == nullptr) {
    LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, optional ? kLogWarning : kLogError,
              "%s library failed to load, maybe it is not installed.", name);
    return false;
  }
  LogPrintf(GetLogger(), TARNIX_FUNCTION_NAME, kLogInfo, "Successfully loaded %s library.",
            name);
  libraries->AddLibrary(library);
  return true;
}

void UInteropStatics::UpdateAdapterIDSet() {
  const CAbstractAdapterIDSetPtr newSet = MakeEmptyAdapterIDSet();
  if (newSet == nullptr) return;
  const CAbstractAdapterIDSetPtr oldSet = GetAdapterIDSet();
  CEnumerationLibraries libraries;
  if (const CAbstractLibraryLoaderSetPtr& loaders = GetLibraryLoaderSet()) {
    libraries.loaders = loaders;
    libraries.cuda = SignatureDynamicCast<CCudaLibrary>(loaders->FindLibrary(kFrameTypeCuda, kFrameSubtypeDefault));
    libraries.dxgi =
        SignatureDynamicCast<CDXGILibrary>(loaders->FindLibrary(kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype));
    if (libraries.dxgi != nullptr) {
      libraries.direct3D11 = SignatureDynamicCast<CDirect3D11Library>(
          loaders->FindLibrary(kFrameTypeDirect3D11, kFrameSubtypeDefault));
    }
  }
  CAdapterMerge merge(newSet, oldSet);
  if (libraries.dxgi != nullptr) EnumerateDXGIAdapters(merge, libraries, GetLogger());
  if (libraries.cuda != nullptr) EnumerateCudaDevices(merge, libraries.cuda, GetLogger());
  if (merge.IsChanged() || oldSet == nullptr) {
    SetAdapterIDSet(newSet);
    LogAdapterList(GetLogger(), *newSet);
  }
}

// --- Hub -------------------------------------------------------------------

namespace {

// The frame spec of the DXVA reference device: a 1920 x 1080 YUV 4:2:0 picture on
// adapter.
CAbstractFrameSpec ReferenceDeviceSpec(CAbstractAdapterID* adapter) {
  CImageTraits traits;
  traits.mFormat.mFormat = kFormatYUV420P;
  traits.SetSize(1920, 1080);
  traits.SetPlaneAllocSize(-1, 1920, 1080);
  traits.SetAlignBits(0, 0);
  return CAbstractFrameSpec(kFrameTypeDirect3D9, adapter, traits, kMapModeAny, kFrameSubtypeDefault);
}

}  // namespace

UInteropHub::CHubElements UInteropHub::MakeHubElements(const CInteropSupportFactoryPtr& supportFactory) {
  CHubElements elements;
  if (supportFactory == nullptr) return elements;
  elements.statics = GetInteropStatics(supportFactory->GetLogger());
  if (elements.statics != nullptr)
    elements.deviceSet = supportFactory->MakeDeviceSet(elements.statics->GetLibraryLoaderSet());
  return elements;
}

UInteropHub::UInteropHub(const CInteropSupportFactoryPtr& supportFactory)
    : UInteropHub(MakeHubElements(supportFactory), supportFactory) {}

UInteropHub::UInteropHub(const CHubElements& elements, const CInteropSupportFactoryPtr& supportFactory)
    : UAbstractHub(elements.statics, elements.deviceSet) {
  const CRelayLoggerPtr logger = supportFactory != nullptr ? supportFactory->GetLogger() : nullptr;
  if (GetStatics() == nullptr || GetDeviceSet() == nullptr || GetConverter() == nullptr) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Interop hub construction failed (elements:%d/%d/%d).",
              GetStatics() != nullptr ? 1 : 0, GetDeviceSet() != nullptr ? 1 : 0,
              GetConverter() != nullptr ? 1 : 0);
    return;
  }
  try {
    const CAbstractSpawningDeviceSetPtr spawning =
        SignatureDynamicCast<CAbstractSpawningDeviceSet>(GetDeviceSet());
    const CInteropSupportFactoryPtr factory =
        spawning != nullptr ? SignatureDynamicCast<CInteropSupportFactory>(spawning->GetSupportFactory())
                            : nullptr;
    if (factory == nullptr) {
      LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Support factory not provided or not hooked up right!");
      return;
    }
    CAbstractAdapterIDPtr adapter = factory->GetAdapterID();
    if (adapter == nullptr) {
      LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogWarning,
                "Support factory did not provide an adapter ID for the DXVA reference device, using the "
                "primary adapter.");
      adapter = GetStatics()->GetFirstAdapterID();
    }
    mReferenceDevice = SignatureDynamicCast<CDirect3D9Device>(
        GetDeviceSet()->FindOrMakeDeviceForSpec(ReferenceDeviceSpec(adapter.Get()), true, true));
    if (mReferenceDevice != nullptr) {
      GetDeviceSet()->AddDevice(CAbstractFrameDevicePtr(mReferenceDevice.Get()));
    } else {
      LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "DXVA reference device creation failed!");
    }
  } catch (int code) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Interop hub construction failed, hr=%x.",
              static_cast<uint32_t>(code));
  } catch (...) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError, "Interop hub construction failed.");
  }
}

UInteropHub::~UInteropHub() {
  const CAbstractSpawningDeviceSetPtr spawning =
      SignatureDynamicCast<CAbstractSpawningDeviceSet>(GetDeviceSet());
  CRelayLoggerPtr logger;
  if (spawning != nullptr && spawning->GetSupportFactory() != nullptr)
    logger = spawning->GetSupportFactory()->GetLogger();
  LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogInfo,
            "Unreferencing video device set, frame converter, and hardware reference device.");
  mReferenceDevice.Clear();
}

// --- App-wide instances ------------------------------------------------------

namespace interop_creators {

UlqResult MakeInteropHub(UInteropHub** out, CInteropSupportFactory* factory) {
  void* storage = *out;
  *out = nullptr;
  // The temporary reference goes when the constructor has returned or thrown.
  const CInteropSupportFactoryPtr held(factory);
  if (storage != nullptr) return TSingletonAppWideStorage<UInteropHub>::MakeInPlace(storage, out, held);
  return SafeNewRaw<UInteropHub>(out, held);
}

UlqResult MakeInteropStatics(UInteropStatics** out, const CRelayLoggerPtr& logger) {
  void* storage = *out;
  *out = nullptr;
  if (storage != nullptr) return TSingletonAppWideStorage<UInteropStatics>::MakeInPlace(storage, out, logger);
  return SafeNewRaw<UInteropStatics>(out, logger);
}

}  // namespace interop_creators

UlqResult NewInteropHubInPlace(void* storage, UInteropHub*& out, CInteropSupportFactory* factory) {
  out = static_cast<UInteropHub*>(storage);
  return UInteropHubFromFactoryCreator::FindMainCreator()(&out, factory);
}

UlqResult NewInteropStaticsInPlace(void* storage, UInteropStatics*& out, const CRelayLoggerPtr& logger) {
  out = static_cast<UInteropStatics*>(storage);
  return UInteropStaticsCreator::FindMainCreator()(&out, logger);
}

UInteropStaticsPtr GetInteropStatics(const CRelayLoggerPtr& logger) {
  UInteropStaticsPtr statics;
  TSingletonAppWideStorage<UInteropStatics>::GetOrCreateWith(statics, [&](void* storage, UInteropStatics** made) {
    return NewInteropStaticsInPlace(storage, *made, logger);
  });
  return statics;
}

UInteropHubPtr GetInteropHub(const CRelayLoggerPtr& logger) {
  const UInteropStaticsPtr statics = GetInteropStatics(logger);
  if (statics == nullptr) return nullptr;
  if (UInteropHubPtr hub = TSingletonAppWideStorage<UInteropHub>::Find()) return hub;
  const CAbstractAdapterIDPtr first = statics->GetFirstAdapterID();
  CInteropSupportFactoryPtr factory;
  if (CInteropSupportFactoryCreator::New(factory, statics->GetLogger(), first, nullptr) != kResultSuccess)
    return nullptr;
  UInteropHubPtr hub;
  TSingletonAppWideStorage<UInteropHub>::GetOrCreateWith(hub, [&](void* storage, UInteropHub** made) {
    return NewInteropHubInPlace(storage, *made, factory.Get());
  });
  return hub;
}

namespace {

UAbstractHubPtr ProcessInteropHub() { return UAbstractHubPtr(GetInteropHub(GetGlobalLogger()).Get()); }

UAbstractHubPtr ApplicationInteropHub(const CRelayLoggerPtr& logger) {
  return UAbstractHubPtr(GetInteropHub(logger).Get());
}

CAbstractFrameDevicePtr InteropReferenceDevice(const UAbstractHubPtr& hub) {
  const UInteropHubPtr interop = SignatureDynamicCast<UInteropHub>(hub);
  if (interop == nullptr) return nullptr;
  return CAbstractFrameDevicePtr(interop->GetReferenceDevice().Get());
}

}  // namespace

void InitInteropStatics() {
  RegisterInteropSignatureIDs();
  SetProcessHubGetter(&ProcessInteropHub);
  NVENCHubHooks hooks;
  hooks.applicationHub = &ApplicationInteropHub;
  hooks.referenceDirect3D9Device = &InteropReferenceDevice;
  SetNVENCHubHooks(hooks);
}
