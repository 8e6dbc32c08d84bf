#pragma once
// Browser actuators and actuations: how the merged service browser starts,
// checks and stops its upstream browsers.
//
// An actuator is a process-wide static object that knows how to start one
// kind of upstream browser (DNS-SD, direct addresses, usbmuxd devices, the
// synthetic browser). Every actuator registers itself at construction in one
// process-wide list, and may name the code of another actuator it depends on
// ('DSPC' and 'USBW' work inside the 'DRCT' browser). An actuation is a
// merged browser's record of one use of an actuator with an optional
// parameter, and drives it through Down, Failed, Removing and Up.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "streaming/discovery/service_browser.h"

class ZPMergedServiceBrowser;
using ZPMergedServiceBrowserPtr = CCountedPtr<ZPMergedServiceBrowser>;

class ZPMergedBrowserActuator {
 public:
  // Registers the actuator at the head of the process-wide list and resolves
  // every dependency the list can resolve now, so the order in which the
  // static actuators are made does not matter.
  ZPMergedBrowserActuator(uint32_t code, uint32_t dependencyCode, const char* name);
  // Empties the whole registry: after the first actuator goes (at process
  // exit) no actuator is found by code.
  virtual ~ZPMergedBrowserActuator();
  ZPMergedBrowserActuator(const ZPMergedBrowserActuator&) = delete;
  ZPMergedBrowserActuator& operator=(const ZPMergedBrowserActuator&) = delete;

  // 0 without a dependency; otherwise the number of dependency links up to
  // an actuator without one; -1 when a link of the chain is not resolved.
  virtual int32_t GetDependencyDepth() const;
  // How long a failed actuation waits before the next start: 2 s.
  virtual int64_t GetRetryInterval() const;
  // Makes and starts the upstream browser into handle (or, for a dependent
  // actuator, sets up its part inside the dependency's browser). A negative
  // answer is a failure.
  virtual UlqResult StartActuation(ZPServiceBrowserHandle& handle,
                                   const ZPMergedServiceBrowserPtr& browser,
                                   const ZPServiceBrowserHandle& dependencyHandle,
                                   const CCountedObjectPtr& parameter) = 0;
  // Reports a failure of a running actuation; 0 here.
  virtual UlqResult CheckActuation(ZPServiceBrowserHandle& handle,
                                   const ZPMergedServiceBrowserPtr& browser,
                                   const ZPServiceBrowserHandle& dependencyHandle,
                                   const CCountedObjectPtr& parameter);
  // Undoes what the start did beyond holding the handle; 0 here.
  virtual UlqResult StopActuation(ZPServiceBrowserHandle& handle,
                                  const ZPMergedServiceBrowserPtr& browser,
                                  const ZPServiceBrowserHandle& dependencyHandle,
                                  const CCountedObjectPtr& parameter);

  uint32_t GetCode() const { return mCode; }
  uint32_t GetDependencyCode() const { return mDependencyCode; }
  const ZPMergedBrowserActuator* GetDependency() const {
    return mDependencyCode != 0 ? FindActuator(mDependencyCode) : nullptr;
  }
  const char* GetActuatorName() const { return mName; }

  // The registered actuator with that code, the newest first; null when none.
  static ZPMergedBrowserActuator* FindActuator(uint32_t code);
  // Order of the actuation list: 1 when first goes after second (deeper, or
  // as deep with a greater code), else 0; -1 when either is missing. With a
  // negative depth: flag clear, 1 when first's depth is negative, else 0;
  // flag set, -1.
  static int32_t CompareActuators(const ZPMergedBrowserActuator* first,
                                  const ZPMergedBrowserActuator* second, bool flag);

 private:
  ZPMergedBrowserActuator* mNext = nullptr;
  const char* mName;
  uint32_t mCode;
  uint32_t mDependencyCode;
};

// One actuation of a merged browser. Its members are read and changed only
// with the browser's operation lock held.
class ZPMergedBrowserActuation {
 public:
  enum State : int32_t { kDown = 0, kFailed = 1, kRemoving = 2, kUp = 3 };

  ZPMergedBrowserActuation(ZPMergedBrowserActuator* actuator, const CCountedObjectPtr& parameter);
  ~ZPMergedBrowserActuation();
  ZPMergedBrowserActuation(const ZPMergedBrowserActuation&) = delete;
  ZPMergedBrowserActuation& operator=(const ZPMergedBrowserActuation&) = delete;

  // Up only: asks the actuator; a negative answer makes it Failed (the same
  // pass's bring-down stops it).
  void CheckForFailure(ZPMergedServiceBrowser& browser, int64_t now);
  // Stops the actuation when forced (Up), when it failed in this pass, when
  // it is being removed, or when a link of its dependency chain is not Up.
  void BringDownAsNeeded(ZPMergedServiceBrowser& browser, int64_t now, bool force);
  // Starts a Down actuation, or a Failed one whose retry interval is over,
  // when its direct dependency is Up.
  void BringUpIfPossible(ZPMergedServiceBrowser& browser, int64_t now);

  ZPMergedBrowserActuator* GetActuator() const { return mActuator; }
  const CCountedObjectPtr& GetParameter() const { return mParameter; }
  ZPServiceBrowserHandle& GetHandle() { return mHandle; }
  State GetState() const { return mState; }
  void SetState(State state) { mState = state; }
  int64_t GetFailureTime() const { return mFailureTime; }
  UlqResult GetError() const { return mError; }
  // Whether the actuation is Up with a browser of its own.
  bool HoldsActiveBrowser() const;

  // Links of the browser's actuation list.
  ZPMergedBrowserActuation* mNextActuation = nullptr;
  ZPMergedBrowserActuation* mPreviousActuation = nullptr;

 private:
  // The dependency's handle, or the shared empty one.
  static const ZPServiceBrowserHandle& GetDependencyHandle(ZPMergedBrowserActuation* dependency);

  ZPMergedBrowserActuator* mActuator;  // static, not counted
  ZPServiceBrowserHandle mHandle;
  CCountedObjectPtr mParameter;
  int64_t mFailureTime = 0;
  UlqResult mError = 0;
  State mState = kDown;
  // A Failed actuation that has been stopped since its failure: a broken
  // dependency chain stops it once, not again on every pass, until it is
  // started again.
  bool mStoppedSinceFailure = false;
};
