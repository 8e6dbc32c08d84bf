#pragma once
// ZPDirectServiceBrowser: the browser of phones at known addresses. It makes
// a ZPDirectService for every service description it is given, lists the services that
// resolve and tries failed service descriptions again 2 s later, without end, until the
// service description is removed. While it has a usbmuxd device watcher, every phone
// attached over USB becomes one service description of ten usbmuxd addresses on the
// phone's ports, and a detached phone takes its service description away again.
//
// Three actuators plug it into the merged browser: 'DRCT' makes and starts
// the browser, 'DSPC' adds the service description it carries, 'USBW' gives the browser a
// device watcher.
//
// Threads: the browser's own thread makes, polls, lists and unlists
// services; the DNS-SD hub thread reports USB devices (holding the hub's
// set lock and the watcher's lock) and does every service's socket work;
// the merged browser's thread runs the actuators. So nothing here makes,
// polls or releases a service while holding a list lock that a device
// report takes: services are made and polled outside the list locks, and a
// service taken off the pending list is released on the browser's thread.
#include <atomic>
#include <cstdint>
#include <optional>

#include "net/usbmuxd/usbmuxd_device_watcher.h"
#include "streaming/discovery/browser_actuator.h"
#include "streaming/discovery/direct_service.h"
#include "streaming/discovery/locked_list.h"
#include "streaming/discovery/service_browser.h"

inline constexpr uint32_t kDirectBrowserActuatorCode = MakeAtomCode("DRCT");
inline constexpr uint32_t kDirectSpecActuatorCode = MakeAtomCode("DSPC");
inline constexpr uint32_t kUsbmuxdActuatorCode = MakeAtomCode("USBW");
// The wait before a failed service description is tried again.
inline constexpr int64_t kDirectSpecRetryDelayNs = 2'000'000'000;

// The service description of a phone on USB: ten usbmuxd addresses on ports 9372 (seven
// times), 9373 (twice) and 9374 (once), a retry every 2 s, never given up,
// handshake versions 0x10000 to 0x1FFFF.
ZPDirectServiceSpec MakeUsbmuxdDirectServiceSpec(int64_t deviceID, const char* serial);

