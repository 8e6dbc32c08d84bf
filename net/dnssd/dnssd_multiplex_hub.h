#pragma once
// The DNS-SD hub: one thread that waits on the descriptors of every item that
// needs I/O for the DNS-SD client (the DNS-SD sessions, the usbmuxd device
// watcher, the direct-service connections) and calls each item back with its
// readiness at least five times a second.
//
//   class CMyItem : public CNetworkBonjourMultiplexItem { ... GetIODescriptor,
//                                                        ServiceIODescriptor };
//   item->StartMultiplexing(true, false);   // shares the process's hub thread
//   ...                                     // ServiceIODescriptor on that thread
//   item->ReleaseHub();                     // no call-back after this returns
//
// The hub exists while some item holds it: the last release ends it and its
// thread, and the next item makes a new one. An item made with the own-thread
// flag gets a private thread of the same kind instead.
//
// ServiceIODescriptor answers 0 (keep the entry), 20 (remove the entry: the
// item is marked detached) or 31 (remove it and drop the item's hub). A hub or
// thread dropped from its own thread is released by a short-lived helper
// thread, since ending a thread waits for it to finish.
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/tasks/bracketing_controller.h"
#include "base/tasks/threaded_operation.h"
#include "base/text/string_builder.h"
#include "base/threads/mx_threads.h"
#include "net/multiplex_unblocker.h"
#include "sockets/io/io_descriptor.h"

class CNetworkBonjourMultiplexThread;
class CNetworkBonjourMultiplexHub;

using CNetworkBonjourThreadController =
    TBracketingController<CNetworkBonjourMultiplexThread, CCancelableOperation>;

// ServiceIODescriptor's answers.
inline constexpr uint8_t kBonjourItemKeep = 0;
inline constexpr uint8_t kBonjourItemRemove = 20;         // 0x14
inline constexpr uint8_t kBonjourItemRemoveAndRelease = 31;  // 0x1F
// The code that wakes a hub thread's wait.
inline constexpr int32_t kBonjourWakeCode = 789;

class CNetworkBonjourMultiplexItem : public virtual CCountedObject {
 public:
  CNetworkBonjourMultiplexItem(const CCountedPtr<CRelayLogger>& logger, bool ownThread);
  // ReleaseHub, then the logger goes.
  ~CNetworkBonjourMultiplexItem() override;
  // Destroys the item, unless its last reference went on the serving thread
  // inside the item's own call-back: it then ends as the call-back and the
  // serving thread's steps after it are over.
  void OnFinalRelease() override;
  CNetworkBonjourMultiplexItem(const CNetworkBonjourMultiplexItem&) = delete;
  CNetworkBonjourMultiplexItem& operator=(const CNetworkBonjourMultiplexItem&) = delete;

  // The descriptor to wait on; none here.
  virtual CAbstractIODescriptorPtr GetIODescriptor();
  // Once: an own-thread item starts a private thread, any other takes the hub.
  virtual void AcquireHub();
  // AcquireHub, then attaches the item to its serving thread (once).
  virtual void StartMultiplexing(bool wantRead, bool wantWrite);
  // Removes the item's entry. Once this returns the item is not called back,
  // whichever thread it was called on.
  virtual void StopMultiplexing();
  // Called by the serving thread after the item asked for its entry's
  // removal.
  virtual void MarkDetached();
  // StopMultiplexing, then drops the private thread or the hub reference
  // (exactly once, whoever calls).
  virtual void ReleaseHub();
  // The call-back, on the serving thread with the set's lock held; answers a
  // result byte (see the top of this file). Keeps the entry here.
  virtual uint8_t ServiceIODescriptor(CNetworkBonjourMultiplexThread* thread,
                                      CAbstractIODescriptorPtr& descriptor, bool readable,
                                      bool writable);

  // The serving thread's control agent, or null without thread or hub.
  CAbstractControlAgentPtr GetControlAgent();
  // The thread that serves the item now (private or the hub's), or null.
  CCountedPtr<CNetworkBonjourMultiplexThread> GetServingThread();
  bool IsAttached();
  bool HasPrivateThread();
  bool HasHub();
  bool IsOwnThread() const { return mOwnThread; }
  // The DNS-SD sessions keep their DNSServiceRef here (null in the base).
  void* GetServiceReference() const { return mServiceReference.load(std::memory_order_acquire); }
  const CCountedPtr<CRelayLogger>& GetLogger() const { return mLogger; }

 protected:
  void SetServiceReference(void* reference) {
    mServiceReference.store(reference, std::memory_order_release);
  }
  // Drops the reference; on the serving thread the release is handed to a
  // short-lived thread of its own, since a destructor it sets off may end
  // this very item, which the serving thread's pass still uses.
  void ReleaseOffServingThread(CCountedPtr<CCountedObject> object);

 private:
  friend class CNetworkBonjourMultiplexThread;  // marks its call-backs (ItemIterFunc)

  CCountedPtr<CNetworkBonjourMultiplexThread> ServingThreadLocked();

