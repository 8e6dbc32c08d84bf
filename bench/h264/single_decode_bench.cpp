// The whole decoder on one thread (processor, software blitter with the
// single-pass kernels, loop filter, frame store) against libavcodec's H.264
// decoder with one thread, on the same stream that libx264 makes when the
// benchmark starts: 720p Baseline (CAVLC I and P), 1080p High (CABAC with
// B pictures) and 1080i CAVLC and CABAC in macroblock pairs with B pictures.
// Each iteration decodes the whole stream with both; the
// counters give frames per second of each and "ratio" = our time /
// libavcodec's time (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/h264/decoder_bench_streams.h"
#include "h264/blitter/d2idurori_kernel_tables.h"

namespace {

// Times ours and libavcodec on stream; the kernels of records first..last
// must exist.
void RunVersusLibavcodec(benchmark::State& state, const std::vector<uint8_t>& stream, int32_t first,
                         int32_t last) {
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  for (int32_t record = first; record <= last; ++record) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) {
      state.SkipWithError("no single-pass kernel for the stream's slices");
      return;
    }
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, referenceTime{};
  int64_t oursFrames = 0, referenceFrames = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    oursFrames += int64_t(DecodeWithSoftwareBlitter(stream.data(), stream.size(), 1, false).frames.size());
    const Clock::time_point middle = Clock::now();
#if TARNIX_BENCH_HAVE_LIBAVCODEC
    referenceFrames += DecodeWithLibavcodec(stream, 1);
#endif
    const Clock::time_point end = Clock::now();
    oursTime += middle - start;
    referenceTime += end - middle;
  }
  const double ours = std::chrono::duration<double>(oursTime).count();
  const double reference = std::chrono::duration<double>(referenceTime).count();
  const double decoded = double(state.iterations()) * kBenchStreamFrames;
  state.counters["ours_fps"] = ours > 0 ? decoded / ours : 0.0;
  state.counters["libavcodec_fps"] = reference > 0 ? decoded / reference : 0.0;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0.0;
  if (referenceFrames != oursFrames) state.SetLabel("frame counts differ");
}

void BM_SingleDecode720pBaselineVsLibavcodec(benchmark::State& state) {
  RunVersusLibavcodec(state, Baseline720pStream(), 0, 1);
}
BENCHMARK(BM_SingleDecode720pBaselineVsLibavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SingleDecode1080pHighCabacBVsLibavcodec(benchmark::State& state) {
  RunVersusLibavcodec(state, High1080pStream(), 4, 7);
}
BENCHMARK(BM_SingleDecode1080pHighCabacBVsLibavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 1080i (1920 x 1088 coded, cropped) CAVLC in macroblock pairs with B
// pictures, woven from two moments so that field and frame pairs mix. Made
// without the loop filter, which does not filter pairs yet, so that neither
// decoder runs one.
const std::vector<uint8_t>& Mbaff1080iCavlcBStream() {
  static const std::vector<uint8_t> stream = [] {
    CX264StreamFolder folder;
    const std::string file =
        folder.Make("mbaff_1080i", "cabac=0:interlaced=1:keyint=30:bframes=3:no-deblock=1", "1920x1080",
                    kBenchStreamFrames, ",tinterlace=mode=interleave_top", "-profile:v main -preset fast");
    return file.empty() ? std::vector<uint8_t>() : ReadWholeFile(file);
  }();
  return stream;
}

void BM_SingleDecode1080iMbaffCavlcBVsLibavcodec(benchmark::State& state) {
  RunVersusLibavcodec(state, Mbaff1080iCavlcBStream(), 8, 11);
}
BENCHMARK(BM_SingleDecode1080iMbaffCavlcBVsLibavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same coded with CABAC (x264's default).
const std::vector<uint8_t>& Mbaff1080iCabacBStream() {
  static const std::vector<uint8_t> stream = [] {
    CX264StreamFolder folder;
    const std::string file =
        folder.Make("mbaff_1080i_cabac", "interlaced=1:keyint=30:bframes=3:no-deblock=1", "1920x1080",
                    kBenchStreamFrames, ",tinterlace=mode=interleave_top", "-profile:v main -preset fast");
    return file.empty() ? std::vector<uint8_t>() : ReadWholeFile(file);
  }();
  return stream;
}

void BM_SingleDecode1080iMbaffCabacBVsLibavcodec(benchmark::State& state) {
  RunVersusLibavcodec(state, Mbaff1080iCabacBStream(), 12, 15);
}
BENCHMARK(BM_SingleDecode1080iMbaffCabacBVsLibavcodec)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
