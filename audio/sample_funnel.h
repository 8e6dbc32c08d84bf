#pragma once
// Sample funnels: objects that convert a run of interleaved samples from one
// sample format into another, with an optional per-sample filter on the
// normalised scale between reading and writing; the filters (linear fade,
// one filter per interleaved channel); and the quantizer from 32-bit float
// to 16-bit samples.
#include <cstdint>
#include <vector>

#include "base/objects/counted_object.h"
#include "media/sound_traits.h"

// A per-sample transform on the normalised scale. Filters keep state from
// call to call (a fade advances, an interleaved set moves to the next
// channel), so one filter belongs to one stream.
class CSampleFunnelFilter : public virtual CCountedObject {
 public:
  // The sample unchanged.
  virtual double Filter(double sample);
};
using CSampleFunnelFilterPtr = CCountedPtr<CSampleFunnelFilter>;

// A linear fade in or out, advancing once per filtered sample.
class CLinearFadeFilter : public CSampleFunnelFilter {
 public:
  // step = +-1 / length; the gain starts at 0 (in) or 1 (out) minus
  // offset * step, so a positive offset holds the start level for offset
  // samples. A length below 1 is refused (E_INVALIDARG).
  CLinearFadeFilter(bool fadeIn, int32_t length, int32_t offset);
  // The current gain clamped to [0, 1] times the sample; then the gain moves
  // one step.
  double Filter(double sample) override;

 private:
  double mStep = 0.0;
  double mGain = 0.0;
};
using CLinearFadeFilterPtr = CCountedPtr<CLinearFadeFilter>;

// Hands consecutive samples to consecutive filters, wrapping at the count:
// with one filter per channel each sees exactly its channel's samples,
// provided every run starts on a frame boundary.
class CInterleavedFilter : public CSampleFunnelFilter {
 public:
  // Takes a reference to each of count filters. A count below 1 is refused
  // (E_INVALIDARG), a missing filter too (E_POINTER).
  CInterleavedFilter(int32_t count, const CSampleFunnelFilterPtr* filters);
  double Filter(double sample) override;

 private:
  int32_t mNextIndex = 0;
  std::vector<CSampleFunnelFilterPtr> mFilters;
};
using CInterleavedFilterPtr = CCountedPtr<CInterleavedFilter>;

// The converter interface. Not counted: the one owner deletes it through the
// virtual destructor, which releases the filter.
class CSampleFunnel {
 public:
  CSampleFunnel(CSoundSampleType sourceType, CSoundSampleType destinationType);
  CSampleFunnel(CSoundSampleType sourceType, CSoundSampleType destinationType,
                const CSampleFunnelFilterPtr& filter);
  CSampleFunnel(const CSampleFunnel&) = delete;
  CSampleFunnel& operator=(const CSampleFunnel&) = delete;
  virtual ~CSampleFunnel();

  // Converts count samples (frames times channels) from source into
  // destination, which must hold count samples of their formats and must not
  // overlap. A count of 0 or below does nothing.
  virtual void Convert(void* destination, const void* source, int32_t count) = 0;

  CSoundSampleType GetSourceType() const { return mSourceType; }
  CSoundSampleType GetDestinationType() const { return mDestinationType; }
  CSampleFunnelFilter* GetFilter() const { return mFilter.Get(); }

 private:
  CSoundSampleType mSourceType;
  CSoundSampleType mDestinationType;
  CSampleFunnelFilterPtr mFilter;
};

// 32-bit float to 16-bit samples: each value times 32768, rounded to nearest
// and saturated to -32768..32767, NaN giving 0; with swap set the samples are
// written big-endian (format 14). Records source 6 and destination 2 either
// way. It holds the filter it is given but does not apply it.
class JTXFFloatShortQuantizer : public CSampleFunnel {
 public:
  // A channel count below 1 is refused (E_INVALIDARG).
  JTXFFloatShortQuantizer(int32_t channelCount, const CSampleFunnelFilterPtr& filter, bool swap);
  // Throws -50 when count is not a whole number of frames; nothing is written
  // then.
  void Convert(void* destination, const void* source, int32_t count) override;

  int32_t GetChannelCount() const { return mChannelCount; }
  bool IsSwapping() const { return mSwap; }

 private:
  int32_t mChannelCount;
  bool mSwap;
};

// The result code of a run that is not a whole number of frames.
constexpr int32_t kSampleFunnelPartialFrame = -50;
