// The resampling filter tables: coefficients equal to an independent model
// of the filter's definition (python3, testdata/), one shared table per
// reduced ratio, and concurrent lookups.
#include "convert/resampling_coefficients.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/math/greatest_common_divisor.h"

namespace {

CResamplingFilterSpec Spec(int32_t n, int32_t m, int32_t taps) {
  CResamplingFilterSpec spec;
  spec.window = HannWindow;
  spec.outputCount = n;
  spec.inputCount = m;
  spec.taps = taps;
  return spec;
}

TEST(ResamplingCoefficients, EqualTheModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/resampling_coefficients_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int32_t specs = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int32_t n, m, taps;
    fields >> n >> m >> taps;
    SCOPED_TRACE(line.substr(0, 12));
    CCountedPtr<MDResamplingTable> table = LookUpResamplingTable(Spec(n, m, taps));
    ASSERT_TRUE(table);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table->coefficients) % 16, 0u);
    for (int32_t i = 0; i < n * taps; ++i) {
      int32_t expected;
      fields >> expected;
      ASSERT_EQ(table->coefficients[i], expected) << "coefficient " << i;
    }
    // Each phase adds up to 32767 but for the truncation of its taps
    // (toward zero: negative taps round up).
    for (int32_t i = 0; i < n; ++i) {
      int32_t sum = 0;
      for (int32_t j = 0; j < taps; ++j) sum += table->coefficients[i * taps + j];
      EXPECT_NEAR(sum, 32767, taps);
      EXPECT_NE(table->sums[i], 0.0);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table->sums) % 8, 0u);
    ++specs;
  }
  EXPECT_GT(specs, 0);
}

TEST(ResamplingCoefficients, EqualRatiosShareOneTable) {
  const CResamplingFilterSpec a(1920, 1280, 8, HannWindow), b(960, 640, 8, HannWindow);
  EXPECT_EQ(a.outputCount, 2);
  EXPECT_EQ(a.inputCount, 3);
  EXPECT_EQ(a.Compare(b), 0);
  CCountedPtr<MDResamplingTable> first = LookUpResamplingTable(a);
  const int32_t tables = GetResamplingTableCount();
  CCountedPtr<MDResamplingTable> second = LookUpResamplingTable(b);
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(GetResamplingTableCount(), tables);
  // Other taps, another window: other tables.
  EXPECT_NE(LookUpResamplingTable(CResamplingFilterSpec(1920, 1280, 4, HannWindow)).Get(), first.Get());
  EXPECT_NE(LookUpResamplingTable(CResamplingFilterSpec(1920, 1280, 8, HammingWindow)).Get(), first.Get());
}

TEST(ResamplingCoefficients, RefusesSpecsItCannotMake) {
  EXPECT_FALSE(LookUpResamplingTable(Spec(0, 3, 8)));
  EXPECT_FALSE(LookUpResamplingTable(Spec(2, 3, 0)));
  EXPECT_FALSE(LookUpResamplingTable(Spec(2, -3, 8)));
  CResamplingFilterSpec noWindow = Spec(2, 3, 8);
  noWindow.window = nullptr;
  EXPECT_FALSE(LookUpResamplingTable(noWindow));
  // A coprime ratio of two huge sizes would need gigabytes.
  EXPECT_FALSE(LookUpResamplingTable(CResamplingFilterSpec(2147483647, 2147483646, 8, HannWindow)));
}

TEST(ResamplingCoefficients, ConcurrentFirstLookupsGetOneTable) {
  // Specs no earlier run of the test made (the cache lives as long as the process).
  static int32_t run = 0;
  const int32_t base = 1000 + 500 * run++;
  const CResamplingFilterSpec spec = Spec(base, 11, 8);
  const int32_t before = GetResamplingTableCount();
  constexpr int32_t kThreads = 8;
  std::vector<MDResamplingTable*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int32_t k = 0; k < 50; ++k) {
        CCountedPtr<MDResamplingTable> table = LookUpResamplingTable(spec);
        // Other specs too, so that insertions rebalance while others search.
        LookUpResamplingTable(Spec(base + 1 + t, 101 + k, 2));
        seen[t] = table.Get();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (MDResamplingTable* table : seen) EXPECT_EQ(table, seen[0]);
  EXPECT_EQ(GetResamplingTableCount(), before + 1 + kThreads * 50);
}

TEST(GreatestCommonDivisor, Euclid) {
  EXPECT_EQ(GreatestCommonDivisor(1920, 1280), 640);
  EXPECT_EQ(GreatestCommonDivisor(7, 0), 7);
  EXPECT_EQ(GreatestCommonDivisor(0, 7), 7);
  EXPECT_EQ(GreatestCommonDivisor(17, 5), 1);
}

}  // namespace
