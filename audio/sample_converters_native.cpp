/*
 * Turns a run-time source number into a template argument: the switch picks the instance for the
 * source, and MakeConverterFrom then compares the destination with each of 1 to 26 and constructs
 * the one that matches.
 */
#include "audio/sample_converter_makers.h"

CSampleFunnel* MakeNativeSourceConverter(CSoundSampleType source, CSoundSampleType destination,
                                         const CSampleFunnelFilterPtr& filter) {
  using sample_detail::MakeConverterFrom;
  switch (source) {
    case 1: return MakeConverterFrom<1>(destination, filter);
    case 2: return MakeConverterFrom<2>(destination, filter);
    case 3: return MakeConverterFrom<3>(destination, filter);
    case 4: return MakeConverterFrom<4>(destination, filter);
    case 5: return MakeConverterFrom<5>(destination, filter);
    case 6: return MakeConverterFrom<6>(destination, filter);
    case 7: return MakeConverterFrom<7>(destination, filter);
    case 8: return MakeConverterFrom<8>(destination, filter);
    case 9: return MakeConverterFrom<9>(destination, filter);
    case 10: return MakeConverterFrom<10>(destination, filter);
    case 11: return MakeConverterFrom<11>(destination, filter);
    case 12: return MakeConverterFrom<12>(destination, filter);
    case 25: return MakeConverterFrom<25>(destination, filter);
    // A swapped source such as 13 ends here too, so the caller has to split the range first.
    default: return nullptr;
  }
}
