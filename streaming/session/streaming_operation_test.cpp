// The threaded streaming operation: its agent, its pumps' main paths and
// failures, and aborts that end a pump at once, whether it is blocked in a
// read, in a multiplexed socket wait, or busy moving frames.
#include "streaming/session/streaming_operation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "audio/testing/sound_socket_fakes.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/socket_result.h"
#include "sockets/queues/data_pipe.h"
#include "sockets/testing/test_sockets.h"
#include "streaming/session/sample_pipe.h"
#include "video/testing/video_test_sockets.h"

namespace {

// Runs a body on its thread; records what the body answered and whether the
// thread's loop has ended.
class CPumpingOperation : public ZPThreadedOperation {
 public:
  using Body = std::function<UlqResult(CPumpingOperation&)>;

  CPumpingOperation(const CCountedPtr<CRelayLogger>& logger, Body body,
                    const CCountedPtr<CAbstractControlAgent>& agent = nullptr)
      : ZPThreadedOperation(logger, agent), mBody(std::move(body)) {}

  void DoRunThreadLoop() override {
    entered.Open();
    bodyResult = mBody(*this);
    bodyReturned = true;
  }
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override {
    ZPThreadedOperation::DoRunThreadCleanupLocked(lock);
    ended.Open();
  }

  CTestGate entered;
  CTestGate ended;
  std::atomic<UlqResult> bodyResult{1};
  std::atomic<bool> bodyReturned{false};

 private:
  Body mBody;
};

struct OperationRig {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CPumpingOperation> op;

  explicit OperationRig(CPumpingOperation::Body body)
      : op(new CPumpingOperation(CRelayLoggerPtr(logger.Get()), std::move(body))) {}

  // Starts the thread and lets it run to its end.
  UlqResult RunToEnd() {
    op->StartOperation();
    EXPECT_TRUE(op->ended.Wait());
    EXPECT_TRUE(op->bodyReturned.load());
    return op->bodyResult.load();
  }
};

// A target that opens a gate once it has taken a frame.
class CGatedTarget : public socket_test::CRecordingTarget {
 public:
  CTestGate tookFrames;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const int64_t n = socket_test::CRecordingTarget::DoWrite(r);
    tookFrames.Open();
    return n;
  }
};

// A source that cannot make a pump to any target.
class CPumplessSource : public CDataPullSocket {
 public:
  CPumplessSource() : CDataPullSocket(socket_test::Int32Traits()) {}
  CCountedPtr<CDataPumpSocket> MakePumpSocket(const CCountedPtr<CDataPushSocket>&, int64_t,
                                              Progress*, int32_t, const char*, bool) override {
    return nullptr;
  }
};

ZPSamplePipePtr MakeInt32SamplePipe() {
  ZPSamplePipePtr pipe;
  EXPECT_EQ(MakeZPSamplePipe(pipe, socket_test::Int32Traits(), CRelayLoggerPtr(), "Out", 0, false,
                             nullptr, kSeqPosition, false, nullptr),
            kResultSuccess);
  return pipe;
}

int64_t WriteInt32s(CDataPushSocket& target, std::vector<int32_t> values) {
  CDataSocketRequest request(socket_test::FramesOf(values), static_cast<int64_t>(values.size()),
                             kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  return target.Write(request);
}

// One pump from the pipe (woken by its wake socket) into target.
TCountedPtrArray<CMultiplexPumpSpec> PumpsFromPipe(const ZPSamplePipePtr& pipe,
                                                   const CDataPushSocketPtr& target) {
  CAbstractIODescriptorPtr wake;
  pipe->GetWakeSocket(wake);
  TCountedPtrArray<CMultiplexPumpSpec> pumps;
  pumps.Append(new CMultiplexPumpSpec(CDataPullSocketPtr(pipe->GetInputSocket().Get()), target, wake,
                                      nullptr, 16, false, kSeqPosition, kSeqPosition, true));
  return pumps;
}

}  // namespace

TEST(StreamingOperation, MakesAWakableAgentUnlessGivenOne) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  auto nothing = [](CPumpingOperation&) { return kResultSuccess; };

  CCountedPtr<CPumpingOperation> own(new CPumpingOperation(CRelayLoggerPtr(logger.Get()), nothing));
  EXPECT_NE(dynamic_cast<CNetworkWakableOperationAgent*>(own->GetAgent().Get()), nullptr);

  CCountedPtr<CAbstractControlAgent> given(new CCancelableOperationAgent());
  CCountedPtr<CPumpingOperation> borrowed(
      new CPumpingOperation(CRelayLoggerPtr(logger.Get()), nothing, given));
  EXPECT_EQ(borrowed->GetAgent().Get(), given.Get());
}

