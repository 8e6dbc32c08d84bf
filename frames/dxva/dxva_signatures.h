#pragma once
// Signature identities of the DXVA back-end: the creators ("@CT") and casts
// ("@DC") through which every module of the process makes and casts the DXVA
// classes with the main program's code. Each creator names one class and one
// constructor argument list exactly as the modules spell it; the key text is
// compared byte for byte, so an argument list that differs in a "const" or a
// "&" is another creator. Windows only.
//
// The start-up creators and every cast are registered by RegisterDXVAEntries
// (and by a static initialiser before the program's entry point); the others
// on their first use.
#include <string>

#include "frames/directx/directx_platform.h"
#include "frames/directx/directx_signatures.h"
#include "frames/dxva/dxva_library.h"
#include "frames/frame_signatures.h"

class CAbstractFrameDeviceSet;
class CAbstractFrameSpec;
class CAbstractFrameStore;
class CAbstractLibraryLoaderSet;
class CDirect3D9Device;
class CDirect3D9Frame;
class CDirectXSupportFactory;
class CDXVABackBuffersFrameStore;
class CDXVADecoder;
class CDXVAVideoProcessor;
class CImageTraits;
class CDXVADeviceManager;
class CDXVALibraryLoaderSet;
class CDXVALowLevelDeviceManager;
class CDXVASpawningDeviceSet;

// The device manager's interface in the keys is spelled as the platform
// declares it (the DirectX back-end spells the others).
template <>
struct TSignatureTypeName<IDirect3DDeviceManager9> {
  static void Append(std::string& text) { text += "struct IDirect3DDeviceManager9"; }
};

// ---- Creators.

// (logger, tag): loads "dxva2.dll".
using CDXVALibraryCreator =
    TFrameCreator<CDXVALibrary, const CCountedPtr<CRelayLogger>&, CDXVALibrary::_Dynamic>;
// (loaded module, owned, logger)
using CDXVALibraryOverModuleCreator =
    TFrameCreator<CDXVALibrary, CSystemInstanceHandle*, bool, const CCountedPtr<CRelayLogger>&>;
// (logger): as CDXVALibraryCreator; used by the DXVA loader set and the
// conversion's device-manager search.
using CDXVALibraryByLoggerCreator = TFrameCreator<CDXVALibrary, const CCountedPtr<CRelayLogger>&>;
using CDXVALowLevelDeviceManagerCreator =
    TFrameCreator<CDXVALowLevelDeviceManager, IDirect3DDeviceManager9*>;
// Used by the CDXVADeviceManager constructor.
using CDXVALowLevelDeviceManagerByRefCreator =
    TFrameCreator<CDXVALowLevelDeviceManager, IDirect3DDeviceManager9*&>;
// (library, Direct3D 9 device)
using CDXVADeviceManagerCreator =
    TFrameCreator<CDXVADeviceManager, const CCountedPtr<CDXVALibrary>&,
                  const CCountedPtr<CDirect3D9Device>&>;
// (device manager, spec, surface count, logger, pool)
using CDXVABackBuffersFrameStoreCreator =
    TFrameCreator<CDXVABackBuffersFrameStore, const CCountedPtr<CDXVADeviceManager>&,
                  const CAbstractFrameSpec&, int, const CCountedPtr<CRelayLogger>&, D3DPOOL>;
// The same with spec, count and pool read through references; used by the
// DXVA decoder.
using CDXVABackBuffersFrameStoreByRefCreator =
    TFrameCreator<CDXVABackBuffersFrameStore, const CCountedPtr<CDXVADeviceManager>&,
                  CAbstractFrameSpec&, int&, const CCountedPtr<CRelayLogger>&, D3DPOOL&>;
// (device manager, traits, surface count, frame-rate numerator and
// denominator); hardware decoding makes its decoders with it.
using CDXVADecoderCreator = TFrameCreator<CDXVADecoder, const CCountedPtr<CDXVADeviceManager>&,
                                          const CImageTraits&, int, int, int>;
// (device manager, source traits, destination traits, most sub-streams,
// frame-rate numerator and denominator)
using CDXVAVideoProcessorCreator =
    TFrameCreator<CDXVAVideoProcessor, const CCountedPtr<CDXVADeviceManager>&, const CImageTraits&,
                  const CImageTraits&, int, int, int>;
using CDXVALibraryLoaderSetCreator =
    TFrameCreator<CDXVALibraryLoaderSet, const CCountedPtr<CRelayLogger>&>;
// (support factory, library loader set, parent set, new devices from the
// parent set)
using CDXVASpawningDeviceSetCreator =
    TFrameCreator<CDXVASpawningDeviceSet, const CCountedPtr<CDirectXSupportFactory>&,
                  const CCountedPtr<CAbstractLibraryLoaderSet>&,
                  const CCountedPtr<CAbstractFrameDeviceSet>&, bool>;
// The same from a plain parent; used by CDXVASpawningDeviceSet::MakeChildSet.
using CDXVASpawningDeviceSetChildCreator =
    TFrameCreator<CDXVASpawningDeviceSet, CCountedPtr<CDirectXSupportFactory>,
                  const CCountedPtr<CAbstractLibraryLoaderSet>&, CDXVASpawningDeviceSet*, bool&>;
// (surface, shared handle, format, store): a render target of a store; used
// by CDXVADeviceManager::MakeFramePriv.
using CDirect3D9FrameOfStoreCreator =
    TFrameCreator<CDirect3D9Frame, IDirect3DSurface9*&, void*&, D3DFORMAT&,
                  const CCountedPtr<CAbstractFrameStore>&>;
// (device, surface, shared handle, spec, format): a render target of no
// store; used by CDXVADeviceManager::MakeFramePriv.
using CDirect3D9FrameOverSurfaceByRefCreator =
    TFrameCreator<CDirect3D9Frame, CCountedPtr<CDirect3D9Device>&, IDirect3DSurface9*&, void*&,
                  const CAbstractFrameSpec&, D3DFORMAT&>;

// ---- Casts.
using CDXVABackBuffersFrameStoreCast = TFrameCast<CDXVABackBuffersFrameStore>;
using CDXVADecoderCast = TFrameCast<CDXVADecoder>;
using CDXVADeviceManagerCast = TFrameCast<CDXVADeviceManager>;
using CDXVALibraryCast = TFrameCast<CDXVALibrary>;
using CDXVALibraryLoaderSetCast = TFrameCast<CDXVALibraryLoaderSet>;
using CDXVALowLevelDeviceManagerCast = TFrameCast<CDXVALowLevelDeviceManager>;
using CDXVASpawningDeviceSetCast = TFrameCast<CDXVASpawningDeviceSet>;
using CDXVAVideoProcessorCast = TFrameCast<CDXVAVideoProcessor>;

// The DXVA back-end's registrations: its creators, then its casts.
std::span<const CFrameSignature> GetDXVASignatures();
