#include "sockets/core/data_pump_socket.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "base/tasks/control_agent.h"
#include "base/tasks/task.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;
using CHookedPump = TRecordingHooks<CDataForwardPumpSocket>;
using Counts = std::vector<int64_t>;

Counts RequestedOf(const std::vector<Call>& calls) {
  Counts out;
  for (const Call& c : calls) out.push_back(c.requested);
  return out;
}

R PumpRequest(int64_t count, int64_t position,
              CSocketDeadline deadline = CSocketDeadline::Forever()) {
  return R(CFramePointer(), count, position, nullptr, deadline, nullptr, 0);
}

TEST(DataPumpSocket, Cases) {
  struct Case {
    const char* name;
    int64_t sourceSize;
    bool knownLength;
    std::vector<Answer> sourceScript;
    bool withTarget;
    std::vector<Answer> targetScript;
    int64_t hookLimit;  // -2: no hook socket; else the hook's ProcessTransfer limit
    int64_t count;
    int64_t position;
    int64_t maxChunk;
    bool deadlinePassed;
    // Expected:
    int64_t returned;
    UlqResult result;
    Counts reads;
    Counts writes;
    std::vector<int32_t> written;
    int64_t buffered;
    int32_t flushes;
  };
  const Answer timeout{0, kSocketTimedOut};
  const std::vector<Case> cases = {
      {"chunked", 100, true, {}, true, {}, -2, 25, 0, 10, false,
       25, kResultSuccess, {10, 10, 5}, {10, 10, 5}, ValuesBetween(0, 25), 0, 1},
      {"bounded by the source's length", 40, true, {}, true, {}, -2, 25, 30, 10, false,
       10, kSocketEndOfStream, {10}, {10}, ValuesBetween(30, 40), 0, 1},
      {"nothing left at the position", 40, true, {}, true, {}, -2, 25, 40, 10, false,
       0, kSocketEndOfStream, {}, {}, {}, 0, 0},
      {"short source", 3, false, {}, true, {}, -2, 10, 0, 10, false,
       3, kSocketEndOfStream, {10}, {3}, ValuesBetween(0, 3), 0, 1},
      {"source delivers part", 100, true, {{4, kSocketPartial}}, true, {}, -2, 10, 0, 10, false,
       10, kResultSuccess, {10, 6}, {4, 6}, ValuesBetween(0, 10), 0, 1},
      {"time-out goes on", 100, true, {timeout, timeout}, true, {}, -2, 10, 0, 5, false,
       10, kResultSuccess, {5, 5, 5, 5}, {5, 5}, ValuesBetween(0, 10), 0, 1},
      {"time-out after the deadline ends", 100, true, {timeout}, true, {}, -2, 10, 0, 5, true,
       0, kSocketTimedOut, {5}, {}, {}, 0, 1},
      {"source failure", 100, true, {{2, kSocketParameterError}}, true, {}, -2, 10, 0, 5, false,
       2, kSocketParameterError, {5}, {2}, ValuesBetween(0, 2), 0, 1},
      {"target takes part", 100, true, {}, true, {{4, kResultSuccess}}, -2, 10, 0, 10, false,
       4, kSocketStateError, {10}, {10}, ValuesBetween(0, 4), 6, 1},
      {"target fails", 100, true, {}, true, {{1, kResultFail}}, -2, 10, 0, 10, false,
       1, kResultFail, {10}, {10}, ValuesBetween(0, 1), 9, 0},
      {"no target", 100, true, {}, false, {}, -2, 25, 0, 10, false,
       25, kResultSuccess, {10, 10, 5}, {}, {}, 0, 0},
      {"all of a known length", 30, true, {}, true, {}, -2, -1, 0, 10, false,
       30, kResultSuccess, {10, 10, 10}, {10, 10, 10}, ValuesBetween(0, 30), 0, 1},
      {"all of an unknown length", 23, false, {}, true, {}, -2, -1, kSeqPosition, 10, false,
       23, kSocketEndOfStream, {10, 10, 10}, {10, 10, 3}, ValuesBetween(0, 23), 0, 1},
      {"count 0", 100, true, {}, true, {}, -2, 0, 0, 10, false,
       0, kResultSuccess, {}, {}, {}, 0, 0},
      {"max chunk below 1 counts as 1", 100, true, {}, true, {}, -2, 3, 0, 0, false,
       3, kResultSuccess, {1, 1, 1}, {1, 1, 1}, ValuesBetween(0, 3), 0, 1},
      {"hook passes every frame", 100, true, {}, true, {}, -1, 10, 0, 5, false,
       10, kResultSuccess, {5, 5}, {5, 5}, ValuesBetween(0, 10), 0, 1},
      {"hook processes part", 100, true, {}, true, {}, 2, 5, 0, 5, false,
       5, kResultSuccess, {5, 3, 1}, {2, 2, 1}, {0, 1, 5, 6, 8}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingSource> source(new CRecordingSource(c.sourceSize, c.knownLength));
    source->script.assign(c.sourceScript.begin(), c.sourceScript.end());
    CCountedPtr<CRecordingTarget> target(c.withTarget ? new CRecordingTarget : nullptr);
    if (target != nullptr) target->script.assign(c.targetScript.begin(), c.targetScript.end());
    CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, c.maxChunk, nullptr, false, "p"));
    CCountedPtr<CHookedPump> hooked;
    if (c.hookLimit != -2) {
      hooked = new CHookedPump(pump);
      hooked->processLimit = c.hookLimit;
    }
    R r = PumpRequest(c.count, c.position,
                      c.deadlinePassed ? CSocketDeadline::Expired() : CSocketDeadline::Forever());
    const int64_t returned = hooked != nullptr ? hooked->Pump(r, 0) : pump->Pump(r, 0);
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.transferred, c.returned);
    EXPECT_EQ(RequestedOf(source->calls), c.reads);
    EXPECT_EQ(pump->GetBufferedCount(), c.buffered);
    if (target != nullptr) {
      EXPECT_EQ(RequestedOf(target->calls), c.writes);
      EXPECT_EQ(target->written, c.written);
      EXPECT_EQ(target->flushes, c.flushes);
    }
  }
}

