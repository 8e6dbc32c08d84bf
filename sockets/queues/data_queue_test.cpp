#include "sockets/queues/data_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks/cancelable_operation.h"
#include "base/testing/test_sync.h"
#include "sockets/testing/test_sockets.h"

namespace {

using socket_test::CodeThrownBy;
using socket_test::Int32Traits;

// A buffer of `frames` int32 frames whose first frame is its id.
CDataBufferPtr Item(int32_t id, int64_t frames = 1) {
  CDataBufferPtr item(new CDataBuffer(Int32Traits(), frames));
  std::memcpy(item->GetData().data, &id, sizeof(id));
  return item;
}

int32_t IdOf(const CDataBufferPtr& item) {
  if (item == nullptr) return -1;
  int32_t id;
  std::memcpy(&id, item->GetData().data, sizeof(id));
  return id;
}

// The queue with its ring, waiters and fill-state calls in view, and a head
// action that tests can choose.
class CProbeQueue : public CDataQueue {
 public:
  explicit CProbeQueue(int32_t capacity, bool keepUsage = false,
                       const CRecycledCountedObjectStorePtr& store = nullptr)
      : CDataQueue(Int32Traits(), capacity, keepUsage, nullptr, store, "probe") {}

  struct Ring {
    int32_t head, tail, capacity;
    bool operator==(const Ring&) const = default;
  };
  Ring GetRing() {
    CControlAgentLock lock(GetAgent());
    return Ring{GetHeadSlotLocked(), GetTailSlotLocked(), GetCapacity()};
  }
  int32_t IdInSlot(int32_t slot) {
    CControlAgentLock lock(GetAgent());
    return IdOf(CDataBufferPtr(GetSlotLocked(slot)));
  }
  int32_t GetWaiters() {
    CControlAgentLock lock(GetAgent());
    return GetWaiterCountLocked();
  }

  int32_t GetHeadAction(CDataBufferPtr& head, CDataBuffer* next,
                        CSocketDeadline& deadline) override {
    deadlinesSeen.push_back(deadline.deadline);
    for (int32_t id : dropIds) {
      if (IdOf(head) == id) return kHeadDrop;
    }
    return headAction;
  }
  void FillStateChangedLocked(CControlAgentLock&, bool nonEmpty) override {
    fillStates += nonEmpty ? "+" : "-";
  }

  int32_t headAction = kHeadTake;
  std::vector<int32_t> dropIds;  // items dropped whatever headAction says
  std::vector<int64_t> deadlinesSeen;  // guarded by the queue's lock
  std::string fillStates;              // guarded by the queue's lock
};

UlqResult GetNow(CDataQueue& queue, CDataBufferPtr& item, uint32_t flags = 0) {
  CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                             nullptr, flags);
  return queue.Get(item, request);
}

// ---- The behaviour table: each case is a script of steps on one queue.

enum class Op { Put, PutFront, Get, Mark, Close, StartTaker, Abort, Join, Ring, Slot, Count, Waiters };
// Whose agent a taker's request carries, and whose agent Abort aborts.
enum class AgentKind { None, Queue, Operation, Cancelable };

struct QueueStep {
  Op op;
  int32_t id = -1;  // item id; -1 none
  UlqResult code = kResultSuccess;
  AgentKind agent = AgentKind::None;
  CProbeQueue::Ring ring{};
};

