/*
 * Runs discovery and one receiving period at a time for a streaming client. Starting builds a
 * session, an endpoint and a receiver group, binds them in a controller whose constructor starts
 * them, and puts that controller into an atomic slot; stopping saves the group's status, takes the
 * controller out and drops it, which aborts the pair. Queries mark the slot busy for a moment,
 * copy a counted reference and restore the slot, so they do without the callbacks' lock. Starting
 * needs the browser wrapper that discovery installs. The callbacks object supplies the lock, the
 * logger and the decoding choices, and keeps a raw back pointer to the client for as long as the
 * client lives.
 */
#include "streaming/client/channel_client.h"

#include <utility>

#include "atoms/core/atom_uuid.h"
#include "atoms/handshake/atom_handshake.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/threads/sleep.h"
#include "base/time/time_base.h"
#include "streaming/client/group_callbacks_adapter.h"
#include "streaming/discovery/service_browser.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/receive/standard_receiver_group.h"
#include "streaming/session/connection.h"
#include "streaming/session/module_spec.h"

namespace {

// Times here are in nanoseconds, so 1500 * kClientMillisecond is 1.5 s.
constexpr int64_t kClientMillisecond = 1'000'000;
constexpr int64_t kClientSecond = 1'000'000'000;

// The answer goes to a %s in the log calls, so a code without a name must still give text and not
// null.
const char* ClientResultName(UlqResult code) {
  const char* name = ResultName(code);
  return name != nullptr ? name : "<null>";
}

void AppendClientHub(CStringBuilder& text, const UAbstractHubPtr& hub) {
  if (hub == nullptr) {
    text << "(null)";
    return;
  }
  hub->Print(text);
}

}  // namespace

// ---- Receiving controller

ZPReceivingController::ZPReceivingController(const ZPAutoReceiverGroupPtr& group,
                                             const CCountedPtr<ZPOutgoingSession>& session)
    : mGroup(group), mSession(session) {
  // Checked before the start: a throw from a constructor skips the destructor, so no abort is run
  // for a period that never began.
  if (mGroup == nullptr || mSession == nullptr) ThrowIfFailed(kResultPointer);
  // The answer is the session's result so far: a session that already
  // ended (no service, refused) reports that through its state, which the
  // merged-service upkeep watches; only a start that could not begin at all
  // fails the period.
  const UlqResult code = mGroup->StartWithSession(mSession.Get());
  if (code == kResultPointer) ThrowIfFailed(code);
}

// Destructors are noexcept by default, so an exception let out of the abort would end the process.
ZPReceivingController::~ZPReceivingController() {
  try {
    mGroup->AbortWithSession(mSession.Get());
  } catch (...) {
  }
}

// ---- Construction

ZPChannelClient::ZPChannelClient(const CCountedPtr<ZPChannelClientCallbacks>& callbacks,
                                 const ZPDestinationDescription& destination,
                                 const ZPChannelClientParameters& parameters)
    : mDestination(destination),
      mStatistics(ZPStatisticsSettings::MakeChannelClientDefaults()),
      mParameters(parameters) {
  // Refused before SetClient is reached, so the callbacks are never left pointing at a client that
  // was not built.
  if (callbacks == nullptr || callbacks->GetLogger() == nullptr) ThrowIfFailed(kResultPointer);
  mLogger = callbacks->GetLogger();
  mCallbacks = callbacks;
  // Set before the back pointer is handed out, because GetClientHub in the callbacks reads the hub
  // through that pointer, possibly on another thread.
  mHub = GetProcessHub();
  mCallbacks->SetClient(this);
  {
    // Fixed log tag: tests and log readers match it.
    CLogLine line(mLogger, kLogInfo, "ZPChannelClient::ZPChannelClient");
    line << "ZPChannelClient: Initialized, hub:";
    AppendClientHub(line.Text(), mHub);
  }
  if (const CCountedPtr<CRelayLogger> recorder = mCallbacks->GetAutoLogger()) {
    CLogLine line(recorder, kLogInfo, "ZPChannelClient::ZPChannelClient");
    line << "ZPChannelClient initalization: Hub:";
    AppendClientHub(line.Text(), mHub);
  }
}

// Enter and Leave are paired by hand here, so the catch has to swallow everything for Leave to be
// reached. The derived part is already gone at this point, so the call names this class's
// AbortLocked.
ZPChannelClient::~ZPChannelClient() {
  MxCriticalSection& lock = mCallbacks->GetCallbacksLock();
  lock.Enter();
  try {
    ZPChannelClient::AbortLocked(lock);
  } catch (...) {
  }
  // Cleared only if it still names this client: when a second client has registered with the same
  // callbacks meanwhile, its pointer must stay.
  if (mCallbacks->GetClient() == this) mCallbacks->SetClient(nullptr);
  lock.Leave();
}

