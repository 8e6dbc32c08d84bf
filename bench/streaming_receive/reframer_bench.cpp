// Reframing 1080p NV12 frames into a 720p NV12 target, per frame, through the
// receiver's reframing stage (a recycling splitter over the reframer-socket
// store, an ordered joiner) on 2 and 4 workers, against libswscale's bilinear
// scale of the same frame on one thread.
//
//   BM_Reframe1080pTo720p/<workers>
//
// Counters: "ratio" = libswscale's time per frame / ours (above 1: ours is
// faster); "ours_fps" and "swscale_fps" the frame rates. The picture step is
// the memory back-end's own blit, as in the product.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "streaming/receive/reframer_socket_store.h"
#include "streaming/receive/testing/reframer_rig.h"
#include "video/video_splitter.h"

#if TARNIX_BENCH_HAVE_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

namespace reframer_bench {

using BenchClock = std::chrono::steady_clock;
// Frames written per timed iteration. The flush comes only after the last of them, so several
// frames can be in work at once, up to 8, and its cost is spread over the round.
constexpr int32_t kFramesPerRound = 8;

// Counts the frames and lets them go.
class CCountingSink : public CVideoPushSocket {
 public:
  CCountingSink() : CVideoPushSocket(CRelayLoggerPtr()) {}
  // Atomic, so a write that arrives on a worker's thread cannot race with another one or with the
  // benchmark thread's read after the loop.
  std::atomic<int64_t> frames{0};

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    frames.fetch_add(r.requested);
    return r.Complete(kResultSuccess, r.requested);
  }
};

void BM_Reframe1080pTo720p(benchmark::State& state) {
  const int32_t workers = int32_t(state.range(0));
  reframer_test::CReframerRig rig(false);
  const CCountedPtr<CCountingSink> sink(new CCountingSink);
  CJoinerSpec order;
  order.EmitPoint = CJoinerSpec::kEmitOnEnd;
  order.OrderMode = CJoinerSpec::kOrdered;
  const CVideoJoinerPushSocketPtr joiner = MakeVideoJoiner(sink, order);
  const ZPReframerSpecsPtr specs(new ZPReframerSpecs(reframer_test::MemoryTarget(1280, 720), {}, false));
  const ZPReframerSocketStorePtr store(
      new ZPReframerSocketStore(joiner, rig.cache, ZPReframerLiveOptions::MakeDefault(), specs));
  CParallelTaskSpec tasks;
  tasks.mWorkerCount = workers;
  // The joiner given to the splitter is the one the store was built with, so both refer to a
  // single ordered output that ends in the counting sink.
  const auto splitter = MakeRecyclingVideoSplitter(nullptr, store, joiner, tasks);

  // NV12 needs 1.5 bytes per pixel: 1920 * 1080 = 2073600 bytes of luma, then half as many of
  // interleaved chroma, 3110400 in all.
  std::string picture(size_t(1920 * 1080 * 3 / 2), '\0');
  // A multiplicative hash gives uneven but repeatable content. Indices 0, 1 and 2 yield the bytes
  // 0, 198 and 141, so neighbouring pixels differ and each run scales the same picture.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = char((i * 2654435761u) >> 19);
  const CAbstractFramePtr source = rig.Frame(1920, 1080, picture);
  // Leaving here comes before the swscale context is made, so this path has nothing to free.
  if (splitter == nullptr || source == nullptr) {
    state.SkipWithError("no reframing stage");
    return;
  }

#if TARNIX_BENCH_HAVE_SWSCALE
  SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_NV12, 1280, 720, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
  std::vector<uint8_t> out(size_t(1280 * 720 * 3 / 2));
  // The chroma plane starts right behind the luma plane. Its stride is also 1920, because a row
  // holds 960 two-byte pairs.
  const uint8_t* srcPlanes[2] = {reinterpret_cast<const uint8_t*>(picture.data()),
                                 reinterpret_cast<const uint8_t*>(picture.data()) + 1920 * 1080};
  const int srcStrides[2] = {1920, 1920};
  uint8_t* dstPlanes[2] = {out.data(), out.data() + 1280 * 720};
  const int dstStrides[2] = {1280, 1280};
#endif

  BenchClock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto start = BenchClock::now();
    for (int32_t i = 0; i < kFramesPerRound; ++i) {
      // The request points at this local handle, so each write gets its own copy and the source
      // stays held for the next pass.
      CAbstractFramePtr frame = source;
      CDataSocketRequest r(ViewOfPointer(frame, MakeVideoFrameTraits()), 1, kSeqPosition, nullptr,
                           CSocketDeadline::Forever(), nullptr, 0);
      static_cast<CVideoPushSocket&>(*splitter).Write(r);
    }
    // The flush belongs to the timed part: workers may still hold frames once the last Write
    // returns, and stopping the clock before it would leave out their work.
    static_cast<CVideoPushSocket&>(*splitter).Flush(true);
    const auto middle = BenchClock::now();
#if TARNIX_BENCH_HAVE_SWSCALE
    for (int32_t i = 0; i < kFramesPerRound; ++i) sws_scale(sws, srcPlanes, srcStrides, 0, 1080, dstPlanes, dstStrides);
    benchmark::DoNotOptimize(out.data());
#endif
    theirs += BenchClock::now() - middle;
    ours += middle - start;
  }
  // Every frame written must have reached the sink, for example 80 after 10 iterations. The
  // results of the single writes are not looked at, so this total is what reveals a dropped frame.
  if (sink->frames.load() != int64_t(state.iterations()) * kFramesPerRound) {
    state.SkipWithError("frames were lost: the picture step refused the conversion");
  }
  const double frames = double(state.iterations()) * kFramesPerRound;
  const double a = std::chrono::duration<double>(ours).count();
  const double b = std::chrono::duration<double>(theirs).count();
  state.counters["ours_fps"] = a > 0 ? frames / a : 0;
  state.counters["swscale_fps"] = b > 0 ? frames / b : 0;
  // Both times cover the same number of frames, so the count cancels out: 6 s for swscale against
  // 2 s for ours gives 3.
  state.counters["ratio"] = a > 0 && b > 0 ? b / a : 0;
#if TARNIX_BENCH_HAVE_SWSCALE
  sws_freeContext(sws);
#endif
}
BENCHMARK(BM_Reframe1080pTo720p)->Arg(2)->Arg(4)->ArgName("workers")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace reframer_bench
