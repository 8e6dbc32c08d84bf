// A 1080p NV12 copy between two memory frames through the converter (the
// MemoryToMemoryBlit step with its tree look-up, frame checks and the picture
// converter) beside a plain memcpy of the same two planes. BM_MemoryBlitRatio
// times both in one loop and reports ours / memcpy as the counter "ratio"
// (1 would be as fast as the memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "base/logging/relay_logger.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/memory/memory_conversion_nodes.h"

namespace {

// Both frames are made from one spec, so the blit has no scaling or format change to do and moves
// the same picture as Memcpy. Each benchmark builds its own fixture before its timed loop, which
// keeps the set-up out of the figures.
struct CBlitFixture {
  CBlitFixture() {
    RegisterMemoryConversionNodes();
    CImageTraits traits;
    traits.SetFormat(CImageFormat(kFormatNV12));
    traits.SetSize(1920, 1080);
    spec = CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits, kMapModeReadWrite,
                              kFrameSubtypeDefault);
    CAbstractSupportFactoryPtr factory(new CAbstractSupportFactory(CRelayLoggerPtr()));
    devices = new CAbstractSpawningDeviceSet(factory, nullptr, nullptr, false);
    converter = new CAbstractFrameConverter(devices, CRelayLoggerPtr());
    CMemoryBufferDevicePtr device = devices->GetMemoryBufferDevice();
    source = device->MakeFrame(spec);
    dest = device->MakeFrame(spec);
    CImageConversionPars pars;
    pars.mScaling = kScalingNone;
    blit = CAbstractFrameConversion(CAbstractFrameConversionSource(kAliasKindBlit, spec), kOpKindAssign, spec, nullptr,
                                    pars);
    auto* s = dynamic_cast<CMemoryBufferFrame*>(source.Get());
    // Fills luma with 0x40 and chroma with 0x41, which also touches the source pages before timing
    // starts. The destination needs no fill, since each copy overwrites it.
    for (int32_t plane = 0; plane < 2; ++plane)
      std::memset(s->GetBufferSpec().GetPlane(plane), 0x40 + plane, PlaneBytes(plane));
  }
  // The size comes from the source's allocation, so any padding counted there is copied too.
  // Without padding it would be 1920 * 1080 = 2073600 bytes for plane 0 and half of that, 1036800,
  // for plane 1.
  size_t PlaneBytes(int32_t plane) const {
    return size_t(dynamic_cast<CMemoryBufferFrame*>(source.Get())->GetBufferSpec().GetPlaneAllocationSize(plane, 0, 0));
  }
  // A negative result from Convert is the failure case; zero and positive results both count as
  // success.
  bool Blit() { return converter->Convert(source, dest, blit, nullptr, "Bench", nullptr, nullptr) >= 0; }
  void Memcpy() {
    const CImageBufferSpec& from = dynamic_cast<CMemoryBufferFrame*>(source.Get())->GetBufferSpec();
    const CImageBufferSpec& to = dynamic_cast<CMemoryBufferFrame*>(dest.Get())->GetBufferSpec();
    // The source's plane size bounds the write as well, which relies on both frames having the
    // same layout. Giving them different specs could overrun the destination.
    for (int32_t plane = 0; plane < 2; ++plane) std::memcpy(to.GetPlane(plane), from.GetPlane(plane), PlaneBytes(plane));
  }

  CAbstractFrameSpec spec{kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault};
  // Members are destroyed in reverse order, so the fixture lets go of its frames before the
  // converter and the device set.
  CAbstractFrameDeviceSetPtr devices;
  CAbstractFrameConverterPtr converter;
  CCountedPtr<CAbstractFrame> source, dest;
  CAbstractFrameConversion blit;
};

void BM_MemoryBlit(benchmark::State& state) {
  CBlitFixture f;
  for (auto _ : state)
    if (!f.Blit()) state.SkipWithError("blit failed");
  state.SetBytesProcessed(state.iterations() * int64_t(f.PlaneBytes(0) + f.PlaneBytes(1)));
}
BENCHMARK(BM_MemoryBlit);

void BM_PlaneMemcpy(benchmark::State& state) {
  CBlitFixture f;
  for (auto _ : state) {
    f.Memcpy();
    // Makes the compiler assume that the copied bytes are read, so it cannot drop the stores.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(f.PlaneBytes(0) + f.PlaneBytes(1)));
}
BENCHMARK(BM_PlaneMemcpy);

void BM_MemoryBlitRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  CBlitFixture f;
  Clock::duration oursTime{}, memcpyTime{};
  bool ok = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Blit stands before ok so that it still runs after an earlier failure; the other way round,
    // the short circuit would skip the call and time nothing.
    ok = f.Blit() && ok;
    const auto t1 = Clock::now();
    f.Memcpy();
    benchmark::ClobberMemory();
    // t1 ends the blit and starts the memcpy, so the clobber counts towards the memcpy. Totals of
    // 300 and 250 ticks, for example, give a ratio of 1.2.
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    memcpyTime += t2 - t1;
  }
  if (!ok) state.SkipWithError("blit failed");
  state.counters["ratio"] =
      memcpyTime.count() > 0 ? static_cast<double>(oursTime.count()) / memcpyTime.count() : 0.0;
}
BENCHMARK(BM_MemoryBlitRatio);

}  // namespace
