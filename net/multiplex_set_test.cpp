#include "net/multiplex_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/tasks/control_agent.h"
#include "base/testing/test_sync.h"
#include "net/multiplex_unblocker.h"
#include "net/net_socket_results.h"
#include "sockets/core/socket_result.h"

namespace {

// A descriptor for bookkeeping only (never waited on): handle n, not owned.
CAbstractIODescriptorPtr Fake(SocketHandle n) {
  return CAbstractIODescriptorPtr(new CWindowsSocketDescriptor(n, false));
}

struct CEntryView {
  bool wantRead, wantWrite;
  void* context;
};

CEntryView ViewOf(CAbstractMultiplexSet& set, int32_t index) {
  CEntryView view{};
  set.GetEntry(index, &view.wantRead, &view.wantWrite, &view.context);
  return view;
}

// Counts the hook calls.
class CHookedSet : public CSelectMultiplexSet {
 public:
  void EntryAttached(CAbstractMultiplexDescriptor* entry) override {
    EXPECT_EQ(entry->tag, CAbstractMultiplexDescriptor::kTag);
    ++attached;
  }
  void EntryDetached(CAbstractMultiplexDescriptor*) override { ++detached; }
  int32_t attached = 0;
  int32_t detached = 0;
};

TEST(MultiplexSetTest, EntriesAreAddedFoundChangedAndRemovedInOrder) {
  CCountedPtr<CHookedSet> set(new CHookedSet);
  int contextA = 0;
  int contextB = 0;
  auto a = Fake(101);
  auto b = Fake(102);
  auto c = Fake(103);
  EXPECT_EQ(set->Add(nullptr, true, false), -1);
  EXPECT_EQ(set->Add(a, true, false, &contextA), 0);
  EXPECT_EQ(set->Add(b, false, true, &contextB), 1);
  EXPECT_EQ(set->Add(c, true, true, &contextA), 2);
  EXPECT_EQ(set->GetCount(), 3);
  EXPECT_EQ(set->attached, 3);
  EXPECT_EQ(set->IndexOf(b.Get()), 1);
  EXPECT_EQ(set->IndexOf(Fake(104).Get()), -1);

  // Adding again changes the wants and the context, not the place.
  EXPECT_EQ(set->Add(b, true, false, nullptr), 1);
  EXPECT_EQ(set->attached, 3);
  CEntryView view = ViewOf(*set, 1);
  EXPECT_TRUE(view.wantRead);
  EXPECT_FALSE(view.wantWrite);
  EXPECT_EQ(view.context, nullptr);

  // Out of range: null and every out cleared.
  bool wantRead = true, wantWrite = true, readyRead = true, readyWrite = true;
  void* context = &contextA;
  EXPECT_EQ(set->GetEntry(3, &wantRead, &wantWrite, &context, &readyRead, &readyWrite), nullptr);
  EXPECT_FALSE(wantRead || wantWrite || readyRead || readyWrite);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(set->GetEntry(-1), nullptr);
  EXPECT_EQ(set->GetEntry(2).Get(), c.Get());

  // AddInterest refuses a direction already wanted and adds the others.
  EXPECT_EQ(set->AddInterest(a, true, false), -1);
  EXPECT_FALSE(ViewOf(*set, 0).wantWrite);
  EXPECT_EQ(set->AddInterest(a, false, true), 0);
  EXPECT_TRUE(ViewOf(*set, 0).wantRead);
  EXPECT_TRUE(ViewOf(*set, 0).wantWrite);
  auto d = Fake(104);
  EXPECT_EQ(set->AddInterest(d, false, true), 3);
  EXPECT_EQ(ViewOf(*set, 3).context, nullptr);

  // Removal keeps the order of the others.
  EXPECT_TRUE(set->Remove(b.Get()));
  EXPECT_FALSE(set->Remove(b.Get()));
  EXPECT_EQ(set->detached, 1);
  EXPECT_EQ(set->IndexOf(c.Get()), 1);
  EXPECT_EQ(set->IndexOf(d.Get()), 2);
  EXPECT_TRUE(set->RemoveByContext(&contextA));  // a and c
  EXPECT_FALSE(set->RemoveByContext(&contextA));
  EXPECT_EQ(set->GetCount(), 1);
  EXPECT_EQ(set->IndexOf(d.Get()), 0);
  set->Add(a, true, false);
  set->Clear();
  EXPECT_EQ(set->GetCount(), 0);
  EXPECT_EQ(set->detached, set->attached);
  EXPECT_EQ(a->GetReferenceCount(), 1);  // the set let go of its references
}

TEST(MultiplexSetTest, ForEachReadyRemovesRewantsAndReplacesEntries) {
  CCountedPtr<CHookedSet> set(new CHookedSet);
  auto a = Fake(201);
  auto b = Fake(202);
  auto c = Fake(203);
  auto replacement = Fake(299);
  set->Add(a, true, true);
  set->Add(b, true, true);
  set->Add(c, true, true);
  struct Step {
    uint8_t answer;
    bool replace;
  };
  // Not ready (no wait yet): every entry takes part only when nothing is needed.
  int32_t calls = 0;
  set->ForEachReady([](void* data, CAbstractIODescriptorPtr&, bool, bool, void*) -> uint8_t {
    ++*static_cast<int32_t*>(data);
    return 0;
  }, &calls, true, false);
  EXPECT_EQ(calls, 0);

  struct Walk {
    CAbstractIODescriptorPtr replacement;
    std::vector<SocketHandle> seen;
  } walk{replacement, {}};
  set->ForEachReady(
      [](void* data, CAbstractIODescriptorPtr& descriptor, bool, bool, void*) -> uint8_t {
        auto* w = static_cast<Walk*>(data);
        const SocketHandle socket =
            static_cast<CWindowsSocketDescriptor*>(descriptor.Get())->GetSocket();
        w->seen.push_back(socket);
        if (socket == 201) return 0x14;  // remove
        if (socket == 202) return 0x11;  // want read only
        descriptor = w->replacement;     // 203: replaced
        return 0;
      },
      &walk, false, false);
  EXPECT_EQ(walk.seen, (std::vector<SocketHandle>{201, 202, 203}));
  ASSERT_EQ(set->GetCount(), 2);
  EXPECT_EQ(set->IndexOf(a.Get()), -1);
  EXPECT_TRUE(ViewOf(*set, 0).wantRead);
  EXPECT_FALSE(ViewOf(*set, 0).wantWrite);
  EXPECT_EQ(set->GetEntry(1).Get(), replacement.Get());
  EXPECT_EQ(set->IndexOf(c.Get()), -1);
  EXPECT_EQ(set->attached, 4);  // three added, one replacement
  EXPECT_EQ(set->detached, 2);  // one removed, one replaced
}

// Reads one pending byte from a non-blocking socket, polling generously.
bool ReadOne(const CWindowsSocketDescriptorPtr& from) {
  for (int32_t attempt = 0; attempt < 200000; ++attempt) {
    char byte;
    if (SocketRecv(from->GetSocket(), &byte, 1) == 1) return true;
  }
  return false;
}

class MultiplexWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    mStore = GetMultiplexUnblockerStore();
    ASSERT_NE(mStore, nullptr);
    mUnblocker = TakeMultiplexUnblocker();
    ASSERT_NE(mUnblocker, nullptr);
    mSet = mUnblocker->GetSet();
  }
  int32_t WaitFor(const UlqTimeout<0>& deadline, const CAbstractControlAgentPtr& agent = nullptr) {
    return mSet->Wait(mUnblocker, deadline, agent, CMultiplexChoice::Keep(),
                      CMultiplexChoice::Keep());
  }
  static UlqTimeout<0> Generous() { return UlqTimeout<0>::FromNow(kGenerousNs); }

  CCountedPtr<CMultiplexUnblockerStore> mStore;
  CMultiplexUnblockerPtr mUnblocker;
  CSelectMultiplexSet* mSet = nullptr;
};

