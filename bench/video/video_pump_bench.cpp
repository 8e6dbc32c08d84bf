// 1080p NV12 frames per second through a video pull socket, a video pump and
// a video push socket: the pump negotiates with both ends for every frame
// and, with a converter, hands each frame to it, which passes a frame that
// already is what the destination wants on as itself (the alias path).
//
// The reference moves the same counted frame pointers in a plain loop: taken
// from the source's ring into a slot, handed to the sink, released. Each
// iteration moves the same number of frames through both; "ratio" is
// ours / reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/video/video_bench_frames.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "video/video_pump_socket.h"

namespace {

constexpr int64_t kPumpFramesPerRun = 1024;
constexpr int32_t kPumpRing = 8;

CAbstractFrameSpec Nv12Spec() { return MemoryNv12Spec(1920, 1080); }

// Hands out the frames of its ring in turn, without end.
class CRingSource : public CVideoPullSocket {
 public:
  explicit CRingSource(std::vector<CAbstractFramePtr> ring)
      : CVideoPullSocket(CRelayLoggerPtr()), mRing(std::move(ring)) {}
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest*) override {
    return CAbstractFrameConversionSource(kAliasKindAliasOrBlit, mRing[0]->GetSpec());
  }

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    for (int64_t i = 0; i < r.requested; ++i) VideoFrameSlot(r.frames, i) = mRing[mNext++ % mRing.size()];
    return r.Complete(kResultSuccess, r.requested);
  }

 private:
  std::vector<CAbstractFramePtr> mRing;
  size_t mNext = 0;
};

// Wants the frames as they are; keeps the last one.
class CLastFrameSink : public CCountingSink {
 public:
  explicit CLastFrameSink(const CAbstractFrameSpec& spec) : mWanted(spec) {}
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource*) override {
    return CAbstractFrameConversionDest(kOpKindAssignOrConstruct, mWanted);
  }

 private:
  CAbstractFrameSpec mWanted;
};

void BM_VideoPump(benchmark::State& state) {
  const bool converting = state.range(0) != 0;
  CAbstractSupportFactoryPtr factory(new CAbstractSupportFactory(CRelayLoggerPtr()));
  CAbstractFrameDeviceSetPtr devices(new CAbstractSpawningDeviceSet(factory, nullptr, nullptr, false));
  UAbstractHubPtr hub(new UAbstractHub(new CNoAdapterStatics, devices));
  const CAbstractFrameConverterPtr& converter = hub->GetConverter();

  std::vector<CAbstractFramePtr> ring;
  for (int32_t i = 0; i < kPumpRing; ++i) ring.push_back(converter->GetDeviceSet()->MakeFrame(Nv12Spec()));
  CCountedPtr<CRingSource> source(new CRingSource(ring));
  CCountedPtr<CLastFrameSink> sink(new CLastFrameSink(Nv12Spec()));
  CVideoPumpSocketPtr pump = source->MakeVideoPumpSocket(sink, converting ? converter : CAbstractFrameConverterPtr(),
                                                         GetDefaultVideoConversion(), nullptr, "Bench", true);
  if (!pump || ring.back() == nullptr) {
    state.SkipWithError("no pump or no frames");
    return;
  }
  auto run = [&] {
    CDataSocketRequest r(CFramePointer(), kPumpFramesPerRun, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
    return pump->Pump(r, kSeqPosition);
  };
  // The reference: the same pointers through a slot into the sink.
  CAbstractFramePtr plainLast;
  int64_t plainFrames = 0;
  size_t plainNext = 0;
  auto runPlain = [&] {
    for (int64_t i = 0; i < kPumpFramesPerRun; ++i) {
      CAbstractFramePtr slot = ring[plainNext++ % ring.size()];
      benchmark::DoNotOptimize(slot.Get());
      plainLast = slot;
      slot = nullptr;
    }
    plainFrames += kPumpFramesPerRun;
    return kPumpFramesPerRun;
  };
  run();  // the converter finds its tree here
  runPlain();

  using Clock = std::chrono::steady_clock;
  int64_t frames = 0;
  Clock::duration ours{}, plain{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    frames += run();
    const auto t1 = Clock::now();
    runPlain();
    const auto t2 = Clock::now();
    ours += t1 - t0;
    plain += t2 - t1;
  }
  state.SetItemsProcessed(frames);
  state.counters["ratio"] =
      plain.count() > 0 ? static_cast<double>(ours.count()) / static_cast<double>(plain.count()) : 0.0;
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames) / std::chrono::duration<double>(ours).count());
  if (sink->frames != frames + kPumpFramesPerRun || sink->frames != plainFrames) {
    state.SkipWithError("frames lost in the pump");
  } else if (converting && sink->last.Get() != plainLast.Get()) {
    state.SkipWithError("the alias path copied a frame");
  }
}
BENCHMARK(BM_VideoPump)->ArgNames({"converter"})->Arg(0)->Arg(1);

}  // namespace
