#pragma once
// Signature identities of the interop back-end: the creators ("@CT") and
// casts ("@DC") through which every module of the process makes and casts
// the back-end's objects with the main program's code. Windows only.
#include <span>
#include <utility>

#include "base/objects/signature_id.h"
#include "frames/frame_signatures.h"
// The system's structures are spelled "struct ..." in every key only where
// their spellings are seen: every key naming one needs them.
#include "frames/directx/directx_signatures.h"
#include "frames/frame_kinds.h"

class CAbstractAdapterID;
class CAbstractFrame;
class CAbstractFrameSpec;
class CAMFContext;
class CAMFFrame;
class CAMFLibrary;
class CDirect3D11Device;
class CDirect3D9Device;
class CInteropAliasedCudaFrame;
class CInteropCudaFrameDevice;
class CInteropCudaMappedResource;
class CInteropCudaResourceSpec;
class CInteropDirect3D11AMFContext;
class CInteropDirect3D11CudaFrameDevice;
class CInteropDirect3D9AMFContext;
class CInteropDirect3D9CudaFrameDevice;
class CInteropDirectXAMFContext;
struct CUstream_st;
namespace amf {
class AMFSurface;
}
class CCudaAdapterID;
class CCudaLibrary;
class CIntelAdapterID;
class CInteropCudaDirectXIntelAdapterID;
class CInteropDirectXATIAdapterID;
class CInteropDirectXCudaAdapterID;
class CInteropDirectXIntelAdapterID;
class CAbstractFrameDeviceSet;
class CAbstractLibraryLoaderSet;
class CDirectXAdapterID;
class CDirectXSupportWindow;
class CInteropLibraryLoaderSet;
class CInteropSpawningDeviceSet;
class CInteropSupportFactory;
class CRelayLogger;
class UInteropHub;
class UInteropStatics;

template <class T, class... Args>
using TInteropCreator = TSignatureIDString<CCreatorEntry, T, Args...>;
template <class T>
using TInteropCast = TSignatureIDString<CDynamicCastEntry, T>;

// ---- The two app-wide singletons' creators also build in given storage:
// *out holds the storage on entry (null: new memory). The accessors of every
// module make the singletons this way with the main program's creator, so
// that the shared objects run the main program's code, not that of a module
// that may unload while they live. In storage the stored form of the
// singleton storage is built, whose block must hold the storage.
namespace interop_creators {
UlqResult MakeInteropHub(UInteropHub** out, CInteropSupportFactory* factory);
UlqResult MakeInteropStatics(UInteropStatics** out, const CCountedPtr<CRelayLogger>& logger);
}  // namespace interop_creators

template <>
class TSignatureIDString<CCreatorEntry, UInteropHub, CInteropSupportFactory*>
    : public TSignatureCreator<UInteropHub, &interop_creators::MakeInteropHub, CInteropSupportFactory*> {};
template <>
class TSignatureIDString<CCreatorEntry, UInteropStatics, const CCountedPtr<CRelayLogger>&>
    : public TSignatureCreator<UInteropStatics, &interop_creators::MakeInteropStatics,
                               const CCountedPtr<CRelayLogger>&> {};

// ---- Creators, one per class and argument list.

using UInteropHubCreator = TInteropCreator<UInteropHub, const CCountedPtr<CInteropSupportFactory>&>;
// Used by GetInteropHub, in place.
using UInteropHubFromFactoryCreator = TInteropCreator<UInteropHub, CInteropSupportFactory*>;
// Used by GetInteropStatics, in place.
using UInteropStaticsCreator = TInteropCreator<UInteropStatics, const CCountedPtr<CRelayLogger>&>;
// (parent set, new devices from the parent set)
using CInteropSpawningDeviceSetChildCopyCreator =
    TInteropCreator<CInteropSpawningDeviceSet, const CCountedPtr<CInteropSpawningDeviceSet>&, bool>;
// (support factory, loader set, parent set, new devices from the parent set)
using CInteropSpawningDeviceSetCreator =
    TInteropCreator<CInteropSpawningDeviceSet, const CCountedPtr<CInteropSupportFactory>&,
                    const CCountedPtr<CAbstractLibraryLoaderSet>&,
                    const CCountedPtr<CAbstractFrameDeviceSet>&, bool>;
// (support factory, loader set); used by CInteropSupportFactory::MakeDeviceSet.
using CInteropSpawningDeviceSetOnFactoryCreator =
    TInteropCreator<CInteropSpawningDeviceSet, CInteropSupportFactory*,
                    const CCountedPtr<CAbstractLibraryLoaderSet>&>;
// (support factory, loader set, parent, flag); used by
// CInteropSpawningDeviceSet::MakeChildSet.
using CInteropSpawningDeviceSetChildCreator =
    TInteropCreator<CInteropSpawningDeviceSet, CCountedPtr<CInteropSupportFactory>,
                    const CCountedPtr<CAbstractLibraryLoaderSet>&, CInteropSpawningDeviceSet*, bool&>;
