#include "base/logging/non_reentrant_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/locking_logger.h"
#include "base/testing/recording_logger.h"

namespace {

// A primary logger that logs one inner line back into the guarded logger
// (on the same thread) while handling each outer line.
class EchoingLogger : public CRecordingLogger {
 public:
  CRelayLogger* guarded = nullptr;
  int32_t innerAnswer = -99;

  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override {
    CRecordingLogger::Log(function, level, text, length);
    if (guarded && std::string(text, static_cast<size_t>(length)) == "outer")
      innerAnswer = guarded->Log("F", level, "inner", 5);
    return length;
  }
};

}  // namespace

TEST(NonReentrantScope, EntersOnlyWhenItsBitsAreFree) {
  CCountedPtr<CNonReentrantPoint> point(new CNonReentrantPoint);
  EXPECT_EQ(point->GetThreadBits(), 0u);
  {
    CNonReentrantScope outer(point.Get(), 1);
    EXPECT_TRUE(outer.IsEntered());
    {
      CNonReentrantScope same(point.Get(), 1);
      EXPECT_FALSE(same.IsEntered());
      CNonReentrantScope other(point.Get(), 2);
      EXPECT_TRUE(other.IsEntered());
      EXPECT_EQ(point->GetThreadBits(), 3u);
      // Bits are per thread: another thread enters freely.
      bool enteredElsewhere = false;
      std::thread([&] {
        CNonReentrantScope there(point.Get(), 1);
        enteredElsewhere = there.IsEntered();
      }).join();
      EXPECT_TRUE(enteredElsewhere);
    }
    EXPECT_EQ(point->GetThreadBits(), 1u);
  }
  EXPECT_EQ(point->GetThreadBits(), 0u);
}

// The primary logs back into the guarded logger on the same thread: the inner
// line goes to the fallback when use-fallback is set, else it is dropped (0).
TEST(NonReentrantLogger, InnerLineGoesToFallbackOrIsDropped) {
  for (bool useFallback : {true, false}) {
    CCountedPtr<EchoingLogger> primary(new EchoingLogger);
    CCountedPtr<CRecordingLogger> fallback(new CRecordingLogger);
    CCountedPtr<CNonReentrantLogger> logger(new CNonReentrantLogger(
        CCountedPtr<CRelayLogger>(primary.Get()), useFallback,
        CCountedPtr<CRelayLogger>(fallback.Get()), CCountedPtr<CNonReentrantPoint>()));
    ASSERT_NE(logger->GetPoint().Get(), nullptr);  // made its own point
    primary->guarded = logger.Get();

    EXPECT_EQ(logger->Log("F", kLogInfo, "outer", 5), 5);
    ASSERT_EQ(primary->Count(), 1u);
    EXPECT_EQ(primary->Lines()[0].text, "outer");
    if (useFallback) {
      EXPECT_EQ(primary->innerAnswer, 5);
      ASSERT_EQ(fallback->Count(), 1u);
      EXPECT_EQ(fallback->Lines()[0].text, "inner");
    } else {
      EXPECT_EQ(primary->innerAnswer, 0);
      EXPECT_EQ(fallback->Count(), 0u);
    }

    // The same line from another thread is not a re-entry: it reaches the
    // primary (whose own inner line is then guarded on that thread).
    std::thread([&] { logger->Log("F", kLogInfo, "other", 5); }).join();
    EXPECT_EQ(primary->Lines().back().text, "other");
    primary->guarded = nullptr;  // break the cycle's use before release
  }
}

// Flush and GetLogSocket share one bit: GetLogSocket called inside Flush
// takes the re-entered path (0, primary not asked).
TEST(NonReentrantLogger, FlushAndGetLogSocketShareABit) {
  struct Primary : CRelayLogger {
    CRelayLogger* guarded = nullptr;
    int32_t answerInFlush = -99;
    int sockets = 0;
    void Flush() override { answerInFlush = guarded->GetLogSocket(nullptr, 0); }
    int32_t GetLogSocket(CCountedPtr<CDataSocket>*, int32_t) override {
      ++sockets;
      return 42;
    }
    CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t, const char*, bool, bool) override {
      return CCountedPtr<CRelayLogger>(this);
    }
  };
  CCountedPtr<Primary> primary(new Primary);
  CCountedPtr<CNonReentrantLogger> logger(new CNonReentrantLogger(
      CCountedPtr<CRelayLogger>(primary.Get()), true, CCountedPtr<CRelayLogger>(),
      CCountedPtr<CNonReentrantPoint>()));
  primary->guarded = logger.Get();
  EXPECT_EQ(logger->GetLogSocket(nullptr, 0), 42);
  logger->Flush();
  EXPECT_EQ(primary->answerInFlush, 0);
  EXPECT_EQ(primary->sockets, 1);
  EXPECT_EQ(logger->OpenDumpLogger(1, "d", true, true).Get(), primary.Get());
}

// A shared point guards two loggers together: re-entry through either counts.
TEST(NonReentrantLogger, SharedPointGuardsAcrossLoggers) {
  CCountedPtr<CNonReentrantPoint> point(new CNonReentrantPoint);
  CCountedPtr<EchoingLogger> primary(new EchoingLogger);
  CCountedPtr<CRecordingLogger> fallback(new CRecordingLogger);
  CCountedPtr<CNonReentrantLogger> second(new CNonReentrantLogger(
      CCountedPtr<CRelayLogger>(new CRecordingLogger), true,
      CCountedPtr<CRelayLogger>(fallback.Get()), point));
  CCountedPtr<CNonReentrantLogger> first(new CNonReentrantLogger(
      CCountedPtr<CRelayLogger>(primary.Get()), false, CCountedPtr<CRelayLogger>(), point));
  primary->guarded = second.Get();
  first->Log("F", kLogInfo, "outer", 5);
  EXPECT_EQ(fallback->Count(), 1u);
  primary->guarded = nullptr;
}

// Eight threads log through a locking logger into a target that checks it is
// never entered twice at once.
TEST(LockingLogger, SerialisesTheTarget) {
  struct Target : CRelayLogger {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int64_t lines = 0;  // plain: only safe when calls are serialised
    int32_t Log(const char*, LogLevel, const char*, int32_t length) override {
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      ++lines;
      std::this_thread::yield();
      inside.fetch_sub(1);
      return length;
    }
    void Flush() override { throw 7; }
  };
  CCountedPtr<Target> target(new Target);
  CCountedPtr<CLockingLogger> logger(new CLockingLogger(CCountedPtr<CRelayLogger>(target.Get())));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) logger->Log("F", kLogInfo, "x", 1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(target->overlaps.load(), 0);
  EXPECT_EQ(target->lines, 8 * 500);

  // A throwing target leaves the lock free again.
  EXPECT_THROW(logger->Flush(), int);
  std::thread([&] { EXPECT_EQ(logger->Log("F", kLogInfo, "y", 1), 1); }).join();
  EXPECT_EQ(target->lines, 8 * 500 + 1);
}
