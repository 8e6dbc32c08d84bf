#include "net/dnssd/dnssd_multiplex_hub.h"

#include <new>
#include <utility>

#include "base/objects/safe_new.h"
#include "base/objects/static_singleton.h"
#include "base/time/time_base.h"
#include "net/dnssd/dnssd_library_platform.h"
#include "sockets/core/socket_result.h"

namespace {

// One pass waits at most this long, so every item is called back at least
// five times a second (the sessions' time-outs are checked then).
constexpr int64_t kPassWaitNs = 200000000;

// Drops a reference on a thread of its own: a hub or a private thread
// released from its own serving thread cannot be ended there (ending a
// thread waits for it to finish).
class CDeferredReleaseRunner : public MxThreadRunner {
 public:
  explicit CDeferredReleaseRunner(CCountedPtr<CCountedObject> object)
      : mObject(std::move(object)) {}
  void Run() override {
    SetName("Bonjour release");
    mObject.Clear();
  }

 private:
  CCountedPtr<CCountedObject> mObject;
};

void ReleaseElsewhere(CCountedPtr<CCountedObject> object, const CCountedPtr<CRelayLogger>& logger,
                      const char* function = TARNIX_FUNCTION_NAME,
                      const char* what = "Bonjour hub") {
  auto* runner = new (std::nothrow) CDeferredReleaseRunner(std::move(object));
  if (runner == nullptr) {
    // Without a thread the reference is kept: the hub then outlives its
    // holders, which is better than a thread that waits for itself.
    LogPrintf(logger, function, kLogError, "%s release could not be handed over; kept.", what);
    return;
  }
  try {
    runner->Start();
  } catch (...) {
    LogPrintf(logger, function, kLogError, "%s release could not be handed over; kept.", what);
    // The runner never ran; its reference must not reach this thread's
    // destructor chain: keep it alive on purpose.
    return;
  }
}

using CHubSingleton = TStaticSingleton<CNetworkBonjourMultiplexHub>;

}  // namespace

// ---------------------------------------------------------------------------
// CNetworkBonjourMultiplexItem

CNetworkBonjourMultiplexItem::CNetworkBonjourMultiplexItem(const CCountedPtr<CRelayLogger>& logger,
                                                           bool ownThread)
    : mLogger(logger), mOwnThread(ownThread) {
  mItemLock.Init();
}

void CNetworkBonjourMultiplexItem::OnFinalRelease() {
  if (mCallBackThread.load(std::memory_order_relaxed) == MxGetCurrentThreadId()) {
    mDestroyAfterCallBack = true;
    return;
  }
  CCountedObject::OnFinalRelease();
}

CNetworkBonjourMultiplexItem::~CNetworkBonjourMultiplexItem() {
  CNetworkBonjourMultiplexItem::ReleaseHub();
  {
    MxScopedLock lock(&mItemLock);
    mServer.Clear();
  }
  mLogger.Clear();
  mItemLock.Delete();
}

CAbstractIODescriptorPtr CNetworkBonjourMultiplexItem::GetIODescriptor() {
  return CAbstractIODescriptorPtr();
}

CCountedPtr<CNetworkBonjourMultiplexThread> CNetworkBonjourMultiplexItem::ServingThreadLocked() {
  if (mPrivateThread != nullptr) return mPrivateThread->GetOperation();
  if (mHub != nullptr) return mHub->GetThread();
  return CCountedPtr<CNetworkBonjourMultiplexThread>();
}

void CNetworkBonjourMultiplexItem::AcquireHub() {
  MxScopedLock lock(&mItemLock);
  if (mPrivateThread != nullptr || mHub != nullptr) return;
  if (mOwnThread) {
    TSafeNewRecord<CNetworkBonjourMultiplexThread> record;
    if (SafeNew(record, mLogger) != kResultSuccess || record.object == nullptr) return;
    CCountedPtr<CNetworkBonjourMultiplexThread> thread(record.object);
    MakeBracketingController(mPrivateThread, thread, false);
  } else {
    mHub = CNetworkBonjourMultiplexHub::GetHub(mLogger);
  }
}

void CNetworkBonjourMultiplexItem::StartMultiplexing(bool wantRead, bool wantWrite) {
  AcquireHub();
  CCountedPtr<CNetworkBonjourMultiplexThread> server;
  {
    MxScopedLock lock(&mItemLock);
    if (mAttached) return;
    server = ServingThreadLocked();
    if (server == nullptr) return;
    mServer = server;
    // Set before the entry exists: the serving thread may mark the item
    // detached as soon as it is added.
    mAttached = true;
  }
  server->AttachItem(this, wantRead, wantWrite);
}

