// The per-pixel kernels of the base unit, compiled once for the baseline
// processor: planar YUV to 32-bit RGB in double precision (alpha 0) and
// the plain same-format copy, whose slow-memory path stages each row.
// Both build slots of their table entries hold these functions, so they
// run on a processor that runs neither vector build.
#include <emmintrin.h>

#include <cstring>

#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/yuv_rgb_fixed_point.h"
#include "media/image_format.h"

namespace UMDCONVERTERBASE {
namespace {

// One pixel of the per-pixel kernels: truncated toward zero, then limited
// to a byte.
uint8_t BaseScalarChannel(double value) {
  const int32_t v = int32_t(value);
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <int32_t Fmt>
void BaseScalarPut(uint8_t* p, double y, double u, double v) {
  const uint8_t r = BaseScalarChannel(y + v * kYuvVToRDouble);
  const uint8_t g = BaseScalarChannel((y - v * kYuvVToGDouble) - u * kYuvUToGDouble);
  const uint8_t b = BaseScalarChannel(y + u * kYuvUToBDouble);
  const uint32_t word = Fmt == kFormatARGB   ? (uint32_t(b) << 24 | uint32_t(g) << 16 | uint32_t(r) << 8)
                        : Fmt == kFormatBGRA ? (uint32_t(r) << 16 | uint32_t(g) << 8 | b)
                                             : (uint32_t(b) << 16 | uint32_t(g) << 8 | r);
  p[0] = uint8_t(word);
  p[1] = uint8_t(word >> 8);
  p[2] = uint8_t(word >> 16);
  p[3] = uint8_t(word >> 24);
}

// Per pixel pair (4:2:2) or 2x2 block (4:2:0); alpha 0.
template <bool Is420, int32_t Fmt>
void BaseScalarYuvToRgb(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t yp = s.rowBytes[0], cp = yp >> 1, dp = d.rowBytes[0];
  const int64_t pairs = s.region.width / 2;
  const int64_t steps = Is420 ? s.region.height / 2 : s.region.height;
  const int64_t rows = Is420 ? 2 : 1;
  for (int64_t k = 0; k < steps && pairs > 0; ++k) {
    const uint8_t* y = s.planes[0] + rows * k * yp;
    const uint8_t* u = s.planes[1] + k * cp;
    const uint8_t* v = s.planes[2] + k * cp;
    uint8_t* out = d.planes[0] + rows * k * dp;
    for (int64_t j = 0; j < pairs; ++j) {
      const double cu = double(int32_t(u[j]) - 128), cv = double(int32_t(v[j]) - 128);
      for (int64_t r = 0; r < rows; ++r) {
        for (int64_t x = 2 * j; x < 2 * j + 2; ++x) {
          BaseScalarPut<Fmt>(out + r * dp + 4 * x, double(int32_t(y[r * yp + x]) - 16) * kYuvLumaGainDouble, cu, cv);
        }
      }
    }
  }
  call->result = kKernelConverted;
}

// The staging copy of one row of a slow-memory source: aligned 16-byte
// loads (the baseline has no streaming load), the last bytes one by one;
// it ends at the row's last byte rather than at the end of its last
// 64-byte chunk, so nothing after the source plane is read.
void BaseScalarStage(uint8_t* staging, const uint8_t* source, int64_t count) {
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(staging + i),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(source + i)));
  }
  for (; i < count; ++i) staging[i] = source[i];
}

}  // namespace

void Scalar_420Planar_ARGB(MDConverterKernelCall* call) { BaseScalarYuvToRgb<true, kFormatARGB>(call); }
void Scalar_420Planar_BGRA(MDConverterKernelCall* call) { BaseScalarYuvToRgb<true, kFormatBGRA>(call); }
void Scalar_420Planar_RGBA(MDConverterKernelCall* call) { BaseScalarYuvToRgb<true, kFormatRGBA>(call); }
void Scalar_422Planar_ARGB(MDConverterKernelCall* call) { BaseScalarYuvToRgb<false, kFormatARGB>(call); }
void Scalar_422Planar_BGRA(MDConverterKernelCall* call) { BaseScalarYuvToRgb<false, kFormatBGRA>(call); }
void Scalar_422Planar_RGBA(MDConverterKernelCall* call) { BaseScalarYuvToRgb<false, kFormatRGBA>(call); }

void Scalar_Identity(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const MDKernelFormatLayout& format = KernelFormatLayout(KernelFormatOf(*call->source));
  uint8_t* staging = KernelSlowStaging(*call->source);
  for (int32_t p = 0; p < format.planeCount && p < 3; ++p) {
    const MDKernelPlaneLayout& layout = format.planes[p];
    const uint8_t* source = s.planes[p];
    uint8_t* target = d.planes[p];
    const int64_t rows = int64_t(s.region.height) >> (3 - layout.heightCode);
    const int64_t bytes = (int64_t(s.region.width) >> (3 - layout.widthCode)) * layout.bytes;
    if (source == nullptr || target == nullptr || rows <= 0 || bytes <= 0) continue;
    for (int64_t r = 0; r < rows; ++r) {
      const uint8_t* row = source + r * s.rowBytes[p];
      if (staging != nullptr && (reinterpret_cast<uintptr_t>(row) & 15u) == 0) {
        // Staged, ending at the row's last byte rather than at the end of
        // its last 64-byte chunk.
        _mm_mfence();
        BaseScalarStage(staging, row, bytes);
        _mm_mfence();
        row = staging;
      }
      std::memcpy(target + r * d.rowBytes[p], row, size_t(bytes));
    }
  }
  call->result = kKernelConverted;
}

}  // namespace UMDCONVERTERBASE
