// The diagnostic windows' decisions: which window sockets exist for the
// settings, how often node windows are written and when they close, when the
// network diagnostics start and stop, and what a detach leaves. The windows
// themselves are shown in the platform tests (client_windows_posix_test.cpp
// under Xvfb, client_windows_win32_test.cpp under Wine).
#include "streaming/client/client_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frames/convert/managed_frame_conversion.h"
#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"
#include "streaming/client/auto_delayed_op.h"
#include "streaming/client/testing/client_windows_rig.h"
#include "streaming/session/testing/fake_connection.h"

using memory_hub_test::CMemoryCopyEnabled;
using memory_hub_test::CMemoryHub;
using memory_hub_test::MemorySpec;
using namespace sw_test;

namespace {

// Runs one conversion of a BGRA memory frame on hub's converter (a single
// copy node while CMemoryCopyEnabled lives), as any pipeline conversion
// does: the node watcher hears of it.
// Each size is a conversion tree of its own (named at its first use).
void SwConvertOnce(const UAbstractHubPtr& hub, const char* name, int32_t width = 32, int32_t height = 16) {
  const CAbstractFramePtr source =
      hub->GetDeviceSet()->MakeFrame(MemorySpec(PictureTraits(kFormatBGRA, width, height)));
  ASSERT_NE(source, nullptr);
  CManagedFrameConversion conversion(hub, MemorySpec(PictureTraits(kFormatBGRA, width, height)), kManagedStoreShared,
                                     kAliasKindBlit, kOpKindAssignOrConstruct, nullptr, CAbstractFrameConverterPtr(),
                                     CImageConversionPars());
  CAbstractFramePtr output;
  ASSERT_GE(conversion.Convert(source, output, name, nullptr), 0);
}

std::vector<std::string> SwTitles(ZPNodeWindowList& list) {
  std::vector<std::string> titles;
  for (const ZPNodeWindowList::Entry& entry : list.Snapshot()) titles.emplace_back(entry.mWindow->GetName().GetText());
  return titles;
}

}  // namespace

