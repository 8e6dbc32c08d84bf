/*
 * Checks the filters alone first, then the funnels that carry them, then the quantizer's values.
 * Most funnels come from the factory, so its choice of class is tested along with the conversion.
 * Refusals are expected as a thrown int, which means these tests need throwing to be enabled;
 * otherwise the ADD_FAILURE after the call is reached. Reference counts are compared exactly, so
 * an extra pointer copy held anywhere in a test changes the expected numbers.
 */
#include "audio/sample_funnel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "audio/sample_conversion.h"
#include "audio/sample_funnel_factory.h"
#include "base/objects/result.h"

namespace {

// Answers the index of each call, so the order of calls can be read back.
class CCallCounter : public CSampleFunnelFilter {
 public:
  double Filter(double) override { return static_cast<double>(mCalls++); }
  int32_t mCalls = 0;
};

// Feeding 1.0 makes each result the bare gain. The calls advance the filter's state, so a second
// call on the same filter continues where the first stopped.
std::vector<double> Gains(CSampleFunnelFilter& filter, int32_t n) {
  std::vector<double> out;
  for (int32_t i = 0; i < n; ++i) out.push_back(filter.Filter(1.0));
  return out;
}

TEST(SampleFunnelFilterTest, LinearFadeSequences) {
  struct Case {
    bool fadeIn;
    int32_t length, offset;
    std::vector<double> gains;
  };
  // For {true, 4, 2} the step is 0.25 and the gain starts at -0.5, so -0.5, -0.25 and 0 all give 0
  // before 0.25 follows. For {false, 2, 1} the step is -0.5 and the gain starts at 1.5, which
  // gives 1, 1, 0.5 and then 0.
  const Case cases[] = {
      {true, 4, 0, {0, 0.25, 0.5, 0.75, 1, 1, 1}},
      {true, 4, 2, {0, 0, 0, 0.25, 0.5, 0.75, 1, 1}},
      {true, 4, -2, {0.5, 0.75, 1, 1}},
      {false, 2, 0, {1, 0.5, 0, 0, 0}},
      {false, 2, 1, {1, 1, 0.5, 0, 0}},
      {true, 1, 0, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    CSampleFunnelFilterPtr fade(new CLinearFadeFilter(c.fadeIn, c.length, c.offset));
    // Exact comparison of doubles works because the steps are 1, 0.5 and 0.25, which add up
    // without rounding. A length such as 3 would need a tolerance.
    EXPECT_EQ(Gains(*fade, static_cast<int32_t>(c.gains.size())), c.gains)
        << (c.fadeIn ? "in " : "out ") << c.length << " offset " << c.offset;
  }
  // The gain scales the sample, whatever its sign.
  CSampleFunnelFilterPtr fade(new CLinearFadeFilter(false, 4, 0));
  EXPECT_EQ(fade->Filter(-0.5), -0.5);
  // One step of -0.25 has been taken by now: 0.75 * -0.5 = -0.375.
  EXPECT_EQ(fade->Filter(-0.5), -0.375);
}

TEST(SampleFunnelFilterTest, RefusedArguments) {
  for (int32_t length : {0, -1, INT32_MIN}) {
    try {
      CLinearFadeFilter fade(true, length, 0);
      ADD_FAILURE() << "length " << length << " accepted";
    } catch (int code) {
      EXPECT_EQ(code, kResultInvalidArg);
    }
  }
  CSampleFunnelFilterPtr one(new CSampleFunnelFilter);
  // The gap is at index 1, behind a valid filter, so the constructor has to look through the whole
  // array before it keeps anything.
  const CSampleFunnelFilterPtr filters[2] = {one, nullptr};
  struct Case {
    int32_t count;
    const CSampleFunnelFilterPtr* filters;
    UlqResult code;
  };
  // The bad counts come with a valid array and the null array with a valid count, so each row can
  // fail for one reason only.
  const Case cases[] = {{0, filters, kResultInvalidArg},
                        {-3, filters, kResultInvalidArg},
                        {1, nullptr, kResultPointer},
                        {2, filters, kResultPointer}};
  for (const Case& c : cases) {
    try {
      CInterleavedFilter interleaved(c.count, c.filters);
      ADD_FAILURE() << "count " << c.count << " accepted";
    } catch (int code) {
      EXPECT_EQ(code, c.code) << c.count;
    }
  }
  // The refused sets kept no reference: ours and the array's remain.
  EXPECT_EQ(one->GetReferenceCount(), 2);
  try {
    JTXFFloatShortQuantizer quantizer(0, nullptr, false);
    ADD_FAILURE() << "no channels accepted";
  } catch (int code) {
    EXPECT_EQ(code, kResultInvalidArg);
  }
}

TEST(SampleFunnelFilterTest, InterleavedFilterCyclesThroughItsFilters) {
  CCountedPtr<CCallCounter> counters[3] = {new CCallCounter, new CCallCounter, new CCallCounter};
  // Copying into base-class pointers adds a second reference to each counter; the typed array
  // above stays so that mCalls can be read.
  const CSampleFunnelFilterPtr filters[3] = {counters[0], counters[1], counters[2]};
  {
    CSampleFunnelFilterPtr interleaved(new CInterleavedFilter(3, filters));
    for (const auto& c : counters) EXPECT_EQ(c->GetReferenceCount(), 3);  // ours, the array, the set
    // Each filter answers how often it has been called: 0, 0, 0, 1, 1, 1, 2.
    EXPECT_EQ(Gains(*interleaved, 7), (std::vector<double>{0, 0, 0, 1, 1, 1, 2}));
    // Seven samples over three filters: the first gets samples 0, 3 and 6, the others two each.
    EXPECT_EQ(counters[0]->mCalls, 3);
    EXPECT_EQ(counters[1]->mCalls, 2);
    EXPECT_EQ(counters[2]->mCalls, 2);
  }
  for (const auto& c : counters) EXPECT_EQ(c->GetReferenceCount(), 2);

  // One fade per channel advances once per frame of an interleaved stereo run.
  const CSampleFunnelFilterPtr fades[2] = {new CLinearFadeFilter(true, 2, 0),
                                           new CLinearFadeFilter(false, 2, 0)};
  // The funnel keeps the interleaved filter alive after the temporary pointer is gone. Left gains
  // run 0, 0.5, 1, 1 and right gains 1, 0.5, 0, 0, which interleave to the expected row.
  std::unique_ptr<CSampleFunnel> funnel(
      MakeSampleFunnel(7, 7, 2, CSampleFunnelFilterPtr(new CInterleavedFilter(2, fades))));
  const double in[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  double out[8];
  funnel->Convert(out, in, 8);
  EXPECT_EQ(std::vector<double>(out, out + 8), (std::vector<double>{0, 1, 0.5, 0.5, 1, 0, 1, 0}));
}

TEST(SampleFunnelTest, FunnelHoldsOneReferenceToItsFilter) {
  CSampleFunnelFilterPtr filter(new CSampleFunnelFilter);
  EXPECT_EQ(filter->GetReferenceCount(), 1);
  for (CSoundSampleType dst : {9, 2}) {  // a converter, and the quantizer for 6 -> 2
    CSampleFunnel* funnel = MakeSampleFunnel(6, dst, 2, filter);
    ASSERT_NE(funnel, nullptr);
    EXPECT_EQ(funnel->GetFilter(), filter.Get());
    EXPECT_EQ(filter->GetReferenceCount(), 2);
    delete funnel;
    EXPECT_EQ(filter->GetReferenceCount(), 1);
  }
  std::unique_ptr<CSampleFunnel> bare(MakeSampleFunnel(2, 6, 2));
  EXPECT_EQ(bare->GetFilter(), nullptr);

  // The last reference goes with the funnel, and the funnel's field is empty
  // by the time the filter is destroyed.
  struct CWatcher : CSampleFunnelFilter {
    // A pointer to the variable, because the watcher must exist before the funnel that holds it.
    CSampleFunnel** funnel;
    bool* sawEmpty;
    ~CWatcher() override { *sawEmpty = (*funnel)->GetFilter() == nullptr; }
  };
  CSampleFunnel* funnel = nullptr;
  bool sawEmpty = false;
  auto* watcher = new CWatcher;
  watcher->funnel = &funnel;
  watcher->sawEmpty = &sawEmpty;
  // Once this statement ends, the temporary pointer has dropped its reference and the funnel holds
  // the only one, so deleting the funnel destroys the watcher.
  funnel = MakeSampleFunnel(2, 7, 1, CSampleFunnelFilterPtr(watcher));
  // Only the watcher's destructor reads the funnel, while it is being deleted.
  delete funnel;
  // The flag starts false, so this also fails if the watcher was never destroyed.
  EXPECT_TRUE(sawEmpty);
}

TEST(SampleFunnelTest, FactoryTable) {
  struct Case {
    CSoundSampleType source, destination;
    bool made;
  };
  // The refused rows sit just outside the range on either side, 0, -1 and 27, for source and
  // destination separately. Source 6 is among them, since its special pairs are tested before the
  // range is.
  const Case cases[] = {{6, 2, true},  {6, 14, true}, {6, 1, true},   {6, 5, true},
                        {2, 6, true},  {14, 6, true}, {2, 2, true},   {25, 26, true},
                        {9, 20, true}, {6, 6, true},  {26, 1, true},  {1, 26, true},
                        {0, 2, false}, {2, 0, false}, {27, 2, false}, {2, 27, false},
                        {-1, 2, false}, {6, -1, false}, {6, 0, false}, {6, 27, false}};
  for (const Case& c : cases) {
    std::unique_ptr<CSampleFunnel> funnel(MakeSampleFunnel(c.source, c.destination, 2));
    ASSERT_EQ(funnel != nullptr, c.made) << c.source << " -> " << c.destination;
    if (!funnel) continue;
    auto* quantizer = dynamic_cast<JTXFFloatShortQuantizer*>(funnel.get());
    EXPECT_EQ(quantizer != nullptr, c.source == 6 && (c.destination == 2 || c.destination == 14));
    if (quantizer) {
      // The quantizer records 6 -> 2 either way; swapping makes 14.
      EXPECT_EQ(funnel->GetDestinationType(), 2);
      EXPECT_EQ(quantizer->IsSwapping(), c.destination == 14);
      EXPECT_EQ(quantizer->GetChannelCount(), 2);
    } else {
      EXPECT_EQ(funnel->GetDestinationType(), c.destination);
    }
    EXPECT_EQ(funnel->GetSourceType(), c.source);
  }
  // Every ordered pair of 1-26 gives a funnel recording its pair.
  for (CSoundSampleType s = 1; s <= 26; ++s) {
    for (CSoundSampleType d = 1; d <= 26; ++d) {
      std::unique_ptr<CSampleFunnel> funnel(MakeSampleFunnel(s, d, 1));
      ASSERT_NE(funnel, nullptr);
      EXPECT_EQ(funnel->GetSourceType(), s);
      // Source 6 is left out because 6 -> 14 records destination 2.
      if (s != 6) {
        EXPECT_EQ(funnel->GetDestinationType(), d);
      }
    }
  }
  CSampleFunnelFilterPtr filter(new CSampleFunnelFilter);
  // Starts below 1 and ends above 26 so that the default branch is covered on both sides.
  for (CSoundSampleType format = -1; format <= 27; ++format) {
    std::unique_ptr<CSampleFunnel> funnel(MakeSampleFilterFunnel(format, filter));
    const bool expected = format == 1 || format == 2 || format == 5 || format == 6 || format == 7;
    ASSERT_EQ(funnel != nullptr, expected) << format;
    if (funnel) {
      EXPECT_EQ(funnel->GetSourceType(), format);
      EXPECT_EQ(funnel->GetDestinationType(), format);
    }
  }
}

// The quantizer: x * 32768 rounded to nearest and clipped, NaN 0.
TEST(SampleFunnelTest, Quantizer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float in[] = {1.0f, 1.5f, -1.0f, -2.0f, 0.5f, -0.5f, 0.99999f, nan, inf, -inf,
                      0.5f / 32768, 1.5f / 32768, -0.5f / 32768, 0.0f, -0.0f, 1e10f};
  // Ties go to the even neighbour: 0.5 gives 0 and 1.5 gives 2. 0.99999f scales to about 32767.67
  // and is held at the upper bound, as is 1.0f at 32768, while -1.0f fits exactly.
  const int16_t expected[] = {32767, 32767, -32768, -32768, 16384, -16384, 32767, 0, 32767,
                              -32768, 0, 2, 0, 0, 0, 32767};
  // n is 16, a whole number of stereo frames; adding a single value would make Convert refuse the
  // run.
  constexpr int32_t n = sizeof(in) / sizeof(in[0]);
  std::unique_ptr<CSampleFunnel> plain(MakeSampleFunnel(6, 2, 2));
  int16_t out[n];
  plain->Convert(out, in, n);
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(out[i], expected[i]) << in[i];

  // Swapped: 0.5 at position i gives 0x40 then 0x00 at byte 2i.
  std::unique_ptr<CSampleFunnel> swapped(MakeSampleFunnel(6, 14, 2));
  uint8_t bytes[2 * n];
  swapped->Convert(bytes, in, n);
  for (int32_t i = 0; i < n; ++i) {
    // The cast to unsigned keeps the shift from extending the sign: -32768 becomes 0x8000 and its
    // high byte 0x80, where a signed shift would give -128.
    EXPECT_EQ(bytes[2 * i], static_cast<uint16_t>(expected[i]) >> 8) << i;
    EXPECT_EQ(bytes[2 * i + 1], static_cast<uint16_t>(expected[i]) & 0xFF) << i;
  }
}

// Runs of every length and start, over values of every kind (random bit
// patterns: NaNs, infinities, denormals; ties and bounds), give what the
// one-sample form gives, in both byte orders.
TEST(SampleFunnelTest, QuantizerRunsMatchTheOneSampleForm) {
  std::vector<float> values = {0.5f / 32768, 1.5f / 32768, 2.5f / 32768, -2.5f / 32768,
                               32767.5f / 32768, -32768.5f / 32768, 32766.5f / 32768,
                               1.0f, -1.0f, std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::max(), 0.0f, -0.0f};
  // A fixed seed makes each run use the same values, and unsigned overflow wraps, so the sequence
  // is well defined.
  uint32_t bits = 0x9E3779B9u;
  // Each turn adds two values, so 13 grow to 601. The longest run below needs 503, from start 3
  // with count 500.
  while (values.size() < 600) {
    bits = bits * 1664525u + 1013904223u;
    float f;
    std::memcpy(&f, &bits, 4);
    values.push_back(f);
    // Whole steps from -35000 to 34999 reach past both 16-bit bounds, so clipping occurs; odd bits
    // add half a step to make a tie. 34999, for example, must come out as 32767.
    values.push_back(static_cast<float>(static_cast<int32_t>(bits >> 8) % 70000 - 35000) / 32768.0f +
                     ((bits & 1) ? 0.5f / 32768 : 0.0f));
  }
  std::unique_ptr<CSampleFunnel> plain(MakeSampleFunnel(6, 2, 1));
  std::unique_ptr<CSampleFunnel> swapped(MakeSampleFunnel(6, 14, 1));
  const auto* in = reinterpret_cast<const uint8_t*>(values.data());
  // Offsets of 0, 4 and 12 bytes cannot all be 16-byte aligned, so the block loads are tried on
  // unaligned input.
  for (int32_t start : {0, 1, 3}) {
    // The counts lie around multiples of eight, where the block loop hands over to the
    // single-sample loop: with SSE2, 7 uses no block, 9 one block and one sample, 31 three blocks
    // and seven samples.
    for (int32_t count : {1, 7, 8, 9, 15, 16, 17, 31, 500}) {
      // The two spare bytes keep the fill value unless a store runs too far.
      std::vector<uint8_t> got(2 * count + 2, 0xEE), gotSwapped(2 * count + 2, 0xEE);
      plain->Convert(got.data(), in + 4 * start, count);
      swapped->Convert(gotSwapped.data(), in + 4 * start, count);
      for (int32_t i = 0; i < count; ++i) {
        const int16_t want = QuantizeShortSample(LoadFloatSample(in + 4 * (start + i)));
        uint8_t le[2], be[2];
        StoreShortSample<false>(le, want);
        StoreShortSample<true>(be, want);
        ASSERT_TRUE(got[2 * i] == le[0] && got[2 * i + 1] == le[1])
            << "start " << start << " count " << count << " at " << i << ": " << values[start + i];
        ASSERT_TRUE(gotSwapped[2 * i] == be[0] && gotSwapped[2 * i + 1] == be[1])
            << "start " << start << " count " << count << " at " << i << ": " << values[start + i];
      }
      // Nothing past the run is written.
      EXPECT_EQ(got[2 * count], 0xEE);
      EXPECT_EQ(gotSwapped[2 * count + 1], 0xEE);
    }
  }
}

TEST(SampleFunnelTest, QuantizerRefusesPartialFrames) {
  std::unique_ptr<CSampleFunnel> quantizer(MakeSampleFunnel(6, 2, 2));
  const float in[5] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  int16_t out[5] = {7, 7, 7, 7, 7};
  // -5 % 2 is -1, not 0, so an odd negative count is refused before the test for an empty run is
  // reached.
  for (int32_t count : {5, 1, -5}) {
    try {
      quantizer->Convert(out, in, count);
      ADD_FAILURE() << count << " accepted";
    } catch (int code) {
      EXPECT_EQ(code, -50);
    }
  }
  quantizer->Convert(out, in, 0);
  // -4 is a whole number of frames, so it passes the frame check and returns without writing.
  quantizer->Convert(out, in, -4);
  for (int16_t v : out) EXPECT_EQ(v, 7);
  // It holds a filter but does not apply it.
  CCountedPtr<CCallCounter> counter(new CCallCounter);
  // One channel makes the odd count of 5 acceptable.
  std::unique_ptr<CSampleFunnel> filtered(MakeSampleFunnel(6, 2, 1, counter));
  filtered->Convert(out, in, 5);
  EXPECT_EQ(counter->mCalls, 0);
  // 0.5 * 32768 replaces the 7 left there, which shows that the run was converted although the
  // filter was not called.
  EXPECT_EQ(out[4], 16384);
}

}  // namespace
