#include "streaming/client/client_windows.h"

#include <utility>

#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "frames/abstract_hub.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/memory/memory_buffer_frame.h"
#include "media/frame_ops.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"
#include "streaming/client/auto_delayed_op.h"
#include "streaming/client/channel_client.h"
#include "streaming/client/channel_client_callbacks.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/receive/auto_receiver_video.h"
#include "streaming/receive/receiver_group.h"
#include "streaming/receive/statistics_view.h"
#include "streaming/session/connection.h"
#include "streaming/session/module_spec.h"
#include "video/video_sockets.h"

namespace {

constexpr const char* kSpyWindowName = "Tarnix Spy Window";

// Writes frame into window with a single-frame push request without a
// deadline, while use keeps the converter's default watcher quiet (the
// window's own conversion must not feed the node windows).
void WriteFrameIntoDebugWindow(CVideoOutputWindowSocket& window, const CAbstractFramePtr& frame,
                               const UAbstractHubPtr& hub) {
  if (frame == nullptr) return;
  CHubConverterUse use;
  AcquireHubConverter(use, hub);
  CFrameArray slots(MakeVideoFrameTraits());
  CFrameArray::Allocate(slots, CFramePointer(MakeVideoFrameTraits(), nullptr), 1, true);
  VideoFrameSlot(slots, 0) = frame;
  CDataSocketRequest request(slots, 1, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  window.Write(request);
}

// A window socket on hub named name (SafeNew: a failure gives null).
CVideoOutputWindowSocketPtr MakeDebugWindowSocket(const UAbstractHubPtr& hub, const char* name) {
  TSafeNewRecord<CVideoOutputWindowSocket> record;
  if (SafeNew(record, hub, name, false, false) < 0 || record.object == nullptr) return nullptr;
  return CVideoOutputWindowSocketPtr(record.object);
}

// The picture traits the statistics window asks its panel for: the default
// traits, in the window's own picture format (the default traits name no
// format, and a panel without one cannot be made).
const CImageTraits& StatisticsWindowTraits() {
  static const CImageTraits traits = [] {
    CImageTraits made;
    made.SetFormat(CImageFormat(kFormatBGRA, 0x123));
    return made;
  }();
  return traits;
}

// What the statistics view reads of a receiver group: its governor
// (without making one) and its first video receiver.
class CReceiverGroupStatisticsSource final : public ZPStatisticsGroup {
 public:
  explicit CReceiverGroupStatisticsSource(const ZPAutoReceiverGroupPtr& group) : mGroup(group) {}
  CCountedPtr<ZPDelayGovernor> FindStatisticsGovernor() override { return mGroup->FindDelayGovernor(false); }
  ZPStatisticsReceiverPtr GetStatisticsVideoReceiver() override {
    const CCountedPtr<ZPAutoReceiverVideo> video = mGroup->GetVideoReceiver(0);
    return ZPStatisticsReceiverPtr(video.Get());
  }

 private:
  ZPAutoReceiverGroupPtr mGroup;
};

}  // namespace

CStringBuilder ZPNodeWindowTitle(int32_t key, const char* factoryName, uint32_t serial, const char* conversionName,
                                 int32_t conversionNumber) {
  CStringBuilder title;
  const char* conversion = conversionName != nullptr ? conversionName : "<null>";
  if (key < 0) {
    title << "Source of " << conversion;
    return title;
  }
  title << (factoryName != nullptr ? factoryName : "<null>") << "-";
  title.AppendFormat(16, "%u", serial);
  title << " (" << conversion << " #";
  title.AppendFormat(16, "%d", conversionNumber);
  title << ")";
  return title;
}

// ---- ZPNodeWindowList

ZPNodeWindowList::ZPNodeWindowList() { mLock.Init(); }

ZPNodeWindowList::~ZPNodeWindowList() {
  Clear();
  mLock.Delete();
}

CVideoOutputWindowSocketPtr ZPNodeWindowList::TakeDueWindow(int32_t key, int64_t now, int32_t count,
                                                            const WindowMaker& make) {
  const int64_t period = kZPNodeWindowRefreshPerWindowNs * (count > 1 ? count : 1);
  {
    MxScopedLock lock(&mLock);
    for (Entry& entry : mEntries) {
      if (entry.mKey != key) continue;
      if (now < entry.mLastShown + period) return nullptr;
      entry.mLastShown = now;
      return entry.mWindow;
    }
  }
  // Made outside the lock: the converter's other threads keep going.
  CVideoOutputWindowSocketPtr window = make();
  if (window == nullptr) return nullptr;
  MxScopedLock lock(&mLock);
  for (const Entry& entry : mEntries) {
    // Another thread made this key's window meanwhile: its window stays.
    if (entry.mKey == key) return nullptr;
  }
  mEntries.push_back(Entry{window, key, now});
  mCount.fetch_add(1, std::memory_order_acq_rel);
  return window;
}

bool ZPNodeWindowList::RemoveOneIdle(int64_t now) {
  CVideoOutputWindowSocketPtr gone;
  {
    MxScopedLock lock(&mLock);
    for (auto at = mEntries.begin(); at != mEntries.end(); ++at) {
      if (now - at->mLastShown < kZPNodeWindowIdleCloseNs) continue;
      gone = std::move(at->mWindow);
      mEntries.erase(at);
      mCount.fetch_sub(1, std::memory_order_acq_rel);
      return true;
    }
  }
  return false;
}

void ZPNodeWindowList::Clear() {
  std::list<Entry> gone;
  {
    MxScopedLock lock(&mLock);
    gone.swap(mEntries);
    mCount.store(0, std::memory_order_release);
  }
}

std::vector<ZPNodeWindowList::Entry> ZPNodeWindowList::Snapshot() {
  MxScopedLock lock(&mLock);
  return std::vector<Entry>(mEntries.begin(), mEntries.end());
}

// ---- ZPClientWindowState

CCountedPtr<ZPStatisticsWindowController> ZPClientWindowState::TakeStatisticsController() {
  std::lock_guard<std::mutex> lock(mControllerLock);
  return std::exchange(mStatisticsController, nullptr);
}

// ---- ZPStatisticsWindowOp

namespace {

const CCountedPtr<ZPChannelClient>& CheckedWindowClient(const CCountedPtr<ZPChannelClient>& client) {
  if (client == nullptr) ThrowIfFailed(kResultPointer);
  return client;
}

}  // namespace

ZPStatisticsWindowOp::ZPStatisticsWindowOp(const CCountedPtr<ZPChannelClient>& client)
    : CThreadedOperation(CheckedWindowClient(client)->GetLogger(), nullptr), mClient(client) {}

ZPStatisticsWindowOp::~ZPStatisticsWindowOp() = default;

CVideoOutputWindowSocketPtr ZPStatisticsWindowOp::GetWindow() {
  std::lock_guard<std::mutex> lock(mWindowLock);
  return mWindow;
}

void ZPStatisticsWindowOp::RunPass(ZPStatisticsViewPtr& view, ZPAutoReceiverGroupPtr& viewGroup) {
  const ZPChannelClientCallbacksPtr callbacks = mClient->GetCallbacks();
  if (callbacks == nullptr) return;
  UAbstractHubPtr hub = callbacks->GetClientHub();
  ZPAutoReceiverGroupPtr group = callbacks->GetClientReceiverGroup();
  if (hub == nullptr || group == nullptr || group != viewGroup) {
    // Not receiving (or receiving anew): the view goes, the window stays.
    view = nullptr;
    viewGroup = nullptr;
  }
  if (hub != nullptr && group != nullptr && view == nullptr) {
    ZPStatisticsSettings settings = mClient->GetStatisticsSettings();
    settings.mFlags |= ZPStatisticsSettings::kCompactLayout;
    if (GetWindow() == nullptr) {
      CVideoOutputWindowSocketPtr window = MakeDebugWindowSocket(hub, settings.mSecondLabel.GetText());
      std::lock_guard<std::mutex> lock(mWindowLock);
      mWindow = window;
    }
    TSafeNewRecord<ZPStatisticsView> record;
    const CCountedObjectPtr source(new CReceiverGroupStatisticsSource(group));
    if (SafeNew(record, hub, source, settings) >= 0 && record.object != nullptr) {
      view = ZPStatisticsViewPtr(record.object);
      viewGroup = group;
    }
  }
  hub = nullptr;
  group = nullptr;
  if (view == nullptr) return;
  mViewPasses.fetch_add(1, std::memory_order_acq_rel);
  int32_t raw = 0;
  const int32_t mode = callbacks->GetEffectivePipelineMode(&raw);
  if (view->UpdateOverlayFrame(StatisticsWindowTraits(), raw == 0 ? -1 : mode)) {
    const CVideoOutputWindowSocketPtr window = GetWindow();
    if (window != nullptr) callbacks->PushStatisticsFrame(window, *view);
  }
}

void ZPStatisticsWindowOp::DoRunThreadLoop() {
  ZPStatisticsViewPtr view;
  ZPAutoReceiverGroupPtr viewGroup;
  for (;;) {
    RunPass(view, viewGroup);
    mPasses.fetch_add(1, std::memory_order_acq_rel);
    UlqTimeout<0> wake(SaturatedClockAdd(UTimeBase::Now(), kZPStatisticsWindowPeriodNs));
    int64_t step = kNoStep;
    // An abort ends the sleep by throwing the stop code, which ends the loop.
    while (SleepWithAgent(wake, GetAgent(), step)) {
    }
  }
}

void ZPStatisticsWindowOp::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  CThreadedOperation::DoRunThreadCleanupLocked(lock);
  {
    std::lock_guard<std::mutex> windowLock(mWindowLock);
    mWindow = nullptr;
  }
  mClient = nullptr;
}