// ---- The receiving slot

template <class Visit>
void ZPChannelClient::VisitReceiving(Visit&& visit) const {
  // Swaps in the marker whatever the slot held. With a controller at 0x5000, the first reader gets
  // 0x5000 and leaves 1; a second reader gets 1, has changed nothing by writing 1 again, and backs
  // off until the first one stores 0x5000 back. An empty slot gives 0, and the visit is skipped.
  uintptr_t bits;
  for (int32_t attempt = 0; (bits = mReceiving.exchange(kBusySlot, std::memory_order_acquire)) == kBusySlot;
       ++attempt) {
    SpinBackOff(attempt);
  }
  // While the slot shows the marker no writer can take the controller out,
  // so its reference keeps it alive for the visit. Visits only copy
  // references: they must not throw.
  if (bits != 0) visit(*reinterpret_cast<ZPReceivingController*>(bits));
  // Puts back exactly what was taken, which also frees the slot. If a visit threw, this store
  // would be missed and all later readers and writers would spin on the marker.
  mReceiving.store(bits, std::memory_order_release);
}

// The new controller gets the slot's reference before it is published, so it is already counted
// when the first reader finds it.
ZPReceivingControllerPtr ZPChannelClient::ExchangeReceiving(const ZPReceivingControllerPtr& controller) {
  ZPReceivingController* desired = controller.Get();
  if (desired != nullptr) desired->AddRef();  // the slot's reference
  uintptr_t bits = mReceiving.load(std::memory_order_relaxed);
  for (int32_t attempt = 0;;) {
    // The marker must not be swapped out: the reader that set it will store the old pointer back,
    // which would overwrite the new controller. A failed exchange reloads bits by itself, so only
    // this branch loads again.
    if (bits == kBusySlot) {
      SpinBackOff(attempt++);
      bits = mReceiving.load(std::memory_order_relaxed);
    } else if (mReceiving.compare_exchange_weak(bits, reinterpret_cast<uintptr_t>(desired),
                                                std::memory_order_acq_rel, std::memory_order_relaxed)) {
      break;
    }
  }
  auto* old = reinterpret_cast<ZPReceivingController*>(bits);
  // The owner takes its own reference before the slot's is dropped, so the count cannot touch zero
  // in between and the caller decides when the period ends.
  ZPReceivingControllerPtr owner(old);
  if (old != nullptr) old->Release();  // the slot's reference moves to owner
  return owner;
}

// A snapshot: without the callbacks' lock the answer can be out of date as soon as it is returned.
bool ZPChannelClient::IsReceiving() const {
  bool receiving = false;
  VisitReceiving([&](ZPReceivingController&) { receiving = true; });
  return receiving;
}

// The copied reference keeps the group object alive for the caller even if the receiving period
// ends right afterwards.
ZPAutoReceiverGroupPtr ZPChannelClient::GetReceiverGroup() const {
  ZPAutoReceiverGroupPtr group;
  VisitReceiving([&](ZPReceivingController& controller) { group = controller.GetGroup(); });
  return group;
}

// ---- Discovery

CCountedPtr<ZPAutoBrowserWrapper> ZPChannelClient::MakeBrowserWrapper() {
  TSafeNewRecord<ZPAutoBrowserWrapper> record;
  SafeNew(record, mLogger, mCallbacks);
  return CCountedPtr<ZPAutoBrowserWrapper>(record.object);
}

void ZPChannelClient::StartDiscovery() {
  // Fixed log tag: tests and log readers match it.
  LogPrintf(mLogger, "ZPChannelClient::StartDiscovery", kLogInfo, "ZPChannelClient starting discovery.");
  // Saves making a wrapper in the common case; the exchange further down is what really decides.
  if (mBrowserWrapper.Read() != nullptr) return;
  const CCountedPtr<ZPAutoBrowserWrapper> wrapper = MakeBrowserWrapper();
  // The slot stays empty, so a later call can try again.
  if (wrapper == nullptr) return;
  CCountedPtr<ZPAutoBrowserWrapper> current;
  // Two threads can both have found the slot empty. One exchange from null succeeds; the other
  // thread drops its own wrapper on return and does not report a start.
  if (!mBrowserWrapper.CompareExchange(nullptr, wrapper, current)) return;
  // Comes after the install, so an override that asks the client for its browser wrapper can find
  // it.
  mCallbacks->DiscoveryStarted();
}

