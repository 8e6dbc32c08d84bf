// Planar and semi-planar YUV pictures to packed 4:2:2 (YUYV and UYVY),
// compiled once per build: bytes moved and, for 4:4:4 chroma and the
// half-width kernel, rounding averages of horizontal pairs; blocks of 16
// pixels (32 source columns at half width).
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

enum : int32_t { kPackPlanar420, kPackPlanar422, kPackPlanar444, kPackUV, kPackVU, kPackHalfWidth420 };

// The eight U, V pairs (16 bytes, U first) of pixel block j.
template <int32_t Src>
__m128i PackChroma(const uint8_t* u, const uint8_t* v, int64_t j) {
  if constexpr (Src == kPackUV) {
    return LoadBytes16(u + 16 * j);
  } else if constexpr (Src == kPackVU) {
    const __m128i pairs = LoadBytes16(u + 16 * j);
    return _mm_or_si128(_mm_slli_epi16(pairs, 8), _mm_srli_epi16(pairs, 8));
  } else if constexpr (Src == kPackPlanar444 || Src == kPackHalfWidth420) {
    const __m128i us = AverageBytePairs(LoadBytes16(u + 16 * j)), vs = AverageBytePairs(LoadBytes16(v + 16 * j));
    return _mm_unpacklo_epi8(_mm_packus_epi16(us, us), _mm_packus_epi16(vs, vs));
  } else {
    return _mm_unpacklo_epi8(LoadBytes8(u + 8 * j), LoadBytes8(v + 8 * j));
  }
}

// The sixteen luma bytes of block j of a row.
template <int32_t Src>
__m128i PackLuma(const uint8_t* y, int64_t j) {
  if constexpr (Src == kPackHalfWidth420) {
    return _mm_packus_epi16(AverageBytePairs(LoadBytes16(y + 32 * j)), AverageBytePairs(LoadBytes16(y + 32 * j + 16)));
  } else {
    return LoadBytes16(y + 16 * j);
  }
}

template <bool Uyvy, class Writer>
[[gnu::always_inline]] inline void PackStore16(const Writer& w, uint8_t* dst, __m128i luma, __m128i chroma) {
  if constexpr (Uyvy) {
    w.Store(dst, _mm_unpacklo_epi8(chroma, luma));
    w.Store(dst + 16, _mm_unpackhi_epi8(chroma, luma));
  } else {
    w.Store(dst, _mm_unpacklo_epi8(luma, chroma));
    w.Store(dst + 16, _mm_unpackhi_epi8(luma, chroma));
  }
}

// The pixel pairs after the last whole block, one at a time (the two plain
// NV12 kernels only).
template <bool Uyvy>
void PackRemainder(const uint8_t* y, const uint8_t* pairs, uint8_t* dst, int64_t from, int64_t count) {
  for (int64_t i = from; i < count; ++i) {
    const uint8_t y0 = y[2 * i], y1 = y[2 * i + 1], u = pairs[2 * i], v = pairs[2 * i + 1];
    uint8_t* p = dst + 4 * i;
    p[0] = Uyvy ? u : y0;
    p[1] = Uyvy ? y0 : u;
    p[2] = Uyvy ? v : y1;
    p[3] = Uyvy ? y1 : v;
  }
}

