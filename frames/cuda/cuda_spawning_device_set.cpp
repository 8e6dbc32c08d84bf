/*
 * Splits requests for new devices between the CUDA back-end and the base class. A spec must first
 * pass the frame-type test, then its adapter ID must cast to a CUDA one; failing either step sends
 * the call to the base with its arguments and lock passed on as they came. Child sets are made
 * through a creator and get this set as parent.
 */
#include "frames/cuda/cuda_spawning_device_set.h"

#include "base/objects/signature_id.h"
#include "frames/cuda/cuda_frame_device.h"
#include "frames/cuda/cuda_signatures.h"

namespace {

// Another CUDA subtype gives false, so it goes to the base even on a CUDA adapter.
bool IsCudaDeviceKind(const CAbstractFrameSpec& spec) {
  const CAbstractFrameSubtype subtype = spec.GetSubtype();
  return spec.GetFrameType() == kFrameTypeCuda &&
         (subtype == kFrameSubtypeAny || subtype == kFrameSubtypeDefault ||
          subtype == kFrameSubtypeCudaHostMapAliased);
}

}  // namespace

// The base is virtual, so a class derived from this one initialises it itself and this initialiser
// is skipped.
CCudaSpawningDeviceSet::CCudaSpawningDeviceSet(
    const CAbstractSupportFactoryPtr& supportFactory,
    const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
    const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet)
    : CAbstractSpawningDeviceSet(supportFactory, libraryLoaderSet, parent, newDevicesFromParentSet) {}

CCudaSpawningDeviceSet::CCudaSpawningDeviceSet(
    const CAbstractSupportFactoryPtr& supportFactory,
    const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet, CCudaSpawningDeviceSet* parent,
    bool newDevicesFromParentSet)
    : CAbstractSpawningDeviceSet(supportFactory, libraryLoaderSet,
                                 CAbstractFrameDeviceSetPtr(parent), newDevicesFromParentSet) {}

CCudaSpawningDeviceSet::~CCudaSpawningDeviceSet() = default;

CAbstractFrameDeviceSetPtr CCudaSpawningDeviceSet::MakeChildSet(bool newDevicesFromParentSet) {
  CCudaSpawningDeviceSetPtr child;
  CCudaSpawningDeviceSet* parent = this;
  if (CCudaSpawningDeviceSetChildCreator::New(child, GetSupportFactory(), GetLibraryLoaderSet(), parent,
                                               newDevicesFromParentSet) != kResultSuccess) {
    return nullptr;
  }
  return CAbstractFrameDeviceSetPtr(child.Get());
}

CAbstractFrameDevicePtr CCudaSpawningDeviceSet::AttemptToMakeNewDeviceLocked(
    const CAbstractFrameSpec& spec, bool useParents, bool keep, MxScopedLock& lock) {
  CCudaAdapterIDPtr adapterID;
  if (IsCudaDeviceKind(spec)) adapterID = SignatureDynamicCast<CCudaAdapterID>(spec.GetAdapterID());
  // Null covers both cases: a spec of another kind, and an adapter ID that failed the cast.
  if (adapterID == nullptr) {
    return CAbstractSpawningDeviceSet::AttemptToMakeNewDeviceLocked(spec, useParents, keep, lock);
  }
  // From here useParents and keep are not consulted.
  CCudaFrameDevicePtr device;
  // Fixed log tag: tests and log readers match it.
  LogSafeNewResult(GetLogger(), "CCudaSpawningDeviceSet::AttemptToMakeNewDeviceLocked",
                   CCudaFrameDeviceByRefCreator::New(device, adapterID), "CCudaFrameDevicePtr, adapterID", 1925);
  return CAbstractFrameDevicePtr(device.Get());
}