class ZPDirectServiceBrowser : public TZPServiceBrowser<ZPDirectService>,
                               public CUsbmuxdDeviceNotifier {
 public:
  ZPDirectServiceBrowser(const CCountedPtr<CRelayLogger>& logger,
                         const CUsbmuxdDeviceWatcherPtr& watcher);
  ~ZPDirectServiceBrowser() override;

  // "[" DescribeFields " Pending:" list " Removed:" list "]".
  void Print(CStringBuilder& text) override;
  // Whether services are listed, pending or about to be made.
  bool IsBrowsing() override;
  int32_t GetServiceCount() override;
  CStringBuilder GetServiceName(const char* sessionID, bool decorate) override;

  // Any thread. Always true.
  virtual bool AddDirectServiceSpec(const ZPDirectServiceSpec& spec);
  // Any thread. Removes the first entry with an equal service description (retry list,
  // service descriptions to make, pending services, listed services: the first that has
  // one); true when one was found.
  virtual bool RemoveDirectServiceSpec(const ZPDirectServiceSpec& spec);
  // Registers the browser with the watcher for exactly as long as the
  // browser is started (the old one hears nothing more).
  virtual void SetDeviceWatcher(const CUsbmuxdDeviceWatcherPtr& watcher);
  virtual CUsbmuxdDeviceWatcherPtr GetDeviceWatcher();

  // Hub thread. A phone already held (by an equal service description) is not added twice.
  void DeviceAttached(const int64_t& deviceID, const UsbmuxdDeviceProperties& properties) override;
  void DeviceDetached(const int64_t& deviceID, const UsbmuxdDeviceProperties& properties) override;

 protected:
  void PrepareStartLocked(CControlAgentLock& lock) override;
  void FinishAbortLocked(CControlAgentLock& lock) override;
  void DoRunThreadLoop() override;

 private:
  struct CRetryEntry {
    ZPDirectServiceSpec spec;
    int64_t due;
  };

  // Whether a service description equal to the given one is held anywhere.
  bool HoldsSpec(const ZPDirectServiceSpec& spec);
  // Makes the services of the queued service descriptions.
  void MakeQueuedServices(bool& work);
  // Polls the pending services until none has settled.
  void ScanPendingServices(bool& work);
  // Announces a service that succeeded, taken off the pending list.
  void AnnounceSettled(const ZPDirectServicePtr& service);
  void ReportRunTime(int64_t passStart, int64_t sleepStart, int64_t wakeTime);

  TLockedList<CRetryEntry> mRetry;
  TLockedList<ZPDirectServiceSpec> mNewSpecs;
  TLockedList<ZPDirectServicePtr> mPending;
  TLockedList<ZPDirectServicePtr> mRemoved;
  // Services taken off the pending list on another thread, released on
  // the browser's own.
  TLockedList<ZPDirectServicePtr> mDiscarded;

  // Held for every move of a service description or a service from one list
  // or slot to the next, and by RemoveDirectServiceSpec and HoldsSpec for
  // their whole search: a removal can then never fall between two lists.
  // Taken before any list's own lock; never held while a service is made or
  // notifiers are called.
  MxCriticalSection mFlowLock;
  // The service description whose service is being made, and whether it was removed
  // meanwhile.
  std::optional<ZPDirectServiceSpec> mMaking;
  bool mMakingRemoved = false;
  // The service that succeeded and is being announced, and whether it was
  // removed meanwhile (it is then removed once announced).
  ZPDirectServicePtr mSettling;
  bool mSettlingRemoved = false;

  // Guards the watcher and whether the browser is started.
  MxCriticalSection mWatcherLock;
  CUsbmuxdDeviceWatcherPtr mWatcher;
  bool mStarted = false;

  // Run-time report (browser thread).
  int64_t mRunningTime = 0;
  int64_t mSleepingTime = 0;
  int64_t mReportTime = 0;
  bool mReported = false;
};

using ZPDirectServiceBrowserPtr = CCountedPtr<ZPDirectServiceBrowser>;

// 'DRCT' "DirectServiceBrowser": makes and starts a direct browser.
class ZPDirectServiceBrowserActuator : public ZPMergedBrowserActuator {
 public:
  ZPDirectServiceBrowserActuator();
  UlqResult StartActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                           const ZPServiceBrowserHandle& dependencyHandle,
                           const CCountedObjectPtr& parameter) override;
};

// 'DSPC' "DirectServiceSpec" (on 'DRCT'): adds the carried service description to the
// direct browser, and removes it again when stopped.
class ZPDirectServiceSpecActuator : public ZPMergedBrowserActuator {
 public:
  ZPDirectServiceSpecActuator();
  UlqResult StartActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                           const ZPServiceBrowserHandle& dependencyHandle,
                           const CCountedObjectPtr& parameter) override;
  UlqResult StopActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                          const ZPServiceBrowserHandle& dependencyHandle,
                          const CCountedObjectPtr& parameter) override;
};

// 'USBW' "Usbmuxd" (on 'DRCT'): gives the direct browser a usbmuxd device
// watcher; a failed watcher fails the actuation.
class ZPUsbmuxdMergedBrowserActuator : public ZPMergedBrowserActuator {
 public:
  ZPUsbmuxdMergedBrowserActuator();
  UlqResult StartActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                           const ZPServiceBrowserHandle& dependencyHandle,
                           const CCountedObjectPtr& parameter) override;
  UlqResult CheckActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                           const ZPServiceBrowserHandle& dependencyHandle,
                           const CCountedObjectPtr& parameter) override;
  UlqResult StopActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                          const ZPServiceBrowserHandle& dependencyHandle,
                          const CCountedObjectPtr& parameter) override;
};

// The process's actuators, made at start-up with this unit.
ZPDirectServiceBrowserActuator& DirectServiceBrowserActuator();
ZPDirectServiceSpecActuator& DirectServiceSpecActuator();
ZPUsbmuxdMergedBrowserActuator& UsbmuxdMergedBrowserActuator();
