#pragma once
// The interop back-end's support factory: what the interop spawning set
// needs besides libraries (the DirectX support window), and the adapter of the
// interop hub's DXVA reference device. Windows only.
#include "frames/abstract_adapter_id.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/directx/directx_support_factory.h"

class CInteropSupportFactory : public CDirectXSupportFactory, public virtual CCountedObject {
 public:
  // Keeps all three; the adapter and the window may be null (the adapter is
  // then taken from the interop statics, the window made, when first asked
  // for).
  CInteropSupportFactory(const CRelayLoggerPtr& logger, const CAbstractAdapterIDPtr& referenceAdapter,
                         const CDirectXSupportWindowPtr& supportWindow);
  CInteropSupportFactory(const CRelayLoggerPtr& logger, const CAbstractAdapterIDPtr& referenceAdapter);
  ~CInteropSupportFactory() override;

  // Own virtual operations, after the DirectX factory's.

  // The reference adapter; without one, the first adapter of the app-wide
  // interop statics (reached with this factory's logger) is taken and kept.
  // Null when there is none.
  virtual CAbstractAdapterIDPtr GetAdapterID();
  // A CInteropSpawningDeviceSet on this factory and libraries, without a
  // parent; null when it cannot be made.
  virtual CAbstractFrameDeviceSetPtr MakeDeviceSet(const CAbstractLibraryLoaderSetPtr& libraries);

 private:
  MxCriticalSection mAdapterLock;  // the factory may be shared by sets
  CAbstractAdapterIDPtr mReferenceAdapter;
};

using CInteropSupportFactoryPtr = CCountedPtr<CInteropSupportFactory>;
