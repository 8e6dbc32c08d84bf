// Planar and semi-planar YUV pictures to UYVY, deinterlaced by the
// three-row blend or reduced to one fourth, compiled once per build. The
// blend walks 16-pixel column strips from the top down, so that every
// source row of a strip is loaded once; the quarter-size members read 32
// source columns per block and stream 16 output pixels.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

enum : int32_t { kUyvyFrom420, kUyvyFrom422, kUyvyFrom444, kUyvyFromUV, kUyvyFromVU };

constexpr bool UyvyHalfHeightChroma(int32_t src) {
  return src == kUyvyFrom420 || src == kUyvyFromUV || src == kUyvyFromVU;
}
constexpr bool UyvySemiPlanar(int32_t src) { return src == kUyvyFromUV || src == kUyvyFromVU; }

// blend(p, c, n) = avg(avg(p, n), c), per byte.
inline __m128i UyvyBlend(__m128i p, __m128i c, __m128i n) { return _mm_avg_epu8(_mm_avg_epu8(p, n), c); }

// Eight words (low bytes significant) of U and of V to the sixteen
// interleaved chroma bytes U0 V0 U1 V1 ...
inline __m128i UyvyInterleaveWords(__m128i u, __m128i v) {
  return _mm_unpacklo_epi8(_mm_packus_epi16(u, u), _mm_packus_epi16(v, v));
}

inline __m128i UyvySwapPairs(__m128i pairs) { return _mm_or_si128(_mm_slli_epi16(pairs, 8), _mm_srli_epi16(pairs, 8)); }

inline void UyvyStorePlain(uint8_t* dst, __m128i luma, __m128i chroma) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(chroma, luma));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi8(chroma, luma));
}

// The sixteen interleaved chroma bytes of one chroma row of strip j (the
// 4:4:4 rows halved horizontally first).
template <int32_t Src>
__m128i UyvyChromaRow(const uint8_t* u, const uint8_t* v, int64_t j) {
  if constexpr (UyvySemiPlanar(Src)) {
    const __m128i pairs = LoadBytes16(u + 16 * j);
    return Src == kUyvyFromVU ? UyvySwapPairs(pairs) : pairs;
  } else if constexpr (Src == kUyvyFrom444) {
    return UyvyInterleaveWords(AverageBytePairs(LoadBytes16(u + 16 * j)), AverageBytePairs(LoadBytes16(v + 16 * j)));
  } else {
    return _mm_unpacklo_epi8(LoadBytes8(u + 8 * j), LoadBytes8(v + 8 * j));
  }
}

template <int32_t Src>
void UyvyDeint(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t W = s.region.width, H = s.region.height;
  const int64_t yp = s.rowBytes[0], dp = d.rowBytes[0];
  const int64_t cp = UyvySemiPlanar(Src) ? s.rowBytes[1] : (Src == kUyvyFrom444 ? yp : (yp >> 1));
  const int64_t rows = UyvySemiPlanar(Src) ? 2 * (H / 2) : H;
  const int64_t chromaRows = UyvyHalfHeightChroma(Src) ? (rows + 1) / 2 : rows;
  const int64_t strips = W / 16;
  const uint8_t* u = s.planes[1];
  const uint8_t* v = UyvySemiPlanar(Src) ? nullptr : s.planes[2];
  for (int64_t j = 0; j < strips && rows > 0; ++j) {
    __m128i yCur = LoadBytes16(s.planes[0] + 16 * j), yPrev = yCur;
    __m128i cCur = UyvyChromaRow<Src>(u, v, j), cPrev = cCur;
    __m128i chroma = cCur;
    for (int64_t r = 0; r < rows; ++r) {
      const __m128i yNext = r + 1 < rows ? LoadBytes16(s.planes[0] + (r + 1) * yp + 16 * j) : yCur;
      // One chroma blend per chroma row: every row for full-height chroma,
      // every second row (shared by the pair) for half-height chroma.
      if (!UyvyHalfHeightChroma(Src) || (r & 1) == 0) {
        const int64_t k = UyvyHalfHeightChroma(Src) ? r / 2 : r;
        const __m128i cNext =
            k + 1 < chromaRows ? UyvyChromaRow<Src>(u + (k + 1) * cp, v == nullptr ? nullptr : v + (k + 1) * cp, j)
                               : cCur;
        chroma = UyvyBlend(cPrev, cCur, cNext);
        cPrev = cCur;
        cCur = cNext;
      }
      UyvyStorePlain(d.planes[0] + r * dp + 32 * j, UyvyBlend(yPrev, yCur, yNext), chroma);
      yPrev = yCur;
      yCur = yNext;
    }
  }
  call->result = kKernelConverted;
}

