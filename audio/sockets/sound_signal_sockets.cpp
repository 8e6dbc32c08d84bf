/*
 * Produces a test tone, relays a source under other announced traits, and plays sources one after
 * another. The tone is stateful: each frame is computed from the current phase, then phase,
 * frequency and shape clock move on, so output depends on the frames already read. The shim
 * compares frame traits at construction and again on every read, because its source can be swapped
 * in between. The join converts a source to its own traits first and leaves the sequencing to the
 * data-level join.
 */
#include "audio/sockets/sound_signal_sockets.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "base/objects/result.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A rate that does not fit the int32 field stays unset rather than wrapping.
int32_t TruncatedRate(double sampleRate) {
  // The negated test also sends NaN to 0. 2147483648 is 2^31, one past the int32 maximum, where
  // the cast would be undefined; 44100.7 gives 44100.
  if (!(sampleRate >= 0.0) || sampleRate >= 2147483648.0) return 0;
  return static_cast<int32_t>(sampleRate);
}

}  // namespace

// ---- CSoundTestSignalPullSocket

CSoundTestSignalPullSocket::CSoundTestSignalPullSocket(double sampleRate, double frequency,
                                                       double amplitude, int32_t waveform,
                                                       double upperFrequency, int64_t length,
                                                       double startPhase, double sweepRate,
                                                       double shapePeriod)
    : CSoundPullSocket(CSoundTraits(6, 1, TruncatedRate(sampleRate))),
      mLowFrequency(frequency / sampleRate),
      mHighFrequency((upperFrequency > frequency ? upperFrequency : frequency) / sampleRate),
      mAmplitude(amplitude),
      mShapePeriod(shapePeriod),
      mLength(length),
      mWaveform(waveform),
      mCurrentShape(waveform >= kCycleShapes ? kSine : waveform) {
  // Written as "not above 0" so that NaN is refused too; an infinite
  // frequency (a rate of 0) would keep the phase reduction from ending.
  if (!(mLowFrequency > 0.0) || !(mHighFrequency > 0.0) || !(mShapePeriod > 0.0) ||
      !std::isfinite(mHighFrequency)) {
    ThrowIfFailed(kSocketParameterError);
  }
  mFrequency = (mLowFrequency + mHighFrequency) / 2.0;
  // fmod keeps the sign of its first argument, so a start of -pi/2 stays negative and the next
  // line lifts it to 3pi/2. The square and triangle formulas need a phase counted from 0 to 2pi.
  mPhase = std::isfinite(startPhase) ? std::fmod(startPhase, kTwoPi) : 0.0;
  if (mPhase < 0.0) mPhase += kTwoPi;
  // One sweep takes sampleRate / sweepRate frames. A negative sweep rate makes the tone start
  // downwards.
  mSweepStep = (mHighFrequency - mLowFrequency) * sweepRate / sampleRate;
  if (!std::isfinite(mSweepStep)) mSweepStep = 0.0;
}

int64_t CSoundTestSignalPullSocket::DoRead(CDataSocketRequest& request) {
  const int64_t count = request.requested > 0 ? request.requested : 0;
  uint8_t* out = request.frames.GetRawData();
  for (int64_t i = 0; i < count; ++i) {
    double sample = 0.0;
    switch (mCurrentShape) {
      case kSine:
        sample = std::sin(mPhase);
        break;
      case kSquare:
        sample = mPhase < std::numbers::pi ? 1.0 : -1.0;
        break;
      case kTriangle: {
        // Over the first half cycle e runs from 0 to 2, so e - 1 climbs from -1 to 1; over the
        // second it runs from 2 to 4 and 3 - e falls back to -1.
        const double e = 2.0 * mPhase / std::numbers::pi;
        sample = mPhase < std::numbers::pi ? e - 1.0 : 3.0 - e;
        break;
      }
      default:
        break;
    }
    // Without a buffer the sample is dropped, but the state below still advances.
    if (out != nullptr) {
      const float value = static_cast<float>(sample * mAmplitude);
      std::memcpy(out + i * sizeof(float), &value, sizeof(float));
    }
    mPhase += mFrequency * kTwoPi;
    // Tones far above the rate would take one subtraction per cycle.
    if (mPhase >= 16 * kTwoPi) mPhase = std::fmod(mPhase, kTwoPi);
    while (mPhase >= kTwoPi) mPhase -= kTwoPi;
    mFrequency += mSweepStep;
    // Reaching a limit reverses the sweep and pins the frequency there, so even a step wider than
    // the range cannot carry it past.
    if (mSweepStep > 0.0 && mFrequency >= mHighFrequency) {
      mSweepStep = -mSweepStep;
      mFrequency = mHighFrequency;
    } else if (mSweepStep < 0.0 && mFrequency <= mLowFrequency) {
      mSweepStep = -mSweepStep;
      mFrequency = mLowFrequency;
    }
    mShapeClock += 1.0 / mShapePeriod;
    if (mShapeClock >= 1.0) {
      // Resetting to 0 drops the overshoot, so a period of 2.5 frames switches every 3 frames.
      mShapeClock = 0.0;
      // The shapes go 1, 2, 3 and, by 3 % 3 + 1, back to 1.
      if (mWaveform == kCycleShapes) mCurrentShape = mCurrentShape % 3 + 1;
    }
  }
  return request.Complete(kResultSuccess, count);
}

