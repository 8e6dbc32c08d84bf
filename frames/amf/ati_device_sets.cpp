#include "frames/amf/ati_device_sets.h"

#include "base/objects/signature_id.h"
#include "frames/amf/amf_signatures.h"

CATILibraryLoaderSet::CATILibraryLoaderSet(const CRelayLoggerPtr& logger) : CAbstractLibraryLoaderSet(logger) {}

CAbstractFrameLibraryPtr CATILibraryLoaderSet::AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                                       CAbstractFrameSubtype subtype) {
  const bool amfKind = type == kFrameTypeAMF && (subtype == kFrameSubtypeDefault ||
                                                 subtype == kFrameSubtypeAMFD3D9Aliased ||
                                                 subtype == kFrameSubtypeAMFD3D11Aliased);
  if (!amfKind) return CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary(type, subtype);
  CAMFLibraryPtr library;
  const UlqResult code = CreateLibrary(library);
  if (code != kResultSuccess) {
    // Fixed log tag: tests and log readers match it.
    LogSafeNewResult(GetLogger(), "CATILibraryLoaderSet::AttemptToLoadNewLibrary", code,
                     "CAMFLibraryPtr, GetLogger()", 1991);
    return nullptr;
  }
  return library;
}

UlqResult CATILibraryLoaderSet::CreateLibrary(CAMFLibraryPtr& library) { return SafeNew(library, GetLogger()); }

CATISpawningDeviceSet::CATISpawningDeviceSet(const CAbstractSupportFactoryPtr& supportFactory,
                                             const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
                                             const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet)
    : CAbstractSpawningDeviceSet(supportFactory, libraryLoaderSet, parent, newDevicesFromParentSet) {}

CATISpawningDeviceSet::CATISpawningDeviceSet(const CAbstractSupportFactoryPtr& supportFactory,
                                             const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
                                             CATISpawningDeviceSet* parent, bool newDevicesFromParentSet)
    : CAbstractSpawningDeviceSet(supportFactory, libraryLoaderSet, CAbstractFrameDeviceSetPtr(parent),
                                 newDevicesFromParentSet) {}

CATISpawningDeviceSet::~CATISpawningDeviceSet() = default;

CAbstractFrameDeviceSetPtr CATISpawningDeviceSet::MakeChildSet(bool newDevicesFromParentSet) {
  // Through the registered creator, so that a set made in another module
  // still makes its children with the main executable's class.
  CATISpawningDeviceSetPtr child;
  if (CATISpawningDeviceSetChildCreator::New(child, GetSupportFactory(), GetLibraryLoaderSet(), this,
                                             newDevicesFromParentSet) != kResultSuccess) {
    return nullptr;
  }
  return CAbstractFrameDeviceSetPtr(child.Get());
}

CAbstractFrameDevicePtr CATISpawningDeviceSet::AttemptToMakeNewDeviceLocked(const CAbstractFrameSpec& spec,
                                                                             bool useParents, bool keep,
                                                                             MxScopedLock& lock) {
  return CAbstractSpawningDeviceSet::AttemptToMakeNewDeviceLocked(spec, useParents, keep, lock);
}
