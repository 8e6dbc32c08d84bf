/*
 * Checks that a guard refuses a transfer that re-enters it on the same thread, and that its bits
 * are clear again once the outer transfer ends. Test doubles run a callback from inside a read or
 * write, so the callback's own transfer meets the guard while the outer one still holds it.
 * Callbacks store what they saw in locals, which are checked after the outer call returns. Other
 * tests end a transfer with an exception, or hold two threads inside one guard at once.
 */
#include "sockets/filters/non_reentrant_check_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;
using CPullGuard = TNonReentrantCheckSocket<CDataForwardPullSocket>;
using CPushGuard = TNonReentrantCheckSocket<CDataForwardPushSocket>;
using CPumpGuard = TNonReentrantCheckSocket<CDataForwardPumpSocket>;

// A target that runs a callback from inside its next write.
class CCallbackTarget : public CRecordingTarget {
 public:
  std::function<void()> inside;

 protected:
  // Takes the callback out before running it, so a nested write that reaches this target does not
  // run it again. The explicit null is needed because a moved-from std::function has an
  // unspecified value. The callback runs before the outer frames are recorded, so nested frames
  // that got through would come first in the record.
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::function<void()> f = std::move(inside);
    inside = nullptr;
    if (f) f();
    return CRecordingTarget::DoWrite(r);
  }
};

// A source that runs a callback from inside its next read.
class CCallbackSource : public CRecordingSource {
 public:
  using CRecordingSource::CRecordingSource;
  std::function<void()> inside;

 protected:
  // Same one-shot rule as the target above: the callback is cleared first, then runs while the
  // guard holds its bits and before the source serves the outer read.
  int64_t DoRead(CDataSocketRequest& r) override {
    std::function<void()> f = std::move(inside);
    inside = nullptr;
    if (f) f();
    return CRecordingSource::DoRead(r);
  }
};

// For writes that are expected to pass: checks for success here and leaves only the frame count to
// the caller.
int64_t WriteTo(CDataPushSocket& socket, std::vector<int32_t>& frames) {
  R r(FramesOf(frames), static_cast<int64_t>(frames.size()), kSeqPosition, nullptr,
      CSocketDeadline::Forever(), nullptr, 0);
  const int64_t n = socket.Write(r);
  EXPECT_EQ(r.result, kResultSuccess);
  return n;
}

