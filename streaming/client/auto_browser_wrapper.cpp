/*
 * Subscribes a callbacks object to a service browser for as long as a wrapper lives, and adds or
 * removes actuations, each given by a kind and a service spec, on a merged browser. The free
 * functions are layered: the handle overloads find the merged browser, pass the work to the
 * overload taking a reference, and log a negative result. Removal searches the stored actuations
 * for an equal spec, so a caller needs no token from the earlier add.
 */
#include "streaming/client/auto_browser_wrapper.h"

#include <utility>

#include "base/objects/result.h"
#include "streaming/client/channel_client_callbacks.h"
#include "base/objects/safe_new.h"
#include "base/tasks/control_agent.h"
#include "streaming/discovery/browser_actuator.h"
#include "streaming/discovery/direct_service_browser.h"
#include "streaming/discovery/discovery_assembly.h"
#include "streaming/discovery/merged_service_browser.h"

ZPAutoBrowserWrapper::ZPAutoBrowserWrapper(const CCountedPtr<CRelayLogger>& logger,
                                           const CCountedPtr<ZPChannelClientCallbacks>& callbacks)
    : mBrowser(ZPMakeMergedBonjourResolvingServiceBrowser(logger, nullptr)), mCallbacks(callbacks) {
  // Register dereferences mBrowser, so a null one must stop construction here. The destructor does
  // not run after this throw, hence nothing is unregistered.
  if (mBrowser == nullptr) throw static_cast<int>(kResultPointer);
  Register();
}

ZPAutoBrowserWrapper::ZPAutoBrowserWrapper(const ZPServiceBrowserHandle& browser,
                                           const CCountedPtr<ZPChannelClientCallbacks>& callbacks)
    : mBrowser(browser), mCallbacks(callbacks) {
  if (mBrowser == nullptr) throw static_cast<int>(kResultPointer);
  Register();
}

// Does nothing without callbacks or without an operation behind the handle; the wrapper then just
// holds the browser.
void ZPAutoBrowserWrapper::Register() {
  if (mCallbacks != nullptr && mBrowser->GetOperation() != nullptr) {
    mBrowser->GetOperation()->AddServiceNotifier(CCountedPtr<ZPServiceNotifier>(mCallbacks.Get()));
  }
}

// Unregisters while both members are still set, because the removal needs the same callbacks
// pointer that Register passed.
ZPAutoBrowserWrapper::~ZPAutoBrowserWrapper() {
  if (mCallbacks != nullptr && mBrowser != nullptr && mBrowser->GetOperation() != nullptr) {
    mBrowser->GetOperation()->RemoveServiceNotifier(CCountedPtr<ZPServiceNotifier>(mCallbacks.Get()));
  }
  mCallbacks = nullptr;
  mBrowser = nullptr;  // the last reference aborts the browser
}

namespace {

// Answers null for an empty handle and for a browser of another kind. The raw pointer holds no
// reference, so the caller keeps its handle while using it.
ZPMergedServiceBrowser* MergedBrowserBehind(const ZPServiceBrowserHandle& browser) {
  if (browser == nullptr) return nullptr;
  return dynamic_cast<ZPMergedServiceBrowser*>(browser->GetOperation().Get());
}

void LogActuationFailure(ZPMergedServiceBrowser& browser, const char* function, UlqResult result,
                         const char* action, int32_t kind, const ZPDirectServiceSpec& spec, const char* ending) {
  // A code without a name gives null, which must not reach %s.
  const char* name = ResultName(result);
  CLogLine line(browser.GetLogger(), kLogError, function);
  // The kind prints as unsigned: -1 would show as 4294967295.
  line.Text().AppendFormat(64, "Error %d (%s) %s actuation (%u) for ", static_cast<int>(result),
                           name != nullptr ? name : "<null>", action, static_cast<uint32_t>(kind));
  spec.Print(line.Text());
  line << ending;
}

}  // namespace

UlqResult ZPAddActuationToMergedBrowser(ZPMergedServiceBrowser& browser, int32_t kind,
                                        const ZPDirectServiceSpec& spec) {
  TSafeNewRecord<ZPDirectServiceSpecCarrier> record;
  if (SafeNew(record, spec) != kResultSuccess || record.object == nullptr) return kResultPointer;
  const CCountedObjectPtr carrier(record.object);
  return browser.AddActuation(static_cast<uint32_t>(kind), carrier);
}

// An unknown kind and a spec without a match both end in kResultPointer.
UlqResult ZPRemoveActuationFromMergedBrowser(ZPMergedServiceBrowser& browser, int32_t kind,
                                             const ZPDirectServiceSpec& spec) {
  ZPMergedBrowserActuator* actuator = ZPMergedBrowserActuator::FindActuator(static_cast<uint32_t>(kind));
  CCountedObjectPtr found;
  if (actuator != nullptr) {
    // Held for the walk only; found keeps its own reference to the parameter after the lock is
    // released.
    CControlAgentLock lock(browser.GetAgent());
    browser.ForEachActuationLocked([&](ZPMergedBrowserActuation& actuation) {
      // The first match wins, and later entries are passed over.
      if (found != nullptr || actuation.GetActuator() != actuator) return;
      auto* carrier = ZPDirectServiceSpecCarrier::From(actuation.GetParameter().Get());
      if (carrier == nullptr) return;
      // The same address settles it without Compare; otherwise equal content is enough.
      if (carrier->GetValue() == &spec || carrier->GetValue()->Compare(spec) == 0) found = actuation.GetParameter();
    });
  }
  if (found == nullptr) return kResultPointer;
  // Hands back the stored parameter object, not a new carrier built from spec.
  return browser.RemoveActuation(static_cast<uint32_t>(kind), found);
}

UlqResult ZPAddActuationToMergedBrowser(ZPServiceBrowserHandle browser, int32_t kind,
                                        const ZPDirectServiceSpec& spec) {
  ZPMergedServiceBrowser* merged = MergedBrowserBehind(browser);
  // This failure goes unlogged, since the logger comes from the merged browser.
  if (merged == nullptr) return kResultPointer;
  const UlqResult result = ZPAddActuationToMergedBrowser(*merged, kind, spec);
  if (result < 0) {
    LogActuationFailure(*merged, "ZPAddActuationToMergedBrowser", result, "adding", kind, spec,
                        " to merged service browser.");
  }
  return result;
}

UlqResult ZPAddActuationToMergedBrowser(ZPServiceBrowserHandle browser, const ZPDirectServiceSpec& spec) {
  return ZPAddActuationToMergedBrowser(std::move(browser), static_cast<int32_t>(kDirectSpecActuatorCode), spec);
}

UlqResult ZPRemoveActuationFromMergedBrowser(ZPServiceBrowserHandle browser, int32_t kind,
                                             const ZPDirectServiceSpec& spec) {
  ZPMergedServiceBrowser* merged = MergedBrowserBehind(browser);
  if (merged == nullptr) return kResultPointer;
  const UlqResult result = ZPRemoveActuationFromMergedBrowser(*merged, kind, spec);
  if (result < 0) {
    LogActuationFailure(*merged, "ZPRemoveActuationFromMergedBrowser", result, "removing", kind, spec,
                        " from merged service browser.");
  }
  return result;
}

// Uses the same default kind as the add overload without a kind, so the two pair up.
UlqResult ZPRemoveActuationFromMergedBrowser(ZPServiceBrowserHandle browser, const ZPDirectServiceSpec& spec) {
  return ZPRemoveActuationFromMergedBrowser(std::move(browser), static_cast<int32_t>(kDirectSpecActuatorCode), spec);
}
