/*
 * Drives the runner through a processor whose body polls for commands and can be held back, ended
 * or made to throw by flags and an action. Probe commands record the thread they ran on, the
 * unblock state they saw and how often they ran, and the tests compare these with what
 * SendCommand, Run and Stop return. Closing the gate leaves commands in the queue, so their
 * delivery can be checked apart from their performance. Tests with a processor declare the
 * dispatcher pointer first, so that the processor is destroyed, and stopped, while its dispatcher
 * still exists.
 */
#include "base/tasks/command_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "base/text/string_builder.h"

namespace {


// A processor whose body polls for commands; a closed gate keeps it busy
// (commands then queue up).
class TestProcessor : public CCommandRunner {
 public:
  // Dispatcher and runner need each other, so the base starts with a null dispatcher and gets the
  // real one once it has been made with this. The null logger silences SendCommand, and the null
  // store makes the base create its own.
  explicit TestProcessor(CThreadCommandDispatcherPtr& holder)
      : CCommandRunner(nullptr, nullptr, "TestProcessor", nullptr, 0) {
    holder = CThreadCommandDispatcherPtr(new CThreadCommandDispatcher(16, this, "TestProcessor", nullptr));
    SetTaskMaster(holder.Get());
  }
  // The body is this class's code: stop it before this part goes.
  ~TestProcessor() override {
    // The body learns of a stop through RunLoopYield alone, so a test that closes the gate must
    // open it again before it ends.
    if (GetRunState() != kRunStateNotRunning) Stop(CTaskSpec(false, umWait));
  }

  int32_t PerformRun(const CCommandPtr&) override {
    bodyThread.store(MxGetCurrentThreadId());
    bodyStarted.store(true);
    for (;;) {
      if (bodyAction) {
        std::function<void()> action;
        // Moved out before the call, so the action runs once even if it throws; a second Run then
        // finds bodyAction empty.
        std::swap(action, bodyAction);
        action();
      }
      // A closed gate skips just the polling. endBody is still looked at below, so the body can be
      // ended with the gate closed.
      if (gateOpen.load()) {
        const int32_t r = RunLoopYield(0, 0);
        // Other results of the poll are ignored, and the body keeps going.
        if (r == kTaskResultThreadExit) return r;
      }
      if (endBody.load()) return 7;  // a positive result from the body
      MxSleep(100 * 1000);
    }
  }
  // The lock lets the test thread read the record while the runner thread adds to it.
  void BeginUnblock(int32_t mode) override {
    std::lock_guard<std::mutex> guard(callsLock);
    calls.push_back(mode);
  }
  void EndUnblock(int32_t mode) override {
    std::lock_guard<std::mutex> guard(callsLock);
    calls.push_back(-mode);
  }
  // Returns a copy made under the lock, so a comparison works on a fixed snapshot.
  std::vector<int32_t> Calls() {
    std::lock_guard<std::mutex> guard(callsLock);
    return calls;
  }

