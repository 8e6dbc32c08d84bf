// The statistics overlay's cost per 1280 x 720 NV12 frame: the frame
// duplicated, the panel brought up to date (redrawn at its own refresh times)
// and copied into the duplicate, then forwarded. The reference is the least
// any overlay that never draws into the received frame must do: one plain
// copy of the frame's planes.
//
// Counters: "us_per_frame" ours, "copy_us_per_frame" the reference, "ratio"
// ours / reference, "off_us_per_frame" the pass-through with the panel off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "frames/frame_library_statics.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/image_buffer_spec.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/receive/statistics_overlay.h"
#include "streaming/session/module_spec.h"

namespace {

using OverlayBenchClock = std::chrono::steady_clock;

// Ends the chain behind both overlays, the drawing one and the one switched off. It only counts,
// so next to nothing is added to either measured time.
class COverlayBenchSink : public CVideoPushSocket {
 public:
  COverlayBenchSink() : CVideoPushSocket(CRelayLoggerPtr()) {}
  int64_t frames = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    frames += r.requested;
    return r.Complete(kResultSuccess, r.requested);
  }
};

// The frame is taken by value because the request carries the address of this parameter, read as
// an array of one frame pointer. The parameter lives until Write has returned.
int64_t WriteOneFrame(CVideoPushSocket& socket, CAbstractFramePtr frame) {
  CDataSocketRequest request(CFramePointer(MakeVideoFrameTraits(), reinterpret_cast<uint8_t*>(&frame)), 1,
                             kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  return socket.Write(request);
}

void BM_StatisticsOverlay720p(benchmark::State& state) {
  InitFrameLibraryStatics();
  memory_hub_test::CMemoryHub memory;
  CCountedPtr<ZPReceiveEndpoint> endpoint(new ZPReceiveEndpoint(
      ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                       kZPModuleSubtypeStandardReceiveEndpoint),
      CRelayLoggerPtr(memory.logger.Get()), ZPDestinationDescription()));
  CCountedPtr<ZPDelayGovernor> governor(new ZPDelayGovernor(
      ZPEndpointPtr(endpoint.Get()), MakeDelayGovernorSettings(5'000'000'000, 50'000'000, 0.0), nullptr));
  const ZPStatisticsSettings settings = ZPStatisticsSettings::MakeChannelClientDefaults();

  CCountedPtr<COverlayBenchSink> sink(new COverlayBenchSink);
  // The two overlays share the hub, sink, governor and settings and differ only in the flag, true
  // here and false below. The difference between their times is therefore the cost of having the
  // panel on.
  ZPStatisticsOverlayPtr on(new ZPStatisticsOverlay(memory.hub, CVideoPushSocketPtr(sink.Get()),
                                                    CCountedObjectPtr(governor.Get()), settings, true, nullptr));
  ZPStatisticsOverlayPtr off(new ZPStatisticsOverlay(memory.hub, CVideoPushSocketPtr(sink.Get()),
                                                     CCountedObjectPtr(governor.Get()), settings, false, nullptr));

  CImageTraits traits;
  traits.SetFormat(CImageFormat(kFormatNV12));
  traits.SetSize(1280, 720);
  CAbstractFramePtr frame;
  memory.hub->GetConverter()->MakeFrame(frame, memory_hub_test::MemorySpec(traits));
  // The buffer specs are fetched once, ahead of the loop, so the reference time holds the plane
  // copies and no lookups.
  const CImageBufferSpec source = dynamic_cast<CMemoryBufferFrame*>(frame.Get())->GetBufferSpec();
  CAbstractFramePtr copyFrame;
  // Built from the same traits as the source frame. The copy loop relies on this, since it sizes
  // each plane by the source's pitch and rows alone.
  memory.hub->GetConverter()->MakeFrame(copyFrame, memory_hub_test::MemorySpec(traits));
  const CImageBufferSpec copy = dynamic_cast<CMemoryBufferFrame*>(copyFrame.Get())->GetBufferSpec();

  OverlayBenchClock::duration ours{}, reference{}, passThrough{};
  int64_t frames = 0;
  // Each pass runs the three measurements in turn on the same frame, so a slow spell of the
  // machine tends to touch all of them and not just one.
  for (auto _ : state) {
    const auto t0 = OverlayBenchClock::now();
    WriteOneFrame(*on, frame);
    const auto t1 = OverlayBenchClock::now();
    for (int32_t p = 0; p < source.GetPlaneCount(); ++p) {
      // Whole rows are copied, padding included. With a pitch equal to the width, that is 1280 *
      // 720 + 1280 * 360 = 1382400 bytes per frame.
      std::memcpy(copy.GetPlane(p), source.GetPlane(p), size_t(source.GetPlanePitch(p) * source.GetPlaneRows(p)));
    }
    // Makes the compiler treat the copied bytes as observed. Without it the memcpy calls could be
    // dropped or moved past the clock reading, as nothing here reads the copy.
    benchmark::ClobberMemory();
    const auto t2 = OverlayBenchClock::now();
    WriteOneFrame(*off, frame);
    const auto t3 = OverlayBenchClock::now();
    ours += t1 - t0;
    reference += t2 - t1;
    passThrough += t3 - t2;
    ++frames;
  }
  // If the panel was never placed, the first interval did not include copying it into a frame, and
  // the counters would understate the overlay's cost, so the run is reported as an error.
  if (!on->IsPlaced()) state.SkipWithError("the panel was never placed");
  // Turns a summed duration into microseconds per frame: 3 ms over 1000 frames gives 3. With no
  // frames it returns 0 and avoids the division.
  const auto perFrame = [&](OverlayBenchClock::duration d) {
    return frames > 0 ? std::chrono::duration<double, std::micro>(d).count() / double(frames) : 0.0;
  };
  state.counters["us_per_frame"] = perFrame(ours);
  state.counters["copy_us_per_frame"] = perFrame(reference);
  state.counters["off_us_per_frame"] = perFrame(passThrough);
  // Raw tick counts are enough here, as both sums come from the same clock and cover the same
  // frames: 600000 against 200000 gives 3.
  state.counters["ratio"] = reference.count() > 0 ? double(ours.count()) / double(reference.count()) : 0.0;
}

}  // namespace

// The benchmark's own time spans a whole pass, the reference copy and the switched-off overlay
// included. The cost of each part is found in the counters.
BENCHMARK(BM_StatisticsOverlay720p)->UseRealTime()->Unit(benchmark::kMicrosecond);
