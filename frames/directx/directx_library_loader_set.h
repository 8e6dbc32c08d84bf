#pragma once
// The library loader set of the DirectX back-end: loads DXGI, Direct3D 9 and
// Direct3D 11 the first time a frame kind that needs them is asked for, and
// leaves every other kind (system memory) to the base. Windows only.
//
//   (Abstract, DXGIPseudoSubtype)             CDXGILibrary
//   (Direct2D1, any or Default)               CDirect3D11Library
//   (Direct3D9, any, Default or unshared)     CDirect3D9Library
//   (Direct3D11, any, Default or decoder)     CDirect3D11Library
#include "frames/abstract_library_loader_set.h"

class CDirectXLibraryLoaderSet : public CAbstractLibraryLoaderSet, public virtual CCountedObject {
 public:
  explicit CDirectXLibraryLoaderSet(const CRelayLoggerPtr& logger);
  ~CDirectXLibraryLoaderSet() override;

 protected:
  // The library of the table above, made with the set's logger; null after a
  // level-4 line when it cannot be made (the next request tries again). A
  // kind asked for with any subtype is first looked for under its Default
  // subtype, so that such requests share the library already held.
  CAbstractFrameLibraryPtr AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                   CAbstractFrameSubtype subtype) override;
};

using CDirectXLibraryLoaderSetPtr = CCountedPtr<CDirectXLibraryLoaderSet>;