// ---- CShimSoundPullSocket

namespace {

// Runs inside the base initializer, so a null source has to be refused here, before its traits are
// read. Traits with just some zero values are taken literally.
CSoundTraits ShimTraits(const CSoundPullSocketPtr& source, const CSoundTraits& traits) {
  if (source == nullptr) ThrowIfFailed(kSocketParameterError);
  if (traits.mSampleType == 0 && traits.mChannelCount == 0 && traits.mSampleRate == 0) {
    return source->GetSoundTraits();
  }
  return CSoundTraits(traits.mSampleType, traits.mChannelCount, traits.mSampleRate);
}

}  // namespace

CShimSoundPullSocket::CShimSoundPullSocket(const CSoundPullSocketPtr& source, int64_t length,
                                           const CSoundTraits& traits)
    : CSoundPullSocket(ShimTraits(source, traits)), mSource(source), mLength(length) {
  // Compares the data traits, so the sample rate may differ, but 2-byte frames over a 4-byte
  // source throw.
  if (!(source->GetTraits() == GetTraits())) ThrowIfFailed(kSocketParameterError);
}

CShimSoundPullSocket::CShimSoundPullSocket(const CSoundTraits& traits,
                                           const CSoundPullSocketPtr& source, int64_t length)
    : CSoundPullSocket(traits), mSource(source), mLength(length) {
  if (source == nullptr || !(source->GetTraits() == GetTraits())) {
    ThrowIfFailed(kSocketParameterError);
  }
}

bool CShimSoundPullSocket::ReplaceSource(const CSoundPullSocketPtr& source) {
  mSource = source;
  return true;
}

int64_t CShimSoundPullSocket::DoRead(CDataSocketRequest& request) {
  // A source put in later may have other frames than the announced ones.
  if (mSource == nullptr) return request.Complete(kSocketStateError, 0);
  if (!(mSource->GetTraits() == GetTraits())) return request.Complete(kSocketParameterError, 0);
  return mSource->Read(request);
}

int64_t CShimSoundPullSocket::DoGetLength() {
  // With -1 the length follows the current source, also after ReplaceSource.
  if (mLength != -1) return mLength;
  return mSource != nullptr ? mSource->GetLength() : kSeqPosition;
}

// ---- CSerialJoinSoundPullSocket

CSerialJoinSoundPullSocket::CSerialJoinSoundPullSocket(const CSoundTraits& traits)
    : CSoundPullSocket(traits), CSerialJoinDataPullSocket(SoundDataTraits(traits)) {}

void CSerialJoinSoundPullSocket::AddSoundSource(const CSoundPullSocketPtr& source, int32_t index) {
  if (source == nullptr) ThrowIfFailed(kSocketParameterError);
  CSoundPullSocketPtr fitted =
      source->MakeAdaptedSocket(GetSoundTraits(), CSampleRateConverterPars(), kSoundDefaultChunk);
  if (fitted == nullptr) ThrowIfFailed(kSocketParameterError);
  InsertSource(CDataPullSocketPtr(fitted.Get()), index);
}
