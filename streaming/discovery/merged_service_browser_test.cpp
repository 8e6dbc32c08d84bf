#include "streaming/discovery/merged_service_browser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

constexpr uint32_t Code(const char* text) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
         (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

constexpr int64_t kMs = 1000 * 1000;

// What the fake actuators did, in order ("start TBonjour", "stop TUsb", ...),
// with the program-clock time of each.
class CActuatorJournal {
 public:
  void Record(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(event);
      mTimes.push_back(UTimeBase::Now());
    }
    mChanged.notify_all();
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  int64_t TimeOf(size_t i) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimes.at(i);
  }
  size_t CountOf(const std::string& event) {
    std::lock_guard<std::mutex> lock(mMutex);
    size_t n = 0;
    for (const std::string& e : mEvents) n += e == event;
    return n;
  }
  // Waits (generously) until event has been recorded n times.
  bool WaitFor(const std::string& event, size_t n = 1) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] {
      size_t count = 0;
      for (const std::string& e : mEvents) count += e == event;
      return count >= n;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
    mTimes.clear();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mEvents;
  std::vector<int64_t> mTimes;
};

CActuatorJournal gJournal;

// An upstream browser that adds and removes one service over and over until
// it is aborted.
class CChurningServiceBrowser : public TZPServiceBrowser<CScriptedResolvingService> {
 public:
  explicit CChurningServiceBrowser(const CCountedPtr<CRelayLogger>& logger)
      : TZPServiceBrowser<CScriptedResolvingService>(logger) {}
  bool IsBrowsing() override { return true; }

 protected:
  void DoRunThreadLoop() override {
    CScriptedResolvingServicePtr service(new CScriptedResolvingService(
        ZPServiceSessionID(1, "churn", "[CHURN]", 0), ZPServiceSessionID()));
    service->SetResult(0);
    for (;;) {
      ProcessAddedService(service);
      ProcessRemovedService(service);
      // A short abortable nap, so that the reports do not flood the merged
      // browser's queues; the abort ends the loop here.
      UlqTimeout<0> deadline = UlqTimeout<0>::FromNow(50 * 1000);
      int64_t step = kNoStep;
      while (SleepWithAgent(deadline, GetAgent(), step)) {
      }
    }
  }
};

// A fake actuator whose answers the tests set. With a browser kind, its
// start makes and starts an upstream browser of its own.
class CFakeActuator : public ZPMergedBrowserActuator {
 public:
  enum BrowserKind { kNoBrowser, kScripted, kChurning };

  CFakeActuator(uint32_t code, uint32_t dependencyCode, const char* name)
      : ZPMergedBrowserActuator(code, dependencyCode, name) {}

  void Reset() {
    startResult = 0;
    checkResult = 0;
    stopResult = 0;
    retryInterval = 50 * kMs;
    browserKind = kNoBrowser;
    std::lock_guard<std::mutex> lock(mMutex);
    mBrowsers.clear();
  }

  int64_t GetRetryInterval() const override { return retryInterval.load(); }

  UlqResult StartActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                           const ZPServiceBrowserHandle& dependencyHandle,
                           const CCountedObjectPtr& parameter) override {
    gJournal.Record(std::string("start ") + GetActuatorName());
    const UlqResult result = startResult.load();
    if (result < 0) return result;
    CCountedPtr<ZPServiceBrowser> upstream;
    if (browserKind == kScripted) {
      CScriptedServiceBrowserPtr scripted(new CScriptedServiceBrowser(browser->GetLogger()));
      std::lock_guard<std::mutex> lock(mMutex);
      mBrowsers.push_back(scripted);
      upstream = scripted.Get();
    } else if (browserKind == kChurning) {
      upstream = new CChurningServiceBrowser(browser->GetLogger());
    }
    if (upstream != nullptr) {
      const UlqResult made = MakeServiceBrowserHandle(handle, upstream);
      if (made != 0) return made;
    }
    return result;
  }
  UlqResult CheckActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                           const ZPServiceBrowserHandle& dependencyHandle,
                           const CCountedObjectPtr& parameter) override {
    return checkResult.load();
  }
  UlqResult StopActuation(ZPServiceBrowserHandle& handle, const ZPMergedServiceBrowserPtr& browser,
                          const ZPServiceBrowserHandle& dependencyHandle,
                          const CCountedObjectPtr& parameter) override {
    gJournal.Record(std::string("stop ") + GetActuatorName());
    return stopResult.load();
  }

  // The scripted browsers it started, oldest first.
  std::vector<CScriptedServiceBrowserPtr> Browsers() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBrowsers;
  }
  CScriptedServiceBrowserPtr LatestBrowser() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBrowsers.empty() ? nullptr : mBrowsers.back();
  }

  std::atomic<UlqResult> startResult{0};
  std::atomic<UlqResult> checkResult{0};
  std::atomic<UlqResult> stopResult{0};
  std::atomic<int64_t> retryInterval{50 * kMs};
  std::atomic<BrowserKind> browserKind{kNoBrowser};

 private:
  std::mutex mMutex;
  std::vector<CScriptedServiceBrowserPtr> mBrowsers;
};

