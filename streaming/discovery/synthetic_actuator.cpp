#include "base/objects/safe_new.h"
#include "streaming/discovery/merged_service_browser.h"
#include "streaming/discovery/synthetic_service.h"

ZPSyntheticServiceBrowserActuator::ZPSyntheticServiceBrowserActuator()
    : ZPMergedBrowserActuator(kSyntheticActuatorCode, 0, "SyntheticServiceBrowser") {}

UlqResult ZPSyntheticServiceBrowserActuator::StartActuation(
    ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
    const ZPServiceBrowserHandle& dependencyHandle, const CCountedObjectPtr& parameter) {
  TSafeNewRecord<ZPSyntheticServiceBrowser> record;
  const UlqResult made = SafeNew(record, browser->GetLogger());
  if (record.object == nullptr) return made != 0 ? made : kResultOutOfMemory;
  const CCountedPtr<ZPServiceBrowser> synthetic(record.object);
  return MakeServiceBrowserHandle(handle, synthetic);
}

namespace {
// Made at start-up like the other actuators, registering itself.
ZPSyntheticServiceBrowserActuator gSyntheticActuator;
}  // namespace

ZPSyntheticServiceBrowserActuator& SyntheticServiceBrowserActuator() { return gSyntheticActuator; }
