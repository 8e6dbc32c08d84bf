// What logging one line costs the calling thread: formatting into the local
// buffer (LogPrintf), the scoped statement (CLogLine), the process-wide
// slot's spin lock and reference (GlobalLogPrintf), queueing into the
// lock-free ring (CForwardingLogger, with a pump draining it on another
// thread), and one critical section (CLockingLogger). The target only counts
// characters, so the numbers are the framework's own share. snprintf into a
// stack buffer is the baseline.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "base/logging/forwarding_logger.h"
#include "base/logging/locking_logger.h"
#include "base/logging/relay_logger.h"

namespace {

class CCountingLogger : public CRelayLogger {
 public:
  int32_t Log(const char*, LogLevel, const char* text, int32_t length) override {
    characters.fetch_add(length, std::memory_order_relaxed);
    benchmark::DoNotOptimize(text);
    return length;
  }
  std::atomic<int64_t> characters{0};
};

CCountedPtr<CRelayLogger> MakeCounting() { return CCountedPtr<CRelayLogger>(new CCountingLogger); }

void BM_SnprintfBaseline(benchmark::State& state) {
  char buffer[4096];
  int32_t i = 0;
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof(buffer), "CSession (TID:%d) frame %d of %s", 4242, ++i,
                          "stream");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_SnprintfBaseline);

void BM_LogPrintf(benchmark::State& state) {
  CCountedPtr<CRelayLogger> logger = MakeCounting();
  int32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LogPrintf(logger, "CSession::Run", kLogVerbose,
                                       "CSession (TID:%d) frame %d of %s", 4242, ++i, "stream"));
  }
}
BENCHMARK(BM_LogPrintf);

void BM_LogLine(benchmark::State& state) {
  CCountedPtr<CRelayLogger> logger = MakeCounting();
  int32_t i = 0;
  for (auto _ : state) {
    CLogLine(logger, kLogVerbose, "CSession::Run")
        << "CSession (TID:" << 4242 << ") frame " << ++i << " of " << "stream";
  }
}
BENCHMARK(BM_LogLine);

// Through the process-wide slot; run with several threads to see the spin
// lock and the shared reference count under contention.
void BM_GlobalLogPrintf(benchmark::State& state) {
  if (state.thread_index() == 0) SwapGlobalLogger(nullptr, MakeCounting());
  int32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GlobalLogPrintf("CSession::Run", kLogVerbose,
                                             "CSession (TID:%d) frame %d of %s", 4242, ++i,
                                             "stream"));
  }
  if (state.thread_index() == 0) SwapGlobalLogger(nullptr, CCountedPtr<CRelayLogger>());
}
BENCHMARK(BM_GlobalLogPrintf)->ThreadRange(1, 8)->UseRealTime();

// Queueing a ready line into the ring while another thread pumps it out; a
// full ring drops lines (counted as "dropped"), which the logging thread
// never waits for.
void BM_ForwardingLoggerQueue(benchmark::State& state) {
  CCountedPtr<CForwardingLogger> logger(
      new CForwardingLogger(MakeCounting(), kLogVerbose, 1 << 16, true));
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (logger->PumpToTarget() <= 0) std::this_thread::yield();
    }
  });
  static const char kLine[] = "CSession (TID:4242) frame 17 of stream";
  const int32_t length = static_cast<int32_t>(sizeof(kLine) - 1);
  int64_t dropped = 0;
  for (auto _ : state) {
    if (logger->Log("CSession::Run", kLogVerbose, kLine, length) == 0) ++dropped;
  }
  stop.store(true);
  pump.join();
  state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_ForwardingLoggerQueue);

void BM_LockingLogger(benchmark::State& state) {
  static CCountedPtr<CLockingLogger> logger;
  if (state.thread_index() == 0) logger = new CLockingLogger(MakeCounting());
  static const char kLine[] = "CSession (TID:4242) frame 17 of stream";
  const int32_t length = static_cast<int32_t>(sizeof(kLine) - 1);
  // The loop starts and ends with a barrier of all threads, so thread 0's
  // set-up and clean-up do not overlap the others' iterations.
  for (auto _ : state) {
    benchmark::DoNotOptimize(logger->Log("CSession::Run", kLogVerbose, kLine, length));
  }
  if (state.thread_index() == 0) logger.Clear();
}
BENCHMARK(BM_LockingLogger)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
