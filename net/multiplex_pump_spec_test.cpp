#include "net/multiplex_pump_spec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "base/testing/durations.h"
#include "base/testing/test_sync.h"
#include "net/network_socket.h"
#include "net/network_wakable_operation_agent.h"
#include "net/testing/recording_pump_sockets.h"
#include "net/system_sockets/posix_socket.h"
#include "sockets/core/stream_position.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace pump_test;
using socket_test::Answer;
using socket_test::CRecordingProgress;
using socket_test::CRecordingSource;
using socket_test::CRecordingTarget;
using socket_test::ValuesFrom;

const CDataTraits kBytes = CDataTraits::Raw(1);
constexpr int64_t kHour = 3600LL * 1000 * kMs;

TCountedPtrArray<CMultiplexPumpSpec> PumpSet(std::initializer_list<CMultiplexPumpSpecPtr> pumps) {
  TCountedPtrArray<CMultiplexPumpSpec> set;
  for (const CMultiplexPumpSpecPtr& pump : pumps) EXPECT_EQ(set.Append(pump.Get()), kResultSuccess);
  return set;
}

// How a call ended: its answer, or the code it threw.
struct CPumpOutcome {
  bool threw = false;
  int32_t code = 0;
};

CPumpOutcome RunPumps(const CCountedPtr<CCancelableOperationAgent>& agent,
                 const TCountedPtrArray<CMultiplexPumpSpec>& pumps, const int64_t& interval,
                 CDataSocket::Progress* progress = nullptr) {
  try {
    return {false, WaitForPumpDescriptors(agent, pumps, interval, nullptr, progress)};
  } catch (int code) {
    return {true, code};
  }
}

// The call on a thread of its own. Aborts the agent when it goes out of
// scope, so a failing test ends instead of hanging.
class CPumpThread {
 public:
  CPumpThread(const CCountedPtr<CCancelableOperationAgent>& agent, const TCountedPtrArray<CMultiplexPumpSpec>& pumps,
              int64_t interval)
      : mAgent(agent), mPumps(pumps), mInterval(interval) {
    mOutcome = std::async(std::launch::async, [this] { return RunPumps(mAgent, mPumps, mInterval); });
  }
  ~CPumpThread() {
    if (mOutcome.valid()) {
      mAgent->Abort(kStopCode);
      mOutcome.wait();
    }
  }
  // Aborts and answers how the call ended; false when it did not end within
  // the generous deadline.
  bool AbortAndJoin(CPumpOutcome& outcome) {
    mAgent->Abort(kStopCode);
    return Join(outcome);
  }
  bool Join(CPumpOutcome& outcome) {
    if (mOutcome.wait_for(std::chrono::nanoseconds(kGenerousNs)) != std::future_status::ready) return false;
    outcome = mOutcome.get();
    return true;
  }

 private:
  CCountedPtr<CCancelableOperationAgent> mAgent;
  TCountedPtrArray<CMultiplexPumpSpec> mPumps;
  int64_t mInterval;
  std::future<CPumpOutcome> mOutcome;
};

// ---- One pump without descriptors, over scripted sockets

