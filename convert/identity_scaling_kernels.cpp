// The same-format down-scaling kernels of 8-bit pictures: half height,
// half width and one fourth, plane by plane, compiled once for the
// baseline processor. They know nothing of colour: each output byte is a
// rounding average of bytes of one component, picked by the plane's
// element size and, for 4-byte elements, by the packed 4:2:2 layouts.
#include <emmintrin.h>

#include <cstdint>

#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "media/image_format.h"

namespace UMDCONVERTERBASE {
namespace {

inline uint8_t ScaleAvg(uint32_t a, uint32_t b) { return uint8_t((a + b + 1) >> 1); }
inline uint8_t ScaleMean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return uint8_t((a + b + c + d + 2) >> 2); }

bool ScaleAligned(const void* p, int64_t pitch, uintptr_t multiple) {
  return ((reinterpret_cast<uintptr_t>(p) | uintptr_t(pitch)) & (multiple - 1)) == 0;
}

// One horizontal step of a plane: a group of 2 x size source bytes gives
// size output bytes, output byte k averaging source bytes first[k] and
// second[k] of the group.
struct CScaleGroup {
  int32_t size;
  uint8_t first[4], second[4];
};

// False for an element size the horizontal reductions do not handle.
bool ScaleGroupOf(int32_t elementBytes, int32_t format, CScaleGroup* group) {
  static constexpr CScaleGroup kOne = {1, {0}, {1}};
  static constexpr CScaleGroup kTwo = {2, {0, 1}, {2, 3}};
  static constexpr CScaleGroup kFour = {4, {0, 1, 2, 3}, {4, 5, 6, 7}};
  // U Y0 V Y1 | U' Y0' V' Y1': U with U', Y0 with Y1, V with V', Y0' with Y1'.
  static constexpr CScaleGroup kUyvy = {4, {0, 1, 2, 5}, {4, 3, 6, 7}};
  // Y0 U Y1 V | Y0' U' Y1' V': Y0 with Y1, U with U', Y0' with Y1', V with V'.
  static constexpr CScaleGroup kYuyv = {4, {0, 1, 4, 3}, {2, 5, 6, 7}};
  switch (elementBytes) {
    case 1: *group = kOne; return true;
    case 2: *group = kTwo; return true;
    case 4:
      *group = format == kFormatUYVY ? kUyvy : (format == kFormatYUYV ? kYuyv : kFour);
      return true;
    default: return false;
  }
}

struct CScalePlane {
  const uint8_t* s;
  uint8_t* d;
  int64_t sp, dp, rows, bytes;
  int32_t elementBytes;
};

template <typename PlaneFn>
void ScaleEachPlane(MDConverterKernelCall* call, PlaneFn&& fn) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int32_t format = KernelFormatOf(*call->source);
  const MDKernelFormatLayout& layout = KernelFormatLayout(format);
  call->result = kKernelConverted;
  for (int32_t p = 0; p < layout.planeCount && p < 3; ++p) {
    const MDKernelPlaneLayout& plane = layout.planes[p];
    CScalePlane sp{s.planes[p],
                   d.planes[p],
                   s.rowBytes[p],
                   d.rowBytes[p],
                   int64_t(s.region.height) >> (3 - plane.heightCode),
                   (int64_t(s.region.width) >> (3 - plane.widthCode)) * plane.bytes,
                   plane.bytes};
    if (sp.s == nullptr || sp.d == nullptr) continue;
    if (!fn(sp, format)) call->result = kKernelCannotHandle;
  }
}

bool HalfHeightPlane(const CScalePlane& p, int32_t) {
  for (int64_t i = 0; i < p.rows / 2; ++i) {
    const uint8_t* a = p.s + 2 * i * p.sp;
    const uint8_t* b = a + p.sp;
    uint8_t* out = p.d + i * p.dp;
    int64_t k = 0;
    for (; k + 16 <= p.bytes; k += 16) {
      const __m128i v = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
    }
    for (; k < p.bytes; ++k) out[k] = ScaleAvg(a[k], b[k]);
  }
  return true;
}

