#include "base/objects/static_singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"

namespace {

std::atomic<int32_t> gMade{0};
std::atomic<int32_t> gDestroyed{0};

class CProbeSingleton : public virtual CCountedObject {
 public:
  explicit CProbeSingleton(int32_t value) : mValue(value) { gMade.fetch_add(1); }
  ~CProbeSingleton() override { gDestroyed.fetch_add(1); }
  int32_t mValue;
};

class CFailingSingleton : public virtual CCountedObject {
 public:
  CFailingSingleton() { throw static_cast<int>(0x80004005); }
};

TEST(StaticSingletonTest, LivesWhileHeldAndIsMadeAgainAfterTheLastRelease) {
  using Singleton = TStaticSingleton<CProbeSingleton>;
  const int32_t made = gMade.load();
  const int32_t destroyed = gDestroyed.load();
  {
    CCountedPtr<CProbeSingleton> a = Singleton::Get(7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mValue, 7);
    EXPECT_EQ(Singleton::State(), 2);
    CCountedPtr<CProbeSingleton> b = Singleton::Get(99);  // already alive: args unused
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(b->mValue, 7);
    EXPECT_EQ(Singleton::State(), 3);
    EXPECT_EQ(a->GetReferenceCount(), 2);
    EXPECT_EQ(gMade.load(), made + 1);
  }
  EXPECT_EQ(Singleton::State(), 0);
  EXPECT_EQ(gDestroyed.load(), destroyed + 1);
  CCountedPtr<CProbeSingleton> c = Singleton::Get(3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mValue, 3);
  EXPECT_EQ(gMade.load(), made + 2);
}

TEST(StaticSingletonTest, AFailedConstructionGivesNullAndLeavesTheWordFree) {
  using Singleton = TStaticSingleton<CFailingSingleton>;
  EXPECT_EQ(Singleton::Get(), nullptr);
  EXPECT_EQ(Singleton::State(), 0);
  EXPECT_EQ(Singleton::Get(), nullptr);
}

TEST(StaticSingletonTest, ThreadsTakingAndDroppingItAgreeOnOneObjectAtATime) {
  using Singleton = TStaticSingleton<CProbeSingleton>;
  const int32_t madeBefore = gMade.load();
  const int32_t destroyedBefore = gDestroyed.load();
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int32_t i = 0; i < 2000; ++i) {
        CCountedPtr<CProbeSingleton> p = Singleton::Get(1);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->mValue, 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Singleton::State(), 0);
  EXPECT_EQ(gMade.load() - madeBefore, gDestroyed.load() - destroyedBefore);
}

// A policy that lets a test hold the maker between the object's construction
// and its publication, and tells it when a thread found the word busy.
std::atomic<int32_t> gPauses{0};
std::atomic<bool> gPublicationDue{false};
std::atomic<bool> gSawWaiter{false};
struct CHeldMaker {
  static void Pause() {
    gPauses.fetch_add(1);
    std::this_thread::yield();
  }
  static void Made() {
    const int32_t pauses = gPauses.load();
    gPublicationDue.store(true);
    // Without the wait in AddRef the other thread never pauses: this fails
    // after the deadline, with its reference counted into the busy word.
    gSawWaiter.store(WaitUntil([&] { return gPauses.load() > pauses; }));
  }
};

// Hands itself out while it is made (as an object that registers itself
// somewhere would).
std::atomic<CCountedObject*> gPublished{nullptr};
class CPublishedWhileMade : public virtual CCountedObject {
 public:
  CPublishedWhileMade() { gPublished.store(this); }
};

TEST(StaticSingletonTest, AnAddRefWhileTheObjectIsNotYetPublishedWaitsForIt) {
  using Singleton = TStaticSingleton<CPublishedWhileMade, CHeldMaker>;
  int32_t stateAfterAddRef = -1;
  std::thread other([&] {
    while (!gPublicationDue.load()) std::this_thread::yield();
    CCountedObject* object = gPublished.load();
    object->AddRef();
    stateAfterAddRef = Singleton::State();
    object->Release();
  });
  CCountedPtr<CPublishedWhileMade> made = Singleton::Get();
  other.join();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(gSawWaiter.load());
  EXPECT_GE(stateAfterAddRef, 3);  // counted on the live object, beside ours
  EXPECT_EQ(Singleton::State(), 2);
  made.Clear();
  EXPECT_EQ(Singleton::State(), 0);
}

class CPooled : public CRecycledCountedObject {
 public:
  explicit CPooled(const CRecycledCountedObjectStorePtr& store) : CRecycledCountedObject(store) {}
};

TEST(StaticSingletonTest, TheSingletonStoreReusesPooledObjectsWhileItIsHeld) {
  using Store = TSingletonRecycledCountedObjectStore<CPooled>;
  CCountedPtr<Store> store = Store::Get();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Store::Get().Get(), store.Get());
  CCountedPtr<CPooled> first = store->Take(true);
  ASSERT_NE(first, nullptr);
  CPooled* address = first.Get();
  first.Clear();
  EXPECT_EQ(store->GetPooledCount(), 1);
  CCountedPtr<CPooled> again = store->Take(true);
  EXPECT_EQ(again.Get(), address);
  again.Clear();
  store.Clear();
  EXPECT_EQ(TStaticSingleton<Store>::State(), 0);
}

}  // namespace
