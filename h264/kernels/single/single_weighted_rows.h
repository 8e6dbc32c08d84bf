#pragma once
// The combination of one or two lists' predicted rows — copied, averaged
// with rounding, or weighted by a weight-table entry — shared by the
// single-pass inter prediction and the reconstruction of the two-pass path.
// Kernel sources only: it lives in the build's namespace.
//
// The weighted sum is formed in 32 bits: the slice set-up keeps some
// weights of conforming streams whole (a one-list weight doubled beyond
// 128), and weights beyond the standard's bound on w0 + w1 then give the
// formula's exact value rather than a wrapped one. Weights are 16-bit and
// samples 8-bit: the sum cannot overflow.
//
// The rows are combined in 128-bit vectors, eight samples per half: the two
// lists' samples interleaved in 16-bit lanes meet the interleaved weight
// pair in one multiply-add to 32-bit sums. A one-list weighted block reads
// its list twice against the pair (weight, 0), so all weighted forms are
// one sequence of instructions; the saturating packs at the end are the
// clip to 0..255.
//
// Weights that fit in signed bytes with |w0| + |w1| <= 128 (implicit
// weighting's pairs but the far ends, most explicit tables) take a short
// form in 16-bit lanes: the byte pairs meet the byte weight pair in one
// unsigned-by-signed multiply-add, whose sums (at most 255 x 128) never
// saturate, and one rounding high multiply by 2^(14 - logWD) is the
// rounded shift (x + 2^logWD) >> (logWD + 1) (equal to the 32-bit form's
// ((x >> logWD) + 1) >> 1). Both builds do the same 128-bit work.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

inline uint8_t InterClip(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One component's weights of a weight-table entry, or off when the
// component takes the plain prediction.
struct InterWeights {
  int32_t weight[2];
  int32_t offset;
  int32_t logWD;
  bool on;
};

// Whether weights w leave the samples of the lists used (at least one) as
// the plain forms do: the one-list entries of implicit weighting, or an
// even split without offset. 2^(logWD+1) x, and 2^logWD (a + b), come out
// of the rounding shifts unchanged.
[[gnu::always_inline]] inline bool InterPlainWeights(const InterWeights& w, bool used0, bool used1) {
  if (!w.on) return true;
  if (w.offset != 0 || w.logWD < 0 || w.logWD >= 16) return false;
  if (used0 != used1) return (used0 ? w.weight[0] : w.weight[1]) == 2 << w.logWD;
  return w.weight[0] == 1 << w.logWD && w.weight[1] == w.weight[0];
}

// Row r of a source (kWidth 2, 4, 8 or 16 samples) into the low lanes,
// the other lanes zero; a store writes kWidth bytes of the low lanes.
// kWhole: a row of 16 whose right half follows its left one (half 8), one
// load.
template <int32_t kWidth, bool kWhole = false>
inline __m128i InterLoadRow(const InterSource& in, int32_t r) {
  const uint8_t* p = in.rows + int64_t(r) * in.stride;
  if constexpr (kWhole) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (kWidth == 16) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + in.half)));
  } else if constexpr (kWidth == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (kWidth == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
  }
}

