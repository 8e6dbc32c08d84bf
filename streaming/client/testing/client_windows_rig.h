#pragma once
// A channel client whose callbacks answer the window settings from the test,
// read a test clock, give a chosen hub and receiver group, and record the
// delayed client actions they would start, for the tests of the diagnostic
// windows.
//
//   CSwWindowRig rig(hub);
//   rig.callbacks->SetSetting("EnableSpyWindow", 1);
//   ASSERT_TRUE(rig.callbacks->UpkeepUntil([&] { return rig.callbacks->IsSpyWindowOn(); }));
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "streaming/client/channel_client.h"
#include "streaming/client/client_windows.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/receive/receiver_group.h"
#include "streaming/session/connection.h"
#include "streaming/session/module_spec.h"

namespace sw_test {

constexpr int64_t kSwSecond = 1'000'000'000;
constexpr int64_t kSwMillisecond = 1'000'000;

// An endpoint whose first live connection the test chooses.
class CSwEndpoint : public ZPEndpoint {
 public:
  explicit CSwEndpoint(const CRelayLoggerPtr& logger)
      : ZPEndpoint(ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                                    kZPModuleSubtypeStandardReceiveEndpoint),
                   logger, ZPSourceDescription()) {}

  ZPConnectionPtr FindConnectionByID(ZPConnectionID id) override {
    if (id == FirstLiveConnectionID) {
      std::lock_guard<std::mutex> lock(mLiveLock);
      return mLive;
    }
    return ZPEndpoint::FindConnectionByID(id);
  }
  void SetLive(const ZPConnectionPtr& connection) {
    std::lock_guard<std::mutex> lock(mLiveLock);
    mLive = connection;
  }

 private:
  std::mutex mLiveLock;
  ZPConnectionPtr mLive;
};

// A receiver that only carries a delay governor.
class CSwGovernedReceiver : public ZPAutoReceiver {
 public:
  explicit CSwGovernedReceiver(const ZPDelayGovernorPtr& governor)
      : ZPAutoReceiver(nullptr, governor, NanosecondSpec(0)) {}
  bool StartReceiving(const ZPStreamInfoPtr&) override { return false; }
};

// A receiver group that is never started and makes no receivers; a test
// may give it one that carries a governor (what the statistics view reads).
class CSwGroup : public ZPAutoReceiverGroup {
 public:
  using ZPAutoReceiverGroup::ZPAutoReceiverGroup;
  ZPAutoReceiverPtr MakeReceiver(const ZPDelayGovernorPtr&, const ZPLiveStreamSpec&, const ZPStreamInfoPtr&) override {
    return nullptr;
  }
  void AddGovernor() {
    const ZPDelayGovernorPtr governor(new ZPDelayGovernor(mEndpoint, TestGovernorSettings(), nullptr));
    std::lock_guard<std::recursive_mutex> lock(mReceiversLock);
    mReceivers.push_back(ZPAutoReceiverPtr(new CSwGovernedReceiver(governor)));
  }
};

class CSwCallbacks : public ZPChannelClientCallbacks {
 public:
  explicit CSwCallbacks(const CCountedPtr<CRecordingLogger>& logger)
      : ZPChannelClientCallbacks("SwWindowsTest", CRelayLoggerPtr(logger.Get()), CRelayLoggerPtr(logger.Get()),
                                 false) {}

  std::atomic<int64_t> now{1000 * kSwSecond};

  void SetSetting(const std::string& name, int32_t value) {
    std::lock_guard<std::mutex> lock(mLock);
    mValues[name] = value;
  }
  void SetHub(const UAbstractHubPtr& hub) {
    std::lock_guard<std::mutex> lock(mLock);
    mHub = hub;
  }
  void SetGroup(const ZPAutoReceiverGroupPtr& group) {
    std::lock_guard<std::mutex> lock(mLock);
    mGroup = group;
  }
  std::vector<int32_t> Actions() {
    std::lock_guard<std::mutex> lock(mLock);
    return mActions;
  }

