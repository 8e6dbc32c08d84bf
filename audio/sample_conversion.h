#pragma once
// The converter family: TSampleConverter<Src, Dst> for every ordered pair of
// the 26 formats' traits, and TSampleFilter<Traits>, which filters one buffer
// in place. Each instance is compiled for its own pair, so its loop decides
// nothing per sample about the formats.
//
// Every pair reads each sample into the normalised double, passes it through
// the filter when the funnel holds one (exactly once per sample, in order)
// and writes it, except where the 16-bit and 32-bit float formats meet:
// - 2 -> 6 and 14 -> 6 read x / 32768, and 6 -> 2 writes x * 32768 rounded
//   and saturated, so 16-bit -> float -> 16-bit is the identity;
// - 2 -> 14 and 14 -> 2 exchange the two bytes of each sample when there is
//   no filter; with a filter they read and write like the pairs above;
// - 6 -> 6 without a filter copies the bytes (a signalling NaN stays one).
#include <cstdint>
#include <cstring>

#include "audio/sample_funnel.h"
#include "audio/sample_traits.h"

// -- The 16-bit / 32-bit float helpers, shared with the quantizer. ------------

inline float LoadFloatSample(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// x * 32768 to the nearest integer within -32768..32767; NaN gives 0.
inline int16_t QuantizeShortSample(double x) {
  return static_cast<int16_t>(
      sample_detail::RoundSaturate(sample_detail::ZeroIfNaN(x) * 32768.0, -32768.0, 32767.0));
}

template <bool BigEndian>
inline int16_t LoadShortSample(const uint8_t* p) {
  if constexpr (BigEndian) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
  } else {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
}

template <bool BigEndian>
inline void StoreShortSample(uint8_t* p, int16_t v) {
  if constexpr (BigEndian) {
    p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    std::memcpy(p, &v, 2);
  }
}

namespace sample_detail {

// Exchanges the two bytes of each of count 16-bit samples. Whole blocks of
// eight go as straight-line code, which the compiler turns into vector
// shuffles; the rest one by one.
inline void SwapShortSamples(uint8_t* out, const uint8_t* in, int32_t count) {
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint16_t block[8];
    std::memcpy(block, in + 2 * i, sizeof(block));
    for (uint16_t& v : block) v = static_cast<uint16_t>(v >> 8 | v << 8);
    std::memcpy(out + 2 * i, block, sizeof(block));
  }
  for (; i < count; ++i) {
    out[2 * i] = in[2 * i + 1];
    out[2 * i + 1] = in[2 * i];
  }
}

// Which side of a pair leaves the traits' rules.
template <CSoundSampleType Src, CSoundSampleType Dst>
struct PairRules {
  static constexpr bool kShortPair = (Src == 2 && Dst == 14) || (Src == 14 && Dst == 2);
  // Reads x / 32768.
  static constexpr bool kShortRead = kShortPair || ((Src == 2 || Src == 14) && Dst == 6);
  // Writes x * 32768.
  static constexpr bool kShortWrite = kShortPair || (Src == 6 && Dst == 2);
  static constexpr bool kFloatCopy = Src == 6 && Dst == 6;
};

template <class Src, class Dst>
inline double ReadPairSample(const uint8_t* p) {
  if constexpr (PairRules<Src::kId, Dst::kId>::kShortRead)
    return LoadShortSample<Src::kId == 14>(p) * (1.0 / 32768.0);
  else
    return Src::ToDouble(p);
}

template <class Src, class Dst>
inline void WritePairSample(double v, uint8_t* p) {
  if constexpr (PairRules<Src::kId, Dst::kId>::kShortWrite)
    StoreShortSample<Dst::kId == 14>(p, QuantizeShortSample(v));
  else
    Dst::FromDouble(v, p);
}

}  // namespace sample_detail

template <class Src, class Dst>
class TSampleConverter final : public CSampleFunnel {
 public:
  explicit TSampleConverter(const CSampleFunnelFilterPtr& filter)
      : CSampleFunnel(Src::kId, Dst::kId, filter) {}

  void Convert(void* destination, const void* source, int32_t count) override {
    ConvertSamples(destination, source, count, GetFilter());
  }

  // The pair's loop; filter may be null.
  static void ConvertSamples(void* destination, const void* source, int32_t count,
                             CSampleFunnelFilter* filter) {
    using Rules = sample_detail::PairRules<Src::kId, Dst::kId>;
    if (count <= 0) return;
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    constexpr int32_t kIn = Src::kBytes;
    constexpr int32_t kOut = Dst::kBytes;
    if (filter == nullptr) {
      if constexpr (Rules::kShortPair) {
        sample_detail::SwapShortSamples(out, in, count);
      } else if constexpr (Rules::kFloatCopy) {
        std::memcpy(out, in, static_cast<size_t>(count) * 4);
      } else if constexpr (Rules::kShortRead && Dst::kId == 6) {
        // x / 32768 is exact in single precision, so the float product has
        // the bits of the double one. Whole blocks of eight go as
        // straight-line code, which the compiler turns into vector
        // conversions; the rest one by one.
        int32_t i = 0;
        for (; i + 8 <= count; i += 8) {
          float block[8];
          for (int32_t k = 0; k < 8; ++k) {
            block[k] = static_cast<float>(LoadShortSample<Src::kId == 14>(in + 2 * (i + k))) * (1.0f / 32768.0f);
          }
          std::memcpy(out + 4 * i, block, sizeof(block));
        }
        for (; i < count; ++i) {
          const float f = static_cast<float>(LoadShortSample<Src::kId == 14>(in + 2 * i)) * (1.0f / 32768.0f);
          std::memcpy(out + 4 * i, &f, 4);
        }
      } else {
        for (int32_t i = 0; i < count; ++i)
          sample_detail::WritePairSample<Src, Dst>(
              sample_detail::ReadPairSample<Src, Dst>(in + kIn * i), out + kOut * i);
      }
      return;
    }
    for (int32_t i = 0; i < count; ++i)
      sample_detail::WritePairSample<Src, Dst>(
          filter->Filter(sample_detail::ReadPairSample<Src, Dst>(in + kIn * i)), out + kOut * i);
  }
};

// Filters a buffer in place: each sample is read, filtered and written back
// by its format's rules. Without a filter it does nothing. The second buffer
// of Convert is not read.
template <class Traits>
class TSampleFilter final : public CSampleFunnel {
 public:
  explicit TSampleFilter(const CSampleFunnelFilterPtr& filter)
      : CSampleFunnel(Traits::kId, Traits::kId, filter) {}

  void Convert(void* buffer, const void*, int32_t count) override {
    CSampleFunnelFilter* filter = GetFilter();
    if (filter == nullptr || count <= 0) return;
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i, p += Traits::kBytes)
      Traits::FromDouble(filter->Filter(Traits::ToDouble(p)), p);
  }
};