QueueStep Put(int32_t id, UlqResult code = kResultSuccess) { return {Op::Put, id, code}; }
QueueStep PutFront(int32_t id) { return {Op::PutFront, id}; }
QueueStep Get(UlqResult code, int32_t id) { return {Op::Get, id, code}; }
QueueStep Mark() { return {Op::Mark}; }
QueueStep Close() { return {Op::Close}; }
// A taker that waits without limit, with a request carrying the agent.
QueueStep StartTaker(AgentKind agent) { return {Op::StartTaker, -1, 0, agent}; }
// Aborts with kResultAbort: the taker's own agent, or the queue's.
QueueStep Abort(AgentKind agent) { return {Op::Abort, -1, 0, agent}; }
// The taker's result (or the code it threw) and the item it got.
QueueStep Join(UlqResult code, int32_t id) { return {Op::Join, id, code}; }
QueueStep Ring(int32_t head, int32_t tail, int32_t capacity) {
  return {Op::Ring, -1, 0, AgentKind::None, {head, tail, capacity}};
}
QueueStep Slot(int32_t slot, int32_t id) { return {Op::Slot, id, slot}; }
QueueStep Count(int32_t n) { return {Op::Count, n}; }
QueueStep Waiters(int32_t n) { return {Op::Waiters, n}; }

struct QueueCase {
  const char* name;
  int32_t capacity;
  std::vector<QueueStep> steps;
};

void PrintTo(const QueueCase& c, std::ostream* out) { *out << c.name; }

class QueueBehaviour : public testing::TestWithParam<QueueCase> {
 protected:
  ~QueueBehaviour() override {
    if (mTaker.joinable()) {
      mQueue.Close();  // releases a taker left waiting by a failed step
      mTaker.join();
    }
  }

  void StartTaker(AgentKind kind) {
    switch (kind) {
      case AgentKind::None: mTakerAgent = nullptr; break;
      case AgentKind::Queue: mTakerAgent = mQueue.GetAgent(); break;
      case AgentKind::Operation: mTakerAgent = CAbstractControlAgentPtr(new CControlAgent); break;
      case AgentKind::Cancelable:
        mTakerAgent = CAbstractControlAgentPtr(new CCancelableOperationAgent);
        break;
    }
    mTakerDone = false;
    mTaker = std::thread([this] {
      CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr,
                                 CSocketDeadline::Forever(), mTakerAgent, 0);
      UlqResult code = kResultNotSet;
      const int32_t thrown = CodeThrownBy([&] { code = mQueue.Get(mTakerItem, request); });
      mTakerCode = thrown != 0 ? thrown : code;
      mTakerDone = true;
    });
    // The steps that follow act on a taker that is inside its wait.
    ASSERT_TRUE(WaitUntil([&] { return mQueue.GetWaiters() == 1; }));
  }

  void Run(const QueueStep& step) {
    CDataBufferPtr item;
    switch (step.op) {
      case Op::Put: EXPECT_EQ(mQueue.Put(Item(step.id), false), step.code); break;
      case Op::PutFront: EXPECT_EQ(mQueue.Put(Item(step.id), true), step.code); break;
      case Op::Get:
        EXPECT_EQ(GetNow(mQueue, item), step.code);
        EXPECT_EQ(IdOf(item), step.id);
        break;
      case Op::Mark: mQueue.MarkEndOfStream(); break;
      case Op::Close: mQueue.Close(); break;
      case Op::StartTaker: StartTaker(step.agent); break;
      case Op::Abort:
        (step.agent == AgentKind::Queue ? mQueue.GetAgent() : mTakerAgent)->Abort(kResultAbort);
        break;
      case Op::Join:
        ASSERT_TRUE(WaitUntil([&] { return mTakerDone.load(); }));
        mTaker.join();
        EXPECT_EQ(mTakerCode, step.code);
        EXPECT_EQ(IdOf(mTakerItem), step.id);
        mTakerItem.Clear();
        break;
      case Op::Ring: EXPECT_EQ(mQueue.GetRing(), step.ring); break;
      case Op::Slot: EXPECT_EQ(mQueue.IdInSlot(step.code), step.id); break;
      case Op::Count: EXPECT_EQ(mQueue.GetCount(), step.id); break;
      case Op::Waiters: EXPECT_EQ(mQueue.GetWaiters(), step.id); break;
    }
  }

  CProbeQueue mQueue{GetParam().capacity};
  std::thread mTaker;
  CAbstractControlAgentPtr mTakerAgent;
  CDataBufferPtr mTakerItem;
  std::atomic<int32_t> mTakerCode{kResultNotSet};
  std::atomic<bool> mTakerDone{false};
};

