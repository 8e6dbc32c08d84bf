#include "app/interop_unit.h"

#include "base/logging/relay_logger.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_hub.h"
#include "frames/abstract_library_loader_set.h"

// There is no GPU here, so no interop unit: the process's frame hub is one
// over system memory alone (no adapters, memory devices made on demand).
// Without a hub the video decoder cannot make its frames and a phone's video
// would be ignored.
namespace {

class CSystemMemoryStatics : public UAbstractStatics {
 public:
  CSystemMemoryStatics() : UAbstractStatics(GetGlobalLogger(), nullptr) {}
  void UpdateAdapterIDSet() override {}
};

UAbstractHubPtr MakeSystemMemoryHub() {
  const CAbstractSupportFactoryPtr factory(new CAbstractSupportFactory(GetGlobalLogger()));
  const CAbstractFrameDeviceSetPtr devices(new CAbstractSpawningDeviceSet(factory, nullptr, nullptr, false));
  return UAbstractHubPtr(new UAbstractHub(UAbstractStaticsPtr(new CSystemMemoryStatics), devices));
}

UAbstractHubPtr SystemMemoryProcessHub() {
  // Never destroyed: frames may be released while the process ends.
  static const UAbstractHubPtr* const hub = new UAbstractHubPtr(MakeSystemMemoryHub());
  return *hub;
}

void InitSystemMemoryProcessHub() { SetProcessHubGetter(&SystemMemoryProcessHub); }

}  // namespace

void (*const kInteropStaticsForce)() = &InitSystemMemoryProcessHub;
