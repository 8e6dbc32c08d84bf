#include "streaming/discovery/service_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks/control_agent.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

// Counts its lookups, so a test can tell how often a browser looked.
class CCountingService : public CScriptedResolvingService {
 public:
  using CScriptedResolvingService::CScriptedResolvingService;
  bool MatchesSessionID(const char* text, bool basic, ZPServiceSessionID* out) override {
    ++looks;
    return CScriptedResolvingService::MatchesSessionID(text, basic, out);
  }
  std::atomic<int32_t> looks{0};
};

CScriptedResolvingServicePtr NamedService(const char* idealID, const char* name = "name",
                                     const char* basicID = "basic") {
  return CScriptedResolvingServicePtr(
      new CScriptedResolvingService(ZPServiceSessionID(2, "basic name", basicID, 0),
                                    ZPServiceSessionID(10, name, idealID, 1)));
}

class ServiceBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = new CRecordingLogger;
    browser = new CScriptedServiceBrowser(logger);
    ASSERT_EQ(MakeServiceBrowserHandle(handle, ZPServiceBrowserPtr(browser)), 0);
  }
  void TearDown() override { handle = nullptr; }

  std::string Printed() {
    CStringBuilder text;
    browser->Print(text);
    return text.GetText();
  }

  CCountedPtr<CRecordingLogger> logger;
  CScriptedServiceBrowserPtr browser;
  ZPServiceBrowserHandle handle;
};

using Events = std::vector<std::string>;

TEST_F(ServiceBrowserTest, ListsInOrderTellsNotifiersAndRefusesDuplicates) {
  CRecordingServiceNotifierPtr first(new CRecordingServiceNotifier);
  CRecordingServiceNotifierPtr second(new CRecordingServiceNotifier);
  EXPECT_TRUE(browser->AddServiceNotifier(first));
  EXPECT_FALSE(browser->AddServiceNotifier(second));  // listed, not replayed
  const auto a = NamedService("A");
  const auto b = NamedService("B");
  bool answer = false;
  ASSERT_TRUE(browser->Add(a, &answer));
  EXPECT_TRUE(answer);
  ASSERT_TRUE(browser->Add(b, &answer));
  EXPECT_TRUE(answer);
  ASSERT_TRUE(browser->Add(a, &answer));
  EXPECT_FALSE(answer);
  ASSERT_TRUE(browser->Remove(a, &answer));
  EXPECT_TRUE(answer);
  ASSERT_TRUE(browser->Remove(a, &answer));
  EXPECT_FALSE(answer);
  for (const auto& notifier : {first, second}) {
    EXPECT_EQ(notifier->Events(), (Events{"+A", "+B", "-A"}));
  }
  EXPECT_EQ(browser->GetServiceCount(), 1);

  std::vector<CRecordedLine> errors;
  for (const CRecordedLine& line : logger->Lines()) {
    if (line.level == kLogError) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].function,
            "TZPServiceBrowser<class CScriptedResolvingService>::ProcessAddedService");
  EXPECT_EQ(errors[0].text.rfind("TZPServiceBrowser duplicate service found: [Scripted ", 0), 0u)
      << errors[0].text;
  EXPECT_EQ(errors[1].function,
            "TZPServiceBrowser<class CScriptedResolvingService>::ProcessRemovedService");
  EXPECT_EQ(errors[1].text.rfind("TZPServiceBrowser removed service not found: [Scripted ", 0), 0u)
      << errors[1].text;
}

// A removal is told while the service is still listed; the notifier may look
// it up from inside the call (the lock is recursive).
TEST_F(ServiceBrowserTest, RemovalIsToldWhileTheServiceIsListed) {
  CRecordingServiceNotifierPtr notifier(new CRecordingServiceNotifier);
  std::vector<bool> listedDuringCall;
  notifier->onCall = [&] {
    listedDuringCall.push_back(browser->FindService("A", false, nullptr) != nullptr);
  };
  browser->AddServiceNotifier(notifier);
  const auto a = NamedService("A");
  ASSERT_TRUE(browser->Add(a));
  ASSERT_TRUE(browser->Remove(a));
  EXPECT_EQ(listedDuringCall, (std::vector<bool>{true, true}));
  EXPECT_EQ(browser->FindService("A", false, nullptr), nullptr);
}

