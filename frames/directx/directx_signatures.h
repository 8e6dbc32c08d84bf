#pragma once
// Signature identities of the DirectX back-end: the creators ("@CT") and
// casts ("@DC") through which every module of the process makes and casts the
// back-end's objects with the main program's code. Each creator below names
// one class and one argument list exactly as the construction passes it; the
// key text is compared byte for byte, so an argument list that differs in a
// "const" or a "&" is another creator, which may run the same constructor.
//
// A construction site calls the New of the creator of its own argument list:
//
//   CDirect3D9QueryOnDeviceCreator::New(query, this, pars);
//
// and a cross-module cast goes through the class's cast entry:
//
//   CDirect3D11DevicePtr device = SignatureDynamicCast<CDirect3D11Device>(frameDevice);
//
// Where a key leaves out constructor arguments (a device type, an empty
// logger, the NT-handle sharing setting) or orders them otherwise, its
// creator supplies them and does nothing else. Windows only.
#include <cstdint>
#include <span>
#include <string>

#include "base/objects/signature_id.h"
#include "frames/abstract_frame.h"
#include "frames/directx/directx_libraries.h"
#include "frames/directx/directx_platform.h"
#include "frames/frame_signatures.h"

#include <dxgi1_2.h>

class CAbstractFrameDeviceModulePars;
class CAbstractFrameDeviceSet;
class CAbstractFrameSpec;
class CAbstractFrameStore;
class CAbstractLibraryLoaderSet;
class CDirect3D11CommonTransform;
class CDirect3D11ComputeShader;
class CDirect3D11Device;
class CDirect3D11Frame;
class CDirect3D11Library;
class CDirect3D11Query;
class CDirect3D11RenderShaders;
class CDirect3D11ShaderModulePars;
class CDirect3D9Adapter;
class CDirect3D9Device;
class CDirect3D9Frame;
class CDirect3D9Library;
class CDirect3D9Query;
class CDirectXAdapterID;
class CDirectXLibraryLoaderSet;
class CDirectXSpawningDeviceSet;
class CDirectXSupportFactory;
class CDirectXSupportWindow;
class CDXGILibrary;
class CRelayLogger;

// ---- A creator whose key is not its constructor's own argument list:
// kMake builds the object from the key's arguments in quiet mode (SafeNewRaw),
// adding what the key leaves out.
template <class T, auto kMake, class... Args>
using TAdaptedCreator = TSignatureCreator<T, kMake, Args...>;

template <class T, class... Args>
using TDirectXCreator = TSignatureIDString<CCreatorEntry, T, Args...>;
template <class T>
using TDirectXCast = TSignatureIDString<CDynamicCastEntry, T>;

// The construction bodies of the adapted creators.
namespace directx_creators {
template <class Library>
UlqResult MakeLibraryWithTag(Library** out, const CCountedPtr<CRelayLogger>& logger,
                             typename Library::_Dynamic tag) {
  return SafeNewRaw<Library>(out, tag, logger);
}
template <class Library>
UlqResult MakeLibrary(Library** out, const CCountedPtr<CRelayLogger>& logger) {
  return SafeNewRaw<Library>(out, Library::kDynamic, logger);
}
// Device type D3DDEVTYPE_HAL.
UlqResult MakeHardwareDirect3D9Adapter(CDirect3D9Adapter** out,
                                       CCountedPtr<CDirectXAdapterID>& adapterID,
                                       CCountedPtr<CDirect3D9Library>& library);
// An empty logger.
UlqResult MakeDirect3D9DeviceWithoutLogger(CDirect3D9Device** out,
                                           CCountedPtr<CDirect3D9Adapter>& adapter,
                                           CCountedPtr<CDirectXSupportWindow>& window,
                                           int32_t width, int32_t height, int32_t backBuffers);
UlqResult MakeDirect3D11DeviceWithoutLogger(CDirect3D11Device** out,
                                            CCountedPtr<CDirect3D11Library>& library,
                                            CCountedPtr<CDirectXAdapterID>& adapterID,
                                            CCountedPtr<CDXGILibrary>& dxgi);
// The NT-handle sharing setting as it is at the call.
UlqResult MakeDirect3D11FrameOpenedFromSource(CDirect3D11Frame** out,
                                              CCountedPtr<CDirect3D11Device>& device,
                                              CFrameAliasLock source);
}  // namespace directx_creators

