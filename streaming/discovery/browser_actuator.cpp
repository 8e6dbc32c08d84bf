#include "streaming/discovery/browser_actuator.h"

#include "base/logging/relay_logger.h"
#include "streaming/discovery/merged_service_browser.h"

namespace {

// The registry: written only while the static actuators are made at start-up
// (and emptied at exit), read afterwards without a lock. Constant-initialised,
// so actuators of any unit may register before or after this one's statics.
ZPMergedBrowserActuator* gActuatorHead = nullptr;

}  // namespace

ZPMergedBrowserActuator::ZPMergedBrowserActuator(uint32_t code, uint32_t dependencyCode,
                                                 const char* name)
    : mName(name), mCode(code), mDependencyCode(dependencyCode) {
  // Only the list head is touched here: the other actuators are statics of
  // other units, whose initialisation may not have run yet. Dependencies are
  // looked up when asked for.
  mNext = gActuatorHead;
  gActuatorHead = this;
}

ZPMergedBrowserActuator::~ZPMergedBrowserActuator() { gActuatorHead = nullptr; }

int32_t ZPMergedBrowserActuator::GetDependencyDepth() const {
  int32_t depth = 0;
  for (const ZPMergedBrowserActuator* at = this; at->mDependencyCode != 0; at = at->GetDependency()) {
    if (at->GetDependency() == nullptr) return -1;
    ++depth;
  }
  return depth;
}

int64_t ZPMergedBrowserActuator::GetRetryInterval() const { return 2000000000; }

UlqResult ZPMergedBrowserActuator::CheckActuation(ZPServiceBrowserHandle& handle,
                                                  const ZPMergedServiceBrowserPtr& browser,
                                                  const ZPServiceBrowserHandle& dependencyHandle,
                                                  const CCountedObjectPtr& parameter) {
  return 0;
}

UlqResult ZPMergedBrowserActuator::StopActuation(ZPServiceBrowserHandle& handle,
                                                 const ZPMergedServiceBrowserPtr& browser,
                                                 const ZPServiceBrowserHandle& dependencyHandle,
                                                 const CCountedObjectPtr& parameter) {
  return 0;
}

ZPMergedBrowserActuator* ZPMergedBrowserActuator::FindActuator(uint32_t code) {
  for (ZPMergedBrowserActuator* at = gActuatorHead; at != nullptr; at = at->mNext) {
    if (at->mCode == code) return at;
  }
  return nullptr;
}

int32_t ZPMergedBrowserActuator::CompareActuators(const ZPMergedBrowserActuator* first,
                                                  const ZPMergedBrowserActuator* second,
                                                  bool flag) {
  if (first == nullptr || second == nullptr) return -1;
  const int32_t firstDepth = first->GetDependencyDepth();
  const int32_t secondDepth = second->GetDependencyDepth();
  if (firstDepth >= 0 && secondDepth >= 0) {
    if (firstDepth > secondDepth) return 1;
    return first->mCode > second->mCode ? 1 : 0;
  }
  if (flag) return -1;
  return firstDepth < 0 ? 1 : 0;
}

// ---- ZPMergedBrowserActuation ----

ZPMergedBrowserActuation::ZPMergedBrowserActuation(ZPMergedBrowserActuator* actuator,
                                                   const CCountedObjectPtr& parameter)
    : mActuator(actuator), mParameter(parameter) {}

ZPMergedBrowserActuation::~ZPMergedBrowserActuation() {
  mParameter = nullptr;
  mHandle = nullptr;
}

bool ZPMergedBrowserActuation::HoldsActiveBrowser() const {
  return mState == kUp && mHandle != nullptr && mHandle->GetOperation() != nullptr;
}

const ZPServiceBrowserHandle& ZPMergedBrowserActuation::GetDependencyHandle(
    ZPMergedBrowserActuation* dependency) {
  // Never changed: a handle with nothing in it for actuators without a
  // dependency or whose dependency has no actuation.
  static const ZPServiceBrowserHandle sEmpty;
  return dependency != nullptr ? dependency->mHandle : sEmpty;
}

void ZPMergedBrowserActuation::CheckForFailure(ZPMergedServiceBrowser& browser, int64_t now) {
  if (mState != kUp) return;
  ZPMergedBrowserActuation* dependency = mActuator->GetDependencyCode() != 0
                                             ? browser.FindActuationLocked(mActuator->GetDependencyCode())
                                             : nullptr;
  const ZPMergedServiceBrowserPtr self(&browser);
  const UlqResult code =
      mActuator->CheckActuation(mHandle, self, GetDependencyHandle(dependency), mParameter);
  if (code >= 0) return;
  // Fixed log tag: tests and log readers match it.
  LogPrintf(browser.GetLogger(), "ZPMergedBrowserActuation::CheckForFailure", kLogError,
            "ZPMergedServiceBrowser detected new failure, error %d (%s) for %s.",
            static_cast<int>(code), ResultName(code), mActuator->GetActuatorName());
  mState = kFailed;
  mFailureTime = now;
  mError = code;
  mStoppedSinceFailure = false;
  browser.RecountActiveUpstreamLocked();
}

