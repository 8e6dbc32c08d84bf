#include "net/dnssd/dnssd_multiplex_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/system_sockets/windows_sockets.h"

namespace {

// An item over one end of a loopback pair, whose call-back answers what the
// test sets (or throws it) and counts its calls.
class CTestItem : public CNetworkBonjourMultiplexItem {
 public:
  CTestItem(const CCountedPtr<CRelayLogger>& logger, bool ownThread,
            std::atomic<int32_t>* lateCalls = nullptr)
      : CNetworkBonjourMultiplexItem(logger, ownThread),
        mPair(-1, kSocketTypeStream),
        mLateCalls(lateCalls) {}
  ~CTestItem() override { ReleaseHub(); }

  CAbstractIODescriptorPtr GetIODescriptor() override {
    return CAbstractIODescriptorPtr(mPair.receiving.Get());
  }
  uint8_t ServiceIODescriptor(CNetworkBonjourMultiplexThread* thread, CAbstractIODescriptorPtr&,
                              bool, bool) override {
    if (mReleased.load() && mLateCalls != nullptr) mLateCalls->fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mThread == nullptr) mThread = thread;
    }
    mCalls.fetch_add(1);
    if (const int32_t code = mThrow.load(); code != 0) throw static_cast<int>(code);
    return mAnswer.load();
  }
  // The owner's release, after which no call may come.
  void OwnerRelease() {
    ReleaseHub();
    mReleased.store(true);
  }
  CNetworkBonjourMultiplexThreadPtr CalledOn() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThread;
  }

  std::atomic<int32_t> mCalls{0};
  std::atomic<uint8_t> mAnswer{kBonjourItemKeep};
  std::atomic<int32_t> mThrow{0};

 private:
  CWindowsSocketPair mPair;
  std::atomic<int32_t>* mLateCalls;
  std::atomic<bool> mReleased{false};
  std::mutex mMutex;
  CNetworkBonjourMultiplexThreadPtr mThread;
};

using CTestItemPtr = CCountedPtr<CTestItem>;

class BonjourHubTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CNetworkBonjourMultiplexHub::GetHubState(), 0); }
  // A hub dropped from its own thread ends on a helper thread: wait for it.
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }

  size_t CountLines(const std::string& text) {
    size_t count = 0;
    for (const auto& line : mRecorder->Lines()) count += line.text.find(text) != std::string::npos;
    return count;
  }
  CTestItemPtr MakeItem(bool ownThread) { return CTestItemPtr(new CTestItem(mLogger, ownThread)); }

  CCountedPtr<CRecordingLogger> mRecorder{new CRecordingLogger};
  CCountedPtr<CRelayLogger> mLogger{mRecorder.Get()};
};