// Stand-ins with the shape of the product's actuators (two independent ones,
// two that work inside the second), registered at start-up like them, plus
// one whose dependency is never registered.
CFakeActuator gBonjour(Code("TBON"), 0, "TBonjour");
CFakeActuator gDirect(Code("TDRC"), 0, "TDirect");
CFakeActuator gSpec(Code("TDSP"), Code("TDRC"), "TSpec");
CFakeActuator gUsb(Code("TUSB"), Code("TDRC"), "TUsb");
CFakeActuator gOrphan(Code("TORP"), Code("TNON"), "TOrphan");

// Hears the merged browser: additions and removals with their times, and
// the upkeep passes.
class CMergedNotifier : public ZPServiceNotifier {
 public:
  void ResolvingServiceAdded(const ZPResolvingServicePtr& service) override {
    Record("+", service);
  }
  void ResolvingServiceRemoved(const ZPResolvingServicePtr& service) override {
    Record("-", service);
  }
  void MergedServiceUpkeep(ZPMergedServiceBrowser* browser) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mPasses;
    }
    mChanged.notify_all();
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  int64_t TimeOf(size_t i) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimes.at(i);
  }
  bool WaitForEvents(size_t n) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mEvents.size() >= n; });
  }
  // Waits until n more upkeep passes have run than when called.
  bool WaitForPasses(int64_t n) {
    std::unique_lock<std::mutex> lock(mMutex);
    const int64_t target = mPasses + n;
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mPasses >= target; });
  }

 private:
  void Record(const char* sign, const ZPResolvingServicePtr& service) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(sign + std::string(service->GetSessionID(ZPSessionIDKind::Preferred).mID.GetText()));
      mTimes.push_back(UTimeBase::Now());
    }
    mChanged.notify_all();
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mEvents;
  std::vector<int64_t> mTimes;
  int64_t mPasses = 0;
};

CScriptedResolvingServicePtr Phone(const char* ideal, const char* basic, bool resolved = true) {
  CScriptedResolvingServicePtr service(new CScriptedResolvingService(
      ZPServiceSessionID(1, "basic", basic, 0),
      ideal != nullptr ? ZPServiceSessionID(9, "phone", ideal, 1) : ZPServiceSessionID()));
  if (resolved) service->SetResult(0);
  return service;
}

class MergedServiceBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (CFakeActuator* actuator : {&gBonjour, &gDirect, &gSpec, &gUsb, &gOrphan}) actuator->Reset();
    gJournal.Clear();
  }
  void TearDown() override { Stop(); }

  void Make(int64_t graceExtension = 500 * kMs, int64_t graceLimit = 1000 * kMs,
            bool logged = true) {
    browser = new ZPMergedServiceBrowser(
        logged ? CCountedPtr<CRelayLogger>(log.Get()) : CCountedPtr<CRelayLogger>(), graceExtension,
        graceLimit);
    browser->AddServiceNotifier(ZPServiceNotifierPtr(notifier.Get()));
  }
  void Start() { ASSERT_EQ(MakeServiceBrowserHandle(handle, CCountedPtr<ZPServiceBrowser>(browser.Get())), 0); }
  void Stop() { handle = nullptr; }

  // The actuations' states by actuator name, in list order.
  std::vector<std::pair<std::string, int32_t>> Actuations() {
    std::vector<std::pair<std::string, int32_t>> states;
    CControlAgentLock lock(browser->GetAgent());
    browser->ForEachActuationLocked([&](ZPMergedBrowserActuation& at) {
      states.emplace_back(at.GetActuator()->GetActuatorName(), at.GetState());
    });
    return states;
  }
  ZPMergedBrowserActuation::State StateOf(const char* name) {
    for (const auto& [actuator, state] : Actuations()) {
      if (actuator == name) return static_cast<ZPMergedBrowserActuation::State>(state);
    }
    return static_cast<ZPMergedBrowserActuation::State>(-1);
  }
  bool WaitForState(const char* name, ZPMergedBrowserActuation::State state) {
    return WaitUntil([&] { return StateOf(name) == state; });
  }
  int64_t FailureTimeOf(uint32_t code) {
    CControlAgentLock lock(browser->GetAgent());
    return browser->FindActuationLocked(code)->GetFailureTime();
  }
  size_t CountLines(const std::string& part) {
    size_t n = 0;
    for (const CRecordedLine& line : log->Lines()) n += line.text.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> Since(size_t first) {
    std::vector<std::string> all = gJournal.Events();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
  }

  CCountedPtr<CRecordingLogger> log{new CRecordingLogger};
  CCountedPtr<CMergedNotifier> notifier{new CMergedNotifier};
  ZPMergedServiceBrowserPtr browser;
  ZPServiceBrowserHandle handle;
};

TEST(MergedBrowserActuator, DependencyDepthsAndOrder) {
  EXPECT_EQ(ZPMergedBrowserActuator::FindActuator(Code("TDSP")), &gSpec);
  EXPECT_EQ(ZPMergedBrowserActuator::FindActuator(Code("NONE")), nullptr);
  EXPECT_EQ(gSpec.GetDependency(), &gDirect);
  EXPECT_EQ(gDirect.GetDependencyDepth(), 0);
  EXPECT_EQ(gUsb.GetDependencyDepth(), 1);
  EXPECT_EQ(gOrphan.GetDependencyDepth(), -1);
  struct Case {
    const ZPMergedBrowserActuator* first;
    const ZPMergedBrowserActuator* second;
    bool flag;
    int32_t expected;
  } cases[] = {
      {&gUsb, &gSpec, false, 1},     // as deep, greater code
      {&gDirect, &gUsb, false, 0},   // shallower
      {&gSpec, &gBonjour, false, 1}, // deeper
      {&gBonjour, &gDirect, false, 0},
      {&gBonjour, &gBonjour, false, 0},
      {nullptr, &gBonjour, false, -1},
      {&gBonjour, nullptr, false, -1},
      {&gOrphan, &gBonjour, false, 1},
      {&gBonjour, &gOrphan, false, 0},
      {&gOrphan, &gBonjour, true, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZPMergedBrowserActuator::CompareActuators(c.first, c.second, c.flag), c.expected)
        << (c.first ? c.first->GetActuatorName() : "null") << " against "
        << (c.second ? c.second->GetActuatorName() : "null");
  }
}

TEST_F(MergedServiceBrowserTest, AddAndRemoveRefusals) {
  Make();
  log->Clear();
  const CCountedObjectPtr parameter(new CCountedObject);
  const CCountedObjectPtr lookalike(new CCountedObject);
  EXPECT_EQ(browser->AddActuation(Code("NONE"), nullptr), kResultFail);
  EXPECT_EQ(browser->AddActuation(Code("TORP"), nullptr), kResultFail);
  EXPECT_EQ(log->Count(), 0u);
  EXPECT_EQ(browser->AddActuation(Code("TDSP"), parameter), 0);
  EXPECT_EQ(browser->RemoveActuation(Code("TDSP"), lookalike), kResultUnexpected);
  EXPECT_EQ(browser->RemoveActuation(Code("TDSP"), nullptr), kResultUnexpected);
  EXPECT_EQ(browser->RemoveActuation(Code("TORP"), nullptr), kResultFail);
  EXPECT_EQ(browser->RemoveActuation(Code("TDSP"), parameter), 0);
  EXPECT_TRUE(Actuations().empty());
  EXPECT_EQ(log->Lines().front().text,
            "ZPMergedServiceBrowser adding actuation for TSpec (" + std::to_string(Code("TDSP")) +
                ") with parameter.");
}

