/*
 * Designs windowed-sinc polyphase tables, shares them by spec, and runs them over interleaved
 * int16 or float32 frames. A spec is checked before a table is sized from it. A lookup takes the
 * cache's spin lock and designs the table on a miss. The filter entry points then step through the
 * table's rows, one per output phase, using a kernel record where one suits the layout and the
 * scalar loop otherwise. Float and double tables share the templates but have separate caches.
 */
#include "audio/resampling_filter.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <numbers>

#include "audio/sound_loop_dispatch.h"
#include "base/math/greatest_common_divisor.h"
#include "base/objects/once_static.h"
#include "base/objects/result.h"
#include "base/system/app_var.h"
#include "base/system/cpu_features.h"
#include "base/threads/spin_lock.h"
#include "convert/specced_constant_cells.h"
#include "sockets/core/socket_result.h"

int32_t ComputeTapsPerPhase(double quality) {
  // Held well above any table CheckResamplingSpec lets through, and below the
  // int32 range, before the truncating conversion.
  constexpr double kHeld = double(int32_t(1) << 28);
  double product = quality * -240.0;
  if (!(product > -kHeld)) product = -kHeld;  // NaN too
  if (product > 0.0) product = 0.0;
  // The product is negative, so subtracting it from 7 and masking rounds the count up to a
  // multiple of 8: quality 0.25 gives -60, then 67, then 64. Zero or negative quality ends at the
  // minimum of 8.
  const int32_t taps = (7 - static_cast<int32_t>(product)) & ~7;
  return taps < 8 ? 8 : taps;
}

CResamplingFilterSpec MakeResamplingSpec(WindowFunction window, int32_t up, int32_t down, int32_t taps) {
  CResamplingFilterSpec spec;
  spec.window = window;
  spec.outputCount = up;
  spec.inputCount = down;
  spec.taps = taps;
  spec.extra = 0;
  return spec;
}

CResamplingFilterSpec MakeRateChangeSpec(WindowFunction window, int32_t inputRate, int32_t outputRate,
                                         int32_t taps) {
  if (inputRate < 1 || inputRate > kSoundMaxSampleRate || outputRate < 1 || outputRate > kSoundMaxSampleRate) {
    ThrowIfFailed(kSocketParameterError);
  }
  // Both rates are at least 1 here, so the divisor is too. 44100 to 48000 has divisor 300 and
  // becomes 160 outputs per 147 inputs.
  const int32_t g = GreatestCommonDivisor(inputRate, outputRate);
  return MakeResamplingSpec(window, outputRate / g, inputRate / g, taps);
}

void CheckResamplingSpec(const CResamplingFilterSpec& spec) {
  // The entry count is multiplied in 64 bits so that it cannot wrap before the comparison; this
  // bound also limits the block Design allocates.
  if (spec.window == nullptr || spec.outputCount < 1 || spec.inputCount < 1 || spec.taps < 1 ||
      spec.outputCount > kSoundMaxSampleRate || spec.inputCount > kSoundMaxSampleRate ||
      int64_t(spec.outputCount) * spec.taps > kSoundMaxFilterEntries) {
    ThrowIfFailed(kSocketParameterError);
  }
}

int32_t ScaledSampleRate(int32_t rate, const CResamplingFilterSpec& spec) {
  CheckResamplingSpec(spec);
  // Truncates toward zero: 44100 with 160/147 gives exactly 48000. The spec check has already
  // ruled out a zero divisor.
  const int64_t scaled = int64_t(rate) * spec.outputCount / spec.inputCount;
  if (rate < 1 || rate > kSoundMaxSampleRate || scaled < 1 || scaled > kSoundMaxSampleRate) ThrowIfFailed(kSocketParameterError);
  return static_cast<int32_t>(scaled);
}

// Computes floor(x * num / den) for a positive den. Splitting x first means only the remainder,
// which is below den, is multiplied before dividing, so a large x does not overflow on the way.
int64_t ScaleFrames(int64_t x, int64_t num, int64_t den) {
  int64_t q = x / den;
  int64_t r = x % den;
  // The remainder of a negative x is moved into 0..den - 1 to round down instead of toward zero.
  // With x = -1 and 160/147, q = -1 and r = 146 give -160 + 158 = -2.
  if (r < 0) {
    --q;
    r += den;
  }
  return q * num + r * num / den;
}

// ---- Table design

template <class S>
void TSoundFilterCoefficients<S>::CBlockFree::operator()(uint8_t* p) const {
  // The block comes from std::malloc in Design, so it must go back through std::free.
  std::free(p);
}