// (logger, reference adapter, support window)
using CInteropSupportFactoryCreator =
    TInteropCreator<CInteropSupportFactory, const CCountedPtr<CRelayLogger>&,
                    const CCountedPtr<CAbstractAdapterID>&, const CCountedPtr<CDirectXSupportWindow>&>;
// (logger, reference adapter)
using CInteropSupportFactoryNoWindowCreator =
    TInteropCreator<CInteropSupportFactory, const CCountedPtr<CRelayLogger>&,
                    const CCountedPtr<CAbstractAdapterID>&>;

// Adapter identities as other modules make them: (manufacturer, name, [CUDA
// library,] description, [CUDA ordinal,] [Intel implementation code,] logger).
using CInteropCudaDirectXIntelAdapterIDCreator =
    TInteropCreator<CInteropCudaDirectXIntelAdapterID, const CAbstractGPUManufacturer&, const char*,
                    const CCountedPtr<CCudaLibrary>&, const DXGI_ADAPTER_DESC&, int32_t, int32_t,
                    const CCountedPtr<CRelayLogger>&>;
using CInteropDirectXCudaAdapterIDCreator =
    TInteropCreator<CInteropDirectXCudaAdapterID, const CAbstractGPUManufacturer&, const char*,
                    const CCountedPtr<CCudaLibrary>&, const DXGI_ADAPTER_DESC&, int32_t,
                    const CCountedPtr<CRelayLogger>&>;
using CInteropDirectXIntelAdapterIDCreator =
    TInteropCreator<CInteropDirectXIntelAdapterID, const CAbstractGPUManufacturer&, const char*,
                    const DXGI_ADAPTER_DESC&, int32_t, const CCountedPtr<CRelayLogger>&>;
using CInteropDirectXATIAdapterIDCreator =
    TInteropCreator<CInteropDirectXATIAdapterID, const CAbstractGPUManufacturer&, const char*,
                    const DXGI_ADAPTER_DESC&, const CCountedPtr<CRelayLogger>&>;
// (manufacturer, name, implementation code, logger)
using CIntelAdapterIDCreator =
    TInteropCreator<CIntelAdapterID, const CAbstractGPUManufacturer&, const char*, int32_t,
                    const CCountedPtr<CRelayLogger>&>;

// The same as the adapter enumeration makes them, from its local variables;
// registered on first use.
using CInteropCudaDirectXIntelAdapterIDEnumerationCreator =
    TInteropCreator<CInteropCudaDirectXIntelAdapterID, CAbstractGPUManufacturer&, char (&)[1024],
                    CCountedPtr<CCudaLibrary>&, DXGI_ADAPTER_DESC&, int32_t&, int32_t&,
                    const CCountedPtr<CRelayLogger>&>;
using CInteropDirectXCudaAdapterIDEnumerationCreator =
    TInteropCreator<CInteropDirectXCudaAdapterID, CAbstractGPUManufacturer&, char (&)[1024],
                    CCountedPtr<CCudaLibrary>&, DXGI_ADAPTER_DESC&, int32_t&,
                    const CCountedPtr<CRelayLogger>&>;
using CInteropDirectXIntelAdapterIDEnumerationCreator =
    TInteropCreator<CInteropDirectXIntelAdapterID, CAbstractGPUManufacturer&, char (&)[1024],
                    DXGI_ADAPTER_DESC&, int32_t&, const CCountedPtr<CRelayLogger>&>;
using CInteropDirectXATIAdapterIDEnumerationCreator =
    TInteropCreator<CInteropDirectXATIAdapterID, CAbstractGPUManufacturer&, char (&)[1024], DXGI_ADAPTER_DESC&,
                    const CCountedPtr<CRelayLogger>&>;
using CDirectXAdapterIDEnumerationCreator =
    TInteropCreator<CDirectXAdapterID, CAbstractGPUManufacturer&, char (&)[1024], DXGI_ADAPTER_DESC&,
                    const CCountedPtr<CRelayLogger>&>;
// (manufacturer, name, CUDA library, ordinal, logger): a CUDA device no DXGI
// adapter claimed.
using CCudaAdapterIDEnumerationCreator =
    TInteropCreator<CCudaAdapterID, CAbstractGPUManufacturer&, const char*&, CCountedPtr<CCudaLibrary>&,
                    int32_t&, const CCountedPtr<CRelayLogger>&>;
// The CUDA and AMF interop objects: the forms other modules use, then the
// forms of the back-end's own calls (the spawning set, the alias nodes).
using CInteropAliasedCudaFrameCreator =
    TInteropCreator<CInteropAliasedCudaFrame, const CCountedPtr<CInteropCudaFrameDevice>&, const CFrameAliasLock&,
                    const CAbstractFrameMapMode&, CUstream_st*>;
using CInteropCudaMappedResourceCreator =
    TInteropCreator<CInteropCudaMappedResource, const CCountedPtr<CInteropCudaFrameDevice>&,
                    const CInteropCudaResourceSpec&, const CAbstractFrameMapMode&, CUstream_st*>;
