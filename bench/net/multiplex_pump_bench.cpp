// Bytes through one multiplexed pump over loopback TCP against a plain
// blocking read/write loop over the same kind of sockets.
//
// Each iteration moves the same number of bytes twice, from a feeding thread
// through a relay to a draining thread: once with WaitForPumpDescriptors
// (one pump, its descriptors watched by a wakable agent's select, reads that
// never wait, a write that waits), once with a loop of blocking reads and
// writes. The time reported is the pump's; "ratio" is pump time / loop time
// (1 would be as fast as the loop, below 1 faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <thread>
#include <vector>

#include "net/multiplex_pump_spec.h"
#include "net/network_socket.h"
#include "net/network_wakable_operation_agent.h"
#include "net/system_sockets/posix_socket.h"
#include "sockets/core/data_socket_request.h"
#include "sockets/core/stream_position.h"

namespace {

using Clock = std::chrono::steady_clock;

const CDataTraits kBytes = CDataTraits::Raw(1);
constexpr int64_t kTotalBytes = 32LL << 20;
constexpr int64_t kBlock = 64 << 10;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int64_t Transfer(CNetworkIOSocket& socket, bool write, uint8_t* data, int64_t count) {
  CDataSocketRequest request(CFramePointer(kBytes, data), count, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                             nullptr, 0);
  return write ? socket.Write(request) : socket.Read(request);
}

// Feeds kTotalBytes into in, then ends the stream; drains them from out.
struct CEnds {
  CNetworkStreamSocketPtr relayIn, feed, relayOut, drain;
  std::thread feeder, drainer;

  CEnds() {
    MakeStreamSocketPair(feed, relayIn, nullptr, nullptr, kBytes, -1);
    MakeStreamSocketPair(relayOut, drain, nullptr, nullptr, kBytes, -1);
  }
  void Start() {
    feeder = std::thread([this] {
      std::vector<uint8_t> block(static_cast<size_t>(kBlock), 0x5A);
      for (int64_t sent = 0; sent < kTotalBytes;) {
        const int64_t n = Transfer(*feed, true, block.data(), std::min(kBlock, kTotalBytes - sent));
        if (n <= 0) break;
        sent += n;
      }
      feed->Shutdown(true, false);
    });
    drainer = std::thread([this] {
      std::vector<uint8_t> block(static_cast<size_t>(kBlock));
      for (int64_t got = 0; got < kTotalBytes;) {
        const int64_t n = Transfer(*drain, false, block.data(), std::min(kBlock, kTotalBytes - got));
        if (n <= 0) break;
        got += n;
      }
    });
  }
  void Join() {
    feeder.join();
    drainer.join();
  }
};

Clock::duration PumpOnce(int64_t chunk) {
  CEnds ends;
  CCountedPtr<CCancelableOperationAgent> agent(new CNetworkWakableOperationAgent);
  TCountedPtrArray<CMultiplexPumpSpec> pumps;
  pumps.Append(new CMultiplexPumpSpec(CDataPullSocketPtr(ends.relayIn.Get()), CDataPushSocketPtr(ends.relayOut.Get()),
                                      ends.relayIn->GetReadDescriptor(), ends.relayOut->GetWriteDescriptor(), chunk,
                                      false, kSeqPosition, kSeqPosition, false));
  const int64_t interval = 100 * 1000 * 1000;
  const Clock::time_point t0 = Clock::now();
  ends.Start();
  const UlqResult result = WaitForPumpDescriptors(agent, pumps, interval, nullptr, nullptr);
  // The source's end leaves its last frames in the pump, for the caller.
  CMultiplexPumpSpec& pump = *pumps[0];
  if (pump.HoldsUnwrittenFrames()) {
    const int64_t rest = pump.filled - pump.written;
    if (Transfer(*ends.relayOut, true, pump.chunk.GetElement(pump.written), rest) != rest) std::abort();
  }
  ends.Join();
  const Clock::time_point t1 = Clock::now();
  if (result != kSocketEndOfStream) std::abort();
  return t1 - t0;
}

Clock::duration LoopOnce(int64_t chunk) {
  CEnds ends;
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  const Clock::time_point t0 = Clock::now();
  ends.Start();
  for (;;) {
    // A blocking read fills the whole chunk, or ends short at the stream's end.
    const int64_t n = Transfer(*ends.relayIn, false, buffer.data(), chunk);
    if (n <= 0) break;
    if (Transfer(*ends.relayOut, true, buffer.data(), n) != n) std::abort();
    if (n < chunk) break;
  }
  ends.Join();
  return Clock::now() - t0;
}

void BM_PumpVersusBlockingLoop(benchmark::State& state) {
  const int64_t chunk = state.range(0);
  Clock::duration pumpTime{};
  Clock::duration loopTime{};
  for (auto _ : state) {
    const Clock::duration pump = PumpOnce(chunk);
    pumpTime += pump;
    loopTime += LoopOnce(chunk);
    state.SetIterationTime(Seconds(pump));
  }
  state.SetBytesProcessed(kTotalBytes * state.iterations());
  state.counters["ratio"] = Seconds(pumpTime) / Seconds(loopTime);
  state.counters["loop_MiB/s"] =
      static_cast<double>(kTotalBytes) * static_cast<double>(state.iterations()) / Seconds(loopTime) / (1 << 20);
}
BENCHMARK(BM_PumpVersusBlockingLoop)->Arg(4 << 10)->Arg(64 << 10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