  std::atomic<uint32_t> bodyThread{0};
  std::atomic<bool> bodyStarted{false};
  std::atomic<bool> gateOpen{true};
  std::atomic<bool> endBody{false};
  std::function<void()> bodyAction;  // set before Run only
  std::mutex callsLock;
  std::vector<int32_t> calls;  // BeginUnblock(m) as m, EndUnblock(m) as -m
};

// A command that records where it ran and answers a fixed result.
class ProbeCommand : public CCommand {
 public:
  ProbeCommand(CCommandRunner* runner, const CTaskSpec& spec, int32_t answer = 0)
      : CCommand(runner, spec, "Probe"), mAnswer(answer) {}
  int32_t PerformCommand() override {
    ranOn.store(MxGetCurrentThreadId());
    // DoPerformCommand has already released this command's own unblock, so true means that another
    // command still holds one.
    sawUnblock.store(mRunner->IsUnblockRequested());
    // Counted after the two stores above, so a test that sees runs == 1 can rely on ranOn and
    // sawUnblock.
    runs.fetch_add(1);
    return mAnswer;
  }
  int32_t mAnswer;
  std::atomic<uint32_t> ranOn{0};
  std::atomic<bool> sawUnblock{false};
  std::atomic<int32_t> runs{0};
};

CCountedPtr<ProbeCommand> MakeProbe(CCommandRunner* runner, const CTaskSpec& spec,
                                    int32_t answer = 0) {
  return CCountedPtr<ProbeCommand>(new ProbeCommand(runner, spec, answer));
}

// Many commands share these specs. CCommand keeps its own copy, so a dependency added by BeginWait
// does not leak into the next command.
const CTaskSpec kSync(false, umWait);
const CTaskSpec kAsync(true, umWait);

TEST(CommandResultNamesTest, NamesOfTheFacility) {
  InitCommandResultNames();
  InitCommandResultNames();  // a second call makes nothing new
  const struct {
    UlqResult code;
    const char* text;
  } cases[] = {
      {kCommandResultNotRunning, "The processor thread isn't running"},
      {kCommandResultAlreadyRunning, "Run() is already running in another processor thread"},
      {kCommandResultCannotPreempt,
       "This command requires synchronization, and there is no way to preempt the processor "
       "thread"},
      {kCommandResultRunException, "Exception caught from Run()"},
      {kCommandResultCouldNotInit, "Processor could not init"},
      {kCommandResultNotSupported, "Command not supported by this processor"},
      {kCommandResultWrongThread, "Command cannot be issued from this thread"},
      {kCommandResultPositive, "Command returned a result code greater than 0"},
      {kCommandResultInvalid, "Command was invalid"},
  };
  // Ties the constants of the header to the literal codes in the provider's switch; a change on
  // one side alone shows up here.
  for (const auto& c : cases) EXPECT_STREQ(ResultName(c.code), c.text) << std::hex << c.code;
  // 0x000A is one past the last named code, so the provider answers null and the general fallback
  // appears.
  EXPECT_STREQ(ResultName(MakeUlqFailure(kXDCommandResultFacility, 0x000A)), "UnknownError");
  EXPECT_EQ(static_cast<uint32_t>(kCommandResultNotRunning), 0x8BF90001u);
}

TEST(CommandRunnerTest, NotRunning) {
  CThreadCommandDispatcherPtr dispatcher;
  TestProcessor processor(dispatcher);
  // Null counts as a stop command, which a sender cannot perform for itself, so the send is
  // refused.
  EXPECT_EQ(processor.SendCommand(nullptr), kCommandResultNotRunning);
  EXPECT_EQ(processor.Stop(kSync), kCommandResultNotRunning);
  // The asynchronous spec is rejected before the run state is looked at, hence a different code
  // from the line above.
  EXPECT_EQ(processor.Stop(kAsync), kTaskResultInvalidCommand);

  // Other commands are performed by the sender; a positive answer goes back
  // as it is, while the dependency sees the "greater than 0" code.
  CDependencyPtr dependency = processor.GetDependencyStore()->Take(true);
  ASSERT_NE(dependency, nullptr);
  // The dependency is passed in so that the test can read what was recorded beside what
  // SendCommand returned.
  auto probe = MakeProbe(&processor, CTaskSpec(false, umWait, dependency, -1, -1), 3);
  EXPECT_EQ(processor.SendCommand(CCommandPtr(probe)), 3);
  EXPECT_EQ(probe->ranOn.load(), MxGetCurrentThreadId());
  int32_t result = 0;
  // A zero timeout is enough: the sender performed the command itself, so the result was recorded
  // before SendCommand returned.
  ASSERT_TRUE(dependency->Wait(CRelativeTimeout(0), &result));
  EXPECT_EQ(result, kCommandResultPositive);
}

TEST(CommandRunnerTest, PrintNamesTheCommandAndItsSpec) {
  CThreadCommandDispatcherPtr dispatcher;
  TestProcessor processor(dispatcher);
  auto probe = MakeProbe(&processor, CTaskSpec(true, umHardUnblock));
  CStringBuilder text;
  probe->Print(text);
  CStringBuilder expected("[CCommand:Probe() Async umHardUnblock ");
  expected.AppendFormat(63, "0x%p]", static_cast<void*>(probe.Get()));
  EXPECT_STREQ(text.GetText(), expected.GetText());
  CStringBuilder stop;
  // 7 is no known unblock mode and prints as "?". The command lives on the stack, which is fine
  // for printing; it is not sent.
  CCommandRunner::StopCommand(&processor, CTaskSpec(false, 7)).Print(stop);
  // The 28 characters compared end with "0x", leaving out the address, which differs between runs.
  EXPECT_EQ(std::strncmp(stop.GetText(), "[CCommand:<Stop>() Sync ? 0x", 28), 0) << stop.GetText();
}

TEST(CommandRunnerTest, AsynchronousRunTakesCommandsOnItsThread) {
  CThreadCommandDispatcherPtr dispatcher;
  TestProcessor processor(dispatcher);
  ASSERT_EQ(processor.Run(kAsync), 0);
  EXPECT_EQ(processor.Run(kAsync), kCommandResultAlreadyRunning);
  EXPECT_EQ(processor.Run(kSync), kCommandResultAlreadyRunning);
  EXPECT_EQ(processor.GetRunState(), kRunStateInternal);
  // Run returns once the body has been queued, so the test waits for the flag before it reads
  // bodyThread.
  ASSERT_TRUE(WaitUntil([&] { return processor.bodyStarted.load(); }));

  auto probe = MakeProbe(&processor, kSync, -9);
  EXPECT_EQ(processor.SendCommand(CCommandPtr(probe)), -9);
  EXPECT_EQ(probe->ranOn.load(), processor.bodyThread.load());
  EXPECT_NE(probe->ranOn.load(), MxGetCurrentThreadId());
  auto positive = MakeProbe(&processor, kSync, 2);
  // Here the answer travels through the dependency, so 2 arrives as kCommandResultPositive; a
  // sender that performs the command itself gets the raw number.
  EXPECT_EQ(processor.SendCommand(CCommandPtr(positive)), kCommandResultPositive);

  EXPECT_EQ(processor.Stop(kSync), 0);
  EXPECT_EQ(processor.GetRunState(), kRunStateNotRunning);
  // Stop also takes the worker down after an asynchronous run, not just the body.
  EXPECT_EQ(dispatcher->GetWorkerCount(), 0);
  EXPECT_EQ(processor.Stop(kSync), kCommandResultNotRunning);
  // A runner can run again after a stop.
  processor.bodyStarted.store(false);
  ASSERT_EQ(processor.Run(kAsync), 0);
  ASSERT_TRUE(WaitUntil([&] { return processor.bodyStarted.load(); }));
  EXPECT_EQ(processor.SendCommand(nullptr), 0);  // a null command stops it
  // A stop by null returns on delivery, without waiting for the body to leave, so the state has to
  // be polled.
  EXPECT_TRUE(WaitUntil([&] { return processor.GetRunState() == kRunStateNotRunning; }));
}

TEST(CommandRunnerTest, MixedSoftAndHardUnblock) {
  CThreadCommandDispatcherPtr dispatcher;
  TestProcessor processor(dispatcher);
  // Closed before Run, so the body cannot take a command until the levels have been checked.
  processor.gateOpen.store(false);
  ASSERT_EQ(processor.Run(kAsync), 0);
  ASSERT_TRUE(WaitUntil([&] { return processor.bodyStarted.load(); }));

  auto soft = MakeProbe(&processor, CTaskSpec(true, umSoftUnblock));
  auto hard = MakeProbe(&processor, CTaskSpec(true, umHardUnblock));
  auto soft2 = MakeProbe(&processor, CTaskSpec(true, umSoftUnblock));
  auto plain = MakeProbe(&processor, CTaskSpec(true, umWait));
  EXPECT_FALSE(processor.IsUnblockRequested());
  EXPECT_EQ(processor.SendCommand(CCommandPtr(soft)), 0);
  EXPECT_EQ(processor.GetPendingUnblock(), umSoftUnblock);
  EXPECT_EQ(processor.SendCommand(CCommandPtr(hard)), 0);
  EXPECT_EQ(processor.SendCommand(CCommandPtr(soft2)), 0);  // below the pending level
  EXPECT_EQ(processor.SendCommand(CCommandPtr(plain)), 0);
  EXPECT_EQ(processor.GetPendingUnblock(), umHardUnblock);
  EXPECT_TRUE(processor.IsUnblockRequested());
  // The first soft command raises level 1 and the hard one level 2. The second soft one becomes a
  // holder without a call, and the plain one is no holder.
  EXPECT_EQ(processor.Calls(), (std::vector<int32_t>{1, 2}));

  processor.gateOpen.store(true);
  // plain was sent last, so its run shows that the three before it are done.
  ASSERT_TRUE(WaitUntil([&] { return plain->runs.load() == 1; }));
  // The holders fall from 3 to 0, and the last one ends the unblock once, with the highest level,
  // 2.
  EXPECT_EQ(processor.Calls(), (std::vector<int32_t>{1, 2, -2}));
  EXPECT_FALSE(processor.IsUnblockRequested());
  EXPECT_EQ(soft->runs.load() + hard->runs.load() + soft2->runs.load(), 3);
  EXPECT_EQ(processor.Stop(kSync), 0);
}

// A command that asks for an unblock raises it before it is queued; an older
// command performed in between must not end it, or the body goes back to
// waiting for input while the new command sits in the queue.
TEST(CommandRunnerTest, UnblockLastsUntilTheCommandThatAskedIsPerformed) {
  CThreadCommandDispatcherPtr dispatcher;
  TestProcessor processor(dispatcher);
  processor.gateOpen.store(false);
  ASSERT_EQ(processor.Run(kAsync), 0);
  ASSERT_TRUE(WaitUntil([&] { return processor.bodyStarted.load(); }));

  auto older = MakeProbe(&processor, kAsync);
  auto soft = MakeProbe(&processor, CTaskSpec(true, umSoftUnblock));
  EXPECT_EQ(processor.SendCommand(CCommandPtr(older)), 0);
  EXPECT_EQ(processor.SendCommand(CCommandPtr(soft)), 0);
  processor.gateOpen.store(true);
  ASSERT_TRUE(WaitUntil([&] { return soft->runs.load() == 1; }));
  // The older command asked for no unblock itself; what it saw was the hold of the soft command
  // still in the queue behind it.
  EXPECT_TRUE(older->sawUnblock.load());
  EXPECT_EQ(processor.Calls(), (std::vector<int32_t>{1, -1}));
  EXPECT_FALSE(processor.IsUnblockRequested());
  EXPECT_EQ(processor.Stop(kSync), 0);
}

TEST(CommandRunnerTest, CompletionTimeoutZeroStillTakesEffectLater) {
  CThreadCommandDispatcherPtr dispatcher;
  TestProcessor processor(dispatcher);
  processor.gateOpen.store(false);
  ASSERT_EQ(processor.Run(kAsync), 0);
  ASSERT_TRUE(WaitUntil([&] { return processor.bodyStarted.load(); }));

  // No dependency is given and the completion timeout is 0. With the gate closed the command
  // cannot complete, so the wait ends at once with a timeout.
  auto probe = MakeProbe(&processor, CTaskSpec(false, umWait, nullptr, -1, 0), -4);
  EXPECT_EQ(processor.SendCommand(CCommandPtr(probe)), kTaskResultTimeout);
  EXPECT_EQ(probe->runs.load(), 0);
  // BeginWait put this dependency into the command's own spec; it outlasts the abandoned wait.
  CDependencyPtr dependency = probe->mSpec.mDependency;
  ASSERT_NE(dependency, nullptr);
  EXPECT_FALSE(dependency->IsComplete());

  processor.gateOpen.store(true);
  int32_t result = 0;
  ASSERT_TRUE(dependency->Wait(CRelativeTimeout(kGenerousNs), &result));
  // Negative answers pass through the dependency unchanged; positive ones do not.
  EXPECT_EQ(result, -4);
  EXPECT_EQ(probe->runs.load(), 1);
  EXPECT_EQ(processor.Stop(kSync), 0);
}

TEST(CommandRunnerTest, SynchronousRunOnTheCallersThread) {
  CThreadCommandDispatcherPtr dispatcher;
  TestProcessor processor(dispatcher);
  // Issued from the body's own thread: performed there and then.
  auto inner = MakeProbe(&processor, kSync, -3);
  // 1 serves as "not set yet": neither the inner command, which answers -3, nor the body, which
  // returns 7, yields it.
  std::atomic<int32_t> innerResult{1};
  // Runs on the body's own thread. If the command were queued, the body would wait for itself,
  // because nobody else takes commands.
  processor.bodyAction = [&] { innerResult.store(processor.SendCommand(CCommandPtr(inner))); };

  std::atomic<int32_t> runResult{1};
  std::atomic<uint32_t> runThread{0};
  std::thread runner([&] {
    runThread.store(MxGetCurrentThreadId());
    runResult.store(processor.Run(kSync));
  });
  ASSERT_TRUE(WaitUntil([&] { return processor.bodyStarted.load(); }));
  EXPECT_EQ(processor.GetRunState(), kRunStateExternal);
  EXPECT_EQ(processor.bodyThread.load(), runThread.load());
  ASSERT_TRUE(WaitUntil([&] { return innerResult.load() != 1; }));
  EXPECT_EQ(innerResult.load(), -3);
  EXPECT_EQ(inner->ranOn.load(), runThread.load());

  // From another thread: queued and taken by the body.
  auto outer = MakeProbe(&processor, kSync, -5);
  EXPECT_EQ(processor.SendCommand(CCommandPtr(outer)), -5);
  EXPECT_EQ(outer->ranOn.load(), runThread.load());

  // A stop has no worker to stop: it returns 0 and the body goes on.
  EXPECT_EQ(processor.Stop(kSync), 0);
  EXPECT_EQ(processor.GetRunState(), kRunStateExternal);
  auto after = MakeProbe(&processor, kSync);
  // The answer proves that the body still polls after the stop.
  EXPECT_EQ(processor.SendCommand(CCommandPtr(after)), 0);

  // The stop left this run going, so the flag has to end it; otherwise join would not return.
  processor.endBody.store(true);
  runner.join();
  EXPECT_EQ(runResult.load(), 7);
  EXPECT_EQ(processor.GetRunState(), kRunStateNotRunning);
}

// A body that throws on the caller's thread: the exception reaches the
// caller, the run is over, and the runner can run again.
TEST(CommandRunnerTest, SynchronousRunThatThrowsEndsTheRun) {
  CThreadCommandDispatcherPtr dispatcher;
  TestProcessor processor(dispatcher);
  processor.bodyAction = [] { throw 5; };
  int thrown = 0;
  try {
    processor.Run(kSync);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, 5);
  // Holds because Run ends the run before it passes the exception on.
  EXPECT_EQ(processor.GetRunState(), kRunStateNotRunning);

  // The throwing action was used up by the first run. With endBody set, this body polls once and
  // returns 7.
  processor.endBody.store(true);
  EXPECT_EQ(processor.Run(kSync), 7);
  EXPECT_EQ(processor.GetRunState(), kRunStateNotRunning);
}

TEST(CommandRunnerTest, ConcurrentSendersAreServedOneAtATime) {
  CThreadCommandDispatcherPtr dispatcher;
  TestProcessor processor(dispatcher);
  ASSERT_EQ(processor.Run(kAsync), 0);

  // Commands touch a plain counter: only the runner thread may run them.
  class Bump : public CCommand {
   public:
    Bump(CCommandRunner* runner, int32_t* counter, bool async)
        : CCommand(runner, CTaskSpec(async, umWait), "Bump"), mCounter(counter) {}
    int32_t PerformCommand() override {
      // Deliberately not atomic: two commands performed at the same time could lose an increment
      // and make the final count fall short.
      ++*mCounter;
      return 0;
    }
    int32_t* mCounter;
  };
  int32_t counter = 0;
  constexpr int32_t kThreads = 4;
  constexpr int32_t kEach = 200;
  std::atomic<int32_t> failures{0};
  std::vector<std::thread> senders;
  for (int32_t t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int32_t i = 0; i < kEach; ++i) {
        // Mixes both kinds of spec, shifted by thread: thread 0 sends asynchronously for i = 0, 3,
        // 6 and so on, 67 of its 200 commands.
        CCommandPtr bump(new Bump(&processor, &counter, (i + t) % 3 == 0));
        if (processor.SendCommand(bump) != 0) failures.fetch_add(1);
      }
    });
  }
  // Joined before the stop, so no sender can find the runner stopped and perform its command on
  // its own thread.
  for (auto& s : senders) s.join();
  EXPECT_EQ(processor.Stop(kSync), 0);  // the stop comes after every queued command
  EXPECT_EQ(failures.load(), 0);
  // 4 threads with 200 commands each make 800. Asynchronous ones may still be queued when the
  // senders finish, so the counter is read after Stop.
  EXPECT_EQ(counter, kThreads * kEach);
}

}  // namespace
