#pragma once
// The description of a sound stream: sample format id (1-26, 0 unset),
// interleaved channel count and sample rate in frames per second (0 or below
// unset), and the readable names of the sample formats. A polymorphic value:
// sound sockets carry it as a base and override the setters to recompute
// their frame size.
#include <cstdint>

using CSoundSampleType = int32_t;

class CSoundTraits {
public:
  CSoundSampleType mSampleType = 0;
  int32_t mChannelCount = 0;
  int32_t mSampleRate = 0;

  constexpr CSoundTraits() = default;
  constexpr CSoundTraits(CSoundSampleType sampleType, int32_t channelCount, int32_t sampleRate)
      : mSampleType(sampleType), mChannelCount(channelCount), mSampleRate(sampleRate) {}
  constexpr CSoundTraits(const CSoundTraits&) = default;
  constexpr CSoundTraits& operator=(const CSoundTraits&) = default;
  constexpr virtual ~CSoundTraits() = default;

  constexpr CSoundSampleType GetSampleType() const { return mSampleType; }
  constexpr int32_t GetChannelCount() const { return mChannelCount; }
  constexpr int32_t GetSampleRate() const { return mSampleRate; }

  // Only sample type 0 is unset (any other value, even a negative one, counts
  // as set); a channel count or rate of 0 or below is unset.
  // True when every field is equal or unset on either side.
  virtual bool IsCompatible(const CSoundTraits& other) const;
  // Takes the other's set fields, keeps the own value where the other's is unset.
  virtual void OverrideFrom(const CSoundTraits& other);
  // Fills only the own unset fields, each with the other's value as it stands.
  virtual void CompleteFrom(const CSoundTraits& other);
  // Each stores its value and nothing else here.
  virtual void SetSampleType(CSoundSampleType sampleType) { mSampleType = sampleType; }
  virtual void SetChannelCount(int32_t channelCount) { mChannelCount = channelCount; }
  virtual void SetSampleRate(int32_t sampleRate) { mSampleRate = sampleRate; }
};

// "8 bit" ... "32 bit unsigned swapped" for ids 1-24; "unknown" for every
// other value (the two 25-bit formats included). Never null.
const char* GetSampleTypeName(CSoundSampleType sampleType);