TEST_P(QueueBehaviour, FollowsItsScript) {
  const std::vector<QueueStep>& steps = GetParam().steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    Run(steps[i]);
    if (HasFatalFailure()) return;
  }
}

const QueueCase kQueueCases[] = {
    {"FullRingDoublesBeforeStoring", 8,
     {Put(1), Put(2), Put(3), Put(4), Put(5), Put(6), Put(7), Ring(0, 7, 8), Put(8),
      Ring(0, 8, 16), Get(0, 1), Get(0, 2), Get(0, 3), Get(0, 4), Get(0, 5), Get(0, 6), Get(0, 7),
      Get(0, 8), Get(kSocketTimedOut, -1)}},
    // head 3, tail 2 in capacity 8 holding seven items: the part in slots 0
    // and 1 moves behind the old end.
    {"WrappedRingUnwrapsWhenItGrows", 8,
     {Put(1), Put(2), Put(3), Get(0, 1), Get(0, 2), Get(0, 3), Put(4), Put(5), Put(6), Put(7),
      Put(8), Put(9), Put(10), Ring(3, 2, 8), Put(11), Ring(3, 11, 16), Slot(8, 9), Slot(9, 10),
      Slot(10, 11), Get(0, 4), Get(0, 5), Get(0, 6), Get(0, 7), Get(0, 8), Get(0, 9), Get(0, 10),
      Get(0, 11), Count(0)}},
    {"CapacityOneGrowsAtOnce", 1, {Ring(0, 0, 1), Put(1), Ring(0, 1, 2), Put(2), Get(0, 1), Get(0, 2)}},
    {"FrontPutIsTakenFirst", 8, {Put(1), Put(2), PutFront(3), Get(0, 3), Get(0, 1), Get(0, 2)}},
    {"FrontPutOnEmptyQueueIsABackPut", 8, {PutFront(1), Put(2), Get(0, 1), Get(0, 2)}},
    {"FrontPutsWrapBelowSlotZero", 4,
     {PutFront(1), PutFront(2), PutFront(3), Ring(1, 0, 4), PutFront(4), Ring(0, 4, 8),
      Get(0, 4), Get(0, 3), Get(0, 2), Get(0, 1)}},
    {"EndOfStreamHandsOutWhatIsQueued", 8,
     {Put(1), Put(2), Mark(), Get(kSocketEndOfStream, 1), Get(kSocketEndOfStream, 2),
      Get(kSocketEndOfStream, -1), Put(3, kSocketStateError), Mark(), Count(0)}},
    {"EndOfStreamWakesATaker", 8,
     {StartTaker(AgentKind::Operation), Mark(), Join(kSocketEndOfStream, -1), Waiters(0)}},
    {"CloseWhileATakerWaits", 8,
     {StartTaker(AgentKind::None), Close(), Join(kSocketEndOfStream, -1), Count(0), Put(4),
      Get(0, 4)}},
    {"CloseDiscardsAndReopens", 8,
     {Put(1), Put(2), Mark(), Close(), Count(0), Put(3), Get(0, 3), Get(kSocketTimedOut, -1)}},
    {"PutWakesATaker", 8, {StartTaker(AgentKind::Operation), Put(7), Join(0, 7), Count(0)}},
    {"PutWakesATakerOnTheQueueAgent", 8, {StartTaker(AgentKind::Queue), Put(7), Join(0, 7)}},
    // The operation's agent is not the queue's: the abort takes that agent's
    // lock and then the queue's.
    {"AbortWakesABlockedGet", 8,
     {StartTaker(AgentKind::Operation), Abort(AgentKind::Operation), Join(kResultAbort, -1),
      Waiters(0), Put(5), Get(0, 5)}},
    {"AbortOfACancelableOperationWakesABlockedGet", 8,
     {StartTaker(AgentKind::Cancelable), Abort(AgentKind::Cancelable), Join(kResultAbort, -1),
      Waiters(0)}},
    {"AbortOfTheQueueAgentWakesABlockedGet", 8,
     {StartTaker(AgentKind::None), Abort(AgentKind::Queue), Join(kResultAbort, -1), Waiters(0),
      Put(6), Get(0, 6)}},
};