template <int32_t Src, bool Uyvy>
void PackToPacked(MDConverterKernelCall* call) {
  constexpr bool kRowPairs = Src == kPackPlanar420 || Src == kPackUV || Src == kPackVU || Src == kPackHalfWidth420;
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int32_t W = s.region.width, H = s.region.height;
  const int64_t yp = s.rowBytes[0], dp = d.rowBytes[0];
  const int64_t cp = Src == kPackPlanar420 || Src == kPackUV || Src == kPackVU
                         ? s.rowBytes[1]
                         : (Src == kPackPlanar444 ? yp : (yp >> 1));
  const int64_t blocks = Src == kPackHalfWidth420 ? W / 32 : W / 16;
  // The plain UV kernels also convert the pixel pairs after the last block,
  // and read a slow-memory source through its staging buffer.
  const int64_t pairs = Src == kPackUV ? W / 2 : 8 * blocks;
  uint8_t* staging = Src == kPackUV ? KernelSlowStaging(*call->source) : nullptr;
  const int64_t stagedLuma = 2 * SlowChunkBytes(yp);
  const int64_t groups = kRowPairs ? H / 2 : H;
  if (pairs > 0) {
    const CBaseStreamWriter w(d.planes[0], dp, H);
    for (int64_t g = 0; g < groups; ++g) {
      const uint8_t* y0 = s.planes[0] + (kRowPairs ? 2 * g : g) * yp;
      const uint8_t* y1 = y0 + yp;
      const uint8_t* u = s.planes[1] + g * cp;
      const uint8_t* v = Src == kPackUV || Src == kPackVU ? nullptr : s.planes[2] + g * cp;
      if (staging != nullptr) {
        // The pair's luma rows with their layout kept, then its chroma row;
        // each copy ends at the last byte the pair reads.
        const int64_t read = 2 * pairs;
        _mm_mfence();
        StageSlowBytes(staging, y0, stagedLuma < yp + read ? stagedLuma : yp + read);
        const int64_t chroma = SlowChunkBytes(cp);
        StageSlowBytes(staging + stagedLuma, u, chroma < read ? chroma : read);
        _mm_mfence();
        y0 = staging;
        y1 = staging + yp;
        u = staging + stagedLuma;
      }
      uint8_t* dst0 = d.planes[0] + (kRowPairs ? 2 * g : g) * dp;
      WithStores(w, [&](const auto& stores) {
        int64_t j = 0;
        if constexpr (Src == kPackPlanar420 || Src == kPackPlanar422) {
          // Two blocks a step: sixteen chroma samples of each plane in one
          // load, the per-block overhead halved; the same bytes.
          // One output row after the other, the chroma row read again for
          // the second (it is in the first level cache by then): stores
          // that alternate between two rows keep two write streams open
          // and run slower than one.
          const int64_t steps = blocks & ~int64_t(1);
          for (int32_t r = 0; r < (kRowPairs ? 2 : 1); ++r) {
            const uint8_t* yr = r == 0 ? y0 : y1;
            uint8_t* dr = dst0 + r * dp;
            // Each step fills one 64-byte line; the line four steps on is
            // asked for ahead of its stores (measured best of 128 to 1024
            // bytes ahead). The loop is kept within 96 bytes of code, so
            // that on its 32-byte start it spans two 64-byte lines, not
            // three (the third cost about 3 %): pointers that step, each
            // store a short offset from one of them.
            const uint8_t *yk = yr, *uk = u, *vk = v;
            for (uint8_t *o = dr, *end = dr + 32 * steps; o != end; o += 64, yk += 32, uk += 16, vk += 16) {
              stores.Ahead(o + 256);
              const __m128i us = LoadBytes16(uk), vs = LoadBytes16(vk);
              PackStore16<Uyvy>(stores, o, LoadBytes16(yk), _mm_unpacklo_epi8(us, vs));
              PackStore16<Uyvy>(stores, o + 32, LoadBytes16(yk + 16), _mm_unpackhi_epi8(us, vs));
            }
          }
          j = steps;
        }
        for (; j < blocks; ++j) {
          const __m128i chroma = PackChroma<Src>(u, v, j);
          PackStore16<Uyvy>(stores, dst0 + 32 * j, PackLuma<Src>(y0, j), chroma);
          if (kRowPairs) PackStore16<Uyvy>(stores, dst0 + dp + 32 * j, PackLuma<Src>(y1, j), chroma);
        }
      });
      if (Src == kPackUV) {
        PackRemainder<Uyvy>(y0, u, dst0, 8 * blocks, pairs);
        PackRemainder<Uyvy>(y1, u, dst0 + dp, 8 * blocks, pairs);
      }
    }
  }
  call->result = kKernelConverted;
}

}  // namespace

void VU_420Planar_422YUYV(MDConverterKernelCall* call) { PackToPacked<kPackPlanar420, false>(call); }
void VU_420Planar_422UYVY(MDConverterKernelCall* call) { PackToPacked<kPackPlanar420, true>(call); }
void VU_420Planar_422UYVY_HalfWidth(MDConverterKernelCall* call) { PackToPacked<kPackHalfWidth420, true>(call); }
void VU_422Planar_422UYVY(MDConverterKernelCall* call) { PackToPacked<kPackPlanar422, true>(call); }
void VU_444Planar_422UYVY(MDConverterKernelCall* call) { PackToPacked<kPackPlanar444, true>(call); }
void VU_420SemiPlanarUV_422YUYV(MDConverterKernelCall* call) { PackToPacked<kPackUV, false>(call); }
void VU_420SemiPlanarUV_422UYVY(MDConverterKernelCall* call) { PackToPacked<kPackUV, true>(call); }
void VU_420SemiPlanarVU_422YUYV(MDConverterKernelCall* call) { PackToPacked<kPackVU, false>(call); }
void VU_420SemiPlanarVU_422UYVY(MDConverterKernelCall* call) { PackToPacked<kPackVU, true>(call); }

}  // namespace UMDCONVERTERBASE::KERNEL_NS
