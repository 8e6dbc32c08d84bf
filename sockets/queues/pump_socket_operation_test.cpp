/*
 * Runs real pumps between recording sources and targets and checks what the operation adds to
 * them: its name and log lines, the end mark on a queue, abort, error results, positions and the
 * listener's lifetime. Most tests start the thread through RunToEnd, which waits for Done and then
 * for the thread's reference to go, so sources, targets and logs can be inspected without locking.
 * Two tests never start the thread, since registration and log relaying work without it.
 */
#include "sockets/queues/pump_socket_operation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "sockets/queues/data_pipe.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;

// Takes every frame and drops it; opens the gate once frames have arrived.
class CBusyTarget : public CDataPushSocket {
 public:
  CBusyTarget() : CDataPushSocket(Int32Traits()) {}
  std::atomic<int64_t> taken{0};
  CTestGate busy;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    // The count is raised before the gate opens, so a test that has passed the gate finds taken
    // above 0.
    taken += r.requested;
    busy.Open();
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

struct Fixture {
  CCountedPtr<CRecordingLogger> log{new CRecordingLogger};
  CCountedPtr<CRelayLogger> Logger() const { return CCountedPtr<CRelayLogger>(log.Get()); }
};

// The thread keeps its reference until after Done: wait until it is gone, so
// nothing of the test is destroyed under it.
bool WaitForRelease(const CPumpSocketOperationPtr& op) {
  // The one reference left is the caller's own, so this holds only while the test keeps a single
  // pointer to the operation.
  return WaitUntil([&] { return op->GetReferenceCount() == 1; });
}

bool RunToEnd(const CPumpSocketOperationPtr& op) {
  op->StartOperation();
  return WaitUntil([&] { return op->GetState() == CCancelableOperation::kStateDone; }) &&
         WaitForRelease(op);
}

// Rebuilds the suffix that GetName appends, with its leading space, from the id the operation
// reports.
std::string Tid(const CThreadedOperation& op) {
  return " (TID:" + std::to_string(op.GetThreadId()) + ")";
}

}  // namespace

// An empty name and a null one must both fall back to the class name.
TEST(PumpSocketOperation, PumpsUntilTheSourceEndsUnderItsName) {
  struct Case {
    const char* name;
    std::string shown;
  } cases[] = {{"Receiver pump", "Receiver pump"},
               {"", "CPumpSocketOperation"},
               {nullptr, "CPumpSocketOperation"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Fixture f;
    CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
    // 100 frames in chunks of 16 make six full chunks and a last one of 4, so the short final
    // chunk is covered too.
    CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 16, nullptr, false, nullptr));
    CPumpSocketOperationPtr op(new CPumpSocketOperation(pump, f.Logger(), c.name, nullptr));
    EXPECT_EQ(pump->GetProgress(), static_cast<CDataSocket::Progress*>(op.Get()));

    ASSERT_TRUE(RunToEnd(op));
    EXPECT_EQ(op->GetResult(), 0);
    std::vector<int32_t> all(100);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(target->written, all);

    const std::string name = c.shown + Tid(*op);
    EXPECT_EQ(op->GetName().GetText(), name);
    const std::vector<CRecordedLine> lines = f.log->Lines();
    // Exactly two lines are expected, so a pump that ends normally must not log anything between
    // its start and its completion.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, name + " started.");
    EXPECT_EQ(lines[1].text, name + " completed.");
  }
}

TEST(PumpSocketOperation, AQueueTargetIsMarkedAtEndOfStream) {
  Fixture f;
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  CDataPipePtr pipe(new CDataPipe(Int32Traits()));
  // Nothing reads the pipe while the pump runs, so the 10 frames wait in it until the loop below,
  // and the operation must reach Done without a reader.
  CDataPumpSocketPtr pump(
      new CDataPumpSocket(source, pipe->GetOutputSocket(), 4, nullptr, false, nullptr));
  CPumpSocketOperationPtr op(new CPumpSocketOperation(pump, f.Logger(), "Feeder", nullptr));
  ASSERT_TRUE(RunToEnd(op));

  std::vector<int32_t> values(16, -1);
  // The deadline of 20 seconds keeps the test from hanging should the end mark be absent.
  CDataSocketRequest read(FramesOf(values), 16, kSeqPosition, nullptr,
                          CSocketDeadline::FromNowMilliseconds(20000), nullptr, 0);
  std::vector<int32_t> all;
  while (pipe->GetInputSocket()->Read(read) > 0) {
    const std::vector<int32_t> got = ValuesAt(read.frames, read.transferred);
    all.insert(all.end(), got.begin(), got.end());
    // One request serves all the reads, so the outcome and count of the last read are cleared
    // before the next. The loop ends on the read that delivers nothing, whose result is then
    // checked.
    read.result = kResultNotSet;
    read.transferred = 0;
  }
  EXPECT_EQ(read.result, kSocketEndOfStream);
  std::vector<int32_t> expected(10);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
}