TEST_F(ServiceBrowserTest, ReplaysToAJoiningAndALeavingNotifier) {
  const auto a = NamedService("A");
  const auto b = NamedService("B");
  ASSERT_TRUE(browser->Add(a));
  ASSERT_TRUE(browser->Add(b));
  CRecordingServiceNotifierPtr notifier(new CRecordingServiceNotifier);
  CRecordingServiceNotifierPtr stranger(new CRecordingServiceNotifier);
  EXPECT_TRUE(browser->AddServiceNotifier(notifier));
  EXPECT_EQ(notifier->Events(), (Events{"+A", "+B"}));
  EXPECT_FALSE(browser->RemoveServiceNotifier(stranger));
  EXPECT_TRUE(stranger->Events().empty());
  EXPECT_TRUE(browser->RemoveServiceNotifier(notifier));
  EXPECT_EQ(notifier->Events(), (Events{"+A", "+B", "-A", "-B"}));
  // Gone: it hears nothing more.
  ASSERT_TRUE(browser->Remove(a));
  EXPECT_EQ(notifier->Count(), 4u);
}

TEST_F(ServiceBrowserTest, LookupsByPositionAndSessionID) {
  const auto first = NamedService("SAME", "first", "B1");
  const auto second = NamedService("SAME", "second", "B2");
  ASSERT_TRUE(browser->Add(first));
  ASSERT_TRUE(browser->Add(second));
  EXPECT_EQ(browser->FindService("SAME", false, nullptr), first);  // equal ids: both listed
  EXPECT_EQ(browser->GetServiceCount(), 2);
  ZPServiceSessionID matched;
  EXPECT_EQ(browser->FindService("B2", true, &matched), second);
  EXPECT_STREQ(matched.mName.GetText(), "second");
  EXPECT_EQ(browser->FindService("B2", false, nullptr), nullptr);
  EXPECT_STREQ(browser->GetServiceName("B1", false).GetText(), "first");
  EXPECT_STREQ(browser->GetServiceName("nobody", false).GetText(), "");

  const UlqTimeout<0> past = UlqTimeout<0>::Expired();
  EXPECT_EQ(browser->WaitForServiceAt(1, past), ZPResolvingServicePtr(second));
  EXPECT_EQ(browser->WaitForServiceAt(-1, past), nullptr);
  EXPECT_EQ(browser->WaitForService("B1", past), ZPResolvingServicePtr(first));

  // Not browsing: no count, but the lookups still find the listed services.
  browser->SetBrowsing(false);
  EXPECT_EQ(browser->GetServiceCount(), 0);
  EXPECT_EQ(browser->WaitForServiceAt(0, past), ZPResolvingServicePtr(first));
  EXPECT_EQ(browser->WaitForService("SAME", past), ZPResolvingServicePtr(first));
}

TEST_F(ServiceBrowserTest, WaitsLookOnceWhenTheDeadlineHasPassed) {
  CCountedPtr<CCountingService> service(new CCountingService(
      ZPServiceSessionID(2, "n", "B", 0), ZPServiceSessionID()));
  ASSERT_TRUE(browser->Add(CScriptedResolvingServicePtr(service)));
  EXPECT_EQ(browser->WaitForService("other", UlqTimeout<0>::Expired()), nullptr);
  EXPECT_EQ(service->looks.load(), 1);

  // A later deadline: it keeps looking until the deadline, and finds a
  // service that arrives meanwhile.
  const int64_t start = UTimeBase::Now();
  EXPECT_EQ(browser->WaitForServiceAt(1, UlqTimeout<0>::FromNowMilliseconds(30)), nullptr);
  EXPECT_GE(UTimeBase::Now() - start, 30 * 1000 * 1000);
  std::thread late([&] { browser->Add(NamedService("LATE")); });
  EXPECT_NE(browser->WaitForService("LATE", UlqTimeout<0>::FromNowMilliseconds(20000)), nullptr);
  late.join();
}

TEST_F(ServiceBrowserTest, PrintsItsServices) {
  EXPECT_EQ(Printed(), "[Result:1 State:Running]");
  ASSERT_TRUE(browser->Add(NamedService("A")));
  ASSERT_TRUE(browser->Add(NamedService("B")));
  EXPECT_EQ(Printed(),
            "[Result:1 State:Running Services:[0: [Scripted [Type:10 ID:A:@:1]] "
            "1: [Scripted [Type:10 ID:B:@:1]]]]");
}

