// CMD5Hash against OpenSSL's MD5 on the same buffers. BM_MD5Ratio times both
// in the same loop and reports ours / OpenSSL as the counter "ratio" (below 1
// means ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/text/md5_hash.h"

#if defined(TARNIX_BENCH_HAVE_OPENSSL)
#include <openssl/evp.h>
#endif

namespace {

// The seed is fixed, so every call with the same size returns the same bytes and the separate
// benchmarks hash identical input. The first byte is 211: 12345 * 1103515245 + 12345 wraps to
// 3554416254, whose top byte is 211.
std::vector<uint8_t> MakeBuffer(int64_t size) {
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  uint32_t x = 12345;
  for (auto& b : buffer) {
    x = x * 1103515245u + 12345u;
    // The top byte is kept because the low bits of this generator repeat quickly; the lowest byte
    // has a period of only 256.
    b = static_cast<uint8_t>(x >> 24);
  }
  return buffer;
}

// A fresh hash per call puts set-up and final padding into the measured time, which weighs most on
// small buffers.
void OursOnce(const std::vector<uint8_t>& buffer, uint8_t digest[16]) {
  CMD5Hash hash;
  hash.UpdateBytes(buffer.data(), buffer.size());
  hash.Final(digest);
}

void BM_MD5Ours(benchmark::State& state) {
  const std::vector<uint8_t> buffer = MakeBuffer(state.range(0));
  uint8_t digest[16];
  for (auto _ : state) {
    OursOnce(buffer, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// MD5 pads a 64-byte message to 128 bytes, so the smallest size costs two blocks, not one.
BENCHMARK(BM_MD5Ours)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

#if defined(TARNIX_BENCH_HAVE_OPENSSL)

void OpenSSLOnce(const std::vector<uint8_t>& buffer, uint8_t digest[16]) {
  unsigned int length = 0;
  EVP_Digest(buffer.data(), buffer.size(), digest, &length, EVP_md5(), nullptr);
}

void BM_MD5OpenSSL(benchmark::State& state) {
  const std::vector<uint8_t> buffer = MakeBuffer(state.range(0));
  uint8_t digest[16];
  for (auto _ : state) {
    OpenSSLOnce(buffer, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MD5OpenSSL)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

void BM_MD5Ratio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<uint8_t> buffer = MakeBuffer(state.range(0));
  uint8_t ours[16], reference[16];
  Clock::duration oursTime{}, referenceTime{};
  bool same = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    OursOnce(buffer, ours);
    const auto t1 = Clock::now();
    OpenSSLOnce(buffer, reference);
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    referenceTime += t2 - t1;
    // Compared after t2, so the check counts for neither side; one mismatch keeps the flag false
    // for the rest of the run.
    same = same && std::equal(ours, ours + 16, reference);
  }
  if (!same) state.SkipWithError("digests differ from OpenSSL's");
  state.counters["ratio"] = referenceTime.count() > 0
                                ? static_cast<double>(oursTime.count()) / referenceTime.count()
                                : 0.0;
  // Doubled because each iteration hashes the buffer once per side: 2048 bytes for the 1024
  // argument.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_MD5Ratio)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

#endif

}  // namespace