template <int32_t kWidth>
inline void InterStoreVector(uint8_t* p, __m128i v) {
  if constexpr (kWidth == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (kWidth == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (kWidth == 4) {
    const int32_t word = _mm_cvtsi128_si32(v);
    std::memcpy(p, &word, 4);
  } else {
    const uint16_t word = uint16_t(_mm_cvtsi128_si32(v));
    std::memcpy(p, &word, 2);
  }
}

// The short form's lanes for the weight pair (w0, w1), logWD and offset:
// the byte pair in every 16-bit lane, the offset and the rounding
// multiplier 2^(14 - logWD). False (out untouched) for weights outside it.
struct InterShortWeights {
  __m128i weights;
  __m128i offset;
  __m128i shift;
};

[[gnu::always_inline]] inline bool InterShortWeightsOf(int32_t w0, int32_t w1, int32_t logWD, int32_t offset,
                                                       InterShortWeights* out) {
  const auto absolute = [](int32_t v) { return v < 0 ? -v : v; };
  // Sums within +-255 x 128 and results within +-16321 + 1024: no lane of
  // the short form saturates before the clip.
  if (w0 < -128 || w0 > 127 || w1 < -128 || w1 > 127 || absolute(w0) + absolute(w1) > 128 || logWD < 0 ||
      logWD > 7 || offset < -1024 || offset > 1024) {
    return false;
  }
  out->weights = _mm_set1_epi16(int16_t(uint16_t(uint8_t(int8_t(w0))) | uint16_t(uint8_t(int8_t(w1))) << 8));
  out->offset = _mm_set1_epi16(int16_t(offset));
  out->shift = _mm_set1_epi16(int16_t(1 << (14 - logWD)));
  return true;
}

// Eight interleaved sample pairs (bytes a0 b0 a1 b1 ...) to eight results of
// the short form, in 16-bit lanes (the clip follows in the byte pack).
[[gnu::always_inline]] inline __m128i InterShortSums(__m128i pairs, const InterShortWeights& w) {
  return _mm_add_epi16(_mm_mulhrs_epi16(_mm_maddubs_epi16(pairs, w.weights), w.shift), w.offset);
}

// A combination made ready for a block: the form and, for the weighted
// form, the weight pair in every pair of 16-bit lanes, the offset in the
// 32-bit lanes and the shift as a count; for the short form, the weight
// pair in every pair of bytes, the offset and the rounding multiplier in
// the 16-bit lanes.
class CInterCombiner {
 public:
  enum Form : int32_t { kCopy, kAverage, kWeighted, kWeightedShort };

  // For lists in0 and in1 (rows null: not used; at least one is).
  [[gnu::always_inline]] CInterCombiner(const InterWeights& w, const InterSource& in0, const InterSource& in1) {
    const bool both = in0.rows != nullptr && in1.rows != nullptr;
    first_ = in0.rows != nullptr ? in0 : in1;
    second_ = both ? in1 : first_;
    if (!w.on) {
      form_ = both ? kAverage : kCopy;
      return;
    }
    const int32_t w0 = in0.rows != nullptr ? w.weight[0] : w.weight[1];
    const int32_t w1 = both ? w.weight[1] : 0;
    // Weights that leave the samples as the plain forms do (the one-list
    // entries of implicit weighting, an even split without offset) take the
    // plain form's shorter sequence (the rule of InterPlainWeights, which
    // the whole-sample paths of the single pass test before they copy or
    // average).
    if (w.offset == 0 && w.logWD >= 0 && w.logWD < 16) {
      if (!both && w0 == 2 << w.logWD) return;
      if (both && w0 == 1 << w.logWD && w1 == w0) {
        form_ = kAverage;
        return;
      }
    }
    InterShortWeights shortForm;
    if (InterShortWeightsOf(w0, w1, w.logWD, w.offset, &shortForm)) {
      form_ = kWeightedShort;
      weights_ = shortForm.weights;
      offset_ = shortForm.offset;
      shift_ = shortForm.shift;
      return;
    }
    form_ = kWeighted;
    weights_ = _mm_set1_epi32(int32_t(uint32_t(uint16_t(w0)) | uint32_t(uint16_t(w1)) << 16));
    offset_ = _mm_set1_epi32(w.offset);
    shift_ = _mm_cvtsi32_si128(w.logWD);
  }

  // Row r of kWidth samples (at most 8) in the low lanes, for callers that
  // go on with it in registers.
  template <int32_t kWidth>
  __m128i Row(int32_t r) const {
    static_assert(kWidth <= 8, "rows of 16 are stored by Rows");
    const __m128i a = InterLoadRow<kWidth>(first_, r);
    if (form_ == kCopy) return a;
    return Combine<kWidth>(a, InterLoadRow<kWidth>(second_, r));
  }

  // kWidth samples (4, 8 or 16) of rows the caller loaded itself: a of the
  // first list that predicts, b of the second (a again for one list).
  template <int32_t kWidth>
  __m128i Combine(__m128i a, __m128i b) const {
    if (form_ == kCopy) return CombineAs<kCopy, kWidth>(a, b);
    if (form_ == kAverage) return CombineAs<kAverage, kWidth>(a, b);
    if (form_ == kWeightedShort) return CombineAs<kWeightedShort, kWidth>(a, b);
    return CombineAs<kWeighted, kWidth>(a, b);
  }

  // Combine in the form kForm, which must be this combiner's: for loops
  // that WithForm runs once per form rather than testing it every row (b
  // is not read by the copy).
  template <Form kForm, int32_t kWidth>
  [[gnu::always_inline]] __m128i CombineAs(__m128i a, __m128i b) const {
    if constexpr (kForm == kCopy) {
      return a;
    } else if constexpr (kForm == kAverage) {
      return _mm_avg_epu8(a, b);
    } else if constexpr (kForm == kWeightedShort) {
      const __m128i low = Short(_mm_unpacklo_epi8(a, b));
      return _mm_packus_epi16(low, kWidth == 16 ? Short(_mm_unpackhi_epi8(a, b)) : low);
    } else {
      const __m128i low = Weighted<kWidth <= 4>(_mm_unpacklo_epi8(a, b));
      return _mm_packus_epi16(low, kWidth == 16 ? Weighted<false>(_mm_unpackhi_epi8(a, b)) : low);
    }
  }

  // body(std::integral_constant<Form, form>) for this combiner's form, so
  // that the rows body loops over take CombineAs of a form known there.
  template <class Body>
  [[gnu::always_inline]] void WithForm(const Body& body) const {
    switch (form_) {
      case kCopy:
        return body(std::integral_constant<Form, kCopy>{});
      case kAverage:
        return body(std::integral_constant<Form, kAverage>{});
      case kWeightedShort:
        return body(std::integral_constant<Form, kWeightedShort>{});
      default:
        return body(std::integral_constant<Form, kWeighted>{});
    }
  }

  // rows rows of kWidth samples to out, pitch apart.
  template <int32_t kWidth>
  void Rows(uint8_t* out, int64_t pitch, int32_t rows) const {
    // Rows 16 wide that lie whole in the planes (not fetched in two columns)
    // take one load each.
    if constexpr (kWidth == 16) {
      if (first_.half == 8 && second_.half == 8) return RowsOf<16, true>(out, pitch, rows);
    }
    RowsOf<kWidth, false>(out, pitch, rows);
  }

 private:
  // Inline as the copy and average loops were before the short form came:
  // the short form's rows stay a call of their own.
  template <int32_t kWidth, bool kWhole>
  [[gnu::always_inline]] void RowsOf(uint8_t* out, int64_t pitch, int32_t rows) const {
    switch (form_) {
      case kCopy:
        for (int32_t r = 0; r < rows; ++r, out += pitch) {
          InterStoreVector<kWidth>(out, InterLoadRow<kWidth, kWhole>(first_, r));
        }
        break;
      case kAverage:
        for (int32_t r = 0; r < rows; ++r, out += pitch) {
          InterStoreVector<kWidth>(
              out, _mm_avg_epu8(InterLoadRow<kWidth, kWhole>(first_, r), InterLoadRow<kWidth, kWhole>(second_, r)));
        }
        break;
      case kWeightedShort:
        ShortRows<kWidth, kWhole>(out, pitch, rows);
        break;
      default:
        for (int32_t r = 0; r < rows; ++r, out += pitch) {
          const __m128i a = InterLoadRow<kWidth, kWhole>(first_, r);
          const __m128i b = InterLoadRow<kWidth, kWhole>(second_, r);
          const __m128i low = Weighted<kWidth <= 4>(_mm_unpacklo_epi8(a, b));
          const __m128i high = kWidth == 16 ? Weighted<false>(_mm_unpackhi_epi8(a, b)) : low;
          InterStoreVector<kWidth>(out, _mm_packus_epi16(low, high));
        }
        break;
    }
  }

  // The short form's rows: two rows of 8 to a vector, one row of 16, 4 or
  // 2.
  template <int32_t kWidth, bool kWhole>
  [[gnu::noinline]] void ShortRows(uint8_t* out, int64_t pitch, int32_t rows) const {
    int32_t r = 0;
    if constexpr (kWidth == 8) {
      for (; r + 2 <= rows; r += 2, out += 2 * pitch) {
        const __m128i a = _mm_unpacklo_epi64(InterLoadRow<8>(first_, r), InterLoadRow<8>(first_, r + 1));
        const __m128i b = _mm_unpacklo_epi64(InterLoadRow<8>(second_, r), InterLoadRow<8>(second_, r + 1));
        const __m128i v = _mm_packus_epi16(Short(_mm_unpacklo_epi8(a, b)), Short(_mm_unpackhi_epi8(a, b)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + pitch), _mm_unpackhi_epi64(v, v));
      }
    }
    for (; r < rows; ++r, out += pitch) {
      const __m128i a = InterLoadRow<kWidth, kWhole>(first_, r);
      const __m128i b = InterLoadRow<kWidth, kWhole>(second_, r);
      const __m128i low = Short(_mm_unpacklo_epi8(a, b));
      InterStoreVector<kWidth>(out, _mm_packus_epi16(low, kWidth == 16 ? Short(_mm_unpackhi_epi8(a, b)) : low));
    }
  }

  __m128i Short(__m128i pairs) const { return InterShortSums(pairs, InterShortWeights{weights_, offset_, shift_}); }

  // Eight interleaved sample pairs (bytes a0 b0 a1 b1 ...) to eight
  // weighted 16-bit results, saturated (the clip follows in the byte pack);
  // kLowOnly: the first four alone, for blocks of at most four samples.
  template <bool kLowOnly>
  __m128i Weighted(__m128i pairs) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), weights_);
    low = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_sra_epi32(low, shift_), one), 1), offset_);
    if constexpr (kLowOnly) return _mm_packs_epi32(low, low);
    __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), weights_);
    high = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_sra_epi32(high, shift_), one), 1), offset_);
    return _mm_packs_epi32(low, high);
  }

  Form form_ = kCopy;
  InterSource first_{};
  InterSource second_{};
  __m128i weights_ = _mm_setzero_si128();
  __m128i offset_ = _mm_setzero_si128();
  __m128i shift_ = _mm_setzero_si128();
};

// rows rows of kWidth samples (2, 4, 8 or 16) from the lists' rows in0 and
// in1 (rows null: the list does not predict them; at least one does) to out,
// pitch apart. The rows never overlap.
template <int32_t kWidth>
inline void InterStoreRows(uint8_t* out, int64_t pitch, const InterSource& in0, const InterSource& in1,
                           int32_t rows, const InterWeights& w) {
  CInterCombiner(w, in0, in1).Rows<kWidth>(out, pitch, rows);
}

}  // namespace H2SINGLE::KERNEL_NS
