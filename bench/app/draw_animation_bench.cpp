// One idle-animation frame drawn into a 1080p camera frame of each format
// (clearing the frame and blending a 160 x 160 image with every kind of
// alpha) against a memcpy of the same frame. Each benchmark times both in
// the same loop and reports draw / memcpy as the counter "ratio".
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "app/camera_frame_info.h"
#include "app/camera_object.h"
#include "platform/device_enumerator.h"
#include "platform/picture_source.h"

namespace {

// Resources 2000-2050: one 160 x 160 RGBA picture with opaque, clear and
// partly transparent pixels.
void RegisterBenchAnimation() {
  std::vector<uint8_t> rgba(160 * 160 * 4);
  for (int32_t i = 0; i < 160 * 160; ++i) {
    rgba[4 * i] = uint8_t(i);
    rgba[4 * i + 1] = uint8_t(i / 160);
    rgba[4 * i + 2] = uint8_t(255 - i);
    const int32_t band = (i % 160) / 40;
    rgba[4 * i + 3] = band == 0 ? 0 : band == 1 ? 255 : uint8_t(i * 7);
  }
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = 160;
  image.height = 160;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<uint8_t> bytes(size);
  png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr);
  bytes.resize(size);
  for (int32_t id = kAnimationFirstResource; id < kAnimationFirstResource + kAnimationFrameCount; ++id) {
    RegisterPngResource(id, bytes);
  }
}

CameraObject& BenchCamera() {
  static CameraObject* camera = [] {
    RegisterBenchAnimation();
    SetVideoInputDeviceStandIn(std::vector<VideoInputDevice>{});
    return new CameraObject(nullptr, nullptr, nullptr);
  }();
  return *camera;
}

void BM_DrawAnimationFrame(benchmark::State& state) {
  const int32_t format = int32_t(state.range(0));
  CameraObject& camera = BenchCamera();
  const size_t bytes = size_t(CameraFrameBytes(format, 1920, 1080));
  std::vector<uint8_t> frame(bytes), source(bytes, 0x42), copy(bytes);
  using Clock = std::chrono::steady_clock;
  Clock::duration drawTime{}, copyTime{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    camera.DrawAnimationFrame(frame.data(), 1920, 1080, format);
    const Clock::time_point t1 = Clock::now();
    std::memcpy(copy.data(), source.data(), bytes);
    const Clock::time_point t2 = Clock::now();
    benchmark::DoNotOptimize(frame.data());
    benchmark::DoNotOptimize(copy.data());
    drawTime += t1 - t0;
    copyTime += t2 - t1;
  }
  state.counters["ratio"] = copyTime.count() > 0 ? double(drawTime.count()) / double(copyTime.count()) : 0.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

BENCHMARK(BM_DrawAnimationFrame)->ArgName("format")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