TEST(ClientWindows, NodeWindowTitles) {
  struct Case {
    int32_t key;
    const char* factory;
    uint32_t serial;
    const char* conversion;
    int32_t number;
    const char* title;
  };
  const Case cases[] = {
      {-7, "MemoryCopy", 7, "AbstractConversion 3 (Preview)", 0, "Source of AbstractConversion 3 (Preview)"},
      {7, "MemoryCopy", 7, "AbstractConversion 3 (Preview)", 0, "MemoryCopy-7 (AbstractConversion 3 (Preview) #0)"},
      {12, nullptr, 4000000000u, nullptr, -2, "<null>-4000000000 (<null> #-2)"},
      {-1, nullptr, 1, nullptr, 0, "Source of <null>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(ZPNodeWindowTitle(c.key, c.factory, c.serial, c.conversion, c.number).GetText()), c.title);
  }
}

// With N open windows an entry is due again max(N, 1) x 200 ms after it was
// last written (never earlier); idle entries go one per call, oldest first,
// from 5 s after their last write.
TEST(ClientWindows, NodeWindowListRefreshAndIdleClose) {
  InitFrameLibraryStatics();
  CMemoryHub memory;
  ZPNodeWindowList list;
  int32_t made = 0;
  const auto make = [&] {
    ++made;
    return CVideoOutputWindowSocketPtr(new CVideoOutputWindowSocket(memory.hub, "Node", false, false));
  };
  const int64_t t0 = 100 * kSwSecond;
  ASSERT_NE(list.TakeDueWindow(1, t0, list.GetCount(), make), nullptr);
  ASSERT_NE(list.TakeDueWindow(2, t0, list.GetCount(), make), nullptr);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(list.GetCount(), 2);
  // Two windows: each at most every 400 ms.
  EXPECT_EQ(list.TakeDueWindow(1, t0 + 200 * kSwMillisecond, list.GetCount(), make), nullptr);
  EXPECT_EQ(list.TakeDueWindow(1, t0 + 400 * kSwMillisecond - 1, list.GetCount(), make), nullptr);
  EXPECT_NE(list.TakeDueWindow(1, t0 + 400 * kSwMillisecond, list.GetCount(), make), nullptr);
  EXPECT_EQ(list.TakeDueWindow(1, t0 + 700 * kSwMillisecond, list.GetCount(), make), nullptr);
  // One window alone: every 200 ms.
  ZPNodeWindowList single;
  ASSERT_NE(single.TakeDueWindow(9, t0, single.GetCount(), make), nullptr);
  EXPECT_EQ(single.TakeDueWindow(9, t0 + 200 * kSwMillisecond - 1, single.GetCount(), make), nullptr);
  EXPECT_NE(single.TakeDueWindow(9, t0 + 200 * kSwMillisecond, single.GetCount(), make), nullptr);
  EXPECT_EQ(made, 3);

  // A maker that fails: no entry, the next frame tries again.
  EXPECT_EQ(list.TakeDueWindow(3, t0, list.GetCount(), [] { return CVideoOutputWindowSocketPtr(); }), nullptr);
  EXPECT_EQ(list.GetCount(), 2);
  ASSERT_NE(list.TakeDueWindow(3, t0 + kSwMillisecond, list.GetCount(), make), nullptr);

  // Entry 2 was last written at t0, 1 at t0 + 400 ms, 3 at t0 + 1 ms.
  EXPECT_FALSE(list.RemoveOneIdle(t0 + 5 * kSwSecond - 1));
  EXPECT_TRUE(list.RemoveOneIdle(t0 + 5 * kSwSecond + 400 * kSwMillisecond));  // 2, the first idle one
  EXPECT_TRUE(list.RemoveOneIdle(t0 + 5 * kSwSecond + 400 * kSwMillisecond));  // 1
  EXPECT_TRUE(list.RemoveOneIdle(t0 + 5 * kSwSecond + 400 * kSwMillisecond));  // 3
  EXPECT_FALSE(list.RemoveOneIdle(t0 + 60 * kSwSecond));
  EXPECT_EQ(list.GetCount(), 0);
}

// Node spy windows on: the callbacks become the converter's node watcher; a
// conversion's first node gets a window for its source and one for its
// output, titled as the nodes and conversion say; three nodes that stop
// lose their windows on three successive upkeeps 5 s later; the setting
// off closes the rest and the converter forgets the watcher.
TEST(ClientWindows, NodeSpyWindowsFollowTheConverter) {
  InitFrameLibraryStatics();
  CMemoryHub memory;
  CMemoryCopyEnabled copies;
  CSwWindowRig rig(memory.hub);
  CSwCallbacks& callbacks = *rig.callbacks;
  ZPNodeWindowList& list = callbacks.GetWindowState().mNodeWindows;
  const CAbstractFrameConverterPtr& converter = memory.hub->GetConverter();

  // Off: conversions make no windows.
  callbacks.Upkeep();
  SwConvertOnce(memory.hub, "Before", 8, 8);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(converter->GetDefaultWatcher(), nullptr);

  callbacks.SetSetting("EnableNodeSpyWindows", 1);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return callbacks.IsNodeSpyWindowsOn(); }));
  EXPECT_EQ(converter->GetDefaultWatcher().Get(), static_cast<CFrameConversionNodeDebugHelper*>(&callbacks));

  SwConvertOnce(memory.hub, "Preview");
  const std::vector<std::string> titles = SwTitles(list);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0].rfind("Source of AbstractConversion ", 0), 0u) << titles[0];
  EXPECT_NE(titles[0].find("(Preview)"), std::string::npos) << titles[0];
  EXPECT_EQ(titles[1].rfind("TestMemoryCopy-", 0), 0u) << titles[1];
  EXPECT_NE(titles[1].find("(Preview) #0)"), std::string::npos) << titles[1];
  const std::vector<ZPNodeWindowList::Entry> entries = list.Snapshot();
  EXPECT_EQ(entries[0].mKey, -entries[1].mKey);
  EXPECT_GT(entries[1].mKey, 0);

  // Two windows: written again only 400 ms later (the same tree, the same keys).
  const int64_t made = entries[1].mLastShown;
  callbacks.now += 399 * kSwMillisecond;
  SwConvertOnce(memory.hub, "Preview");
  EXPECT_EQ(list.Snapshot()[1].mLastShown, made);
  callbacks.now += kSwMillisecond;
  SwConvertOnce(memory.hub, "Preview");
  EXPECT_EQ(list.Snapshot()[1].mLastShown, made + 400 * kSwMillisecond);

  // A second conversion tree adds windows of its own.
  SwConvertOnce(memory.hub, "Other", 16, 8);
  ASSERT_EQ(list.GetCount(), 4);  // its source and its node
  // Nothing written for 5 s: one window goes per upkeep.
  callbacks.now += 5 * kSwSecond;
  for (int32_t expected = 3; expected >= 0; --expected) {
    callbacks.Upkeep();
    EXPECT_EQ(list.GetCount(), expected);
  }

  SwConvertOnce(memory.hub, "Preview");
  EXPECT_EQ(list.GetCount(), 2);
  callbacks.SetSetting("EnableNodeSpyWindows", 0);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return !callbacks.IsNodeSpyWindowsOn(); }));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(converter->GetDefaultWatcher(), nullptr);
}