  // The serving thread while it calls the item back (0 otherwise), and
  // whether the item's last reference went on it meanwhile (that thread only).
  std::atomic<uint32_t> mCallBackThread{0};
  bool mDestroyAfterCallBack = false;

  // The owner and the serving thread both change the fields below.
  MxCriticalSection mItemLock;
  CCountedPtr<CNetworkBonjourThreadController> mPrivateThread;
  CCountedPtr<CNetworkBonjourMultiplexHub> mHub;
  // The thread the item was last attached to: kept after a release from the
  // serving thread itself, so the owner's StopMultiplexing still waits for
  // that thread's pass to end before the item may go.
  CCountedPtr<CNetworkBonjourMultiplexThread> mServer;
  CCountedPtr<CRelayLogger> mLogger;
  std::atomic<void*> mServiceReference{nullptr};
  const bool mOwnThread;
  bool mAttached = false;
};

using CNetworkBonjourMultiplexItemPtr = CCountedPtr<CNetworkBonjourMultiplexItem>;

// The hub thread's agent: the wake code 789 is recorded as a flag instead of
// being thrown, so a wake ends the current wait with a time-out.
class CNetworkBonjourSessionAgent : public CCancelableOperationAgent {
 public:
  // 789 sets the wake flag; every other code is thrown as usual.
  virtual void OnCode(int32_t code);
  // The wake flag, cleared.
  virtual bool TakeWakeFlag();

  void HandleAbortCode(int32_t code) override { OnCode(code); }
  bool ConsumeWakeUp() override { return TakeWakeFlag(); }
  // Posts the wake code unless a code is already pending (which wakes the
  // wait as well, and must not be replaced: it may be the stop code).
  void Wake();

 private:
  std::atomic<bool> mWakeFlag{false};
};

class CNetworkBonjourMultiplexThread : public CThreadedOperation {
 public:
  // Takes an unblocker from the process-wide pool; raises E_OUTOFMEMORY (as
  // an int) when none can be had.
  explicit CNetworkBonjourMultiplexThread(const CCountedPtr<CRelayLogger>& logger);
  ~CNetworkBonjourMultiplexThread() override;

  // Adds or updates the entry of the item's descriptor (a missing or invalid
  // descriptor is not added) and wakes the thread.
  virtual void AttachItem(CNetworkBonjourMultiplexItem* item, bool wantRead, bool wantWrite);
  // Removes the item's entries (waiting for a pass in progress) and wakes the
  // thread when there were any.
  virtual void DetachItem(CNetworkBonjourMultiplexItem* item);
  // Ends the current wait at once (or the next one).
  virtual void Wake();
  // The first item whose service reference is key, with its descriptor.
  virtual CNetworkBonjourMultiplexItem* FindItemByKey(void* key,
                                                      CAbstractIODescriptorPtr* descriptor);

  void SetResultLocked(CControlAgentLock& lock, UlqResult code) override;
  void DoRunThreadLoop() override;

  // Whether the caller runs on this operation's thread.
  bool IsCurrentThread() const;
  CSelectMultiplexSet* GetSet() const { return mUnblocker->GetSet(); }
  // Passes of the loop so far (a snapshot).
  int64_t GetPassCount() const { return mPasses.load(std::memory_order_acquire); }

  static uint8_t ItemIterFunc(void* thread, CAbstractIODescriptorPtr& descriptor, bool readyRead,
                              bool readyWrite, void* item);

 private:
  CMultiplexUnblockerPtr mUnblocker;
  std::atomic<int64_t> mPasses{0};
};

using CNetworkBonjourMultiplexThreadPtr = CCountedPtr<CNetworkBonjourMultiplexThread>;

class CNetworkBonjourMultiplexHub : public virtual CCountedObject {
 public:
  // Starts the hub's thread (a failure leaves the hub without one) and logs
  // the machine's interfaces.
  explicit CNetworkBonjourMultiplexHub(const CCountedPtr<CRelayLogger>& logger);
  // Aborts the thread and waits for it.
  ~CNetworkBonjourMultiplexHub() override;

  // The hub's thread, or null when it could not be started.
  virtual CNetworkBonjourMultiplexThreadPtr GetThread();

  // The process's hub with a reference for the caller, made on demand; null
  // when it cannot be made.
  static CCountedPtr<CNetworkBonjourMultiplexHub> GetHub(const CCountedPtr<CRelayLogger>& logger);
  // The hub's state word: 0 none, 1 busy, n >= 2 alive with n - 1 holders.
  static int32_t GetHubState();
  // Publishes, browses, resolves and looks up a test service on this
  // machine; true when a resolution completed with details.
  static bool RunUnitTest(const CCountedPtr<CRelayLogger>& logger);

 private:
  CCountedPtr<CNetworkBonjourThreadController> mThread;
};

using CNetworkBonjourMultiplexHubPtr = CCountedPtr<CNetworkBonjourMultiplexHub>;

// "LocalOnly" for -1, "Direct" for -2, the system's name of an interface
// index of 0 or above, otherwise (or when it has none) the empty text.
CStringBuilder NetworkInterfaceName(int32_t interfaceIndex);