TEST(NonReentrantCheckSocket, WriteBackIntoTheSameFilterIsRefused) {
  CCountedPtr<CCallbackTarget> target(new CCallbackTarget());
  CCountedPtr<CPushGuard> guard(new CPushGuard(target, 1));
  std::vector<int32_t> frames{1, 2, 3};
  // Start values that no outcome of the inner write expected here produces, so a callback that
  // never ran fails the checks below.
  UlqResult inner = kResultNotSet;
  int64_t innerCount = -1;
  target->inside = [&] {
    std::vector<int32_t> echo{9};
    R r(FramesOf(echo), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    innerCount = guard->Write(r);
    inner = r.result;
  };
  R outer(FramesOf(frames), 3, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(guard->Write(outer), 3);
  EXPECT_EQ(outer.result, kResultSuccess);
  EXPECT_EQ(inner, kSocketReentrancy);
  EXPECT_EQ(innerCount, 0);
  EXPECT_EQ(target->written, frames);  // the refused write moved nothing
  // The bits are clear again: the next write is let in.
  EXPECT_EQ(guard->Write(outer), 3);
  // The guard was built without a check point, so these bits are its own; they are also those of
  // the calling thread alone.
  EXPECT_EQ(guard->GetClaim().GetPoint()->GetThreadBits(), 0u);
}

TEST(NonReentrantCheckSocket, SharedCheckPointGuardsBySection) {
  struct Case {
    uint64_t outerMask;
    uint64_t innerMask;
    // With masks 1 and 2 the inner guard finds 1 & 2 = 0, raises the bits to 3 and drops them back
    // to 1 for the outer guard to clear. With 3 and 2 it finds 3 & 2 = 2: a single shared bit is
    // enough to refuse.
    UlqResult inner;
  } const cases[] = {{1, 2, kResultSuccess}, {1, 1, kSocketReentrancy}, {3, 2, kSocketReentrancy}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.innerMask);
    // A new point for each case, so bits left set by one case cannot change the next.
    CNonReentrantPointPtr point(new CNonReentrantPoint());
    CCountedPtr<CCallbackSource> innerSource(new CCallbackSource(10));
    // The inner guard is a pull and the outer one a push: they meet only through the point,
    // whatever their flavour.
    CCountedPtr<CPullGuard> innerGuard(new CPullGuard(innerSource, c.innerMask, point));
    CCountedPtr<CCallbackTarget> target(new CCallbackTarget());
    CCountedPtr<CPushGuard> outerGuard(new CPushGuard(target, c.outerMask, point));
    UlqResult inner = kResultNotSet;
    target->inside = [&] {
      std::vector<int32_t> frames(2);
      R r(FramesOf(frames), 2, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
      innerGuard->Read(r);
      inner = r.result;
    };
    std::vector<int32_t> frames{1};
    EXPECT_EQ(WriteTo(*outerGuard, frames), 1);
    EXPECT_EQ(inner, c.inner);
    EXPECT_EQ(point->GetThreadBits(), 0u);
  }
}

TEST(NonReentrantCheckSocket, RefusalIsRaisedOnlyWhenTheFlagsAskForIt) {
  CCountedPtr<CCallbackSource> source(new CCallbackSource(10));
  CCountedPtr<CPullGuard> guard(new CPullGuard(source, 4));
  int32_t raised = 0;
  source->inside = [&] {
    std::vector<int32_t> frames(1);
    // The exception is caught inside the callback. If it escaped, it would unwind through the
    // outer read, which has no raise flag and must still deliver its 3 frames.
    raised = CodeThrownBy([&] {
      R r(FramesOf(frames), 1, 0, nullptr, CSocketDeadline::Forever(), nullptr, R::kRaiseFailure);
      guard->Read(r);
    });
  };
  std::vector<int32_t> frames(3);
  R outer(FramesOf(frames), 3, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(guard->Read(outer), 3);
  EXPECT_EQ(raised, kSocketReentrancy);
}

TEST(NonReentrantCheckSocket, ExceptionClearsTheBits) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  source->script = {{0, 1, 77}};  // throws 77
  CCountedPtr<CPullGuard> guard(new CPullGuard(source, 1));
  std::vector<int32_t> frames(3);
  R first(FramesOf(frames), 3, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  // The throw skips EndTransfer, so the bits are cleared through AbortTransfer. Were they left
  // set, the second read on this thread would be refused.
  EXPECT_EQ(CodeThrownBy([&] { guard->Read(first); }), 77);
  R second(FramesOf(frames), 3, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(guard->Read(second), 3);
  EXPECT_EQ(second.result, kResultSuccess);
}

// A target whose writes wait inside until two of them are inside at once.
class CRendezvousTarget : public CDataPushSocket {
 public:
  CRendezvousTarget() : CDataPushSocket(Int32Traits()) {}
  int32_t inside = 0;  // guarded by mutex

 protected:
  // Waiting releases the mutex, which lets the second writer in. The count never goes down, so
  // both writers see 2 however late they wake. If the other writer is refused, the wait gives up
  // after 30 seconds and the test fails on the count instead of hanging.
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::unique_lock<std::mutex> lock(mMutex);
    ++inside;
    mChanged.notify_all();
    mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= 2; });
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
};

TEST(NonReentrantCheckSocket, OneFilterOnTwoThreadsAtOnce) {
  // A guard that shared its bits between threads would refuse the second
  // writer while the first waits inside.
  CCountedPtr<CRendezvousTarget> target(new CRendezvousTarget());
  CCountedPtr<CPushGuard> guard(new CPushGuard(target, 1));
  UlqResult results[2] = {kResultNotSet, kResultNotSet};
  std::vector<std::thread> threads;
  for (int32_t i = 0; i < 2; ++i) {
    // The index is captured by value because the loop goes on changing its own; each thread then
    // writes only its own result.
    threads.emplace_back([&, i] {
      std::vector<int32_t> frames{i};
      R r(FramesOf(frames), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
      guard->Write(r);
      results[i] = r.result;
    });
  }
  for (std::thread& t : threads) t.join();
  // Read without the mutex, which is fine only after both threads are joined.
  EXPECT_EQ(target->inside, 2);
  EXPECT_EQ(results[0], kResultSuccess);
  EXPECT_EQ(results[1], kResultSuccess);
}

TEST(NonReentrantCheckSocket, PumpHoldsItsBitsForTheWholeCall) {
  CCountedPtr<CCallbackSource> source(new CCallbackSource(10));
  // A read that times out with nothing: the pump reads again, and no later
  // pump on this thread is refused.
  source->script = {{0, kSocketTimedOut, 0}};
  CCountedPtr<CCallbackTarget> target(new CCallbackTarget());
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 4, nullptr, false, "pump"));
  CCountedPtr<CPumpGuard> guard(new CPumpGuard(pump, 1));
  R first(CFramePointer(), 6, 0, nullptr, CSocketDeadline::FromNowMilliseconds(60000), nullptr, 0);
  // The empty read moves no frames, so the 6 come from later reads in chunks of at most 4.
  EXPECT_EQ(guard->Pump(first, 0), 6);
  EXPECT_EQ(first.result, kResultSuccess);

  // Pumping again through the guard from inside the pump is refused.
  UlqResult inner = kResultNotSet;
  // Set only now, so that it fires in the first write of the second pump, when that pump already
  // holds the bit.
  target->inside = [&] {
    R r(CFramePointer(), 2, 6, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    guard->Pump(r, 6);
    inner = r.result;
  };
  R second(CFramePointer(), 4, 6, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(guard->Pump(second, 6), 4);
  EXPECT_EQ(inner, kSocketReentrancy);
  // Frames 0 to 5 come from the first pump and 6 to 9 from the second. An inner pump that got
  // through would have written frames of its own as well.
  EXPECT_EQ(target->written, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(guard->GetClaim().GetPoint()->GetThreadBits(), 0u);
}

TEST(NonReentrantCheckSocket, PumpClearsItsBitsWhenAHookThrows) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  source->script = {{0, 1, 55}};
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 4, nullptr, false, "pump"));
  CCountedPtr<CPumpGuard> guard(new CPumpGuard(pump, 1));
  R first(CFramePointer(), 4, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  // The exception leaves the guard's Pump by unwinding, and the destructor of its local Leave
  // object clears the bit. No transfer hook is involved, so the next pump is let in.
  EXPECT_EQ(CodeThrownBy([&] { guard->Pump(first, 0); }), 55);
  R second(CFramePointer(), 4, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(guard->Pump(second, 0), 4);
}

}  // namespace