// A converter that has another watcher keeps it; without a hub the node
// windows stay off and the next upkeep tries again.
TEST(ClientWindows, NodeSpyWindowsKeepAForeignWatcherAndWaitForAHub) {
  InitFrameLibraryStatics();
  CMemoryHub memory;
  CSwWindowRig rig(UAbstractHubPtr{});
  CSwCallbacks& callbacks = *rig.callbacks;
  callbacks.SetSetting("EnableNodeSpyWindows", 1);
  callbacks.Upkeep();
  callbacks.Upkeep();
  EXPECT_FALSE(callbacks.IsNodeSpyWindowsOn());

  struct CForeignWatcher : CFrameConversionNodeDebugHelper {
    void NodePerformed(CAbstractFrameConversionNode*, UlqResult, CAbstractFrameConversionExecContext&,
                       CCountedPtr<CAbstractFrame>&, CCountedPtr<CAbstractFrame>&, uint32_t) override {}
  };
  const CFrameConversionNodeDebugHelperPtr foreign(new CForeignWatcher);
  memory.hub->GetConverter()->SetDefaultWatcher(foreign);
  callbacks.SetHub(memory.hub);
  callbacks.Upkeep();
  EXPECT_TRUE(callbacks.IsNodeSpyWindowsOn());
  EXPECT_EQ(memory.hub->GetConverter()->GetDefaultWatcher(), foreign);
  callbacks.SetSetting("EnableNodeSpyWindows", 0);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return !callbacks.IsNodeSpyWindowsOn(); }));
  EXPECT_EQ(memory.hub->GetConverter()->GetDefaultWatcher(), foreign);
  memory.hub->GetConverter()->SetDefaultWatcher(nullptr);
}

// A client whose last reference has gone waits in its destruction for the
// callbacks lock. An upkeep that holds the lock meanwhile must not take a
// new reference to it (its count is 0): the statistics window is not made
// for it, and the client ends once, when the lock is free.
TEST(ClientWindows, AClientBeingDestroyedIsNotReferencedAgain) {
  InitFrameLibraryStatics();
  CMemoryHub memory;
  CSwWindowRig rig(memory.hub);
  CSwCallbacks& callbacks = *rig.callbacks;
  callbacks.SetSetting("EnableStatisticsWindow", 1);
  ZPChannelClient* const dying = rig.client.Get();
  std::thread releaser;
  {
    MxScopedLock lock(&callbacks.GetCallbacksLock());
    releaser = std::thread([&] { rig.client = nullptr; });
    ASSERT_TRUE(SwWaitFor([&] { return dying->GetReferenceCount() == 0; }));
    // The destruction now waits for this lock, and the client is still set.
    EXPECT_EQ(callbacks.GetClient(), dying);
    EXPECT_EQ(callbacks.HoldClient(), nullptr);
    callbacks.UpdateDebugWindows(callbacks.GetCallbacksLock(), false);
    EXPECT_TRUE(callbacks.IsStatisticsWindowOn());
    {
      std::lock_guard<std::mutex> controller(callbacks.GetWindowState().mControllerLock);
      EXPECT_EQ(callbacks.GetWindowState().mStatisticsController, nullptr);
    }
    EXPECT_EQ(dying->GetReferenceCount(), 0);
  }
  releaser.join();
  EXPECT_EQ(callbacks.GetClient(), nullptr);
  EXPECT_EQ(callbacks.HoldClient(), nullptr);
}

