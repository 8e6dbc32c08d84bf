// 32-bit RGB pictures between the ARGB, BGRA and RGBA byte orders, compiled
// once per build: each 4-pixel block permuted as a whole by one byte
// shuffle; the one to three pixels after the last block are left
// alone.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

enum : int32_t { kSwapOuter, kReverse, kRotateDown, kRotateUp };

// Source byte of each output byte within a pixel, as one byte shuffle of
// the four pixels (both builds have SSSE3): a single operation per 16
// bytes where shifts, masks and ors took three to six.
template <int32_t Order>
__m128i SwizzlePixels(__m128i v) {
  static constexpr int32_t kFrom[4][4] = {{2, 1, 0, 3}, {3, 2, 1, 0}, {1, 2, 3, 0}, {3, 0, 1, 2}};
  constexpr const int32_t* f = kFrom[Order];
  const __m128i order =
      _mm_setr_epi8(char(f[0]), char(f[1]), char(f[2]), char(f[3]), char(4 + f[0]), char(4 + f[1]), char(4 + f[2]),
                    char(4 + f[3]), char(8 + f[0]), char(8 + f[1]), char(8 + f[2]), char(8 + f[3]), char(12 + f[0]),
                    char(12 + f[1]), char(12 + f[2]), char(12 + f[3]));
  return _mm_shuffle_epi8(v, order);
}

template <int32_t Order>
void SwizzleRgb32(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t blocks = s.region.width / 4;
  const int64_t sp = s.rowBytes[0], dp = d.rowBytes[0];
  if (blocks > 0 && s.region.height > 0) {
    // Sized by the picture: a 720p one stays in the last-level cache with
    // plain stores; without the size every aligned picture streamed.
    const CBaseStreamWriter w(d.planes[0], dp, s.region.height);
    for (int64_t r = 0; r < s.region.height; ++r) {
      const uint8_t* src = s.planes[0] + r * sp;
      uint8_t* dst = d.planes[0] + r * dp;
      int64_t j = 0;
      WithStores(w, [&](const auto& stores) {
        // Four blocks a step, one 64-byte line of stores, all loads first;
        // the line four steps on is asked for ahead.
        for (; j + 4 <= blocks; j += 4) {
          stores.Ahead(dst + 16 * j + 256);
          const __m128i a = LoadBytes16(src + 16 * j), b = LoadBytes16(src + 16 * j + 16);
          const __m128i c = LoadBytes16(src + 16 * j + 32), e = LoadBytes16(src + 16 * j + 48);
          stores.Store(dst + 16 * j, SwizzlePixels<Order>(a));
          stores.Store(dst + 16 * j + 16, SwizzlePixels<Order>(b));
          stores.Store(dst + 16 * j + 32, SwizzlePixels<Order>(c));
          stores.Store(dst + 16 * j + 48, SwizzlePixels<Order>(e));
        }
        for (; j < blocks; ++j) stores.Store(dst + 16 * j, SwizzlePixels<Order>(LoadBytes16(src + 16 * j)));
      });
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
