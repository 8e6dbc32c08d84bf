#include "base/tasks/threaded_operation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/objects/mx_generic_exception.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"

namespace {

// Sleeps on the operation's agent with no deadline and no step.
void SleepUntilAborted(CBasicOperation& op) {
  UlqTimeout<0> deadline = UlqTimeout<0>::Forever();
  int64_t step = kNoStep;
  for (;;) op.GetAgent()->TimedSleep(deadline, step);
}

}  // namespace

// The classes are global so that their names read plainly in log lines.
class CSleeperOperation : public CThreadedOperation {
 public:
  using CThreadedOperation::CThreadedOperation;
  void DoRunThreadLoop() override { SleepUntilAborted(*this); }
};

class CScriptedOperation : public CThreadedOperation {
 public:
  using CThreadedOperation::CThreadedOperation;
  enum Ending { kReturn, kThrowCode, kThrowStop, kThrowOther } ending = kReturn;
  int code = -5;
  std::string threadName;
  void DoRunThreadLoop() override {
    char buffer[256];
    if (MxGetThreadDescription(MxGetCurrentThreadId(), buffer, sizeof(buffer)) >= 0)
      threadName = buffer;
    switch (ending) {
      case kReturn: return;
      case kThrowCode: throw code;
      case kThrowStop: throw static_cast<int>(kStopCode);
      case kThrowOther: throw std::runtime_error("other");
    }
  }
};

namespace {

struct TestLog {
  CCountedPtr<CRecordingLogger> log{new CRecordingLogger};
  CCountedPtr<CRelayLogger> Logger() { return CCountedPtr<CRelayLogger>(log.Get()); }
};

std::string Tid(const CThreadedOperation& op) {
  return " (TID:" + std::to_string(op.GetThreadId()) + ")";
}

}  // namespace

TEST(ThreadedOperation, LoopEndingsBecomeResultsAndLogLines) {
  struct Case {
    CScriptedOperation::Ending ending;
    UlqResult result;
    LogLevel middleLevel;  // 0: no line between started and completed
    std::string middle;
  } cases[] = {
      {CScriptedOperation::kReturn, 0, 0, ""},
      {CScriptedOperation::kThrowCode, -5, kLogError,
       std::string(" completed with exception -5 (") + ResultName(-5) + ")."},
      {CScriptedOperation::kThrowStop, 0, kLogInfo, " completed with stopping exception."},
      {CScriptedOperation::kThrowOther, kResultFail, kLogError,
       " completed with unknown exception."},
  };
  for (const Case& c : cases) {
    TestLog run;
    CCountedPtr<CScriptedOperation> op(
        new CScriptedOperation(run.Logger(), CCountedPtr<CAbstractControlAgent>()));
    op->ending = c.ending;
    op->StartOperation();
    const size_t expected = c.middleLevel ? 3u : 2u;
    ASSERT_TRUE(run.log->WaitForCount(expected));
    EXPECT_EQ(op->GetResult(), c.result);
    EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
    const std::string name = "CScriptedOperation" + Tid(*op);
    auto lines = run.log->Lines();
    ASSERT_EQ(lines.size(), expected);
    EXPECT_EQ(lines[0].level, kLogVerbose);
    EXPECT_EQ(lines[0].function, "CThreadedOperation::RunThread");
    EXPECT_EQ(lines[0].text, name + " started.");
    if (c.middleLevel) {
      EXPECT_EQ(lines[1].level, c.middleLevel);
      EXPECT_EQ(lines[1].text, name + c.middle);
    }
    EXPECT_EQ(lines.back().level, kLogVerbose);
    EXPECT_EQ(lines.back().text, name + " completed.");
    // The thread was named before it recorded its id: the bare class name.
    if (!op->threadName.empty()) {
      EXPECT_EQ(op->threadName, "CScriptedOperation");
    }

    // Abort after Done: nothing waits, nothing is logged.
    op->AbortOperation();
    EXPECT_EQ(run.log->Count(), expected);
    EXPECT_EQ(op->GetResult(), c.result);
  }
}