void CNetworkBonjourMultiplexItem::StopMultiplexing() {
  CCountedPtr<CNetworkBonjourMultiplexThread> server;
  {
    MxScopedLock lock(&mItemLock);
    server = mServer;
  }
  // Removing the entries takes the set's lock, so this waits for a pass in
  // progress: afterwards the thread holds nothing of the item. Done even when
  // the serving thread has already marked the item detached, since it may
  // still be inside that call.
  if (server != nullptr) server->DetachItem(this);
  MxScopedLock lock(&mItemLock);
  mAttached = false;
}

void CNetworkBonjourMultiplexItem::MarkDetached() {
  CCountedPtr<CNetworkBonjourMultiplexThread> server;
  {
    MxScopedLock lock(&mItemLock);
    if (!mAttached) return;
    mAttached = false;
    server = mServer;
  }
  if (server != nullptr) server->Wake();
}

void CNetworkBonjourMultiplexItem::ReleaseHub() {
  StopMultiplexing();
  CCountedPtr<CCountedObject> dropped;
  CCountedPtr<CNetworkBonjourMultiplexThread> server;
  {
    MxScopedLock lock(&mItemLock);
    if (mPrivateThread != nullptr) {
      dropped = std::move(mPrivateThread);
    } else if (mHub != nullptr) {
      dropped = std::move(mHub);
    }
    server = mServer;
  }
  if (server != nullptr && server->IsCurrentThread()) {
    if (dropped != nullptr) ReleaseElsewhere(std::move(dropped), mLogger);
    return;
  }
  dropped.Clear();
  // Off the serving thread the pass is over (StopMultiplexing waited), so
  // the thread need not be kept for a later wait.
  MxScopedLock lock(&mItemLock);
  if (mPrivateThread == nullptr && mHub == nullptr) mServer.Clear();
}

void CNetworkBonjourMultiplexItem::ReleaseOffServingThread(CCountedPtr<CCountedObject> object) {
  if (object == nullptr) return;
  CCountedPtr<CNetworkBonjourMultiplexThread> server;
  {
    MxScopedLock lock(&mItemLock);
    server = mServer;
  }
  if (server != nullptr && server->IsCurrentThread()) {
    ReleaseElsewhere(std::move(object), mLogger, TARNIX_FUNCTION_NAME,
                     "Bonjour item reference");
    return;
  }
  object.Clear();
}

uint8_t CNetworkBonjourMultiplexItem::ServiceIODescriptor(CNetworkBonjourMultiplexThread*,
                                                          CAbstractIODescriptorPtr&, bool, bool) {
  return kBonjourItemKeep;
}

CAbstractControlAgentPtr CNetworkBonjourMultiplexItem::GetControlAgent() {
  CCountedPtr<CNetworkBonjourMultiplexThread> server = GetServingThread();
  return server != nullptr ? server->GetAgent() : CAbstractControlAgentPtr();
}

CCountedPtr<CNetworkBonjourMultiplexThread> CNetworkBonjourMultiplexItem::GetServingThread() {
  MxScopedLock lock(&mItemLock);
  return ServingThreadLocked();
}

bool CNetworkBonjourMultiplexItem::IsAttached() {
  MxScopedLock lock(&mItemLock);
  return mAttached;
}

bool CNetworkBonjourMultiplexItem::HasPrivateThread() {
  MxScopedLock lock(&mItemLock);
  return mPrivateThread != nullptr;
}

bool CNetworkBonjourMultiplexItem::HasHub() {
  MxScopedLock lock(&mItemLock);
  return mHub != nullptr;
}

// ---------------------------------------------------------------------------
// CNetworkBonjourSessionAgent

void CNetworkBonjourSessionAgent::OnCode(int32_t code) {
  if (code == kBonjourWakeCode) {
    mWakeFlag.store(true, std::memory_order_release);
    return;
  }
  CCancelableOperationAgent::HandleAbortCode(code);
}

bool CNetworkBonjourSessionAgent::TakeWakeFlag() {
  return mWakeFlag.exchange(false, std::memory_order_acq_rel);
}

void CNetworkBonjourSessionAgent::Wake() {
  CControlAgentLock lock(this);
  if (GetPendingAbortCode() != 0) return;
  AbortLocked(lock, kBonjourWakeCode);
}

// ---------------------------------------------------------------------------
// CNetworkBonjourMultiplexThread

