#pragma once
// The phase vocoder of one channel of float samples: a short-time Fourier
// transform with a periodic Hann window, analysed every hop = N / overlap
// input samples and overlap-added at a synthesis hop of
// N / (overlap x speed), so the output holds 1 / speed times as many
// samples as the input at the same pitch; a pitch factor moves every bin to
// bin x factor on the way.
//
//   CCountedPtr<CChannelPhaseVocoder> v(new CChannelPhaseVocoder({2048, 32}, true));
//   int32_t written = v->Process(out, 1, 1.0, 1.05, 64, in, 1);
//
// The tables that depend only on the vocoder description (window, bit reversal, twiddles,
// sine, cosine, square root and arc tangent) live once per vocoder description for the
// whole process in a cache shared by every channel vocoder.
#include <cmath>
#include <cstdint>
#include <memory>

#include "audio/kernels/vocoder_bin_kernels.h"
#include "base/objects/counted_object.h"

struct CPhaseVocoderSpec {
  int32_t frameSize = 2048;  // N, the FFT length
  int32_t overlap = 32;      // analysis hops per frame

  // trunc(N / overlap), divided in double.
  int32_t Hop() const { return static_cast<int32_t>(double(frameSize) / double(overlap)); }
  int32_t Half() const { return frameSize / 2; }
  // Frame size first, then overlap.
  bool operator<(const CPhaseVocoderSpec& other) const {
    return frameSize != other.frameSize ? frameSize < other.frameSize : overlap < other.overlap;
  }
};

// The largest frame size: the constants hold twiddle steps for 16 stages.
inline constexpr int32_t kPhaseVocoderMaxFrameSize = 65536;

// A function tabulated at count points over [minimum, maximum] and read
// with linear interpolation; clamped to the end values outside the range.
class CFunctionLookupTable {
 public:
  CFunctionLookupTable(double (*function)(double), double minimum, double maximum, int32_t count);
  // Inline: the vocoder reads four tables for every bin of every frame.
  double Lookup(double x) const {
    // A NaN passes both end tests and its index would be undefined.
    if (std::isnan(x)) return x;
    if (x <= mMinimum) return mValues[0];
    if (x >= mMaximum) return mValues[mCount - 1];
    const double p = (x - mMinimum) * mScale;
    int32_t i = static_cast<int32_t>(p);
    // Rounding can put p on the last entry just below the maximum.
    if (i > mCount - 2) i = mCount - 2;
    return mValues[i] + (mValues[i + 1] - mValues[i]) * (p - double(i));
  }
  // The table as the per-bin kernels read it.
  UVOCODERBINS::CBinTable View() const { return {mValues.get(), mMinimum, mMaximum, mScale, mCount}; }

 private:
  double (*mFunction)(double);
  double mMinimum;
  double mMaximum;
  int32_t mCount;
  std::unique_ptr<double[]> mValues;
  double mScale;
};

class CPhaseVocoderConstants : public virtual CCountedObject, public CPhaseVocoderSpec {
 public:
  // Throws E_FAIL when N is below 512, above kPhaseVocoderMaxFrameSize or
  // not a power of two, or when overlap is below 16 or above N (a hop of
  // at least one sample).
  explicit CPhaseVocoderConstants(const CPhaseVocoderSpec& spec);
  ~CPhaseVocoderConstants() override;

  const float* Window() const { return mWindow; }
  // Entry i: twice i with its log2 N low bits reversed (0 for i = 0, N - 1).
  const int32_t* BitReversal() const { return mBitReversal; }
  // The same permutation as a list of swaps: pair p exchanges the points
  // whose first floats are at entries 2p and 2p + 1 (each pair once).
  const int32_t* ReversalSwaps() const { return mReversalSwaps.get(); }
  int32_t ReversalSwapCount() const { return mReversalSwapCount; }
  // Step s: (cos(pi / 2^s), sin(pi / 2^s)).
  const float* TwiddleSteps() const { return mTwiddles; }
  // The factors of every butterfly pass, made from the steps by the running
  // recurrence of the plain transform, laid out for the butterfly unit (see
  // vocoder_transform_kernels.h); forward with the negative exponent.
  const double* ButterflyTwiddles(bool forward) const {
    return mButterflyTwiddles.get() + (forward ? 0 : 4 * (size_t(frameSize) - 1));
  }
  int32_t Stages() const { return mStages; }

  const CFunctionLookupTable sine;
  const CFunctionLookupTable cosine;
  const CFunctionLookupTable squareRoot;
  const CFunctionLookupTable arcTangent;

  // The sine's and the cosine's values interleaved (the same points), as
  // the synthesis reads them.
  UVOCODERBINS::CBinTablePair SineCosine() const {
    const UVOCODERBINS::CBinTable s = sine.View();
    return {mSineCosine.get(), s.minimum, s.maximum, s.scale, s.count};
  }

