// The sample sink delivering a decoded 720p or 1080p I420 frame into the
// camera driver's buffer in each of its formats (BGRA flipped bottom up,
// NV12, YUY2), against libyuv converting the same frame into a buffer of the
// same shape and alignment (I420ToARGB with a negative height for the flip,
// I420ToNV12, I420ToYUY2).
//
//   BM_SinkDeliverI420/format:<0 BGRA, 1 NV12, 2 YUY2>/offline:<0|1>/height:<36|720|1080>
//
// Height 36 (a 64 x 36 picture) leaves almost nothing to convert: its
// "ours_us" is the work a delivery costs beside the pixels (the frame
// library's calls, the searches, the frame over the driver's buffer), and
// its ratio means little.
//
// Direct: the driver's buffer sits on the 16-byte grid and the converter
// writes into it. Offline: the buffer is 8 bytes off the grid, so the sink
// converts into a temporary frame and copies that in. The whole
// ForwardVideoSample is timed (link checks, sink lock, buffer hand-out and
// commit, the converter); the driver's own copy on commit is not, as libyuv
// has none either; the two take turns at going first. Counters: "ratio" =
// ours / libyuv (below 1: ours is faster), "ours_us" and "libyuv_us" the
// times per frame, "max_diff" the largest byte difference between the two
// outputs (colour rounding may differ; a sink that wrote nothing shows as a
// large one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/camera_device_client.h"
#include "app/camera_frame_info.h"
#include "app/camera_object.h"
#include "app/testing/tarn_callbacks_rig.h"
#include "base/testing/recording_logger.h"
#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/color_spec.h"
#include "media/testing/picture_traits.h"
#include "platform/device_enumerator.h"

#if defined(TARNIX_BENCH_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace sample_sink_bench {

// The frame size of the running benchmark (16:9, from its height).
struct CSinkSize {
  int32_t width, height;
};

// The rig's callbacks with the driver's buffer replaced by one the
// benchmark owns, handed out on or off the 16-byte grid; a commit only
// counts (the kernel's copy is not the sink's work).
class CBenchSinkCallbacks : public tarn_sink_test::TestTarnCallbacks {
 public:
  CBenchSinkCallbacks(const CCountedPtr<CRelayLogger>& logger, int32_t pixelFormat, bool offGrid, CSinkSize size)
      : TestTarnCallbacks(logger), mPixelFormat(pixelFormat), mSize(size) {
    const uint32_t bytes = DriverBufferBytes(size.width, size.height, pixelFormat);
    mStore.assign(size_t(bytes) + 128, 0);
    const uintptr_t base = (reinterpret_cast<uintptr_t>(mStore.data()) + 63) & ~uintptr_t(63);
    mBuffer = reinterpret_cast<uint8_t*>(base) + (offGrid ? 8 : 0);
  }
  uint8_t* Buffer() const { return mBuffer; }
  int64_t commits = 0;

 protected:
  ~CBenchSinkCallbacks() override = default;
  uint8_t* GetDriverBuffer(CameraDeviceClient*, int32_t* width, int32_t* height, int32_t* format) override {
    *width = mSize.width;
    *height = mSize.height;
    *format = mPixelFormat;
    return mBuffer;
  }
  void CommitDriverBuffer(CameraDeviceClient*, uint8_t* buffer, uint32_t) override {
    if (buffer == mBuffer) ++commits;
  }

 private:
  int32_t mPixelFormat;
  CSinkSize mSize;
  std::vector<uint8_t> mStore;
  uint8_t* mBuffer = nullptr;
};

// Admits and completes every connection.
class CBenchSinkLink : public ConnectionObserver {
 public:
  bool ConnectionRequested(int32_t) override { return true; }
  bool ConnectionCompleted(bool, bool, const VideoFormat*, uint32_t) override { return true; }
  void ConnectionDisconnected() override {}
};

// A decoded frame's stand-in: I420 (BT.601, limited range, what libyuv's
// I420 functions assume) in a memory frame of the hub, filled with a smooth
// picture plus noise.
CCountedPtr<CMemoryBufferFrame> MakeSinkSourceFrame(const memory_hub_test::CMemoryHub& hub, CSinkSize size) {
  CImageTraits traits = PictureTraits(kFormatYUV420P, size.width, size.height);
  traits.mColorSpec = CColorSpec(5, 6, 6, 6, false);
  const CAbstractFrameSpec spec = memory_hub_test::MemorySpec(traits);
  CAbstractFrameDevicePtr device = hub.devices->FindOrMakeDeviceForSpec(spec, true, true);
  CMemoryBufferDevicePtr memoryDevice(dynamic_cast<CMemoryBufferDevice*>(device.Get()));
  if (!memoryDevice) return CCountedPtr<CMemoryBufferFrame>();
  CCountedPtr<CMemoryBufferFrame> frame(new CMemoryBufferFrame(memoryDevice, spec));
  const CImageBufferSpec& picture = frame->GetBufferSpec();
  uint32_t noise = 12345;
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t shift = p == 0 ? 0 : 1;
    for (int32_t y = 0; y < size.height >> shift; ++y) {
      uint8_t* row = picture.GetPlane(p) + int64_t(y) * picture.GetPlanePitch(p);
      for (int32_t x = 0; x < size.width >> shift; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const int32_t level = p == 0 ? 16 + (x + y) * 219 / 3000 : 128 + (p == 1 ? x - 480 : y - 270) / 8;
        row[x] = uint8_t(std::clamp(level + int32_t(noise >> 29) - 4, 16, p == 0 ? 235 : 240));
      }
    }
  }
  return frame;
}

