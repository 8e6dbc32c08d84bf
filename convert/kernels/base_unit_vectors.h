#pragma once
// Vector helpers of the base conversion unit, for its kernel sources only:
// everything here is defined inside the build's namespace (KERNEL_NS), so
// the two builds share no symbol. 16-byte vectors in both builds; build 2
// gets the AVX encoding of the same operations.
#include <immintrin.h>

#include <cstdint>

#include "convert/kernel_frame.h"
#include "convert/yuv_rgb_fixed_point.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

// Whether rows rows a pitch apart from first are written with non-temporal
// stores: aligned, and at least `least` bytes large, KernelStreamedPictureBytes
// unless given (rows < 0: the size is not known, and an aligned picture
// streams).
inline bool StreamsPicture(const void* first, int64_t pitch, int64_t rows,
                           int64_t least = KernelStreamedPictureBytes()) {
  if (((reinterpret_cast<uintptr_t>(first) | uintptr_t(pitch)) & 15u) != 0) return false;
  if (rows < 0) return true;
  const int64_t bytes = pitch < 0 ? -pitch : pitch;
  return rows > 0 && bytes >= least / rows;
}

// Destination stores: non-temporal when the first row and the pitch are
// 16-byte aligned and the picture is large (StreamsPicture), plain
// unaligned stores (the same bytes) otherwise. A writer that streamed ends
// with a store fence, so that a thread that reads the picture after a
// release sees every byte.
class CBaseStreamWriter {
 public:
  CBaseStreamWriter(const void* first, int64_t pitch, int64_t rows = -1)
      : streaming_(StreamsPicture(first, pitch, rows)) {}
  ~CBaseStreamWriter() {
    if (streaming_) _mm_sfence();
  }
  CBaseStreamWriter(const CBaseStreamWriter&) = delete;
  CBaseStreamWriter& operator=(const CBaseStreamWriter&) = delete;

  // p is 16-byte aligned whenever the writer streams (rows a whole pitch
  // apart, whole 16-byte blocks from the first byte).
  void Store(uint8_t* p, __m128i v) const {
    if (streaming_) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
  }
  bool streaming() const { return streaming_; }

 private:
  bool streaming_;
};

// The two store kinds as types, so that a loop is compiled once for each
// and tests no flag per store.
// Ahead(p) asks for the destination line at p before its stores come: a
// plain store that misses holds its store-queue entry until the line
// arrives, and with 16-byte stores the queue covers only a few lines in
// flight; the request lets more of them come at once. A hint only (it
// reads nothing, faults on nothing and changes no byte), so it may point
// past the picture's last row. Streamed stores bypass the cache and ask
// for nothing.
struct CStreamedStores {
  static void Store(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
  static void Ahead(const uint8_t*) {}
};
struct CPlainStores {
  static void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static void Ahead(const uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }
};

// Runs body with the store kind the writer chose (the writer's fence still
// ends a streamed picture).
template <class Body>
[[gnu::always_inline]] inline void WithStores(const CBaseStreamWriter& w, Body&& body) {
  if (w.streaming()) {
    body(CStreamedStores());
  } else {
    body(CPlainStores());
  }
}

// The BT.601 pipeline, eight lanes at a time; constants broadcast once.
struct CYuvRgbVectors {
  __m128i lumaGain = _mm_set1_epi16(kYuvLumaGain);
  __m128i vToR = _mm_set1_epi16(kYuvVToR);
  __m128i vToG = _mm_set1_epi16(kYuvVToG);
  __m128i uToG = _mm_set1_epi16(kYuvUToG);
  __m128i uToB = _mm_set1_epi16(kYuvUToB);
  __m128i rOffset = _mm_set1_epi16(kYuvROffset);
  __m128i gOffset = _mm_set1_epi16(kYuvGOffset);
  __m128i bOffset = _mm_set1_epi16(kYuvBOffset);
  __m128i blendStep = _mm_set1_epi16(kYuvBlendStep);
  __m128i blendHalf = _mm_set1_epi16(kYuvBlendHalf);

