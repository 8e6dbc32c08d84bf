// Hand-off of one sample from QueueSample to the client's callback on the
// forwarder thread (delivery time = now, so the thread forwards at once),
// against the bare form of the same hand-off: a mutex + condition-variable
// mailbox with one consumer thread. Per sample: added latency (mean) and
// jitter (standard deviation), "ratio" = our mean / the bare mean.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "media/bitstream_tag_pts.h"
#include "audio/sockets/sound_buffer.h"
#include "streaming/client/auto_callbacks.h"
#include "streaming/client/auto_media_forwarders.h"
#include "streaming/delay/testing/governor_fixtures.h"

namespace {

constexpr int32_t kSamples = 2000;

// Plays every tag at once, with a positive playback delay.
class CImmediateGovernor : public ZPDelayGovernor {
 public:
  using ZPDelayGovernor::ZPDelayGovernor;
  int32_t GetTimeScale() const override { return 90000; }
  void GetTagTiming(const CCountedPtr<CBitstreamTag>&, const CTimeValue*, bool, CTagTiming& timing) override {
    timing.mSampleStart = timing.mSampleEnd = CTimeValue(int64_t{1000});
    timing.mPlaybackStart = timing.mPlaybackEnd = CTimeValue(int64_t{2000});
  }
  int64_t GetTagPlaybackTime(const CCountedPtr<CBitstreamTag>&) override { return UTimeBase::Now(); }
  void TrackTagDisposition(const int32_t*, const CCountedPtr<CBitstreamTag>&, int32_t, int64_t, int64_t,
                           int64_t) override {}
};

// Signals the arrival time of each sample.
class CArrivalClient : public ZPAutoCallbacks {
 public:
  using ZPAutoCallbacks::ZPAutoCallbacks;
  bool ForwardAudioSample(const CCountedPtr<CSoundBuffer>&, const int64_t*, const CTimeValue&, const CTimeValue&,
                          const CTimeValue&, const CCountedPtr<CBitstreamTag>&) override {
    arrived.store(UTimeBase::Now(), std::memory_order_release);
    return true;
  }
  std::atomic<int64_t> arrived{0};
};

struct SLatency {
  double mean = 0.0;
  double deviation = 0.0;
};

SLatency Summarise(const std::vector<int64_t>& samples) {
  SLatency result;
  for (int64_t s : samples) result.mean += static_cast<double>(s);
  result.mean /= static_cast<double>(samples.size());
  for (int64_t s : samples) result.deviation += (s - result.mean) * (s - result.mean);
  result.deviation = std::sqrt(result.deviation / static_cast<double>(samples.size()));
  return result;
}

std::vector<int64_t> ForwarderHandOffs() {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CGovernorTestEndpoint> endpoint(new CGovernorTestEndpoint(logger));
  CCountedPtr<CImmediateGovernor> governor(
      new CImmediateGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), nullptr));
  CCountedPtr<CArrivalClient> client(new CArrivalClient(nullptr));
  ZPForwarderParameters parameters = client->GetAudioParameters();
  parameters.OverflowPolicy = 0;
  CCountedPtr<ZPAutoAudioForwarder> forwarder(new ZPAutoAudioForwarder(ZPAutoCallbacksPtr(client.Get()), parameters));
  forwarder->SetDelayGovernor(ZPDelayGovernorPtr(governor.Get()));
  forwarder->StartOperation();
  const CCountedPtr<CBitstreamTag> tag(new CBitstreamTagPTS(1000, 0, 0, -1, -1, 90000, CBitstreamTimeBasePtr()));
  CCountedPtr<CSoundBuffer> buffer;
  CSoundBuffer::Create(buffer, CSoundTraits(6, 2, 48000), int64_t{64});
  const CCountedObjectPtr sample(static_cast<CCountedObject*>(buffer.Get()));
  std::vector<int64_t> latencies;
  latencies.reserve(kSamples);
  for (int32_t i = 0; i < kSamples; ++i) {
    client->arrived.store(0);
    const int64_t start = UTimeBase::Now();
    forwarder->QueueSample(sample, tag);
    int64_t arrived = 0;
    while ((arrived = client->arrived.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    latencies.push_back(arrived - start);
  }
  forwarder->AbortOperation();
  return latencies;
}

std::vector<int64_t> BareHandOffs() {
  std::mutex mutex;
  std::condition_variable available;
  CCountedObjectPtr mailbox;
  bool stop = false;
  std::atomic<int64_t> arrived{0};
  std::thread consumer([&] {
    for (;;) {
      CCountedObjectPtr taken;
      {
        std::unique_lock<std::mutex> lock(mutex);
        available.wait(lock, [&] { return mailbox != nullptr || stop; });
        if (stop) return;
        taken = mailbox;
        mailbox.Clear();
      }
      arrived.store(UTimeBase::Now(), std::memory_order_release);
    }
  });
  const CCountedObjectPtr sample(new CCountedObject());
  std::vector<int64_t> latencies;
  latencies.reserve(kSamples);
  for (int32_t i = 0; i < kSamples; ++i) {
    arrived.store(0);
    const int64_t start = UTimeBase::Now();
    {
      std::lock_guard<std::mutex> lock(mutex);
      mailbox = sample;
    }
    available.notify_one();
    int64_t at = 0;
    while ((at = arrived.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    latencies.push_back(at - start);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  available.notify_one();
  consumer.join();
  return latencies;
}

void BM_ForwarderHandOff(benchmark::State& state) {
  SLatency ours;
  SLatency bare;
  double n = 0.0;
  for (auto _ : state) {
    const SLatency o = Summarise(ForwarderHandOffs());
    const SLatency b = Summarise(BareHandOffs());
    ours.mean += o.mean;
    ours.deviation += o.deviation;
    bare.mean += b.mean;
    bare.deviation += b.deviation;
    n += 1.0;
    state.SetIterationTime(o.mean * kSamples * 1e-9);
  }
  state.counters["latency_us"] = ours.mean / n * 1e-3;
  state.counters["jitter_us"] = ours.deviation / n * 1e-3;
  state.counters["latency_us_bare"] = bare.mean / n * 1e-3;
  state.counters["jitter_us_bare"] = bare.deviation / n * 1e-3;
  state.counters["ratio"] = ours.mean / bare.mean;
}
BENCHMARK(BM_ForwarderHandOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