#if defined(TARNIX_BENCH_HAVE_LIBYUV)
// libyuv into out, a buffer of the driver's layout (planes adjacent, one
// row per pixel row); BGRA bottom row first, as the sink writes it.
void LibyuvSinkDeliver(const CImageBufferSpec& in, int32_t pixelFormat, uint8_t* out, CSinkSize size) {
  const int w = size.width, h = size.height;
  const uint8_t* y = in.GetPlane(0);
  const uint8_t* u = in.GetPlane(1);
  const uint8_t* v = in.GetPlane(2);
  const int ys = int(in.GetPlanePitch(0)), us = int(in.GetPlanePitch(1)), vs = int(in.GetPlanePitch(2));
  switch (pixelFormat) {
    case kCameraARGB32:
      libyuv::I420ToARGB(y, ys, u, us, v, vs, out, w * 4, w, -h);
      break;
    case kCameraNV12:
      libyuv::I420ToNV12(y, ys, u, us, v, vs, out, w, out + w * h, w, w, h);
      break;
    case kCameraYUY2:
      libyuv::I420ToYUY2(y, ys, u, us, v, vs, out, w * 2, w, h);
      break;
    default:
      break;
  }
}
#endif

// The failure lines of a delivery: nothing reached the driver's buffer.
bool HasSinkFailureLine(const CRecordingLogger& logger) {
  for (const CRecordedLine& line : logger.Lines()) {
    if (line.text.rfind("Callbacks error", 0) == 0 || line.text.rfind("Caught", 0) == 0 ||
        line.text.find("ropping video") != std::string::npos)
      return true;
  }
  return false;
}

// The sink over a memory hub, linked and streaming, the driver's buffer the
// benchmark's own, and the decoded frame it delivers; taken down in order.
struct CSinkBenchRig {
  CSinkBenchRig(int32_t pixelFormat, bool offline, CSinkSize size)
      : callbacks(new CBenchSinkCallbacks(CCountedPtr<CRelayLogger>(logger.Get()), pixelFormat, offline, size)),
        source(MakeSinkSourceFrame(frameHub, size)),
        frame(source.Get()) {
    callbacks->hub = frameHub.hub;
    callbacks->SetConnectionLink(&link);
    callbacks->SetVideoProcessor(&camera);
    callbacks->AttachDeviceClients(&idleClient, nullptr, nullptr);
  }
  ~CSinkBenchRig() {
    callbacks->LinkTransition(llNone, nullptr);
    callbacks->AttachDeviceClients(nullptr, nullptr, nullptr);
    callbacks->SetVideoProcessor(nullptr);
    callbacks->SetConnectionLink(nullptr);
    callbacks->hub = UAbstractHubPtr();
    camera.Stop();
  }
  void Forward() {
    const int64_t when = 0;
    callbacks->ForwardVideoSample(frame, &when, CTimeValue(), CTimeValue(), CTimeValue(), nullptr);
  }
  // Links and delivers the first frame (the driver's format is new: it goes
  // the offline way once); false when that reached no driver buffer.
  bool Start() {
    if (!source || !callbacks->LinkTransition(llEstabilished, "[bench]")) return false;
    Forward();
    return callbacks->commits > 0 && !HasSinkFailureLine(*logger);
  }

  // The frame library's statics before anything of it is made.
  static bool InitStatics() {
    static const bool sStatics = [] {
      InitFrameLibraryStatics();
      // The camera object's own thread finds no device and stays idle.
      SetVideoInputDeviceStandIn(std::vector<VideoInputDevice>{});
      return true;
    }();
    return sStatics;
  }

  const bool statics = InitStatics();
  memory_hub_test::CMemoryHub frameHub;
  const CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  const CCountedPtr<CBenchSinkCallbacks> callbacks;
  CBenchSinkLink link;
  CameraObject camera{nullptr, nullptr, nullptr};
  CameraDeviceClient idleClient;  // never opened: the buffer comes from the override
  const CCountedPtr<CMemoryBufferFrame> source;
  const CCountedPtr<CAbstractFrame> frame;
};