template <class S>
void TSoundFilterCoefficients<S>::Design(const CResamplingFilterSpec& spec) {
  CheckResamplingSpec(spec);
  static_cast<CResamplingFilterSpec&>(*this) = spec;
  const int64_t up = spec.outputCount, t = spec.taps;
  const int64_t entries = up * t;
  // The sums follow the coefficients on the next 8-byte boundary.
  const size_t bytes = size_t(entries) * sizeof(S) + 8 + size_t(up) * sizeof(double) + 16;
  mBlock.reset(static_cast<uint8_t*>(std::malloc(bytes)));
  if (mBlock == nullptr) ThrowIfFailed(kResultOutOfMemory);
  // The 16 spare bytes cover the up to 15 lost by aligning the rows here, and the other 8 cover
  // the up to 7 lost before the sums. Both pointers lead into mBlock and are valid only while it
  // is held.
  coefficients = reinterpret_cast<S*>((reinterpret_cast<uintptr_t>(mBlock.get()) + 15) & ~uintptr_t(15));
  sums = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(coefficients + entries) + 7) & ~uintptr_t(7));

  const int64_t half = t / 2;
  // Positions count in steps of 1/up of an input frame. Taking the larger term puts the cutoff at
  // the lower of the two rates' limits, so down-sampling widens the sinc and filters what the
  // output rate cannot carry.
  const double cutoff = std::numbers::pi / double(up > spec.inputCount ? up : spec.inputCount);
  // For an even tap count x stays within up * half either way, so the extra 1 keeps the window's
  // argument strictly inside -pi..pi.
  const double span = std::numbers::pi / double(up * half + 1);
  for (int64_t p = 0; p < up; ++p) {
    S* row = coefficients + p * t;
    double sum = 0.0;
    // The raw values go through the row itself in double first: a float row
    // is rounded only once they are scaled.
    for (int64_t j = 0; j < t; ++j) {
      // Distance of tap j from the output instant of row p. With up = 2 and 8 taps, row 0 runs -6,
      // -4 .. 8 and row 1 runs -7, -5 .. 7, half an input frame later.
      const double x = double(up * (j + 1 - half) - p);
      sum += Sinc(x * cutoff) * spec.window(x * span);
    }
    // Each row is scaled to sum to 1, apart from rounding, so a constant input keeps its level in
    // every phase. The unscaled sum is kept in sums.
    const double scale = 1.0 / sum;
    for (int64_t j = 0; j < t; ++j) {
      const double x = double(up * (j + 1 - half) - p);
      row[j] = static_cast<S>(Sinc(x * cutoff) * spec.window(x * span) * scale);
    }
    sums[p] = sum;
  }
  // The kernels receive this record instead of the table, so it is filled once the rows are
  // complete.
  filter = SoundPolyphaseFilter{spec.outputCount, spec.inputCount, spec.taps, coefficients};
}

template struct TSoundFilterCoefficients<float>;
template struct TSoundFilterCoefficients<double>;

template <>
TSpeccedConstant<TResamplingFilterCoefficients<float>>::~TSpeccedConstant() {}
template <>
TSpeccedConstant<TResamplingFilterCoefficients<double>>::~TSpeccedConstant() {}

// ---- The shared cache, one per coefficient type

namespace {

// Specs for which Compare answers 0 share one table.
struct CSoundSpecLess {
  bool operator()(const CResamplingFilterSpec& a, const CResamplingFilterSpec& b) const {
    return a.Compare(b) < 0;
  }
};

template <class S>
using TSoundTableMap = std::map<CResamplingFilterSpec, CCountedPtr<TSoundFilterTable<S>>, CSoundSpecLess>;

// Both coefficient types register under the same variable names; only this sub-name tells their
// cells apart.
template <class S>
struct CSoundTableNames;
template <>
struct CSoundTableNames<float> {
  static constexpr const char* kSubName = "TSignatureIDString<class TResamplingFilterCoefficients<float> >::Get";
};
template <>
struct CSoundTableNames<double> {
  static constexpr const char* kSubName = "TSignatureIDString<class TResamplingFilterCoefficients<double> >::Get";
};

void FreeSoundTableLock(void** value) {
  delete static_cast<CSpinLock*>(*value);
  *value = nullptr;
}

// A failed allocation leaves the cell null instead of throwing.
template <class S>
void MakeSoundTableMap(void** value) {
  *value = new (std::nothrow) TSoundTableMap<S>();
}

// Runs when the last module of the process detaches: the cache's
// references go, and a table still held elsewhere lives on with its holder.
template <class S>
void FreeSoundTableMap(void** value) {
  delete static_cast<TSoundTableMap<S>*>(*value);
  *value = nullptr;
}

template <class S>
class TSoundTableLockVariable : public CAppVariable {
 public:
  TSoundTableLockVariable()
      : CAppVariable("TSpeccedConstant<CONSTANT>::sLock_apv", MakeSpecLockCell, FreeSoundTableLock,
                     CSoundTableNames<S>::kSubName) {}
};

template <class S>
class TSoundTableMapVariable : public CAppVariable {
 public:
  TSoundTableMapVariable()
      : CAppVariable("TSpeccedConstant<CONSTANT>::sTreap_apv", MakeSoundTableMap<S>, FreeSoundTableMap<S>,
                     CSoundTableNames<S>::kSubName) {}
};

template <class S>
struct TSoundTableCache {
  CSpinLock* lock;
  TSoundTableMap<S>* map;