// Dependencies start first and stop last; removing 'DRCT' stops what works
// inside it, dependents first, in the same call.
TEST_F(MergedServiceBrowserTest, StartsInDependencyOrderAndRemovalStopsDependentsFirst) {
  Make();
  for (const char* code : {"TUSB", "TDSP", "TDRC", "TBON"}) {
    ASSERT_EQ(browser->AddActuation(Code(code), nullptr), 0);
  }
  using A = ZPMergedBrowserActuation;
  EXPECT_EQ(Actuations(), (std::vector<std::pair<std::string, int32_t>>{
                              {"TBonjour", A::kDown}, {"TDirect", A::kDown}, {"TSpec", A::kDown}, {"TUsb", A::kDown}}));
  Start();
  ASSERT_TRUE(gJournal.WaitFor("start TUsb"));
  EXPECT_EQ(gJournal.Events(), (std::vector<std::string>{"start TBonjour", "start TDirect",
                                                         "start TSpec", "start TUsb"}));
  ASSERT_TRUE(WaitForState("TUsb", A::kUp));
  // Without browsers of their own, none of them counts as browsing.
  EXPECT_EQ(browser->GetActiveUpstreamCount(), 0);

  ASSERT_EQ(browser->RemoveActuation(Code("TDRC"), nullptr), 0);
  EXPECT_EQ(gJournal.Events(), (std::vector<std::string>{"start TBonjour", "start TDirect",
                                                         "start TSpec", "start TUsb", "stop TUsb",
                                                         "stop TSpec", "stop TDirect"}));
  EXPECT_EQ(Actuations(), (std::vector<std::pair<std::string, int32_t>>{
                              {"TBonjour", A::kUp}, {"TSpec", A::kDown}, {"TUsb", A::kDown}}));
  // Their dependency gone, the dependents stay down.
  ASSERT_TRUE(notifier->WaitForPasses(3));
  EXPECT_EQ(gJournal.Events().size(), 7u);

  // The thread's end stops the rest.
  Stop();
  EXPECT_EQ(gJournal.Events().back(), "stop TBonjour");
}

TEST_F(MergedServiceBrowserTest, FailedStartIsRetriedAfterTheInterval) {
  gBonjour.startResult = kResultFail;
  gBonjour.retryInterval = 300 * kMs;
  Make();
  ASSERT_EQ(browser->AddActuation(Code("TBON"), nullptr), 0);
  Start();
  ASSERT_TRUE(WaitForState("TBonjour", ZPMergedBrowserActuation::kFailed));
  const int64_t failed = FailureTimeOf(Code("TBON"));
  gBonjour.startResult = 0;
  ASSERT_TRUE(gJournal.WaitFor("start TBonjour", 2));
  ASSERT_TRUE(WaitForState("TBonjour", ZPMergedBrowserActuation::kUp));
  // The successful start came at least the interval after the failure read
  // (or after a later one, should a retry have failed meanwhile).
  EXPECT_GE(gJournal.TimeOf(gJournal.Events().size() - 1), failed + 300 * kMs);
  EXPECT_EQ(CountLines("ZPMergedServiceBrowser error " + std::to_string(kResultFail) + " (" +
                       ResultName(kResultFail) +
                       ") starting actuation for TBonjour (attempted from state 0)."),
            1u);
  EXPECT_EQ(CountLines("ZPMergedServiceBrowser started actuation for TBonjour (from state 1)."), 1u);
}

// A running upstream browser whose check fails is stopped in the same pass
// (its browser aborted) and started again after the retry interval.
TEST_F(MergedServiceBrowserTest, CheckFailureStopsAndRestarts) {
  gBonjour.browserKind = CFakeActuator::kScripted;
  Make();
  ASSERT_EQ(browser->AddActuation(Code("TBON"), nullptr), 0);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return browser->GetActiveUpstreamCount() == 1; }));
  const CScriptedServiceBrowserPtr first = gBonjour.LatestBrowser();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return first->GetNotifierCount() == 1; }));

  gBonjour.checkResult = kResultFail;
  ASSERT_TRUE(gJournal.WaitFor("stop TBonjour"));
  gBonjour.checkResult = 0;
  ASSERT_TRUE(gJournal.WaitFor("start TBonjour", 2));
  ASSERT_TRUE(WaitUntil([&] { return browser->GetActiveUpstreamCount() == 1; }));
  EXPECT_EQ(first->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(first->GetNotifierCount(), 0);
  EXPECT_EQ(gBonjour.Browsers().size(), 2u);
  EXPECT_EQ(CountLines("ZPMergedServiceBrowser detected new failure, error " +
                       std::to_string(kResultFail) + " (" + ResultName(kResultFail) +
                       ") for TBonjour."),
            1u);
  EXPECT_EQ(CountLines("ZPMergedServiceBrowser stopped actuation for TBonjour (from state 1)."), 1u);
}

