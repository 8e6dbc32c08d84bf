#pragma once
// The DirectX system libraries, loaded at run time so that the service starts
// on machines that lack one of them: DXGI (factories and adapters), Direct3D 9
// and Direct3D 11. Each resolves its entry points once, at construction, and
// answers for the frame kinds whose devices it makes. Windows only.

#include "frames/abstract_frame_library.h"
#include "frames/directx/directx_platform.h"

class CDXGILibrary : public CAbstractFrameLibrary {
 public:
  enum _Dynamic { kDynamic };

  // Loads "dxgi.dll" (required); both factory entries are optional.
  CDXGILibrary(_Dynamic, const CRelayLoggerPtr& logger);
  // Wraps a module that is already loaded, under the same file name.
  CDXGILibrary(MxLibraryHandle module, bool owned, const CRelayLoggerPtr& logger);

  // (Abstract, DXGIPseudoSubtype) only.
  bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const override;

  // CreateDXGIFactory1 when present and it succeeds (any success answers 0);
  // otherwise CreateDXGIFactory's own answer; E_NOINTERFACE without either.
  HRESULT CreateFactory(REFIID iid, void** factory) const;
  // CreateDXGIFactory1 only; E_NOINTERFACE without it.
  HRESULT CreateFactory1(REFIID iid, void** factory) const;

  using CreateFactoryFn = HRESULT(WINAPI*)(REFIID iid, void** factory);
  CreateFactoryFn GetCreateDXGIFactory() const { return mCreateDXGIFactory; }
  CreateFactoryFn GetCreateDXGIFactory1() const { return mCreateDXGIFactory1; }

 private:
  void Resolve();

  CreateFactoryFn mCreateDXGIFactory = nullptr;
  CreateFactoryFn mCreateDXGIFactory1 = nullptr;
};

class CDirect3D9Library : public CAbstractFrameLibrary {
 public:
  enum _Dynamic { kDynamic };

  // Loads "d3d9.dll" (required); Direct3DCreate9 is required,
  // Direct3DCreate9Ex optional.
  CDirect3D9Library(_Dynamic, const CRelayLoggerPtr& logger);
  CDirect3D9Library(MxLibraryHandle module, bool owned, const CRelayLoggerPtr& logger);

  // (Direct3D9, Default) and (Direct3D9, D3D9UnsharedTexture).
  bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const override;

  // A new IDirect3D9, or null.
  IDirect3D9* CreateD3D9(UINT sdkVersion) const;
  // E_NOINTERFACE without Direct3DCreate9Ex.
  HRESULT CreateD3D9Ex(UINT sdkVersion, IDirect3D9Ex** d3d9ex) const;

 private:
  void Resolve();

  using Create9Fn = IDirect3D9*(WINAPI*)(UINT sdkVersion);
  using Create9ExFn = HRESULT(WINAPI*)(UINT sdkVersion, IDirect3D9Ex** d3d9ex);
  Create9Fn mDirect3DCreate9 = nullptr;
  Create9ExFn mDirect3DCreate9Ex = nullptr;
};

class CDirect3D11Library : public CAbstractFrameLibrary {
 public:
  enum _Dynamic { kDynamic };

  // Loads "d3d11.dll"; module and D3D11CreateDevice are required.
  CDirect3D11Library(_Dynamic, const CRelayLoggerPtr& logger);
  CDirect3D11Library(MxLibraryHandle module, bool owned, const CRelayLoggerPtr& logger);

  // (Direct3D11, Default), (Direct3D11, D3D11VideoDecoder), (Direct2D1, Default).
  bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const override;

  // D3D11CreateDevice, its arguments and answer passed through unchanged.
  HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                       UINT flags, const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount,
                       UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                       ID3D11DeviceContext** context) const;

 private:
  void Resolve();

  PFN_D3D11_CREATE_DEVICE mD3D11CreateDevice = nullptr;
};

using CDXGILibraryPtr = CCountedPtr<CDXGILibrary>;
using CDirect3D9LibraryPtr = CCountedPtr<CDirect3D9Library>;
using CDirect3D11LibraryPtr = CCountedPtr<CDirect3D11Library>;