  static TSoundTableCache Get() {
    static TOnceStatic<TSoundTableLockVariable<S>> lockVariable;
    static TOnceStatic<TSoundTableMapVariable<S>> mapVariable;
    // This module's own cache, for a process without the registry.
    static CSpinLock localLock;
    static TSoundTableMap<S> localMap;
    auto* lock = static_cast<CSpinLock*>(lockVariable.Get().GetValue());
    auto* map = static_cast<TSoundTableMap<S>*>(mapVariable.Get().GetValue());
    // Lock and map are replaced together even if only one is missing, since a map is protected
    // only when all its users take the same lock.
    if (lock == nullptr || map == nullptr) return {&localLock, &localMap};
    return {lock, map};
  }
};

}  // namespace

template <class S>
CCountedPtr<TSoundFilterTable<S>> FindOrMakeSoundFilterTable(const CResamplingFilterSpec& spec) {
  CheckResamplingSpec(spec);
  const TSoundTableCache<S> cache = TSoundTableCache<S>::Get();
  // Held through the design as well, so simultaneous requests for a new spec get one table, at the
  // price that other lookups of this type wait meanwhile.
  CSpinLockGuard guard(cache.lock);
  auto found = cache.map->find(spec);
  if (found != cache.map->end()) return found->second;
  CCountedPtr<TSoundFilterTable<S>> table(new TSoundFilterTable<S>());
  table->Design(spec);
  // Inserted only after Design has returned, so a throw there leaves no unfinished entry. The map
  // keeps its own reference, and the table outlives the caller's.
  cache.map->emplace(spec, table);
  return table;
}

template <class S>
int32_t GetSoundFilterTableCount() {
  const TSoundTableCache<S> cache = TSoundTableCache<S>::Get();
  CSpinLockGuard guard(cache.lock);
  return static_cast<int32_t>(cache.map->size());
}

template CCountedPtr<CSoundFilterTableF> FindOrMakeSoundFilterTable<float>(const CResamplingFilterSpec&);
template CCountedPtr<CSoundFilterTableD> FindOrMakeSoundFilterTable<double>(const CResamplingFilterSpec&);
template int32_t GetSoundFilterTableCount<float>();
template int32_t GetSoundFilterTableCount<double>();

// ---- The polyphase loops

