#include "base/tasks/cancelable_operation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/testing/recording_logger.h"

// Global (not in an anonymous namespace) so that its name reads as a plain
// class name in the log lines.
class CPlainTestOperation : public CCancelableOperation {
 public:
  using CCancelableOperation::CCancelableOperation;

  std::atomic<int> finishAborts{0};
  int prepareStartThrows = 0;           // an int code to throw, 0 none
  bool prepareStartThrowsOther = false;
  int finishAbortThrows = 0;

  void PrepareStartLocked(CControlAgentLock&) override {
    if (prepareStartThrows) throw prepareStartThrows;
    if (prepareStartThrowsOther) throw std::runtime_error("no");
  }
  void FinishAbortLocked(CControlAgentLock&) override {
    ++finishAborts;
    if (finishAbortThrows) throw finishAbortThrows;
  }
};

namespace {

struct Fixture {
  CCountedPtr<CRecordingLogger> log{new CRecordingLogger};
  CCountedPtr<CPlainTestOperation> op{new CPlainTestOperation(
      CCountedPtr<CRelayLogger>(log.Get()), CCountedPtr<CAbstractControlAgent>())};

  std::string Printed() {
    CStringBuilder text;
    op->Print(text);
    return text.GetText();
  }
};

}  // namespace

TEST(CancelableOperation, NamePrintAndPlainStart) {
  Fixture f;
  EXPECT_STREQ(f.op->GetName().GetText(), "CPlainTestOperation");
  EXPECT_EQ(f.Printed(), "[Result:1 State:Inited]");
  f.op->StartOperation();
  EXPECT_EQ(f.Printed(), "[Result:1 State:Running]");
  f.op->StartOperation();  // already running: nothing, silently
  EXPECT_EQ(f.op->GetState(), CCancelableOperation::kStateRunning);
  EXPECT_EQ(f.log->Count(), 0u);

  f.op->MarkDone();
  EXPECT_EQ(f.op->GetState(), CCancelableOperation::kStateDone);
  f.op->StartOperation();
  ASSERT_EQ(f.log->Count(), 1u);
  auto line = f.log->Lines()[0];
  EXPECT_EQ(line.level, kLogError);
  EXPECT_EQ(line.function, "CCancelableOperation::StartOperation");
  EXPECT_EQ(line.text,
            "CPlainTestOperation could not be restarted because it doesn't support it.");
  f.op->MarkRunning();  // Done is past Aborting: refused
  EXPECT_EQ(f.log->Lines().back().text,
            "CPlainTestOperation state error to CCancelableOperation::MarkRunning(): Done");
  EXPECT_EQ(f.op->GetState(), CCancelableOperation::kStateDone);
}

TEST(CancelableOperation, StateNames) {
  const char* names[] = {"None", "Inited", "Starting", "Running", "Aborting", "Terminating",
                         "Done"};
  for (int32_t s = 0; s < 7; ++s) EXPECT_STREQ(CCancelableOperation::GetStateName(s), names[s]);
  EXPECT_STREQ(CCancelableOperation::GetStateName(7), "<unknown>");
  EXPECT_STREQ(CCancelableOperation::GetStateName(-1), "<unknown>");
}