using CInteropDirect3D11CudaFrameDeviceCreator =
    TInteropCreator<CInteropDirect3D11CudaFrameDevice, const CCountedPtr<CDirect3D11Device>&,
                    const CCountedPtr<CInteropDirectXCudaAdapterID>&>;
using CInteropDirect3D9CudaFrameDeviceCreator =
    TInteropCreator<CInteropDirect3D9CudaFrameDevice, const CCountedPtr<CDirect3D9Device>&,
                    const CCountedPtr<CInteropDirectXCudaAdapterID>&>;
using CInteropCudaFrameDeviceCreator =
    TInteropCreator<CInteropCudaFrameDevice, const CCountedPtr<CInteropDirectXCudaAdapterID>&,
                    const CInteropCudaResourceSpec&>;
using CInteropDirectXAMFContextCreator =
    TInteropCreator<CInteropDirectXAMFContext, const CCountedPtr<CAMFLibrary>&, const CCountedPtr<CDirect3D9Device>&,
                    const CCountedPtr<CDirect3D11Device>&, const CCountedPtr<CRelayLogger>&, bool>;
using CInteropDirect3D11AMFContextCreator =
    TInteropCreator<CInteropDirect3D11AMFContext, const CCountedPtr<CAMFLibrary>&,
                    const CCountedPtr<CDirect3D11Device>&, const CCountedPtr<CRelayLogger>&>;
using CInteropDirect3D9AMFContextCreator =
    TInteropCreator<CInteropDirect3D9AMFContext, const CCountedPtr<CAMFLibrary>&,
                    const CCountedPtr<CDirect3D9Device>&, const CCountedPtr<CRelayLogger>&>;

using CInteropAliasedCudaFrameNodeCreator =
    TInteropCreator<CInteropAliasedCudaFrame, CCountedPtr<CInteropCudaFrameDevice>&, CFrameAliasLock&,
                    const CAbstractFrameMapMode&, CUstream_st*>;
using CInteropDirect3D11CudaFrameDeviceSpawnCreator =
    TInteropCreator<CInteropDirect3D11CudaFrameDevice, CCountedPtr<CDirect3D11Device>&,
                    CCountedPtr<CInteropDirectXCudaAdapterID>&>;
using CInteropDirect3D9CudaFrameDeviceSpawnCreator =
    TInteropCreator<CInteropDirect3D9CudaFrameDevice, CCountedPtr<CDirect3D9Device>&,
                    CCountedPtr<CInteropDirectXCudaAdapterID>&>;
using CInteropDirectXAMFContextSpawnCreator =
    TInteropCreator<CInteropDirectXAMFContext, CCountedPtr<CAMFLibrary>&, CCountedPtr<CDirect3D9Device>&,
                    CCountedPtr<CDirect3D11Device>&, const CCountedPtr<CRelayLogger>&, bool>;
using CInteropDirect3D11AMFContextSpawnCreator =
    TInteropCreator<CInteropDirect3D11AMFContext, CCountedPtr<CAMFLibrary>&, CCountedPtr<CDirect3D11Device>&,
                    const CCountedPtr<CRelayLogger>&>;
using CInteropDirect3D9AMFContextSpawnCreator =
    TInteropCreator<CInteropDirect3D9AMFContext, CCountedPtr<CAMFLibrary>&, CCountedPtr<CDirect3D9Device>&,
                    const CCountedPtr<CRelayLogger>&>;
using CAMFFrameInteropAliasCreator =
    TInteropCreator<CAMFFrame, const CCountedPtr<CAMFContext>&, CAbstractFrameSpec&, amf::AMFSurface*&,
                    const CFrameAliasLock&>;

using CInteropLibraryLoaderSetCreator =
    TInteropCreator<CInteropLibraryLoaderSet, const CCountedPtr<CRelayLogger>&>;

// ---- Creation through the registry.

// Makes a T with the main program's creator of Identity (this module's own
// when the main program registered none) into *out, which is null on
// failure; answers the creator's code. Identity::New does the same and
// hands the object to a counted pointer; this is for a caller that takes
// the raw object with its one reference.
template <class Identity, class T, class... Args>
UlqResult DispatchInteropCreator(T** out, Args&&... args) {
  *out = nullptr;
  return Identity::FindMainCreator()(out, std::forward<Args>(args)...);
}

// The singletons built in storage (the object address of their app-wide
// storage block) with the main program's creator: out is the object with no
// reference added, or null; answers the creator's code. The storage is never
// freed.
UlqResult NewInteropHubInPlace(void* storage, UInteropHub*& out, CInteropSupportFactory* factory);
UlqResult NewInteropStaticsInPlace(void* storage, UInteropStatics*& out, const CCountedPtr<CRelayLogger>& logger);

// The back-end's registrations: the start-up creators in the order the
// start-up step makes them, the first-use creators, then the casts.
std::span<const CFrameSignature> GetInteropSignatures();

// Registers, once each, the start-up creators and the casts of the interop
// classes. Later calls change nothing.
void RegisterInteropSignatureIDs();