INSTANTIATE_TEST_SUITE_P(Table, QueueBehaviour, testing::ValuesIn(kQueueCases),
                         [](const testing::TestParamInfo<QueueCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Single behaviours

TEST(DataQueue, RefusesMissingItemsAndOtherTraits) {
  CProbeQueue queue(8);
  EXPECT_EQ(queue.Put(nullptr, false), kSocketParameterError);
  CDataBufferPtr bytes(new CDataBuffer(CDataTraits::Raw(1), 4));
  EXPECT_EQ(queue.Put(bytes, false), kSocketParameterError);
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_EQ(queue.fillStates, "");
}

// A put that takes the caller's reference leaves the queue the only holder
// of a queued item, and the caller's untouched when the put fails.
TEST(DataQueue, PutTakenHandsTheReferenceOverOnlyWhenQueued) {
  CDataQueue queue(Int32Traits(), 2, false, nullptr, nullptr, nullptr);
  CDataBufferPtr item = Item(5);
  CDataBuffer* const queued = item.Get();
  ASSERT_EQ(queue.PutTaken(item, false), kResultSuccess);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(queued->GetReferenceCount(), 1);

  CDataBufferPtr other(new CDataBuffer(CDataTraits::Raw(1), 4));
  EXPECT_EQ(queue.PutTaken(other, false), kSocketParameterError);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->GetReferenceCount(), 1);
  queue.MarkEndOfStream();
  CDataBufferPtr late = Item(6);
  EXPECT_EQ(queue.PutTaken(late, false), kSocketStateError);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->GetReferenceCount(), 1);

  CDataBufferPtr taken;
  CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                             nullptr, 0);
  EXPECT_EQ(queue.Get(taken, request), kSocketEndOfStream);
  EXPECT_EQ(taken.Get(), queued);
  EXPECT_EQ(queue.GetCount(), 0);
}

TEST(DataQueue, TellsWhenItFillsAndEmpties) {
  CProbeQueue queue(8);
  CDataBufferPtr item;
  queue.Put(Item(1), false);
  queue.Put(Item(2), false);
  GetNow(queue, item);
  GetNow(queue, item);
  queue.Put(Item(3), true);
  queue.Close();
  queue.Close();  // an empty queue: no change
  EXPECT_EQ(queue.fillStates, "+-+-");
}

TEST(DataQueue, HeadLeftQueuedUntilTheDeadlineTimesOut) {
  CProbeQueue queue(8);
  queue.headAction = CDataQueue::kHeadLeave;
  queue.Put(Item(1), false);
  CDataBufferPtr item;
  EXPECT_EQ(GetNow(queue, item), kSocketTimedOut);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(queue.GetCount(), 1);

  // A deadline that passes during the wait: the head action is asked once
  // more, with the expired deadline, before the call gives up. (On a machine
  // so slow that it has passed before the call, only that last question is
  // asked.)
  queue.deadlinesSeen.clear();
  CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr,
                             CSocketDeadline::FromNowMilliseconds(20), nullptr, 0);
  EXPECT_EQ(queue.Get(item, request), kSocketTimedOut);
  ASSERT_FALSE(queue.deadlinesSeen.empty());
  EXPECT_EQ(queue.deadlinesSeen.back(), kClockNever);
  for (size_t i = 0; i + 1 < queue.deadlinesSeen.size(); ++i) {
    EXPECT_EQ(queue.deadlinesSeen[i], request.deadline.deadline);
  }
  EXPECT_EQ(queue.GetCount(), 1);
}