TEST(StreamingOperation, PumpDataMovesEveryFrameAndAnswersTheEnd) {
  CCountedPtr<socket_test::CRecordingSource> source(new socket_test::CRecordingSource(5, false));
  source->script.push_back({-1, kResultSuccess, 0});
  CCountedPtr<socket_test::CRecordingTarget> target(new socket_test::CRecordingTarget());
  OperationRig rig([&](CPumpingOperation& op) {
    return op.PumpData(CDataPullSocketPtr(source.Get()), CDataPushSocketPtr(target.Get()),
                       kSeqPosition, kSeqPosition);
  });
  // An open-ended source ends its stream with its short read.
  EXPECT_EQ(rig.RunToEnd(), kSocketEndOfStream);
  EXPECT_EQ(target->written, socket_test::ValuesFrom(0, 5));
  // One frame per chunk: the pump read frame by frame, with the operation's
  // agent and no deadline.
  ASSERT_FALSE(source->calls.empty());
  for (const socket_test::Call& call : source->calls) {
    EXPECT_EQ(call.requested, 1);
    EXPECT_TRUE(call.deadline.IsForever());
  }
}

TEST(StreamingOperation, PumpFailuresAreAnsweredNotRaised) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  struct Case {
    const char* what;
    CDataPullSocketPtr source;
    UlqResult expected;
  };
  CCountedPtr<socket_test::CRecordingSource> failing(new socket_test::CRecordingSource(5, false));
  failing->script.push_back({0, kSocketIOError, 0});
  const std::vector<Case> cases = {
      {"no pump can be made", CDataPullSocketPtr(new CPumplessSource()), kSocketStateError},
      {"the source fails", CDataPullSocketPtr(failing.Get()), kSocketIOError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CCountedPtr<socket_test::CRecordingTarget> target(new socket_test::CRecordingTarget());
    OperationRig rig([&](CPumpingOperation& op) {
      return op.PumpData(c.source, CDataPushSocketPtr(target.Get()), kSeqPosition, kSeqPosition);
    });
    EXPECT_EQ(rig.RunToEnd(), c.expected);
    // The failure did not end the operation as an abort would.
    EXPECT_EQ(rig.op->GetResult(), kResultSuccess);
  }
}

TEST(StreamingOperation, PumpVideoMovesTheFrames) {
  CCountedPtr<video_test::CListSource> source(new video_test::CListSource(
      {video_test::IdFrame(1), video_test::IdFrame(2), video_test::IdFrame(3)}));
  CCountedPtr<video_test::CListSink> sink(new video_test::CListSink());
  OperationRig rig([&](CPumpingOperation& op) {
    return op.PumpVideo(CCountedPtr<CVideoPullSocket>(source.Get()),
                        CCountedPtr<CVideoPushSocket>(sink.Get()), CAbstractFrameConverterPtr(),
                        GetDefaultVideoConversion(), kSeqPosition, kSeqPosition);
  });
  EXPECT_EQ(rig.RunToEnd(), kResultSuccess);
  EXPECT_EQ(sink->Ids(), (std::vector<int32_t>{1, 2, 3}));
}

// 16-bit stereo into a float target: the pump adapts the format and moves at
// most the chunk per step.
TEST(StreamingOperation, PumpSoundAdaptsToTheTarget) {
  std::vector<uint8_t> bytes;
  for (int16_t v : {0, 16384, -16384, 8192, 4096, -8192, 0, 0, 16384, 16384}) {
    bytes.insert(bytes.end(), {uint8_t(v), uint8_t(uint16_t(v) >> 8)});
  }
  CCountedPtr<sound_test::CBytesSoundSource> source(
      new sound_test::CBytesSoundSource(CSoundTraits(2, 2, 48000), bytes));
  CCountedPtr<sound_test::CRecordingSoundTarget> target(
      new sound_test::CRecordingSoundTarget(CSoundTraits(6, 2, 48000)));
  OperationRig rig([&](CPumpingOperation& op) {
    return op.PumpSound(CCountedPtr<CSoundPullSocket>(source.Get()), CCountedPtr<CSoundPushSocket>(target.Get()),
                        CSampleRateConverterPars(), 2, kSeqPosition, kSeqPosition);
  });
  // A source of known length ends the pump with success at its end.
  EXPECT_EQ(rig.RunToEnd(), kResultSuccess);
  const std::vector<float> values = sound_test::ValuesOf<float>(target->bytes);
  EXPECT_EQ(values, (std::vector<float>{0, 0.5f, -0.5f, 0.25f, 0.125f, -0.25f, 0, 0, 0.5f, 0.5f}));
  for (const socket_test::Call& call : target->calls) EXPECT_LE(call.requested, 2);
  EXPECT_FALSE(target->calls.empty());
}

