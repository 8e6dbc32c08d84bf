/*
 * Serves the streaming client with its log, its receiving lock, the choice of decoding and
 * reframing adapters and the hold on the receive endpoint. Callbacks made without a logger of
 * their own share one log for the process. Stream starts and sample tags record the picture's size
 * and rotation in atomics, and the endpoint's upkeep call compares them to decide whether the
 * reframer targets must be turned. One pipeline mode setting drives both adapter choices, and the
 * configure calls keep what was proposed next to what was decided for later readers. The client
 * pointer, the specs and the endpoint each have a small lock of their own, so reading them does
 * not need the callbacks' lock.
 */
#include "streaming/client/channel_client_callbacks.h"

#include <algorithm>
#include <utility>

#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/time/time_base.h"
#include "frames/abstract_adapter_id_set.h"
#include "media/image_traits.h"
#include "streaming/client/auto_browser_wrapper.h"
#include "streaming/client/auto_logger.h"
#include "streaming/client/client_windows.h"
#include "streaming/client/channel_client.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/receive/receiver_group.h"

namespace {

// The process's client log lives in one slot: while it lives every maker
// gets it again. The slot holds no reference, so the log goes away with its
// last user; a maker that takes it up between its last release and its
// final clean-up revives it, and the clean-up then leaves it alone (one
// pending revival per final release that must not destroy it).
std::mutex gClientLoggerSlotLock;
class CSlottedClientLogger;
// A plain pointer without a reference; it and the revival count are touched only under
// gClientLoggerSlotLock.
CSlottedClientLogger* gClientLoggerSlot = nullptr;
int32_t gClientLoggerRevivals = 0;

class CSlottedClientLogger final : public ZPAutoLogger {
 public:
  using ZPAutoLogger::ZPAutoLogger;

  // Example: thread A drops the last reference, and before it gets here a maker raises the count
  // from 0 to 1 and sets the revivals to 1. A then finds 1, sets it back to 0 and returns, and the
  // logger lives on with the maker's reference.
  void OnFinalRelease() override {
    {
      std::lock_guard<std::mutex> lock(gClientLoggerSlotLock);
      if (gClientLoggerRevivals > 0) {
        --gClientLoggerRevivals;
        return;
      }
      // Once the slot is empty no maker can find this logger, so the clean-up below can run
      // without the lock.
      if (gClientLoggerSlot == this) gClientLoggerSlot = nullptr;
    }
    ZPAutoLogger::OnFinalRelease();
  }
};

// Runs before the base class is built, to give it its logger. A client logger passed in wins, and
// the forwarding logger and the threading choice are then ignored.
CCountedPtr<CRelayLogger> ChooseCallbacksLogger(const char* clientName,
                                                const CCountedPtr<CRelayLogger>& forwardingLogger,
                                                const CCountedPtr<CRelayLogger>& clientLogger,
                                                bool threadedForwarding) {
  if (clientLogger != nullptr) return clientLogger;
  return CCountedPtr<CRelayLogger>(
      ZPChannelClientCallbacks::MakeClientLogger(clientName, forwardingLogger, threadedForwarding).Get());
}

// Null when the logger is of another kind, as one passed in by the creator may be; callers then
// skip the step.
ZPAutoLogger* AsAutoLogger(const CCountedPtr<CRelayLogger>& logger) {
  return dynamic_cast<ZPAutoLogger*>(logger.Get());
}

// A turned target's rows: the row sizes it had belonged to the other axis,
// and a size left unset would stay unset for the new width. Each plane's row
// becomes the forced width, the row size it carries, or the allocation width
// the new geometry gives (32-aligned when the traits ask for it), rounded up
// to 16.
void RecomputeTurnedRowSizes(CImageTraits& traits) {
  // No more than four planes are handled, whatever count the traits report.
  const int32_t planes = std::min(traits.GetPlaneCount(), 4);
  for (int32_t p = 0; p < planes; ++p) {
    int64_t row;
    if (traits.mForcedAllocWidth != 0) {
      // Adding 15 here and masking at the end rounds up to 16: 1080 becomes 1095 and then 1088.
      // The sum is made in 64 bits so that a width near the 32-bit limit cannot overflow.
      row = int64_t{traits.mForcedAllocWidth} + 15;
    } else if (traits.mPlaneAllocWidth[p] != 0) {
      row = int64_t{traits.mPlaneAllocWidth[p]} + 15;
    } else {
      const int64_t width = traits.GetAllocationWidth();
      // With the flag, 1090 becomes 1121 and then 1120, which the final mask leaves alone because
      // a multiple of 32 is also one of 16. Without it, 1090 becomes 1105 and then 1104.
      row = (traits.mFlags & kImageFlagAlignTo64) != 0 ? (width + 31) & ~int64_t{31} : width + 15;
    }
    traits.mPlaneAllocWidth[p] = SaturateToInt32(row & ~int64_t{15});
  }
}

}  // namespace

