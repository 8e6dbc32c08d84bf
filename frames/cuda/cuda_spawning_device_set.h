#pragma once
// The spawning device set of the CUDA back-end: makes a CCudaFrameDevice
// (with a context of its own) when a CUDA frame is asked for on a CUDA
// adapter that has no device yet. Every other spec goes to the base, which
// makes system-memory devices. The GPU interop back-end may join it with the
// other back-ends' spawning sets over one shared (virtual) device set.
#include "frames/abstract_frame_device_set.h"

class CCudaSpawningDeviceSet;
using CCudaSpawningDeviceSetPtr = CCountedPtr<CCudaSpawningDeviceSet>;

class CCudaSpawningDeviceSet : public virtual CAbstractSpawningDeviceSet {
 public:
  CCudaSpawningDeviceSet(const CAbstractSupportFactoryPtr& supportFactory,
                         const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
                         const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet);
  // The child-set form: parent given as the set itself.
  CCudaSpawningDeviceSet(const CAbstractSupportFactoryPtr& supportFactory,
                         const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
                         CCudaSpawningDeviceSet* parent, bool newDevicesFromParentSet);
  ~CCudaSpawningDeviceSet() override;

  // A CUDA spawning child set with this set's factory and loader set; null
  // (without a log line) when it cannot be made.
  CAbstractFrameDeviceSetPtr MakeChildSet(bool newDevicesFromParentSet) override;
  // (Cuda; any, Default or CudaHostMapAliased) on a CCudaAdapterID: a new
  // CCudaFrameDevice, or null after a level-4 line. Everything else goes to
  // the base.
  CAbstractFrameDevicePtr AttemptToMakeNewDeviceLocked(const CAbstractFrameSpec& spec,
                                                       bool useParents, bool keep,
                                                       MxScopedLock& lock) override;
};