// The low word of every 32-bit lane of two vectors, as eight words.
inline __m128i UyvyLowWordsOfLanes(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// The eight chroma pairs of quarter-size block b of output row k.
template <int32_t Src>
__m128i UyvyQuarterChroma(const uint8_t* u0, const uint8_t* v0, int64_t cp, int64_t b) {
  if constexpr (UyvySemiPlanar(Src)) {
    // Sixteen pairs; neighbouring pairs averaged byte by byte.
    const __m128i a = LoadBytes16(u0 + 32 * b), c = LoadBytes16(u0 + 32 * b + 16);
    const __m128i pairs =
        UyvyLowWordsOfLanes(_mm_avg_epu8(a, _mm_srli_epi32(a, 16)), _mm_avg_epu8(c, _mm_srli_epi32(c, 16)));
    // Already U, V pairs for format 12; format 13 holds V first.
    return Src == kUyvyFromVU ? UyvySwapPairs(pairs) : pairs;
  } else if constexpr (Src == kUyvyFrom420) {
    return UyvyInterleaveWords(AverageBytePairs(LoadBytes16(u0 + 16 * b)), AverageBytePairs(LoadBytes16(v0 + 16 * b)));
  } else if constexpr (Src == kUyvyFrom422) {
    const __m128i us = _mm_avg_epu16(AverageBytePairs(LoadBytes16(u0 + 16 * b)),
                                     AverageBytePairs(LoadBytes16(u0 + cp + 16 * b)));
    const __m128i vs = _mm_avg_epu16(AverageBytePairs(LoadBytes16(v0 + 16 * b)),
                                     AverageBytePairs(LoadBytes16(v0 + cp + 16 * b)));
    return UyvyInterleaveWords(us, vs);
  } else {
    const auto halve = [&](const uint8_t* p) {
      const __m128i lo = _mm_avg_epu8(LoadBytes16(p + 32 * b), LoadBytes16(p + cp + 32 * b));
      const __m128i hi = _mm_avg_epu8(LoadBytes16(p + 32 * b + 16), LoadBytes16(p + cp + 32 * b + 16));
      return AverageBytePairs(_mm_packus_epi16(AverageBytePairs(lo), AverageBytePairs(hi)));
    };
    return UyvyInterleaveWords(halve(u0), halve(v0));
  }
}

template <int32_t Src>
void UyvyOneFourth(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t yp = s.rowBytes[0], dp = d.rowBytes[0];
  const int64_t cp = UyvySemiPlanar(Src) ? s.rowBytes[1] : (Src == kUyvyFrom444 ? yp : (yp >> 1));
  const int64_t blocks = s.region.width / 32, outRows = s.region.height / 2;
  if (blocks > 0 && outRows > 0) {
    const CBaseStreamWriter w(d.planes[0], dp);
    for (int64_t k = 0; k < outRows; ++k) {
      const uint8_t* y0 = s.planes[0] + 2 * k * yp;
      // Half-height chroma: row k alone; full height: rows 2k and 2k + 1.
      const int64_t chromaRow = UyvyHalfHeightChroma(Src) ? k : 2 * k;
      const uint8_t* u0 = s.planes[1] + chromaRow * cp;
      const uint8_t* v0 = UyvySemiPlanar(Src) ? nullptr : s.planes[2] + chromaRow * cp;
      uint8_t* dst = d.planes[0] + k * dp;
      for (int64_t b = 0; b < blocks; ++b) {
        const __m128i lo = _mm_avg_epu8(LoadBytes16(y0 + 32 * b), LoadBytes16(y0 + yp + 32 * b));
        const __m128i hi = _mm_avg_epu8(LoadBytes16(y0 + 32 * b + 16), LoadBytes16(y0 + yp + 32 * b + 16));
        const __m128i luma = _mm_packus_epi16(AverageBytePairs(lo), AverageBytePairs(hi));
        const __m128i chroma = UyvyQuarterChroma<Src>(u0, v0, cp, b);
        w.Store(dst + 32 * b, _mm_unpacklo_epi8(chroma, luma));
        w.Store(dst + 32 * b + 16, _mm_unpackhi_epi8(chroma, luma));
      }
    }
  }
  call->result = kKernelConverted;
}

}  // namespace

void VU_420Planar_422UYVY_Deint(MDConverterKernelCall* call) { UyvyDeint<kUyvyFrom420>(call); }
void VU_422Planar_422UYVY_Deint(MDConverterKernelCall* call) { UyvyDeint<kUyvyFrom422>(call); }
void VU_444Planar_422UYVY_Deint(MDConverterKernelCall* call) { UyvyDeint<kUyvyFrom444>(call); }
void VU_420SemiPlanarUV_422UYVY_Deint(MDConverterKernelCall* call) { UyvyDeint<kUyvyFromUV>(call); }
void VU_420SemiPlanarVU_422UYVY_Deint(MDConverterKernelCall* call) { UyvyDeint<kUyvyFromVU>(call); }
void VU_420Planar_422UYVY_OneFourth(MDConverterKernelCall* call) { UyvyOneFourth<kUyvyFrom420>(call); }
void VU_422Planar_422UYVY_OneFourth(MDConverterKernelCall* call) { UyvyOneFourth<kUyvyFrom422>(call); }
void VU_444Planar_422UYVY_OneFourth(MDConverterKernelCall* call) { UyvyOneFourth<kUyvyFrom444>(call); }
void VU_420SemiPlanarUV_422UYVY_OneFourth(MDConverterKernelCall* call) { UyvyOneFourth<kUyvyFromUV>(call); }
void VU_420SemiPlanarVU_422UYVY_OneFourth(MDConverterKernelCall* call) { UyvyOneFourth<kUyvyFromVU>(call); }

}  // namespace UMDCONVERTERBASE::KERNEL_NS