// ---- Creators of the libraries: (logger, tag) and (module, owned, logger)
// for any module; (logger) for the loader set, which passes no tag.
using CDXGILibraryCreator =
    TAdaptedCreator<CDXGILibrary, &directx_creators::MakeLibraryWithTag<CDXGILibrary>,
                    const CCountedPtr<CRelayLogger>&, CDXGILibrary::_Dynamic>;
using CDXGILibraryLoadingCreator =
    TAdaptedCreator<CDXGILibrary, &directx_creators::MakeLibrary<CDXGILibrary>,
                    const CCountedPtr<CRelayLogger>&>;
using CDXGILibraryOverModuleCreator =
    TDirectXCreator<CDXGILibrary, CSystemInstanceHandle*, bool, const CCountedPtr<CRelayLogger>&>;
using CDirect3D11LibraryCreator =
    TAdaptedCreator<CDirect3D11Library, &directx_creators::MakeLibraryWithTag<CDirect3D11Library>,
                    const CCountedPtr<CRelayLogger>&, CDirect3D11Library::_Dynamic>;
using CDirect3D11LibraryLoadingCreator =
    TAdaptedCreator<CDirect3D11Library, &directx_creators::MakeLibrary<CDirect3D11Library>,
                    const CCountedPtr<CRelayLogger>&>;
using CDirect3D11LibraryOverModuleCreator =
    TDirectXCreator<CDirect3D11Library, CSystemInstanceHandle*, bool,
                    const CCountedPtr<CRelayLogger>&>;
using CDirect3D9LibraryCreator =
    TAdaptedCreator<CDirect3D9Library, &directx_creators::MakeLibraryWithTag<CDirect3D9Library>,
                    const CCountedPtr<CRelayLogger>&, CDirect3D9Library::_Dynamic>;
using CDirect3D9LibraryLoadingCreator =
    TAdaptedCreator<CDirect3D9Library, &directx_creators::MakeLibrary<CDirect3D9Library>,
                    const CCountedPtr<CRelayLogger>&>;
using CDirect3D9LibraryOverModuleCreator =
    TDirectXCreator<CDirect3D9Library, CSystemInstanceHandle*, bool,
                    const CCountedPtr<CRelayLogger>&>;

// ---- Adapter identities: (maker, name, description, logger); the devices
// pass the name "<UnnamedGPU>" when they read the identity of their adapter.
using CDirectXAdapterIDCreator =
    TDirectXCreator<CDirectXAdapterID, const CAbstractGPUManufacturer&, const char*,
                    const DXGI_ADAPTER_DESC&, const CCountedPtr<CRelayLogger>&>;
using CDirectXAdapterIDUnnamedCreator =
    TDirectXCreator<CDirectXAdapterID, CAbstractGPUManufacturer, const char (&)[13],
                    DXGI_ADAPTER_DESC&, const CCountedPtr<CRelayLogger>&>;

// ---- Direct3D 9 adapters and devices.
using CDirect3D9AdapterCreator =
    TDirectXCreator<CDirect3D9Adapter, const CCountedPtr<CDirectXAdapterID>&,
                    const CCountedPtr<CDirect3D9Library>&, D3DDEVTYPE>;
// Used by the spawning set: a hardware adapter.
using CDirect3D9AdapterHardwareCreator =
    TAdaptedCreator<CDirect3D9Adapter, &directx_creators::MakeHardwareDirect3D9Adapter,
                    CCountedPtr<CDirectXAdapterID>&, CCountedPtr<CDirect3D9Library>&>;
// (adapter, support window, width, height, back buffers, logger)
using CDirect3D9DeviceCreator =
    TDirectXCreator<CDirect3D9Device, const CCountedPtr<CDirect3D9Adapter>&,
                    const CCountedPtr<CDirectXSupportWindow>&, int32_t, int32_t, int32_t,
                    const CCountedPtr<CRelayLogger>&>;