// A failed actuation whose dependency has gone down is stopped once, not on
// every pass, while it waits for the dependency.
TEST_F(MergedServiceBrowserTest, BrokenChainIsStoppedOnce) {
  gSpec.startResult = kResultFail;
  Make();
  ASSERT_EQ(browser->AddActuation(Code("TDRC"), nullptr), 0);
  ASSERT_EQ(browser->AddActuation(Code("TDSP"), nullptr), 0);
  Start();
  ASSERT_TRUE(WaitForState("TDirect", ZPMergedBrowserActuation::kUp));
  ASSERT_TRUE(WaitForState("TSpec", ZPMergedBrowserActuation::kFailed));

  gDirect.retryInterval = 3600000 * kMs;  // stays down for the rest of the test
  gDirect.checkResult = kResultFail;
  ASSERT_TRUE(gJournal.WaitFor("stop TDirect"));
  ASSERT_TRUE(notifier->WaitForPasses(10));
  EXPECT_EQ(gJournal.CountOf("stop TSpec"), 1u);
  EXPECT_EQ(gJournal.CountOf("stop TDirect"), 1u);
  EXPECT_EQ(CountLines("stopped actuation for TSpec"), 1u);
  EXPECT_EQ(StateOf("TSpec"), ZPMergedBrowserActuation::kFailed);

  // Once its dependency is up again, TSpec is retried.
  gSpec.startResult = 0;
  gDirect.checkResult = 0;
  {
    CControlAgentLock lock(browser->GetAgent());
    browser->FindActuationLocked(Code("TDRC"))->SetState(ZPMergedBrowserActuation::kDown);
  }
  ASSERT_TRUE(WaitForState("TSpec", ZPMergedBrowserActuation::kUp));
}

// One merged service per phone whatever path reports it; the notifier hears
// of a phone once and of its removal when its last path goes.
TEST_F(MergedServiceBrowserTest, MergesOnePerPhoneAndRemovesWithTheLastPath) {
  gBonjour.browserKind = CFakeActuator::kScripted;
  Make();
  ASSERT_EQ(browser->AddActuation(Code("TBON"), nullptr), 0);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return gBonjour.LatestBrowser() != nullptr; }));
  CScriptedServiceBrowserPtr upstream = gBonjour.LatestBrowser();

  CScriptedResolvingServicePtr a1 = Phone("[A]", "[a]");
  CScriptedResolvingServicePtr a2 = Phone("[A]", "[a-other-path]");
  CScriptedResolvingServicePtr aBasic = Phone(nullptr, "[a]");   // joins through A's basic id
  CScriptedResolvingServicePtr c = Phone(nullptr, "[c]");
  CScriptedResolvingServicePtr unresolved = Phone("[U]", "[u]", false);
  for (const auto& s : {a1, a2, aBasic, c, unresolved}) ASSERT_TRUE(upstream->Add(s));
  ASSERT_TRUE(notifier->WaitForEvents(2));
  ASSERT_TRUE(notifier->WaitForPasses(2));
  EXPECT_EQ(notifier->Events(), (std::vector<std::string>{"+[A]", "+[c]"}));
  EXPECT_EQ(browser->GetServiceCount(), 2);
  ZPResolvingServicePtr a = browser->WaitForService("[a]", UlqTimeout<0>::Expired());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(CCountedPtr<ZPMergedResolvingService>(static_cast<ZPMergedResolvingService*>(a.Get()))
                ->GetUpstreamCount(),
            3);
  EXPECT_EQ(CountLines("received result 1 from incoming service"), 1u);
  EXPECT_EQ(CountLines("triggering grace period"), 0u);  // a single upstream browser

  ASSERT_TRUE(upstream->Remove(a1));
  ASSERT_TRUE(upstream->Remove(aBasic));
  ASSERT_TRUE(upstream->Remove(unresolved));
  ASSERT_TRUE(notifier->WaitForPasses(2));
  EXPECT_EQ(notifier->Events().size(), 2u);
  EXPECT_EQ(CountLines("removed from no existing merged service."), 1u);
  ASSERT_TRUE(upstream->Remove(a2));
  ASSERT_TRUE(notifier->WaitForEvents(3));
  EXPECT_EQ(notifier->Events().back(), "-[A]");
  // Told while still listed; unlisted right after.
  EXPECT_TRUE(WaitUntil([&] { return browser->GetServiceCount() == 1; }));
}

