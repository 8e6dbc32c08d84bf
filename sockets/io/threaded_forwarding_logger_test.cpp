#include "sockets/io/threaded_forwarding_logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"

namespace {

// A target that records every call with its thread, and tells a hook about
// each line (outside its lock, so the hook may block or log).
class CThreadRecordingTarget : public CRelayLogger {
 public:
  struct Line {
    uint32_t thread;
    std::string function;
    LogLevel level;
    std::string text;
    bool entered;  // an "enter" event; every call also records a "leave"
  };

  std::function<void(const std::string& text)> hook;
  std::atomic<int32_t> inside{0};
  std::atomic<int32_t> mostInside{0};

  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override {
    const int32_t now = ++inside;
    int32_t most = mostInside.load();
    while (now > most && !mostInside.compare_exchange_weak(most, now)) {
    }
    const std::string line(text, static_cast<size_t>(length));
    Record({MxGetCurrentThreadId(), function, level, line, true});
    if (hook) hook(line);
    --inside;
    Record({MxGetCurrentThreadId(), function, level, line, false});
    return length;
  }

  // The entered lines (one per call), in order.
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Line> out;
    for (const Line& l : mEvents) {
      if (l.entered) out.push_back(l);
    }
    return out;
  }
  std::vector<Line> Events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  // Lines whose function starts with prefix.
  size_t CountOf(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<size_t>(std::count_if(mEvents.begin(), mEvents.end(), [&](const Line& l) {
      return l.entered && l.function.rfind(prefix, 0) == 0;
    }));
  }
  // Each wake-up looks only at the events recorded since the last one: a
  // count over all of them, under the lock every logged line needs, made the
  // wait quadratic and slowed the logger it watches (seconds under
  // ThreadSanitizer for 8000 lines).
  bool WaitFor(const std::string& prefix, size_t n) const {
    std::unique_lock<std::mutex> lock(mMutex);
    size_t seen = 0;
    size_t found = 0;
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] {
      for (; seen < mEvents.size(); ++seen) {
        const Line& l = mEvents[seen];
        found += l.entered && l.function.rfind(prefix, 0) == 0;
      }
      return found >= n;
    });
  }

 private:
  void Record(Line line) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(std::move(line));
    }
    mChanged.notify_all();
  }

  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<Line> mEvents;
};

int32_t LogString(CRelayLogger* logger, const char* function, LogLevel level,
                  const std::string& text) {
  return logger->Log(function, level, text.c_str(), static_cast<int32_t>(text.size()));
}

// Drops the logger and waits until its pump thread has let go of the
// operation (the thread holds it a little past Done), so nothing of the test
// is destroyed under that thread. Hands back the operation.
CCountedPtr<CPumpSocketOperation> Release(CCountedPtr<CThreadedForwardingLogger>& logger) {
  CCountedPtr<CPumpSocketOperation> op;
  if (logger->GetPumpHolder() != nullptr) op = logger->GetPumpHolder()->GetOperation();
  logger = nullptr;
  if (op != nullptr) {
    EXPECT_TRUE(WaitUntil([&] { return op->GetReferenceCount() == 1; }));
  }
  return op;
}

// A pump operation whose thread cannot be made.
class CUnstartablePumpOperation : public CPumpSocketOperation {
 public:
  using CPumpSocketOperation::CPumpSocketOperation;

 protected:
  struct Runner : MxThreadRunner {
    MxThreadHandle Start() override { throw -3; }
    void Run() override {}
  };
  MxThreadRunner* CreateThreadRunner() override { return new Runner; }
};

// The logger with a pump that cannot start.
class CUnthreadedLogger : public CThreadedForwardingLogger {
 public:
  explicit CUnthreadedLogger(const CCountedPtr<CRelayLogger>& target)
      : CThreadedForwardingLogger(target, &Make) {}

 private:
  static CPumpSocketOperation* Make(const CDataPumpSocketPtr& pump,
                                    const CCountedPtr<CRelayLogger>& logger) {
    return new CUnstartablePumpOperation(pump, logger, "Unstartable", nullptr);
  }
};

}  // namespace