TEST(MultiplexPump, SinglePumpWithoutDescriptors) {
  struct Case {
    const char* name;
    int64_t size;                  // frames the source holds
    std::vector<Answer> reads;     // scripted source answers
    std::vector<Answer> writes;    // scripted target answers
    int64_t chunk;
    int64_t sourcePosition;
    int64_t targetPosition;
    int64_t interval;
    UlqResult result;
    std::vector<int32_t> written;           // what the target got
    int64_t heldFilled, heldWritten;        // the pump's chunk at the end
    std::vector<int64_t> readPositions;     // of every read
    std::vector<int64_t> writePositions;    // of every write
    int32_t idleSleeps;                     // sleeps with a real deadline
  };
  const UlqResult kEnd = kSocketEndOfStream;
  const Answer kNothingYet{0, kSocketTimedOut, 0};
  const int64_t kSeq = kSeqPosition;
  // A read shorter than asked with success is the source's end (the request
  // makes it 0x8C000002), so the last frames stay unwritten in the pump.
  const std::vector<Case> cases = {
      {"source end ends the call, its last frames held", 10, {}, {}, 4, kSeq, kSeq, 10 * kMs, kEnd,
       ValuesFrom(0, 8), 2, 0, {kSeq, kSeq, kSeq}, {kSeq, kSeq}, 0},
      {"reads that time out empty make idle rounds that sleep the interval", 6, {kNothingYet, kNothingYet}, {}, 4,
       kSeq, kSeq, 10 * kMs, kEnd, ValuesFrom(0, 4), 2, 0, {kSeq, kSeq, kSeq, kSeq}, {kSeq}, 2},
      {"an interval of 0 never waits", 6, {kNothingYet, kNothingYet}, {}, 4, kSeq, kSeq, 0, kEnd,
       ValuesFrom(0, 4), 2, 0, {kSeq, kSeq, kSeq, kSeq}, {kSeq}, 0},
      {"a negative interval never waits", 6, {kNothingYet}, {}, 4, kSeq, kSeq, -5, kEnd, ValuesFrom(0, 4), 2, 0,
       {kSeq, kSeq, kSeq}, {kSeq}, 0},
      {"positions advance by the frames moved", 10, {}, {{1, kSocketPartial, 0}}, 4, 3, 100, 10 * kMs, kEnd,
       ValuesFrom(3, 4), 3, 0, {3, 7}, {100, 101}, 0},
      {"partial and timed-out writes go on with the rest", 5, {}, {{1, kSocketPartial, 0}, {0, kSocketTimedOut, 0}},
       5, kSeq, kSeq, 0, kEnd, ValuesFrom(0, 5), 0, 0, {kSeq, kSeq}, {kSeq, kSeq, kSeq}, 0},
      {"a write failure ends the call and the rest stays in the pump", 10, {}, {{2, kSocketIOError, 0}}, 4, kSeq,
       kSeq, 0, kSocketIOError, ValuesFrom(0, 2), 4, 2, {kSeq}, {kSeq}, 0},
      {"a source end with frames keeps them unwritten", 10, {{3, kEnd, 0}}, {}, 4, kSeq, kSeq, 0, kEnd, {}, 3, 0,
       {kSeq}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingSource> source(new CRecordingSource(c.size));
    source->script.assign(c.reads.begin(), c.reads.end());
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
    target->script.assign(c.writes.begin(), c.writes.end());
    CCountedPtr<CRecordingCancelableAgent> agent(new CRecordingCancelableAgent);
    CMultiplexPumpSpecPtr pump(new CMultiplexPumpSpec(source, target, nullptr, nullptr, c.chunk, false,
                                                      c.sourcePosition, c.targetPosition, false));
    CRecordingProgress progress;
    const CPumpOutcome outcome = RunPumps(agent, PumpSet({pump}), c.interval, &progress);
    EXPECT_FALSE(outcome.threw);
    EXPECT_EQ(static_cast<uint32_t>(outcome.code), static_cast<uint32_t>(c.result));
    EXPECT_EQ(target->written, c.written);
    EXPECT_EQ(pump->filled, c.heldFilled);
    EXPECT_EQ(pump->written, c.heldWritten);
    std::vector<int64_t> readPositions, writePositions;
    for (const auto& call : source->calls) {
      readPositions.push_back(call.position);
      EXPECT_EQ(call.deadline, CSocketDeadline::Expired());  // reads never wait
      EXPECT_EQ(call.requested, c.chunk);
      EXPECT_EQ(call.flags, 0u);
    }
    for (const auto& call : target->calls) {
      writePositions.push_back(call.position);
      EXPECT_EQ(call.deadline, CSocketDeadline::Forever());  // the only pump waits
      EXPECT_EQ(call.flags, CDataSocketRequest::kSubRequest);
      EXPECT_EQ(call.attachmentKind, CDataSocketRequest::kAttachNone);
    }
    EXPECT_EQ(readPositions, c.readPositions);
    EXPECT_EQ(writePositions, c.writePositions);
    // Each pump step is told to the progress object and starts with an abort
    // check or, after a round without progress, a sleep of the interval.
    int32_t checks = 0;
    int32_t idle = 0;
    for (const CSleep& sleep : agent->Sleeps()) {
      if (sleep.deadline == kClockNever) {
        ++checks;
      } else if (sleep.left > 0) {  // a repeat at the very deadline is no new sleep
        ++idle;
        EXPECT_LE(sleep.left, c.interval);
      }
    }
    EXPECT_EQ(idle, c.idleSleeps);
    EXPECT_EQ(checks + idle, progress.iterations);
  }
}

// Writes carry the source as attachment when asked; without an agent the
// call neither checks for aborts nor sleeps, and still ends at the source's end.
TEST(MultiplexPump, PassesTheSourceAndRunsWithoutAgent) {
  CCountedPtr<CRecordingSource> source(new CRecordingSource(8));
  source->script.assign({Answer{0, kSocketTimedOut, 0}});
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CMultiplexPumpSpecPtr pump(
      new CMultiplexPumpSpec(source, target, nullptr, nullptr, 8, true, kSeqPosition, kSeqPosition, false));
  const CPumpOutcome outcome = RunPumps(nullptr, PumpSet({pump}), 1 * kMs);
  EXPECT_EQ(static_cast<uint32_t>(outcome.code), static_cast<uint32_t>(kSocketEndOfStream));
  EXPECT_EQ(target->written, ValuesFrom(0, 8));
  ASSERT_EQ(target->calls.size(), 1u);
  EXPECT_EQ(target->calls[0].attachmentKind, CDataSocketRequest::kAttachPumpSource);
  EXPECT_EQ(target->calls[0].attachment, static_cast<void*>(static_cast<CDataPullSocket*>(source.Get())));
}

// ---- Counted frames, one at a time

class CAtomLike : public CCountedObject {};

using CAtomOps = CCountedPtrFrameOps<CCountedObject>;

// Hands out its objects one per frame, then ends.
class CObjectSource : public CDataPullSocket {
 public:
  explicit CObjectSource(std::vector<CCountedObjectPtr> objects)
      : CDataPullSocket(CAtomOps::GetTraits()), mObjects(std::move(objects)) {}

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    int64_t n = 0;
    CFramePointer at = r.frames;
    while (n < r.requested && mNext < mObjects.size()) {
      r.frames.traits.GetOps().SetObject(at++, mObjects[mNext++]);
      ++n;
    }
    return r.Complete(kResultSuccess, n);
  }

 private:
  std::vector<CCountedObjectPtr> mObjects;
  size_t mNext = 0;
};

