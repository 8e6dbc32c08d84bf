/*
 * Chooses the funnel class for a format pair: two pairs get the quantizer, the others a converter
 * from one of two makers split by source, and a separate entry builds the in-place filter funnels.
 */
#include "audio/sample_funnel_factory.h"

#include "audio/sample_converter_makers.h"

CSampleFunnel* MakeSampleFunnel(CSoundSampleType source, CSoundSampleType destination,
                                int32_t channelCount, const CSampleFunnelFilterPtr& filter) {
  // Float to 16 bit always gets the quantizer, which clips.
  if (source == 6 && destination == 2) return new JTXFFloatShortQuantizer(channelCount, filter, false);
  // Has to precede the general dispatch, which would build a TSampleConverter for 6 -> 14.
  if (source == 6 && destination == 14) return new JTXFFloatShortQuantizer(channelCount, filter, true);
  if (source < 1 || source > 26 || destination < 1 || destination > 26) return nullptr;
  if ((source >= 13 && source <= 24) || source == 26)
    return MakeSwappedSourceConverter(source, destination, filter);
  return MakeNativeSourceConverter(source, destination, filter);
}

CSampleFunnel* MakeSampleFunnel(CSoundSampleType source, CSoundSampleType destination,
                                int32_t channelCount) {
  // The empty pointer stands for no filter, so GetFilter on the result gives null.
  return MakeSampleFunnel(source, destination, channelCount, CSampleFunnelFilterPtr());
}

CSampleFunnel* MakeSampleFilterFunnel(CSoundSampleType format, const CSampleFunnelFilterPtr& filter) {
  switch (format) {
    case 1: return new TSampleFilter<SampleTraitsOf<1>>(filter);
    case 2: return new TSampleFilter<SampleTraitsOf<2>>(filter);
    case 5: return new TSampleFilter<SampleTraitsOf<5>>(filter);
    case 6: return new TSampleFilter<SampleTraitsOf<6>>(filter);
    case 7: return new TSampleFilter<SampleTraitsOf<7>>(filter);
    default: return nullptr;
  }
}
