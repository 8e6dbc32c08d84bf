#include "frames/dxva/dxva_spawning_device_set.h"

#include "base/objects/signature_id.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/directx_support_factory.h"
#include "frames/dxva/common/dxva_surface_rules.h"
#include "frames/dxva/dxva_device_manager.h"
#include "frames/dxva/dxva_signatures.h"

CDXVASpawningDeviceSet::CDXVASpawningDeviceSet(
    const CAbstractSupportFactoryPtr& supportFactory,
    const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
    const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet)
    : CDirectXSpawningDeviceSet(supportFactory, libraryLoaderSet, parent, newDevicesFromParentSet) {}

CDXVASpawningDeviceSet::~CDXVASpawningDeviceSet() = default;

CAbstractFrameDeviceSetPtr CDXVASpawningDeviceSet::MakeChildSet(bool newDevicesFromParentSet) {
  const CCountedPtr<CDirectXSupportFactory> factory =
      GetSupportFactory().DynamicCast<CDirectXSupportFactory>();
  CDXVASpawningDeviceSetPtr child;
  if (CDXVASpawningDeviceSetChildCreator::New(child, factory, GetLibraryLoaderSet(), this,
                                              newDevicesFromParentSet) != kResultSuccess) {
    return nullptr;
  }
  return CAbstractFrameDeviceSetPtr(child.Get());
}

CAbstractFrameDevicePtr CDXVASpawningDeviceSet::AttemptToMakeNewDeviceLocked(
    const CAbstractFrameSpec& spec, bool useParents, bool keep, MxScopedLock& lock) {
  const auto toDirectX = [&] {
    return CDirectXSpawningDeviceSet::AttemptToMakeNewDeviceLocked(spec, useParents, keep, lock);
  };
  if (spec.GetFrameType() != kFrameTypeDirect3D9 || !IsDXVASubtype(spec.GetSubtype())) {
    return toDirectX();
  }
  // The device manager runs on the Direct3D 9 device of the same adapter,
  // found in (or made for) this set first.
  CAbstractFrameSpec d3d9Spec(spec);
  d3d9Spec.SetFrameKind(kFrameTypeDirect3D9, kFrameSubtypeDefault);
  const CAbstractFrameDevicePtr d3d9Device =
      FindOrMakeDeviceForSpecLocked(d3d9Spec, useParents, keep, lock);
  if (d3d9Device == nullptr) return toDirectX();

  const CCountedPtr<CAbstractLibraryLoaderSet>& loaders = GetLibraryLoaderSet();
  if (loaders == nullptr) return toDirectX();
  const CDXVALibraryPtr library = SignatureDynamicCast<CDXVALibrary>(
      loaders->FindOrLoadLibrary(kFrameTypeDirect3D9, spec.GetSubtype()));
  if (library == nullptr) return toDirectX();

  CDXVADeviceManagerPtr manager;
  // Fixed log tag: tests and log readers match it.
  LogSafeNewResult(GetLogger(), "CDXVASpawningDeviceSet::AttemptToMakeNewDeviceLocked",
                   CDXVADeviceManagerCreator::New(
                       manager, library, SignatureDynamicCast<CDirect3D9Device>(d3d9Device)),
                   "CDXVADeviceManagerPtr, library, d3d9Device.DynamicCast<CDirect3D9Device>()",
                   948);
  return CAbstractFrameDevicePtr(manager.Get());
}