// Keeps what it is given.
class CObjectTarget : public CDataPushSocket {
 public:
  CObjectTarget() : CDataPushSocket(CAtomOps::GetTraits()) {}
  std::vector<CCountedObjectPtr> kept;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    CFramePointer at = r.frames;
    for (int64_t i = 0; i < r.requested; ++i) {
      CCountedObjectPtr object;
      r.frames.traits.GetOps().GetObject(object, at++);
      kept.push_back(object);
    }
    return r.Complete(kResultSuccess, r.requested);
  }
};

TEST(MultiplexPump, OneFrameChunkWithClearingKeepsNoReferenceToAWrittenObject) {
  for (const bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "clearing" : "keeping");
    std::vector<CCountedObjectPtr> objects;
    for (int i = 0; i < 3; ++i) objects.emplace_back(new CAtomLike);
    CCountedPtr<CObjectTarget> target(new CObjectTarget);
    {
      CCountedPtr<CDataPullSocket> source(new CObjectSource(objects));
      CMultiplexPumpSpecPtr pump(
          new CMultiplexPumpSpec(source, target, nullptr, nullptr, 1, false, kSeqPosition, kSeqPosition, clear));
      ASSERT_EQ(pump->chunk.count, 1);
      const CPumpOutcome outcome = RunPumps(nullptr, PumpSet({pump}), 0);
      EXPECT_EQ(static_cast<uint32_t>(outcome.code), static_cast<uint32_t>(kSocketEndOfStream));
      ASSERT_EQ(target->kept.size(), 3u);
      CCountedObjectPtr inChunk;
      pump->chunk.traits.GetOps().GetObject(inChunk, pump->chunk);
      EXPECT_EQ(inChunk.Get() == nullptr, clear);
      inChunk.Clear();
      // The test's list, the source's and the target's copy; a kept chunk
      // slot makes a fourth reference to the last object.
      for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(target->kept[i].Get(), objects[i].Get());
        EXPECT_EQ(objects[i]->GetReferenceCount(), i + 1 == objects.size() && !clear ? 4 : 3);
      }
    }
  }
}

// ---- Over socket pairs

struct CStreamPair {
  CStreamPair() { MakeStreamSocketPair(a, b, nullptr, nullptr, kBytes, -1); }
  CNetworkStreamSocketPtr a;  // the end the pumps use
  CNetworkStreamSocketPtr b;  // the test's end
};