namespace {

// A power of two, so -32768 maps to exactly -1.0 and a weighted sum of 16384 to 0.5.
constexpr double kPolyphaseInt16Scale = 1.0 / 32768.0;
// The kernel records count frames in int32: longer runs go in slices.
constexpr int64_t kPolyphasePiece = int64_t(1) << 24;

// Sums taps in order j = 0 .. T-1 in the table's precision (float rows in
// float, double rows in double); 16-bit samples are taken as integers and
// the sum is scaled after.
template <class In, class S>
void ScalarPolyphase(float* out, const In* in, int32_t channels, int32_t phase, int64_t n,
                     const TSoundFilterCoefficients<S>& table) {
  const int32_t up = table.outputCount, step = table.inputCount, t = table.taps;
  for (int64_t k = 0; k < n; ++k) {
    const S* row = table.Row(phase);
    for (int32_t c = 0; c < channels; ++c) {
      const In* x = in + c;
      S acc = 0;
      for (int32_t j = 0; j < t; ++j) acc += static_cast<S>(x[int64_t(j) * channels]) * row[j];
      if constexpr (sizeof(In) == 2) acc = static_cast<S>(acc * static_cast<S>(kPolyphaseInt16Scale));
      *out++ = static_cast<float>(acc);
    }
    // With 160 outputs per 147 inputs, phase 0 goes to 147 without moving the base, then to 294,
    // which moves it one frame and leaves 134. With the terms swapped, the first step already
    // moves one frame and leaves 13.
    phase += step;
    // M may exceed L (down-sampling): the base moves one frame per wrap.
    int64_t advance = phase / up;
    phase %= up;
    in += advance * channels;
  }
}

// The record of the run, or -1 where the scalar loop serves it.
template <class S>
int32_t PolyphaseRecord(CSoundSampleType format, int32_t channels, int32_t taps) {
  // Only mono and stereo have records; any other layout is left to the scalar loop.
  if (channels < 1 || channels > 2 || (GetFeatureWord() & 0x1006u) == 0) return -1;
  // Records lie in fours: float mono, float stereo, int16 mono, int16 stereo. Int16 stereo is
  // therefore the first record plus 3.
  const int32_t formatOffset = format == kSoundFormatInt16 ? 2 : 0;
  if constexpr (sizeof(S) == 4) {
    // Counts from ComputeTapsPerPhase meet this and the double path's multiple of 4; a spec with
    // another count still runs, in the scalar loop.
    if (taps % 8 != 0) return -1;
    return kSoundLoopFirstPolyphase + formatOffset + channels - 1;
  } else {
    if (taps % 4 != 0 || !HasFeature(kFeatureAVX2)) return -1;
    return kSoundLoopFirstDoublePolyphase + formatOffset + channels - 1;
  }
}

template <class S>
void RunPolyphase(float* output, const void* input, const CSoundTraits& inTraits, int32_t p0, int64_t n,
                  const TSoundFilterCoefficients<S>& table) {
  const CSoundSampleType format = inTraits.GetSampleType();
  const int32_t channels = inTraits.GetChannelCount();
  // Unsupported formats and out-of-range arguments return with the output untouched and no error
  // raised.
  if ((format != kSoundFormatInt16 && format != kSoundFormatFloat32) || channels < 1 || n <= 0 || p0 < 0 ||
      p0 >= table.outputCount) {
    return;
  }
  const int64_t sampleBytes = format == kSoundFormatInt16 ? 2 : 4;
  const int32_t record = PolyphaseRecord<S>(format, channels, table.taps);
  const auto* in = static_cast<const uint8_t*>(input);
  int64_t phase = p0;
  for (int64_t done = 0; done < n;) {
    const int64_t count = n - done < kPolyphasePiece ? n - done : kPolyphasePiece;
    bool ran = false;
    if (record >= 0) {
      SoundPolyphasePars pars{output, in, &table.filter, static_cast<int32_t>(count), channels,
                              static_cast<int32_t>(phase), 0};
      ran = RunSoundLoopKernel(record, &pars);
      // The double records of the SSE build are placeholders that do nothing.
      if (ran && sizeof(S) == 8 && pars.outputsDone == 0) ran = false;
    }
    // Decided anew for each slice. The scalar loop starts from the same input, phase and output
    // position, so it can stand in for a kernel that did not run.
    if (!ran) {
      if (format == kSoundFormatInt16) {
        ScalarPolyphase(output, reinterpret_cast<const int16_t*>(in), channels, static_cast<int32_t>(phase), count,
                        table);
      } else {
        ScalarPolyphase(output, reinterpret_cast<const float*>(in), channels, static_cast<int32_t>(phase), count,
                        table);
      }
    }
    // Jumps to where stepping count times would end, whichever loop ran. The 64-bit type matters:
    // a full slice at 160/147 from phase 0 walks 2466250752, which is 15414067 frames and phase
    // 32.
    const int64_t walk = phase + count * table.inputCount;
    in += walk / table.outputCount * channels * sampleBytes;
    phase = walk % table.outputCount;
    output += count * channels;
    done += count;
  }
}

}  // namespace

// The input starts at the first tap's frame. The scalar loop reads (p0 + (n - 1) * inputCount) /
// outputCount + taps frames: 160 outputs at 160/147 from phase 0 with 64 taps need 146 + 64 = 210.
// The output takes n frames of the input's channel count.
void ApplyPolyphaseFilter(float* output, const void* input, const CSoundTraits& inTraits, int32_t p0, int64_t n,
                          const TResamplingFilterCoefficients<float>& table) {
  RunPolyphase<float>(output, input, inTraits, p0, n, table);
}

// Sums are accumulated in double and rounded to float only when stored.
void ApplyPolyphaseFilter(float* output, const void* input, const CSoundTraits& inTraits, int32_t p0, int64_t n,
                          const TResamplingFilterCoefficients<double>& table) {
  RunPolyphase<double>(output, input, inTraits, p0, n, table);
}