// ---- The callbacks' window operations

ZPAutoReceiverGroupPtr ZPChannelClientCallbacks::GetClientReceiverGroup() {
  // The statistics window's thread asks without the callbacks lock.
  std::lock_guard<std::mutex> lock(mClientLock);
  const ZPChannelClient* client = GetClient();
  return client != nullptr ? client->GetReceiverGroup() : ZPAutoReceiverGroupPtr();
}

void ZPChannelClientCallbacks::StartDelayedClientAction(int32_t action) {
  ZPStartDelayedClientOp(ZPChannelClientCallbacksPtr(this), action);
}

void ZPChannelClientCallbacks::ForgetNodeWatcher() {
  const UAbstractHubPtr hub = GetClientHub();
  const CAbstractFrameConverterPtr converter = hub != nullptr ? hub->GetConverter() : CAbstractFrameConverterPtr();
  if (converter == nullptr) return;
  if (converter->GetDefaultWatcher().Get() == static_cast<CFrameConversionNodeDebugHelper*>(this)) {
    converter->SetDefaultWatcher(nullptr);
  }
}

void ZPChannelClientCallbacks::CloseDebugWindowsUnlocked() {
  CCountedPtr<ZPStatisticsWindowController> controller = mWindows->TakeStatisticsController();
  controller = nullptr;  // aborts the statistics window's thread and waits for it
  mWindows->mNodeWindows.Clear();
  ForgetNodeWatcher();
}

