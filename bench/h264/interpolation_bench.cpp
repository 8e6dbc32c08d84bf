// The interpolation kernels against the plain model, one benchmark per luma
// position and chroma kind (interior blocks 8x16 luma, 8x8 chroma) and per
// build. Each iteration fetches a batch of blocks with the kernel and then
// the same blocks with the model, in the same loop.
//
// Counters: "blocks_per_s" of the kernel and "ratio" = model time / kernel
// time (how many times faster the kernel is). The reported time is the
// kernel's alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/reference/interpolation_reference.h"
#include "h264/kernels/interpolation_kernels.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kPlaneWidth = 256, kPlaneHeight = 128, kPlaneStride = 320;
constexpr int32_t kBlocksPerBatch = 64;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct CBenchBlock {
  int32_t x0, y0, xFrac, yFrac;
  H2InterpolationFetch fetch;
};

// state.range(0): luma position 0-15 or 16 + chroma kind; range(1): build.
void BM_Interpolation(benchmark::State& state) {
  const bool chroma = state.range(0) >= 16;
  const int32_t record = static_cast<int32_t>(chroma ? state.range(0) - 16 : state.range(0));
  const int32_t build = static_cast<int32_t>(state.range(1));
  if (((RunnableKernelBuilds() >> build) & 1) == 0) {
    state.SkipWithError("the processor cannot run this build");
    return;
  }
  const D2IduroriInterpKernel kernel = chroma ? H2ChromaInterpolationTable[record].builds[build]
                                              : H2LumaInterpolationTable[record].builds[build];
  const int32_t rows = chroma ? 8 : 16;

  std::vector<uint8_t> storage(static_cast<size_t>(kPlaneStride) * (kPlaneHeight + 2), 0);
  std::mt19937 rng(77);
  for (auto& sample : storage) sample = static_cast<uint8_t>(rng());
  const uint8_t* origin = storage.data() + kPlaneStride;
  const H2InterpolationPlane plane{origin, kPlaneWidth, kPlaneHeight, kPlaneStride};

  std::vector<CBenchBlock> blocks;
  while (static_cast<int32_t>(blocks.size()) < kBlocksPerBatch) {
    CBenchBlock block{};
    block.x0 = 8 + static_cast<int32_t>(rng() % (kPlaneWidth - 32));
    block.y0 = 8 + static_cast<int32_t>(rng() % (kPlaneHeight - 40));
    block.xFrac = chroma ? ((record & 1) ? 1 + static_cast<int32_t>(rng() % 7) : 0) : record & 3;
    block.yFrac = chroma ? ((record & 2) ? 1 + static_cast<int32_t>(rng() % 7) : 0) : record >> 2;
    if (H2DescribeInterpolationBlock(chroma, kPlaneWidth, kPlaneHeight, kPlaneStride, block.x0,
                                     block.y0, block.xFrac, block.yFrac, rows, &block.fetch)) {
      blocks.push_back(block);
    }
  }
  std::vector<uint8_t> scratch(H2_LOWPASSPRED::kCrOffset + 8 * 32);

  Clock::duration kernelTime{}, modelTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const CBenchBlock& block : blocks) {
      D2IduroriPredOp op{};
      op.lumaSource = op.cbSource = op.crSource = origin + block.fetch.sourceOffset;
      op.lumaFetch = op.chromaFetch = block.fetch.fetchWord;
      benchmark::DoNotOptimize(kernel(scratch.data(), &op, kPlaneStride));
      benchmark::ClobberMemory();
    }
    const auto t1 = Clock::now();
    for (const CBenchBlock& block : blocks) {
      if (chroma) {
        // Both planes, as one kernel call fetches them.
        for (int32_t p = 0; p < 2; ++p) {
          H2ChromaInterpolationReference(plane, block.x0, block.y0, block.xFrac, block.yFrac,
                                         rows, scratch.data() + p * H2_LOWPASSPRED::kCrOffset);
        }
      } else {
        H2LumaInterpolationReference(plane, block.x0, block.y0, block.xFrac, block.yFrac, rows,
                                     scratch.data());
      }
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    kernelTime += t1 - t0;
    modelTime += t2 - t1;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  const double blocksDone = static_cast<double>(kBlocksPerBatch) * state.iterations();
  state.counters["blocks_per_s"] = blocksDone / Seconds(kernelTime);
  state.counters["ratio"] = Seconds(modelTime) / Seconds(kernelTime);
  state.SetLabel(std::string(chroma ? "chroma kind " : "luma position ") +
                 std::to_string(record) + " build " + std::to_string(build));
}
BENCHMARK(BM_Interpolation)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 19, 1), {2, 3}})
    ->UseManualTime();

}  // namespace