TEST_F(BonjourHubTest, SharedItemsShareOneThreadAndTheLastReleaseEndsIt) {
  CTestItemPtr first = MakeItem(false);
  CTestItemPtr second = MakeItem(false);
  first->StartMultiplexing(true, false);
  second->StartMultiplexing(true, false);
  ASSERT_NE(first->GetServingThread(), nullptr);
  EXPECT_EQ(first->GetServingThread(), second->GetServingThread());
  EXPECT_EQ(CNetworkBonjourMultiplexHub::GetHubState(), 3);  // two holders
  ASSERT_TRUE(WaitUntil([&] { return first->mCalls >= 1 && second->mCalls >= 1; }));
  CNetworkBonjourMultiplexThreadPtr thread = first->GetServingThread();

  first->OwnerRelease();
  EXPECT_EQ(CNetworkBonjourMultiplexHub::GetHubState(), 2);
  second->OwnerRelease();
  EXPECT_EQ(CNetworkBonjourMultiplexHub::GetHubState(), 0);
  EXPECT_EQ(thread->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(CountLines("Bonjour hub created, interfaces: "), 1u);

  // The next user makes a new hub with a new thread.
  CTestItemPtr third = MakeItem(false);
  third->StartMultiplexing(true, false);
  ASSERT_NE(third->GetServingThread(), nullptr);
  EXPECT_NE(third->GetServingThread(), thread);
  EXPECT_EQ(CountLines("Bonjour hub created, interfaces: "), 2u);
}

TEST_F(BonjourHubTest, OwnThreadItemsGetPrivateThreadsAndNeverTouchTheHub) {
  CTestItemPtr shared = MakeItem(false);
  CTestItemPtr own = MakeItem(true);
  CTestItemPtr own2 = MakeItem(true);
  own->StartMultiplexing(true, false);
  EXPECT_EQ(CNetworkBonjourMultiplexHub::GetHubState(), 0);
  own2->StartMultiplexing(true, false);
  shared->StartMultiplexing(true, false);
  EXPECT_TRUE(own->HasPrivateThread());
  EXPECT_FALSE(own->HasHub());
  EXPECT_NE(own->GetServingThread(), own2->GetServingThread());
  EXPECT_NE(own->GetServingThread(), shared->GetServingThread());
  ASSERT_TRUE(WaitUntil([&] { return own->mCalls >= 1 && own2->mCalls >= 1; }));

  CNetworkBonjourMultiplexThreadPtr ownThread = own->GetServingThread();
  own->OwnerRelease();
  EXPECT_EQ(ownThread->GetState(), CCancelableOperation::kStateDone);
  // The others go on being served.
  const int32_t before = own2->mCalls.load() + shared->mCalls.load();
  ASSERT_TRUE(WaitUntil([&] { return own2->mCalls + shared->mCalls >= before + 4; }));
  EXPECT_EQ(CNetworkBonjourMultiplexHub::GetHubState(), 2);
}

TEST_F(BonjourHubTest, AttachingTwiceMakesOneEntryAndStoppingADetachedItemDoesNothing) {
  CTestItemPtr item = MakeItem(false);
  item->StopMultiplexing();  // never attached
  EXPECT_FALSE(item->IsAttached());
  item->StartMultiplexing(true, false);
  item->StartMultiplexing(true, true);
  EXPECT_TRUE(item->IsAttached());
  EXPECT_EQ(item->GetServingThread()->GetSet()->GetCount(), 1);
  item->StopMultiplexing();
  EXPECT_FALSE(item->IsAttached());
  EXPECT_EQ(item->GetServingThread()->GetSet()->GetCount(), 0);
  EXPECT_TRUE(item->HasHub());  // stopping keeps the hub
  item->StopMultiplexing();
  // Once released, a later start takes a hub again.
  item->ReleaseHub();
  EXPECT_FALSE(item->HasHub());
  item->StartMultiplexing(true, false);
  EXPECT_TRUE(item->HasHub());
  EXPECT_TRUE(item->IsAttached());
}

// What an item's answer does to its entry, its attachment and its hub; and
// 31 from the last holder ends the hub (or the private thread) from that
// very thread without waiting for itself.
TEST_F(BonjourHubTest, AnswersRemoveTheEntryAndDropTheHub) {
  struct Case {
    const char* name;
    uint8_t answer;
    bool ownThread;
    bool otherHolder;
    bool keepsHub;
  };
  const Case cases[] = {
      {"20 shared", kBonjourItemRemove, false, false, true},
      {"31 shared, another holder", kBonjourItemRemoveAndRelease, false, true, false},
      {"31 shared, last holder", kBonjourItemRemoveAndRelease, false, false, false},
      {"20 own thread", kBonjourItemRemove, true, false, true},
      {"31 own thread", kBonjourItemRemoveAndRelease, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestItemPtr other;
    if (c.otherHolder) {
      other = MakeItem(false);
      other->StartMultiplexing(true, false);
    }
    CTestItemPtr item = MakeItem(c.ownThread);
    item->mAnswer = c.answer;
    item->StartMultiplexing(true, false);
    ASSERT_TRUE(WaitUntil([&] { return !item->IsAttached(); }));
    CNetworkBonjourMultiplexThreadPtr thread = item->CalledOn();
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return thread->GetSet()->IndexOf(item->GetIODescriptor().Get()) < 0; }));
    EXPECT_EQ(item->HasHub() || item->HasPrivateThread(), c.keepsHub);
    const int32_t calls = item->mCalls.load();
    if (!c.keepsHub && !c.otherHolder) {
      // The thread ends although its end was asked for on the thread itself.
      EXPECT_TRUE(WaitUntil([&] { return thread->GetState() == CCancelableOperation::kStateDone; }));
    } else {
      // The thread goes on, without calling the removed item.
      const int64_t passes = thread->GetPassCount();
      EXPECT_TRUE(WaitUntil([&] { return thread->GetPassCount() >= passes + 3; }));
      EXPECT_EQ(item->mCalls.load(), calls);
    }
    item->OwnerRelease();
    if (other != nullptr) other->OwnerRelease();
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }
}

TEST_F(BonjourHubTest, AThrowingItemKeepsItsEntryAndIsCalledAgain) {
  CTestItemPtr item = MakeItem(false);
  item->mThrow = 0x8C000004;
  item->StartMultiplexing(true, false);
  ASSERT_TRUE(WaitUntil([&] { return item->mCalls >= 3; }));
  EXPECT_TRUE(item->IsAttached());
  EXPECT_GE(CountLines("Bonjour multiplex exception -1946157052 from ServiceIODescriptor."), 2u);
}

