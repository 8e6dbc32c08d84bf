#include "audio/sample_funnel.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TARNIX_QUANTIZER_SSE2 1
#endif

#include "audio/sample_conversion.h"
#include "base/objects/result.h"

namespace {

#if defined(TARNIX_QUANTIZER_SSE2)
// QuantizeShortSample for eight samples at a time, the same values: in single
// precision x * 32768 is exact (a power of two; what overflows saturates as
// it would), the bounds are exact, and the conversion rounds to nearest even
// as the scalar form's magic-number rounding does. NaN is cleared first (max
// and min would pass it on).
template <bool BigEndian>
int32_t QuantizeBlocks(uint8_t* out, const uint8_t* in, int32_t count) {
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 lo = _mm_set1_ps(-32768.0f);
  const __m128 hi = _mm_set1_ps(32767.0f);
  const auto four = [&](const uint8_t* p) {
    __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    x = _mm_min_ps(_mm_max_ps(_mm_mul_ps(x, scale), lo), hi);
    return _mm_cvtps_epi32(x);
  };
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i v = _mm_packs_epi32(four(in + 4 * i), four(in + 4 * i + 16));
    if constexpr (BigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), v);
  }
  return i;
}
#else
template <bool BigEndian>
int32_t QuantizeBlocks(uint8_t*, const uint8_t*, int32_t) {
  return 0;
}
#endif

template <bool BigEndian>
void Quantize(uint8_t* out, const uint8_t* in, int32_t count) {
  for (int32_t i = QuantizeBlocks<BigEndian>(out, in, count); i < count; ++i) {
    StoreShortSample<BigEndian>(out + 2 * i, QuantizeShortSample(LoadFloatSample(in + 4 * i)));
  }
}

}  // namespace

double CSampleFunnelFilter::Filter(double sample) { return sample; }

CLinearFadeFilter::CLinearFadeFilter(bool fadeIn, int32_t length, int32_t offset) {
  // A zero length would divide by zero; a negative one would fade the wrong way.
  if (length < 1) {
    ThrowIfFailed(kResultInvalidArg);
    // Throwing disabled: a constant gain at the start level.
    mGain = fadeIn ? 0.0 : 1.0;
    return;
  }
  mStep = (fadeIn ? 1.0 : -1.0) / static_cast<double>(length);
  mGain = (fadeIn ? 0.0 : 1.0) - static_cast<double>(offset) * mStep;
}

double CLinearFadeFilter::Filter(double sample) {
  double gain = mGain;
  mGain += mStep;
  if (gain >= 1.0) gain = 1.0;
  if (gain < 0.0) gain = 0.0;
  return gain * sample;
}

CInterleavedFilter::CInterleavedFilter(int32_t count, const CSampleFunnelFilterPtr* filters) {
  // A count below 1 would make the index wrap by zero.
  if (count < 1) {
    ThrowIfFailed(kResultInvalidArg);
    return;
  }
  ThrowIfNull(filters);
  if (filters == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    if (filters[i] == nullptr) {
      ThrowIfFailed(kResultPointer);
      mFilters.clear();
      return;
    }
  }
  mFilters.assign(filters, filters + count);
}

double CInterleavedFilter::Filter(double sample) {
  // Empty only when construction was refused with throwing disabled.
  if (mFilters.empty()) return sample;
  const int32_t index = mNextIndex;
  mNextIndex = index + 1 == static_cast<int32_t>(mFilters.size()) ? 0 : index + 1;
  return mFilters[index]->Filter(sample);
}

CSampleFunnel::CSampleFunnel(CSoundSampleType sourceType, CSoundSampleType destinationType)
    : mSourceType(sourceType), mDestinationType(destinationType) {}

CSampleFunnel::CSampleFunnel(CSoundSampleType sourceType, CSoundSampleType destinationType,
                             const CSampleFunnelFilterPtr& filter)
    : mSourceType(sourceType), mDestinationType(destinationType), mFilter(filter) {}

CSampleFunnel::~CSampleFunnel() {
  // The member is empty before the filter hears its release.
  mFilter.Clear();
}

JTXFFloatShortQuantizer::JTXFFloatShortQuantizer(int32_t channelCount,
                                                 const CSampleFunnelFilterPtr& filter, bool swap)
    : CSampleFunnel(6, 2, filter), mChannelCount(channelCount), mSwap(swap) {
  // Convert takes the count modulo the channel count.
  if (channelCount < 1) ThrowIfFailed(kResultInvalidArg);
}

void JTXFFloatShortQuantizer::Convert(void* destination, const void* source, int32_t count) {
  if (mChannelCount < 1 || count % mChannelCount != 0) {
    ThrowIfFailed(kSampleFunnelPartialFrame);
    return;
  }
  if (count <= 0) return;
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  if (mSwap) {
    Quantize<true>(out, in, count);
  } else {
    Quantize<false>(out, in, count);
  }
}