// Detach while node spy windows and the statistics window are on: every
// node window closes, the statistics window's operation is aborted and the
// converter forgets the callbacks, also when another thread holds the
// callbacks lock.
TEST(ClientWindows, DetachClosesTheWindowsWithOrWithoutTheLock) {
  InitFrameLibraryStatics();
  CMemoryHub memory;
  CMemoryCopyEnabled copies;
  for (const bool lockBusy : {false, true}) {
    SCOPED_TRACE(lockBusy ? "lock busy" : "lock free");
    CSwWindowRig rig(memory.hub);
    CSwCallbacks& callbacks = *rig.callbacks;
    callbacks.SetSetting("EnableNodeSpyWindows", 1);
    callbacks.SetSetting("EnableStatisticsWindow", 1);
    ASSERT_TRUE(callbacks.UpkeepUntil([&] { return callbacks.IsNodeSpyWindowsOn() && callbacks.IsStatisticsWindowOn(); }));
    SwConvertOnce(memory.hub, "Preview");
    ASSERT_EQ(callbacks.GetWindowState().mNodeWindows.GetCount(), 2);
    ZPStatisticsWindowOpPtr op;
    {
      std::lock_guard<std::mutex> lock(callbacks.GetWindowState().mControllerLock);
      ASSERT_NE(callbacks.GetWindowState().mStatisticsController, nullptr);
      op = callbacks.GetWindowState().mStatisticsController->GetOperation();
    }

    std::thread holder;
    std::atomic<bool> held{false}, release{false};
    if (lockBusy) {
      holder = std::thread([&] {
        MxScopedLock lock(&callbacks.GetCallbacksLock());
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      ASSERT_TRUE(SwWaitFor([&] { return held.load(); }));
    }
    callbacks.Detach(ZPEndpointPtr());
    EXPECT_EQ(callbacks.GetWindowState().mNodeWindows.GetCount(), 0);
    EXPECT_EQ(memory.hub->GetConverter()->GetDefaultWatcher(), nullptr);
    EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
    {
      std::lock_guard<std::mutex> lock(callbacks.GetWindowState().mControllerLock);
      EXPECT_EQ(callbacks.GetWindowState().mStatisticsController, nullptr);
    }
    // With the lock the window state is closed; without it the flags stay.
    EXPECT_EQ(callbacks.IsNodeSpyWindowsOn(), lockBusy);
    EXPECT_EQ(callbacks.IsStatisticsWindowOn(), lockBusy);
    if (lockBusy) {
      release = true;
      holder.join();
    }
  }
}

// The spy window exists while its setting is on (named "Tarnix Spy Window",
// no close box); without a hub it waits for one.
TEST(ClientWindows, SpyWindowFollowsItsSetting) {
  InitFrameLibraryStatics();
  CMemoryHub memory;
  CSwWindowRig rig(UAbstractHubPtr{});
  CSwCallbacks& callbacks = *rig.callbacks;
  callbacks.SetSetting("EnableSpyWindow", 1);
  callbacks.Upkeep();
  EXPECT_FALSE(callbacks.IsSpyWindowOn());
  EXPECT_EQ(callbacks.GetWindowState().mSpyWindow.Read(), nullptr);

  callbacks.SetHub(memory.hub);
  callbacks.Upkeep();
  EXPECT_TRUE(callbacks.IsSpyWindowOn());
  const CVideoOutputWindowSocketPtr spy = callbacks.GetWindowState().mSpyWindow.Read();
  ASSERT_NE(spy, nullptr);
  EXPECT_STREQ(spy->GetName().GetText(), "Tarnix Spy Window");
  EXPECT_FALSE(spy->IsClosable());
  EXPECT_EQ(spy->GetHub(), memory.hub);
  callbacks.Upkeep();
  EXPECT_EQ(callbacks.GetWindowState().mSpyWindow.Read(), spy);

  callbacks.SetSetting("EnableSpyWindow", 0);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return !callbacks.IsSpyWindowOn(); }));
  EXPECT_EQ(callbacks.GetWindowState().mSpyWindow.Read(), nullptr);

  // A close (detach, stop of receiving) reads no setting and closes it.
  callbacks.SetSetting("EnableSpyWindow", 1);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return callbacks.IsSpyWindowOn(); }));
  callbacks.Upkeep(true);
  EXPECT_FALSE(callbacks.IsSpyWindowOn());
  EXPECT_EQ(callbacks.GetWindowState().mSpyWindow.Read(), nullptr);
}