void ZPChannelClientCallbacks::UpdateDebugWindows(MxCriticalSection&, bool close) {
  ZPChannelClient* client = GetClient();
  if (client == nullptr) return;
  const int64_t now = ReadClock();

  bool overlayWanted = false, windowWanted = false, spyWanted = false, nodesWanted = false;
  if (!close) {
    overlayWanted = mSettings.mEnableStatisticsOverlay.Get(*this) > 0;
    windowWanted = mSettings.mEnableStatisticsWindow.Get(*this) > 0;
    spyWanted = mSettings.mEnableSpyWindow.Get(*this) > 0;
    nodesWanted = mSettings.mEnableNodeSpyWindows.Get(*this) > 0;
  }
  mOverlayOn.store(overlayWanted);

  // The statistics window.
  if (windowWanted != mStatisticsWindowOn) {
    mStatisticsWindowOn = windowWanted;
    CCountedPtr<ZPStatisticsWindowController> old;
    if (windowWanted) {
      TSafeNewRecord<ZPStatisticsWindowOp> record;
      CCountedPtr<ZPStatisticsWindowController> controller;
      // Not for a client that is being destroyed (its destructor waits for
      // this lock): the operation would hold it alive past its destruction.
      const ZPChannelClientPtr held = HoldClient();
      if (held != nullptr && SafeNew(record, held) >= 0 && record.object != nullptr &&
          MakeBracketingController(controller, ZPStatisticsWindowOpPtr(record.object), false) >= 0) {
        std::lock_guard<std::mutex> lock(mWindows->mControllerLock);
        old = std::exchange(mWindows->mStatisticsController, controller);
      }
    } else {
      old = mWindows->TakeStatisticsController();
    }
    old = nullptr;  // aborts the earlier operation and waits for its thread
  }

  // The network diagnostics: wanted from 2 s after the first upkeep that saw
  // a live connection, while the overlay or the window is on and the client
  // receives.
  bool diagnosticsWanted = false;
  const ZPAutoReceiverGroupPtr group =
      (mOverlayOn.load() || mStatisticsWindowOn) ? GetClientReceiverGroup() : ZPAutoReceiverGroupPtr();
  if (group != nullptr) {
    if (mNetworkDiagnosticsStarted) {
      diagnosticsWanted = true;
    } else if (mNetworkDiagnosticsDeadline != 0) {
      if (now >= mNetworkDiagnosticsDeadline) {
        mNetworkDiagnosticsDeadline = 0;
        diagnosticsWanted = true;
      }
    } else {
      const ZPEndpointPtr& endpoint = group->GetEndpoint();
      if (endpoint != nullptr && endpoint->FindConnectionByID(FirstLiveConnectionID) != nullptr) {
        mNetworkDiagnosticsDeadline = now + kZPNetworkDiagnosticsDelayNs;
      }
    }
  } else {
    // A pending start belongs to the connection that was seen: a later
    // receiving period waits for a live connection of its own.
    mNetworkDiagnosticsDeadline = 0;
  }
  if (diagnosticsWanted != mNetworkDiagnosticsStarted) {
    // While the client is being destroyed its session goes with it: no
    // thread may take a new reference to it.
    if (client->GetReferenceCount() > 0) {
      try {
        StartDelayedClientAction(diagnosticsWanted ? kZPDelayedStartNetworkDiagnostics
                                                   : kZPDelayedStopNetworkDiagnostics);
        mNetworkDiagnosticsStarted = diagnosticsWanted;
      } catch (...) {
        // Not started: the next upkeep tries again.
      }
    } else {
      mNetworkDiagnosticsStarted = diagnosticsWanted;
    }
  }

  // The spy window. Nothing writes into it; it exists while the setting is on.
  if (spyWanted != mSpyWindowOn) {
    CVideoOutputWindowSocketPtr old;
    if (spyWanted) {
      const UAbstractHubPtr hub = GetClientHub();
      if (hub != nullptr) {
        mSpyWindowOn = true;
        old = mWindows->mSpyWindow.Exchange(MakeDebugWindowSocket(hub, kSpyWindowName));
      }
    } else {
      mSpyWindowOn = false;
      old = mWindows->mSpyWindow.Exchange(nullptr);
    }
  }

  // The node spy windows.
  if (nodesWanted != mNodeSpyWindowsOn.load()) {
    if (!nodesWanted) {
      mNodeSpyWindowsOn.store(false);
      ForgetNodeWatcher();
      mWindows->mNodeWindows.Clear();
    } else if (const UAbstractHubPtr hub = GetClientHub()) {
      mNodeSpyWindowsOn.store(true);
      const CAbstractFrameConverterPtr& converter = hub->GetConverter();
      // A converter that already has another watcher keeps it.
      if (converter != nullptr && converter->GetDefaultWatcher() == nullptr) {
        converter->SetDefaultWatcher(CFrameConversionNodeDebugHelperPtr(this));
      }
    }
  }
  if (mNodeSpyWindowsOn.load()) mWindows->mNodeWindows.RemoveOneIdle(now);
}

