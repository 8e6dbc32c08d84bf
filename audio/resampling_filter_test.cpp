// The resampling filter tables: the quality rule, the design's row sums and
// unit impulse, sharing through the process-wide cache (also from several
// threads at once), the limits on specs, and the polyphase loops' DC gain.
#include "audio/resampling_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "base/math/window_function.h"
#include "sockets/core/socket_result.h"
#include "sockets/testing/test_sockets.h"

namespace {

// Goes through the float table request rather than CheckResamplingSpec, so the code it returns is
// the one a caller of the cache would meet.
UlqResult CodeOfSpec(const CResamplingFilterSpec& spec) {
  return socket_test::CodeThrownBy([&] { FindOrMakeSoundFilterTable<float>(spec); });
}

TEST(ResamplingFilterTest, TapsPerPhaseFromQuality) {
  const struct {
    double quality;
    // 240 x 0.034 = 8.16 is cut to 8 before the rounding up, so it stays 8, where rounding 8.16
    // itself up would give 16. 240 x 0.04 = 9.6 is cut to 9 and goes up to 16. Zero and negative
    // figures land on the minimum of 8.
    int32_t taps;
  } cases[] = {{0.5, 120}, {1.0, 240}, {0.0, 8}, {-3.0, 8}, {0.1, 24}, {0.034, 8}, {0.04, 16}};
  for (const auto& c : cases) EXPECT_EQ(ComputeTapsPerPhase(c.quality), c.taps) << c.quality;
  // A figure far beyond any table, or none, gives a count CheckResamplingSpec
  // refuses.
  EXPECT_GT(ComputeTapsPerPhase(1e300), 1 << 22);
  // 1 << 22 equals kSoundMaxFilterEntries, so a count above it breaks the L x T cap even with a
  // single phase.
  EXPECT_GT(ComputeTapsPerPhase(std::nan("")), 1 << 22);
}

// The sum runs in double for both coefficient types, so the tolerance only has to cover the
// rounding of the stored coefficients. The ASSERT macros return from this function alone, so a
// caller carries on after a failure here.
template <class S>
void ExpectRowsSumToOne(const TSoundFilterTable<S>& table, double tolerance) {
  for (int32_t p = 0; p < table.outputCount; ++p) {
    double sum = 0.0;
    for (int32_t j = 0; j < table.taps; ++j) sum += table.Row(p)[j];
    ASSERT_NEAR(sum, 1.0, tolerance) << "row " << p;
    ASSERT_TRUE(std::isfinite(table.sums[p]));
  }
}

TEST(ResamplingFilterTest, RowsOfTheDefaultTableSumToOne) {
  // The greatest common divisor of 44100 and 48000 is 300, which gives L = 48000 / 300 = 160 and M
  // = 44100 / 300 = 147.
  const CResamplingFilterSpec spec = MakeRateChangeSpec(BlackmanWindow, 44100, 48000, 120);
  EXPECT_EQ(spec.outputCount, 160);
  EXPECT_EQ(spec.inputCount, 147);
  const auto d = FindOrMakeSoundFilterTable<double>(spec);
  const auto f = FindOrMakeSoundFilterTable<float>(spec);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d->coefficients) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f->coefficients) % 16, 0u);
  ExpectRowsSumToOne(*d, 1e-12);
  ExpectRowsSumToOne(*f, 1e-5);
  // The float table is the double design rounded once.
  for (int64_t i = 0; i < int64_t(160) * 120; ++i) ASSERT_EQ(f->coefficients[i], float(d->coefficients[i])) << i;
}

// With L = M = 1 the only phase samples the sinc at whole offsets, where it is 0 except at its
// peak. For 8 taps the peak is tap 3, for 120 taps it is tap 59.
TEST(ResamplingFilterTest, EqualRatesGiveAUnitImpulseAtThePeakTap) {
  for (int32_t taps : {8, 16, 120}) {
    const auto table = FindOrMakeSoundFilterTable<double>(MakeResamplingSpec(BlackmanWindow, 1, 1, taps));
    for (int32_t j = 0; j < taps; ++j) {
      EXPECT_NEAR(table->Row(0)[j], j == taps / 2 - 1 ? 1.0 : 0.0, 1e-15) << taps << " tap " << j;
    }
  }
}

TEST(ResamplingFilterTest, EqualSpecsShareOneTable) {
  const CResamplingFilterSpec spec = MakeResamplingSpec(BlackmanWindow, 3, 2, 24);
  // Holding this pointer keeps the table alive, so an address that differs from it below must
  // belong to another table.
  const auto a = FindOrMakeSoundFilterTable<float>(spec);
  EXPECT_EQ(FindOrMakeSoundFilterTable<float>(spec).Get(), a.Get());
  CResamplingFilterSpec reserved = spec;
  reserved.extra = 1;
  EXPECT_NE(FindOrMakeSoundFilterTable<float>(reserved).Get(), a.Get());
  EXPECT_NE(FindOrMakeSoundFilterTable<float>(MakeResamplingSpec(HannWindow, 3, 2, 24)).Get(), a.Get());
  EXPECT_NE(static_cast<const void*>(FindOrMakeSoundFilterTable<double>(spec).Get()),
            static_cast<const void*>(a.Get()));
}