TEST(StreamingOperation, RunMultiplexedPumpsRunsUntilTheSourceEnds) {
  ZPSamplePipePtr pipe = MakeInt32SamplePipe();
  CCountedPtr<CGatedTarget> target(new CGatedTarget());
  OperationRig rig([&](CPumpingOperation& op) {
    const int64_t interval = 20000000;  // the end of the stream shows at the next idle look
    return op.RunMultiplexedPumps(PumpsFromPipe(pipe, CDataPushSocketPtr(target.Get())), interval,
                                  &op);
  });
  rig.op->StartOperation();
  ASSERT_TRUE(rig.op->entered.Wait());
  // Data put while the pump waits wakes it.
  EXPECT_EQ(WriteInt32s(*pipe->GetOutputSocket(), {7, 8, 9}), 3);
  ASSERT_TRUE(target->tookFrames.Wait());
  pipe->GetOutputSocket()->MarkEndOfStream();
  ASSERT_TRUE(rig.op->ended.Wait());
  EXPECT_EQ(rig.op->bodyResult.load(), kSocketEndOfStream);
  EXPECT_EQ(target->written, (std::vector<int32_t>{7, 8, 9}));
}

// An abort ends the pump where it is: the pump leaves by the stop code and
// the thread ends as a normal stop.
TEST(StreamingOperation, AbortEndsAPumpAtOnce) {
  struct Case {
    const char* what;
    std::function<UlqResult(CPumpingOperation&)> body;
    CTestGate* busy;  // opened once the pump is under way; null: it blocks
  };
  // Blocked in a read of an empty pipe.
  CCountedPtr<CDataPipe> emptyPipe(new CDataPipe(socket_test::Int32Traits()));
  CCountedPtr<socket_test::CRecordingTarget> idleTarget(new socket_test::CRecordingTarget());
  // Blocked in the multiplexed wait on an empty sample pipe.
  ZPSamplePipePtr emptySamplePipe = MakeInt32SamplePipe();
  // Busy moving an endless stream.
  CCountedPtr<socket_test::CRecordingSource> endless(
      new socket_test::CRecordingSource(INT64_MAX / 2, false));
  CCountedPtr<CGatedTarget> busyTarget(new CGatedTarget());

  const std::vector<Case> cases = {
      {"blocked in a data read",
       [&](CPumpingOperation& op) {
         return op.PumpData(CDataPullSocketPtr(emptyPipe->GetInputSocket().Get()),
                            CDataPushSocketPtr(idleTarget.Get()), kSeqPosition, kSeqPosition);
       },
       nullptr},
      {"blocked in a multiplexed wait",
       [&](CPumpingOperation& op) {
         const int64_t interval = 3600LL * 1000000000LL;
         return op.RunMultiplexedPumps(
             PumpsFromPipe(emptySamplePipe, CDataPushSocketPtr(idleTarget.Get())), interval, &op);
       },
       nullptr},
      {"busy pumping",
       [&](CPumpingOperation& op) {
         return op.PumpData(CDataPullSocketPtr(endless.Get()), CDataPushSocketPtr(busyTarget.Get()),
                            kSeqPosition, kSeqPosition);
       },
       &busyTarget->tookFrames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OperationRig rig(c.body);
    rig.op->StartOperation();
    ASSERT_TRUE(rig.op->entered.Wait());
    if (c.busy != nullptr) {
      ASSERT_TRUE(c.busy->Wait());
    }
    // Returns once the thread has finished.
    rig.op->AbortOperation();
    EXPECT_TRUE(rig.op->ended.IsOpen());
    EXPECT_FALSE(rig.op->bodyReturned.load());
    EXPECT_EQ(rig.op->GetState(), CCancelableOperation::kStateDone);
    EXPECT_EQ(rig.op->GetResult(), kResultSuccess);
  }
  EXPECT_TRUE(idleTarget->written.empty());
}

TEST(StreamingOperation, RelayStatsLogsTheLatenciesUnderTheOperationsName) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CPumpingOperation> op(new CPumpingOperation(
      CRelayLoggerPtr(logger.Get()), [](CPumpingOperation&) { return kResultSuccess; }));
  const std::string name = op->GetName().GetText();
  op->RelayStats(nullptr);
  op->RelayStats("Avg:1.5");
  const std::vector<CRecordedLine> lines = logger->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, name + " Pump latencies: <null>");
  EXPECT_EQ(lines[1].text, name + " Pump latencies: Avg:1.5");
  for (const CRecordedLine& line : lines) {
    EXPECT_EQ(line.function, "ZPThreadedOperation::RelayStats");
    EXPECT_EQ(line.level, kLogVerbose);
  }
}
