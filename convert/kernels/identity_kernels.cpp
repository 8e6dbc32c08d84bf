// The three-row vertical blend of same-format 8-bit pictures, compiled
// once per build.

#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

// The rows and row bytes of plane p of the region; false for a plane to
// skip (no pointer on either side, or no rows).
struct CSamePlane {
  const uint8_t* s;
  uint8_t* d;
  int64_t sp, dp, rows, bytes;
};

bool SamePlaneOf(const MDKernelPicture& s, const MDKernelPicture& d, const MDKernelPlaneLayout& layout, int32_t p,
                 CSamePlane* out) {
  out->s = s.planes[p];
  out->d = d.planes[p];
  out->sp = s.rowBytes[p];
  out->dp = d.rowBytes[p];
  out->rows = int64_t(s.region.height) >> (3 - layout.heightCode);
  out->bytes = (int64_t(s.region.width) >> (3 - layout.widthCode)) * layout.bytes;
  return out->s != nullptr && out->d != nullptr && out->rows > 0;
}

// One strip of 16 bytes per vector, blended from the top row down; the
// stores are 8 bytes wide when half is set (the unaligned path's strips of
// 8 bytes).
void SameBlendColumn(const uint8_t* s, int64_t sp, uint8_t* d, int64_t dp, int64_t rows, bool half) {
  __m128i prev = half ? LoadBytes8(s) : LoadBytes16(s), cur = prev;
  for (int64_t i = 0; i < rows; ++i) {
    __m128i next = cur;
    if (i + 1 < rows) next = half ? LoadBytes8(s + (i + 1) * sp) : LoadBytes16(s + (i + 1) * sp);
    const __m128i out = _mm_avg_epu8(cur, _mm_avg_epu8(prev, next));
    if (half) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i * dp), out);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * dp), out);
    }
    prev = cur;
    cur = next;
  }
}

}  // namespace

void VU_Identity8_Deint(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const MDKernelFormatLayout& format = KernelFormatLayout(KernelFormatOf(*call->source));
  for (int32_t p = 0; p < format.planeCount && p < 3; ++p) {
    CSamePlane plane;
    if (!SamePlaneOf(s, d, format.planes[p], p, &plane) || plane.bytes <= 0) continue;
    const bool aligned =
        ((reinterpret_cast<uintptr_t>(plane.s) | reinterpret_cast<uintptr_t>(plane.d) | uintptr_t(plane.bytes)) &
         15u) == 0;
    // Aligned planes are blended in full; the others in strips of 8 bytes,
    // their last bytes (fewer than 8) left alone.
    int64_t x = 0;
    for (; x + 16 <= plane.bytes; x += 16) {
      SameBlendColumn(plane.s + x, plane.sp, plane.d + x, plane.dp, plane.rows, false);
    }
    if (!aligned && x + 8 <= plane.bytes) {
      SameBlendColumn(plane.s + x, plane.sp, plane.d + x, plane.dp, plane.rows, true);
    }
  }
  call->result = kKernelConverted;
}

}  // namespace UMDCONVERTERBASE::KERNEL_NS
