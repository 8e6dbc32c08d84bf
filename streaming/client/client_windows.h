#pragma once
// The channel client's diagnostic windows: the statistics window (a
// statistics view drawn on a thread of its own, ZPStatisticsWindowOp), the
// spy window and one node spy window per frame-conversion node, each a
// CVideoOutputWindowSocket switched by a client setting. The callbacks own
// one ZPClientWindowState; their window upkeep (UpdateDebugWindows, run by
// the merged-service upkeep with close false and by Detach and
// StopReceivingLocked with close true) decides which windows exist, and
// their node-frame hook (NodePerformed) feeds the node windows from the
// frame converter's threads.
//
// Threads: the upkeep runs under the callbacks lock. The node window list
// has a lock of its own, taken around each lookup, append and removal; its
// count is read without it. The spy window slot changes by compare-and-swap
// (busy marker 1). The statistics window controller has a small lock of its
// own, because Detach releases it whether or not it got the callbacks lock.
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/tasks/bracketing_controller.h"
#include "base/tasks/threaded_operation.h"
#include "base/threads/mx_threads.h"
#include "sockets/parallel/atomic_counted_pointer.h"
#include "streaming/receive/statistics_settings.h"
#include "video/video_output_window_socket.h"

class ZPChannelClient;
class ZPAutoReceiverGroup;
class ZPStatisticsView;

// Timings of the node windows.
inline constexpr int64_t kZPNodeWindowRefreshPerWindowNs = 200'000'000;  // x max(N, 1) windows
inline constexpr int64_t kZPNodeWindowIdleCloseNs = 5'000'000'000;
// The network diagnostics start this long after the first live connection
// an upkeep saw.
inline constexpr int64_t kZPNetworkDiagnosticsDelayNs = 2'000'000'000;
// The statistics window's refresh period.
inline constexpr int64_t kZPStatisticsWindowPeriodNs = 50'000'000;

// The open node windows: one entry per key (a node's serial for its output,
// its negative for its source), newest at the tail.
class ZPNodeWindowList {
 public:
  struct Entry {
    CVideoOutputWindowSocketPtr mWindow;
    int32_t mKey = 0;
    int64_t mLastShown = 0;  // program-clock ns: made, or last written into
  };
  // Makes the window of a key that has none; null when it cannot be made.
  using WindowMaker = std::function<CVideoOutputWindowSocketPtr()>;

  ZPNodeWindowList();
  ~ZPNodeWindowList();
  ZPNodeWindowList(const ZPNodeWindowList&) = delete;
  ZPNodeWindowList& operator=(const ZPNodeWindowList&) = delete;

  // The window to write the frame of key into at now: an existing entry's
  // window when now has reached its last shown time + max(count, 1) x
  // 200 ms (the entry's time becomes now), null when it is not due; for a
  // key without an entry, make's window appended at the tail with time now
  // (null when make gives none). count is the number of open windows the
  // caller read before.
  CVideoOutputWindowSocketPtr TakeDueWindow(int32_t key, int64_t now, int32_t count, const WindowMaker& make);
  // Removes the first entry whose last shown time is 5 s or more before
  // now; true when one went. The window is released outside the lock.
  bool RemoveOneIdle(int64_t now);
  // Removes every entry (windows released outside the lock).
  void Clear();
  // Read without the lock.
  int32_t GetCount() const { return mCount.load(std::memory_order_acquire); }
  // The entries in list order (copies, for reports and tests).
  std::vector<Entry> Snapshot();

 private:
  MxCriticalSection mLock;
  std::list<Entry> mEntries;  // guarded by mLock
  std::atomic<int32_t> mCount{0};
};

// The statistics window's thread: every 50 ms it brings a statistics view of
// the client's receiver group up to date and writes its new pictures into a
// window named with the settings' window title. The window is made at the
// first pass that finds a hub and a receiver group and lives as long as the
// operation; the view is dropped while the client does not receive.
class ZPStatisticsWindowOp : public CThreadedOperation {
 public:
  // Runs on the client's logger; keeps a reference to the client (must not
  // be null: E_POINTER is thrown).
  explicit ZPStatisticsWindowOp(const CCountedPtr<ZPChannelClient>& client);

  void DoRunThreadLoop() override;
  // Releases the client (the thread's end).
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

  // What the thread made (for tests; read while the thread may run: the
  // window pointer itself is guarded by a lock).
  CVideoOutputWindowSocketPtr GetWindow();
  // Passes run, and passes that had a view (for tests).
  int64_t GetPasses() const { return mPasses.load(std::memory_order_acquire); }
  int64_t GetViewPasses() const { return mViewPasses.load(std::memory_order_acquire); }

 protected:
  ~ZPStatisticsWindowOp() override;

 private:
  // One pass of the loop.
  void RunPass(CCountedPtr<ZPStatisticsView>& view, CCountedPtr<ZPAutoReceiverGroup>& viewGroup);

  CCountedPtr<ZPChannelClient> mClient;  // released when the thread ends
  std::mutex mWindowLock;
  CVideoOutputWindowSocketPtr mWindow;
  std::atomic<int64_t> mPasses{0};
  std::atomic<int64_t> mViewPasses{0};
};
using ZPStatisticsWindowOpPtr = CCountedPtr<ZPStatisticsWindowOp>;
using ZPStatisticsWindowController = TBracketingController<ZPStatisticsWindowOp>;

// The window half of the callbacks' state (ZPChannelClientCallbacks holds
// one). The flags and the diagnostics deadline change only under the
// callbacks lock; the node-frame hook reads the node flag without it.
struct ZPClientWindowState {
  // The spy window (null while the setting is off).
  TAtomicCountedPointer<CVideoOutputWindowSocket> mSpyWindow;
  // The statistics window's controller; its release aborts the operation.
  std::mutex mControllerLock;
  CCountedPtr<ZPStatisticsWindowController> mStatisticsController;
  ZPNodeWindowList mNodeWindows;

  // Takes the controller out (under its lock); the caller releases it.
  CCountedPtr<ZPStatisticsWindowController> TakeStatisticsController();
};

// The title of a node window: "Source of <conversion name>" for a negative
// key; "<factory name>-<serial> (<conversion name> #<number>)" otherwise
// ("<null>" for a missing name).
CStringBuilder ZPNodeWindowTitle(int32_t key, const char* factoryName, uint32_t serial, const char* conversionName,
                                 int32_t conversionNumber);
