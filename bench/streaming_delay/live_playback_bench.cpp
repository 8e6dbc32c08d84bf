// Frames through the live playback path against the bare pipe path.
//
//   BM_LivePlaybackPath  a producer thread writes 2000 tagged frames into a
//        video sample pipe; a pump moves them through the live video stream
//        (its gap filler and timing, under a learning governor held at a
//        fixed 50 ms delay, no read slack) into a counting sink. Beside it
//        the same frames through a plain CDataPipe of counted frames,
//        pumped into the same kind of sink.
//
// The frames' time stamps are 1 us apart from the moment the producer
// starts, so the producer never waits and the live stream holds a frame at
// most until its own time. Counters: "fps" / "fps_bare" frames per second
// end to end, "latency_us" / "latency_us_bare" the mean time from a frame's
// write to its arrival, "ratio" = our time / the bare path's time. The
// reported time is ours alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "frames/testing/fake_frame.h"
#include "sockets/queues/data_pipe.h"
#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/live_stream_media.h"
#include "streaming/delay/sample_pipes.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "video/video_sockets.h"

namespace live_playback_bench {

constexpr int32_t kFrames = 2000;
constexpr int64_t kSpacing = 1000;  // ns between time stamps

// A frame that carries its index.
class CIndexFrame : public CFakeFrame {
 public:
  explicit CIndexFrame(int32_t index)
      : CFakeFrame(FakeFrameSpec(), CAbstractFrameDevicePtr(new CFakeFrameDevice)), index(index) {}
  const int32_t index;
};

// Records each frame's arrival on the program clock.
class CArrivalSink : public CVideoPushSocket {
 public:
  explicit CArrivalSink(std::vector<int64_t>& arrivals) : CVideoPushSocket(CRelayLoggerPtr()), mArrivals(arrivals) {}
  std::atomic<int32_t> count{0};

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    const int64_t now = UTimeBase::Now();
    for (int64_t i = 0; i < r.requested; ++i) {
      auto* frame = dynamic_cast<CIndexFrame*>(VideoFrameSlot(r.frames, i).Get());
      if (frame != nullptr && mArrivals[frame->index] == 0) {
        mArrivals[frame->index] = now;
        count.fetch_add(1);
      }
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  std::vector<int64_t>& mArrivals;
};

struct CPathResult {
  double seconds = 0.0;
  double latencyNs = 0.0;
};

// Writes the frames on a thread of its own while pump runs on this one
// until the sink has every frame; then the pipe is ended, which ends the
// pump.
template <class Pump, class End>
CPathResult RunPath(const CDataPushSocketPtr& input, CArrivalSink& sink, std::vector<int64_t>& arrivals,
                    const std::vector<CAbstractFramePtr>& frames, Pump pump, End end) {
  std::vector<int64_t> written(kFrames, 0);
  const int64_t start = UTimeBase::Now();
  std::thread producer([&] {
    for (int32_t i = 0; i < kFrames; ++i) {
      CSidebandList tags;
      tags.Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(start + kSpacing * i).Get()), 0);
      CAbstractFramePtr frame = frames[i];
      written[i] = UTimeBase::Now();
      input->Write(CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(&frame)), 1, kSeqPosition,
                   &tags, CSocketDeadline::Forever(), nullptr);
    }
  });
  std::thread watcher([&] {
    while (sink.count.load() < kFrames) std::this_thread::yield();
    end();
  });
  pump();
  producer.join();
  watcher.join();
  CPathResult result;
  result.seconds = static_cast<double>(UTimeBase::Now() - start) * 1e-9;
  double sum = 0.0;
  for (int32_t i = 0; i < kFrames; ++i) sum += static_cast<double>(arrivals[i] - written[i]);
  result.latencyNs = sum / kFrames;
  return result;
}