TEST(DataQueue, DroppedHeadIsReleasedAndTheCallWaits) {
  CProbeQueue queue(8);
  queue.headAction = CDataQueue::kHeadDrop;
  CDataBufferPtr kept = Item(1);
  queue.Put(kept, false);
  queue.Put(Item(2), false);
  CDataBufferPtr item;
  EXPECT_EQ(GetNow(queue, item), kSocketTimedOut);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(queue.GetCount(), 1);
  EXPECT_EQ(kept->GetReferenceCount(), 1);  // the queue let go of it
}

// Once the end of input is marked no put will wake the call again: the items
// behind a dropped one are handed out, each with the end of the stream, until
// the queue is empty, so a reader that stops at its first end of stream gets
// them too.
TEST(DataQueue, DroppedHeadAtTheEndOfInputPassesToTheItemsBehindIt) {
  const struct {
    const char* what;
    std::vector<int32_t> dropped;
    bool markWhileWaiting;  // the taker waits after the drops when the mark comes
    std::vector<int32_t> handedOut;  // ids the Gets return in turn, -1 for none
  } cases[] = {
      {"the head", {1}, false, {2, 3, -1}},
      {"two in a row", {1, 2}, false, {3, -1}},
      {"one in the middle", {2}, false, {1, 3, -1}},
      {"all of them", {1, 2, 3}, false, {-1}},
      // It drops 1 and waits; 2 and 3 come with the mark, and it drops 2.
      {"a taker woken by the end", {1, 2}, true, {3, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CProbeQueue queue(8);
    queue.dropIds = c.dropped;
    CDataBufferPtr item;
    UlqResult first = kResultNotSet;
    std::thread taker;
    struct CJoin {  // a failed step leaves no taker waiting
      std::thread& taker;
      CProbeQueue& queue;
      ~CJoin() {
        if (!taker.joinable()) return;
        queue.Close();
        taker.join();
      }
    } join{taker, queue};
    if (c.markWhileWaiting) {
      queue.Put(Item(1), false);
      taker = std::thread([&] {
        CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                                   nullptr, 0);
        first = queue.Get(item, request);
      });
      // The taker has dropped item 1 and waits for the next put.
      ASSERT_TRUE(WaitUntil([&] { return queue.GetWaiters() == 1; }));
      ASSERT_EQ(queue.GetCount(), 0);
      // Under the queue's lock, so that the taker sees both items only
      // together with the mark (whose signal lets the lock go).
      {
        CControlAgentLock lock(queue.GetAgent());
        queue.Put(Item(2), false);
        queue.Put(Item(3), false);
        queue.MarkEndOfStream(&lock);
      }
      taker.join();
    } else {
      queue.Put(Item(1), false);
      queue.Put(Item(2), false);
      queue.Put(Item(3), false);
      queue.MarkEndOfStream();
      first = GetNow(queue, item);
    }
    std::vector<int32_t> got{IdOf(item)};
    EXPECT_EQ(first, kSocketEndOfStream);
    while (got.back() != -1 && got.size() < 8) {
      EXPECT_EQ(GetNow(queue, item), kSocketEndOfStream);
      got.push_back(IdOf(item));
    }
    EXPECT_EQ(got, c.handedOut);
    EXPECT_EQ(queue.GetCount(), 0);
  }
}

TEST(DataQueue, TimedOutTakerReceivesADependencyThatCompletesAtTheNextSignal) {
  CCountedPtr<CDependencyStore> store(new CDependencyStore(nullptr));
  CProbeQueue queue(8, false, store);
  CDataBufferPtr item;
  CDataSocketRequest first(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                           nullptr, CDataSocketRequest::kAcceptDependency);
  EXPECT_EQ(queue.Get(item, first), kSocketTimedOut);
  ASSERT_NE(first.pendingDependency, nullptr);
  EXPECT_FALSE(first.pendingDependency->IsComplete());

  // A second taker that times out waits on the same dependency.
  CDataSocketRequest second(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                            nullptr, CDataSocketRequest::kAcceptDependency);
  EXPECT_EQ(queue.Get(item, second), kSocketTimedOut);
  EXPECT_EQ(second.pendingDependency.Get(), first.pendingDependency.Get());

  queue.Put(Item(1), false);
  int32_t result = 1;
  ASSERT_TRUE(first.pendingDependency->Wait(CRelativeTimeout(0), &result));
  EXPECT_EQ(result, 0);

  // A fresh dependency completes with the end of the stream.
  GetNow(queue, item);
  CDataSocketRequest third(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                           nullptr, CDataSocketRequest::kAcceptDependency);
  EXPECT_EQ(queue.Get(item, third), kSocketTimedOut);
  ASSERT_NE(third.pendingDependency, nullptr);
  EXPECT_NE(third.pendingDependency.Get(), first.pendingDependency.Get());
  queue.MarkEndOfStream();
  ASSERT_TRUE(third.pendingDependency->Wait(CRelativeTimeout(0), &result));
  EXPECT_EQ(result, kSocketEndOfStream);

  // A request that held a dependency drops it when it asks again.
  EXPECT_EQ(queue.Get(item, third), kSocketEndOfStream);
  EXPECT_EQ(third.pendingDependency, nullptr);
}

TEST(DataQueue, NoDependencyWithoutAStoreOrWithoutTheFlag) {
  CCountedPtr<CDependencyStore> store(new CDependencyStore(nullptr));
  CProbeQueue withStore(8, false, store);
  CProbeQueue without(8);
  CDataBufferPtr item;
  CDataSocketRequest plain(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                           nullptr, 0);
  EXPECT_EQ(withStore.Get(item, plain), kSocketTimedOut);
  EXPECT_EQ(plain.pendingDependency, nullptr);
  CDataSocketRequest asking(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(),
                            nullptr, CDataSocketRequest::kAcceptDependency);
  EXPECT_EQ(without.Get(item, asking), kSocketTimedOut);
  EXPECT_EQ(asking.pendingDependency, nullptr);
}

TEST(DataQueue, AlreadyAbortedTakerThrowsBeforeTakingAnything) {
  CProbeQueue queue(8);
  queue.Put(Item(1), false);
  CAbstractControlAgentPtr agent(new CControlAgent);
  agent->Abort(kResultAbort);
  CDataBufferPtr item = Item(9);
  CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                             agent, 0);
  EXPECT_EQ(CodeThrownBy([&] { queue.Get(item, request); }), kResultAbort);
  EXPECT_EQ(item, nullptr);  // what the out pointer held is released first
  EXPECT_EQ(queue.GetCount(), 1);
}