// The abort of an operation blocked in a sleep without a deadline, many times
// over (also under ThreadSanitizer): a normal end with result 0.
TEST(ThreadedOperation, AbortOfBlockedSleepEndsNormally) {
  for (int i = 0; i < 1000; ++i) {
    TestLog run;
    CCountedPtr<CSleeperOperation> op(
        new CSleeperOperation(run.Logger(), CCountedPtr<CAbstractControlAgent>()));
    op->StartOperation();
    ASSERT_EQ(op->GetState(), CCancelableOperation::kStateRunning);
    op->AbortOperation();
    ASSERT_EQ(op->GetState(), CCancelableOperation::kStateDone);
    ASSERT_EQ(op->GetResult(), 0);
    // The thread's last line follows its Done step; wait for it.
    ASSERT_TRUE(run.log->WaitForCount(4));
    const std::string name = "CSleeperOperation" + Tid(*op);
    auto lines = run.log->Lines();
    ASSERT_EQ(lines.size(), 4u);
    // "aborting." comes from the aborting thread and may precede "started.".
    int started = -1, aborting = -1, stopping = -1, completed = -1;
    for (int k = 0; k < 4; ++k) {
      const auto& l = lines[static_cast<size_t>(k)];
      if (l.text == name + " started." && l.level == kLogVerbose) started = k;
      if (l.text == name + " aborting." && l.level == kLogInfo) aborting = k;
      if (l.text == name + " completed with stopping exception." && l.level == kLogInfo)
        stopping = k;
      if (l.text == name + " completed." && l.level == kLogVerbose) completed = k;
    }
    ASSERT_TRUE(started >= 0 && aborting >= 0 && stopping >= 0 && completed >= 0)
        << run.log->Joined();
    ASSERT_LT(started, stopping);
    ASSERT_LT(aborting, stopping);
    ASSERT_EQ(completed, 3);
  }
}

// An abort that arrives while the start is still in progress waits until the
// thread runs, then aborts it normally.
class CSlowStartOperation : public CSleeperOperation {
 public:
  using CSleeperOperation::CSleeperOperation;
  CTestGate inPrepare, proceed;
  void PrepareStartLocked(CControlAgentLock& lock) override {
    lock.Unlock();  // the aborter can now take the lock and see Starting
    inPrepare.Open();
    proceed.Wait();
  }
};

TEST(ThreadedOperation, AbortDuringStartingWaitsForRunning) {
  TestLog run;
  CCountedPtr<CSlowStartOperation> op(
      new CSlowStartOperation(run.Logger(), CCountedPtr<CAbstractControlAgent>()));
  std::thread starter([&] { op->StartOperation(); });
  ASSERT_TRUE(op->inPrepare.Wait());
  std::atomic<bool> aborted{false};
  std::thread aborter([&] {
    op->AbortOperation();
    aborted = true;
  });
  // The aborter has seen Starting once it logged " aborting.".
  ASSERT_TRUE(run.log->WaitForCount(1));
  EXPECT_EQ(run.log->Lines()[0].text, "CSlowStartOperation aborting.");
  EXPECT_FALSE(aborted.load());
  op->proceed.Open();
  starter.join();
  aborter.join();
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(op->GetResult(), 0);
}

// Wake-ups of the operation's condition variable that are not the thread's
// own (spurious ones) end neither the start's nor the abort's wait early.
class CPokedOperation : public CThreadedOperation {
 public:
  using CThreadedOperation::CThreadedOperation;
  CTestGate threadMayRun, loopSawStop, loopMayEnd;
  void Poke() {
    CControlAgentLock lock(mAgent);
    mCondition.WakeAll();
  }
  void RunThread() override {
    threadMayRun.Wait();
    CThreadedOperation::RunThread();
  }
  void DoRunThreadLoop() override {
    try {
      SleepUntilAborted(*this);
    } catch (int) {
      loopSawStop.Open();
      loopMayEnd.Wait();
      throw;
    }
  }
};