// With two upstream browsers active, reports at 0, 300 and 600 ms wait out a
// grace period: each pushes the deadline by the extension, capped at the
// start plus the limit. (Extension and limit are scaled up from the product's
// 0.5 s and 1 s so that the reports, paced by sleeps, always land inside it.)
TEST_F(MergedServiceBrowserTest, GracePeriodHoldsNearSimultaneousFinds) {
  gBonjour.browserKind = CFakeActuator::kScripted;
  gDirect.browserKind = CFakeActuator::kScripted;
  const int64_t extension = 2000 * kMs;
  const int64_t limit = 2500 * kMs;
  Make(extension, limit);
  ASSERT_EQ(browser->AddActuation(Code("TBON"), nullptr), 0);
  ASSERT_EQ(browser->AddActuation(Code("TDRC"), nullptr), 0);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return browser->GetActiveUpstreamCount() == 2; }));
  CScriptedServiceBrowserPtr bonjour = gBonjour.LatestBrowser();
  CScriptedServiceBrowserPtr direct = gDirect.LatestBrowser();

  const int64_t t0 = UTimeBase::Now();
  ASSERT_TRUE(bonjour->Add(Phone("[P]", "[p-dnssd]")));
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  ASSERT_TRUE(direct->Add(Phone("[P]", "[p-direct]")));
  const int64_t t600 = t0 + 600 * kMs;
  while (UTimeBase::Now() < t600) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(bonjour->Add(Phone("[Q]", "[q]")));

  ASSERT_TRUE(notifier->WaitForEvents(2));
  EXPECT_EQ(notifier->Events(), (std::vector<std::string>{"+[P]", "+[Q]"}));
  // Nothing before the capped deadline (no earlier than t0 + limit, since
  // the last report came at least 600 ms after t0).
  EXPECT_GT(notifier->TimeOf(0), t0 + limit);
  ZPResolvingServicePtr p = browser->WaitForService("[P]", UlqTimeout<0>::Expired());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<ZPMergedResolvingService*>(p.Get())->GetUpstreamCount(), 2);
  // Merged in one pass: the second path joined the service made for the first.
  EXPECT_EQ(CountLines("added to existing just-created merged service"), 1u);
  EXPECT_GE(CountLines("since there are 2 active upstream browsers."), 1u);
  EXPECT_EQ(CountLines("ZPMergedServiceBrowser grace period expired."), 1u);
}

// A removal whose add still waits out a grace period cancels it: the gone
// service is not listed afterwards. (A long grace period, so that the
// removal lands inside it.)
TEST_F(MergedServiceBrowserTest, RemovalDuringGraceCancelsTheWaitingAdd) {
  gBonjour.browserKind = CFakeActuator::kScripted;
  gDirect.browserKind = CFakeActuator::kScripted;
  Make(2000 * kMs, 2000 * kMs);
  ASSERT_EQ(browser->AddActuation(Code("TBON"), nullptr), 0);
  ASSERT_EQ(browser->AddActuation(Code("TDRC"), nullptr), 0);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return browser->GetActiveUpstreamCount() == 2; }));
  CScriptedResolvingServicePtr gone = Phone("[G]", "[g]");
  CScriptedResolvingServicePtr stays = Phone("[S]", "[s]");
  ASSERT_TRUE(gBonjour.LatestBrowser()->Add(gone));
  ASSERT_TRUE(gBonjour.LatestBrowser()->Add(stays));
  ASSERT_TRUE(gBonjour.LatestBrowser()->Remove(gone));
  ASSERT_TRUE(WaitUntil([&] {
    return browser->WaitForService("[S]", UlqTimeout<0>::Expired()) != nullptr;
  }));
  ASSERT_TRUE(notifier->WaitForPasses(3));
  EXPECT_EQ(browser->WaitForService("[G]", UlqTimeout<0>::Expired()), nullptr);
  EXPECT_EQ(browser->GetServiceCount(), 1);
}