TEST(DataQueue, KeepsLengthAndUsageTotals) {
  CProbeQueue counting(8, true);
  CProbeQueue plain(8, false);
  CDataBufferPtr a = Item(1, 3);
  CDataBufferPtr b = Item(2, 5);
  for (CProbeQueue* queue : {&counting, &plain}) {
    queue->Put(a, false);
    queue->Put(b, false);
    EXPECT_EQ(queue->GetQueuedLength(), 8);
  }
  const int64_t items = a->GetResourceUsage(kResourceMainMemoryBytes, nullptr) +
                        b->GetResourceUsage(kResourceMainMemoryBytes, nullptr);
  EXPECT_EQ(counting.GetQueuedUsage(), items);
  EXPECT_EQ(plain.GetQueuedUsage(), 0);
  const int64_t self = static_cast<int64_t>(sizeof(CDataQueue));
  EXPECT_EQ(counting.GetResourceUsage(kResourceMainMemoryBytes, nullptr), self + items);
  EXPECT_EQ(plain.GetResourceUsage(kResourceMainMemoryBytes, nullptr), self + items);
  EXPECT_EQ(plain.GetResourceUsage(kResourceFrameCount, nullptr), 8);
  EXPECT_EQ(plain.GetResourceUsage(0, nullptr), 0);

  CDataBufferPtr item;
  GetNow(counting, item);
  EXPECT_EQ(counting.GetQueuedLength(), 5);
  EXPECT_EQ(counting.GetQueuedUsage(), b->GetResourceUsage(kResourceMainMemoryBytes, nullptr));
  counting.Close();
  EXPECT_EQ(counting.GetQueuedLength(), 0);
  EXPECT_EQ(counting.GetQueuedUsage(), 0);

  CStringBuilder text;
  counting.PrintContents(text);
  EXPECT_STREQ(text.GetText(), "[]");
}