ZPChannelClientCallbacks::ZPChannelClientCallbacks(const char* clientName,
                                                   const CCountedPtr<CRelayLogger>& forwardingLogger,
                                                   const CCountedPtr<CRelayLogger>& clientLogger,
                                                   bool threadedForwarding)
    : ZPAutoCallbacks(ChooseCallbacksLogger(clientName, forwardingLogger, clientLogger, threadedForwarding)),
      mClientName(clientName),
      mSettings(clientName),
      mWindows(std::make_unique<ZPClientWindowState>()) {
  // Paired with the Delete at the end of the destructor.
  mCallbacksLock.Init();
}

// The lock is deleted last, so that whatever the windows and the endpoint do on their release can
// still enter it.
ZPChannelClientCallbacks::~ZPChannelClientCallbacks() {
  mProposedDecoding.adapterID = nullptr;
  mDecidedDecoding.adapterID = nullptr;
  mProposedReframing.mAdapterID = nullptr;
  mDecidedReframing.mAdapterID = nullptr;
  mWindows.reset();  // node windows, statistics window controller, spy window
  mReceiveEndpoint = nullptr;
  mCallbacksLock.Delete();
}

// An empty path means there is no data folder, and MakeClientLogger then passes null as the file
// name. The name follows the folder text directly; no separator is added here.
CStringBuilder ZPChannelClientCallbacks::ClientLogPath(const char* clientName) {
  CStringBuilder path = GetClientDataFolder();
  if (path.GetLength() == 0) return path;
  path << (clientName != nullptr ? clientName : "Zephrin") << "ServiceLog.txt";
  return path;
}

// The lock is held from the lookup to the store, so two makers cannot each create a log. If one
// already lives, the arguments are ignored and its first maker's name and forwarding stay in
// force.
CCountedPtr<ZPAutoLogger> ZPChannelClientCallbacks::MakeClientLogger(
    const char* clientName, const CCountedPtr<CRelayLogger>& forwardingLogger, bool threadedForwarding) {
  std::lock_guard<std::mutex> lock(gClientLoggerSlotLock);
  if (gClientLoggerSlot != nullptr) {
    // 0 -> 1 takes up a logger whose final release is under way.
    if (gClientLoggerSlot->AddRef() == 1) ++gClientLoggerRevivals;
    // This reference must exist before the Release below. Otherwise that Release could be the last
    // one, and OnFinalRelease would try to enter the lock this thread already holds.
    CCountedPtr<ZPAutoLogger> shared(gClientLoggerSlot);
    gClientLoggerSlot->Release();
    return shared;
  }
  const CStringBuilder path = ClientLogPath(clientName);
  TSafeNewRecord<CSlottedClientLogger> record;
  // On failure the slot stays empty, so the next maker tries afresh.
  if (SafeNew(record, forwardingLogger, path.GetLength() > 0 ? path.GetText() : nullptr, kClientLogSizeLimit,
              threadedForwarding) != kResultSuccess ||
      record.object == nullptr) {
    return nullptr;
  }
  gClientLoggerSlot = record.object;
  return CCountedPtr<ZPAutoLogger>(record.object);
}

