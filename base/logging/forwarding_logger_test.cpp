#include "base/logging/forwarding_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"

namespace {

std::string Pattern(int32_t n, char first) {
  std::string s;
  for (int32_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i % 26));
  return s;
}

}  // namespace

// A line queued near the end of the ring wraps: without mirror it reaches the
// target in two parts, with mirror in one.
TEST(ForwardingLogger, WrappedLineArrivesSplitOrWholeByMirror) {
  for (bool mirror : {false, true}) {
    CCountedPtr<CRecordingLogger> target(new CRecordingLogger);
    CCountedPtr<CForwardingLogger> logger(
        new CForwardingLogger(CCountedPtr<CRelayLogger>(target.Get()), kLogInfo, 1024, mirror));
    const std::string filler = Pattern(1000, 'a');
    EXPECT_EQ(logger->Log("F", kLogInfo, filler.data(), 1000), 1000);
    EXPECT_EQ(logger->PumpToTarget(), 1000);
    target->Clear();

    const std::string line = Pattern(100, 'A');
    EXPECT_EQ(logger->Log("F", kLogWarning, line.data(), 100), 100);
    EXPECT_EQ(logger->PumpToTarget(), 100);
    EXPECT_EQ(logger->PumpToTarget(), 0);
    auto lines = target->Lines();
    if (mirror) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, line);
    } else {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].text.size(), 24u);
      EXPECT_EQ(lines[1].text.size(), 76u);
      EXPECT_EQ(lines[0].text + lines[1].text, line);
    }
    for (const auto& l : lines) {
      EXPECT_EQ(l.function, "");
      EXPECT_EQ(l.level, kLogInfo);  // queued text goes on at the minimum level
    }
  }
}

TEST(ForwardingLogger, DropsBelowMinimumFullRingAndKeepsPumpingPastThrowingTarget) {
  CCountedPtr<CRecordingLogger> target(new CRecordingLogger);
  CCountedPtr<CForwardingLogger> logger(
      new CForwardingLogger(CCountedPtr<CRelayLogger>(target.Get()), kLogInfo, 64, false));
  // Below the minimum level, and empty lines: the length, nothing queued.
  EXPECT_EQ(logger->Log("F", kLogVerbose, "verbose", 7), 7);
  EXPECT_EQ(logger->Log("F", kLogInfo, "", 0), 0);
  EXPECT_EQ(logger->PumpToTarget(), 0);

  // A full ring drops the line and answers 0.
  const std::string big = Pattern(60, 'a');
  EXPECT_EQ(logger->Log("F", kLogInfo, big.data(), 60), 60);
  EXPECT_EQ(logger->Log("F", kLogInfo, "abcd", 4), 0);  // 60 + 4 >= 64
  EXPECT_EQ(logger->Log("F", kLogInfo, "abc", 3), 3);

  // The target throws: the text is consumed and the exception swallowed.
  target->ThrowOnLog(-7);
  EXPECT_EQ(logger->PumpToTarget(), 63);
  EXPECT_EQ(logger->Log("F", kLogInfo, big.data(), 60), 60);  // room again
  EXPECT_EQ(target->Count(), 0u);
}

TEST(ForwardingLogger, AuxiliaryOperationsGoToTheTarget) {
  struct Target : CRelayLogger {
    int flushes = 0;
    void Flush() override { ++flushes; }
    int32_t ReadLogText(char*, int32_t size) override { return size - 1; }
    int32_t GetLogSocket(CCountedPtr<CDataSocket>*, int32_t which) override { return 10 + which; }
  };
  CCountedPtr<Target> target(new Target);
  CCountedPtr<CForwardingLogger> logger(
      new CForwardingLogger(CCountedPtr<CRelayLogger>(target.Get()), kLogInfo, 16, true));
  logger->Flush();
  EXPECT_EQ(target->flushes, 1);
  char buffer[9];
  EXPECT_EQ(logger->ReadLogText(buffer, 9), 8);
  EXPECT_EQ(logger->GetLogSocket(nullptr, 1), 11);
  EXPECT_EQ(logger->OpenDumpLogger(0, "x", true, true).Get(), nullptr);
}

// Many threads queue fixed-format lines while one pumps: the pumped stream is
// exactly the queued lines, each intact (blocks may split lines).
TEST(ForwardingLogger, ManyWritersOnePumpKeepLinesIntact) {
  constexpr int kWriters = 6;
  constexpr int kLinesEach = 3000;
  CCountedPtr<CRecordingLogger> target(new CRecordingLogger);
  CCountedPtr<CForwardingLogger> logger(
      new CForwardingLogger(CCountedPtr<CRelayLogger>(target.Get()), kLogVerbose, 256, true));
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kLinesEach;) {
        char line[32];
        const int n = std::snprintf(line, sizeof(line), "<%d:%05d>", w, i);
        if (logger->Log("F", kLogInfo, line, n) == n) {
          ++i;
        } else {
          std::this_thread::yield();  // full: the line was dropped, try again
        }
      }
      writersLeft.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    for (;;) {
      const bool done = writersLeft.load() == 0;
      if (logger->PumpToTarget() <= 0) {
        if (done) return;
        std::this_thread::yield();
      }
    }
  });
  for (auto& t : threads) t.join();

  std::string stream;
  for (const auto& l : target->Lines()) stream += l.text;
  std::vector<int> nextOf(kWriters, 0);
  size_t at = 0;
  int total = 0;
  while (at < stream.size()) {
    int w = -1, i = -1, used = 0;
    ASSERT_EQ(std::sscanf(stream.c_str() + at, "<%d:%05d>%n", &w, &i, &used), 2)
        << "damaged at " << at;
    ASSERT_TRUE(w >= 0 && w < kWriters);
    EXPECT_EQ(i, nextOf[static_cast<size_t>(w)]++);  // each writer's lines in order
    at += static_cast<size_t>(used);
    ++total;
  }
  EXPECT_EQ(total, kWriters * kLinesEach);
}