void BM_SinkDeliverI420(benchmark::State& state) {
  const int32_t pixelFormat = int32_t(state.range(0));
  const bool offline = state.range(1) != 0;
  const CSinkSize size{int32_t(state.range(2)) * 16 / 9, int32_t(state.range(2))};
  CSinkBenchRig rig(pixelFormat, offline, size);
  const CCountedPtr<CBenchSinkCallbacks>& callbacks = rig.callbacks;
  const CCountedPtr<CMemoryBufferFrame>& source = rig.source;
  const CRecordingLogger& logger = *rig.logger;
  auto forward = [&] { rig.Forward(); };

  const uint32_t bytes = DriverBufferBytes(size.width, size.height, pixelFormat);
  std::vector<uint8_t> referenceStore(size_t(bytes) + 128, 0);
  uint8_t* reference = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(referenceStore.data()) + 63) &
                                                  ~uintptr_t(63)) +
                       (offline ? 8 : 0);

  const bool ready = rig.Start();
  if (!ready) {
    state.SkipWithError("the sink delivers no frame");
  } else {
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    const int64_t commitsBefore = callbacks->commits;
    // The two take turns at going first: the one that goes first reads the
    // source after the other's output has pushed it out of the cache (the
    // 1080p BGRA pictures and the source come to 20 MB), and always going
    // first would charge that to one side only.
    bool oursFirst = true;
    for (auto _ : state) {
      Clock::duration one{}, other{};
      for (int32_t turn = 0; turn < 2; ++turn) {
        const bool runOurs = (turn == 0) == oursFirst;
        const Clock::time_point t0 = Clock::now();
        if (runOurs) {
          forward();
        } else {
#if defined(TARNIX_BENCH_HAVE_LIBYUV)
          LibyuvSinkDeliver(source->GetBufferSpec(), pixelFormat, reference, size);
#endif
        }
        (runOurs ? one : other) += Clock::now() - t0;
      }
      oursFirst = !oursFirst;
      benchmark::DoNotOptimize(callbacks->Buffer());
      benchmark::DoNotOptimize(reference);
      benchmark::ClobberMemory();
      ours += one;
      theirs += other;
    }
    if (callbacks->commits - commitsBefore != int64_t(state.iterations()) || HasSinkFailureLine(logger)) {
      state.SkipWithError("a delivery failed");
    }
#if defined(TARNIX_BENCH_HAVE_LIBYUV)
    if (theirs.count() > 0) state.counters["ratio"] = double(ours.count()) / double(theirs.count());
    state.counters["ours_us"] = benchmark::Counter(std::chrono::duration<double, std::micro>(ours).count(),
                                                   benchmark::Counter::kAvgIterations);
    state.counters["libyuv_us"] = benchmark::Counter(std::chrono::duration<double, std::micro>(theirs).count(),
                                                     benchmark::Counter::kAvgIterations);
    int32_t maxDiff = 0;
    const uint8_t* written = callbacks->Buffer();
    for (uint32_t i = 0; i < bytes; ++i) maxDiff = std::max(maxDiff, std::abs(int32_t(written[i]) - reference[i]));
    state.counters["max_diff"] = double(maxDiff);
#endif
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  }
}

// One 64 x 36 delivery into the driver's buffer after a sweep over 3 MB (not
// timed) has pushed the sink's, the converter's and the stack's lines out of
// the core's caches, as a 720p or 1080p frame's pixels do between two
// deliveries: what the frame library's path costs a real frame, without the
// pixels' time and its noise around it. "ours_us" is the delivery's time.
void BM_SinkDeliverCold(benchmark::State& state) {
  const int32_t pixelFormat = int32_t(state.range(0));
  CSinkBenchRig rig(pixelFormat, false, CSinkSize{64, 36});
  if (!rig.Start()) {
    state.SkipWithError("the sink delivers no frame");
    return;
  }
  std::vector<uint8_t> sweep(size_t(3) << 20, 1);
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{};
  const int64_t commitsBefore = rig.callbacks->commits;
  for (auto _ : state) {
    for (size_t i = 0; i < sweep.size(); i += 64) ++sweep[i];
    benchmark::ClobberMemory();
    const Clock::time_point t0 = Clock::now();
    rig.Forward();
    ours += Clock::now() - t0;
  }
  if (rig.callbacks->commits - commitsBefore != int64_t(state.iterations()) || HasSinkFailureLine(*rig.logger)) {
    state.SkipWithError("a delivery failed");
  }
  state.counters["ours_us"] = benchmark::Counter(std::chrono::duration<double, std::micro>(ours).count(),
                                                 benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_SinkDeliverI420)
    ->ArgNames({"format", "offline", "height"})
    ->ArgsProduct({{kCameraARGB32, kCameraNV12, kCameraYUY2}, {0, 1}, {36, 720, 1080}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SinkDeliverCold)
    ->ArgNames({"format"})
    ->Arg(kCameraARGB32)
    ->Arg(kCameraNV12)
    ->Arg(kCameraYUY2)
    ->Unit(benchmark::kMicrosecond);

}  // namespace sample_sink_bench
