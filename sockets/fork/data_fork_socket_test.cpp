/*
 * Drives the fork with targets that record their frames, flags, tags and flushes, and checks who
 * received what and which count and result the caller gets. WriteTen sends the values 0 to 9 in
 * most tests, and MakeTarget supplies targets that take everything or stop short. CActingTarget
 * runs a callback inside its own write, which makes list changes in mid-round repeatable on one
 * thread; two further tests change the list from a second thread.
 */
#include "sockets/fork/data_fork_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

// A recording target that runs an action in the middle of its write, before
// it takes the frames.
class CActingTarget : public CRecordingTarget {
 public:
  std::function<void()> action;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (action) {
      // Moved out and cleared before the call, so the action runs for one write and later writes
      // of this target just record.
      std::function<void()> once = std::move(action);
      action = nullptr;
      once();
    }
    return CRecordingTarget::DoWrite(r);
  }
};

// A limit of 0 or more scripts one answer: the first write takes that many frames. Taking 6 of 10
// this way counts as a failure with kSocketIOError; -1 leaves the script empty and the target
// takes everything.
CCountedPtr<CActingTarget> MakeTarget(int64_t limit = -1) {
  CCountedPtr<CActingTarget> target(new CActingTarget());
  if (limit >= 0) target->script.push_back(Answer{limit});
  return target;
}

struct Written {
  int64_t count;
  UlqResult result;
};

// Failures come back in the result instead of being thrown, so that tests can check the count and
// the code together.
Written WriteTen(CDataForkSocket& fork, CSocketDeadline deadline = CSocketDeadline::Forever(),
                 int32_t attachmentKind = R::kAttachNone, void* attachment = nullptr,
                 CSidebandList* sideband = nullptr) {
  std::vector<int32_t> values = ValuesFrom(0, 10);
  R request(FramesOf(values), 10, kSeqPosition, sideband, deadline, nullptr, 0, attachmentKind,
            attachment);
  const int64_t n = fork.Write(request);
  return {n, request.result};
}

// The same empty fork shows both modes. Without blocking, the 10 frames are reported as written
// although nobody took them; with blocking, the 25 ms deadline ends the wait with a count of 0.
TEST(DataForkSocket, WithoutDestinationsSwallowsOrTimesOut) {
  CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(Int32Traits()));
  Written w = WriteTen(*fork);
  EXPECT_EQ(w.count, 10);
  EXPECT_EQ(w.result, kResultSuccess);

  // Blocking: the deadline ends the wait; nothing arrives.
  fork->SetBlockIfNone(true);
  w = WriteTen(*fork, CSocketDeadline::FromNowMilliseconds(25));
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(w.result, kSocketTimedOut);
}

TEST(DataForkSocket, BlockedWriteGoesToADestinationAddedByAnotherThread) {
  CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(Int32Traits(), true));
  CCountedPtr<CActingTarget> target = MakeTarget();
  Written w{};
  std::thread writer([&] { w = WriteTen(*fork); });
  // The writer may or may not have started waiting by now. Both orders must end alike, since
  // DoWrite looks at the count again after each sleep.
  fork->AddDestination(target);
  writer.join();
  EXPECT_EQ(w.count, 10);
  EXPECT_EQ(w.result, kResultSuccess);
  EXPECT_EQ(target->written, ValuesFrom(0, 10));
}

// Destinations that take some of the frames: the first short one ends the
// round with 0x8C000003 and the largest count; those after it see nothing.
TEST(DataForkSocket, FirstFailingDestinationEndsTheRound) {
  struct Case {
    std::vector<int64_t> limits;  // -1 takes all
    std::vector<size_t> writtenSizes;
    int64_t count;
    UlqResult result;
  };
  // In the first row the second target stops at 6, so the loop breaks before the third, yet the
  // count is 10, the larger of 10 and 6. In the second row the very first target fails, which
  // leaves 4.
  const Case cases[] = {
      {{-1, 6, -1}, {10, 6, 0}, 10, kSocketIOError},
      {{4, -1}, {4, 0}, 4, kSocketIOError},
      {{-1, -1, -1}, {10, 10, 10}, 10, kResultSuccess},
  };
  for (const Case& c : cases) {
    CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(Int32Traits()));
    std::vector<CCountedPtr<CActingTarget>> targets;
    for (int64_t limit : c.limits) {
      targets.push_back(MakeTarget(limit));
      fork->AddDestination(targets.back());
    }
    const Written w = WriteTen(*fork);
    EXPECT_EQ(w.count, c.count);
    EXPECT_EQ(w.result, c.result);
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(targets[i]->written.size(), c.writtenSizes[i]) << "destination " << i;
      // Targets behind the failing one have no call to look at.
      if (!targets[i]->calls.empty()) {
        EXPECT_NE(targets[i]->calls[0].flags & R::kSubRequest, 0u);
        // The sub-request must not raise: an exception from a destination would leave DoWrite
        // before the result is merged and the position moved.
        EXPECT_EQ(targets[i]->calls[0].flags & R::kRaiseBits, 0u);
      }
    }
  }
}

