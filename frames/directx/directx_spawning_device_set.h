#pragma once
// The spawning device set of the DirectX back-end: makes the Direct3D 9,
// Direct3D 11 device or Direct2D context that a spec asks for, on the frame spec's adapter, with the
// libraries of its loader set (a CDirectXLibraryLoaderSet) and, for
// Direct3D 9, the support window of its support factory (a
// CDirectXSupportFactory). Every other spec, and every spec it cannot serve,
// goes to the base, which makes system-memory devices. Windows only.
//
//   CDirectXSpawningDeviceSetPtr set(new CDirectXSpawningDeviceSet(factory, loaders, nullptr, false));
//   CAbstractFrameDevicePtr device = set->FindOrMakeDeviceForSpec(
//       CAbstractFrameSpec(kFrameTypeDirect3D11, adapterID, traits), true, true);
#include "frames/abstract_frame_device_set.h"

class CDirectXSpawningDeviceSet;
using CDirectXSpawningDeviceSetPtr = CCountedPtr<CDirectXSpawningDeviceSet>;

class CDirectXSpawningDeviceSet : public CAbstractSpawningDeviceSet, public virtual CCountedObject {
 public:
  CDirectXSpawningDeviceSet(const CAbstractSupportFactoryPtr& supportFactory,
                            const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
                            const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet);
  ~CDirectXSpawningDeviceSet() override;

  // A DirectX spawning child set with this set's loader set and, when it is
  // a CDirectXSupportFactory, its support factory (else none); null when it
  // cannot be made.
  CAbstractFrameDeviceSetPtr MakeChildSet(bool newDevicesFromParentSet) override;
  // (Direct3D9; any, Default or D3D9UnsharedTexture): a CDirect3D9Device of
  // the frame spec's allocation size for the factory's support window.
  // (Direct3D11; any, Default or D3D11VideoDecoder): a CDirect3D11Device.
  // Both on the frame spec's adapter, which must be a CDirectXAdapterID.
  // (Direct2D1; any or Default): a CDirect2D1Context over this set's
  // Direct3D 11 device for the same adapter, found or made first. A device
  // that cannot be made is null after a level-4 line; a missing support
  // factory or adapter is a level-5 line and, like a missing library or
  // support window, leaves the frame spec to the base, as are all other specs.
  CAbstractFrameDevicePtr AttemptToMakeNewDeviceLocked(const CAbstractFrameSpec& spec,
                                                       bool useParents, bool keep,
                                                       MxScopedLock& lock) override;

 private:
  // Null with handled false when the frame spec goes to the base.
  CAbstractFrameDevicePtr MakeDirect3D9DeviceLocked(const CAbstractFrameSpec& spec, bool& handled);
  CAbstractFrameDevicePtr MakeDirect3D11DeviceLocked(const CAbstractFrameSpec& spec, bool& handled);
  CAbstractFrameDevicePtr MakeDirect2D1ContextLocked(const CAbstractFrameSpec& spec, bool useParents, bool keep,
                                                     MxScopedLock& lock, bool& handled);
};
