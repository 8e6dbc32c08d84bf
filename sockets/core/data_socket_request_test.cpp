#include "sockets/core/data_socket_request.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

// An agent that records how it was asked to raise, then raises.
class CRecordingAgent : public CControlAgent {
 public:
  void ThrowAbortCode(int32_t code, bool silent) override {
    ++raised;
    lastCode = code;
    lastSilent = silent;
    CControlAgent::ThrowAbortCode(code, silent);
  }
  int32_t raised = 0;
  int32_t lastCode = 0;
  bool lastSilent = true;
};

R TopLevel(int64_t requested, uint32_t flags, CCountedPtr<CAbstractControlAgent> agent = nullptr) {
  return R(CFramePointer(), requested, kSeqPosition, nullptr, CSocketDeadline::Forever(),
           std::move(agent), flags);
}

// ---- Completion rules, from the cases a socket meets

TEST(DataSocketRequest, FinishRules) {
  struct Case {
    const char* name;
    int64_t requested;
    int64_t transferred;
    UlqResult before;  // result held when Finish runs
    uint32_t flags;
    UlqResult after;
    UlqResult raised;  // 0: nothing raised
  };
  const Case cases[] = {
      {"short read", 10, 4, kResultSuccess, 0, kSocketEndOfStream, 0},
      {"short sub-request", 10, 4, kResultSuccess, R::kSubRequest, kSocketIOError, 0},
      {"short with result unset", 10, 4, kResultNotSet, 0, kSocketEndOfStream, 0},
      {"nothing asked", 0, 0, kResultSuccess, 0, kResultSuccess, 0},
      {"negative count", -1, 0, kResultSuccess, 0, kResultSuccess, 0},
      {"complete, result unset", 10, 10, kResultNotSet, 0, kResultSuccess, 0},
      {"failure with frames stays", 10, 4, kSocketParameterError, 0, kSocketParameterError, 0},
      // Which failures are raised.
      {"end of stream, 0x0F", 10, 4, kResultSuccess, 0x0F, kSocketEndOfStream, 0},
      {"end of stream, 0x10", 10, 4, kResultSuccess, 0x10, kSocketEndOfStream, kSocketEndOfStream},
      {"parameter error, 0x0F", 5, 5, kSocketParameterError, 0x0F, kSocketParameterError,
       kSocketParameterError},
      {"time-out, 0x0F", 5, 0, kSocketTimedOut, 0x0F, kSocketTimedOut, 0},
      {"time-out, 0x20", 5, 0, kSocketTimedOut, 0x20, kSocketTimedOut, kSocketTimedOut},
      {"I/O error top-level is an other failure", 5, 0, kSocketIOError, 0x08, kSocketIOError,
       kSocketIOError},
      {"I/O error top-level, 0x10", 5, 0, kSocketIOError, 0x10, kSocketIOError, 0},
      {"sub short, 0x02", 10, 4, kResultSuccess, R::kSubRequest | 0x02, kSocketIOError,
       kSocketIOError},
      {"sub short, 0x3D", 10, 4, kResultSuccess, R::kSubRequest | 0x3D, kSocketIOError, 0},
      {"sub time-out, 0x04", 5, 0, kSocketTimedOut, R::kSubRequest | 0x04, kSocketTimedOut,
       kSocketTimedOut},
      {"sub failure, 0x01", 5, 0, kResultFail, R::kSubRequest | 0x01, kResultFail, kResultFail},
      {"sub failure, 0x3E", 5, 0, kResultFail, R::kSubRequest | 0x3E, kResultFail, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    R r = TopLevel(c.requested, c.flags);
    r.SetResult(c.before, c.transferred);
    int64_t returned = -1;
    EXPECT_EQ(CodeThrownBy([&] { returned = r.Finish(); }), c.raised);
    EXPECT_EQ(r.result, c.after);
    if (c.raised == 0) {
      EXPECT_EQ(returned, c.transferred);
    }
    EXPECT_EQ(r.transferred, c.transferred);
  }
}

TEST(DataSocketRequest, RaiseGoesThroughTheAgentUnlessDirect) {
  CCountedPtr<CRecordingAgent> agent(new CRecordingAgent);
  R r = TopLevel(5, 0x0F, agent);
  r.SetResult(kSocketParameterError, 0);
  EXPECT_EQ(CodeThrownBy([&] { r.Finish(); }), kSocketParameterError);
  EXPECT_EQ(agent->raised, 1);
  EXPECT_EQ(agent->lastCode, kSocketParameterError);
  EXPECT_FALSE(agent->lastSilent);

  R direct = TopLevel(5, 0x0F | R::kRaiseDirect, agent);
  direct.SetResult(kSocketParameterError, 0);
  EXPECT_EQ(CodeThrownBy([&] { direct.Finish(); }), kSocketParameterError);
  EXPECT_EQ(agent->raised, 1);  // thrown without the agent
}

TEST(DataSocketRequest, FailureDuringUnwindingIsOnlyRecorded) {
  struct Completer {
    R* request;
    ~Completer() { request->Complete(kSocketParameterError, 0); }
  };
  R r = TopLevel(5, 0x0F);
  EXPECT_THROW(
      {
        Completer completer{&r};
        throw std::runtime_error("unwinding");
      },
      std::runtime_error);
  EXPECT_EQ(r.result, kSocketParameterError);
}

TEST(DataSocketRequest, SetResultAndMerge) {
  R r = TopLevel(10, 0);
  r.SetResult(kSocketTimedOut, 0);
  EXPECT_EQ(r.SetResult(kResultSuccess, 5), kSocketTimedOut);  // a failure is not replaced by success
  EXPECT_EQ(r.transferred, 5);
  EXPECT_EQ(r.SetResult(kResultSuccess, 6, true), kResultSuccess);  // unless forced

  R s = TopLevel(10, 0);
  s.SetResult(kResultSuccess, 3);
  EXPECT_EQ(s.SetResult(kSocketParameterError, -1), kSocketParameterError);
  EXPECT_EQ(s.transferred, 3);
  EXPECT_EQ(s.SetResult(kSocketStateError, -1), kSocketStateError);  // failures replace failures

  // Merge: count -1 takes the sub-request's; an unset sub result merges as 0.
  R parent = TopLevel(10, 0);
  R sub(parent, CFramePointer(), 4, kCurPosition, nullptr);
  sub.transferred = 4;
  EXPECT_EQ(parent.MergeSubRequest(sub, -1), kResultSuccess);
  EXPECT_EQ(parent.transferred, 4);
  sub.SetResult(kResultFail, 2);
  EXPECT_EQ(parent.MergeSubRequest(sub, 1), kResultFail);
  EXPECT_EQ(parent.transferred, 1);

  // The sub-request's pending dependency is taken when the parent has none.
  CCountedPtr<CAbstractDependency> first(new CDependency);
  CCountedPtr<CAbstractDependency> second(new CDependency);
  sub.pendingDependency = first;
  parent.MergeSubRequest(sub, 0);
  EXPECT_EQ(parent.pendingDependency.Get(), first.Get());
  sub.pendingDependency = second;
  parent.MergeSubRequest(sub, 0);
  EXPECT_EQ(parent.pendingDependency.Get(), first.Get());
}

TEST(DataSocketRequest, DependencySlotAndQueueOption) {
  R plain = TopLevel(1, 0);
  EXPECT_EQ(plain.GetPendingDependencySlot(), nullptr);
  EXPECT_FALSE(plain.HasQueueOption());
  R accepting = TopLevel(1, R::kAcceptDependency | R::kQueueOption);
  EXPECT_EQ(accepting.GetPendingDependencySlot(), &accepting.pendingDependency);
  EXPECT_TRUE(accepting.HasQueueOption());
}

// ---- Parents

TEST(DataSocketRequest, ChildFailureReachesParentOnlyWhenItHasNone) {
  for (const UlqResult held : {kResultSuccess, kResultNotSet, kSocketStateError}) {
    SCOPED_TRACE(held);
    R parent = TopLevel(10, 0);
    parent.result = held;
    R child = TopLevel(5, 0);
    child.parent = &parent;
    child.Complete(kSocketParameterError, 2);
    EXPECT_EQ(parent.result, held == kSocketStateError ? kSocketStateError : kSocketParameterError);
    EXPECT_EQ(parent.transferred, 2);
  }
}

TEST(DataSocketRequest, ChildHandsItsSidebandToTheParentsTarget) {
  CSidebandList parentList;
  parentList.Insert(Tag(1), 2);
  parentList.Insert(Tag(2), 8);
  R parent(CFramePointer(), 10, 0, &parentList, CSocketDeadline::Forever(), nullptr, 0);

  R child = TopLevel(3, 0);
  child.parent = &parent;
  child.ownSideband.Insert(Tag(3), 5);
  child.ownSideband.Insert(Tag(4), 8);
  child.ownSideband.Insert(Tag(5), 1);
  child.Complete(kResultSuccess, 3);
  EXPECT_EQ(EntriesOf(parentList), (Entries{{1, 5}, {2, 1}, {5, 3}, {8, 2}, {8, 4}}));
  EXPECT_TRUE(child.ownSideband.IsEmpty());
  EXPECT_EQ(parent.transferred, 3);

  // A sub-request keeps its entries; the parent still counts its frames.
  R sub = TopLevel(1, R::kSubRequest);
  sub.parent = &parent;
  sub.ownSideband.Insert(Tag(6), 0);
  sub.Complete(kResultSuccess, 1);
  EXPECT_EQ(parentList.GetCount(), 5);
  EXPECT_EQ(sub.ownSideband.GetCount(), 1);
  EXPECT_EQ(parent.transferred, 4);

  // A parent whose target is the child's own list: nothing moves.
  R selfParent(CFramePointer(), 1, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  R child2 = TopLevel(1, 0);
  child2.parent = &selfParent;
  selfParent.sidebandTarget = &child2.ownSideband;
  child2.ownSideband.Insert(Tag(7), 0);
  child2.Complete(kResultSuccess, 1);
  EXPECT_EQ(EntriesOf(child2.ownSideband), (Entries{{0, 7}}));
}

// ---- Sub-request construction

TEST(DataSocketRequest, SubRequestInheritsWhatItIsNotGiven) {
  CCountedPtr<CAbstractControlAgent> agent(new CControlAgent);
  CSidebandList callerList;
  R parent(CFramePointer(), 40, 100, &callerList, CSocketDeadline(12345), agent,
           0x3F | R::kAcceptDependency | R::kQueueOption | R::kSubRequest);
  parent.ownSideband.Insert(Tag(1), 7);

  R sub(parent, CFramePointer(), kSeqPosition, kCurPosition, nullptr);
  EXPECT_EQ(sub.position, 100);
  EXPECT_EQ(sub.requested, 40);
  EXPECT_EQ(sub.deadline.deadline, 12345);
  EXPECT_EQ(sub.agent.Get(), agent.Get());
  EXPECT_EQ(sub.flags, R::kAcceptDependency | R::kQueueOption);
  EXPECT_EQ(sub.parent, nullptr);
  EXPECT_EQ(sub.result, kResultNotSet);
  EXPECT_EQ(sub.sidebandTarget, &sub.ownSideband);
  EXPECT_TRUE(sub.ownSideband.IsEmpty());

  CCountedPtr<CAbstractControlAgent> other(new CControlAgent);
  R given(parent, CFramePointer(), 5, 3, &callerList, 999, other);
  EXPECT_EQ(given.position, 3);
  EXPECT_EQ(given.requested, 5);
  EXPECT_EQ(given.deadline.deadline, 999);
  EXPECT_EQ(given.agent.Get(), other.Get());
  EXPECT_EQ(given.sidebandTarget, &callerList);

  R marker(parent, CFramePointer(), 5, kCurPosition, R::ParentSidebandTarget());
  EXPECT_EQ(marker.sidebandTarget, &callerList);

  R copying(parent, CFramePointer(), 5, kCurPosition, &parent.ownSideband);
  EXPECT_EQ(copying.sidebandTarget, &copying.ownSideband);
  EXPECT_EQ(EntriesOf(copying.ownSideband), (Entries{{7, 1}}));
  EXPECT_EQ(parent.ownSideband.GetCount(), 1);

  // A parent still at kCurPosition leaves the sub-request sequential.
  R unresolved(CFramePointer(), 1, kCurPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  R fromUnresolved(unresolved, CFramePointer(), 1, kCurPosition, nullptr);
  EXPECT_EQ(fromUnresolved.position, kSeqPosition);
}

// Sub-requests use the parent's agent without counting it, as records made
// with a lent agent do; an agent given to a sub-request, or one that a
// renewal brings, is counted and let go with the record.
// A miscount shows as a count that does not come back (or an early free
// under the sanitizers).
TEST(DataSocketRequest, SubRequestsBorrowTheParentsAgent) {
  CCountedPtr<CAbstractControlAgent> agent(new CControlAgent);
  CCountedPtr<CAbstractControlAgent> other(new CControlAgent);
  const int32_t alone = agent->GetReferenceCount();
  {
    R parent = TopLevel(8, 0, agent);
    const int32_t held = agent->GetReferenceCount();
    EXPECT_EQ(held, alone + 1);
    {
      R sub(parent, CFramePointer(), kSeqPosition, kCurPosition, nullptr);
      R nested(sub, CFramePointer(), kSeqPosition, kCurPosition, nullptr);
      EXPECT_EQ(nested.agent.Get(), agent.Get());
      EXPECT_EQ(agent->GetReferenceCount(), held);

      // A socket that overwrites a borrowed agent gives up the borrowing.
      R scribbled(sub, CFramePointer(), kSeqPosition, kCurPosition, nullptr);
      scribbled.agent = nullptr;
      EXPECT_EQ(agent->GetReferenceCount(), held);
      scribbled.agent = other;
      EXPECT_EQ(other->GetReferenceCount(), alone + 1);
      scribbled.agent = agent;
      EXPECT_EQ(agent->GetReferenceCount(), held + 1);
      EXPECT_EQ(other->GetReferenceCount(), alone);
      scribbled.agent.Clear();

      // Renewed over the same parent: still borrowed. With another agent:
      // that one is counted, the borrowed one left as it was.
      CSidebandList list;
      sub.RenewSubRequest(parent, CFramePointer(), 4, &list);
      EXPECT_EQ(agent->GetReferenceCount(), held);
      sub.Renew(CFramePointer(), 4, kSeqPosition, &list, CSocketDeadline::Forever(), other, 0);
      EXPECT_EQ(sub.agent.Get(), other.Get());
      EXPECT_EQ(agent->GetReferenceCount(), held);
      EXPECT_EQ(other->GetReferenceCount(), alone + 1);
      sub.Renew(CFramePointer(), 4, kSeqPosition, &list, CSocketDeadline::Forever(), agent, 0);
      EXPECT_EQ(agent->GetReferenceCount(), held + 1);
      EXPECT_EQ(other->GetReferenceCount(), alone);

      R given(parent, CFramePointer(), 5, kCurPosition, nullptr, 0, other);
      EXPECT_EQ(other->GetReferenceCount(), alone + 1);
    }
    EXPECT_EQ(agent->GetReferenceCount(), held);
    EXPECT_EQ(other->GetReferenceCount(), alone);

    // A lent agent is held as a borrowed one, by the record and by its
    // sub-requests.
    {
      R lent(CFramePointer(), 8, kSeqPosition, nullptr, CSocketDeadline::Forever(), R::CAgentLoan(agent), 0);
      R sub(lent, CFramePointer(), kSeqPosition, kCurPosition, nullptr);
      EXPECT_EQ(sub.agent.Get(), agent.Get());
      EXPECT_EQ(agent->GetReferenceCount(), held);
      lent.Renew(CFramePointer(), 4, kSeqPosition, &lent.ownSideband, CSocketDeadline::Forever(), other, 0);
      EXPECT_EQ(other->GetReferenceCount(), alone + 1);
    }
    EXPECT_EQ(agent->GetReferenceCount(), held);
    EXPECT_EQ(other->GetReferenceCount(), alone);

    // A parent without an agent gives none.
    R bare = TopLevel(8, 0);
    R sub(bare, CFramePointer(), kSeqPosition, kCurPosition, nullptr);
    EXPECT_EQ(sub.agent.Get(), nullptr);
  }
  EXPECT_EQ(agent->GetReferenceCount(), alone);
}

}  // namespace