void ZPChannelClientCallbacks::ServiceAdded(const char* name, const char* sessionID) {
  // Fixed log tag: tests and log readers match it.
  CLogLine line(mLogger, kLogInfo, "ZPChannelClientCallbacks::ServiceAdded");
  line << "Relaying service added: " << (sessionID != nullptr ? sessionID : "<null>") << " ("
       << (name != nullptr ? name : "<null>") << ").";
}

void ZPChannelClientCallbacks::ServiceRemoved(const char* name, const char* sessionID) {
  // Fixed log tag: tests and log readers match it.
  CLogLine line(mLogger, kLogInfo, "ZPChannelClientCallbacks::ServiceRemoved");
  line << "Relaying service removed: " << (sessionID != nullptr ? sessionID : "<null>") << " ("
       << (name != nullptr ? name : "<null>") << ").";
}

void ZPChannelClientCallbacks::Attach(const CCountedPtr<ZPEndpoint>& endpoint) {
  // Without an endpoint the default description is logged, and its subgroup is the one stored.
  ZPSourceDescription source;
  if (endpoint != nullptr) source = endpoint->GetSourceDescription(false);
  {
    // Fixed log tag: tests and log readers match it.
    CLogLine line(mLogger, kLogInfo, "ZPChannelClientCallbacks::Attach");
    line << "ZPChannelClientCallbacks attaching, endpoint source = ";
    source.Describe(line.Text());
  }
  mClientSubgroup.store(source.GetClientSubgroup(), std::memory_order_relaxed);
  if (ZPAutoLogger* log = AsAutoLogger(mLogger)) log->SetEndpointAttached(true);
}

void ZPChannelClientCallbacks::Detach(const CCountedPtr<ZPEndpoint>&) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogInfo, "ZPChannelClientCallbacks::Detach") << "ZPChannelClientCallbacks detaching.";
  if (ZPAutoLogger* log = AsAutoLogger(mLogger)) log->SetEndpointAttached(false);
  // A held lock means a receiving decision is under way: the stream's
  // values stay until the next detach finds the lock free.
  const bool locked = mCallbacksLock.TryEnter();
  if (locked) {
    UpdateDebugWindows(mCallbacksLock, true);
    // A size of 0 makes the upkeep return early, so no turn is decided from an old stream's size
    // before the next one starts.
    mVideoWidth.store(0, std::memory_order_relaxed);
    mVideoHeight.store(0, std::memory_order_relaxed);
    mRotationCode.store(0, std::memory_order_relaxed);
  }
  // The statistics window and the node windows close even when the lock
  // was busy.
  CloseDebugWindowsUnlocked();
  if (locked) mCallbacksLock.Leave();
}

// Streams that are not video leave the size as it was.
void ZPChannelClientCallbacks::StreamStarted(const CCountedPtr<ZPStreamInfo>& stream, int64_t) {
  if (const auto* video = dynamic_cast<const ZPStreamInfoVideo*>(stream.Get())) {
    mVideoWidth.store(video->Image.mWidth, std::memory_order_relaxed);
    mVideoHeight.store(video->Image.mHeight, std::memory_order_relaxed);
  }
}

// The size and rotation outlast the stream; Detach is what resets them.
void ZPChannelClientCallbacks::StreamStopped(const CCountedPtr<ZPStreamInfo>&) {}

// Takes only the rotation from the sample and answers true whether or not there was a tag.
bool ZPChannelClientCallbacks::ForwardVideoSample(const CCountedPtr<CAbstractFrame>& frame, const int64_t*,
                                                  const CTimeValue&, const CTimeValue&, const CTimeValue&,
                                                  const CCountedPtr<CBitstreamTag>& tag) {
  RecordVideoTag(frame, tag);
  return true;
}