// The overlay on while receiving: the network diagnostics start no earlier
// than 2 s after the first upkeep that saw a live connection, and stop at
// the first upkeep after the overlay goes off; the statistics window asks
// for them the same way, and a close stops them.
TEST(ClientWindows, NetworkDiagnosticsStartTwoSecondsAfterALiveConnection) {
  InitFrameLibraryStatics();
  CMemoryHub memory;
  CSwWindowRig rig(memory.hub);
  CSwCallbacks& callbacks = *rig.callbacks;
  const CCountedPtr<CSwGroup> group = rig.MakeGroup();
  FakeConnection link(1, CRelayLoggerPtr(rig.logger.Get()));

  // The overlay on, not receiving: nothing.
  callbacks.SetSetting("EnableStatisticsOverlay", 1);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return callbacks.IsOverlayOn(); }));
  EXPECT_FALSE(callbacks.IsNetworkDiagnosticsStarted());
  // Receiving without a live connection: nothing, however long.
  callbacks.SetGroup(ZPAutoReceiverGroupPtr(group.Get()));
  callbacks.Upkeep();
  callbacks.now += 10 * kSwSecond;
  callbacks.Upkeep();
  EXPECT_FALSE(callbacks.IsNetworkDiagnosticsStarted());

  // The connection is seen at t0; the start comes at t0 + 2 s.
  rig.endpoint->SetLive(link.connection);
  const int64_t t0 = callbacks.now;
  callbacks.Upkeep();
  for (const int64_t at : {t0 + kSwSecond, t0 + 2 * kSwSecond - 1}) {
    callbacks.now = at;
    callbacks.Upkeep();
    EXPECT_FALSE(callbacks.IsNetworkDiagnosticsStarted());
  }
  EXPECT_TRUE(callbacks.Actions().empty());
  callbacks.now = t0 + 2 * kSwSecond;
  callbacks.Upkeep();
  EXPECT_TRUE(callbacks.IsNetworkDiagnosticsStarted());
  EXPECT_EQ(callbacks.Actions(), std::vector<int32_t>{kZPDelayedStartNetworkDiagnostics});
  callbacks.Upkeep();
  EXPECT_EQ(callbacks.Actions().size(), 1u);

  callbacks.SetSetting("EnableStatisticsOverlay", 0);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return !callbacks.IsOverlayOn(); }));
  EXPECT_FALSE(callbacks.IsNetworkDiagnosticsStarted());
  EXPECT_EQ(callbacks.Actions(), (std::vector<int32_t>{kZPDelayedStartNetworkDiagnostics,
                                                       kZPDelayedStopNetworkDiagnostics}));

  // The statistics window asks for them too; a close stops them.
  callbacks.SetSetting("EnableStatisticsWindow", 1);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return callbacks.IsStatisticsWindowOn(); }));
  const int64_t t1 = callbacks.now;
  callbacks.now = t1 + 2 * kSwSecond;
  callbacks.Upkeep();
  EXPECT_TRUE(callbacks.IsNetworkDiagnosticsStarted());
  callbacks.Upkeep(true);
  EXPECT_FALSE(callbacks.IsNetworkDiagnosticsStarted());
  EXPECT_EQ(callbacks.Actions().size(), 4u);
  EXPECT_EQ(callbacks.Actions().back(), kZPDelayedStopNetworkDiagnostics);

  // Receiving ends while a start is pending: the next receiving period
  // waits for a connection of its own.
  callbacks.SetGroup(ZPAutoReceiverGroupPtr(group.Get()));
  callbacks.Upkeep();  // sees the connection: pending
  callbacks.SetGroup(ZPAutoReceiverGroupPtr());
  callbacks.Upkeep();
  rig.endpoint->SetLive(ZPConnectionPtr());
  callbacks.SetGroup(ZPAutoReceiverGroupPtr(group.Get()));
  callbacks.now += 10 * kSwSecond;
  callbacks.Upkeep();
  EXPECT_FALSE(callbacks.IsNetworkDiagnosticsStarted());
}