using CDirect3D9DeviceOverDeviceCreator =
    TDirectXCreator<CDirect3D9Device, IDirect3DDevice9*, const CCountedPtr<CDirectXAdapterID>&,
                    const CCountedPtr<CDirect3D9Adapter>&, const CCountedPtr<CRelayLogger>&>;
using CDirect3D9DeviceOverDeviceExCreator =
    TDirectXCreator<CDirect3D9Device, IDirect3DDevice9Ex*, const CCountedPtr<CDirectXAdapterID>&,
                    const CCountedPtr<CDirect3D9Adapter>&, const CCountedPtr<CRelayLogger>&>;
// Used by the spawning set: no logger.
using CDirect3D9DeviceSpawnCreator =
    TAdaptedCreator<CDirect3D9Device, &directx_creators::MakeDirect3D9DeviceWithoutLogger,
                    CCountedPtr<CDirect3D9Adapter>&, CCountedPtr<CDirectXSupportWindow>&, int32_t,
                    int32_t, int32_t>;

// ---- Direct3D 11 devices: (library, adapter ID, DXGI library, logger).
using CDirect3D11DeviceCreator =
    TDirectXCreator<CDirect3D11Device, const CCountedPtr<CDirect3D11Library>&,
                    const CCountedPtr<CDirectXAdapterID>&, const CCountedPtr<CDXGILibrary>&,
                    const CCountedPtr<CRelayLogger>&>;
using CDirect3D11DeviceOverDeviceCreator =
    TDirectXCreator<CDirect3D11Device, ID3D11Device*, const CCountedPtr<CDirectXAdapterID>&,
                    const CCountedPtr<CRelayLogger>&>;
// Used by the spawning set: no logger.
using CDirect3D11DeviceSpawnCreator =
    TAdaptedCreator<CDirect3D11Device, &directx_creators::MakeDirect3D11DeviceWithoutLogger,
                    CCountedPtr<CDirect3D11Library>&, CCountedPtr<CDirectXAdapterID>&,
                    CCountedPtr<CDXGILibrary>&>;

// ---- Support objects and sets.
// (window, owned)
using CDirectXSupportWindowCreator = TDirectXCreator<CDirectXSupportWindow, HWND, bool>;
// The shell's window, not owned; used by the support factories.
using CDirectXSupportWindowDefaultCreator = TDirectXCreator<CDirectXSupportWindow>;
using CDirectXLibraryLoaderSetCreator =
    TDirectXCreator<CDirectXLibraryLoaderSet, const CCountedPtr<CRelayLogger>&>;
// (support factory, library loader set, parent device set, new devices from
// the parent set)
using CDirectXSpawningDeviceSetCreator =
    TDirectXCreator<CDirectXSpawningDeviceSet, const CCountedPtr<CDirectXSupportFactory>&,
                    const CCountedPtr<CAbstractLibraryLoaderSet>&,
                    const CCountedPtr<CAbstractFrameDeviceSet>&, bool>;
// A set made by a set over itself: the parent is held for the construction.
using CDirectXSpawningDeviceSetChildCreator =
    TDirectXCreator<CDirectXSpawningDeviceSet, CCountedPtr<CDirectXSupportFactory>,
                    const CCountedPtr<CAbstractLibraryLoaderSet>&, CDirectXSpawningDeviceSet*,
                    bool&>;

// ---- Direct3D 11 frames.
using CDirect3D11FrameCreator =
    TDirectXCreator<CDirect3D11Frame, const CCountedPtr<CDirect3D11Device>&,
                    const CAbstractFrameSpec&>;
using CDirect3D11FrameOverTextureCreator =
    TDirectXCreator<CDirect3D11Frame, const CCountedPtr<CDirect3D11Device>&, ID3D11Texture2D*,
                    const CAbstractFrameSpec&>;
// Used by CDirect3D11Device::MakeFrameForStore: a new texture.
using CDirect3D11FrameForStoreCreator =
    TDirectXCreator<CDirect3D11Frame, const CCountedPtr<CAbstractFrameStore>&>;
// Used by CDirect3D11Device::MakeFrame: the device is held for the construction.
using CDirect3D11FrameOnDevicePointerCreator =
    TDirectXCreator<CDirect3D11Frame, CDirect3D11Device*, const CAbstractFrameSpec&>;
