#pragma once
// The entry point of the frame library for the rest of the service: the
// process-wide interop statics (which APIs load here, which node factories
// are registered, which GPUs the machine has) and the interop hub (a device
// set that spawns devices of every back-end, one frame converter and the DXVA
// reference device).
//
//   UInteropHubPtr hub = GetInteropHub(logger);
//   hub->GetDeviceSet()->FindOrMakeDeviceForSpec(spec, true, true);
//
// Both live in app-wide singleton storage: the first caller makes them, every
// caller shares them, and the last reference destroys them, so that a later
// call makes fresh ones. Windows only.
#include <cstdint>

#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_hub.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/interop/interop_support_factory.h"

class UInteropStatics : public UAbstractStatics, public virtual CCountedObject {
 public:
  // Loads the libraries, registers the node factories of the APIs that
  // loaded and enumerates the adapters. Never fails as a whole: what fails
  // inside is logged and leaves fewer libraries.
  explicit UInteropStatics(const CRelayLoggerPtr& logger);
  // Logs "Unreferencing video library set and adapter ID set.".
  ~UInteropStatics() override;

  // Builds a new adapter ID set from the machine's DXGI adapters and CUDA
  // devices, keeping the identity objects of adapters still present, and
  // installs it when it differs from the installed one (logging the list).
  void UpdateAdapterIDSet() override;

  // The loader set's library of the kind (loaded when missing), as the class
  // the kind stands for, added to the set; false (logged at level 4 when
  // optional, else 5) when it cannot be had.
  bool FindOrLoadLibrary(CAbstractFrameType type, CAbstractFrameSubtype subtype, const char* name,
                         bool optional);

  // How many statics were made in this process.
  static int32_t GetConstructionCount();
};

using UInteropStaticsPtr = CCountedPtr<UInteropStatics>;

class UInteropHub : public UAbstractHub, public virtual CCountedObject {
 public:
  // The hub of the app-wide statics, with a device set of supportFactory's
  // and a Direct3D 9 reference device for DXVA. Never fails as a whole:
  // what is missing is logged.
  explicit UInteropHub(const CInteropSupportFactoryPtr& supportFactory);
  // Logs "Unreferencing video device set, frame converter, and hardware
  // reference device.", releases the reference device, then the base's.
  ~UInteropHub() override;

  // Null when it could not be made.
  const CDirect3D9DevicePtr& GetReferenceDevice() const { return mReferenceDevice; }

 private:
  // The statics and device set the hub is built over.
  struct CHubElements {
    UInteropStaticsPtr statics;
    CAbstractFrameDeviceSetPtr deviceSet;
  };
  static CHubElements MakeHubElements(const CInteropSupportFactoryPtr& supportFactory);
  UInteropHub(const CHubElements& elements, const CInteropSupportFactoryPtr& supportFactory);

  CDirect3D9DevicePtr mReferenceDevice;
};

using UInteropHubPtr = CCountedPtr<UInteropHub>;

// The process's interop hub (made now, with the app-wide statics, when none
// lives); null when making it failed (the next call tries again). Any thread.
UInteropHubPtr GetInteropHub(const CRelayLoggerPtr& logger);

// The process's interop statics (made now with logger when none live); null
// when making them failed.
UInteropStaticsPtr GetInteropStatics(const CRelayLoggerPtr& logger);

// The interop back-end's start-up entry: registers the interop signature
// identities and makes the interop hub the process's hub (GetProcessHub, with
// the process's logger), through which frame atoms reach devices and
// adapters, and the hub the NVENC links fall back to and take their Direct3D
// 9 device from (NVENCHubHooks). Later calls change nothing.
void InitInteropStatics();