// A reader that already has a reference keeps the wrapper alive past this, and so does
// mPinnedWrapper during a receiving period.
void ZPChannelClient::StopDiscovery() { mBrowserWrapper.Exchange(nullptr); }

CCountedPtr<ZPMergedResolvingService> ZPChannelClient::GetDiscoveredService(int32_t index) {
  const CCountedPtr<ZPAutoBrowserWrapper> wrapper = mBrowserWrapper.Read();
  if (wrapper == nullptr) return nullptr;
  // This is a raw pointer; the local wrapper reference keeps what it belongs to alive even if
  // StopDiscovery empties the slot during the lookup.
  ZPServiceBrowser* browser = wrapper->mBrowser != nullptr ? wrapper->mBrowser->GetOperation().Get() : nullptr;
  if (browser == nullptr) return nullptr;
  const CCountedPtr<ZPResolvingService> service = browser->WaitForServiceAt(index, UlqTimeout<0>::Expired());
  // The cast gives null both for no service and for a service of another type, so callers have one
  // case to test.
  return CCountedPtr<ZPMergedResolvingService>(dynamic_cast<ZPMergedResolvingService*>(service.Get()));
}

CCountedPtr<ZPMergedResolvingService> ZPChannelClient::FindDiscoveredService(const char* sessionID) {
  const CCountedPtr<ZPAutoBrowserWrapper> wrapper = mBrowserWrapper.Read();
  if (wrapper == nullptr || sessionID == nullptr) return nullptr;
  ZPServiceBrowser* browser = wrapper->mBrowser != nullptr ? wrapper->mBrowser->GetOperation().Get() : nullptr;
  if (browser == nullptr) return nullptr;
  const CCountedPtr<ZPResolvingService> service = browser->WaitForService(sessionID, UlqTimeout<0>::Expired());
  return CCountedPtr<ZPMergedResolvingService>(dynamic_cast<ZPMergedResolvingService*>(service.Get()));
}

bool ZPChannelClient::AddDirectServiceSpec(const ZPDirectServiceSpec& spec) {
  const CCountedPtr<ZPAutoBrowserWrapper> wrapper = mBrowserWrapper.Read();
  if (wrapper == nullptr) return false;
  return ZPAddActuationToMergedBrowser(wrapper->mBrowser, spec) == 0;
}

bool ZPChannelClient::RemoveDirectServiceSpec(const ZPDirectServiceSpec& spec) {
  const CCountedPtr<ZPAutoBrowserWrapper> wrapper = mBrowserWrapper.Read();
  if (wrapper == nullptr) return false;
  return ZPRemoveActuationFromMergedBrowser(wrapper->mBrowser, spec) == 0;
}

// ---- Receiving

CCountedPtr<ZPOutgoingSession> ZPChannelClient::MakeOutgoingSession(const ZPServiceInstructions& instructions) {
  // Quick attempts for the first 30 s, patient ones after.
  const ZPTimingProfile late{1500 * kClientMillisecond, 1500 * kClientMillisecond, 2 * kClientSecond,
                             3 * kClientSecond, true};
  // The values are matched by position. Against the late profile the first two drop from 1500 ms
  // to 300 ms and the third from 2 s to 100 ms, while the fourth stays at 3 s.
  const ZPTimingProfile early{300 * kClientMillisecond, 300 * kClientMillisecond, 100 * kClientMillisecond,
                              3 * kClientSecond, true};
  CAtomHandshakeVersions versions;
  // The accepted range, 0x10000 to 0x1FFFF, takes in every value whose upper 16 bits are 1.
  versions.version = 0x10000;
  versions.minimum = 0x10000;
  versions.maximum = 0x1FFFF;
  // The switch between profiles is an absolute time fixed here, so the 30 s run from the making of
  // the session and not from its start.
  return CCountedPtr<ZPOutgoingSession>(new ZPOutgoingSession(instructions, late, 5 * kClientSecond, versions,
                                                              UTimeBase::Now() + 30 * kClientSecond, early));
}

ZPAutoReceiverGroupPtr ZPChannelClient::MakeReceiverGroup(const ZPEndpointPtr& endpoint,
                                                          const ZPAutoReceiverVideoConfig& video,
                                                          const ZPAutoReceiverAudioConfig& audio,
                                                          bool softwareDecodingLimit) {
  return ZPAutoReceiverGroupPtr(new ZPAutoReceiverStandardGroup(
      endpoint, ZPMakeReceiverGroupCallbacks(ZPAutoCallbacksPtr(mCallbacks.Get())), mParameters, video, audio,
      nullptr, nullptr, softwareDecodingLimit));
}

