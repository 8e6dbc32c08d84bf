// 1080i MPEG-2 (the decoder benchmarks' stream) decoded on one thread by the
// slice kernels into a "UYVY Interleaved" output frame: with the direct
// output (variant 4, each macroblock packed while it is still in the cache)
// against the plain decode (variant 0) followed by the converter's
// conversion of each decoded picture into the same frame. Both allocate a
// fresh output frame per picture. "ratio" = direct time / decode-and-convert
// time (below 1: the direct output is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/mpeg/md_libavcodec_reference.h"
#include "base/system/cpu_features.h"
#include "convert/md_basic_converter.h"
#include "mpeg/testing/md_intra_stream.h"

namespace {

// The decoded picture's planes as the converter's source (4:2:0 planar of
// the coded size).
CImageBufferSpec PlanarSpec(const CReferenceFrame& frame, int32_t width, int32_t height) {
  CImageBufferSpec spec;
  spec.SetFormat(CImageFormat(kFormatYUV420P));
  spec.SetSize(width, height);
  spec.SetPlaneAllocSize(0, frame.pitches[0], height);
  for (int32_t p = 0; p < 3; ++p) spec.SetPlane(p, frame.planes[p]);
  return spec;
}

// The output frame as the converter's destination.
CImageBufferSpec UYVYSpec(CMDOutputFrame& frame, int32_t width, int32_t height) {
  CImageBufferSpec spec;
  spec.SetFormat(CImageFormat(kFormatUYVY));
  spec.SetSize(width, height);
  spec.SetPlaneAllocSize(0, frame.pitch[0] / 2, height);
  spec.SetPlane(0, frame.Plane(0));
  return spec;
}

void BM_MPEG2UYVYDirectVsDecodeAndConvert(benchmark::State& state) {
  const std::vector<uint8_t>& stream = MD1080iBenchStream();
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration directTime{}, convertTime{};
  int64_t directPictures = 0, convertedPictures = 0;
  MDBasicConverter converter{CRelayLoggerPtr()};
  CMDOutputConfig uyvy;
  uyvy.variant = 4;
  bool failed = false;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    {
      CIntraDecoder direct;
      direct.output = uyvy;
      direct.pictureDecoded = [&](const CReferenceFrame&) { ++directPictures; };
      failed |= !direct.Decode(stream, int32_t(state.range(0)));
    }
    const Clock::time_point middle = Clock::now();
    {
      CIntraDecoder plain;
      plain.pictureDecoded = [&](const CReferenceFrame& frame) {
        const int32_t width = frame.pitches[0], height = (plain.sequence.height + 15) & ~15;
        CMDOutputFrame output;
        output.Allocate(uyvy, width / 16, height / 16);
        if (converter.Convert(PlanarSpec(frame, width, height), UYVYSpec(output, width, height)) > 0) {
          ++convertedPictures;
        }
        benchmark::DoNotOptimize(output.planes[0].data());
      };
      failed |= !plain.Decode(stream, int32_t(state.range(0)));
    }
    const Clock::time_point end = Clock::now();
    directTime += middle - start;
    convertTime += end - middle;
  }
  if (failed) state.SkipWithError("the stream did not decode");
  const double direct = std::chrono::duration<double>(directTime).count();
  const double convert = std::chrono::duration<double>(convertTime).count();
  const double pictures = double(state.iterations()) * kMD1080iBenchPictures;
  state.counters["direct_pictures_per_s"] = direct > 0 ? pictures / direct : 0.0;
  state.counters["convert_pictures_per_s"] = convert > 0 ? pictures / convert : 0.0;
  state.counters["ratio"] = convert > 0 ? direct / convert : 0.0;
  if (directPictures != convertedPictures) state.SetLabel("picture counts differ");
}
BENCHMARK(BM_MPEG2UYVYDirectVsDecodeAndConvert)
    ->ArgName("build")
    ->Arg(kBuildAvx2)
    ->Arg(kBuildSse)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