TEST(DataPumpSocket, RestOfAShortWriteGoesFirstUncounted) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
  source->tags = {{1, 1}, {5, 2}, {9, 3}, {12, 4}};
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  target->script = {{4, kResultSuccess}};
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 10, nullptr, false, nullptr));

  R first = PumpRequest(10, 0);
  EXPECT_EQ(pump->Pump(first, 1000), 4);
  EXPECT_EQ(first.result, kSocketStateError);
  EXPECT_EQ(first.position, 10);
  EXPECT_EQ(pump->GetTargetPosition(), 1004);
  EXPECT_EQ(target->sideband, (Entries{{1001, 1}, {1005, 2}, {1009, 3}}));

  target->sideband.clear();
  R second = PumpRequest(5, kSeqPosition);  // continues where the source is
  EXPECT_EQ(pump->Pump(second, 2000), 5);
  EXPECT_EQ(second.result, kResultSuccess);
  EXPECT_EQ(RequestedOf(target->calls), (Counts{10, 6, 5}));
  EXPECT_EQ(target->calls[1].position, 1004);  // the rest, at the old target position
  EXPECT_EQ(target->calls[2].position, 2000);
  EXPECT_EQ(target->written, ValuesBetween(0, 15));
  // The rest's sideband is cut to its frames, in target positions; the next
  // chunk's starts at the new target position (the source read sequentially
  // counts its position as 0).
  EXPECT_EQ(target->sideband, (Entries{{1005, 2}, {1009, 3}, {2012, 4}}));
}

