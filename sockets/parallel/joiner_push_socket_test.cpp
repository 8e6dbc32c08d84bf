#include "sockets/parallel/joiner_push_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

// Writes values first, first + 1, ... into the joiner at position first, as
// the pipeline of one run would, with a tag of id first at the first frame.
int64_t WriteRun(CDataJoinerPushSocket& joiner, int32_t first, int32_t n) {
  std::vector<int32_t> values(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = first + i;
  CSidebandList sideband;
  sideband.Insert(Tag(first), first);
  R r(FramesOf(values), n, first, &sideband, CSocketDeadline::Forever(), nullptr, 0);
  joiner.Write(r);
  return r.result;
}

// A joiner over a recording target, and the runs driven by hand.
struct JoinerRig {
  explicit JoinerRig(uint32_t emitPoint, uint32_t orderMode) {
    spec.EmitPoint = emitPoint;
    spec.OrderMode = orderMode;
    joiner = MakeJoinerPushSocket(target, spec);
  }
  // n fragments in submission order.
  std::vector<CJoinerOutputFragmentPtr> Submit(int32_t n) {
    std::vector<CJoinerOutputFragmentPtr> fragments(static_cast<size_t>(n));
    for (auto& fragment : fragments) fragment = joiner->NewFragment();
    return fragments;
  }
  // Runs fragment on this thread: begin, write n frames from first, end.
  void Run(CJoinerOutputFragmentPtr& fragment, int32_t first, int32_t n, int32_t result = 0) {
    ASSERT_EQ(joiner->BeginFragment(fragment), kResultSuccess);
    if (n > 0) {
      EXPECT_EQ(WriteRun(*joiner, first, n), kResultSuccess);
    }
    joiner->EndFragment(fragment, result);
    EXPECT_EQ(fragment, nullptr);  // the joiner took the reference
  }

  CCountedPtr<CRecordingTarget> target{new CRecordingTarget};
  CJoinerSpec spec;
  CCountedPtr<CDataJoinerPushSocket> joiner;
};

TEST(Joiner, OrderedRunsComeOutInSubmissionOrderWhateverOrderTheyEnd) {
  for (const uint32_t mode : {0u, CJoinerSpec::kOrdered, CJoinerSpec::kOrderedSerialized}) {
    SCOPED_TRACE(mode);
    JoinerRig rig(CJoinerSpec::kEmitOnEnd, mode);
    CJoinerOutputFragmentPtr a = rig.joiner->NewFragment();
    CJoinerOutputFragmentPtr b = rig.joiner->NewFragment();
    CJoinerOutputFragmentPtr c = rig.joiner->NewFragment();
    EXPECT_EQ(a->GetPredecessor(), nullptr);  // the first fragment has none
    EXPECT_EQ(b->GetPredecessor().Get(), a->GetDependency());
    EXPECT_EQ(c->GetPredecessor().Get(), b->GetDependency());

    rig.Run(c, 5, 2);
    EXPECT_TRUE(rig.target->written.empty());  // B has not been written
    rig.Run(a, 0, 3);
    EXPECT_EQ(rig.target->written, (std::vector<int32_t>{0, 1, 2}));
    // B's end writes B and then C, which waited for it.
    rig.Run(b, 3, 2);
    EXPECT_EQ(rig.target->written, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(rig.target->sideband, (Entries{{0, 0}, {3, 3}, {5, 5}}));
    ASSERT_EQ(rig.target->calls.size(), 3u);
    EXPECT_EQ(rig.target->calls[2].position, 5);  // output positions run on from 0
  }
}

TEST(Joiner, UnorderedRunsComeOutAsTheyEnd) {
  for (const uint32_t mode : {CJoinerSpec::kUnordered, CJoinerSpec::kUnorderedSerialized}) {
    SCOPED_TRACE(mode);
    JoinerRig rig(CJoinerSpec::kEmitOnEnd, mode);
    auto runs = rig.Submit(3);
    rig.Run(runs[2], 20, 1);
    rig.Run(runs[0], 0, 1);
    rig.Run(runs[1], 10, 1);
    EXPECT_EQ(rig.target->written, (std::vector<int32_t>{20, 0, 10}));
  }
}

TEST(Joiner, EmitPointsOtherThanTheEnd) {
  // Submission: everything the order allows, ended runs in one call.
  {
    JoinerRig rig(CJoinerSpec::kEmitOnSubmit, CJoinerSpec::kOrderedSerialized);
    auto runs = rig.Submit(3);
    rig.Run(runs[1], 1, 1);
    rig.Run(runs[2], 2, 1);
    rig.joiner->EmitOnSubmit();
    EXPECT_TRUE(rig.target->written.empty());
    rig.Run(runs[0], 0, 1);
    rig.joiner->EmitOnPoll();  // not this joiner's point
    EXPECT_TRUE(rig.target->written.empty());
    rig.joiner->EmitOnSubmit();
    EXPECT_EQ(rig.target->written, (std::vector<int32_t>{0, 1, 2}));
  }
  // Polling, unordered: in the order the runs ended.
  {
    JoinerRig rig(CJoinerSpec::kEmitOnPoll, CJoinerSpec::kUnordered);
    auto runs = rig.Submit(3);
    rig.Run(runs[1], 1, 1);
    rig.Run(runs[2], 2, 1);
    rig.Run(runs[0], 0, 1);
    rig.joiner->EmitOnSubmit();
    EXPECT_TRUE(rig.target->written.empty());
    rig.joiner->EmitOnPoll();
    EXPECT_EQ(rig.target->written, (std::vector<int32_t>{1, 2, 0}));
  }
  // Any other point: never.
  {
    JoinerRig rig(7, CJoinerSpec::kOrdered);
    CJoinerOutputFragmentPtr a = rig.joiner->NewFragment();
    rig.Run(a, 0, 1);
    rig.joiner->EmitOnPoll();
    rig.joiner->EmitOnSubmit();
    EXPECT_TRUE(rig.target->written.empty());
  }
}

// Keeps the number of buffers of every write it takes.
class CBufferCountSink : public CDataPushSocket {
 public:
  CBufferCountSink() : CDataPushSocket(MakeDataBufferTraits<CDataBuffer>()) {}
  std::vector<int64_t> writes;
  UlqResult failure = kResultSuccess;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    writes.push_back(r.requested);
    return r.Complete(failure, failure == kResultSuccess ? r.requested : 0);
  }
};

TEST(Joiner, EmptyAndNeverBegunRunsKeepTheirPlace) {
  CCountedPtr<CBufferCountSink> output(new CBufferCountSink);
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CJoinerSpec spec;
  CCountedPtr<CDataJoinerPushSocket> joiner(new CDataJoinerPushSocket(Int32Traits(), target, spec, output));
  CJoinerOutputFragmentPtr a = joiner->NewFragment();
  CJoinerOutputFragmentPtr b = joiner->NewFragment();
  CJoinerOutputFragmentPtr c = joiner->NewFragment();
  CJoinerOutputFragmentPtr d = joiner->NewFragment();

  // B's run failed before it began; D's wrote nothing.
  joiner->EndFragment(b, kResultPointer);
  ASSERT_EQ(joiner->BeginFragment(d), kResultSuccess);
  joiner->EndFragment(d, kResultSuccess);
  ASSERT_EQ(joiner->BeginFragment(c), kResultSuccess);
  EXPECT_EQ(WriteRun(*joiner, 0, 2), kResultSuccess);
  EXPECT_EQ(WriteRun(*joiner, 2, 2), kResultSuccess);
  joiner->EndFragment(c, kResultSuccess);
  EXPECT_TRUE(output->writes.empty());  // nothing overtakes A

  ASSERT_EQ(joiner->BeginFragment(a), kResultSuccess);
  EXPECT_EQ(WriteRun(*joiner, 0, 1), kResultSuccess);
  joiner->EndFragment(a, kResultSuccess);
  // A (1 buffer), B (written as nothing), C (2 buffers), D (nothing).
  EXPECT_EQ(output->writes, (std::vector<int64_t>{1, 0, 2, 0}));
  EXPECT_TRUE(target->written.empty());  // the given output replaced the debufferizer
}

TEST(Joiner, RefusalsOutsideARun) {
  JoinerRig rig(CJoinerSpec::kEmitOnEnd, CJoinerSpec::kOrderedSerialized);
  EXPECT_EQ(WriteRun(*rig.joiner, 0, 2), kResultUnexpected);  // no run on this thread
  CJoinerOutputFragmentPtr none;
  EXPECT_EQ(rig.joiner->BeginFragment(none), kResultFail);
  CJoinerOutputFragmentPtr a = rig.joiner->NewFragment();
  CJoinerOutputFragmentPtr b = rig.joiner->NewFragment();
  ASSERT_EQ(rig.joiner->BeginFragment(a), kResultSuccess);
  EXPECT_EQ(rig.joiner->BeginFragment(b), kResultFail);  // a run inside a run
  // Ending the refused fragment leaves the running one in place.
  rig.joiner->EndFragment(b, kResultFail);
  EXPECT_EQ(WriteRun(*rig.joiner, 0, 2), kResultSuccess);
  rig.joiner->EndFragment(a, kResultSuccess);
  EXPECT_EQ(rig.target->written, (std::vector<int32_t>{0, 1}));
  rig.joiner->EndFragment(none, kResultSuccess);  // nothing happens
  EXPECT_EQ(MakeJoinerPushSocket(nullptr, rig.spec), nullptr);
}

TEST(Joiner, FragmentsGrowAndKeepTheirStorageWhenReused) {
  JoinerRig rig(CJoinerSpec::kEmitOnPoll, CJoinerSpec::kOrderedSerialized);
  CJoinerOutputFragmentPtr a = rig.joiner->NewFragment();
  EXPECT_EQ(a->GetCapacity(), 1);
  CJoinerOutputFragment* const raw = a.Get();
  ASSERT_EQ(rig.joiner->BeginFragment(a), kResultSuccess);
  for (int32_t i = 0; i < 17; ++i) EXPECT_EQ(WriteRun(*rig.joiner, i, 1), kResultSuccess);
  EXPECT_EQ(a->GetCount(), 17);
  EXPECT_EQ(a->GetCapacity(), 32);
  CDependencyPtr first(a->GetDependency());
  rig.joiner->EndFragment(a, kResultSuccess);
  EXPECT_FALSE(first->IsComplete());
  rig.joiner->EmitOnPoll();
  EXPECT_EQ(rig.target->written.size(), 17u);
  EXPECT_TRUE(first->IsComplete());  // written and recycled

  CJoinerOutputFragmentPtr again = rig.joiner->NewFragment();
  EXPECT_EQ(again.Get(), raw);
  EXPECT_EQ(again->GetCapacity(), 32);
  EXPECT_EQ(again->GetCount(), 0);
  EXPECT_NE(again->GetDependency(), first.Get());
  EXPECT_EQ(again->GetPredecessor(), first);
}

TEST(Joiner, RunResultsAreRecordedOnTheDependency) {
  JoinerRig rig(CJoinerSpec::kEmitOnEnd, CJoinerSpec::kOrderedSerialized);
  CJoinerOutputFragmentPtr a = rig.joiner->NewFragment();
  CJoinerOutputFragmentPtr b = rig.joiner->NewFragment();
  CDependencyPtr failed(a->GetDependency());
  CDependencyPtr fine(b->GetDependency());
  rig.Run(a, 0, 1, kResultFail);
  rig.Run(b, 1, 1, 5);  // a positive result counts as success
  int32_t result = 1;
  ASSERT_TRUE(failed->Wait(CRelativeTimeout(0), &result));
  EXPECT_EQ(result, kResultFail);
  ASSERT_TRUE(fine->Wait(CRelativeTimeout(0), &result));
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(rig.target->written, (std::vector<int32_t>{0, 1}));  // a failed run is written too
}

TEST(Joiner, TheSemaphoreCountsEndedRuns) {
  MxSemaphore ended;
  ASSERT_TRUE(ended.Create());
  JoinerRig rig(CJoinerSpec::kEmitOnPoll, CJoinerSpec::kOrdered);
  CJoinerSpec spec = rig.spec;
  spec.Semaphore = &ended;
  CCountedPtr<CDataJoinerPushSocket> joiner = MakeJoinerPushSocket(rig.target, spec);
  CJoinerOutputFragmentPtr a = joiner->NewFragment();
  CJoinerOutputFragmentPtr b = joiner->NewFragment();
  joiner->EndFragment(b, kResultFail);
  joiner->EndFragment(a, kResultSuccess);
  EXPECT_TRUE(ended.Wait(0));
  EXPECT_TRUE(ended.Wait(0));
  EXPECT_FALSE(ended.Wait(0));
  joiner = nullptr;
  ended.Close();
}

TEST(Joiner, AFailingOutputIsRaisedToWhoeverEmits) {
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  target->script = {{0, kResultFail}};
  CJoinerSpec spec;
  CCountedPtr<CDataJoinerPushSocket> joiner = MakeJoinerPushSocket(target, spec);
  CJoinerOutputFragmentPtr a = joiner->NewFragment();
  CJoinerOutputFragmentPtr b = joiner->NewFragment();
  ASSERT_EQ(joiner->BeginFragment(a), kResultSuccess);
  EXPECT_EQ(WriteRun(*joiner, 0, 2), kResultSuccess);
  EXPECT_EQ(CodeThrownBy([&] { joiner->EndFragment(a, kResultSuccess); }), kResultFail);
  // The failed fragment is gone; the next one is written.
  ASSERT_EQ(joiner->BeginFragment(b), kResultSuccess);
  EXPECT_EQ(WriteRun(*joiner, 2, 1), kResultSuccess);
  joiner->EndFragment(b, kResultSuccess);
  EXPECT_EQ(target->written, (std::vector<int32_t>{2}));
}

TEST(Joiner, DestroyedWithEndedFragmentsReleasesThemUnwritten) {
  const int32_t liveBefore = GetLiveRecycledObjectCount();
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  {
    CJoinerSpec spec;
    spec.EmitPoint = CJoinerSpec::kEmitOnPoll;
    CCountedPtr<CDataJoinerPushSocket> joiner = MakeJoinerPushSocket(target, spec);
    for (int32_t i = 0; i < 3; ++i) {
      CJoinerOutputFragmentPtr fragment = joiner->NewFragment();
      ASSERT_EQ(joiner->BeginFragment(fragment), kResultSuccess);
      EXPECT_EQ(WriteRun(*joiner, i, 1), kResultSuccess);
      joiner->EndFragment(fragment, kResultSuccess);
    }
    EXPECT_GT(GetLiveRecycledObjectCount(), liveBefore);
  }
  // The ended fragments did not keep the joiner, and through it the target,
  // alive.
  EXPECT_TRUE(target->written.empty());
  EXPECT_EQ(target->GetReferenceCount(), 1);
  EXPECT_EQ(GetLiveRecycledObjectCount(), liveBefore);
}

TEST(Joiner, RunsOnManyThreadsComeOutInOrder) {
  for (const uint32_t mode : {CJoinerSpec::kOrdered, CJoinerSpec::kOrderedSerialized}) {
    SCOPED_TRACE(mode);
    JoinerRig rig(CJoinerSpec::kEmitOnEnd, mode);
    constexpr int32_t kRuns = 400;
    std::vector<CJoinerOutputFragmentPtr> fragments = rig.Submit(kRuns);
    // Four threads each run every fourth fragment, from the back.
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int32_t i = kRuns - 1 - t; i >= 0; i -= 4) {
          rig.Run(fragments[static_cast<size_t>(i)], 2 * i, 2);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<int32_t> expected(2 * kRuns);
    for (int32_t i = 0; i < 2 * kRuns; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(rig.target->written, expected);
  }
}

}  // namespace