// The sub-request itself reports by result, so the exception has to come from the outer request
// once the destination's code has been merged into it. This Write overload raises, unlike the
// request that WriteTen builds.
TEST(DataForkSocket, FailureOfADestinationIsRaisedByTheCallersFlags) {
  CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(Int32Traits()));
  CCountedPtr<CActingTarget> target = MakeTarget();
  target->script.push_back(Answer{0, kSocketStateError});
  fork->AddDestination(target);
  std::vector<int32_t> values = ValuesFrom(0, 10);
  EXPECT_EQ(CodeThrownBy([&] {
              fork->Write(FramesOf(values), 10, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                          nullptr);
            }),
            kSocketStateError);
}

TEST(DataForkSocket, AttachmentNamesTheOneDestination) {
  CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(Int32Traits()));
  std::vector<CCountedPtr<CActingTarget>> targets;
  for (int i = 0; i < 3; ++i) {
    targets.push_back(MakeTarget());
    fork->AddDestination(targets.back());
  }
  // The fork compares the attachment as a CDataPushSocket pointer, so it is converted to that type
  // before it becomes a void pointer; a pointer to the derived class need not have the same
  // address.
  CDataPushSocket* second = targets[1];
  const Written w = WriteTen(*fork, CSocketDeadline::Forever(), R::kAttachForkDestination, second);
  EXPECT_EQ(w.count, 10);
  EXPECT_EQ(targets[0]->written.size(), 0u);
  EXPECT_EQ(targets[1]->written.size(), 10u);
  EXPECT_EQ(targets[2]->written.size(), 0u);
}

// The list changed by a destination in the middle of its own write: every
// destination that remains is written once, a new one in the same round.
TEST(DataForkSocket, DestinationsChangedDuringTheWrite) {
  enum Change { kRemoveSelf, kRemoveEarlier, kRemoveLater, kAddNew };
  struct Case {
    Change change;
    std::vector<size_t> writtenSizes;  // of a, b, c, and the added one
  };
  // The action runs while b is written at index 1. Removing b or a brings c down to index 1, where
  // the fork reads again. Removing c leaves nothing after b, so c stays at 0 frames. The added
  // target lands at index 3 and is reached because the loop asks for the next slot afresh instead
  // of using a count taken at the start.
  const Case cases[] = {
      {kRemoveSelf, {10, 10, 10, 0}},
      {kRemoveEarlier, {10, 10, 10, 0}},
      {kRemoveLater, {10, 10, 0, 0}},
      {kAddNew, {10, 10, 10, 10}},
  };
  for (const Case& c : cases) {
    CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(Int32Traits()));
    CCountedPtr<CActingTarget> a = MakeTarget(), b = MakeTarget(), c3 = MakeTarget(),
                               added = MakeTarget();
    fork->AddDestination(a);
    fork->AddDestination(b);
    fork->AddDestination(c3);
    CDataForkSocket* f = fork;
    switch (c.change) {
      case kRemoveSelf:
        b->action = [&] { f->RemoveDestination(b); };
        break;
      case kRemoveEarlier:
        b->action = [&] { f->RemoveDestinationAt(0); };
        break;
      case kRemoveLater:
        b->action = [&] { f->RemoveDestination(c3); };
        break;
      case kAddNew:
        b->action = [&] { f->AddDestination(added); };
        break;
    }
    const Written w = WriteTen(*fork);
    EXPECT_EQ(w.count, 10);
    EXPECT_EQ(w.result, kResultSuccess);
    const std::vector<size_t> sizes{a->written.size(), b->written.size(), c3->written.size(),
                                    added->written.size()};
    EXPECT_EQ(sizes, c.writtenSizes) << "change " << c.change;
  }
}

// A writer thread and a thread that adds and removes destinations: the list
// is changed while writes run (ThreadSanitizer watches the list).
TEST(DataForkSocket, ListChangedByAnotherThreadWhileWriting) {
  CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(Int32Traits()));
  // Added first and never removed, so it stays at index 0 and has to receive each round exactly
  // once, whatever happens behind it.
  CCountedPtr<CActingTarget> steady = MakeTarget();
  fork->AddDestination(steady);
  constexpr int kWrites = 2000;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    std::vector<CCountedPtr<CActingTarget>> extra;
    while (!done.load()) {
      extra.push_back(MakeTarget());
      fork->AddDestination(extra.back());
      // At 21 extras the fork holds 22 slots. The oldest extra is removed by pointer and the
      // newest by index, which exercises both paths, and the same two are dropped from the vector
      // so that it keeps matching the fork. Reading the count and then removing are two separate
      // locked steps; that works here because no other thread changes the list.
      if (extra.size() > 20) {
        fork->RemoveDestination(extra.front());
        fork->RemoveDestinationAt(fork->GetDestinationCount() - 1);
        extra.erase(extra.begin());
        extra.pop_back();
      }
    }
  });
  int64_t total = 0;
  for (int i = 0; i < kWrites; ++i) total += WriteTen(*fork).count;
  // Must come before the join, as the changer loops until it sees the flag.
  done = true;
  changer.join();
  EXPECT_EQ(total, 10 * kWrites);
  EXPECT_EQ(steady->written.size(), static_cast<size_t>(10 * kWrites));
}