uint32_t ZPChannelClientCallbacks::PerformNotifierUpkeep(const CCountedPtr<ZPEndpoint>& endpoint) {
  // Does not wait: if another thread holds the lock, 0 reports no change and a later upkeep call
  // gets another chance.
  if (!mCallbacksLock.TryEnter()) return 0;
  uint32_t flags = 0;
  try {
    flags = PerformNotifierUpkeepLocked(endpoint, mCallbacksLock);
  } catch (...) {
    mCallbacksLock.Leave();
    throw;
  }
  mCallbacksLock.Leave();
  return flags;
}

ZPServiceInstructions ZPChannelClientCallbacks::MakeServiceInstructions(ZPAutoBrowserWrapper* wrapper) {
  ZPServiceInstructions instructions;
  if (wrapper != nullptr) {
    instructions.mBrowser = wrapper->mBrowser;
    // GetBrowser is asked only after mBrowser is set. Without a wrapper both the browser and the
    // logger keep their defaults.
    if (ZPServiceBrowser* browser = instructions.GetBrowser()) instructions.mLogger = browser->GetLogger();
  }
  instructions.mMode = ZPResolveInstructionMode(kZPInstructionCycleAll, nullptr);
  instructions.mIndex = 0;
  instructions.mFlag = 0;
  return instructions;
}

// With false as the answer, PerformNotifierUpkeepLocked returns 0 and leaves the reframer targets
// alone.
bool ZPChannelClientCallbacks::SupportsTransposedDelivery() { return false; }

// Answers -1 for any setting and leaves the text builder untouched.
int32_t ZPChannelClientCallbacks::GetIntegerSetting(const ZPChannelClientSetting&, CStringBuilder*) { return -1; }

void ZPChannelClientCallbacks::DiscoveryStarted() {}

void ZPChannelClientCallbacks::RecordVideoTag(const CCountedPtr<CAbstractFrame>&,
                                              const CCountedPtr<CBitstreamTag>& tag) {
  // A sample without a tag keeps the last known rotation instead of resetting it.
  if (tag != nullptr) mRotationCode.store(ZPGetTagSeed(tag), std::memory_order_relaxed);
}

// Returns a nonzero flag only when the delivery mode changes, so repeated upkeep calls with the
// same size and rotation cost little and do not ask for another refresh.
uint32_t ZPChannelClientCallbacks::PerformNotifierUpkeepLocked(const CCountedPtr<ZPEndpoint>&, MxCriticalSection&) {
  const int32_t width = GetVideoWidth();
  const int32_t height = GetVideoHeight();
  if (!SupportsTransposedDelivery() || width <= 0 || height <= 0) return 0;
  const int32_t rotation = GetRotationCode();
  const bool quarterTurn = rotation >= 4 && rotation <= 7;
  // True when the picture is upright after rotation, given a setting of 2. 1920x1080 with code 0
  // gives false != false, so off; with code 6 it gives false != true, so on. 1080x1920 is on with
  // code 0 and off with code 6.
  const bool on = mSettings.mTransposedDeliveryMode.Get(*this) == 2 && (width < height) != quarterTurn;
  if (on == mTransposedDeliveryOn) return 0;
  // Stored before UpdateReframerSpecs runs, because that method reads it to know which way the
  // targets should lie.
  mTransposedDeliveryOn = on;
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogInfo, "ZPChannelClientCallbacks::PerformNotifierUpkeepLocked")
      << "Triggering change of transposed-frame delivery mode to " << (on ? "on" : "off") << ".";
  UpdateReframerSpecs();
  return kZPTuneInRefresh;
}

// Works on the array it gets from the specs and writes it back at the end. It throws if there are
// no specs at all.
void ZPChannelClientCallbacks::UpdateReframerSpecs() {
  const ZPReframerSpecsPtr specs = GetReframerSpecs();
  ThrowIfFailed(specs != nullptr ? kResultSuccess : kResultPointer);
  bool forceFit = false;
  std::vector<CAbstractFrameSpec> targets = specs->GetArray(&forceFit);
  bool changed = false;
  for (CAbstractFrameSpec& target : targets) {
    const CImageTraits& traits = target.GetTraits();
    // Skips targets that already lie the right way. With delivery on, 1080x1920 gives true == true
    // and stays, while 1920x1080 gives false == true and is turned.
    if ((traits.mWidth < traits.mHeight) == mTransposedDeliveryOn) continue;
    CopyImageGeometry(&target.GetMutableTraits(), traits, true);
    RecomputeTurnedRowSizes(target.GetMutableTraits());
    changed = true;
  }
  // Written back only if a target was turned, with the force-fit flag passed on as it was read.
  if (changed) specs->SetArray(targets, forceFit);
}