 private:
  std::unique_ptr<uint8_t[]> mBlock;
  float* mWindow = nullptr;
  int32_t* mBitReversal = nullptr;
  float* mTwiddles = nullptr;
  std::unique_ptr<double[]> mButterflyTwiddles;
  std::unique_ptr<int32_t[]> mReversalSwaps;
  std::unique_ptr<double[]> mSineCosine;
  int32_t mReversalSwapCount = 0;
  int32_t mStages = 0;
};

struct CKernelUnitPreference;

// The vocoder's transform, in place over the N complex points (float pairs)
// at x; forward uses the negative exponent; no scaling either way. The
// butterflies run in the chosen build of the kernel unit; the reference is
// the plain radix-2 loop with a running twiddle factor, in double with a
// float store after every pass, which the builds match bit for bit.
void VocoderTransform(float* x, const CPhaseVocoderConstants& k, bool forward);
void VocoderTransformReference(float* x, const CPhaseVocoderConstants& k, bool forward);
// The forward transform of the analysis frame whose first sample is at
// ring[first] (ring of N samples): Window then VocoderTransform forward,
// bit for bit; where the butterflies run in a build, the windowing, the
// reordering and the first pass are one walk (WindowFirstPass).
void VocoderFrameTransform(const float* ring, int32_t first, float* points, const CPhaseVocoderConstants& k);
// The unit's preference and the build VocoderTransform runs under it (-1:
// none, and the reference runs).
CKernelUnitPreference& VocoderTransformPreference();
int32_t VocoderTransformBuild();

// The per-bin passes and the frame loops of the vocoder (UVOCODERBINS) in the chosen build, or
// the references when no build runs; the unit's preference and the build
// chosen (-1: none).
struct CVocoderBinKernels {
  UVOCODERBINS::WindowKernel window;
  UVOCODERBINS::WindowFirstPassKernel windowFirstPass;
  UVOCODERBINS::AnalysisKernel analysis;
  UVOCODERBINS::FrequencyKernel frequencies;
  UVOCODERBINS::SynthesisKernel synthesis;
  UVOCODERBINS::OverlapAddKernel overlapAdd;
};
CVocoderBinKernels SelectVocoderBinKernels();
CKernelUnitPreference& VocoderBinsPreference();
int32_t VocoderBinsBuild();

// The shared constants of the vocoder description, built on first use under the cache's
// lock (concurrent first requests build them once). An invalid vocoder description throws
// E_FAIL and nothing is cached.
CCountedPtr<CPhaseVocoderConstants> FindOrMakePhaseVocoderConstants(const CPhaseVocoderSpec& spec);

class CChannelPhaseVocoder : public virtual CCountedObject, public CPhaseVocoderSpec {
 public:
  // prime: the first frame is analysed after the first input sample, so
  // output starts at once. An invalid vocoder description throws E_FAIL.
  CChannelPhaseVocoder(const CPhaseVocoderSpec& spec, bool prime);
  ~CChannelPhaseVocoder() override;

  // Consumes count samples at in, in + inStride, ... and writes the finished
  // output at out, out + outStride, ... (strides in samples); returns the
  // samples written. At most one frame is finished per hop of input and a
  // frame writes at most trunc(N / (overlap x speed)) + 1 samples: the
  // caller provides that room. count <= 0 writes nothing.
  int32_t Process(float* out, int32_t outStride, double pitchFactor, double playbackSpeed,
                  int32_t count, const float* in, int32_t inStride);
  // Clears the input ring and restarts the hop count; the overlap-add tail,
  // the phases and the synthesis position stay.
  void Reset();

  const CCountedPtr<CPhaseVocoderConstants>& GetConstants() const { return mConstants; }

 private:
  void ProcessFrame(double pitchFactor, double playbackSpeed);

  CCountedPtr<CPhaseVocoderConstants> mConstants;
  std::unique_ptr<float[]> mBlock;
  // A frame's analysis scratch, N / 2 + 1 entries each: the bins' phases,
  // the bins whose phase the library gives and the magnitudes.
  std::unique_ptr<double[]> mPhases;
  std::unique_ptr<int32_t[]> mLibraryBins;
  std::unique_ptr<float[]> mMagnitudes;
  float* mRing = nullptr;
  float* mWork = nullptr;
  float* mAccumulator = nullptr;
  float* mPreviousPhase = nullptr;
  float* mPhaseSum = nullptr;
  double mSynthesisPosition = 0.0;
  int32_t mWriteIndex = 0;
  int32_t mNextFrameIndex = 0;
  bool mPrime = false;
};
using CChannelPhaseVocoderPtr = CCountedPtr<CChannelPhaseVocoder>;