// The lock must be held throughout, because the test for a running period and the later exchange
// are separate steps and two starters could otherwise both pass the test. Failures inside the try
// are only noted in the handlers; undoing and logging follow after them.
bool ZPChannelClient::StartReceivingLocked(const ZPServiceInstructions& instructions, MxCriticalSection& lock) {
  (void)lock;
  CCountedPtr<ZPAutoBrowserWrapper> wrapper = mBrowserWrapper.Read();
  if (wrapper == nullptr || IsReceiving()) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "ZPChannelClient::StartReceivingLocked", kLogError,
              "Can't start receiving from device, already receiving or environment was not set up right.");
    return false;
  }
  UlqResult failure = 0;
  bool unknownFailure = false;
  try {
    const CCountedPtr<ZPOutgoingSession> session = MakeOutgoingSession(instructions);
    ThrowIfNull(session.Get());

    ZPModuleSpec spec = ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                                         kZPModuleSubtypeStandardReceiveEndpoint);
    const CCountedPtr<ZPReceiveEndpoint> endpoint(new ZPReceiveEndpoint(spec, mLogger, mDestination));
    endpoint->SetAcceptUnaddressed(true);

    // The process hub is the endpoint's too; held so the pipeline being
    // built finds it alive.
    const UAbstractHubPtr hub = GetProcessHub();
    ThrowIfNull(mCallbacks.Get());
    // From here on a failure leaves something to undo, which the StopReceiving call below the
    // handlers does by setting the endpoint back to null.
    mCallbacks->SetReceiveEndpoint(ZPEndpointPtr(endpoint.Get()));
    // StopDiscovery empties only the slot, so this reference keeps the wrapper alive while the
    // session works.
    mPinnedWrapper = wrapper;

    ZPAutoReceiverVideoConfig video = ZPAutoReceiverVideoConfig::MakeChannelClientDefaults(mStatistics);
    video.mReframerSpecs = mCallbacks->GetReframerSpecs();
    ThrowIfNull(video.mReframerSpecs.Get());
    video.mLiveOptions = mCallbacks->GetReframerLiveOptions();
    ThrowIfNull(video.mLiveOptions.Get());
    mCallbacks->GetHardwareDecodingSpec(video.mHardwareDecoding);
    mCallbacks->GetGpuReframingSpec(video.mGPUReframing);
    const ZPAutoReceiverAudioConfig audio = ZPAutoReceiverAudioConfig::MakeChannelClientDefaults();

    // The last argument reads the decoding spec, so GetHardwareDecodingSpec must have filled it by
    // now; it is true exactly when no hardware decoding was chosen.
    const ZPAutoReceiverGroupPtr group = MakeReceiverGroup(
        ZPEndpointPtr(endpoint.Get()), video, audio, video.mHardwareDecoding.api == kHardwareDecodingNone);
    ThrowIfNull(group.Get());

    TSafeNewRecord<ZPReceivingController> record;
    // Making the controller already starts the group and session. Until the exchange on the next
    // line, queries still answer as if idle.
    ThrowIfFailed(SafeNew(record, group, session));
    ExchangeReceiving(ZPReceivingControllerPtr(record.object));
    return true;
  } catch (int code) {
    failure = static_cast<UlqResult>(code);
  } catch (...) {
    unknownFailure = true;
  }
  // Enters the lock a second time on this thread, which works because it is recursive. No
  // controller is installed at this point, so the stop detaches the endpoint, closes the windows
  // and returns.
  StopReceiving();
  if (unknownFailure) {
    LogPrintf(mLogger, "ZPChannelClient::StartReceivingLocked", kLogError, "Error setting up client.");
  } else {
    LogPrintf(mLogger, "ZPChannelClient::StartReceivingLocked", kLogError, "Error %d (%s) setting up client.",
              static_cast<int>(failure), ClientResultName(failure));
  }
  return false;
}

