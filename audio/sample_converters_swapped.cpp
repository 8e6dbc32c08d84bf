/*
 * Dispatches the byte-swapped sources: each case fixes the source type at compile time, which
 * instantiates its 26 converters, and the one built for the destination passes to the caller, who
 * must delete it.
 */
#include "audio/sample_converter_makers.h"

CSampleFunnel* MakeSwappedSourceConverter(CSoundSampleType source, CSoundSampleType destination,
                                          const CSampleFunnelFilterPtr& filter) {
  using sample_detail::MakeConverterFrom;
  switch (source) {
    case 13: return MakeConverterFrom<13>(destination, filter);
    case 14: return MakeConverterFrom<14>(destination, filter);
    case 15: return MakeConverterFrom<15>(destination, filter);
    case 16: return MakeConverterFrom<16>(destination, filter);
    case 17: return MakeConverterFrom<17>(destination, filter);
    case 18: return MakeConverterFrom<18>(destination, filter);
    case 19: return MakeConverterFrom<19>(destination, filter);
    case 20: return MakeConverterFrom<20>(destination, filter);
    case 21: return MakeConverterFrom<21>(destination, filter);
    case 22: return MakeConverterFrom<22>(destination, filter);
    case 23: return MakeConverterFrom<23>(destination, filter);
    case 24: return MakeConverterFrom<24>(destination, filter);
    // 26 stands apart from the run 13-24; the 25 in between is a native source and would give null
    // here.
    case 26: return MakeConverterFrom<26>(destination, filter);
    default: return nullptr;
  }
}
