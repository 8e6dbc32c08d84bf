#include "frames/directx/directx_libraries.h"

namespace {

constexpr const char* kDXGIFileName = "dxgi.dll";
constexpr const char* kDirect3D9FileName = "d3d9.dll";
constexpr const char* kDirect3D11FileName = "d3d11.dll";

// An entry point as the pointer type it is called through.
template <class Fn>
Fn Entry(const CAbstractFrameLibrary& library, const char* name, bool optional) {
  return reinterpret_cast<Fn>(library.FindFunction(name, optional));
}

}  // namespace

// ---- DXGI

CDXGILibrary::CDXGILibrary(_Dynamic, const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kDXGIFileName, true, false, logger) {
  Resolve();
}

CDXGILibrary::CDXGILibrary(MxLibraryHandle module, bool owned, const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kDXGIFileName, module, owned, logger) {
  Resolve();
}

void CDXGILibrary::Resolve() {
  mCreateDXGIFactory = Entry<CreateFactoryFn>(*this, "CreateDXGIFactory", true);
  mCreateDXGIFactory1 = Entry<CreateFactoryFn>(*this, "CreateDXGIFactory1", true);
}

bool CDXGILibrary::IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const {
  return type == kFrameTypeAbstract && subtype == kFrameSubtypeDXGIPseudoSubtype;
}

HRESULT CDXGILibrary::CreateFactory(REFIID iid, void** factory) const {
  if (mCreateDXGIFactory1 != nullptr && SUCCEEDED(mCreateDXGIFactory1(iid, factory))) return S_OK;
  if (mCreateDXGIFactory == nullptr) return E_NOINTERFACE;
  return mCreateDXGIFactory(iid, factory);
}

HRESULT CDXGILibrary::CreateFactory1(REFIID iid, void** factory) const {
  if (mCreateDXGIFactory1 == nullptr) return E_NOINTERFACE;
  return mCreateDXGIFactory1(iid, factory);
}

// ---- Direct3D 9

CDirect3D9Library::CDirect3D9Library(_Dynamic, const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kDirect3D9FileName, true, false, logger) {
  Resolve();
}

CDirect3D9Library::CDirect3D9Library(MxLibraryHandle module, bool owned,
                                     const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kDirect3D9FileName, module, owned, logger) {
  Resolve();
}

void CDirect3D9Library::Resolve() {
  mDirect3DCreate9 = Entry<Create9Fn>(*this, "Direct3DCreate9", false);
  mDirect3DCreate9Ex = Entry<Create9ExFn>(*this, "Direct3DCreate9Ex", true);
}

bool CDirect3D9Library::IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const {
  return type == kFrameTypeDirect3D9 &&
         (subtype == kFrameSubtypeDefault || subtype == kFrameSubtypeD3D9UnsharedTexture);
}

IDirect3D9* CDirect3D9Library::CreateD3D9(UINT sdkVersion) const {
  return mDirect3DCreate9 != nullptr ? mDirect3DCreate9(sdkVersion) : nullptr;
}

HRESULT CDirect3D9Library::CreateD3D9Ex(UINT sdkVersion, IDirect3D9Ex** d3d9ex) const {
  if (mDirect3DCreate9Ex == nullptr) return E_NOINTERFACE;
  return mDirect3DCreate9Ex(sdkVersion, d3d9ex);
}

// ---- Direct3D 11

CDirect3D11Library::CDirect3D11Library(_Dynamic, const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kDirect3D11FileName, true, false, logger) {
  Resolve();
}

CDirect3D11Library::CDirect3D11Library(MxLibraryHandle module, bool owned,
                                       const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kDirect3D11FileName, module, owned, logger) {
  Resolve();
}

void CDirect3D11Library::Resolve() {
  mD3D11CreateDevice = Entry<PFN_D3D11_CREATE_DEVICE>(*this, "D3D11CreateDevice", false);
}

bool CDirect3D11Library::IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const {
  return (type == kFrameTypeDirect3D11 &&
          (subtype == kFrameSubtypeDefault || subtype == kFrameSubtypeD3D11VideoDecoder)) ||
         (type == kFrameTypeDirect2D1 && subtype == kFrameSubtypeDefault);
}

HRESULT CDirect3D11Library::CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                         HMODULE software, UINT flags,
                                         const D3D_FEATURE_LEVEL* featureLevels,
                                         UINT featureLevelCount, UINT sdkVersion,
                                         ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                         ID3D11DeviceContext** context) const {
  // Resolved as required, so it is missing only where throwing is disabled.
  if (mD3D11CreateDevice == nullptr) return E_NOINTERFACE;
  return mD3D11CreateDevice(adapter, driverType, software, flags, featureLevels,
                            featureLevelCount, sdkVersion, device, featureLevel, context);
}
