// The gain loops (records 0-287): a per-channel gain ramp, optionally a soft
// limiter, over float32, int16 or byte-swapped int16 samples, in place or
// mixed into the destination. The vector classes 0-3 compute in float32
// lanes over whole sample blocks; the channel-count classes 4-11 compute in
// double, one frame per step, and finish whatever they are given.
//
// 16-bit output in every class: y x 32768 rounded to nearest (ties to even)
// and saturated to -32768..32767, NaN giving 0, so that unity gain leaves
// every sample as it was and loud values clip instead of wrapping.
#include <climits>
#include <cmath>
#include <utility>

#include "audio/kernels/sound_loop_vectors.h"
#include "base/system/kernel_builds.h"

namespace USOUNDLOOPS::KERNEL_NS {
namespace {

constexpr float kGainInputScale = 1.0f / 32768.0f;

// ---- channel-count classes ------------------------------------------------

template <int Format>
double GainRead(const void* base, int64_t i) {
  if constexpr (Format == kSoundLoopFloat32) {
    return static_cast<const float*>(base)[i];
  } else {
    uint16_t bits = static_cast<const uint16_t*>(base)[i];
    if constexpr (Format == kSoundLoopSwappedInt16) bits = static_cast<uint16_t>((bits >> 8) | (bits << 8));
    return static_cast<int16_t>(bits) * (1.0 / 32768.0);
  }
}

template <int Format>
void GainWrite(void* base, int64_t i, double y) {
  if constexpr (Format == kSoundLoopFloat32) {
    static_cast<float*>(base)[i] = static_cast<float>(y);
  } else {
    const double v = y * 32768.0;
    int32_t n;
    if (!(v == v)) {
      n = 0;
    } else if (v >= 32767.0) {
      n = 32767;
    } else if (v <= -32768.0) {
      n = -32768;
    } else {
      n = _mm_cvtsd_si32(_mm_set_sd(v));  // the processor's rounding: nearest, ties to even
    }
    uint16_t bits = static_cast<uint16_t>(n);
    if constexpr (Format == kSoundLoopSwappedInt16) bits = static_cast<uint16_t>((bits >> 8) | (bits << 8));
    static_cast<uint16_t*>(base)[i] = bits;
  }
}

template <int N, bool Additive, bool Mix, int Format, bool Limit>
void ChannelCountGainLoop(void* raw) {
  SoundGainLoopPars* p = static_cast<SoundGainLoopPars*>(raw);
  const int64_t samples = int64_t{p->frames} * p->channels;
  p->result = 0;
  if (p->destination == nullptr) return;
  // Another channel count would read past the gain arrays' used entries;
  // the chain never passes one.
  if (p->channels != N || samples > INT32_MAX) return;
  const int64_t frames = samples / N;
  if (frames <= 0) return;
  double gain[N], step[N];
  for (int c = 0; c < N; ++c) gain[c] = p->gains[c], step[c] = p->steps[c];
  const double t = p->threshold;
  const double k = p->knee;
  const void* in = p->source != nullptr ? p->source : p->destination;
  void* out = p->destination;
  for (int64_t f = 0; f < frames; ++f) {
    double y[N];
    for (int c = 0; c < N; ++c) {
      y[c] = GainRead<Format>(in, f * N + c) * gain[c];
      if constexpr (Mix) y[c] = y[c] + GainRead<Format>(out, f * N + c);
    }
    for (int c = 0; c < N; ++c) {
      if constexpr (Limit) {
        if (!(t >= std::fabs(y[c]))) {
          const double m = std::fabs(y[c]);
          const double z = (m - t) / (k * (m - t) + 1.0) + t;
          y[c] = y[c] < 0 ? -z : z;
        }
      }
      GainWrite<Format>(out, f * N + c, y[c]);
      gain[c] = Additive ? gain[c] + step[c] : gain[c] * step[c];
    }
  }
  for (int c = 0; c < N; ++c) p->gains[c] = gain[c];
  p->result = static_cast<int32_t>(frames * N);
}

// ---- vector classes -------------------------------------------------------

[[maybe_unused]] void DeclinedGainLoop(void* raw) { static_cast<SoundGainLoopPars*>(raw)->result = 0; }

// K vectors of V::kLanes lanes make one sample block; a chunk is at most 32
// samples, its lane gains rebuilt from the double gains at its start.
template <class V, int K, bool Additive, bool Mix, int Format, bool Limit>
void VectorGainLoop(void* raw) {
  using T = typename V::T;
  constexpr int kBlock = K * V::kLanes;
  constexpr bool kSwap = Format == kSoundLoopSwappedInt16;
  SoundGainLoopPars* p = static_cast<SoundGainLoopPars*>(raw);
  p->result = 0;
  const int32_t channels = p->channels;
  // Only counts that divide the block keep every lane on one channel.
  if (channels < 1 || channels >= kBlock || kBlock % channels != 0) return;
  const int32_t n = kBlock / channels;
  double factor[8];
  for (int32_t c = 0; c < channels; ++c) {
    const double s = p->steps[c];
    double f = s;
    for (int32_t i = 1; i < n; ++i) f = Additive ? f + s : f * s;
    factor[c] = f;
  }
  alignas(32) float laneFactor[kBlock];
  for (int j = 0; j < kBlock; ++j) laneFactor[j] = static_cast<float>(factor[j % channels]);
  if (p->destination == nullptr) return;
  const int64_t total = int64_t{p->frames} * channels;
  if (total > INT32_MAX) return;
  int64_t left = total;

  T factorV[K];
  for (int v = 0; v < K; ++v) factorV[v] = V::Load(laneFactor + v * V::kLanes);
  const T threshold = V::Splat(static_cast<float>(p->threshold));
  const T knee = V::Splat(static_cast<float>(p->knee));
  const T constant = V::Splat(static_cast<float>(p->limiterConstant));
  const T zero = V::Zero();
  // The overshoot is capped where d / (k x d + m) no longer moves in
  // float32, so the approximate reciprocal never meets a denominator it
  // flushes to 0 (above 2^126): huge and infinite inputs limit to about
  // t + 1/k like loud ones do.
  const T overshootLimit = V::Splat(0x1p100f);
  const T inScale = V::Splat(kGainInputScale);
  const T outScale = V::Splat(32768.0f);
  const T low = V::Splat(-32768.0f);
  const T high = V::Splat(32767.0f);

  const char* in = static_cast<const char*>(p->source != nullptr ? p->source : p->destination);
  char* out = static_cast<char*>(p->destination);
  constexpr int kSampleBytes = Format == kSoundLoopFloat32 ? 4 : 2;

  for (;;) {
    const int64_t blocks = left > 32 ? 32 / kBlock : left / kBlock;
    if (blocks <= 0) break;
    left -= kBlock * blocks;

    // Lane j carries channel j mod C's gain stepped j div C times; a
    // channel's lanes are c, c + C, ... in order.
    alignas(32) float laneGain[kBlock];
    for (int32_t c = 0; c < channels; ++c) {
      double g = p->gains[c];
      const double s = p->steps[c];
      for (int j = c; j < kBlock; j += channels) {
        laneGain[j] = static_cast<float>(g);
        g = Additive ? g + s : g * s;
      }
    }
    for (int32_t c = 0; c < channels; ++c) {
      if constexpr (Additive) {
        p->gains[c] = static_cast<double>(blocks) * factor[c] + p->gains[c];
      } else {
        double power = 1.0, square = factor[c];
        for (int64_t b = blocks; b != 0; b >>= 1) {
          if (b & 1) power = power * square;
          square = square * square;
        }
        p->gains[c] = power * p->gains[c];
      }
    }

    T gainV[K];
    for (int v = 0; v < K; ++v) gainV[v] = V::Load(laneGain + v * V::kLanes);
    for (int64_t b = 0; b < blocks; ++b) {
      T x[K];
      for (int v = 0; v < K; ++v) {
        const int64_t at = int64_t{v} * V::kLanes * kSampleBytes;
        if constexpr (Format == kSoundLoopFloat32) {
          x[v] = V::Mul(gainV[v], V::Load(reinterpret_cast<const float*>(in + at)));
          if constexpr (Mix) x[v] = V::Add(x[v], V::Load(reinterpret_cast<const float*>(out + at)));
        } else {
          const T s = V::LoadInt16(reinterpret_cast<const int16_t*>(in + at), kSwap);
          x[v] = V::Mul(V::Mul(s, inScale), gainV[v]);
          if constexpr (Mix) {
            const T q = V::LoadInt16(reinterpret_cast<const int16_t*>(out + at), kSwap);
            x[v] = V::Add(x[v], V::Mul(q, inScale));
          }
        }
        if constexpr (Limit) {
          const T a = V::Max(x[v], V::Sub(zero, x[v]));
          const T over = V::Less(threshold, a);
          const T d = V::Min(V::Sub(a, threshold), overshootLimit);
          const T r = V::Rcp(V::Add(V::Mul(knee, d), constant));
          const T y = V::Add(V::Mul(d, r), threshold);
          const T signedY = V::Select(V::Less(x[v], zero), V::Sub(zero, y), y);
          x[v] = V::Select(over, signedY, x[v]);
        }
      }
      // The whole block is read before any of it is written.
      for (int v = 0; v < K; ++v) {
        const int64_t at = int64_t{v} * V::kLanes * kSampleBytes;
        if constexpr (Format == kSoundLoopFloat32) {
          V::Store(reinterpret_cast<float*>(out + at), x[v]);
        } else {
          T scaled = V::Mul(x[v], outScale);
          scaled = V::And(scaled, V::Ordered(scaled));
          scaled = V::Min(V::Max(scaled, low), high);
          V::StoreInt16(reinterpret_cast<int16_t*>(out + at), scaled, kSwap);
        }
      }
      for (int v = 0; v < K; ++v) {
        gainV[v] = Additive ? V::Add(gainV[v], factorV[v]) : V::Mul(gainV[v], factorV[v]);
      }
      in += kBlock * kSampleBytes;
      out += kBlock * kSampleBytes;
    }
  }
  p->result = static_cast<int32_t>(total - left);
}

// ---- the record map -------------------------------------------------------

template <int Class, int Offset>
constexpr SoundLoopKernel GainRecord() {
  constexpr bool kAdditive = Offset >= 12;
  constexpr bool kMix = Offset % 12 >= 6;
  constexpr int kFormat = (Offset % 6) / 2 + 1;
  constexpr bool kLimit = (Offset & 1) != 0;
  if constexpr (Class == 0 || Class == 1) {
#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
    return VectorGainLoop<CSoundF8, Class == 0 ? 2 : 1, kAdditive, kMix, kFormat, kLimit>;
#else
    return DeclinedGainLoop;  // the AVX2 classes: stubs in this build
#endif
  } else if constexpr (Class == 2 || Class == 3) {
    return VectorGainLoop<CSoundF4, Class == 2 ? 2 : 1, kAdditive, kMix, kFormat, kLimit>;
  } else {
    return ChannelCountGainLoop<Class - 3, kAdditive, kMix, kFormat, kLimit>;
  }
}

template <size_t... Records>
constexpr std::array<SoundLoopKernel, sizeof...(Records)> GainRecords(std::index_sequence<Records...>) {
  return {{GainRecord<int(Records / 24), int(Records % 24)>()...}};
}

}  // namespace

constinit const std::array<SoundLoopKernel, kGainRecordCount> kGainRecords =
    GainRecords(std::make_index_sequence<kGainRecordCount>{});

}  // namespace USOUNDLOOPS::KERNEL_NS
