#pragma once
// The factory's second level: for one source format, the converter to each
// destination. The sources are split over two files (native and byte-swapped)
// so that the 676 converter classes compile in parallel.
#include <utility>

#include "audio/sample_conversion.h"

namespace sample_detail {

template <class Src, CSoundSampleType... Ids>
CSampleFunnel* MakeConverterTo(CSoundSampleType destination, const CSampleFunnelFilterPtr& filter,
                               std::integer_sequence<CSoundSampleType, Ids...>) {
  CSampleFunnel* made = nullptr;
  (void)((destination == Ids + 1 &&
          (made = new TSampleConverter<Src, SampleTraitsOf<Ids + 1>>(filter), true)) ||
         ...);
  return made;
}

template <CSoundSampleType Source>
CSampleFunnel* MakeConverterFrom(CSoundSampleType destination, const CSampleFunnelFilterPtr& filter) {
  return MakeConverterTo<SampleTraitsOf<Source>>(
      destination, filter, std::make_integer_sequence<CSoundSampleType, 26>());
}

}  // namespace sample_detail

// Sources 1-12 and 25.
CSampleFunnel* MakeNativeSourceConverter(CSoundSampleType source, CSoundSampleType destination,
                                         const CSampleFunnelFilterPtr& filter);
// Sources 13-24 and 26.
CSampleFunnel* MakeSwappedSourceConverter(CSoundSampleType source, CSoundSampleType destination,
                                          const CSampleFunnelFilterPtr& filter);
