#include "audio/sample_funnel.h"

#include <cstring>

#include "audio/sample_conversion.h"
#include "base/objects/result.h"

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
    for (int32_t i = 0; i < count; ++i)
      StoreShortSample<true>(out + 2 * i, QuantizeShortSample(LoadFloatSample(in + 4 * i)));
  } else {
    for (int32_t i = 0; i < count; ++i)
      StoreShortSample<false>(out + 2 * i, QuantizeShortSample(LoadFloatSample(in + 4 * i)));
  }
}