TEST(PumpSocketOperation, AbortStopsAPumpThatNeverBlocks) {
  Fixture f;
  // The zero source is given no definite length and the target accepts everything at once, so the
  // pump does not run out of work. The abort has to reach it through PumpIteration.
  CDataPullSocketPtr source(new CDataZeroPullSocket(Int32Traits(), kSeqPosition));
  CCountedPtr<CBusyTarget> target(new CBusyTarget);
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 4, nullptr, false, nullptr));
  CPumpSocketOperationPtr op(new CPumpSocketOperation(pump, f.Logger(), "Spinner", nullptr));

  op->StartOperation();
  // Waiting for the first write makes sure that the abort meets a pump already at work and not a
  // thread that is still starting.
  ASSERT_TRUE(target->busy.Wait());
  op->AbortOperation();
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(op->GetResult(), 0);
  EXPECT_GT(target->taken.load(), 0);
  ASSERT_TRUE(WaitForRelease(op));

  // The result of 0 does not tell an abort from a normal end; the log line does, and it is written
  // at info level, not as an error.
  bool stopped = false;
  for (const CRecordedLine& line : f.log->Lines()) {
    if (line.text == "Spinner" + Tid(*op) + " completed with stopping exception.") {
      stopped = true;
      EXPECT_EQ(line.level, kLogInfo);
    }
  }
  EXPECT_TRUE(stopped);
}

TEST(PumpSocketOperation, ErrorsOfThePumpBecomeTheResult) {
  struct Case {
    const char* what;
    Answer answer;
    UlqResult result;
  } cases[] = {
      {"thrown by the source", Answer{-1, 1, -5}, -5},
      {"failed read", Answer{0, kSocketIOError}, kSocketIOError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
    // The first read is answered normally and the second one fails, so the error arrives in the
    // middle of a running pump.
    source->script = {Answer{}, c.answer};
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
    CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 10, nullptr, false, nullptr));
    CPumpSocketOperationPtr op(new CPumpSocketOperation(pump, f.Logger(), "Failing", nullptr));
    ASSERT_TRUE(RunToEnd(op));
    EXPECT_EQ(op->GetResult(), c.result);
    // The 10 frames of the first chunk were written before the failure and stay written; nothing
    // of the second chunk follows.
    EXPECT_EQ(target->written.size(), 10u);
  }
}

TEST(PumpSocketOperation, PositionsAndAttachmentReachThePump) {
  struct Case {
    int32_t kind;
    bool sourceAttached;
  } cases[] = {{CDataSocketRequest::kAttachPumpSource, true},
               {CDataSocketRequest::kAttachNone, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Fixture f;
    CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
    CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
    // A chunk size of 100 lets the 90 frames from position 10 to the end of the source travel in
    // one read and one write, so a single recorded call shows both positions.
    CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 100, nullptr, false, nullptr));
    int marker = 0;
    CPumpSocketOperationPtr op(
        new CPumpSocketOperation(pump, f.Logger(), "Placed", nullptr, 10, 20, c.kind, &marker));
    ASSERT_TRUE(RunToEnd(op));
    ASSERT_EQ(source->calls.size(), 1u);
    EXPECT_EQ(source->calls[0].position, 10);
    ASSERT_EQ(target->calls.size(), 1u);
    EXPECT_EQ(target->calls[0].position, 20);
    EXPECT_EQ(target->calls[0].requested, 90);
    EXPECT_EQ(target->calls[0].attachmentKind, c.kind);
    // With kAttachPumpSource the target sees the pump's source and not the marker passed in. With
    // kAttachNone it sees null, although a marker was given.
    EXPECT_EQ(target->calls[0].attachment, c.sourceAttached ? source.Get() : nullptr);
  }
}

TEST(PumpSocketOperation, APumpOutlivingItsOperationForgetsIt) {
  Fixture f;
  CCountedPtr<CRecordingSource> source(new CRecordingSource(30));
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget);
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 10, nullptr, false, nullptr));
  {
    // The operation is never started, so the end of this scope drops its last reference and runs
    // the destructor.
    CPumpSocketOperationPtr op(new CPumpSocketOperation(pump, f.Logger(), "Short", nullptr));
  }
  EXPECT_EQ(pump->GetProgress(), nullptr);
  // Pumping 30 frames in chunks of 10 on the test's own thread shows that the pump still works
  // with no listener.
  CDataSocketRequest r(CFramePointer(), 30, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(pump->Pump(r, 0), 30);

  // A listener registered after the operation is left in place.
  CRecordingProgress other;
  {
    CPumpSocketOperationPtr op(new CPumpSocketOperation(pump, f.Logger(), "Short", nullptr));
    pump->SetProgress(&other);
  }
  EXPECT_EQ(pump->GetProgress(), &other);
  // The listener is a local declared after the pump and is destroyed before it, so the pump must
  // let go of it first.
  pump->SetProgress(nullptr);

  // The throw comes from the constructor's initialiser list, so the operation's destructor, which
  // uses the pump, does not run.
  EXPECT_EQ(CodeThrownBy([&] {
              CPumpSocketOperationPtr op(
                  new CPumpSocketOperation(nullptr, f.Logger(), "None", nullptr));
            }),
            kResultPointer);
}

TEST(PumpSocketOperation, RelaysLatencyStatisticsToItsLog) {
  Fixture f;
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1));
  // The pump has no target and is never run; it is there because the operation refuses a null
  // pump.
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, nullptr, 1, nullptr, false, nullptr));
  CPumpSocketOperationPtr op(new CPumpSocketOperation(pump, f.Logger(), "Stats", nullptr));
  op->RelayStats("min 1 max 2");
  op->RelayStats(nullptr);
  const std::vector<CRecordedLine> lines = f.log->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "");
  EXPECT_EQ(lines[0].level, kLogVerbose);
  // No thread was started, so the name appears here without a thread id.
  EXPECT_EQ(lines[0].text, "Stats Pump latencies: min 1 max 2");
  EXPECT_EQ(lines[1].text, "Stats Pump latencies: <null>");
}
