/*
 * Compares and merges partly filled sound descriptions field by field, and names sample formats.
 * OverrideFrom lets the other side win where it is set, CompleteFrom lets the own side win, and
 * IsCompatible accepts a pair that agrees wherever both are set.
 */
#include "media/sound_traits.h"

bool CSoundTraits::IsCompatible(const CSoundTraits& other) const {
  if (mSampleType != other.mSampleType && mSampleType != 0 && other.mSampleType != 0) return false;
  if (mChannelCount != other.mChannelCount && mChannelCount > 0 && other.mChannelCount > 0)
    return false;
  return mSampleRate == other.mSampleRate || mSampleRate <= 0 || other.mSampleRate <= 0;
}

// Fields are decided independently, so the result can mix both sides: (2, 2, 44100) overridden by
// (0, -1, 48000) gives (2, 2, 48000).
void CSoundTraits::OverrideFrom(const CSoundTraits& other) {
  if (other.mSampleType != 0) mSampleType = other.mSampleType;
  if (other.mChannelCount > 0) mChannelCount = other.mChannelCount;
  if (other.mSampleRate > 0) mSampleRate = other.mSampleRate;
}

void CSoundTraits::CompleteFrom(const CSoundTraits& other) {
  if (mSampleType == 0) mSampleType = other.mSampleType;
  if (mChannelCount <= 0) mChannelCount = other.mChannelCount;
  if (mSampleRate <= 0) mSampleRate = other.mSampleRate;
}

const char* GetSampleTypeName(CSoundSampleType sampleType) {
  static const char* const kNames[] = {
      "8 bit",
      "16 bit",
      "24 bit",
      "24 bit (wide)",
      "32 bit",
      "32 bit FP",
      "64 bit FP",
      "8 bit unsigned",
      "16 bit unsigned",
      "24 bit unsigned",
      "24 bit unsigned (wide)",
      "32 bit unsigned",
      "8 bit swapped",
      "16 bit swapped",
      "24 bit swapped",
      "24 bit (wide) swapped",
      "32 bit swapped",
      "32 bit FP swapped",
      "64 bit FP swapped",
      "8 bit unsigned swapped",
      "16 bit unsigned swapped",
      "24 bit unsigned swapped",
      "24 bit unsigned (wide) swapped",
      "32 bit unsigned swapped",
  };
  // Ids start at 1, so id 24 reads kNames[23], the last entry.
  if (sampleType >= 1 && sampleType <= 24) return kNames[sampleType - 1];
  return "unknown";
}