void ZPChannelClientCallbacks::PushStatisticsFrame(const CVideoOutputWindowSocketPtr& window, ZPStatisticsView& view) {
  if (window == nullptr) return;
  const CCountedPtr<CMemoryBufferFrame> frame = view.GetOverlayFrame();
  if (frame == nullptr) return;
  WriteFrameIntoDebugWindow(*window, CAbstractFramePtr(frame.Get()), GetClientHub());
}

void ZPChannelClientCallbacks::NodePerformed(CAbstractFrameConversionNode* node, UlqResult,
                                             CAbstractFrameConversionExecContext& context,
                                             CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                             uint32_t) {
  const int64_t now = ReadClock();
  const int32_t count = mWindows->mNodeWindows.GetCount();
  if (node == nullptr || !mNodeSpyWindowsOn.load()) return;
  const UAbstractHubPtr hub = GetClientHub();
  if (hub == nullptr) return;
  const uint32_t serial = node->GetSerial();
  const int32_t number = context.mNodeCount;
  const char* factoryName = node->GetFactory() != nullptr ? node->GetFactory()->GetName() : nullptr;
  const auto show = [&](int32_t key, const CCountedPtr<CAbstractFrame>& frame) {
    const CVideoOutputWindowSocketPtr window = mWindows->mNodeWindows.TakeDueWindow(key, now, count, [&] {
      const CStringBuilder title = ZPNodeWindowTitle(key, factoryName, serial, context.mTreeName, number);
      return MakeDebugWindowSocket(hub, title.GetText());
    });
    if (window != nullptr) WriteFrameIntoDebugWindow(*window, frame, hub);
  };
  const auto key = static_cast<int32_t>(serial);
  if (number == 0) show(-key, source);
  show(key, dest);
}