int64_t ZPChannelClientCallbacks::ReadClock() { return UTimeBase::Now(); }

// The client's destructor clears the pointer through here, so taking the lock makes it wait until
// HoldClient or GetClientHub has finished with the pointer.
void ZPChannelClientCallbacks::SetClient(ZPChannelClient* client) {
  std::lock_guard<std::mutex> lock(mClientLock);
  mClient.store(client);
}

// The lock keeps the client from clearing the pointer, and so from completing its destruction,
// while a reference is being tried for.
CCountedPtr<ZPChannelClient> ZPChannelClientCallbacks::HoldClient() {
  std::lock_guard<std::mutex> lock(mClientLock);
  return CCountedPtr<ZPChannelClient>::IfHeld(mClient.load());
}

UAbstractHubPtr ZPChannelClientCallbacks::GetClientHub() {
  // Read under the pointer's lock and without a reference to the client: the
  // frame converter's threads ask, and must never hold the client's last
  // reference (its destruction waits for the pipeline they serve).
  std::lock_guard<std::mutex> lock(mClientLock);
  const ZPChannelClient* client = GetClient();
  return client != nullptr ? UAbstractHubPtr(client->GetHub().Get()) : UAbstractHubPtr();
}

// Settings 1 to 7, 9 and 10 are used as they stand and 8 cycles through modes; any other value,
// such as 0 or 11, gives mode 3.
int32_t ZPChannelClientCallbacks::GetEffectivePipelineMode(int32_t* rawSetting) {
  const int32_t setting = mSettings.mPipelineHardwareMode.Get(*this);
  // Handed out before any mapping, so GetPipelineMode can tell a setting of 0 from a chosen 3,
  // though both run as mode 3.
  if (rawSetting != nullptr) *rawSetting = setting;
  if ((setting >= 1 && setting <= 7) || setting == 9 || setting == 10) return setting;
  if (setting != 8) return 3;
  const int64_t now = ReadClock();
  const int64_t last = mLastPipelineModeCycle.load(std::memory_order_relaxed);
  int32_t cycling = mCyclingPipelineMode.load(std::memory_order_relaxed);
  // The limit is 15 s in nanoseconds, and a stored time of 0 means no step has been taken yet. A
  // step happens only when somebody calls after the limit has passed; there is no timer.
  if (last == 0 || now - last > 15'000'000'000) {
    // The counter goes from 1 to 8 and back to 1, and 8 is reported as mode 4. One round therefore
    // runs 1, 2, 3, 4, 5, 6, 7, 4.
    cycling = (cycling < 1 || cycling > 7) ? 1 : cycling + 1;
    mCyclingPipelineMode.store(cycling, std::memory_order_relaxed);
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "ZPChannelClientCallbacks::GetEffectivePipelineMode", kLogInfo,
              "ZPChannelClientCallbacks: Cycling pipeline mode to %d.", cycling == 8 ? 4 : cycling);
    mLastPipelineModeCycle.store(now, std::memory_order_relaxed);
  }
  // The stored counter stays at 8 while callers see 4, which is how the next step knows to wrap to
  // 1.
  return cycling == 8 ? 4 : cycling;
}