void ZPChannelClient::StopReceivingLocked(MxCriticalSection& lock) {
  // Fixed log tag: tests and log readers match it.
  LogPrintf(mLogger, "ZPChannelClient::StopReceivingLocked", kLogInfo, "ZPChannelClient stop receiving.");
  if (mCallbacks != nullptr) {
    mCallbacks->SetReceiveEndpoint(nullptr);
    mCallbacks->UpdateDebugWindows(lock, true);
  }
  // The steps above run even when idle, and the clean-up of a failed start depends on that.
  if (!IsReceiving()) return;
  try {
    // Saved while the controller is still in the slot, so GetReceiverStatus finds either the live
    // group or the fresh copy. If gathering throws, the earlier copy stays and the stop goes on.
    ZPReceiverGroupStatus status = GetReceiverGroup()->GetReceiverSummary();
    std::lock_guard<std::mutex> held(mLastStatusLock);
    mLastStatus.CreationTime = status.CreationTime;
    mLastStatus.ConnectionText = std::move(status.ConnectionText);
    mLastStatus.Receivers.clear();
    mLastStatus.Receivers = std::move(status.Receivers);
  } catch (...) {
  }
  try {
    // The slot is emptied before the reference is dropped, so no new query can reach the group
    // while it is being aborted.
    ZPReceivingControllerPtr controller = ExchangeReceiving(nullptr);
    controller = nullptr;  // the last reference ends the period: session and group aborted
    // Dropped after the session has been aborted, so the wrapper outlasts the session's work.
    mPinnedWrapper = nullptr;
  } catch (int code) {
    LogPrintf(mLogger, "ZPChannelClient::StopReceivingLocked", kLogError, "Error %d (%s) stopping client.", code,
              ClientResultName(static_cast<UlqResult>(code)));
  } catch (...) {
    LogPrintf(mLogger, "ZPChannelClient::StopReceivingLocked", kLogError, "Error stopping client.");
  }
}

// The lock is left by hand on both paths, since an override of StopReceivingLocked may throw.
void ZPChannelClient::StopReceiving() {
  MxCriticalSection& lock = mCallbacks->GetCallbacksLock();
  lock.Enter();
  try {
    StopReceivingLocked(lock);
  } catch (...) {
    lock.Leave();
    throw;
  }
  lock.Leave();
}

void ZPChannelClient::AbortLocked(MxCriticalSection& lock) {
  // Fixed log tag: tests and log readers match it.
  LogPrintf(mLogger, "ZPChannelClient::AbortLocked", kLogInfo, "ZPChannelClient aborting.");
  // Receiving ends before discovery, as the session was set up from what discovery found.
  if (IsReceiving()) StopReceivingLocked(lock);
  // A start that failed can leave this set, because the stop returns early when nothing is being
  // received.
  mPinnedWrapper = nullptr;
  mBrowserWrapper.Exchange(nullptr);
}

void ZPChannelClient::Abort() {
  MxCriticalSection& lock = mCallbacks->GetCallbacksLock();
  lock.Enter();
  try {
    AbortLocked(lock);
  } catch (...) {
    lock.Leave();
    throw;
  }
  lock.Leave();
}

// ---- Lock-free queries

void ZPChannelClient::ApplyPipelineChanges(bool value) {
  if (const ZPAutoReceiverGroupPtr group = GetReceiverGroup()) group->ApplyPipelineChanges(value ? 1 : 0);
}

ZPDelayGovernorPtr ZPChannelClient::GetDelayGovernor() {
  const ZPAutoReceiverGroupPtr group = GetReceiverGroup();
  return group != nullptr ? group->FindDelayGovernor(false) : nullptr;
}

CCountedPtr<ZPOutgoingSession> ZPChannelClient::GetOutgoingSession() {
  CCountedPtr<ZPOutgoingSession> session;
  VisitReceiving([&](ZPReceivingController& controller) { session = controller.GetSession(); });
  return session;
}

// The held group can still be asked if the period ends between the two steps; the saved copy is
// used only when no controller was found.
ZPReceiverGroupStatus ZPChannelClient::GetReceiverStatus() {
  if (const ZPAutoReceiverGroupPtr group = GetReceiverGroup()) return group->GetReceiverSummary();
  std::lock_guard<std::mutex> held(mLastStatusLock);
  return mLastStatus;
}

// Each stage can come up empty, and then the answer is a default address. The local session
// reference keeps the session alive during the connection lookup.
CNetworkAddress ZPChannelClient::GetPeerAddress() {
  const CCountedPtr<ZPOutgoingSession> session = GetOutgoingSession();
  if (session == nullptr) return CNetworkAddress();
  const ZPConnectionPtr connection = session->FindConnection(FirstLiveConnectionID, 0);
  if (connection == nullptr) return CNetworkAddress();
  return connection->GetPeerAddress();
}