void BM_LivePlaybackPath(benchmark::State& state) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CGovernorTestEndpoint> endpoint(new CGovernorTestEndpoint(logger));
  ZPTargetDelayProfile profile = MakeFactoryTargetDelayProfile();
  profile.mFixedDelay = 0.05;
  const ZPDelayGovernorSettings settings(5'000'000'000, 50'000'000, 0, 0, 1'600'000'000, 0.0, 200'000'000,
                                         3'000'000'000, 1'500'000'000, 100'000'000, 3.0);
  CCountedPtr<ZPLearningDelayGovernor> governor(
      new ZPLearningDelayGovernor(ZPEndpointPtr(endpoint.Get()), settings, profile, nullptr));
  const ZPLiveStreamSpec spec = NanosecondSpec(0, 1e9 / kSpacing);
  governor->VerifyStreamSpec(spec, true);
  std::vector<CAbstractFramePtr> frames;
  for (int32_t i = 0; i < kFrames; ++i) frames.emplace_back(new CIndexFrame(i));

  double ours = 0.0, bare = 0.0, latency = 0.0, latencyBare = 0.0;
  for (auto _ : state) {
    // Ours: sample pipe -> live stream -> pump.
    ZPVideoSamplePipePtr pipe;
    MakeZPVideoSamplePipe(pipe, CRelayLoggerPtr(logger.Get()), CRelayLoggerPtr(logger.Get()), "Bench", 0, false,
                          nullptr, kSeqPosition, false, nullptr);
    ZPLiveVideoStreamPtr stream =
        MakeLiveVideoStream(CVideoPullSocketPtr(pipe->GetInputSocket().Get()), ZPDelayGovernorPtr(governor.Get()),
                            spec, CBitstreamTimeBasePtr(endpoint->GetEndpointTimeBase().Get()), "Bench", 0.001, 0);
    std::vector<int64_t> arrivals(kFrames, 0);
    CCountedPtr<CArrivalSink> sink(new CArrivalSink(arrivals));
    const CPathResult live = RunPath(
        CDataPushSocketPtr(static_cast<CDataQueueOutputSocket*>(pipe.Get())), *sink, arrivals, frames,
        [&] {
          CDataSocketRequest request(CFramePointer(), kSeqPosition, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                                     nullptr, 0);
          stream->PumpToVideo(CVideoPushSocketPtr(sink.Get()), request, kSeqPosition, nullptr,
                              GetDefaultVideoConversion(), nullptr, nullptr, true);
        },
        [&] { pipe->GetOutputSocket()->MarkEndOfStream(); });

    // The bare path: a CDataPipe of counted frames -> pump.
    std::vector<int64_t> arrivalsBare(kFrames, 0);
    CCountedPtr<CArrivalSink> sinkBare(new CArrivalSink(arrivalsBare));
    CCountedPtr<CDataPipe> plain(new CDataPipe(MakeVideoFrameTraits()));
    const CPathResult reference = RunPath(
        CDataPushSocketPtr(static_cast<CDataQueueOutputSocket*>(plain.Get())), *sinkBare, arrivalsBare, frames,
        [&] {
          CDataSocketRequest request(CFramePointer(), kSeqPosition, kSeqPosition, nullptr, CSocketDeadline::Forever(),
                                     nullptr, 0);
          plain->GetInputSocket()->PumpTo(CDataPushSocketPtr(sinkBare.Get()), request, kSeqPosition, 1, nullptr, 0,
                                          nullptr);
        },
        [&] { plain->GetOutputSocket()->MarkEndOfStream(); });
    ours += live.seconds;
    bare += reference.seconds;
    latency += live.latencyNs;
    latencyBare += reference.latencyNs;
    state.SetIterationTime(live.seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fps"] = kFrames * n / ours;
  state.counters["fps_bare"] = kFrames * n / bare;
  state.counters["latency_us"] = latency / n * 1e-3;
  state.counters["latency_us_bare"] = latencyBare / n * 1e-3;
  state.counters["ratio"] = ours / bare;
  state.SetItemsProcessed(kFrames * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LivePlaybackPath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace live_playback_bench