// Changes both arguments or neither. If the setting is empty, the hub is missing or no adapter
// matches the text, the caller keeps its general primary or alternate choice with no adapter ID.
void ZPChannelClientCallbacks::ResolveAdapterChoice(int32_t& choice, CAbstractAdapterIDPtr& adapter) {
  ZPChannelClientSetting* setting = choice == kAdapterChoicePrimary     ? &mSettings.mPrimaryGPU
                                    : choice == kAdapterChoiceAlternate ? &mSettings.mAlternateGPU
                                                                        : nullptr;
  if (setting == nullptr) return;
  const CStringBuilder name = setting->GetString(*this);
  if (name.GetLength() == 0) return;
  const UAbstractHubPtr hub = GetClientHub();
  if (hub == nullptr) return;
  const CAbstractAdapterIDSetPtr adapters =
      hub->GetStatics() != nullptr ? hub->GetStatics()->GetAdapterIDSet() : CAbstractAdapterIDSetPtr();
  if (adapters == nullptr) return;
  CAbstractAdapterIDPtr found = adapters->FindByUserText(name.GetText());
  if (found == nullptr) return;
  choice = kAdapterChoiceSpecified;
  adapter = found;
}

void ZPChannelClientCallbacks::GetHardwareDecodingSpec(CHardwareDecodingSpec& spec) {
  const int32_t mode = GetEffectivePipelineMode();
  if (!PipelineModeDecodes(mode)) {
    // Only the API is written in this case; the adapter fields keep what the caller had in them.
    spec.api = kHardwareDecodingNone;
    return;
  }
  int32_t choice = PipelineModeDecodesOnAlternate(mode) ? kAdapterChoiceAlternate : kAdapterChoicePrimary;
  CAbstractAdapterIDPtr adapter;
  ResolveAdapterChoice(choice, adapter);
  spec.api = kHardwareDecodingD3D11;
  spec.adapterChoice = choice;
  spec.adapterID = adapter;
}

void ZPChannelClientCallbacks::GetGpuReframingSpec(CGPUReframingSpec& spec) {
  // Looked at before the mode: a refusal reported to ConfigureVideo overrides the setting until a
  // later ConfigureVideo call reports otherwise.
  if (mGpuReframingRefused.load()) {
    spec.mEnabled = false;
    return;
  }
  const int32_t mode = GetEffectivePipelineMode();
  if (!PipelineModeReframes(mode)) {
    spec.mEnabled = false;
    return;
  }
  int32_t choice = PipelineModeReframesOnAlternate(mode) ? kAdapterChoiceAlternate : kAdapterChoicePrimary;
  CAbstractAdapterIDPtr adapter;
  ResolveAdapterChoice(choice, adapter);
  spec.mEnabled = true;
  spec.mAdapterChoice = choice;
  spec.mAdapterID = adapter;
}

void ZPChannelClientCallbacks::ConfigureVideo(const UAbstractHubPtr&, const CCountedPtr<ZPStreamInfoVideo>&,
                                              CGPUReframingSpec& gpuReframing, int32_t&, int32_t&,
                                              bool gpuReframingRefused) {
  // Must come before GetGpuReframingSpec, which reads this flag.
  mGpuReframingRefused.store(gpuReframingRefused);
  {
    std::lock_guard<std::mutex> lock(mSpecsLock);
    // Copied first, because the call below overwrites the caller's spec in place. The lock is not
    // held during that call, so a reader in between can see the new proposal beside the previous
    // decision.
    mProposedReframing = gpuReframing;
  }
  GetGpuReframingSpec(gpuReframing);
  std::lock_guard<std::mutex> lock(mSpecsLock);
  mDecidedReframing = gpuReframing;
}

void ZPChannelClientCallbacks::RefineVideoConfig(const UAbstractHubPtr&, const CCountedPtr<ZPStreamInfoVideo>&,
                                                 CCountedPtr<ZPReframerSpecs>&, CManagedFrameConversion*, int32_t&,
                                                 CHardwareDecodingSpec& decoding) {
  {
    std::lock_guard<std::mutex> lock(mSpecsLock);
    // Keeps the incoming spec before it is overwritten, in the same two steps as ConfigureVideo.
    mProposedDecoding = decoding;
  }
  GetHardwareDecodingSpec(decoding);
  std::lock_guard<std::mutex> lock(mSpecsLock);
  mDecidedDecoding = decoding;
}