TEST(DataPumpSocket, SidebandMovesToTargetPositions) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
  source->tags = {{30, 1}, {33, 2}, {38, 3}};
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 4, nullptr, false, nullptr));
  R r = PumpRequest(10, 30);
  EXPECT_EQ(pump->Pump(r, 500), 10);
  EXPECT_EQ(target->sideband, (Entries{{500, 1}, {503, 2}, {508, 3}}));
  EXPECT_EQ(pump->GetTargetPosition(), 510);
  std::vector<int64_t> positions;
  for (const Call& call : target->calls) positions.push_back(call.position);
  EXPECT_EQ(positions, (std::vector<int64_t>{500, 504, 508}));
  for (const Call& call : target->calls) EXPECT_EQ(call.flags, R::kSubRequest);

  // kCurPosition resolves to 0 for a source of known length.
  R current = PumpRequest(2, kCurPosition);
  EXPECT_EQ(pump->Pump(current, kCurPosition), 2);
  EXPECT_EQ(source->calls.back().position, 0);
  EXPECT_EQ(target->calls.back().position, 0);
}

TEST(DataPumpSocket, HookOrderProgressAndAttachment) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(7));
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CRecordingProgress progress;
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 4, nullptr, false, "inner"));
  pump->SetProgress(&progress);
  CCountedPtr<CHookedPump> hooked(new CHookedPump(pump));
  EXPECT_EQ(hooked->GetProgress(), &progress);

  R r(CFramePointer(), 10, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0,
      R::kAttachPumpSource, nullptr);
  EXPECT_EQ(hooked->Pump(r, 0), 7);
  EXPECT_EQ(r.result, kSocketEndOfStream);
  EXPECT_EQ(hooked->Log(), "Begin Input Process:4 End:4 Begin Input Process:3 End:3");
  EXPECT_EQ(progress.iterations, 3);  // the third finds nothing left to move
  EXPECT_EQ(progress.writes, (Counts{4, 3}));
  for (const Call& call : target->calls) {
    EXPECT_EQ(call.attachmentKind, R::kAttachPumpSource);
    EXPECT_EQ(call.attachment, static_cast<CDataPullSocket*>(source.Get()));
  }

  // A refusal at the start of a chunk ends the call.
  hooked->log.clear();
  hooked->beginCode = kSocketParameterError;
  R refused = PumpRequest(5, 0);
  EXPECT_EQ(hooked->Pump(refused, 0), 0);
  EXPECT_EQ(refused.result, kSocketParameterError);
  EXPECT_EQ(hooked->Log(), "Begin");

  // An exception while writing reaches the hook's AbortTransfer.
  hooked->log.clear();
  hooked->beginCode = kResultSuccess;
  target->script = {{-1, 1, kResultFail}};
  R thrown = PumpRequest(5, 0);
  EXPECT_EQ(CodeThrownBy([&] { hooked->Pump(thrown, 0); }), kResultFail);
  EXPECT_EQ(hooked->Log(), "Begin Input Process:4 Abort");

  // Without a target pump.
  hooked->GetTarget() = nullptr;
  R none = PumpRequest(5, 0);
  EXPECT_EQ(hooked->Pump(none, 0), 0);
  EXPECT_EQ(none.result, kSocketStateError);
}

TEST(DataPumpSocket, HookFailureEndsTheCall) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 5, nullptr, false, nullptr));
  CCountedPtr<CHookedPump> hooked(new CHookedPump(pump));
  hooked->processLimit = 2;
  hooked->processCode = kResultFail;
  R r = PumpRequest(10, 0);
  EXPECT_EQ(hooked->Pump(r, 0), 0);
  EXPECT_EQ(r.result, kResultFail);
  EXPECT_TRUE(target->calls.empty());
  EXPECT_EQ(hooked->Log(), "Begin Input Process:5");
}

// What a socket found in its request on entry.
struct Seen {
  UlqResult result;
  int64_t transferred;
  const R* parent;
  int32_t attachmentKind;
  void* attachment;
  uint32_t flags;
  int64_t deadline;
  const CAbstractControlAgent* agent;
  bool targetsOwnList;
  int32_t ownEntries;
  int64_t ownBase;
  const CAbstractDependency* dependency;
  bool operator==(const Seen&) const = default;
};