TEST(CancelableOperation, SetResultRules) {
  struct Case {
    UlqResult before;
    UlqResult code;
    UlqResult after;
    LogLevel logged;  // 0: nothing
  } cases[] = {
      {1, 0, 0, 0},
      {1, -5, -5, 0},
      {kStopCode, 0, 0, 0},        // the stop code is only a placeholder
      {kStopCode, -5, -5, 0},
      {0, -5, 0, kLogError},       // a second, different result
      {-5, 0, -5, 0},              // a success never hides an error
      {-5, -6, -5, kLogError},
      {-5, -5, -5, 0},
      {0, 1, 0, kLogWarning},      // storing "unset" is refused
      {1, 1, 1, kLogWarning},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.before != 1) f.op->SetResult(c.before);
    f.log->Clear();
    f.op->SetResult(c.code);
    EXPECT_EQ(f.op->GetResult(), c.after) << c.before << " <- " << c.code;
    if (c.logged == 0) {
      EXPECT_EQ(f.log->Count(), 0u) << c.before << " <- " << c.code;
      continue;
    }
    ASSERT_EQ(f.log->Count(), 1u) << c.before << " <- " << c.code;
    auto line = f.log->Lines()[0];
    EXPECT_EQ(line.level, c.logged);
    EXPECT_EQ(line.function, "CBasicOperation::SetResultLocked");
    if (c.logged == kLogWarning) {
      EXPECT_EQ(line.text, "Vanilla result to CBasicOperation::SetResultLocked().");
    } else {
      EXPECT_EQ(line.text, "State error to CBasicOperation::SetResultLocked(), have " +
                               std::to_string(c.before) + ", trying to set " +
                               std::to_string(c.code) + ".");
    }
  }
}

TEST(CancelableOperation, AbortByState) {
  // Never started: a state error, nothing changes.
  {
    Fixture f;
    f.op->AbortOperation();
    EXPECT_EQ(f.op->GetState(), CCancelableOperation::kStateInited);
    EXPECT_EQ(f.op->finishAborts.load(), 0);
    ASSERT_EQ(f.log->Count(), 1u);
    EXPECT_EQ(f.log->Lines()[0].text, "CPlainTestOperation state error to Abort: Inited");
    EXPECT_EQ(f.log->Lines()[0].level, kLogError);
  }
  // Done: only the finishing step, as often as asked.
  {
    Fixture f;
    f.op->StartOperation();
    f.op->MarkDone();
    f.op->AbortOperation();
    f.op->AbortOperation();
    EXPECT_EQ(f.op->finishAborts.load(), 2);
    EXPECT_EQ(f.log->Count(), 0u);
  }
  // Running without a thread: Aborting, the stop code pending on the agent
  // for the work's next blocking call; the work's own end marks it Done.
  {
    Fixture f;
    f.op->StartOperation();
    f.op->AbortOperation();
    EXPECT_EQ(f.op->GetState(), CCancelableOperation::kStateAborting);
    EXPECT_EQ(f.log->Lines()[0].text, "CPlainTestOperation aborting.");
    EXPECT_EQ(f.log->Lines()[0].level, kLogInfo);
    UlqTimeout<0> deadline = UlqTimeout<0>::Forever();
    int64_t step = kNoStep;
    try {
      f.op->GetAgent()->TimedSleep(deadline, step);
      ADD_FAILURE() << "the pending stop code was not raised";
    } catch (int code) {
      EXPECT_EQ(code, kStopCode);
    }
    EXPECT_EQ(f.op->GetState(), CCancelableOperation::kStateTerminating);
    EXPECT_EQ(f.op->GetResult(), kStopCode);
    f.op->MarkDone();
    EXPECT_EQ(f.op->GetState(), CCancelableOperation::kStateDone);
  }
}

TEST(CancelableOperation, StartAndFinishFailuresBecomeTheResult) {
  {
    Fixture f;
    f.op->prepareStartThrows = -5;
    f.op->StartOperation();
    EXPECT_EQ(f.op->GetResult(), -5);
    EXPECT_EQ(f.op->GetState(), CCancelableOperation::kStateStarting);
    EXPECT_EQ(f.log->Lines().back().text,
              std::string("CPlainTestOperation error -5 (") + ResultName(-5) + ") starting.");
  }
  {
    Fixture f;
    f.op->prepareStartThrowsOther = true;
    f.op->StartOperation();
    EXPECT_EQ(f.op->GetResult(), kResultFail);
    EXPECT_EQ(f.log->Lines().back().text, "CPlainTestOperation error starting.");
  }
  {
    Fixture f;
    f.op->StartOperation();
    f.op->MarkDone();
    f.op->finishAbortThrows = -7;
    f.op->AbortOperation();
    EXPECT_EQ(f.op->GetResult(), -7);
    EXPECT_EQ(f.log->Lines().back().text,
              std::string("CPlainTestOperation error -7 (") + ResultName(-7) + ") aborting.");
    // The aborting thread was itself aborted: logged and passed on.
    f.op->finishAbortThrows = kStopCode;
    EXPECT_THROW(f.op->AbortOperation(), int);
    EXPECT_EQ(f.log->Lines().back().level, kLogWarning);
    EXPECT_EQ(f.log->Lines().back().text,
              "CPlainTestOperation has been aborted but the aborting thread was itself aborted.");
  }
}