TEST(DataQueue, SharesTheLockOfTheAgentItIsGiven) {
  CAbstractControlAgentPtr agent(new CControlAgent);
  CDataQueue queue(Int32Traits(), 8, false, agent, nullptr, nullptr);
  EXPECT_EQ(queue.GetAgent().Get(), agent.Get());
  // A caller holding the shared lock marks the end through its own record.
  CControlAgentLock lock(agent);
  queue.MarkEndOfStream(&lock);
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_EQ(queue.Put(Item(1), false), kSocketStateError);
}

// Puts and takes enter the lock again when their caller already holds it,
// and leave exactly that entry: the caller keeps its hold, and once it lets
// go another thread finds the lock free.
TEST(DataQueue, PutsAndTakesUnderTheSharedLockTheCallerHolds) {
  CAbstractControlAgentPtr agent(new CControlAgent);
  CDataQueue queue(Int32Traits(), 2, false, agent, nullptr, nullptr);
  MxCriticalSection* section = agent->GetCriticalSection();
  const auto freeForOtherThreads = [section] {
    bool entered = false;
    std::thread other([&] {
      entered = section->TryEnter();
      if (entered) section->Leave();
    });
    other.join();
    return entered;
  };
  {
    CControlAgentLock lock(agent);
    for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(queue.Put(Item(id), false), kResultSuccess);
    for (int32_t id = 1; id <= 3; ++id) {
      CDataBufferPtr item;
      CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr,
                                 CSocketDeadline::Expired(), nullptr, 0);
      ASSERT_EQ(queue.Get(item, request), kResultSuccess);
      EXPECT_EQ(IdOf(item), id);
    }
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(section->depth, 1);
    EXPECT_FALSE(freeForOtherThreads());
  }
  EXPECT_TRUE(freeForOtherThreads());
  ASSERT_EQ(queue.Put(Item(4), false), kResultSuccess);
  EXPECT_EQ(queue.GetCount(), 1);
}

// A queue whose hooks check the record they are given, and whose wait gives
// the lock up once more after the condition wait (as waits that also look at
// other mechanisms do).
class CRecordCheckingQueue : public CDataQueue {
 public:
  explicit CRecordCheckingQueue(const CAbstractControlAgentPtr& agent)
      : CDataQueue(Int32Traits(), 2, false, agent, nullptr, "checking") {}

  bool WaitLocked(CControlAgentLock& lock, const CSocketDeadline& deadline) override {
    Check(lock);
    const bool woken = CDataQueue::WaitLocked(lock, deadline);
    lock.Unlock();
    std::this_thread::yield();
    lock.Lock();
    Check(lock);
    return woken;
  }
  void WakeLocked(CControlAgentLock& lock, bool all, bool yield) override {
    Check(lock);
    CDataQueue::WakeLocked(lock, all, yield);
  }
  void FillStateChangedLocked(CControlAgentLock& lock, bool) override { Check(lock); }

  std::atomic<int32_t> badRecords{0};

 private:
  void Check(CControlAgentLock& lock) {
    if (!IsQueueLock(&lock)) ++badRecords;
  }
};