TEST_F(MultiplexWaitTest, ReportsReadAndWriteReadiness) {
  CWindowsSocketPair pair(-1, kSocketTypeStream);
  auto neverValid = Fake(kInvalidSocketHandle);
  mSet->Add(neverValid, true, true);  // skipped: never ready
  mSet->Add(pair.receiving, true, false);
  mSet->Add(pair.sending, false, false);

  // Nothing to read and nothing wanted elsewhere: the deadline passes.
  EXPECT_EQ(WaitFor(UlqTimeout<0>::Expired()), kSocketTimedOut);

  // A writable socket is ready at once; the out bytes show every entry.
  uint8_t readyRead[3] = {9, 9, 9};
  uint8_t readyWrite[3] = {9, 9, 9};
  const uint8_t writeWants[3] = {0, 0, 1};
  EXPECT_EQ(mSet->Wait(mUnblocker, Generous(), nullptr, CMultiplexChoice::Keep(),
                       CMultiplexChoice::PerEntry(writeWants), readyRead, readyWrite),
            2);
  EXPECT_EQ(std::vector<uint8_t>(readyRead, readyRead + 3), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(readyWrite, readyWrite + 3), (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_TRUE(mSet->IsReady(pair.sending.Get(), false, true));
  EXPECT_FALSE(mSet->IsReady(pair.sending.Get(), true, false));

  // Data makes the receiving end readable; write wants are switched off.
  const char byte = 'x';
  ASSERT_EQ(SocketSend(pair.sending->GetSocket(), &byte, 1), 1);
  EXPECT_EQ(mSet->Wait(mUnblocker, Generous(), nullptr, CMultiplexChoice::Keep(),
                       CMultiplexChoice::None()),
            1);
  EXPECT_TRUE(mSet->IsReadyAt(1, true, false));
  EXPECT_FALSE(mSet->IsReadyAt(2, false, true));
  EXPECT_FALSE(mSet->IsReadyAt(0, true, true));
  EXPECT_FALSE(ViewOf(*mSet, 2).wantWrite);
  ASSERT_TRUE(ReadOne(pair.receiving));

  // Nothing left: a short deadline passes (waits are retried while select
  // gives up early, as callers do).
  int32_t result;
  do {
    result = WaitFor(UlqTimeout<0>::FromNow(20 * 1000 * 1000));
  } while (result == kSockTimeoutNotReachedErr);
  EXPECT_EQ(result, kSocketTimedOut);
}

TEST_F(MultiplexWaitTest, AnotherThreadWakesABlockedWait) {
  std::atomic<int32_t> result{0};
  std::thread waiter([&] { result = WaitFor(UlqTimeout<0>::Forever()); });
  EXPECT_TRUE(mSet->SendWake());
  waiter.join();
  EXPECT_EQ(result.load(), kSocketUnblocked);
  // The byte stays until somebody reads it back.
  EXPECT_TRUE(WaitUntil([&] { return mSet->ReceiveWake(); }));
  EXPECT_FALSE(mSet->ReceiveWake());
}

TEST_F(MultiplexWaitTest, AnAbortWakesTheWaitThroughTheUnblocker) {
  CControlAgentPtr agent(new CControlAgent);
  CWindowsSocketPair pair(-1, kSocketTypeStream);
  mSet->Add(pair.receiving, true, false);
  std::atomic<int32_t> thrown{0};
  std::thread waiter([&] {
    try {
      WaitFor(UlqTimeout<0>::Forever(), agent);
    } catch (int code) {
      thrown = code;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return mUnblocker->GetState() == CMultiplexUnblocker::kBlocking; }));
  agent->Abort(kStopCode);
  agent->Abort(kStopCode);  // a second abort sends nothing more
  waiter.join();
  EXPECT_EQ(thrown.load(), kStopCode);
  EXPECT_EQ(mUnblocker->GetState(), CMultiplexUnblocker::kIdle);
  EXPECT_EQ(mUnblocker->GetPending(), 0);
  EXPECT_EQ(agent->GetAttachedUnblocker(), nullptr);
  // No wake byte is left behind: the next wait does not end early.
  EXPECT_FALSE(mSet->ReceiveWake());
  EXPECT_EQ(WaitFor(UlqTimeout<0>::Expired(), CControlAgentPtr(new CControlAgent)),
            kSocketTimedOut);
}

TEST_F(MultiplexWaitTest, ADescriptorThatIsNotASocketRaisesOne) {
  mSet->Add(CPOSIXFileDescriptor::Wrap(0), true, false);
  try {
    WaitFor(UlqTimeout<0>::Expired());
    ADD_FAILURE() << "the wait took a file descriptor";
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
}

TEST_F(MultiplexWaitTest, PooledUnblockersComeBackEmpty) {
  CMultiplexUnblocker* first = mUnblocker.Get();
  mSet->Add(Fake(301), true, false);
  EXPECT_FALSE(first->CanKeep());
  mUnblocker.Clear();
  EXPECT_GE(mStore->GetPooledCount(), 1);
  CMultiplexUnblockerPtr again = TakeMultiplexUnblocker();
  EXPECT_EQ(again.Get(), first);
  EXPECT_EQ(again->GetSet()->GetCount(), 0);
  // A second one in use at the same time is another unblocker.
  CMultiplexUnblockerPtr other = TakeMultiplexUnblocker();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other.Get(), first);
  EXPECT_NE(other->GetSet(), again->GetSet());
}

}  // namespace
