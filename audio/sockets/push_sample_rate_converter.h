#pragma once
// Push-side sample-rate converters: 16-bit or float32 sound written in
// order at one rate reaches a target at L/M times that rate as float32
// (converted to the target's format in front of it). The converter keeps a
// history of input frames and filters every output frame whose window is
// complete, with the same centred placement as the exact pull converter.
//
//   CSoundPushSocketPtr in(new CPushSampleRateConverter(target, 44100, 2, pars, BlackmanWindow));
//   in->Write(frames, n, kSeqPosition, ...);
//   in->Flush(true);  // with the padding option: the filter's tail too
#include <cstdint>
#include <vector>

#include "audio/sockets/sample_rate_converter.h"

class CPushSampleRateConverterExact : public CSoundPushSocket, public CSampleRateConverterExactBase {
 public:
  // An input format other than 2 or 6, a block below 6 x T or 128 frames
  // (or above 4,194,304), more than kSoundMaxChannels channels, bad rates or
  // specs throw 0x8C000004; a null target E_POINTER.
  CPushSampleRateConverterExact(const CSoundPushSocketPtr& target, const CResamplingFilterSpec& spec,
                                CSoundSampleType inputFormat, bool useDouble, int64_t blockFrames, bool flush);

  int64_t GetHistoryCapacity() const { return mHistoryCapacity; }
  int64_t GetOutputCapacity() const { return mOutputCapacity; }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  // With final set and the flush option: T - h zero frames through Write,
  // pushing out the outputs whose windows reach past the last input. Then
  // the target is flushed with final as given, with or without the option.
  int32_t DoFlush(bool final) override;

 private:
  CSoundPushSocketPtr mTarget;
  std::vector<uint8_t> mHistory;
  std::vector<float> mOutput;
  int64_t mHistoryCapacity;
  int64_t mOutputCapacity;
  int64_t mFrameBytes;
  int64_t mHistoryCount;
  int64_t mHistoryStart;
  int64_t mNextInput;
  int64_t mNextOutput;
  bool mFlush;
};

class CPushSampleRateConverter : public CPushSampleRateConverterExact {
 public:
  // From inputRate to the target's rate with the options: block frames =
  // buffer size / 16 (at most kSmallCacheFrames in kModeExactFloatSmallCache),
  // double tables in kModeExactDouble or with AVX2, T from the quality, the
  // padding flag as the flush option.
  CPushSampleRateConverter(const CSoundPushSocketPtr& target, int32_t inputRate, CSoundSampleType inputFormat,
                           const CSampleRateConverterPars& pars, WindowFunction window);
  // With a ready filter description.
  CPushSampleRateConverter(const CSoundPushSocketPtr& target, const CResamplingFilterSpec& spec,
                           CSoundSampleType inputFormat, const CSampleRateConverterPars& pars);
};
