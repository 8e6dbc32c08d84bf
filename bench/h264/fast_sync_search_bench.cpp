// The start-code wrappers against a plain byte loop and memmem over the same
// buffers: noise without a pattern (a full scan) of several sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/fast_sync_search.h"

namespace {

// size bytes of noise without zero bytes, 16 readable bytes after them.
std::vector<uint8_t> Noise(int64_t size) {
  // The 16 extra bytes keep the value 0xFF, so a wide read past the end meets no zero there
  // either.
  std::vector<uint8_t> data(static_cast<size_t>(size + 16), 0xFF);
  // The fixed seed gives every benchmark of one size the same bytes, which keeps their times
  // comparable.
  std::mt19937 rng(1234);
  for (int64_t i = 0; i < size; ++i) {
    // The remainder is 0 to 254, so the stored byte is 1 to 255 and no start code can arise.
    data[static_cast<size_t>(i)] = static_cast<uint8_t>(1 + rng() % 255);
  }
  return data;
}

const uint8_t* ByteLoop(const uint8_t* p, int64_t length) {
  // The bound keeps p[i + 2] inside the buffer: length 3 tests one position, and a shorter length
  // returns null without reading.
  for (int64_t i = 0; i + 3 <= length; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return p + i;
  }
  return nullptr;
}

const uint8_t* MemMem(const uint8_t* p, int64_t length) {
  static const uint8_t kStartCode[3] = {0, 0, 1};
  return static_cast<const uint8_t*>(memmem(p, static_cast<size_t>(length), kStartCode, 3));
}

// The search function is a template argument, so each instantiation names its callee at compile
// time and all share one loop.
template <const uint8_t* (*Find)(const uint8_t*, int64_t)>
void BM_Find(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::vector<uint8_t> data = Noise(size);
  // Starting at byte 1 moves the search off the vector's own alignment, and size - 1 keeps the end
  // in place: size 64 scans bytes 1 to 63.
  for (auto _ : state) benchmark::DoNotOptimize(Find(data.data() + 1, size - 1));
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_FindStartCodeBuild(benchmark::State& state) {
  // Forces the build through the unit's preference (3 or 2).
  const int32_t saved = UFASTSYNCSEARCH::Preference().preferred;
  // The preference outlives this function, so the saved value has to go back at the end, or later
  // benchmarks would run with the forced build.
  UFASTSYNCSEARCH::Preference().preferred = static_cast<int32_t>(state.range(1));
  const int64_t size = state.range(0);
  const std::vector<uint8_t> data = Noise(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(UFASTSYNCSEARCH::FindStartCode(data.data() + 1, size - 1));
  }
  state.SetBytesProcessed(state.iterations() * size);
  // Read while the preference is still forced; the label tells which build was chosen, not which
  // was asked for.
  state.SetLabel(UFASTSYNCSEARCH::ChosenBuild(-1) == 2 ? "build 2" : "build 3");
  UFASTSYNCSEARCH::Preference().preferred = saved;
}

void BM_FindEscapeSite(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::vector<uint8_t> data = Noise(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(UFASTSYNCSEARCH::FindEscapeSite(data.data() + 1, size - 1));
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_Find4ByteCode(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::vector<uint8_t> data = Noise(size);
  for (auto _ : state) {
    // The code contains zero bytes and the noise has none, so the search runs to the end.
    benchmark::DoNotOptimize(UFASTSYNCSEARCH::Find4ByteCode(data.data() + 1, size - 1, 0x000001B3));
  }
  state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Find, UFASTSYNCSEARCH::FindStartCode)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK_TEMPLATE(BM_Find, UFASTSYNCSEARCH::FindStartCodeBytewise)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK_TEMPLATE(BM_Find, ByteLoop)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK_TEMPLATE(BM_Find, MemMem)->Arg(64)->Arg(1500)->Arg(65536);
// The second argument is the build to prefer, at the same size for both.
BENCHMARK(BM_FindStartCodeBuild)->Args({65536, 2})->Args({65536, 3});
BENCHMARK(BM_FindEscapeSite)->Arg(65536);
BENCHMARK(BM_Find4ByteCode)->Arg(65536);