TEST(ThreadedForwardingLogger, ManyThreadsReachOneTargetThreadInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  CCountedPtr<CThreadRecordingTarget> target(new CThreadRecordingTarget);
  // The target logs into the threaded logger while it handles one line.
  std::atomic<CRelayLogger*> self{nullptr};
  target->hook = [&self](const std::string& text) {
    if (text == "t3 500") LogString(self.load(), "Echo", kLogWarning, "echo of t3 500");
  };
  CCountedPtr<CThreadedForwardingLogger> logger(new CThreadedForwardingLogger(target));
  ASSERT_TRUE(logger->IsThreaded());
  CRelayLogger* const raw = logger.Get();
  self.store(raw);

  std::vector<uint32_t> loggingThreads(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      loggingThreads[t] = MxGetCurrentThreadId();
      const std::string function = "T" + std::to_string(t);
      for (int n = 0; n < kLines; ++n) {
        const std::string text = "t" + std::to_string(t) + " " + std::to_string(n);
        EXPECT_EQ(LogString(raw, function.c_str(), 2 + n % 4, text),
                  static_cast<int32_t>(text.size()));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(target->WaitFor("T", kThreads * kLines));
  ASSERT_TRUE(target->WaitFor("Echo", 1));
  Release(logger);

  const std::vector<CThreadRecordingTarget::Line> lines = target->Lines();
  std::set<uint32_t> targetThreads;
  std::vector<int> next(kThreads, 0);
  size_t tripIndex = 0;
  size_t echoIndex = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    targetThreads.insert(line.thread);
    if (line.function == "Echo") echoIndex = i;
    if (line.function.size() != 2 || line.function[0] != 'T') continue;
    const int t = line.function[1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.function;
    const int n = next[t]++;
    EXPECT_EQ(line.text, "t" + std::to_string(t) + " " + std::to_string(n));
    EXPECT_EQ(line.level, 2 + n % 4);
    if (line.text == "t3 500") tripIndex = i;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
  EXPECT_EQ(targetThreads.size(), 1u);  // the pump's start and end lines included
  for (uint32_t id : loggingThreads) EXPECT_EQ(targetThreads.count(id), 0u);
  EXPECT_GT(echoIndex, tripIndex);
  EXPECT_EQ(target->mostInside.load(), 1);
}

TEST(ThreadedForwardingLogger, LinesOutsideTheAcceptedRangeAreNotQueued) {
  CCountedPtr<CThreadRecordingTarget> target(new CThreadRecordingTarget);
  CCountedPtr<CThreadedForwardingLogger> logger(new CThreadedForwardingLogger(target));
  struct Case {
    LogLevel level;
    const char* text;
    int32_t length;
  } cases[] = {{6, "six", 3}, {-1, "minus", 5}, {kLogInfo, "", 0}, {kLogInfo, "negative", -2},
               {kLogInfo, nullptr, 4}};
  for (const Case& c : cases) EXPECT_EQ(logger->Log("X", c.level, c.text, c.length), c.length);
  EXPECT_EQ(LogString(logger.Get(), "X", 0, "level 0"), 7);
  EXPECT_EQ(LogString(logger.Get(), "X", kLogError, "level 5"), 7);
  ASSERT_TRUE(target->WaitFor("X", 2));

  CCountedPtr<CDataSocket> socket;
  EXPECT_EQ(logger->GetLogSocket(&socket, 0), 0);
  EXPECT_NE(CDataPipe::GetPipeOf(dynamic_cast<CDataPushSocket*>(socket.Get())), nullptr);
  EXPECT_EQ(logger->GetLogSocket(&socket, 1), 0);
  EXPECT_EQ(socket, nullptr);
  EXPECT_EQ(logger->GetLogSocket(&socket, 2), -1);
  EXPECT_EQ(logger->ReadLogText(nullptr, 16), 0);
  Release(logger);

  std::vector<std::string> texts;
  for (const auto& line : target->Lines()) {
    if (line.function == "X") texts.push_back(line.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"level 0", "level 5"}));
}

TEST(ThreadedForwardingLogger, DestructionDeliversWhatIsQueued) {
  CCountedPtr<CThreadRecordingTarget> target(new CThreadRecordingTarget);
  CTestGate gate;
  target->hook = [&](const std::string& text) {
    if (text == "line 0") gate.Wait();
  };
  CCountedPtr<CThreadedForwardingLogger> logger(new CThreadedForwardingLogger(target));
  for (int n = 0; n < 100; ++n) LogString(logger.Get(), "L", kLogInfo, "line " + std::to_string(n));
  ASSERT_TRUE(target->WaitFor("L", 1));  // the pump holds line 0, 99 lines are queued
  gate.Open();
  Release(logger);
  EXPECT_EQ(target->CountOf("L"), 100u);
}

TEST(ThreadedForwardingLogger, DestructionGivesUpOnAStuckPumpAfterItsLimit) {
  CCountedPtr<CThreadRecordingTarget> target(new CThreadRecordingTarget);
  CTestGate gate;
  // The pump is stuck in the target until the destructor's abort is logged,
  // which happens only once the drain limit has passed.
  target->hook = [&](const std::string& text) {
    if (text == "first") gate.Wait(60);
    if (text.find(" aborting.") != std::string::npos) gate.Open();
  };
  CCountedPtr<CThreadedForwardingLogger> logger(new CThreadedForwardingLogger(target));
  LogString(logger.Get(), "L", kLogInfo, "first");
  LogString(logger.Get(), "L", kLogInfo, "second");
  ASSERT_TRUE(target->WaitFor("L", 1));
  const CCountedPtr<CPumpSocketOperation> op = Release(logger);
  EXPECT_TRUE(gate.IsOpen());
  EXPECT_EQ(target->CountOf("L"), 1u);  // the abort stopped the pump before "second"
  EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(op->GetResult(), 0);
}

TEST(ThreadedForwardingLogger, WithoutAPumpThreadLinesGoStraightToTheTarget) {
  CCountedPtr<CThreadRecordingTarget> target(new CThreadRecordingTarget);
  CCountedPtr<CThreadedForwardingLogger> logger(new CUnthreadedLogger(target));
  ASSERT_FALSE(logger->IsThreaded());
  EXPECT_EQ(target->CountOf("CThreadedOperation::OperationDispatchLocked"), 1u);

  // A line logged from inside the target follows the current one.
  CRelayLogger* const raw = logger.Get();
  target->hook = [raw](const std::string& text) {
    if (text == "outer") LogString(raw, "N", kLogInfo, "inner");
  };
  LogString(raw, "N", kLogInfo, "outer");
  std::vector<std::string> order;
  for (const auto& e : target->Events()) {
    if (e.function == "N") order.push_back((e.entered ? "enter " : "leave ") + e.text);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"enter outer", "leave outer", "enter inner",
                                             "leave inner"}));

  // Callers take turns; each line is delivered before its Log returns.
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kLines; ++n) {
        const std::string function = "D" + std::to_string(t);
        LogString(raw, function.c_str(), kLogInfo, std::to_string(n));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(target->CountOf("D"), static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(target->mostInside.load(), 1);
  Release(logger);
}
