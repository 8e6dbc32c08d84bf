#pragma once
// The interop back-end's spawning device set: makes a device of every
// back-end on demand. The kinds of frames/interop/common/interop_routes.h
// decide which part makes a device:
//   AMF kinds        the AMF interop contexts are not part of this program:
//                    the DXVA set, as without an AMF library;
//   CUDA kinds       the CUDA set's device on the frame spec's CUDA adapter (the
//                    CUDA interop devices on Direct3D are not part of this
//                    program);
//   everything else  the DXVA set (then DirectX, then the memory base).
// Windows only.
#include "frames/abstract_frame_device_set.h"
#include "frames/cuda/cuda_spawning_device_set.h"
#include "frames/dxva/dxva_spawning_device_set.h"
#include "frames/interop/interop_support_factory.h"

class CInteropSpawningDeviceSet;
using CInteropSpawningDeviceSetPtr = CCountedPtr<CInteropSpawningDeviceSet>;

class CInteropSpawningDeviceSet : public CDXVASpawningDeviceSet, public virtual CCountedObject {
 public:
  CInteropSpawningDeviceSet(const CInteropSupportFactoryPtr& supportFactory,
                            const CAbstractLibraryLoaderSetPtr& libraryLoaderSet,
                            const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet);
  // The set a support factory makes: no parent, new devices from the parent
  // set flagged.
  CInteropSpawningDeviceSet(const CInteropSupportFactoryPtr& supportFactory,
                            const CAbstractLibraryLoaderSetPtr& libraryLoaderSet);
  // A child of parent, on the parent's support factory and loader set.
  CInteropSpawningDeviceSet(const CInteropSpawningDeviceSetPtr& parent, bool newDevicesFromParentSet);
  ~CInteropSpawningDeviceSet() override;

  // An interop spawning child set on this set's support factory (when it is a
  // CInteropSupportFactory, else none) and loader set; null when it cannot
  // be made.
  CAbstractFrameDeviceSetPtr MakeChildSet(bool newDevicesFromParentSet) override;
  // Called with the set's lock held.
  CAbstractFrameDevicePtr AttemptToMakeNewDeviceLocked(const CAbstractFrameSpec& spec,
                                                       bool useParents, bool keep,
                                                       MxScopedLock& lock) override;

 private:
  void MakeCudaPart();

  // The CUDA set's attempt, on this set's factory and loader set.
  CCudaSpawningDeviceSetPtr mCudaPart;
};
