#include "frames/interop/interop_spawning_device_set.h"

#include "base/objects/signature_id.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/cuda/cuda_spawning_device_set.h"
#include "frames/interop/common/interop_routes.h"
#include "frames/interop/interop_signatures.h"

CInteropSpawningDeviceSet::CInteropSpawningDeviceSet(const CInteropSupportFactoryPtr& supportFactory,
                                                     const CAbstractLibraryLoaderSetPtr& libraryLoaderSet,
                                                     const CAbstractFrameDeviceSetPtr& parent,
                                                     bool newDevicesFromParentSet)
    : CDXVASpawningDeviceSet(CAbstractSupportFactoryPtr(supportFactory.Get()), libraryLoaderSet, parent,
                             newDevicesFromParentSet) {
  MakeCudaPart();
}

CInteropSpawningDeviceSet::CInteropSpawningDeviceSet(const CInteropSupportFactoryPtr& supportFactory,
                                                     const CAbstractLibraryLoaderSetPtr& libraryLoaderSet)
    : CInteropSpawningDeviceSet(supportFactory, libraryLoaderSet, nullptr, true) {}

CInteropSpawningDeviceSet::CInteropSpawningDeviceSet(const CInteropSpawningDeviceSetPtr& parent,
                                                     bool newDevicesFromParentSet)
    : CDXVASpawningDeviceSet(parent != nullptr ? parent->GetSupportFactory() : nullptr,
                             parent != nullptr ? parent->GetLibraryLoaderSet() : nullptr,
                             CAbstractFrameDeviceSetPtr(parent.Get()), newDevicesFromParentSet) {
  MakeCudaPart();
}

CInteropSpawningDeviceSet::~CInteropSpawningDeviceSet() { mCudaPart.Clear(); }

void CInteropSpawningDeviceSet::MakeCudaPart() {
  // Without a parent: it only makes devices, this set keeps them.
  SafeNew(mCudaPart, GetSupportFactory(), GetLibraryLoaderSet(), CAbstractFrameDeviceSetPtr(), false);
}

CAbstractFrameDeviceSetPtr CInteropSpawningDeviceSet::MakeChildSet(bool newDevicesFromParentSet) {
  MxScopedLock lock(GetSetLock());
  CInteropSupportFactoryPtr factory = SignatureDynamicCast<CInteropSupportFactory>(GetSupportFactory());
  CInteropSpawningDeviceSetPtr child;
  if (CInteropSpawningDeviceSetChildCreator::New(child, factory, GetLibraryLoaderSet(), this,
                                                 newDevicesFromParentSet) != kResultSuccess) {
    return nullptr;
  }
  return CAbstractFrameDeviceSetPtr(child.Get());
}

CAbstractFrameDevicePtr CInteropSpawningDeviceSet::AttemptToMakeNewDeviceLocked(
    const CAbstractFrameSpec& spec, bool useParents, bool keep, MxScopedLock& lock) {
  switch (InteropDeviceRouteFor(spec.GetFrameType(), spec.GetSubtype())) {
    case CInteropDeviceRoute::kAMFContextD3D11:
    case CInteropDeviceRoute::kAMFContextD3D9:
      // The AMF interop contexts are not part of this program: the frame spec goes
      // where it goes without an AMF library.
      break;
    case CInteropDeviceRoute::kCudaDeviceD3D11:
    case CInteropDeviceRoute::kCudaDeviceD3D9:
      // The CUDA interop devices on Direct3D are not part of this program:
      // the frame spec goes where a failed interop device sends it.
      if (mCudaPart != nullptr) return mCudaPart->AttemptToMakeNewDeviceLocked(spec, useParents, keep, lock);
      break;
    case CInteropDeviceRoute::kDXVA:
      break;
  }
  return CDXVASpawningDeviceSet::AttemptToMakeNewDeviceLocked(spec, useParents, keep, lock);
}
