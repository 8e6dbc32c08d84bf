#pragma once
// The spawning device set of the DXVA back-end: the DirectX spawning set that
// also makes DXVA2 device managers. A frame spec of a DXVA2 surface kind
// (Direct3D9; D3D9VideoProcessor, D3D9VideoDecoder or D3D9Software) gets a
// CDXVADeviceManager over the Direct3D 9 device of the same adapter, which
// the set finds or makes first. Every other spec, and a DXVA2 spec without a
// Direct3D 9 device or DXVA library, goes to the DirectX set. Windows only.
//
//   CDXVASpawningDeviceSetPtr set(new CDXVASpawningDeviceSet(factory, loaders, nullptr, false));
//   CAbstractFrameDevicePtr manager = set->FindOrMakeDeviceForSpec(
//       CAbstractFrameSpec(kFrameTypeDirect3D9, adapterID, traits, ..., kFrameSubtypeD3D9VideoDecoder), true, true);
#include "frames/directx/directx_spawning_device_set.h"

class CDXVASpawningDeviceSet;
using CDXVASpawningDeviceSetPtr = CCountedPtr<CDXVASpawningDeviceSet>;

class CDXVASpawningDeviceSet : public CDirectXSpawningDeviceSet {
 public:
  CDXVASpawningDeviceSet(const CAbstractSupportFactoryPtr& supportFactory,
                         const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
                         const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet);
  ~CDXVASpawningDeviceSet() override;

  // A DXVA spawning child set with this set's loader set and, when it is a
  // CDirectXSupportFactory, its support factory; null when it cannot be made.
  CAbstractFrameDeviceSetPtr MakeChildSet(bool newDevicesFromParentSet) override;
  // See the class comment. A device manager that cannot be made is null
  // after a level-4 line (the DirectX set is then not asked).
  CAbstractFrameDevicePtr AttemptToMakeNewDeviceLocked(const CAbstractFrameSpec& spec,
                                                       bool useParents, bool keep,
                                                       MxScopedLock& lock) override;
};