Seen SeenIn(const R& r) {
  return Seen{r.result, r.transferred, r.parent, r.attachmentKind, r.attachment, r.flags,
              r.deadline.deadline, r.agent.Get(), r.sidebandTarget == &r.ownSideband,
              r.ownSideband.GetCount(), r.ownSideband.GetBasePosition(),
              r.pendingDependency.Get()};
}

// Leaves every field it can behind changed once its transfer is complete,
// as a careless socket might.
void Scribble(R& r) {
  r.ownSideband.Insert(Tag(99), 5);
  r.ownSideband.SetBasePosition(77);
  r.parent = &r;
  r.attachmentKind = R::kAttachNetworkAddress;
  r.attachment = &r;
  r.flags |= R::kRaiseDirect;
  r.deadline = CSocketDeadline::Expired();
  r.agent = nullptr;
  r.sidebandTarget = &r.ownSideband;
}

class CScribblingSource : public CRecordingSource {
 public:
  using CRecordingSource::CRecordingSource;
  std::vector<Seen> seen;
  CCountedPtr<CAbstractDependency> dependency;  // left in the first read's record

 protected:
  int64_t DoRead(R& r) override {
    seen.push_back(SeenIn(r));
    const int64_t n = CRecordingSource::DoRead(r);
    if (seen.size() == 1) r.pendingDependency = dependency;
    Scribble(r);
    return n;
  }
};

class CScribblingTarget : public CRecordingTarget {
 public:
  std::vector<Seen> seen;

 protected:
  int64_t DoWrite(R& r) override {
    seen.push_back(SeenIn(r));
    const int64_t n = CRecordingTarget::DoWrite(r);
    Scribble(r);
    return n;
  }
};

// Every read and write of a chunk starts from a record as new, whatever the
// previous chunk's source or target left in theirs, with or without a hook
// socket; the pump holds no reference to the agent once the call is over.
TEST(DataPumpSocket, EveryChunkStartsFromANewRecord) {
  for (const bool withHook : {false, true}) {
    SCOPED_TRACE(withHook);
    CCountedPtr<CScribblingSource> source(new CScribblingSource(7));
    source->dependency = new CDependency;
    CCountedPtr<CScribblingTarget> target(new CScribblingTarget);
    CRecordingProgress progress;
    CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 3, &progress, false, nullptr));
    CCountedPtr<CHookedPump> hooked(withHook ? new CHookedPump(pump) : nullptr);
    CCountedPtr<CAbstractControlAgent> agent(new CControlAgent);
    const CSocketDeadline deadline = CSocketDeadline::FromNowMilliseconds(600000);
    R r(CFramePointer(), 7, 0, nullptr, deadline, agent, R::kRaiseUsual | R::kQueueOption,
        R::kAttachPumpSource, nullptr);
    const int32_t held = agent->GetReferenceCount();

    EXPECT_EQ(hooked != nullptr ? hooked->Pump(r, 0) : pump->Pump(r, 0), 7);
    EXPECT_EQ(r.result, kResultSuccess);
    EXPECT_EQ(target->written, ValuesBetween(0, 7));
    const Seen read{kResultNotSet, 0, nullptr, R::kAttachNone, nullptr, R::kQueueOption,
                    deadline.deadline, agent.Get(), false, 0, 0, nullptr};
    const Seen write{kResultNotSet, 0, nullptr, R::kAttachPumpSource,
                     static_cast<CDataPullSocket*>(source.Get()), R::kSubRequest,
                     deadline.deadline, agent.Get(), false, 0, 0, nullptr};
    EXPECT_EQ(source->seen, std::vector<Seen>(3, read));
    EXPECT_EQ(target->seen, std::vector<Seen>(3, write));
    EXPECT_EQ(r.pendingDependency, source->dependency);  // taken from the first read
    EXPECT_EQ(agent->GetReferenceCount(), held);
    EXPECT_EQ(progress.iterations, 4);  // the fourth finds nothing left to move
    EXPECT_EQ(progress.writes, (Counts{3, 3, 1}));
  }
}