void ZPMergedBrowserActuation::BringDownAsNeeded(ZPMergedServiceBrowser& browser, int64_t now,
                                                 bool force) {
  if (mState == kDown) return;
  bool wish = false;
  switch (mState) {
    case kUp: wish = force; break;
    case kFailed: wish = mFailureTime == now; break;
    case kRemoving: wish = true; break;
    default: break;
  }
  // A failed actuation already stopped since its failure has nothing left
  // to stop; stopping it again on every pass while its dependency is down
  // would only repeat the stop and its log line.
  if (mState == kFailed && mStoppedSinceFailure && !wish) return;

  bool stop = wish;
  ZPMergedBrowserActuation* direct = nullptr;
  if (mActuator->GetDependencyCode() != 0) {
    direct = browser.FindActuationLocked(mActuator->GetDependencyCode());
    // Every link up the chain must be Up. The walk is bounded by the number
    // of actuations, so a chain that loops cannot hold the pass.
    ZPMergedBrowserActuation* link = direct;
    for (int32_t steps = browser.GetActuationCountLocked(); ; --steps) {
      if (link == nullptr || link->mState != kUp || steps < 0) {
        stop = true;
        break;
      }
      const uint32_t next = link->mActuator->GetDependencyCode();
      if (next == 0) break;
      link = browser.FindActuationLocked(next);
    }
  }
  if (!stop) return;

  const ZPMergedServiceBrowserPtr self(&browser);
  if (mHandle != nullptr && mHandle->GetOperation() != nullptr) {
    mHandle->GetOperation()->RemoveServiceNotifier(browser.GetNotifierPart());
  }
  const UlqResult code =
      mActuator->StopActuation(mHandle, self, GetDependencyHandle(direct), mParameter);
  if (code < 0) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(browser.GetLogger(), "ZPMergedBrowserActuation::BringDownAsNeeded", kLogError,
              "ZPMergedServiceBrowser error %d (%s) stopping actuation for %s (from state %d).",
              static_cast<int>(code), ResultName(code), mActuator->GetActuatorName(),
              static_cast<int>(mState));
  } else {
    LogPrintf(browser.GetLogger(), "ZPMergedBrowserActuation::BringDownAsNeeded", kLogInfo,
              "ZPMergedServiceBrowser stopped actuation for %s (from state %d).",
              mActuator->GetActuatorName(), static_cast<int>(mState));
  }
  // Aborts the upstream browser (and waits for its thread) when nothing else
  // holds it.
  mHandle = nullptr;
  if (mState == kFailed && !force) {
    mStoppedSinceFailure = true;
  } else {
    mState = kDown;
  }
  browser.RecountActiveUpstreamLocked();
}

void ZPMergedBrowserActuation::BringUpIfPossible(ZPMergedServiceBrowser& browser, int64_t now) {
  if (mState == kFailed) {
    if (SaturatedClockDifference(now, mFailureTime) < mActuator->GetRetryInterval()) return;
  } else if (mState != kDown) {
    return;
  }
  ZPMergedBrowserActuation* dependency = nullptr;
  if (mActuator->GetDependencyCode() != 0) {
    dependency = browser.FindActuationLocked(mActuator->GetDependencyCode());
    if (dependency == nullptr || dependency->mState != kUp) return;
  }
  const State previous = mState;
  const ZPMergedServiceBrowserPtr self(&browser);
  const UlqResult code =
      mActuator->StartActuation(mHandle, self, GetDependencyHandle(dependency), mParameter);
  mStoppedSinceFailure = false;
  if (code < 0) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(browser.GetLogger(), "ZPMergedBrowserActuation::BringUpIfPossible", kLogError,
              "ZPMergedServiceBrowser error %d (%s) starting actuation for %s (attempted from "
              "state %d).",
              static_cast<int>(code), ResultName(code), mActuator->GetActuatorName(),
              static_cast<int>(previous));
    mHandle = nullptr;
    mState = kFailed;
    mFailureTime = now;
    mError = code;
    return;
  }
  LogPrintf(browser.GetLogger(), "ZPMergedBrowserActuation::BringUpIfPossible", kLogInfo,
            "ZPMergedServiceBrowser started actuation for %s (from state %d).",
            mActuator->GetActuatorName(), static_cast<int>(previous));
  mState = kUp;
  // Counted before the upstream browser replays its services to this
  // browser, so that they see the grace rule with this browser active.
  browser.RecountActiveUpstreamLocked();
  if (mHandle != nullptr && mHandle->GetOperation() != nullptr) {
    mHandle->GetOperation()->AddServiceNotifier(browser.GetNotifierPart());
  }
}
