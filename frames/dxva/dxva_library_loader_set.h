#pragma once
// The library loader set of the DXVA back-end: the DirectX loader set that
// also loads DXVA2 for the Direct3D 9 kinds whose surfaces DXVA2 makes
// (D3D9VideoProcessor, D3D9VideoDecoder, D3D9Software). Every other kind goes
// to the DirectX set. Windows only.
#include "frames/directx/directx_library_loader_set.h"

class CDXVALibraryLoaderSet : public CDirectXLibraryLoaderSet {
 public:
  explicit CDXVALibraryLoaderSet(const CRelayLoggerPtr& logger);
  ~CDXVALibraryLoaderSet() override;

 protected:
  // A CDXVALibrary made with the set's logger for (Direct3D9; 3, 4 or 5);
  // null after a level-4 line when it cannot be made.
  CAbstractFrameLibraryPtr AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                   CAbstractFrameSubtype subtype) override;
};

using CDXVALibraryLoaderSetPtr = CCountedPtr<CDXVALibraryLoaderSet>;
