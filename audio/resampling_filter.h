#pragma once
// The polyphase windowed-sinc filters of the audio sample-rate converters:
// the rule from a quality figure to taps per phase, the coefficient tables
// (float and double) shared process-wide, one per filter description, and the loop
// that turns a window of interleaved input frames into a run of output
// frames.
//
//   CResamplingFilterSpec spec = MakeResamplingSpec(BlackmanWindow, 160, 147, 120);
//   CCountedPtr<CSoundFilterTableD> table = FindOrMakeSoundFilterTable<double>(spec);
//   ApplyPolyphaseFilter(out, in, inTraits, phase, frames, *table);
//
// The filter description type (window, L = outputCount, M = inputCount, T = taps,
// reserved = extra) and the cached-constant template are the picture
// resamplers' own, so both kinds of table live side by side in one family.
#include <cstdint>
#include <memory>

#include "audio/kernels/sound_loop_kernels.h"
#include "base/math/window_function.h"
#include "base/objects/counted_object.h"
#include "convert/resampling_coefficients.h"
#include "media/sound_traits.h"

// Limits on what reaches a converter (rates come from phones): rates lie in
// 1..kSoundMaxSampleRate and a table holds at most kSoundMaxFilterEntries
// coefficients (L x T), so neither a division nor an allocation is reached
// with a value from outside that is out of range.
inline constexpr int32_t kSoundMaxSampleRate = 768000;
inline constexpr int64_t kSoundMaxFilterEntries = int64_t(1) << 22;

// The two sample formats the converters filter: signed 16-bit and float32.
inline constexpr CSoundSampleType kSoundFormatInt16 = 2;
inline constexpr CSoundSampleType kSoundFormatFloat32 = 6;

// "No time offset" for the converters.
inline constexpr int64_t kSoundNoTimeOffset = -0x7FFFFFFF;

// Taps per phase for a quality figure: trunc(240 x quality) rounded up to a
// multiple of 8, at least 8 (0.5 gives 120, 1 gives 240). Figures beyond
// what any table could hold are held at a value CheckResamplingSpec refuses.
int32_t ComputeTapsPerPhase(double quality);

// The filter description (window, L, M, T, reserved 0).
CResamplingFilterSpec MakeResamplingSpec(WindowFunction window, int32_t up, int32_t down,
                                         int32_t taps);
// The filter description of a rate change: L and M are the rates over their greatest
// common divisor. Rates outside 1..kSoundMaxSampleRate throw 0x8C000004.
CResamplingFilterSpec MakeRateChangeSpec(WindowFunction window, int32_t inputRate,
                                         int32_t outputRate, int32_t taps);
// Throws 0x8C000004 unless the window is set, L, M and T are 1 or more, L
// and M at most kSoundMaxSampleRate and L x T (in 64 bits) at most
// kSoundMaxFilterEntries.
void CheckResamplingSpec(const CResamplingFilterSpec& spec);
// rate x L / M in 64 bits; 0x8C000004 when it is not a usable rate.
int32_t ScaledSampleRate(int32_t rate, const CResamplingFilterSpec& spec);

// floor(x x num / den) for den >= 1 and 0 <= num <= 2^31, without the
// overflow of the plain product.
int64_t ScaleFrames(int64_t x, int64_t num, int64_t den);

// One table: L rows (phases) of T coefficients, 16-byte aligned, each row
// scaled to sum to 1, followed by the L unscaled row sums.
template <class S>
struct TResamplingFilterCoefficients;

template <class S>
struct TSoundFilterCoefficients : CResamplingFilterSpec {
  // Designs the table for the filter description (CheckResamplingSpec first).
  void Design(const CResamplingFilterSpec& spec);

  const S* Row(int32_t phase) const { return coefficients + int64_t(phase) * taps; }

  S* coefficients = nullptr;
  double* sums = nullptr;
  // The rows as the sound loop records read them.
  SoundPolyphaseFilter filter{};

 private:
  struct CBlockFree {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], CBlockFree> mBlock;
};

template <>
struct TResamplingFilterCoefficients<float> : TSoundFilterCoefficients<float> {};
template <>
struct TResamplingFilterCoefficients<double> : TSoundFilterCoefficients<double> {};

template <>
TSpeccedConstant<TResamplingFilterCoefficients<float>>::~TSpeccedConstant();
template <>
TSpeccedConstant<TResamplingFilterCoefficients<double>>::~TSpeccedConstant();

using CSoundFilterTableF = TSpeccedConstant<TResamplingFilterCoefficients<float>>;
using CSoundFilterTableD = TSpeccedConstant<TResamplingFilterCoefficients<double>>;
template <class S>
using TSoundFilterTable = TSpeccedConstant<TResamplingFilterCoefficients<S>>;

// The shared table of the filter description, designed on its first request under the
// cache's lock (concurrent first requests build it once). An invalid filter description
// throws 0x8C000004 and nothing is cached.
template <class S>
CCountedPtr<TSoundFilterTable<S>> FindOrMakeSoundFilterTable(const CResamplingFilterSpec& spec);
// The tables the cache holds of one coefficient type.
template <class S>
int32_t GetSoundFilterTableCount();

// Fills n output frames (float32, interleaved, input's channel count) from
// the input window (format 2 or 6 in inTraits; other formats produce
// nothing) at starting phase p0 (0 <= p0 < L). The window must hold
// b(n - 1) + T frames, b(k) being the base frame of output k. Mono and
// stereo runs use the SIMD records where the taps and the processor allow.
void ApplyPolyphaseFilter(float* output, const void* input, const CSoundTraits& inTraits, int32_t p0,
                          int64_t n, const TResamplingFilterCoefficients<float>& table);
void ApplyPolyphaseFilter(float* output, const void* input, const CSoundTraits& inTraits, int32_t p0,
                          int64_t n, const TResamplingFilterCoefficients<double>& table);