TEST(ThreadedOperation, SpuriousWakeUpsDoNotEndStartOrAbortEarly) {
  TestLog run;
  CCountedPtr<CPokedOperation> op(
      new CPokedOperation(run.Logger(), CCountedPtr<CAbstractControlAgent>()));
  std::atomic<bool> started{false};
  std::thread starter([&] {
    op->StartOperation();
    started = true;
  });
  for (int i = 0; i < 20; ++i) {
    op->Poke();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(started.load());
  op->threadMayRun.Open();
  starter.join();
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateRunning);

  std::atomic<bool> aborted{false};
  std::thread aborter([&] {
    op->AbortOperation();
    aborted = true;
  });
  ASSERT_TRUE(op->loopSawStop.Wait());
  for (int i = 0; i < 20; ++i) {
    op->Poke();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(aborted.load());
  op->loopMayEnd.Open();
  aborter.join();
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(op->GetResult(), 0);
}

TEST(ThreadedOperation, MarkRunningAndMarkDoneOnlyLog) {
  TestLog run;
  CCountedPtr<CSleeperOperation> op(
      new CSleeperOperation(run.Logger(), CCountedPtr<CAbstractControlAgent>()));
  op->MarkRunning();
  op->MarkDone();
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateInited);
  auto lines = run.log->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "State error to CThreadedOperation::MarkRunning(): Inited");
  EXPECT_EQ(lines[0].function, "CThreadedOperation::MarkRunning");
  EXPECT_EQ(lines[1].text, "State error to CThreadedOperation::MarkDone(): Inited");
  EXPECT_EQ(lines[1].level, kLogError);
}

// A thread that cannot be started: the result and a log line, the state stays
// Starting, and a later abort returns instead of waiting for a thread that
// never ran.
class CUnstartableOperation : public CSleeperOperation {
 public:
  using CSleeperOperation::CSleeperOperation;
  int failWith = 0;  // 0: the platform's exception
  struct Runner : MxThreadRunner {
    int failWith;
    explicit Runner(int f) : failWith(f) {}
    MxThreadHandle Start() override {
      if (failWith) throw failWith;
      const int32_t code = -1;
      RaiseMxError(&code);
    }
    void Run() override {}
  };
  MxThreadRunner* CreateThreadRunner() override { return new Runner(failWith); }
};

TEST(ThreadedOperation, FailedThreadStart) {
  for (int failWith : {0, -3}) {
    TestLog run;
    CCountedPtr<CUnstartableOperation> op(
        new CUnstartableOperation(run.Logger(), CCountedPtr<CAbstractControlAgent>()));
    op->failWith = failWith;
    op->StartOperation();
    EXPECT_EQ(op->GetState(), CCancelableOperation::kStateStarting);
    auto lines = run.log->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].function, "CThreadedOperation::OperationDispatchLocked");
    if (failWith) {
      EXPECT_EQ(op->GetResult(), -3);
      EXPECT_EQ(lines[0].text,
                std::string("Error -3 (") + ResultName(-3) + ") starting operation thread.");
    } else {
      EXPECT_EQ(op->GetResult(), kResultFail);
      EXPECT_EQ(lines[0].text, "Error starting operation thread.");
    }
    op->AbortOperation();  // must return
    EXPECT_EQ(op->GetResult(), failWith ? -3 : kResultFail);
  }
}

// A clean-up hook that throws: the waiters still see Done, and the runner
// logs what leaked out of the thread.
class CFailingCleanupOperation : public CSleeperOperation {
 public:
  using CSleeperOperation::CSleeperOperation;
  void DoRunThreadCleanupLocked(CControlAgentLock&) override { throw -11; }
};

TEST(ThreadedOperation, ThrowingCleanupStillEndsTheRun) {
  TestLog run;
  CCountedPtr<CFailingCleanupOperation> op(
      new CFailingCleanupOperation(run.Logger(), CCountedPtr<CAbstractControlAgent>()));
  op->StartOperation();
  op->AbortOperation();
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
  ASSERT_TRUE(run.log->WaitForCount(4));
  auto lines = run.log->Lines();
  EXPECT_EQ(lines.back().function, "CThreadedOperationRunner::Run");
  EXPECT_EQ(lines.back().level, kLogError);
  EXPECT_EQ(lines.back().text,
            std::string("Error -11 (") + ResultName(-11) + ") leaked out of RunThread().");
}