TEST(DataForkSocket, NullSlotWaitsUntilTheDeadline) {
  CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(Int32Traits()));
  CCountedPtr<CActingTarget> a = MakeTarget(), b = MakeTarget();
  fork->AddDestination(a);
  fork->AddDestination(b);
  // Storing through the returned reference empties the slot but keeps its place, so the count
  // stays 2 and the write stops to wait there.
  fork->GetDestination(1) = nullptr;
  const Written w = WriteTen(*fork, CSocketDeadline::FromNowMilliseconds(5));
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(w.result, kSocketTimedOut);
  // The first target had its 10 frames before the wait began, although the caller is told 0.
  EXPECT_EQ(a->written.size(), 10u);

  // Out of range: a null holder, also after a caller stored into it.
  fork->GetDestination(5) = b;
  // The store went into the shared out-of-range holder, which is cleared on the next such call, so
  // b does not turn up here.
  EXPECT_EQ(fork->GetDestination(5), nullptr);
  EXPECT_EQ(fork->GetDestination(-1), nullptr);
  EXPECT_EQ(fork->GetDestinationCount(), 2);
}

// Both refusals come before the list is touched, which is why the count is still 0 afterwards.
TEST(DataForkSocket, ForeignTraitsAreRefused) {
  CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(CDataTraits::Raw(2)));
  EXPECT_EQ(CodeThrownBy([&] { fork->AddDestination(MakeTarget()); }), kSocketParameterError);
  EXPECT_EQ(CodeThrownBy([&] { fork->AddDestination(nullptr); }), kSocketParameterError);
  EXPECT_EQ(fork->GetDestinationCount(), 0);
}

class CPlusHundred : public CSidebandTagTransformer {
 public:
  CCountedPtr<CBitstreamTag> TransformTag(const CSidebandEntry& entry) override {
    // The entry has a tag here: the fork does not call the transformer for a null one.
    const int32_t id = TagId(entry.tag);
    return id == 2 ? nullptr : Tag(id + 100);  // tag 2 is kept as it is
  }
};

TEST(DataForkSocket, TransformerGivesEachDestinationItsOwnTags) {
  CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(
      Int32Traits(), false, CCountedPtr<CSidebandTagTransformer>(new CPlusHundred())));
  CCountedPtr<CActingTarget> a = MakeTarget(), b = MakeTarget();
  fork->AddDestination(a);
  fork->AddDestination(b);
  CSidebandList sideband;
  sideband.Insert(Tag(1), 0);
  sideband.Insert(Tag(2), 3, 4);
  sideband.Insert(nullptr, 5);
  WriteTen(*fork, CSocketDeadline::Forever(), R::kAttachNone, nullptr, &sideband);
  // Tag 1 becomes 101, tag 2 stays because the transformer answers null, and the entry without a
  // tag, shown as -1, keeps its position.
  const Entries expected{{0, 101}, {3, 2}, {5, -1}};
  EXPECT_EQ(a->sideband, expected);
  // Had the fork fed the first target's list into the second round, this would show 201 instead of
  // 101.
  EXPECT_EQ(b->sideband, expected);
  // The replacements go into lists of the fork's own, so the caller's tags are as before.
  EXPECT_EQ(EntriesOf(sideband), (Entries{{0, 1}, {3, 2}, {5, -1}}));
}

TEST(DataForkSocket, PositionFlushAndPrint) {
  CCountedPtr<CDataForkSocket> fork(new CDataForkSocket(Int32Traits()));
  CCountedPtr<CActingTarget> a = MakeTarget(), b = MakeTarget(6);
  fork->AddDestination(a);
  fork->AddDestination(b);
  std::vector<int32_t> values = ValuesFrom(0, 10);
  R request(FramesOf(values), 10, 100, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  fork->Write(request);
  // 100 + 10: the target that stopped at 6 ends the round with a failure but does not hold the
  // position back.
  EXPECT_EQ(fork->GetPosition(), 110);  // the largest count
  EXPECT_EQ(b->calls[0].position, 100);
  EXPECT_EQ(fork->Flush(true), kResultSuccess);
  EXPECT_EQ(a->flushes, 1);
  EXPECT_EQ(b->flushes, 1);
  const std::string text = PrintOf(*fork);
  EXPECT_EQ(text.rfind("[DataFork Dests:[[Push ", 0), 0u) << text;
  EXPECT_NE(text.find("], [Push "), std::string::npos) << text;
  EXPECT_NE(text.find("] BlockIfNone:false Pos:110]"), std::string::npos) << text;
}

}  // namespace