// Every hook gets a held record of the queue's lock, and a taker woken by a
// put or by an abort leaves the lock as it found it, whichever agent it
// waits with.
TEST(DataQueue, HooksAndWaitsHoldTheQueueLockWhateverTheTakersAgent) {
  enum class Taker { None, Queue, Other };
  for (const Taker kind : {Taker::None, Taker::Queue, Taker::Other}) {
    for (const bool abort : {false, true}) {
      if (abort && kind == Taker::None) continue;
      CAbstractControlAgentPtr queueAgent(new CControlAgent);
      CRecordCheckingQueue queue(queueAgent);
      const CAbstractControlAgentPtr agent = kind == Taker::None    ? nullptr
                                             : kind == Taker::Queue ? queueAgent
                                                                    : CAbstractControlAgentPtr(new CControlAgent);
      std::atomic<int32_t> taken{0};
      std::atomic<bool> aborted{false};
      std::thread taker([&] {
        CDataBufferPtr item;
        CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr,
                                   CSocketDeadline::Forever(), agent, 0);
        try {
          if (queue.Get(item, request) == kResultSuccess) taken = IdOf(item);
        } catch (...) {
          aborted = true;
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (abort) {
        agent->Abort(kResultAbort);
      } else {
        ASSERT_EQ(queue.Put(Item(7), false), kResultSuccess);
      }
      taker.join();
      const int label = static_cast<int>(kind) * 2 + (abort ? 1 : 0);
      EXPECT_EQ(aborted.load(), abort) << label;
      EXPECT_EQ(taken.load(), abort ? 0 : 7) << label;
      // The lock is free again and the queue works on.
      ASSERT_EQ(queue.Put(Item(8), false), kResultSuccess) << label;
      CDataBufferPtr item;
      CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr,
                                 CSocketDeadline::Expired(), nullptr, 0);
      EXPECT_EQ(queue.Get(item, request), kResultSuccess) << label;
      EXPECT_EQ(IdOf(item), 8) << label;
      EXPECT_EQ(queueAgent->GetCriticalSection()->depth, 0) << label;
      EXPECT_EQ(queue.badRecords.load(), 0) << label;
    }
  }
}

// Many producers and takers at once: every item is taken exactly once.
TEST(DataQueue, ProducersAndTakersOnManyThreads) {
  constexpr int32_t kProducers = 4;
  constexpr int32_t kTakers = 4;
  constexpr int32_t kPerProducer = 5000;
  CProbeQueue queue(2);
  std::vector<std::atomic<int32_t>> seen(kProducers * kPerProducer);
  std::atomic<int32_t> taken{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kTakers; ++t) {
    threads.emplace_back([&, t] {
      // Half the takers wait in a section of their own operation's agent.
      CAbstractControlAgentPtr agent(t % 2 == 0 ? new CControlAgent : nullptr);
      for (;;) {
        CDataBufferPtr item;
        CDataSocketRequest request(CFramePointer(), 1, kSeqPosition, nullptr,
                                   CSocketDeadline::Forever(), agent, 0);
        const UlqResult code = queue.Get(item, request);
        if (item != nullptr) {
          seen[IdOf(item)].fetch_add(1);
          taken.fetch_add(1);
        }
        if (code == kSocketEndOfStream) return;
        ASSERT_EQ(code, kResultSuccess);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int32_t i = 0; i < kPerProducer; ++i) {
        ASSERT_EQ(queue.Put(Item(p * kPerProducer + i), i % 7 == 0), kResultSuccess);
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  ASSERT_TRUE(WaitUntil([&] { return queue.GetCount() == 0; }));
  queue.MarkEndOfStream();
  for (std::thread& taker : threads) taker.join();
  EXPECT_EQ(taken.load(), kProducers * kPerProducer);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
  EXPECT_EQ(queue.GetQueuedLength(), 0);
}

}  // namespace
