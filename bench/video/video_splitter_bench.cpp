// Frames per second through the reframing arrangement of the video
// receiver: a recycling video splitter with one worker ("ZP Reframing
// Task"-like spec: at most 100 waiting tasks) whose pipelines pass every
// frame on into an ordered video joiner in front of a sink. One frame per
// write, as the receiver writes.
//
// The reference writes the same frames, one per write, straight into the
// same kind of pipeline in front of the sink on the writer's thread. Each
// iteration moves the same number of frames through both and ends with
// every frame at the sink; "ratio" is ours / reference: the price of the
// hand-over to the worker and of keeping the order.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/video/video_bench_frames.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "video/video_splitter.h"

namespace {

constexpr int64_t kSplitterFramesPerRun = 512;
constexpr int32_t kSplitterRing = 8;

CAbstractFrameSpec SmallSpec() { return MemoryNv12Spec(64, 32); }

// One pipeline: passes its frames on to next.
class CPassStage : public CVideoPushSocket {
 public:
  explicit CPassStage(const CVideoPushSocketPtr& next) : CVideoPushSocket(CRelayLoggerPtr()), mNext(next) {}

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    CDataSocketRequest sub(r, r.frames, r.requested, r.position, CDataSocketRequest::ParentSidebandTarget());
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t passed = mNext->Write(sub);
    r.MergeSubRequest(sub, passed);
    return r.Complete(kResultSuccess, passed);
  }

 private:
  CVideoPushSocketPtr mNext;
};

class CPassStages : public CVideoPipelineStore {
 public:
  explicit CPassStages(const CVideoPushSocketPtr& next) : mNext(next) {}

 protected:
  CVideoPushSocketPtr MakePipeline() override { return CVideoPushSocketPtr(new CPassStage(mNext)); }

 private:
  CVideoPushSocketPtr mNext;
};

int64_t WriteRun(CVideoPushSocket& socket, const std::vector<CAbstractFramePtr>& ring) {
  int64_t written = 0;
  for (int64_t i = 0; i < kSplitterFramesPerRun; ++i) {
    CAbstractFramePtr frame = ring[static_cast<size_t>(i) % ring.size()];
    CDataSocketRequest r(ViewOfPointer(frame, MakeVideoFrameTraits()), 1, kSeqPosition, nullptr,
                         CSocketDeadline::Forever(), nullptr, 0);
    written += socket.Write(r);
  }
  return written;
}

void BM_VideoSplitterOneWorker(benchmark::State& state) {
  CAbstractSupportFactoryPtr factory(new CAbstractSupportFactory(CRelayLoggerPtr()));
  CAbstractFrameDeviceSetPtr devices(new CAbstractSpawningDeviceSet(factory, nullptr, nullptr, false));
  UAbstractHubPtr hub(new UAbstractHub(new CNoAdapterStatics, devices));
  std::vector<CAbstractFramePtr> ring;
  for (int32_t i = 0; i < kSplitterRing; ++i) ring.push_back(hub->GetConverter()->GetDeviceSet()->MakeFrame(SmallSpec()));
  if (ring.back() == nullptr) {
    state.SkipWithError("no frames");
    return;
  }

  CCountedPtr<CCountingSink> sink(new CCountingSink);
  CJoinerSpec order;
  order.EmitPoint = CJoinerSpec::kEmitOnEnd;
  order.OrderMode = CJoinerSpec::kOrderedSerialized;
  auto joiner = MakeVideoJoiner(sink, order);
  CCountedPtr<CPassStages> pipelines(new CPassStages(joiner));
  CParallelTaskSpec spec;
  spec.mWorkerCount = 1;
  spec.mQueueLimit = 100;
  spec.mThreadName = "Bench Reframing Task";
  auto splitter = MakeRecyclingVideoSplitter(nullptr, pipelines, joiner, spec);
  CVideoPushSocket& input = *splitter;

  CCountedPtr<CCountingSink> plainSink(new CCountingSink);
  CCountedPtr<CPassStage> plain(new CPassStage(plainSink));

  WriteRun(input, ring);  // the pools fill here
  input.Flush(true);
  WriteRun(*plain, ring);

  using Clock = std::chrono::steady_clock;
  int64_t frames = 0;
  Clock::duration ours{}, reference{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    frames += WriteRun(input, ring);
    input.Flush(true);
    const auto t1 = Clock::now();
    WriteRun(*plain, ring);
    const auto t2 = Clock::now();
    ours += t1 - t0;
    reference += t2 - t1;
  }
  state.SetItemsProcessed(frames);
  state.counters["ratio"] =
      reference.count() > 0 ? static_cast<double>(ours.count()) / static_cast<double>(reference.count()) : 0.0;
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames) / std::chrono::duration<double>(ours).count());
  if (sink->frames != frames + kSplitterFramesPerRun || plainSink->frames != sink->frames) {
    state.SkipWithError("frames lost on the way");
  }
}
BENCHMARK(BM_VideoSplitterOneWorker)->UseRealTime();

}  // namespace
