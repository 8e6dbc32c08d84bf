#pragma once
// The interop back-end's spawning device set: makes a device of every
// back-end on demand. The kinds of frames/interop/common/interop_routes.h
// decide which part makes a device:
//   AMF kinds        an AMF interop context on the adapter's Direct3D
//                    devices when the adapter is an AMD interop one, else
//                    the DXVA set;
//   CUDA kinds       a CUDA interop device on the adapter's Direct3D device
//                    when the adapter is a DirectX-and-CUDA one, else (or
//                    when that fails) the CUDA set's device;
//   everything else  the DXVA set (then DirectX, then the memory base).
// Windows only.
#include "frames/abstract_frame_device_set.h"
#include "frames/cuda/cuda_spawning_device_set.h"
#include "frames/dxva/dxva_spawning_device_set.h"
#include "frames/interop/interop_support_factory.h"

class CInteropDirectXCudaAdapterID;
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
  // The AMF interop context on the frame spec's adapter: on both Direct3D
  // devices when both can be had (the wanted version, 9 or 11, preferred),
  // else on the wanted one alone, or null when that fails (handled set).
  // Without the AMF library or the wanted device: null, handled clear.
  CAbstractFrameDevicePtr MakeAMFContextLocked(const CAbstractFrameSpec& spec, int32_t wanted, bool useParents,
                                               bool keep, MxScopedLock& lock, bool& handled);
  // The CUDA interop device on the adapter's Direct3D 9 or 11 device; null
  // (logged) when it cannot be made.
  CAbstractFrameDevicePtr MakeCudaDeviceLocked(const CAbstractFrameSpec& spec,
                                               const CCountedPtr<CInteropDirectXCudaAdapterID>& adapter,
                                               int32_t version, bool useParents, bool keep, MxScopedLock& lock);

  // The CUDA set's attempt, on this set's factory and loader set.
  CCudaSpawningDeviceSetPtr mCudaPart;
};
