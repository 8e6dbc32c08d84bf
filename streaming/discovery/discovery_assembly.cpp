/*
 * Builds the merged service browser with its standard actuations, wraps it in a handle, and offers
 * functions that act on a browser through such a handle. Construction adds the actuations in table
 * order and goes on past one that fails, whereas an exception ends it with an empty handle. The
 * other functions first recover the merged browser from the handle's operation, so a handle that
 * holds something else leads to no action or to kResultPointer. No state is kept here between
 * calls; it lives in the browser.
 */
#include "streaming/discovery/discovery_assembly.h"

#include "base/objects/safe_new.h"
#include "streaming/discovery/bonjour_service.h"
#include "streaming/discovery/direct_service_browser.h"
#include "streaming/discovery/merged_service_browser.h"

namespace {

constexpr const char* kAssemblyTag = "ZPMakeMergedBonjourResolvingServiceBrowser";

// One row of the table that the assembly loop walks: which actuator to add, whether it gets the
// caller's parameter, and the text to log if adding it fails.
struct CStandardActuation {
  uint32_t code;
  // When false the actuation is added with nullptr, so a parameter meant for the Bonjour browse
  // does not reach the direct or USB browser.
  bool withParameter;
  const char* what;  // completes the failure line
};

constexpr CStandardActuation kStandardActuations[] = {
    {kBonjourActuatorCode, true,
     "actuating the Bonjour browser. Looks like Bonjour support is missing from this build."},
    {kDirectBrowserActuatorCode, false,
     "actuating the direct service browser. Looks like direct service support is missing from "
     "this build."},
    {kUsbmuxdActuatorCode, false,
     "actuating the usbmuxd device watcher. Looks like USB support is missing from this build."},
};

// The result is a borrowed pointer that is good only while the handle holds the browser. The
// callers take their handle by value, which keeps it held for the whole call.
ZPMergedServiceBrowser* MergedBrowserOf(const ZPServiceBrowserHandle& handle) {
  if (handle == nullptr) return nullptr;
  return dynamic_cast<ZPMergedServiceBrowser*>(handle->GetOperation().Get());
}

}  // namespace

ZPServiceBrowserHandle ZPMakeMergedBonjourResolvingServiceBrowser(
    const CCountedPtr<CRelayLogger>& logger, const CCountedObjectPtr& parameter) {
  // Naming the actuators keeps their units, and so their registrations, in
  // every program that assembles discovery.
  BonjourMergedBrowserActuator();
  DirectServiceBrowserActuator();
  DirectServiceSpecActuator();
  UsbmuxdMergedBrowserActuator();
  try {
    TSafeNewRecord<ZPMergedServiceBrowser> record;
    // With the throwing flag a failed creation leaves through the catch below, which is why
    // record.object is used without a check.
    record.flags = kSafeNewThrowing;
    SafeNew(record, logger, kAssembledGraceExtensionNs, kAssembledGraceLimitNs);
    const ZPMergedServiceBrowserPtr browser(record.object);
    for (const CStandardActuation& actuation : kStandardActuations) {
      const UlqResult result =
          browser->AddActuation(actuation.code, actuation.withParameter ? parameter : nullptr);
      // A failure is logged and the loop goes on, so without USB support, for instance, the
      // Bonjour and direct actuations still stand. Results above 0 count as success.
      if (result < 0) {
        LogPrintf(logger, kAssemblyTag, kLogError, "Error %d (%s) %s", static_cast<int>(result),
                  ResultName(result), actuation.what);
      }
    }
    ZPServiceBrowserHandle handle;
    // The handle takes over holding the browser, since the local reference ends with this block.
    ThrowIfFailed(MakeServiceBrowserHandle(handle, CCountedPtr<ZPServiceBrowser>(browser.Get())));
    return handle;
  } catch (...) {
    // The code has to be read inside the catch block, while the exception is still current.
    // Nothing is rethrown, so callers learn of the failure from the empty handle.
    const UlqResult code = CodeOfCurrentException();
    LogPrintf(GetGlobalLogger(), kAssemblyTag, kLogError,
              "Error %d (%s) attempting to create merged browser.", static_cast<int>(code), ResultName(code));
  }
  return ZPServiceBrowserHandle();
}

void ZPFreezeMergedBonjourResolvingServiceBrowser(ZPServiceBrowserHandle handle) {
  ZPMergedServiceBrowser* browser = MergedBrowserOf(handle);
  // Testing IsFrozen first makes a repeated call silent: neither a second log line nor a second
  // Freeze.
  if (browser == nullptr || browser->IsFrozen()) return;
  LogPrintf(browser->GetLogger(), "ZPFreezeMergedBonjourResolvingServiceBrowser", kLogInfo,
            "Freezing merged service browser.");
  browser->Freeze();
}

void ZPDefrostMergedBonjourResolvingServiceBrowser(ZPServiceBrowserHandle handle, int64_t delay) {
  ZPMergedServiceBrowser* browser = MergedBrowserOf(handle);
  // The mirror of the freeze check: for a browser that is not frozen the delay is ignored and
  // nothing is logged.
  if (browser == nullptr || !browser->IsFrozen()) return;
  LogPrintf(browser->GetLogger(), "ZPDefrostMergedBonjourResolvingServiceBrowser", kLogInfo,
            "Defrosting merged service browser.");
  browser->Defrost(delay);
}

UlqResult ZPAddActuationToMergedBrowser(ZPServiceBrowserHandle handle, uint32_t code,
                                        const CCountedObjectPtr& parameter) {
  ZPMergedServiceBrowser* browser = MergedBrowserOf(handle);
  // Nothing is logged here, because the logger used below belongs to the browser that was not
  // found.
  if (browser == nullptr) return kResultPointer;
  // A result of 0 means the actuation was accepted, not that it runs. A kDirectSpecActuatorCode
  // actuation without a service description is accepted here and fails later, when it starts.
  const UlqResult result = browser->AddActuation(code, parameter);
  if (result < 0) {
    LogPrintf(browser->GetLogger(), "ZPAddActuationToMergedBrowser", kLogError,
              "Error %d (%s) adding actuation (%u) to merged service browser.",
              static_cast<int>(result), ResultName(result), code);
  }
  return result;
}

UlqResult ZPRemoveActuationFromMergedBrowser(ZPServiceBrowserHandle handle, uint32_t code,
                                             const CCountedObjectPtr& parameter) {
  ZPMergedServiceBrowser* browser = MergedBrowserOf(handle);
  if (browser == nullptr) return kResultPointer;
  // Pass the same code and parameter that were used to add the actuation.
  const UlqResult result = browser->RemoveActuation(code, parameter);
  if (result < 0) {
    LogPrintf(browser->GetLogger(), "ZPRemoveActuationFromMergedBrowser", kLogError,
              "Error %d (%s) removing actuation (%u) from merged service browser.",
              static_cast<int>(result), ResultName(result), code);
  }
  return result;
}