bool HalfWidthPlane(const CScalePlane& p, int32_t format) {
  CScaleGroup g;
  if (!ScaleGroupOf(p.elementBytes, format, &g)) return false;
  const int64_t groups = p.bytes / (2 * g.size);
  for (int64_t r = 0; r < p.rows; ++r) {
    const uint8_t* s = p.s + r * p.sp;
    uint8_t* out = p.d + r * p.dp;
    for (int64_t j = 0; j < groups; ++j) {
      const uint8_t* in = s + 2 * g.size * j;
      for (int32_t k = 0; k < g.size; ++k) out[g.size * j + k] = ScaleAvg(in[g.first[k]], in[g.second[k]]);
    }
  }
  return true;
}

// The source bytes at the start of each row pair whose output bytes take
// the cascade (vertical averages first, then the horizontal one); the
// other output bytes take the rounded mean of their four bytes. The split
// follows the vector blocks of each element size and alignment.
int64_t CascadeBytes(const CScalePlane& p) {
  const bool destination16 = ScaleAligned(p.d, p.dp, 16);
  switch (p.elementBytes) {
    case 1:
      if (destination16) return ScaleAligned(p.s, p.sp, 16) ? p.bytes / 16 * 16 : p.bytes / 8 * 8;
      return ScaleAligned(p.d, p.dp, 4) ? p.bytes / 8 * 8 : 0;
    case 2: return destination16 ? p.bytes / 32 * 32 : 0;
    default: return destination16 && p.bytes >= 128 ? p.bytes / 128 * 128 : 0;
  }
}

bool OneFourthPlane(const CScalePlane& p, int32_t format) {
  CScaleGroup g;
  if (!ScaleGroupOf(p.elementBytes, format, &g)) return false;
  const int64_t groups = p.bytes / (2 * g.size);
  const int64_t cascadeGroups = CascadeBytes(p) / (2 * g.size);
  alignas(16) uint8_t vertical[128];
  for (int64_t i = 0; i < p.rows / 2; ++i) {
    const uint8_t* a = p.s + 2 * i * p.sp;
    const uint8_t* b = a + p.sp;
    uint8_t* out = p.d + i * p.dp;
    // Cascade part: vertical rounding averages 128 source bytes at a time
    // (every cascade length is a multiple of 8), then the horizontal pairs.
    const int64_t cascadeBytes = cascadeGroups * 2 * g.size;
    for (int64_t x0 = 0; x0 < cascadeBytes; x0 += 128) {
      const int64_t n = cascadeBytes - x0 < 128 ? cascadeBytes - x0 : 128;
      int64_t k = 0;
      for (; k + 16 <= n; k += 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(vertical + k),
                        _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x0 + k)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x0 + k))));
      }
      for (; k < n; ++k) vertical[k] = ScaleAvg(a[x0 + k], b[x0 + k]);
      for (int64_t j = 0; j < n / (2 * g.size); ++j) {
        const uint8_t* v = vertical + 2 * g.size * j;
        uint8_t* o = out + x0 / 2 + g.size * j;
        for (int32_t k2 = 0; k2 < g.size; ++k2) o[k2] = ScaleAvg(v[g.first[k2]], v[g.second[k2]]);
      }
    }
    for (int64_t j = cascadeGroups; j < groups; ++j) {
      const uint8_t* u = a + 2 * g.size * j;
      const uint8_t* l = b + 2 * g.size * j;
      for (int32_t k = 0; k < g.size; ++k) {
        out[g.size * j + k] = ScaleMean4(u[g.first[k]], u[g.second[k]], l[g.first[k]], l[g.second[k]]);
      }
    }
  }
  return true;
}

}  // namespace

void Scalar_Identity8_HalfHeight(MDConverterKernelCall* call) { ScaleEachPlane(call, HalfHeightPlane); }
void Scalar_Identity8_HalfWidth(MDConverterKernelCall* call) { ScaleEachPlane(call, HalfWidthPlane); }
void Scalar_Identity8_OneFourth(MDConverterKernelCall* call) { ScaleEachPlane(call, OneFourthPlane); }

}  // namespace UMDCONVERTERBASE
