// The sound loop records, each build against its plain model on the same
// job, and the channel loops that only move bytes against memcpy of the
// same bytes. Each benchmark times both in the same loop and reports ours /
// theirs as the counter "ratio" (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "audio/kernels/sound_loop_kernels.h"
#include "audio/sound_loop_reference.h"
#include "base/system/cpu_features.h"

namespace {

// Sets a loop kernel, chosen by build and record number, against the reference model of the same
// record. The byte movers run against memcpy instead. Each benchmark decodes the record number
// into a sample format and layout, fills a parameter block over the shared random Inputs(), and
// hands two closures to TimePair, which times them in turn. A build the processor cannot run ends
// the benchmark with an error before anything is timed.
constexpr int32_t kBenchFrames = 4096;

// Bit number `build` of the mask tells whether the build can run here: build 2 tests the value 4.
// The null result comes before the table lookup, and callers must check for it before calling the
// kernel.
SoundLoopKernel BuildKernel(int64_t build, int32_t record) {
  if ((RunnableKernelBuilds() & (1u << build)) == 0) return nullptr;
  return USOUNDLOOPS::RecordTable(int32_t(build))[record];
}

// Times ours() and theirs() alternately; prepare() runs untimed before each.
void TimePair(benchmark::State& state, const std::function<void()>& prepare, const std::function<void()>& ours,
              const std::function<void()>& theirs, int64_t bytes) {
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, theirsTime{};
  for (auto _ : state) {
    // Stays outside the clock readings, as does the second call below, so restoring the input is
    // charged to neither side.
    prepare();
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    prepare();
    const auto t2 = Clock::now();
    theirs();
    const auto t3 = Clock::now();
    oursTime += t1 - t0;
    theirsTime += t3 - t2;
  }
  state.counters["ratio"] = theirsTime.count() > 0 ? double(oursTime.count()) / double(theirsTime.count()) : 0.0;
  // The library's byte rate uses the whole iteration, including both prepare() calls and both
  // sides; only "ratio" separates them.
  state.SetBytesProcessed(state.iterations() * bytes);
}

struct CBenchBuffers {
  CBenchBuffers() {
    std::mt19937 rng(50);
    std::uniform_real_distribution<float> level(-0.9f, 0.9f);
    // Room for 8 samples per frame, 32768 in all, plus a few spare. The benchmarks share these
    // arrays, so a larger frame count or more channels in one of them must still fit here.
    floats.resize(size_t(kBenchFrames) * 8 + 16);
    words.resize(size_t(kBenchFrames) * 8 + 32);
    for (float& f : floats) f = level(rng);
    for (int16_t& w : words) w = int16_t(level(rng) * 32767);
  }
  std::vector<float> floats;
  std::vector<int16_t> words;
};

// Built on the first call and shared by later ones. It is const because the benchmarks must all
// see the same input; the gain and channel benchmarks copy from it before writing.
const CBenchBuffers& Inputs() {
  static const CBenchBuffers inputs;
  return inputs;
}

// A gain record (args: build, record) over kBenchFrames stereo frames.
void BM_GainRecordVsModel(benchmark::State& state) {
  const int32_t record = int32_t(state.range(1));
  const SoundLoopKernel kernel = BuildKernel(state.range(0), record);
  if (kernel == nullptr) return state.SkipWithError("this processor cannot run the build");
  // The format and the mode are read off the record number. Record 54 has remainder 0 by 6 and 6
  // by 12, so it is float and mixes; record 51 has remainder 3 by both, so it is int16 and works
  // in place.
  const bool floats = (record % 6) / 2 == 0;
  const bool mix = record % 12 >= 6;
  alignas(64) static uint8_t destination[kBenchFrames * 2 * 4];
  alignas(64) static uint8_t source[kBenchFrames * 2 * 4];
  const size_t bytes = size_t(kBenchFrames) * 2 * (floats ? 4 : 2);
  const void* input = floats ? static_cast<const void*>(Inputs().floats.data()) : Inputs().words.data();
  std::memcpy(source, input, bytes);
  SoundGainLoopPars start{};
  // The registered records have remainder 6 or 3 by 24, so they take the step 1.00001.
  for (int32_t j = 0; j < 8; ++j) start.gains[j] = 1.5, start.steps[j] = record % 24 >= 12 ? 1e-5 : 1.00001;
  start.threshold = 0.8, start.knee = 5.0, start.limiterConstant = 1.0;
  // A null source marks the in-place records, which have only the destination as input.
  start.source = mix ? source : nullptr;
  start.destination = destination;
  start.frames = kBenchFrames;
  start.channels = 2;
  SoundGainLoopPars pars;
  const SoundLoopKernel model = SoundLoopReferenceKernel(record, int32_t(state.range(0)));
  // Both sides write to the same destination and get the same `pars`, so both are restored before
  // each run. Otherwise the second side would start from the first one's output, with the gain
  // already applied.
  TimePair(
      state, [&] { pars = start, std::memcpy(destination, input, bytes); }, [&] { kernel(&pars); },
      [&] { model(&pars); }, int64_t(bytes));
}
// Stereo float32 mix with a ramp (classes 0, 2 and the two-channel class),
// in-place int16 with the limiter (the same classes).
BENCHMARK(BM_GainRecordVsModel)
    ->ArgNames({"build", "record"})
    ->Args({2, 6})->Args({2, 54})->Args({3, 54})->Args({2, 126})->Args({3, 126})
    ->Args({2, 3})->Args({2, 51})->Args({3, 51})->Args({2, 123})->Args({3, 123});

// Polyphase records (args: build, record, taps): 44.1 kHz to 48 kHz with 32
// taps, or the adapter chains' filter for 48 kHz to 44.1 kHz (120 taps).
void BM_PolyphaseVsModel(benchmark::State& state) {
  const int32_t record = int32_t(state.range(1));
  const bool chain = state.range(2) == 120;
  const SoundLoopKernel kernel = BuildKernel(state.range(0), record);
  if (kernel == nullptr) return state.SkipWithError("this processor cannot run the build");
  const bool wide = record >= kSoundLoopFirstDoublePolyphase;
  // Records 302 to 305 decode as mono float, stereo float, mono int16 and stereo int16; 310 to 313
  // repeat that order.
  const bool stereo = (record & 1) != 0, int16 = (record - 302) % 4 >= 2;
  // Phases over step is the rate ratio: 48000 x 147 / 160 = 44100, and 44100 x 160 / 147 = 48000.
  const int32_t kPhases = chain ? 147 : 160, kStep = chain ? 160 : 147, kTaps = chain ? 120 : 32;
  constexpr int32_t kOutputs = 1024;
  std::vector<float> rows32;
  std::vector<double> rows64;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> c(-0.1, 0.1);
  // One row of kTaps coefficients for each phase, 147 x 120 = 17640 for the chain's filter. The
  // float rows are the double rows rounded, so both widths work on the same filter.
  for (int32_t i = 0; i < kPhases * kTaps; ++i) rows64.push_back(c(rng)), rows32.push_back(float(rows64.back()));
  // The filter keeps a bare pointer into one of the vectors, so they must not grow after this
  // point.
  const SoundPolyphaseFilter filter{kPhases, kStep, kTaps,
                                    wide ? static_cast<const void*>(rows64.data()) : rows32.data()};
  std::vector<float> out(size_t(kOutputs) * 2);
  const void* input = int16 ? static_cast<const void*>(Inputs().words.data()) : Inputs().floats.data();
  SoundPolyphasePars pars{out.data(), input, &filter, kOutputs, stereo ? 2 : 1, 0, 0};
  const SoundLoopKernel model = SoundLoopReferenceKernel(record, int32_t(state.range(0)));
  // The figure given as bytes is the number of coefficient and sample products: 1024 x 32 x 2 =
  // 65536 for stereo with 32 taps.
  TimePair(
      state, [] {}, [&] { kernel(&pars); }, [&] { model(&pars); }, int64_t(kOutputs) * kTaps * (stereo ? 2 : 1));
}
BENCHMARK(BM_PolyphaseVsModel)
    ->ArgNames({"build", "record", "taps"})
    ->ArgsProduct({{2, 3}, {302, 303, 304, 305}, {32, 120}})
    ->ArgsProduct({{2}, {310, 311, 312, 313}, {32, 120}});

// Meters (args: build, record, channels): 4 windows of 1024 frames.
void BM_MeterVsModel(benchmark::State& state) {
  const int32_t record = int32_t(state.range(1));
  const int32_t channels = int32_t(state.range(2));
  const SoundLoopKernel kernel = BuildKernel(state.range(0), record);
  if (kernel == nullptr) return state.SkipWithError("this processor cannot run the build");
  const bool floats = record <= 293;
  const int32_t bytes = floats ? 4 : 2;
  AmplitudeMeterPars pars{};
  pars.source = floats ? static_cast<const void*>(Inputs().floats.data()) : Inputs().words.data();
  pars.channels = channels;
  pars.windows = 4;
  // A step covers 8 samples over all channels. With two channels that is 4 frames, so 1024 frames
  // take 256 steps; with one channel it is 8 frames and 128 steps. The channel count must divide
  // 8.
  pars.stepsPerWindow = 1024 / (8 / channels);
  // Bytes in one step of 8 samples: 32 for float, 16 for int16.
  pars.stride = 8 * bytes;
  const SoundLoopKernel model = SoundLoopReferenceKernel(record, int32_t(state.range(0)));
  TimePair(
      state, [] {}, [&] { kernel(&pars); }, [&] { model(&pars); }, int64_t(4) * 1024 * channels * bytes);
}
BENCHMARK(BM_MeterVsModel)
    ->ArgNames({"build", "record", "channels"})
    ->Args({2, 292, 2})->Args({3, 292, 2})->Args({2, 294, 2})->Args({3, 294, 2})->Args({2, 295, 1})->Args({3, 295, 1});

// Byte movers (args: build, record, sample size) against memcpy of the
// same bytes: stereo deinterleave and interleave, mono to stereo.
void BM_ChannelLoopVsMemcpy(benchmark::State& state) {
  const int32_t record = int32_t(state.range(1));
  const int32_t size = int32_t(state.range(2));
  const SoundLoopKernel kernel = BuildKernel(state.range(0), record);
  if (kernel == nullptr) return state.SkipWithError("this processor cannot run the build");
  alignas(64) static uint8_t block[kBenchFrames * 2 * 4];
  alignas(64) static uint8_t left[kBenchFrames * 4], right[kBenchFrames * 4];
  alignas(64) static uint8_t copy[kBenchFrames * 2 * 4];
  const size_t bytes = size_t(kBenchFrames) * 2 * size;
  // The words serve as raw bytes for either sample size, since these loops only move them. At size
  // 4 this takes 32768 bytes, half of what the words hold.
  std::memcpy(block, Inputs().words.data(), bytes);
  void* buffers[2];
  const void* cursor;
  void* outCursor;
  SoundDeinterleavePars split{};
  SoundInterleavePars join{};
  SoundReplicatePars widen{};
  std::function<void()> prepare, ours;
  if (record == kSoundLoopDeinterleave) {
    // The kernel gets the address of the cursor, so it could move it; setting everything again
    // makes each run start at the head of the block.
    prepare = [&] { buffers[0] = left, buffers[1] = right, cursor = block, split = {buffers, &cursor, kBenchFrames, 2, size, 0}; };
    ours = [&] { kernel(&split); };
  } else if (record == kSoundLoopInterleave) {
    prepare = [&] {
      buffers[0] = left, buffers[1] = right, outCursor = block;
      join = {&outCursor, const_cast<const void**>(buffers), kBenchFrames, 2, size, 0};
    };
    ours = [&] { kernel(&join); };
  } else {
    // Any record other than the two above lands here and is run as mono to stereo, reading `left`
    // and writing `block`.
    prepare = [&] { widen = {block, left, kBenchFrames, 2, 0, size, 0}; };
    ours = [&] { kernel(&widen); };
  }
  // The copy is the size of the whole stereo block, 4096 x 2 x 2 = 16384 bytes at size 2. For mono
  // to stereo that is what the kernel writes, while it reads half as much.
  TimePair(state, prepare, ours, [&] { std::memcpy(copy, block, bytes); benchmark::ClobberMemory(); }, int64_t(bytes));
}
BENCHMARK(BM_ChannelLoopVsMemcpy)
    ->ArgNames({"build", "record", "size"})
    ->Args({2, 288, 2})->Args({3, 288, 2})->Args({2, 288, 4})->Args({3, 288, 4})
    ->Args({2, 289, 2})->Args({3, 289, 2})->Args({2, 289, 4})->Args({3, 289, 4})
    ->Args({2, 291, 2})->Args({3, 291, 2})->Args({2, 291, 4})->Args({3, 291, 4});

}  // namespace