CNetworkBonjourMultiplexThread::CNetworkBonjourMultiplexThread(
    const CCountedPtr<CRelayLogger>& logger)
    : CThreadedOperation(logger, CCountedPtr<CAbstractControlAgent>(
                                     new CNetworkBonjourSessionAgent())) {
  mUnblocker = TakeMultiplexUnblocker();
  if (mUnblocker == nullptr) ThrowIfFailed(kResultOutOfMemory);
}

CNetworkBonjourMultiplexThread::~CNetworkBonjourMultiplexThread() { mUnblocker.Clear(); }

bool CNetworkBonjourMultiplexThread::IsCurrentThread() const {
  const uint64_t id = GetThreadId();
  return id != 0 && id == MxGetCurrentThreadId() && GetState() != kStateDone;
}

void CNetworkBonjourMultiplexThread::AttachItem(CNetworkBonjourMultiplexItem* item, bool wantRead,
                                                bool wantWrite) {
  if (item == nullptr) return;
  CAbstractIODescriptorPtr descriptor = item->GetIODescriptor();
  if (descriptor == nullptr || !descriptor->IsValid()) return;
  if (GetSet()->Add(descriptor, wantRead, wantWrite, item) >= 0) Wake();
}

void CNetworkBonjourMultiplexThread::DetachItem(CNetworkBonjourMultiplexItem* item) {
  if (GetSet()->RemoveByContext(item)) Wake();
}

void CNetworkBonjourMultiplexThread::Wake() {
  auto* agent = dynamic_cast<CNetworkBonjourSessionAgent*>(GetAgent().Get());
  if (agent != nullptr) agent->Wake();
}

namespace {

struct CFindByKey {
  void* key = nullptr;
  CNetworkBonjourMultiplexItem* found = nullptr;
  CAbstractIODescriptorPtr descriptor;
};

uint8_t FindByKeyFunc(void* data, CAbstractIODescriptorPtr& descriptor, bool, bool,
                      void* context) {
  auto* search = static_cast<CFindByKey*>(data);
  auto* item = static_cast<CNetworkBonjourMultiplexItem*>(context);
  if (search->found == nullptr && item != nullptr && item->GetServiceReference() == search->key) {
    search->found = item;
    search->descriptor = descriptor;
  }
  return 0;
}

}  // namespace

CNetworkBonjourMultiplexItem* CNetworkBonjourMultiplexThread::FindItemByKey(
    void* key, CAbstractIODescriptorPtr* descriptor) {
  CFindByKey search;
  search.key = key;
  GetSet()->ForEachReady(&FindByKeyFunc, &search, false, false);
  if (descriptor != nullptr) *descriptor = search.descriptor;
  return search.found;
}

void CNetworkBonjourMultiplexThread::SetResultLocked(CControlAgentLock& lock, UlqResult code) {
  if (code != 0) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "CNetworkBonjourMultiplexThread::SetResultLocked", kLogError,
              "Bonjour multiplex thread failing with result %ld", static_cast<long>(code));
  }
  CThreadedOperation::SetResultLocked(lock, code);
}

uint8_t CNetworkBonjourMultiplexThread::ItemIterFunc(void* threadData,
                                                     CAbstractIODescriptorPtr& descriptor,
                                                     bool readyRead, bool readyWrite,
                                                     void* itemData) {
  auto* thread = static_cast<CNetworkBonjourMultiplexThread*>(threadData);
  auto* item = static_cast<CNetworkBonjourMultiplexItem*>(itemData);
  if (thread == nullptr || item == nullptr) return 0;
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourMultiplexThread::ItemIterFunc";
  // An item whose last reference goes on this thread inside its own
  // call-back (a notifier that drops its session) ends only when the
  // call-back (DNSServiceProcessResult with it) and the steps below are over.
  // A last reference that goes on another thread destroys the item there as
  // ever: its destructor waits for this pass before it removes the entry.
  struct CCallBackScope {
    CNetworkBonjourMultiplexItem* item;
    explicit CCallBackScope(CNetworkBonjourMultiplexItem* i) : item(i) {
      item->mCallBackThread.store(MxGetCurrentThreadId(), std::memory_order_relaxed);
    }
    ~CCallBackScope() {
      item->mCallBackThread.store(0, std::memory_order_relaxed);
      if (item->mDestroyAfterCallBack && item->GetReferenceCount() == 0) item->Destroy();
    }
  } scope(item);
  try {
    const uint8_t result = item->ServiceIODescriptor(thread, descriptor, readyRead, readyWrite);
    if ((result & 0x14) == 0x14) {
      item->MarkDetached();
      if ((result & 0x1F) == 0x1F) item->ReleaseHub();
    }
    return result;
  } catch (int code) {
    if (code == kStopCode) throw;
    LogPrintf(thread->mLogger, kFunction, kLogError,
              "Bonjour multiplex exception %d from ServiceIODescriptor.", code);
  } catch (...) {
    LogPrintf(thread->mLogger, kFunction, kLogError,
              "Bonjour multiplex exception from ServiceIODescriptor.");
  }
  return 0;
}

