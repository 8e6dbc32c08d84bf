// What a blocking section costs around each socket call and wait, with the
// agent counted by the section against the form for an agent that the
// caller keeps alive (kAgentKeptByCaller), timed in the same loop:
//
//   BM_BlockingSection/mechanism:<0 none, 1 one>/threads:<n>
//
// Without a mechanism (a socket call) the section only takes and drops its
// reference; with one (a queue's or a sleep's wait) it also attaches and
// detaches the mechanism under the agent lock. With more than one thread all
// of them open sections on one agent, as an operation's agent is shared with
// every thread that queues on it or aborts it, so the count's line moves
// between processors. "ratio_counted" is kept / counted (below 1: the kept
// form is cheaper); "kept_ns" and "counted_ns" are one section's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "base/tasks/control_agent.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kSectionsPerIteration = 1000;

class CIdleUnblocker : public CUnblockingMechanism {
 public:
  void UnblockLocked(CControlAgentLock&, int32_t) override {}
};

const CAbstractControlAgentPtr& SharedAgent() {
  static const CAbstractControlAgentPtr agent(new CControlAgent);
  return agent;
}

void BM_BlockingSection(benchmark::State& state) {
  const CAbstractControlAgentPtr& agent = SharedAgent();
  CIdleUnblocker unblocker;
  CUnblockingMechanism* mechanism = state.range(0) != 0 ? &unblocker : nullptr;
  Clock::duration keptTime{}, countedTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int32_t i = 0; i < kSectionsPerIteration; ++i) {
      CBlockingSection section(kAgentKeptByCaller, agent.Get(), mechanism);
      benchmark::ClobberMemory();
    }
    const auto t1 = Clock::now();
    for (int32_t i = 0; i < kSectionsPerIteration; ++i) {
      CBlockingSection section(agent, mechanism);
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    keptTime += t1 - t0;
    countedTime += t2 - t1;
  }
  const double sections = double(state.iterations()) * kSectionsPerIteration;
  const double kept = std::chrono::duration<double, std::nano>(keptTime).count() / sections;
  const double counted = std::chrono::duration<double, std::nano>(countedTime).count() / sections;
  // Each thread's own figures, averaged over the threads.
  state.counters["kept_ns"] = benchmark::Counter(kept, benchmark::Counter::kAvgThreads);
  state.counters["counted_ns"] = benchmark::Counter(counted, benchmark::Counter::kAvgThreads);
  state.counters["ratio_counted"] =
      benchmark::Counter(counted > 0 ? kept / counted : 0.0, benchmark::Counter::kAvgThreads);
}

}  // namespace

BENCHMARK(BM_BlockingSection)->ArgName("mechanism")->Arg(0)->Arg(1)->ThreadRange(1, 2)->UseRealTime();