  // One window upkeep under the callbacks lock.
  void Upkeep(bool close = false) {
    MxScopedLock lock(&GetCallbacksLock());
    UpdateDebugWindows(GetCallbacksLock(), close);
  }
  // Upkeeps until done() holds: a setting is read again at most every
  // 0.5 s of the program clock, so a change shows within a few passes.
  bool UpkeepUntil(const std::function<bool()>& done) {
    const int64_t deadline = UTimeBase::Now() + 30 * kSwSecond;
    for (;;) {
      Upkeep();
      if (done()) return true;
      if (UTimeBase::Now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int64_t ReadClock() override { return now.load(); }
  UAbstractHubPtr GetClientHub() override {
    std::lock_guard<std::mutex> lock(mLock);
    return mHub;
  }
  ZPAutoReceiverGroupPtr GetClientReceiverGroup() override {
    std::lock_guard<std::mutex> lock(mLock);
    return mGroup;
  }
  int32_t GetIntegerSetting(const ZPChannelClientSetting& setting, CStringBuilder*) override {
    std::lock_guard<std::mutex> lock(mLock);
    const auto found = mValues.find(setting.GetName() != nullptr ? setting.GetName() : "");
    return found != mValues.end() ? found->second : -1;
  }
  void StartDelayedClientAction(int32_t action) override {
    std::lock_guard<std::mutex> lock(mLock);
    mActions.push_back(action);
  }

 private:
  std::mutex mLock;
  std::map<std::string, int32_t> mValues;
  UAbstractHubPtr mHub;
  ZPAutoReceiverGroupPtr mGroup;
  std::vector<int32_t> mActions;
};

// The callbacks with their client; the windows are closed before the
// client goes (the statistics window holds the client).
struct CSwWindowRig {
  explicit CSwWindowRig(const UAbstractHubPtr& hub) {
    callbacks->SetHub(hub);
    ZPChannelClientParameters parameters;
    client = new ZPChannelClient(ZPChannelClientCallbacksPtr(callbacks.Get()), ZPDestinationDescription(),
                                 parameters);
    client->GetStatisticsSettings().mSecondLabel.Assign("Sw Statistics", -1);
  }
  ~CSwWindowRig() {
    callbacks->Upkeep(true);
    client = nullptr;
  }

  // A receiver group over a new endpoint (not started).
  CCountedPtr<CSwGroup> MakeGroup() {
    endpoint = new CSwEndpoint(CRelayLoggerPtr(logger.Get()));
    ZPAutoReceiverVideoConfig video;
    ZPAutoReceiverAudioConfig audio;
    return CCountedPtr<CSwGroup>(new CSwGroup(ZPEndpointPtr(endpoint.Get()), ZPReceiverGroupCallbacksPtr(),
                                              ZPChannelClientParameters(), video, audio, false));
  }

  // Turns the statistics window on with a receiver group, waits for a few
  // of its passes and turns it off again, so the window is then read while
  // no thread writes into it; answers the operation and its window.
  // whileOpen runs once the window has been drawn three times, before the
  // setting turns it off again.
  void RunStatisticsWindow(ZPStatisticsWindowOpPtr& op, CVideoOutputWindowSocketPtr& window,
                           const std::function<void()>& whileOpen = {});

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CCountedPtr<CSwCallbacks> callbacks{new CSwCallbacks(logger)};
  CCountedPtr<CSwEndpoint> endpoint;
  ZPChannelClientPtr client;
};

// Waits (generously) until done() holds.
inline bool SwWaitFor(const std::function<bool()>& done) {
  const int64_t deadline = UTimeBase::Now() + 30 * kSwSecond;
  while (!done()) {
    if (UTimeBase::Now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void CSwWindowRig::RunStatisticsWindow(ZPStatisticsWindowOpPtr& op, CVideoOutputWindowSocketPtr& window,
                                              const std::function<void()>& whileOpen) {
  const CCountedPtr<CSwGroup> group = MakeGroup();
  group->AddGovernor();
  callbacks->SetGroup(ZPAutoReceiverGroupPtr(group.Get()));
  callbacks->SetSetting("EnableStatisticsWindow", 1);
  ASSERT_TRUE(callbacks->UpkeepUntil([&] { return callbacks->IsStatisticsWindowOn(); }));
  {
    std::lock_guard<std::mutex> lock(callbacks->GetWindowState().mControllerLock);
    op = callbacks->GetWindowState().mStatisticsController->GetOperation();
  }
  ASSERT_TRUE(SwWaitFor([&] { return op->GetViewPasses() >= 3; })) << logger->Joined();
  window = op->GetWindow();
  ASSERT_NE(window, nullptr);
  if (whileOpen) whileOpen();
  callbacks->SetSetting("EnableStatisticsWindow", 0);
  ASSERT_TRUE(callbacks->UpkeepUntil([&] { return !callbacks->IsStatisticsWindowOn(); }));
}

}  // namespace sw_test