void CNetworkBonjourMultiplexThread::DoRunThreadLoop() {
  // Fixed log tag: tests and log readers match it.
  static const char* const kFunction = "CNetworkBonjourMultiplexThread::DoRunThreadLoop";
  LogPrintf(mLogger, kFunction, kLogVerbose, "Bonjour thread (CNetworkBonjourMultiplexThread *) %p started",
            static_cast<void*>(this));
  auto* agent = dynamic_cast<CNetworkBonjourSessionAgent*>(mAgent.Get());
  try {
    do {
      const UlqTimeout<0> deadline = UlqTimeout<0>::FromNow(kPassWaitNs);
      const int32_t result = GetSet()->Wait(mUnblocker, deadline, mAgent, CMultiplexChoice::Keep(),
                                            CMultiplexChoice::Keep());
      if (agent != nullptr) agent->TakeWakeFlag();
      if (result >= 0 || result == kSocketTimedOut) {
        GetSet()->ForEachReady(&ItemIterFunc, this, false, false);
      } else {
        LogPrintf(mLogger, kFunction, kLogVerbose, "Result %d (%s) from SelectLoop", result,
                  ResultName(result));
      }
      mPasses.fetch_add(1, std::memory_order_acq_rel);
    } while (GetState() == kStateRunning);
  } catch (int code) {
    if (code == kStopCode) throw;
    LogPrintf(mLogger, kFunction, kLogError, "Bonjour exception %d from DoRun loop", code);
  } catch (...) {
    LogPrintf(mLogger, kFunction, kLogError, "Bonjour exception from DoRun loop");
  }
  LogPrintf(mLogger, kFunction, kLogVerbose, "Bonjour thread ending");
}

// ---------------------------------------------------------------------------
// CNetworkBonjourMultiplexHub

CNetworkBonjourMultiplexHub::CNetworkBonjourMultiplexHub(const CCountedPtr<CRelayLogger>& logger) {
  TSafeNewRecord<CNetworkBonjourMultiplexThread> record;
  if (SafeNew(record, logger) == kResultSuccess && record.object != nullptr) {
    CCountedPtr<CNetworkBonjourMultiplexThread> thread(record.object);
    MakeBracketingController(mThread, thread, false);
  }
  CStringBuilder names;
  // Interface indices are small; the bound only guards against a system that
  // names every index.
  for (int32_t index = 1; index < 4096; ++index) {
    const CStringBuilder name = NetworkInterfaceName(index);
    if (name.IsEmpty()) break;
    if (!names.IsEmpty()) names << ", ";
    names << name;
  }
  // Fixed log tag: tests and log readers match it.
  CLogLine(logger, kLogInfo, "CNetworkBonjourMultiplexHub::CNetworkBonjourMultiplexHub")
      << "Bonjour hub created, interfaces: " << names;
}

CNetworkBonjourMultiplexHub::~CNetworkBonjourMultiplexHub() { mThread.Clear(); }

CNetworkBonjourMultiplexThreadPtr CNetworkBonjourMultiplexHub::GetThread() {
  return mThread != nullptr ? mThread->GetOperation() : CNetworkBonjourMultiplexThreadPtr();
}

CCountedPtr<CNetworkBonjourMultiplexHub> CNetworkBonjourMultiplexHub::GetHub(
    const CCountedPtr<CRelayLogger>& logger) {
  return CHubSingleton::Get(logger);
}

int32_t CNetworkBonjourMultiplexHub::GetHubState() { return CHubSingleton::State(); }

CStringBuilder NetworkInterfaceName(int32_t interfaceIndex) {
  if (interfaceIndex == -1) return CStringBuilder("LocalOnly");
  if (interfaceIndex == -2) return CStringBuilder("Direct");
  CStringBuilder text;
  if (interfaceIndex < 0) return text;
  char name[260] = {};
  if (DnssdPlatformInterfaceName(static_cast<uint32_t>(interfaceIndex), name, sizeof name)) {
    text << name;
  }
  return text;
}