// Answers 0 with the overlay off, 1 when the setting is 0, and otherwise the effective mode plus
// 2, so a setting of 3 gives 5. With a setting of 8 this call can itself move the cycle on.
int32_t ZPChannelClientCallbacks::GetPipelineMode() {
  if (!mOverlayOn.load()) return 0;
  int32_t setting = 0;
  const int32_t mode = GetEffectivePipelineMode(&setting);
  return setting != 0 ? mode + 2 : 1;
}

// Both copies are made under one lock; a null argument skips that copy.
void ZPChannelClientCallbacks::GetDecodingSpecs(CHardwareDecodingSpec* proposed, CHardwareDecodingSpec* decided) {
  std::lock_guard<std::mutex> lock(mSpecsLock);
  if (proposed != nullptr) *proposed = mProposedDecoding;
  if (decided != nullptr) *decided = mDecidedDecoding;
}

void ZPChannelClientCallbacks::GetReframingSpecs(CGPUReframingSpec* proposed, CGPUReframingSpec* decided) {
  std::lock_guard<std::mutex> lock(mSpecsLock);
  if (proposed != nullptr) *proposed = mProposedReframing;
  if (decided != nullptr) *decided = mDecidedReframing;
}

bool ZPChannelClientCallbacks::ShouldStartReceivingLocked(MxCriticalSection&) { return true; }
bool ZPChannelClientCallbacks::ShouldStopReceivingLocked(MxCriticalSection&) { return false; }

void ZPChannelClientCallbacks::SetReceiveEndpoint(const CCountedPtr<ZPEndpoint>& endpoint) {
  // Declared outside the locked block so that it is destroyed after the lock is left: the
  // endpoint's teardown may run here, and a call from it back into these methods would otherwise
  // block on the lock.
  CCountedPtr<ZPEndpoint> old;
  {
    std::lock_guard<std::mutex> lock(mReceiveEndpointLock);
    old = std::exchange(mReceiveEndpoint, endpoint);
    // Changed in the same locked section as the pointer, so the two agree for whoever holds the
    // lock.
    mHasReceiveEndpoint.store(static_cast<bool>(endpoint), std::memory_order_release);
  }
  // The old endpoint is released outside the lock.
}

CCountedPtr<ZPEndpoint> ZPChannelClientCallbacks::GetReceiveEndpoint() {
  std::lock_guard<std::mutex> lock(mReceiveEndpointLock);
  return mReceiveEndpoint;
}

// Gives up the callbacks' reference to the endpoint at the first sample after SetReceiveEndpoint
// stored one; later samples then return at the flag test. If two threads pass that test together,
// the second finds a null pointer and releases nothing.
void ZPChannelClientCallbacks::CheckMetadataDelivery() {
  // Every delivered sample comes here: without an endpoint to let go of,
  // it takes no lock. One set meanwhile goes with the next sample, as it
  // would had it come just after the lock.
  if (!mHasReceiveEndpoint.load(std::memory_order_acquire)) return;
  try {
    CCountedPtr<ZPEndpoint> held;
    {
      std::lock_guard<std::mutex> lock(mReceiveEndpointLock);
      held = std::move(mReceiveEndpoint);
      mReceiveEndpoint = nullptr;
      mHasReceiveEndpoint.store(false, std::memory_order_relaxed);
    }
    // Released inside the try but outside the lock, so a failure thrown by the release is logged
    // and does not reach the thread that delivers samples.
    held = nullptr;
  } catch (int code) {
    const char* name = ResultName(code);
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mLogger, "ZPChannelClientCallbacks::CheckMetadataDelivery", kLogError,
              "Caught exception %d (%s) in CheckMetadataDelivery.", code, name != nullptr ? name : "<null>");
  } catch (...) {
    LogPrintf(mLogger, "ZPChannelClientCallbacks::CheckMetadataDelivery", kLogError,
              "Caught unknown exception in CheckMetadataDelivery.");
  }
}