TEST_F(ServiceBrowserTest, DestructionReleasesServicesWithoutTellingNotifiers) {
  struct Tracked : CScriptedResolvingService {
    Tracked(std::atomic<bool>* gone)
        : CScriptedResolvingService(ZPServiceSessionID(2, "n", "T", 0), ZPServiceSessionID()),
          mGone(gone) {}
    ~Tracked() override { *mGone = true; }
    std::atomic<bool>* mGone;
  };
  std::atomic<bool> gone{false};
  CRecordingServiceNotifierPtr notifier(new CRecordingServiceNotifier);
  browser->AddServiceNotifier(notifier);
  ASSERT_TRUE(browser->Add(CScriptedResolvingServicePtr(new Tracked(&gone))));
  handle = nullptr;  // aborts; the service stays listed
  EXPECT_NE(browser->FindService("T", false, nullptr), nullptr);
  EXPECT_FALSE(gone);
  browser = nullptr;
  // The ended thread's runner may hold the last reference for a moment.
  const UlqTimeout<0> deadline = UlqTimeout<0>::FromNowMilliseconds(20000);
  while (!gone && !deadline.HasExpired()) std::this_thread::yield();
  EXPECT_TRUE(gone);
  EXPECT_EQ(notifier->Events(), (Events{"+T"}));
}

// A notifier that removes itself while it is being told: the walk skips it
// afterwards and the next notifier is still told.
TEST_F(ServiceBrowserTest, NotifierMayRemoveItselfDuringAWalk) {
  CRecordingServiceNotifierPtr leaving(new CRecordingServiceNotifier);
  CRecordingServiceNotifierPtr staying(new CRecordingServiceNotifier);
  leaving->onCall = [&] {
    CRecordingServiceNotifierPtr self = leaving;
    self->onCall = nullptr;
    browser->RemoveServiceNotifier(self);
  };
  browser->AddServiceNotifier(leaving);
  browser->AddServiceNotifier(staying);
  ASSERT_TRUE(browser->Add(NamedService("A")));
  ASSERT_TRUE(browser->Add(NamedService("B")));
  // Its removal replays the removal of the one listed service.
  EXPECT_EQ(leaving->Events(), (Events{"+A", "-A"}));
  EXPECT_EQ(staying->Events(), (Events{"+A", "+B"}));
}

// A browser thread that adds and removes services without pause.
class CChurningBrowser : public TZPServiceBrowser<CScriptedResolvingService> {
 public:
  CChurningBrowser() : TZPServiceBrowser<CScriptedResolvingService>(nullptr) {}
  bool IsBrowsing() override { return true; }
  // Additions only, each with a new service, when set before the start.
  bool addOnly = false;
  std::atomic<int32_t> rounds{0};

 protected:
  void DoRunThreadLoop() override {
    const auto steady = NamedService("S");
    for (int32_t i = 0;; ++i) {
      if (addOnly) {
        CStringBuilder id;
        id << i;
        ProcessAddedService(NamedService(id.GetText()));
      } else {
        ProcessAddedService(steady);
        ProcessRemovedService(steady);
      }
      ++rounds;
      UlqTimeout<0> now = UlqTimeout<0>::Expired();
      int64_t step = 0;
      SleepWithAgent(now, GetAgent(), step);  // throws the stop code once aborted
    }
  }
};

