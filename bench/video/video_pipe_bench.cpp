// Frames per second from a producer thread to a consumer thread through a
// CVideoPipe (format tracking, a CVideoBuffer per write), against the
// CDataPipe carrying the same counted frame pointers (its pooled plain
// buffers). Writes of `run` frames, reads of up to 64; both pipes live
// across iterations, as a pipeline's pipes do. "ratio" is ours / reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "frames/testing/fake_frame.h"
#include "sockets/queues/data_pipe.h"
#include "video/video_queue.h"

namespace {

constexpr int64_t kPipeFramesPerRun = 1 << 14;
constexpr int32_t kPool = 16;

using Clock = std::chrono::steady_clock;

std::vector<CAbstractFramePtr> MakeFrames() {
  std::vector<CAbstractFramePtr> frames;
  for (int32_t i = 0; i < kPool; ++i) {
    frames.emplace_back(new CFakeFrame(FakeFrameSpec(), CAbstractFrameDevicePtr(new CFakeFrameDevice)));
  }
  return frames;
}

// One run: the producer writes the pool's frames in runs of `run`, the
// consumer reads until it has them all. Answers the time taken and the
// frames read through `read`.
template <class In, class Out>
Clock::duration Stream(In& in, Out& out, const std::vector<CAbstractFramePtr>& pool, int64_t run, int64_t& read) {
  const CDataTraits traits = MakeVideoFrameTraits();
  const auto start = Clock::now();
  std::thread consumer([&] {
    CFrameArray slots(traits);
    CFrameArray::Allocate(slots, CFramePointer(traits, nullptr), 64, true);
    int64_t got = 0;
    while (got < kPipeFramesPerRun) {
      CDataSocketRequest request(slots, std::min<int64_t>(64, kPipeFramesPerRun - got), kSeqPosition, nullptr,
                                 CSocketDeadline::Forever(), nullptr, 0);
      const int64_t n = in.Read(request);
      if (n <= 0) break;
      got += n;
    }
    read = got;
  });
  CFrameArray slots(traits);
  CFrameArray::Allocate(slots, CFramePointer(traits, nullptr), run, true);
  for (int64_t i = 0; i < run; ++i) VideoFrameSlot(slots, i) = pool[static_cast<size_t>(i % kPool)];
  for (int64_t written = 0; written < kPipeFramesPerRun; written += run) {
    CDataSocketRequest request(slots, std::min(run, kPipeFramesPerRun - written), kSeqPosition, nullptr,
                               CSocketDeadline::Forever(), nullptr, 0);
    out.Write(request);
  }
  consumer.join();
  return Clock::now() - start;
}

void BM_VideoPipe(benchmark::State& state) {
  const int64_t run = state.range(0);
  const std::vector<CAbstractFramePtr> pool = MakeFrames();
  CVideoPipePtr ours(new CVideoPipe(CRelayLoggerPtr()));
  CDataPipePtr reference(new CDataPipe(MakeVideoFrameTraits()));
  CVideoQueueInputSocket& oursIn = *ours;
  CVideoQueueOutputSocket& oursOut = *ours;
  CDataPullSocket& refIn = *reference;
  CDataPushSocket& refOut = *reference;

  Clock::duration oursTime{}, refTime{};
  int64_t frames = 0;
  bool lost = false;
  for (auto _ : state) {
    int64_t read = 0;
    oursTime += Stream(oursIn, oursOut, pool, run, read);
    lost = lost || read != kPipeFramesPerRun;
    frames += read;
    refTime += Stream(refIn, refOut, pool, run, read);
    lost = lost || read != kPipeFramesPerRun;
  }
  if (lost) state.SkipWithError("frames lost");
  state.SetItemsProcessed(frames);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames) / std::chrono::duration<double>(oursTime).count());
  state.counters["ratio"] =
      refTime.count() > 0 ? static_cast<double>(oursTime.count()) / static_cast<double>(refTime.count()) : 0.0;
}
BENCHMARK(BM_VideoPipe)->ArgNames({"run"})->Arg(1)->Arg(5)->UseRealTime();

}  // namespace