TEST(ResamplingFilterTest, SpecsOutsideTheLimitsAreRefusedBeforeAnyTable) {
  const int32_t tables = GetSoundFilterTableCount<float>();
  // 48001 x 120 = 5760120 is over the cap of 4194304. 700000 x 2^30 equals 175000 x 2^32, which
  // wraps to 0 in 32 bits and would slip under the cap, so this case holds the product to 64 bits.
  // The oversized M breaks only the rate ceiling, while the oversized L breaks the cap as well.
  const CResamplingFilterSpec cases[] = {
      MakeResamplingSpec(nullptr, 2, 1, 8),
      MakeResamplingSpec(BlackmanWindow, 0, 1, 8),
      MakeResamplingSpec(BlackmanWindow, 1, -1, 8),
      MakeResamplingSpec(BlackmanWindow, 1, 1, 0),
      MakeResamplingSpec(BlackmanWindow, kSoundMaxSampleRate + 1, 1, 8),
      MakeResamplingSpec(BlackmanWindow, 1, kSoundMaxSampleRate + 1, 8),
      // L x T above the cap, and a product that would overflow 32 bits.
      MakeResamplingSpec(BlackmanWindow, 48001, 48000, 120),
      MakeResamplingSpec(BlackmanWindow, 700000, 1, 1 << 30),
  };
  for (const auto& spec : cases) {
    EXPECT_EQ(CodeOfSpec(spec), kSocketParameterError) << spec.outputCount << "/" << spec.inputCount << " T "
                                                       << spec.taps;
  }
  EXPECT_EQ(GetSoundFilterTableCount<float>(), tables);
  // Rates of 0 or less, or above the ceiling, never reach a division.
  for (const auto& rates : {std::pair{0, 48000}, {48000, -1}, {kSoundMaxSampleRate + 1, 48000}}) {
    EXPECT_EQ(socket_test::CodeThrownBy([&] { MakeRateChangeSpec(BlackmanWindow, rates.first, rates.second, 120); }), kSocketParameterError)
        << rates.first << " " << rates.second;
  }
}

TEST(ResamplingFilterTest, ConcurrentFirstRequestsBuildOneTable) {
  // A filter description no other test asks for, so the first request really builds it.
  const CResamplingFilterSpec spec = MakeResamplingSpec(BlackmanWindow, 317, 211, 64);
  const int32_t before = GetSoundFilterTableCount<double>();
  constexpr int kThreads = 8;
  std::vector<const void*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes its own element of seen, so no lock is needed, and the elements are read
    // only after the joins. The counted pointer is dropped at once; the table count below shows
    // that the cache still holds the table.
    threads.emplace_back([&, i] { seen[i] = FindOrMakeSoundFilterTable<double>(spec).Get(); });
  }
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(GetSoundFilterTableCount<double>(), before + 1);
}

// 16384 / 32768 = 0.5, and rows that sum to 1 must hand that level on at each phase. From phase 0
// the last output, k = 299, starts at input frame floor(299 x 147 / 160) = 274 and reads 120
// frames, so 394 of the 400 input frames are needed.
TEST(PolyphaseFilterTest, ConstantInputKeepsItsLevel) {
  const CResamplingFilterSpec spec = MakeRateChangeSpec(BlackmanWindow, 44100, 48000, 120);
  const auto f = FindOrMakeSoundFilterTable<float>(spec);
  const auto d = FindOrMakeSoundFilterTable<double>(spec);
  // Three channels take the run past the mono and stereo cases that may use the SIMD records.
  for (int32_t channels : {1, 2, 3}) {
    const std::vector<int16_t> input(size_t(400 * channels), 16384);
    std::vector<float> out(size_t(300 * channels));
    for (int32_t precision = 0; precision < 2; ++precision) {
      // Refilled before each run, so a sample the filter leaves unwritten shows up as -9 instead
      // of passing on the previous run's 0.5.
      std::fill(out.begin(), out.end(), -9.0f);
      if (precision == 0) {
        ApplyPolyphaseFilter(out.data(), input.data(), CSoundTraits(2, channels, 44100), 0, 300, *f);
      } else {
        ApplyPolyphaseFilter(out.data(), input.data(), CSoundTraits(2, channels, 44100), 0, 300, *d);
      }
      for (float v : out) ASSERT_NEAR(v, 0.5f, 2e-6f) << channels << " channels, precision " << precision;
    }
  }
  // Formats other than 16-bit and float32 produce nothing.
  std::vector<float> out(4, -9.0f);
  const std::vector<int32_t> input(400, 1);
  ApplyPolyphaseFilter(out.data(), input.data(), CSoundTraits(8, 1, 44100), 0, 4, *f);
  for (float v : out) EXPECT_EQ(v, -9.0f);
}

}  // namespace
