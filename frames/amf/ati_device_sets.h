#pragma once
// The AMF back-end's library loader set and spawning device set. The loader
// set makes the CAMFLibrary when an AMF frame kind is asked for; the
// spawning set makes no AMF contexts (the interop back-end binds those to its
// Direct3D devices) and otherwise spawns what the base spawns. The interop
// back-end's combined sets derive from these.
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/amf/amf_library.h"

class CATILibraryLoaderSet : public virtual CAbstractLibraryLoaderSet {
 public:
  explicit CATILibraryLoaderSet(const CRelayLoggerPtr& logger);

 protected:
  // A CAMFLibrary for AMF with Default, AMFD3D9Aliased or AMFD3D11Aliased
  // (null when it cannot be made, which is logged); other kinds, AMF with
  // any subtype among them, go to the base set.
  CAbstractFrameLibraryPtr AttemptToLoadNewLibrary(CAbstractFrameType type,
                                                   CAbstractFrameSubtype subtype) override;
  // Makes the library: the system's runtime with the set's logger. Tests
  // put a stand-in runtime in its place.
  virtual UlqResult CreateLibrary(CAMFLibraryPtr& library);
};
using CATILibraryLoaderSetPtr = CCountedPtr<CATILibraryLoaderSet>;

class CATISpawningDeviceSet;
using CATISpawningDeviceSetPtr = CCountedPtr<CATISpawningDeviceSet>;

class CATISpawningDeviceSet : public virtual CAbstractSpawningDeviceSet {
 public:
  CATISpawningDeviceSet(const CAbstractSupportFactoryPtr& supportFactory,
                        const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
                        const CAbstractFrameDeviceSetPtr& parent, bool newDevicesFromParentSet);
  // The child-set form: parent given as the set itself.
  CATISpawningDeviceSet(const CAbstractSupportFactoryPtr& supportFactory,
                        const CCountedPtr<CAbstractLibraryLoaderSet>& libraryLoaderSet,
                        CATISpawningDeviceSet* parent, bool newDevicesFromParentSet);
  ~CATISpawningDeviceSet() override;

  // An ATI spawning child set with this set's factory and loader set; null
  // when it cannot be made.
  CAbstractFrameDeviceSetPtr MakeChildSet(bool newDevicesFromParentSet) override;
  // The base's devices only (system memory): AMF contexts are never spawned.
  CAbstractFrameDevicePtr AttemptToMakeNewDeviceLocked(const CAbstractFrameSpec& spec, bool useParents, bool keep,
                                                       MxScopedLock& lock) override;
};
