#pragma once
// DXVA2 ("dxva2.dll"), loaded at run time: the one entry point that creates a
// Direct3D 9 device manager, through which decoders and video processors are
// reached. It serves the Direct3D 9 kinds whose surfaces DXVA2 makes: video
// processor, video decoder and software render targets. Windows only.

#include "frames/abstract_frame_library.h"
#include "frames/directx/directx_platform.h"

struct IDirect3DDeviceManager9;

class CDXVALibrary : public CAbstractFrameLibrary {
 public:
  // Only selects the constructor that loads the module by name.
  enum _Dynamic { kDynamic };

  // Loads "dxva2.dll" (required) and resolves
  // DXVA2CreateDirect3DDeviceManager9 (required): throws
  // kResultFileNotFound or kResultCallNotImplemented after the base's lines.
  explicit CDXVALibrary(const CRelayLoggerPtr& logger, _Dynamic = kDynamic);
  // Wraps a module that is already loaded, under the same file name, and
  // resolves the same entry; a null module throws kAFNoLookupInHardLinked.
  CDXVALibrary(MxLibraryHandle module, bool owned, const CRelayLoggerPtr& logger);

  // (Direct3D9; D3D9VideoProcessor, D3D9VideoDecoder or D3D9Software).
  bool IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const override;

  // DXVA2CreateDirect3DDeviceManager9, its answer unchanged.
  virtual HRESULT CreateDirect3DDeviceManager9(UINT* resetToken,
                                               IDirect3DDeviceManager9** manager) const;

 private:
  void Resolve();

  using CreateManagerFn = HRESULT(WINAPI*)(UINT* resetToken, IDirect3DDeviceManager9** manager);
  CreateManagerFn mCreateDeviceManager = nullptr;
};

using CDXVALibraryPtr = CCountedPtr<CDXVALibrary>;