// Once RemoveServiceNotifier has returned, the browser thread never calls
// that notifier again, however the two threads interleave.
TEST(ServiceBrowserThreads, RemovedNotifierIsNeverCalledAgain) {
  CCountedPtr<CChurningBrowser> browser(new CChurningBrowser);
  ZPServiceBrowserHandle handle;
  ASSERT_EQ(MakeServiceBrowserHandle(handle, ZPServiceBrowserPtr(browser)), 0);
  struct Watch : ZPServiceNotifier {
    std::atomic<bool> removed{false};
    std::atomic<int32_t> lateCalls{0};
    void ResolvingServiceAdded(const ZPResolvingServicePtr&) override { Check(); }
    void ResolvingServiceRemoved(const ZPResolvingServicePtr&) override { Check(); }
    // Lingers in the call, so that a removal on the test thread falls
    // inside it; the removal must wait for the call to end.
    void Check() {
      entered = true;
      for (int32_t i = 0; i < 100; ++i) std::this_thread::yield();
      if (removed) ++lateCalls;
    }
    std::atomic<bool> entered{false};
  };
  for (int32_t i = 0; i < 200; ++i) {
    CCountedPtr<Watch> watch(new Watch);
    browser->AddServiceNotifier(watch);
    watch->entered = false;  // the replay does not count
    while (!watch->entered) std::this_thread::yield();
    browser->RemoveServiceNotifier(watch);
    watch->removed = true;
    const int32_t after = browser->rounds.load();
    while (browser->rounds.load() < after + 2) std::this_thread::yield();
    ASSERT_EQ(watch->lateCalls.load(), 0) << "round " << i;
  }
  handle = nullptr;
}

// A removal waits for the walks that began before it, not for later ones: a
// browser that never stops walking cannot hold a remover back for ever.
TEST(ServiceBrowserThreads, RemovalWaitsOnlyForEarlierWalks) {
  CScriptedServiceBrowserPtr browser(new CScriptedServiceBrowser);
  CRecordingServiceNotifierPtr removed(new CRecordingServiceNotifier);
  CRecordingServiceNotifierPtr blocking(new CRecordingServiceNotifier);
  CTestGate inFirstWalk, endFirstWalk, inSecondWalk, endSecondWalk;
  std::atomic<int32_t> calls{0};
  blocking->onCall = [&] {
    if (++calls == 1) {
      inFirstWalk.Open();
      endFirstWalk.Wait();
    } else {
      inSecondWalk.Open();
      endSecondWalk.Wait();
    }
  };
  browser->AddServiceNotifier(removed);
  browser->AddServiceNotifier(blocking);

  std::thread first([&] { browser->ProcessAddedService(NamedService("A")); });
  ASSERT_TRUE(inFirstWalk.Wait());
  CTestGate removalDone;
  std::thread remover([&] {
    browser->RemoveServiceNotifier(removed);
    removalDone.Open();
  });
  // The count drops in the same locked step in which the removal notes which
  // walks it must wait for.
  const UlqTimeout<0> deadline = UlqTimeout<0>::FromNowMilliseconds(20000);
  while (browser->GetNotifierCount() != 1 && !deadline.HasExpired()) std::this_thread::yield();
  std::thread second([&] { browser->ProcessAddedService(NamedService("B")); });
  ASSERT_TRUE(inSecondWalk.Wait());
  endFirstWalk.Open();
  // The second walk is still going on: the removal must not wait for it.
  EXPECT_TRUE(removalDone.Wait());
  endSecondWalk.Open();
  first.join();
  second.join();
  remover.join();
  EXPECT_EQ(removed->Events(), (Events{"+A", "-A", "-B"}));
}

// A notifier that joins while the browser thread is adding services hears of
// every service exactly once: through the replay or through the walk.
TEST(ServiceBrowserThreads, JoiningNotifierHearsEachServiceOnce) {
  for (int32_t round = 0; round < 100; ++round) {
    CCountedPtr<CChurningBrowser> browser(new CChurningBrowser);
    browser->addOnly = true;
    ZPServiceBrowserHandle handle;
    ASSERT_EQ(MakeServiceBrowserHandle(handle, ZPServiceBrowserPtr(browser)), 0);
    while (browser->rounds.load() < 3) std::this_thread::yield();
    CRecordingServiceNotifierPtr notifier(new CRecordingServiceNotifier);
    browser->AddServiceNotifier(notifier);
    const int32_t seen = browser->rounds.load();
    while (browser->rounds.load() < seen + 3) std::this_thread::yield();
    handle = nullptr;  // the thread has ended: the list is final
    Events heard = notifier->Events();
    std::vector<std::string> listed;
    for (const auto& service : browser->GetServices()) {
      listed.push_back(std::string("+") +
                       service->GetSessionID(ZPSessionIDKind::Preferred).mID.GetText());
    }
    ASSERT_EQ(heard, listed) << "round " << round;
  }
}

}  // namespace