std::string Pattern(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

int64_t WriteNow(CNetworkStreamSocket& socket, const std::string& bytes, CSocketDeadline deadline) {
  CDataSocketRequest request(CFramePointer(kBytes, reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))),
                             static_cast<int64_t>(bytes.size()), kSeqPosition, nullptr, deadline, nullptr, 0);
  return socket.Write(request);
}

// Exactly size bytes, or fewer when the stream ends or the generous deadline passes.
std::string ReadExactly(CNetworkStreamSocket& socket, size_t size) {
  std::string bytes(size, '\0');
  size_t have = 0;
  const CSocketDeadline deadline = CSocketDeadline::FromNow(kGenerousNs);
  while (have < size) {
    CDataSocketRequest request(CFramePointer(kBytes, reinterpret_cast<uint8_t*>(bytes.data() + have)),
                               static_cast<int64_t>(size - have), kSeqPosition, nullptr, deadline, nullptr, 0);
    const int64_t n = socket.Read(request);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

// Writes into socket until it takes nothing more, so that it is not
// writable until its peer reads; answers the bytes written.
int64_t FillUntilFull(CNetworkStreamSocket& socket) {
  const std::string block(65536, 'F');
  int64_t total = 0;
  for (;;) {
    const int64_t n = WriteNow(socket, block, CSocketDeadline::Expired());
    if (n <= 0) return total;
    total += n;
  }
}

CMultiplexPumpSpecPtr SocketPump(const CDataPullSocketPtr& source, const CAbstractIODescriptorPtr& readDescriptor,
                                 const CDataPushSocketPtr& target, const CAbstractIODescriptorPtr& writeDescriptor,
                                 int64_t chunk = 4096) {
  return CMultiplexPumpSpecPtr(new CMultiplexPumpSpec(source, target, readDescriptor, writeDescriptor, chunk, false,
                                                      kSeqPosition, kSeqPosition, false));
}

TEST(MultiplexPumpSockets, OneDescriptorReadByTwoPumpsIsRefusedBeforeAnyTransfer) {
  CStreamPair shared, other;
  CCountedPtr<CRecordingPull> first(new CRecordingPull(CDataPullSocketPtr(shared.a.Get())));
  CCountedPtr<CRecordingPull> second(new CRecordingPull(CDataPullSocketPtr(shared.a.Get())));
  const CAbstractIODescriptorPtr descriptor = shared.a->GetReadDescriptor();
  ASSERT_EQ(WriteNow(*shared.b, "data", CSocketDeadline::Forever()), 4);
  CCountedPtr<CNetworkWakableOperationAgent> agent(new CNetworkWakableOperationAgent);
  const CPumpOutcome outcome =
      RunPumps(agent,
          PumpSet({SocketPump(first, descriptor, CDataPushSocketPtr(other.a.Get()), nullptr),
                   SocketPump(second, descriptor, CDataPushSocketPtr(other.a.Get()), nullptr)}),
          kHour);
  EXPECT_FALSE(outcome.threw);
  EXPECT_EQ(static_cast<uint32_t>(outcome.code), static_cast<uint32_t>(kSocketParameterError));
  EXPECT_TRUE(first->log.Calls().empty());
  EXPECT_TRUE(second->log.Calls().empty());
}

// One socket read by one pump and written by the other shares one entry of
// the set: bytes written into the chain come back around it.
TEST(MultiplexPumpSockets, OneDescriptorReadByOnePumpAndWrittenByAnotherIsAccepted) {
  CStreamPair loop, relay;
  CCountedPtr<CRecordingWakableAgent> agent(new CRecordingWakableAgent);
  // loop.a -> relay.a ~> relay.b -> loop.a ~> loop.b
  CPumpThread thread(agent,
                     PumpSet({SocketPump(CDataPullSocketPtr(loop.a.Get()), loop.a->GetReadDescriptor(),
                                         CDataPushSocketPtr(relay.a.Get()), relay.a->GetWriteDescriptor()),
                              SocketPump(CDataPullSocketPtr(relay.b.Get()), relay.b->GetReadDescriptor(),
                                         CDataPushSocketPtr(loop.a.Get()), loop.a->GetWriteDescriptor())}),
                     kHour);
  for (int round = 0; round < 3; ++round) {
    const std::string message = Pattern(1000 + 777 * round, static_cast<char>('a' + round));
    ASSERT_EQ(WriteNow(*loop.b, message, CSocketDeadline::Forever()), static_cast<int64_t>(message.size()));
    EXPECT_EQ(ReadExactly(*loop.b, message.size()), message);
  }
  CPumpOutcome outcome;
  ASSERT_TRUE(thread.AbortAndJoin(outcome));
  EXPECT_TRUE(outcome.threw);
  EXPECT_EQ(outcome.code, kStopCode);
  // Idle rounds waited in the select, not in the agent's sleep.
  EXPECT_EQ(agent->WaitingSleeps(), 0);
}

// Two pumps: one whose target takes nothing holds its chunk and waits for
// writability, while the other keeps moving data; it completes once its
// target drains.
TEST(MultiplexPumpSockets, AStalledTargetHoldsOnlyItsOwnPump) {
  CStreamPair stalledIn, stalledOut, busyIn, busyOut;
  const int64_t filler = FillUntilFull(*stalledOut.a);
  ASSERT_GT(filler, 0);
  const std::string held = Pattern(3000, 'H');
  ASSERT_EQ(WriteNow(*stalledIn.b, held, CSocketDeadline::Forever()), 3000);

  CCountedPtr<CRecordingPull> stalledSource(new CRecordingPull(CDataPullSocketPtr(stalledIn.a.Get())));
  CCountedPtr<CRecordingPush> stalledTarget(new CRecordingPush(CDataPushSocketPtr(stalledOut.a.Get())));
  // The kernel may still grow a full socket's send buffer as the last of
  // the filling is acknowledged, so the target also refuses until the test
  // lets it go: it takes nothing either way.
  stalledTarget->refuse = true;
  CCountedPtr<CRecordingPush> busyTarget(new CRecordingPush(CDataPushSocketPtr(busyOut.a.Get())));
  CCountedPtr<CNetworkWakableOperationAgent> agent(new CNetworkWakableOperationAgent);
  CPumpThread thread(agent,
                     PumpSet({SocketPump(stalledSource, stalledIn.a->GetReadDescriptor(), stalledTarget,
                                         stalledOut.a->GetWriteDescriptor(), 8192),
                              SocketPump(CDataPullSocketPtr(busyIn.a.Get()), busyIn.a->GetReadDescriptor(),
                                         busyTarget, busyOut.a->GetWriteDescriptor())}),
                     kHour);
  ASSERT_TRUE(WaitUntil([&] { return !stalledTarget->log.Calls().empty(); }));
  for (int round = 0; round < 4; ++round) {
    const std::string message = Pattern(500 + 100 * round, static_cast<char>('0' + round));
    ASSERT_EQ(WriteNow(*busyIn.b, message, CSocketDeadline::Forever()), static_cast<int64_t>(message.size()));
    EXPECT_EQ(ReadExactly(*busyOut.b, message.size()), message);
  }
  // The stalled pump read its one chunk and nothing more meanwhile.
  EXPECT_EQ(stalledSource->log.Calls().size(), 1u);

  stalledTarget->refuse = false;

  const std::string drained = ReadExactly(*stalledOut.b, static_cast<size_t>(filler) + held.size());
  ASSERT_EQ(drained.size(), static_cast<size_t>(filler) + held.size());
  EXPECT_EQ(drained.substr(static_cast<size_t>(filler)), held);
  CPumpOutcome outcome;
  ASSERT_TRUE(thread.AbortAndJoin(outcome));
  EXPECT_EQ(outcome.code, kStopCode);
  // With two pumps no write ever waits.
  for (const Call& call : stalledTarget->log.Calls()) EXPECT_EQ(call.deadline, CSocketDeadline::Expired());
  for (const Call& call : busyTarget->log.Calls()) EXPECT_EQ(call.deadline, CSocketDeadline::Expired());
}

// The only pump waits in its write until the target has taken the whole rest
// of the chunk.
TEST(MultiplexPumpSockets, TheOnlyPumpWritesTheWholeChunkInOneWaitingWrite) {
  CStreamPair in, out;
  const int64_t filler = FillUntilFull(*out.a);
  const std::string payload = Pattern(2500, 'p');
  ASSERT_EQ(WriteNow(*in.b, payload, CSocketDeadline::Forever()), 2500);
  CCountedPtr<CRecordingPush> target(new CRecordingPush(CDataPushSocketPtr(out.a.Get())));
  CCountedPtr<CNetworkWakableOperationAgent> agent(new CNetworkWakableOperationAgent);
  CPumpThread thread(agent,
                     PumpSet({SocketPump(CDataPullSocketPtr(in.a.Get()), in.a->GetReadDescriptor(), target,
                                         out.a->GetWriteDescriptor())}),
                     kHour);
  ASSERT_TRUE(WaitUntil([&] { return !target->log.Calls().empty(); }));
  const std::string drained = ReadExactly(*out.b, static_cast<size_t>(filler) + payload.size());
  EXPECT_EQ(drained.substr(static_cast<size_t>(filler)), payload);
  CPumpOutcome outcome;
  ASSERT_TRUE(thread.AbortAndJoin(outcome));
  EXPECT_EQ(outcome.code, kStopCode);
  int64_t requested = 0;
  for (const Call& call : target->log.Calls()) {
    EXPECT_EQ(call.deadline, CSocketDeadline::Forever());
    requested += call.requested;
  }
  // Every chunk read was written by one call (a chunk may hold part of the payload).
  EXPECT_EQ(requested, 2500);
}

// An abort ends an idle wait at once, whether the wait is a select over the
// pumps' descriptors or a sleep; the interval is an hour.
TEST(MultiplexPumpSockets, AbortEndsAnIdleWaitAtOnce) {
  struct Case {
    const char* name;
    bool wakable;
    bool descriptors;
  };
  const Case cases[] = {
      {"select over the descriptors", true, true},
      {"wakable agent, no descriptors: its sleep", true, false},
      {"plain agent: its sleep", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStreamPair in, out;
    CCountedPtr<CCancelableOperationAgent> agent(c.wakable ? static_cast<CCancelableOperationAgent*>(
                                                                 new CNetworkWakableOperationAgent)
                                                           : new CCancelableOperationAgent);
    CPumpThread thread(agent,
                       PumpSet({SocketPump(CDataPullSocketPtr(in.a.Get()),
                                           c.descriptors ? in.a->GetReadDescriptor() : nullptr,
                                           CDataPushSocketPtr(out.a.Get()),
                                           c.descriptors ? out.a->GetWriteDescriptor() : nullptr)}),
                       kHour);
    // Blocked once a mechanism is attached to the agent: the unblocker of
    // the select, or the agent itself for its sleep.
    ASSERT_TRUE(WaitUntil([&] {
      CControlAgentLock lock(CAbstractControlAgentPtr(agent.Get()));
      CUnblockingMechanism* attached = agent->GetAttachedUnblocker();
      if (attached == nullptr) return false;
      // The pumps' set is the one that watches the target too (a socket's
      // own read wait watches only its socket).
      auto* unblocker = dynamic_cast<CMultiplexUnblocker*>(attached);
      const bool isPumpSelect =
          unblocker != nullptr && unblocker->GetSet()->IndexOf(out.a->GetWriteDescriptor().Get()) >= 0;
      return c.wakable && c.descriptors ? isPumpSelect : attached == static_cast<CUnblockingMechanism*>(agent.Get());
    }));
    CPumpOutcome outcome;
    ASSERT_TRUE(thread.AbortAndJoin(outcome));
    EXPECT_TRUE(outcome.threw);
    EXPECT_EQ(outcome.code, kStopCode);
  }
}

TEST(NetworkWakableOperationAgent, HoldsTheUnblockerPoolAndIsTellableApart) {
  CCountedPtr<CNetworkWakableOperationAgent> wakable(new CNetworkWakableOperationAgent);
  EXPECT_EQ(wakable->GetUnblockerStore().Get(), GetMultiplexUnblockerStore().Get());
  EXPECT_EQ(wakable->GetBoundOperation(), nullptr);
  CCountedPtr<CCancelableOperationAgent> plain(new CCancelableOperationAgent);
  EXPECT_EQ(AsNetworkWakableOperationAgent(plain.Get()), nullptr);
  EXPECT_FALSE(AsNetworkWakableOperationAgent(plain));
  EXPECT_FALSE(AsNetworkWakableOperationAgent(CCountedPtr<CCancelableOperationAgent>()));
  const CCountedPtr<CCancelableOperationAgent> asCancelable(wakable);
  EXPECT_EQ(AsNetworkWakableOperationAgent(asCancelable.Get()), wakable.Get());
  const int32_t before = wakable->GetReferenceCount();
  {
    CNetworkWakableOperationAgentPtr counted = AsNetworkWakableOperationAgent(asCancelable);
    EXPECT_EQ(counted.Get(), wakable.Get());
    EXPECT_EQ(wakable->GetReferenceCount(), before + 1);
  }
  EXPECT_EQ(wakable->GetReferenceCount(), before);
}

}  // namespace
