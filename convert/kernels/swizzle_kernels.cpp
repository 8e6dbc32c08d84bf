// 32-bit RGB pictures between the ARGB, BGRA and RGBA byte orders, compiled
// once per build: each 4-pixel block permuted as a whole with 32-bit lane
// shifts and masks; the one to three pixels after the last block are left
// alone.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

enum : int32_t { kSwapOuter, kReverse, kRotateDown, kRotateUp };

template <int32_t Order>
__m128i SwizzlePixels(__m128i v) {
  if constexpr (Order == kSwapOuter) {
    // Bytes 0 and 2 exchange places; 1 and 3 stay.
    const __m128i kept = _mm_and_si128(v, _mm_set1_epi32(int32_t(0xFF00FF00u)));
    const __m128i low = _mm_and_si128(_mm_srli_epi32(v, 16), _mm_set1_epi32(0x000000FF));
    const __m128i high = _mm_and_si128(_mm_slli_epi32(v, 16), _mm_set1_epi32(0x00FF0000));
    return _mm_or_si128(kept, _mm_or_si128(low, high));
  } else if constexpr (Order == kReverse) {
    const __m128i bytes = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(bytes, 0xB1), 0xB1);
  } else if constexpr (Order == kRotateDown) {
    // Output byte i takes input byte i + 1: the first byte goes last.
    return _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24));
  } else {
    return _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24));
  }
}

template <int32_t Order>
void SwizzleRgb32(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call->source);
  const MDKernelPicture d = MakeKernelDestination(*call->destination);
  const int64_t blocks = s.region.width / 4;
  const int64_t sp = s.rowBytes[0], dp = d.rowBytes[0];
  if (blocks > 0 && s.region.height > 0) {
    const CBaseStreamWriter w(d.planes[0], dp);
    for (int64_t r = 0; r < s.region.height; ++r) {
      const uint8_t* src = s.planes[0] + r * sp;
      uint8_t* dst = d.planes[0] + r * dp;
      for (int64_t j = 0; j < blocks; ++j) w.Store(dst + 16 * j, SwizzlePixels<Order>(LoadBytes16(src + 16 * j)));
    }
  }
  call->result = kKernelConverted;
}

}  // namespace

void VU_RGBA_BGRA(MDConverterKernelCall* call) { SwizzleRgb32<kSwapOuter>(call); }
void VU_ARGB_BGRA(MDConverterKernelCall* call) { SwizzleRgb32<kReverse>(call); }
void VU_ARGB_RGBA(MDConverterKernelCall* call) { SwizzleRgb32<kRotateDown>(call); }
void VU_RGBA_ARGB(MDConverterKernelCall* call) { SwizzleRgb32<kRotateUp>(call); }

}  // namespace UMDCONVERTERBASE::KERNEL_NS