// Forward sockets at the pump's ends, plain or with hooks: what they do to a
// transfer is done for every chunk, with their targets as they are at that
// chunk. Here the targets change (or go) before the second chunk, from the
// progress object's call that comes before every refill.
class CRetargetingProgress : public CDataSocket::Progress {
 public:
  CRetargetingProgress(CDataForwardPullSocket* pull, CDataForwardPushSocket* push)
      : pull(pull), push(push) {}
  CDataForwardPullSocket* pull;
  CDataForwardPushSocket* push;
  CDataPullSocketPtr nextSource;
  CDataPushSocketPtr nextTarget;
  int32_t iterations = 0;
  void PumpIteration() override {
    if (++iterations != 2) return;
    pull->GetTarget() = nextSource;
    push->GetTarget() = nextTarget;
  }
  void FramesWritten(int64_t) override {}
};

TEST(DataPumpSocket, ForwardSocketsAtItsEndsAreFollowedChunkByChunk) {
  using CHookedPull = TRecordingHooks<CDataForwardPullSocket>;
  using CHookedPush = TRecordingHooks<CDataForwardPushSocket>;
  struct Case {
    const char* name;
    bool hooked;
    bool nextSource;  // false: the pull socket is left without a target
    bool nextTarget;  // false: the push socket is left without a target
    // Expected:
    int64_t returned;
    UlqResult result;
    Counts nextReads;
    std::vector<int32_t> nextWritten;
    int64_t buffered;
  };
  const std::vector<Case> cases = {
      {"plain", false, true, true, 7, kResultSuccess, {3, 1}, ValuesBetween(3, 7), 0},
      {"hooked", true, true, true, 7, kResultSuccess, {3, 1}, ValuesBetween(3, 7), 0},
      {"pull left without a target", false, false, true, 3, kSocketStateError, {}, {}, 0},
      {"push left without a target", false, true, false, 3, kSocketStateError, {3}, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
    CCountedPtr<CRecordingSource> nextSource(new CRecordingSource(100));
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
    CCountedPtr<CRecordingTarget> nextTarget(new CRecordingTarget);
    CCountedPtr<CHookedPull> hookedPull(c.hooked ? new CHookedPull(source) : nullptr);
    CCountedPtr<CHookedPush> hookedPush(c.hooked ? new CHookedPush(target) : nullptr);
    CCountedPtr<CDataForwardPullSocket> pull(
        c.hooked ? hookedPull.Get() : new CDataForwardPullSocket(source));
    CCountedPtr<CDataForwardPushSocket> push(
        c.hooked ? hookedPush.Get() : new CDataForwardPushSocket(target));
    CRetargetingProgress progress(pull.Get(), push.Get());
    if (c.nextSource) progress.nextSource = nextSource;
    if (c.nextTarget) progress.nextTarget = nextTarget;
    CDataPumpSocketPtr pump(new CDataPumpSocket(pull, push, 3, &progress, false, nullptr));
    R r = PumpRequest(7, 0);
    EXPECT_EQ(pump->Pump(r, 0), c.returned);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(RequestedOf(source->calls), Counts{3});
    EXPECT_EQ(target->written, ValuesBetween(0, 3));
    EXPECT_EQ(RequestedOf(nextSource->calls), c.nextReads);
    EXPECT_EQ(nextTarget->written, c.nextWritten);
    EXPECT_EQ(pump->GetBufferedCount(), c.buffered);
    if (c.hooked) {
      const std::string chunks =
          "Begin Input Process:3 End:3 Begin Input Process:3 End:3 Begin Input Process:1 End:1";
      EXPECT_EQ(hookedPull->Log(), chunks);
      EXPECT_EQ(hookedPush->Log(), chunks);
    }
  }
}

// Elements that are counted objects.
class CProbe : public virtual CCountedObject {};
using CProbeOps = CCountedPtrFrameOps<CProbe>;

class CProbeSource : public CDataPullSocket {
 public:
  CProbeSource() : CDataPullSocket(CProbeOps::GetTraits()), probe(new CProbe) {}
  CCountedPtr<CProbe> probe;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    for (int64_t i = 0; i < r.requested; ++i) {
      CFramePointer at = r.frames;
      r.frames.traits.GetOps().SetObject(at.Advance(i), CCountedObjectPtr(probe.Get()));
    }
    return r.Complete(kResultSuccess, r.requested);
  }
};

