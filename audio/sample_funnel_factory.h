#pragma once
// The converter factory: a funnel for any ordered pair of the 26 formats.
#include <cstdint>

#include "audio/sample_funnel.h"

// A new funnel from source to destination holding its own reference to
// filter (may be empty), owned by the caller; null when either format lies
// outside 1-26. 32-bit float to 16 bit (6 -> 2) and to 16 bit swapped
// (6 -> 14) get the JTXFFloatShortQuantizer over channelCount channels (at
// least 1); every other pair the TSampleConverter of the pair, for which the
// channel count does not matter.
CSampleFunnel* MakeSampleFunnel(CSoundSampleType source, CSoundSampleType destination,
                                int32_t channelCount, const CSampleFunnelFilterPtr& filter);
CSampleFunnel* MakeSampleFunnel(CSoundSampleType source, CSoundSampleType destination,
                                int32_t channelCount);

// A new in-place filtering funnel (TSampleFilter) for formats 1, 2, 5, 6 and
// 7 holding filter; null for every other format.
CSampleFunnel* MakeSampleFilterFunnel(CSoundSampleType format, const CSampleFunnelFilterPtr& filter);