// A frozen browser stops its upstream browsers but keeps its merged
// services: the removals they cause are held until the defrost delay has
// passed; a phone reported again meanwhile stays listed.
TEST_F(MergedServiceBrowserTest, FreezeHoldsRemovalsUntilTheDefrostDelay) {
  gBonjour.browserKind = CFakeActuator::kScripted;
  Make();
  ASSERT_EQ(browser->AddActuation(Code("TBON"), nullptr), 0);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return gBonjour.LatestBrowser() != nullptr; }));
  ASSERT_TRUE(gBonjour.LatestBrowser()->Add(Phone("[A]", "[a]")));
  ASSERT_TRUE(gBonjour.LatestBrowser()->Add(Phone("[B]", "[b]")));
  ASSERT_TRUE(notifier->WaitForEvents(2));

  browser->Freeze();
  EXPECT_TRUE(browser->IsFrozen());
  EXPECT_EQ(StateOf("TBonjour"), ZPMergedBrowserActuation::kDown);
  EXPECT_EQ(gJournal.CountOf("stop TBonjour"), 1u);
  EXPECT_EQ(CountLines("freezing removed upstream service"), 2u);
  // Still listed and found, but not browsing.
  EXPECT_EQ(browser->GetServiceCount(), 0);
  EXPECT_NE(browser->WaitForServiceAt(1, UlqTimeout<0>::Expired()), nullptr);
  // A frozen browser starts nothing, and still merges what arrives.
  browser->ResolvingServiceAdded(ZPResolvingServicePtr(Phone("[A]", "[a-again]")));
  ASSERT_TRUE(notifier->WaitForPasses(5));
  EXPECT_EQ(gJournal.CountOf("start TBonjour"), 1u);
  EXPECT_EQ(notifier->Events().size(), 2u);

  const int64_t delay = 300 * kMs;
  const int64_t defrosted = UTimeBase::Now();
  browser->Defrost(delay);
  EXPECT_FALSE(browser->IsFrozen());
  ASSERT_TRUE(notifier->WaitForEvents(3));
  EXPECT_EQ(notifier->Events()[2], "-[B]");
  EXPECT_GE(notifier->TimeOf(2), defrosted + delay);
  ASSERT_TRUE(gJournal.WaitFor("start TBonjour", 2));
  ASSERT_TRUE(notifier->WaitForPasses(3));
  EXPECT_EQ(notifier->Events().size(), 3u);
  EXPECT_NE(browser->WaitForService("[A]", UlqTimeout<0>::Expired()), nullptr);
}

// An upstream browser reports services in a loop while its actuation is
// brought down and up again, from the test thread (RemoveActuation holds the
// operation lock while the upstream browser is aborted) and by the browser's
// own thread (a failed check). Neither may wait for the other.
TEST_F(MergedServiceBrowserTest, BringingDownAReportingUpstreamBrowserNeverDeadlocks) {
  gBonjour.browserKind = CFakeActuator::kChurning;
  gBonjour.retryInterval = 0;
  gDirect.browserKind = CFakeActuator::kScripted;
  Make(500 * kMs, 1000 * kMs, false);
  ASSERT_EQ(browser->AddActuation(Code("TDRC"), nullptr), 0);

  // Ends the process with a message rather than hanging the run.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(300), [&] { return finished; })) {
      fprintf(stderr, "merged browser deadlock: no progress within 300 s\n");
      std::abort();
    }
  });

  Start();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(browser->AddActuation(Code("TBON"), nullptr), 0);
    ASSERT_TRUE(WaitUntil([&] { return browser->GetActiveUpstreamCount() == 2; })) << i;
    if (i % 2 == 0) {
      ASSERT_EQ(browser->RemoveActuation(Code("TBON"), nullptr), 0);
    } else {
      const size_t stops = gJournal.CountOf("stop TBonjour");
      gBonjour.checkResult = kResultFail;
      ASSERT_TRUE(gJournal.WaitFor("stop TBonjour", stops + 1)) << i;
      gBonjour.checkResult = 0;
      ASSERT_EQ(browser->RemoveActuation(Code("TBON"), nullptr), 0);
    }
    EXPECT_EQ(browser->GetActiveUpstreamCount(), 1);
  }
  Stop();
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  done.notify_all();
  watchdog.join();
}

}  // namespace