TEST(DataPumpSocket, ClearAfterWriteDropsTheBuffersReferences) {
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear);
    CCountedPtr<CProbeSource> source(new CProbeSource);
    CCountedPtr<CDataTossSocket> target(new CDataTossSocket(CProbeOps::GetTraits()));
    CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 3, nullptr, clear, nullptr));
    R r = PumpRequest(3, 0);
    EXPECT_EQ(pump->Pump(r, 0), 3);
    EXPECT_EQ(source->probe->GetReferenceCount(), clear ? 1 : 4);
  }
}

// Derived pumps convert every chunk they read (the plain pump leaves the call
// out); a conversion failure ends the call with its code.
class CConvertingPump : public CDataPumpSocket {
 public:
  using CDataPumpSocket::CDataPumpSocket;
  Counts chunks;
  UlqResult failAt = 0;  // the chunk number whose conversion fails (1-based)

  int32_t ProcessIteration(CCountedObject*, const CFramePointer& frames, int64_t count) override {
    chunks.push_back(count);
    auto* values = reinterpret_cast<int32_t*>(frames.data);
    for (int64_t i = 0; i < count; ++i) values[i] += 100;
    return static_cast<int64_t>(chunks.size()) == failAt ? kResultFail : kResultSuccess;
  }
};

TEST(DataPumpSocket, DerivedPumpConvertsEveryChunk) {
  for (const UlqResult failAt : {0, 2}) {
    SCOPED_TRACE(failAt);
    CCountedPtr<CRecordingSource> source(new CRecordingSource(7));
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
    CCountedPtr<CConvertingPump> pump(new CConvertingPump(source, target, 3, nullptr, false, nullptr));
    pump->failAt = failAt;
    R r = PumpRequest(7, 0);
    const int64_t moved = pump->Pump(r, 0);
    if (failAt == 0) {
      EXPECT_EQ(moved, 7);
      EXPECT_EQ(r.result, kResultSuccess);
      EXPECT_EQ(pump->chunks, (Counts{3, 3, 1}));
      EXPECT_EQ(target->written, ValuesBetween(100, 107));
    } else {
      EXPECT_EQ(moved, 3);
      EXPECT_EQ(r.result, kResultFail);
      EXPECT_EQ(pump->chunks, (Counts{3, 3}));
      EXPECT_EQ(target->written, ValuesBetween(100, 103));
    }
  }
}

TEST(DataPumpSocket, Construction) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1));
  CCountedPtr<CDataTossSocket> bytes(new CDataTossSocket(CDataTraits::Raw(1)));
  EXPECT_EQ(CodeThrownBy([&] { CDataPumpSocket pump(source, bytes, 1, nullptr, false, nullptr); }),
            kSocketParameterError);
  EXPECT_EQ(CodeThrownBy([&] { CDataPumpSocket pump(nullptr, bytes, 1, nullptr, false, nullptr); }),
            kResultPointer);
  EXPECT_EQ(CodeThrownBy([] { CDataForwardPumpSocket pump(nullptr); }), kResultPointer);

  CDataPumpSocketPtr pump(new CDataPumpSocket(source, nullptr, 0, nullptr, true, "name"));
  EXPECT_EQ(pump->GetMaxChunk(), 1);
  EXPECT_STREQ(pump->GetName().GetText(), "name");
  CCountedPtr<CDataForwardPumpSocket> forward(new CDataForwardPumpSocket(pump));
  EXPECT_TRUE(forward->GetClearAfterWrite());
  EXPECT_STREQ(forward->GetName().GetText(), "");
  const std::string text = PrintOf(*forward);
  EXPECT_EQ(text.rfind("[ForwardPump Target: [Pump Type:CDataPumpSocket Raw:4", 0), 0u) << text;
}

}  // namespace