TEST(CancelableOperation, AgentChecksAtConstruction) {
  CCountedPtr<CRelayLogger> none;
  CCountedPtr<CAbstractControlAgent> plain(new CControlAgent);
  try {
    CCountedPtr<CPlainTestOperation> op(new CPlainTestOperation(none, plain));
    ADD_FAILURE() << "a plain agent was accepted";
  } catch (int code) {
    EXPECT_EQ(code, kResultPointer);
  }

  CCountedPtr<CAbstractControlAgent> shared(new CCancelableOperationAgent);
  CCountedPtr<CPlainTestOperation> first(new CPlainTestOperation(none, shared));
  EXPECT_EQ(AsCancelableOperationAgent(shared)->GetBoundOperation(), first.Get());
  try {
    CCountedPtr<CPlainTestOperation> second(new CPlainTestOperation(none, shared));
    ADD_FAILURE() << "a second operation bound the same agent";
  } catch (int code) {
    EXPECT_EQ(code, kResultUnexpected);
  }
  EXPECT_EQ(AsCancelableOperationAgent(shared)->GetBoundOperation(), first.Get());
  first.Clear();  // unbinds: the agent may serve another operation now
  EXPECT_EQ(AsCancelableOperationAgent(shared)->GetBoundOperation(), nullptr);
  EXPECT_NO_THROW(CCountedPtr<CPlainTestOperation>(new CPlainTestOperation(none, shared)));

  EXPECT_EQ(AsCancelableOperationAgent(plain).Get(), nullptr);
  EXPECT_THROW(AsCancelableOperationAgentOrThrow(plain), int);
}

TEST(CancelableOperationAgent, AbortableSleep) {
  CCountedPtr<CCancelableOperationAgent> agent(new CCancelableOperationAgent);

  // A pending abort throws at once, without waiting.
  agent->Abort(-9);
  UlqTimeout<0> forever = UlqTimeout<0>::Forever();
  int64_t noStep = kNoStep;
  EXPECT_THROW(agent->TimedSleep(forever, noStep), int);

  // A deadline that passes: false once it has passed, after sleeping at
  // least until it. The deadline leaves room for many steps, so a loaded
  // machine that oversleeps one step still sees a step end before it.
  const int64_t start = UTimeBase::Now();
  UlqTimeout<0> soon = UlqTimeout<0>::FromNow(1000000000);
  int64_t step = 100000000;
  int steps = 0;
  while (agent->TimedSleep(soon, step)) ++steps;
  EXPECT_GE(UTimeBase::Now() - start, 1000000000);
  EXPECT_GE(steps, 1);

  // Woken by an abort from another thread: throws the stop code.
  std::atomic<bool> threw{false};
  std::thread sleeper([&] {
    UlqTimeout<0> d = UlqTimeout<0>::Forever();
    int64_t s = kNoStep;
    try {
      agent->TimedSleep(d, s);
    } catch (int code) {
      threw = (code == kStopCode);
    }
  });
  // Abort once the sleep has attached the agent as its wake-up mechanism.
  for (;;) {
    CControlAgentLock lock(CCountedPtr<CAbstractControlAgent>(agent.Get()));
    if (agent->GetAttachedUnblocker() != nullptr) break;
    lock.Unlock();
    std::this_thread::yield();
  }
  agent->Abort(kStopCode);
  sleeper.join();
  EXPECT_TRUE(threw.load());
}