// Used by the video decoder: one slice of its texture array, not shared ...
using CDirect3D11FrameDecoderSliceCreator =
    TDirectXCreator<CDirect3D11Frame, CCountedPtr<CAbstractFrameStore>&, GUID&, int32_t&,
                    ID3D11Texture2D*&, IDXGIResource1*&>;
// ... or shared: (..., shared handle, NT handle, name).
using CDirect3D11FrameSharedDecoderSliceCreator =
    TDirectXCreator<CDirect3D11Frame, CCountedPtr<CAbstractFrameStore>&, GUID&, int32_t&,
                    ID3D11Texture2D*&, IDXGIResource1*&, void*, void*&, const char*>;
// Used by the Direct3D 9 to 11 aliasing node: a texture that aliases the source.
using CDirect3D11FrameAliasCreator =
    TDirectXCreator<CDirect3D11Frame, CCountedPtr<CDirect3D11Device>&, ID3D11Texture2D*&,
                    CFrameAliasLock>;
// Used by the Direct3D 11 blit nodes: the source's texture opened on device.
using CDirect3D11FrameOpenedCreator =
    TAdaptedCreator<CDirect3D11Frame, &directx_creators::MakeDirect3D11FrameOpenedFromSource,
                    CCountedPtr<CDirect3D11Device>&, CFrameAliasLock>;

// ---- Direct3D 9 frames.
using CDirect3D9FrameCreator =
    TDirectXCreator<CDirect3D9Frame, const CCountedPtr<CDirect3D9Device>&, const CAbstractFrameSpec&>;
// (device, surface, shared handle, spec, format)
using CDirect3D9FrameOverSurfaceCreator =
    TDirectXCreator<CDirect3D9Frame, const CCountedPtr<CDirect3D9Device>&, IDirect3DSurface9*, void*,
                    const CAbstractFrameSpec&, D3DFORMAT>;
// Used by CDirect3D9Device::MakeFrameForStore.
using CDirect3D9FrameForStoreCreator =
    TDirectXCreator<CDirect3D9Frame, const CCountedPtr<CAbstractFrameStore>&>;
// Used by CDirect3D9Device::MakeFrame: the device is held for the construction.
using CDirect3D9FrameOnDevicePointerCreator =
    TDirectXCreator<CDirect3D9Frame, CDirect3D9Device*, const CAbstractFrameSpec&>;
// Used by the Direct3D 9 blit node: the source's shared surface opened on device.
using CDirect3D9FrameOpenedCreator =
    TDirectXCreator<CDirect3D9Frame, CCountedPtr<CDirect3D9Device>&, CFrameAliasLock>;

// ---- Device modules: (device, module parameters).
using CDirect3D11CommonTransformCreator =
    TDirectXCreator<CDirect3D11CommonTransform, CDirect3D11Device*,
                    const CCountedPtr<CAbstractFrameDeviceModulePars>&>;
using CDirect3D11ComputeShaderCreator =
    TDirectXCreator<CDirect3D11ComputeShader, CDirect3D11Device*,
                    CCountedPtr<CDirect3D11ShaderModulePars>&>;
using CDirect3D11RenderShadersCreator =
    TDirectXCreator<CDirect3D11RenderShaders, CDirect3D11Device*,
                    CCountedPtr<CDirect3D11ShaderModulePars>&>;
using CDirect3D11QueryCreator =
    TDirectXCreator<CDirect3D11Query, CDirect3D11Device*,
                    const CCountedPtr<CAbstractFrameDeviceModulePars>&>;
using CDirect3D9QueryCreator =
    TDirectXCreator<CDirect3D9Query, CDirect3D9Device*,
                    const CCountedPtr<CAbstractFrameDeviceModulePars>&>;

// ---- One registration of the table, as the frame library's tables write it
// (atStartUp: made by InitDirectXSignatureRegistrations).
using CDirectXSignature = CFrameSignature;

// The back-end's registrations: its creators, then its casts.
std::span<const CDirectXSignature> GetDirectXSignatures();

// Makes the registrations that exist from start-up on: every cast and the
// creators of the classes' own constructors. Later calls find them made.
void InitDirectXSignatureRegistrations();