// The statistics window switched on while not receiving: its thread runs
// but makes neither view nor window until a receiver group exists; then
// the window socket (named with the settings' window title) and a view are
// made; when receiving stops the view goes and the window stays; the
// setting off aborts the thread.
TEST(ClientWindows, StatisticsWindowWaitsForAReceiverGroup) {
  InitFrameLibraryStatics();
  CMemoryHub memory;
  CSwWindowRig rig(memory.hub);
  CSwCallbacks& callbacks = *rig.callbacks;
  callbacks.SetSetting("EnableStatisticsWindow", 1);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return callbacks.IsStatisticsWindowOn(); }));
  ZPStatisticsWindowOpPtr op;
  {
    std::lock_guard<std::mutex> lock(callbacks.GetWindowState().mControllerLock);
    ASSERT_NE(callbacks.GetWindowState().mStatisticsController, nullptr);
    op = callbacks.GetWindowState().mStatisticsController->GetOperation();
  }
  ASSERT_TRUE(SwWaitFor([&] { return op->GetPasses() >= 3; }));
  EXPECT_EQ(op->GetWindow(), nullptr);
  EXPECT_EQ(op->GetViewPasses(), 0);

  const CCountedPtr<CSwGroup> group = rig.MakeGroup();
  callbacks.SetGroup(ZPAutoReceiverGroupPtr(group.Get()));
  ASSERT_TRUE(SwWaitFor([&] { return op->GetViewPasses() >= 2; }));
  const CVideoOutputWindowSocketPtr window = op->GetWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(window->GetName().GetText(), "Sw Statistics");
  EXPECT_FALSE(window->IsClosable());

  callbacks.SetGroup(ZPAutoReceiverGroupPtr());
  const int64_t viewPasses = op->GetViewPasses();
  const int64_t passes = op->GetPasses();
  ASSERT_TRUE(SwWaitFor([&] { return op->GetPasses() >= passes + 3; }));
  EXPECT_LE(op->GetViewPasses(), viewPasses + 1);
  EXPECT_EQ(op->GetWindow(), window);

  callbacks.SetSetting("EnableStatisticsWindow", 0);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return !callbacks.IsStatisticsWindowOn(); }));
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(op->GetWindow(), nullptr);
}

// Without a client the upkeep does nothing at all.
TEST(ClientWindows, UpkeepWithoutAClientDoesNothing) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<CSwCallbacks> callbacks(new CSwCallbacks(logger));
  callbacks->SetSetting("EnableStatisticsOverlay", 1);
  callbacks->SetSetting("EnableSpyWindow", 1);
  callbacks->Upkeep();
  EXPECT_FALSE(callbacks->IsOverlayOn());
  EXPECT_FALSE(callbacks->IsSpyWindowOn());
}

// A client that closes the windows from its destructor while the
// diagnostics run (as its stop of receiving does): no delayed action may
// take a new reference to the client then (its session goes with it), and
// the flag is cleared.
TEST(ClientWindows, ClientGoingWhileDiagnosticsRunStartsNoAction) {
  class CSwDyingClient : public ZPChannelClient {
   public:
    CSwDyingClient(const CCountedPtr<CSwCallbacks>& callbacks)
        : ZPChannelClient(ZPChannelClientCallbacksPtr(callbacks.Get()), ZPDestinationDescription(),
                          ZPChannelClientParameters()),
          mCallbacks(callbacks.Get()) {}

   protected:
    ~CSwDyingClient() override { mCallbacks->Upkeep(true); }

   private:
    CSwCallbacks* mCallbacks;
  };
  InitFrameLibraryStatics();
  CMemoryHub memory;
  CSwWindowRig rig(memory.hub);
  CSwCallbacks& callbacks = *rig.callbacks;
  rig.client = nullptr;
  rig.client = new CSwDyingClient(rig.callbacks);
  const CCountedPtr<CSwGroup> group = rig.MakeGroup();
  FakeConnection link(1, CRelayLoggerPtr(rig.logger.Get()));
  rig.endpoint->SetLive(link.connection);
  callbacks.SetGroup(ZPAutoReceiverGroupPtr(group.Get()));
  callbacks.SetSetting("EnableStatisticsOverlay", 1);
  ASSERT_TRUE(callbacks.UpkeepUntil([&] { return callbacks.IsOverlayOn(); }));
  callbacks.now += 2 * kSwSecond;
  callbacks.Upkeep();
  ASSERT_TRUE(callbacks.IsNetworkDiagnosticsStarted());
  ASSERT_EQ(callbacks.Actions().size(), 1u);

  rig.client = nullptr;
  EXPECT_FALSE(callbacks.IsNetworkDiagnosticsStarted());
  EXPECT_EQ(callbacks.Actions().size(), 1u);
}