TEST_F(BonjourHubTest, TheLoopRunsPassesWithoutItemsAndStopsWhenAborted) {
  CTestItemPtr item = MakeItem(true);
  item->StartMultiplexing(true, false);
  CNetworkBonjourMultiplexThreadPtr thread = item->GetServingThread();
  item->StopMultiplexing();
  const int64_t passes = thread->GetPassCount();
  EXPECT_TRUE(WaitUntil([&] { return thread->GetPassCount() >= passes + 3; }));
  item->OwnerRelease();
  EXPECT_EQ(thread->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(thread->GetResult(), 0);
  EXPECT_EQ(CountLines("Bonjour thread ending"), 0u);  // the stop code leaves at once
}

TEST_F(BonjourHubTest, InterfaceNames) {
  EXPECT_STREQ(NetworkInterfaceName(0).GetText(), "");
  EXPECT_STREQ(NetworkInterfaceName(-1).GetText(), "LocalOnly");
  EXPECT_STREQ(NetworkInterfaceName(-2).GetText(), "Direct");
  EXPECT_STREQ(NetworkInterfaceName(-3).GetText(), "");
  // The creation line lists the names of indices 1, 2, ... up to the first
  // without one.
  CTestItemPtr item = MakeItem(false);
  item->StartMultiplexing(true, false);
  std::string expected = "Bonjour hub created, interfaces: ";
  for (int32_t index = 1; !NetworkInterfaceName(index).IsEmpty(); ++index) {
    if (index > 1) expected += ", ";
    expected += NetworkInterfaceName(index).GetText();
  }
  EXPECT_EQ(CountLines(expected), 1u) << mRecorder->Joined();
}

// Owners attach, release and drop items from several threads while the hub
// thread serves them and items ask for their own removal: no item is called
// after its owner's release returned, and every hub ends.
TEST_F(BonjourHubTest, ConcurrentItemsAreNeverCalledAfterTheirRelease) {
  std::atomic<int32_t> lateCalls{0};
  constexpr int32_t kThreads = 4;
  constexpr int32_t kRounds = 25;
  CTestLatch start(kThreads);
  std::vector<std::thread> owners;
  for (int32_t t = 0; t < kThreads; ++t) {
    owners.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int32_t round = 0; round < kRounds; ++round) {
        const bool ownThread = (round + t) % 5 == 0;
        CTestItemPtr item(new CTestItem(mLogger, ownThread, &lateCalls));
        const uint8_t answers[3] = {kBonjourItemKeep, kBonjourItemRemove,
                                    kBonjourItemRemoveAndRelease};
        item->mAnswer = answers[(round + t) % 3];
        item->StartMultiplexing(true, false);
        WaitUntil([&] { return item->mCalls >= 1; });
        item->OwnerRelease();
      }
    });
  }
  for (auto& owner : owners) owner.join();
  EXPECT_EQ(lateCalls.load(), 0);
}

}  // namespace

namespace {

// The wake code is recorded, not thrown; every other code is thrown; and a
// wake never replaces a code already pending (the stop code would be lost
// and an abort would wait forever for the thread).
TEST(BonjourSessionAgent, WakesAreFlagsAndNeverHideAPendingCode) {
  CCountedPtr<CNetworkBonjourSessionAgent> agent(new CNetworkBonjourSessionAgent);
  agent->Wake();
  EXPECT_EQ(agent->GetPendingAbortCode(), kBonjourWakeCode);
  EXPECT_NO_THROW(agent->CheckAbort());
  EXPECT_TRUE(agent->TakeWakeFlag());
  EXPECT_FALSE(agent->TakeWakeFlag());

  agent->Abort(kStopCode);
  agent->Wake();
  EXPECT_EQ(agent->GetPendingAbortCode(), kStopCode);
  EXPECT_THROW(agent->CheckAbort(), int);
  EXPECT_FALSE(agent->TakeWakeFlag());
}

}  // namespace

namespace {

// An item that is still inside its call-backs (here: held in MarkDetached)
// when its owner releases it: the release waits for the serving thread to
// leave the item, although the item was already marked detached.
class CSlowDetachItem : public CTestItem {
 public:
  using CTestItem::CTestItem;
  void MarkDetached() override {
    CTestItem::MarkDetached();
    mInside.Open();
    mLeave.Wait();
    std::lock_guard<std::mutex> lock(mEventMutex);
    mEvents.push_back("left");
  }
  void Record(const char* event) {
    std::lock_guard<std::mutex> lock(mEventMutex);
    mEvents.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mEventMutex);
    return mEvents;
  }

  CTestGate mInside;
  CTestGate mLeave;

 private:
  std::mutex mEventMutex;
  std::vector<std::string> mEvents;
};

TEST(BonjourItemRelease, WaitsForTheServingThreadToLeaveTheItem) {
  CCountedPtr<CRelayLogger> logger(new CRecordingLogger);
  // Another holder keeps the hub: dropping this item's reference does not
  // wait for the thread.
  CTestItemPtr other(new CTestItem(logger, false));
  other->StartMultiplexing(true, false);
  CCountedPtr<CSlowDetachItem> item(new CSlowDetachItem(logger, false));
  item->mAnswer = kBonjourItemRemove;
  item->StartMultiplexing(true, false);
  ASSERT_TRUE(item->mInside.Wait());
  EXPECT_FALSE(item->IsAttached());
  std::atomic<bool> released{false};
  std::thread owner([&] {
    item->OwnerRelease();
    item->Record("released");
    released = true;
  });
  // A release that did not wait would be over long before this.
  for (int32_t i = 0; i < 50 && !released; ++i) MxSleep(10 * 1000 * 1000);
  item->mLeave.Open();
  owner.join();
  EXPECT_EQ(item->Events(), (std::vector<std::string>{"left", "released"}));
  other->OwnerRelease();
  EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
}

}  // namespace