  // Eight bytes (the low half of bytes) widened and shifted left by 7.
  static __m128i Widen(__m128i bytes) { return _mm_slli_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), 7); }
  static __m128i Twice(__m128i v) { return _mm_add_epi16(v, v); }

  __m128i Luma(__m128i y16) const { return Twice(_mm_mulhi_epi16(y16, lumaGain)); }
  __m128i ChromaR(__m128i v16) const { return _mm_add_epi16(Twice(_mm_mulhi_epi16(v16, vToR)), rOffset); }
  __m128i ChromaG(__m128i u16, __m128i v16) const {
    const __m128i sum = _mm_add_epi16(_mm_mulhi_epi16(v16, vToG), _mm_mulhi_epi16(u16, uToG));
    return _mm_add_epi16(Twice(sum), gOffset);
  }
  __m128i ChromaB(__m128i u16) const { return _mm_add_epi16(Twice(_mm_mulhi_epi16(u16, uToB)), bOffset); }

  // The final forms, still as words (the byte pack saturates them).
  static __m128i Shift(__m128i sum) { return _mm_srai_epi16(sum, 5); }
  __m128i Even(__m128i sum) const { return Twice(_mm_mulhi_epi16(sum, blendStep)); }
  __m128i BlendHalf(__m128i sum) const { return _mm_mulhi_epi16(Even(sum), blendHalf); }
  __m128i Blend(__m128i sumA, __m128i sumB) const { return Twice(_mm_add_epi16(BlendHalf(sumA), BlendHalf(sumB))); }
};

// Four channel word vectors (in memory order) to eight 4-byte pixels:
// pack pairs, interleave bytes, interleave words.
inline void PackPixels(__m128i c0, __m128i c1, __m128i c2, __m128i c3, __m128i* low, __m128i* high) {
  const __m128i p02 = _mm_packus_epi16(c0, c2);
  const __m128i p13 = _mm_packus_epi16(c1, c3);
  const __m128i c01 = _mm_unpacklo_epi8(p02, p13);
  const __m128i c23 = _mm_unpackhi_epi8(p02, p13);
  *low = _mm_unpacklo_epi16(c01, c23);
  *high = _mm_unpackhi_epi16(c01, c23);
}

// Channel words limited to 0-255 (as the byte pack of the 32-bit layouts
// does), then packed into RGB565 words: red in bits 15-11, green 10-5,
// blue 4-0, the low bits of each channel dropped.
inline __m128i PackRgb565Words(__m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  r = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), zero);
  g = _mm_unpacklo_epi8(_mm_packus_epi16(g, g), zero);
  b = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), zero);
  const __m128i red = _mm_slli_epi16(_mm_and_si128(r, _mm_set1_epi16(0xF8)), 8);
  const __m128i green = _mm_slli_epi16(_mm_and_si128(g, _mm_set1_epi16(0xFC)), 3);
  return _mm_or_si128(_mm_or_si128(red, green), _mm_srli_epi16(b, 3));
}

}  // namespace
}  // namespace UMDCONVERTERBASE::KERNEL_NS

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

// The slow-memory staging copy of count bytes from a source in slow memory:
// 16-byte streaming loads where the source allows them, the last bytes
// through ordinary loads. The copy ends at count: the caller shortens it to
// the bytes of the region it reads, so that nothing past the source
// planes' last read byte is touched.
inline void StageSlowBytes(uint8_t* staging, const uint8_t* source, int64_t count) {
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(source) & 15u) == 0) {
    for (; i + 16 <= count; i += 16) {
      const __m128i v = _mm_stream_load_si128(reinterpret_cast<__m128i*>(const_cast<uint8_t*>(source + i)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(staging + i), v);
    }
  }
  for (; i + 16 <= count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(staging + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
  }
  for (; i < count; ++i) staging[i] = source[i];
}

// Whole 64-byte chunks covering bytes, in bytes.
inline int64_t SlowChunkBytes(int64_t bytes) { return ((bytes + 63) / 64) * 64; }

inline __m128i LoadBytes16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadBytes8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The rounding average of the even and odd bytes of v, as eight words.
inline __m128i AverageBytePairs(__m128i v) {
  const __m128i even = _mm_and_si128(v, _mm_set1_epi16(0x00FF));
  return _mm_avg_epu16(even, _mm_srli_epi16(v, 8));
}

}  // namespace
}  // namespace UMDCONVERTERBASE::KERNEL_NS
