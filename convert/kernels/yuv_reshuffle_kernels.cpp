// YUV samples moved between the planar and semi-planar layouts and between
// the planar chroma resolutions, compiled once per build: copies, rounding
// averages and three-row blends of bytes, no colour arithmetic.
#include <cstring>

#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"
#include "media/image_format.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

uint8_t ShuffleAvg(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }

// rows rows of bytes bytes, every byte. Rows that follow one another without
// a gap on both sides go as one run, 64 bytes a step in plain 16-byte
// stores and the last bytes by memcpy: at a camera picture's size the C
// library's copy (string moves below the second level cache's size, its
// own vector loop above) took longer for the same bytes. Other rows go one
// at a time.
void ShuffleCopyRows(const uint8_t* s, int64_t sp, uint8_t* d, int64_t dp, int64_t rows, int64_t bytes) {
  if (bytes <= 0 || rows <= 0) return;
  if (sp == bytes && dp == bytes) {
    const int64_t total = rows * bytes;
    int64_t i = 0;
    for (; i + 64 <= total; i += 64) {
      // The line four steps on asked for ahead of its stores (see
      // CPlainStores::Ahead).
      CPlainStores::Ahead(d + i + 256);
      const __m128i a = LoadBytes16(s + i), b = LoadBytes16(s + i + 16);
      const __m128i c = LoadBytes16(s + i + 32), e = LoadBytes16(s + i + 48);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
    if (i < total) std::memcpy(d + i, s + i, size_t(total - i));
    return;
  }
  for (int64_t r = 0; r < rows; ++r) std::memcpy(d + r * dp, s + r * sp, size_t(bytes));
}

struct CShuffleFrame {
  MDKernelPicture s, d;
  int32_t W, H, sf, df;
};

CShuffleFrame ShuffleFrameOf(const MDConverterKernelCall* call) {
  return {MakeKernelSource(*call), MakeKernelDestination(*call), 0, 0,
          KernelFormatOf(*call->source),   KernelFormatOf(*call->destination)};
}

// The three-row blend of one column strip of bytes: output row i is
// avg(row i, avg(row i - 1, row i + 1)), the edge rows standing in for the
// rows beyond them. width is 16 or 32 (one or two vectors) per strip; each
// source row of the strip is loaded once.
void ShuffleBlendStrip(const uint8_t* s, int64_t sp, uint8_t* d, int64_t dp, int64_t rows, int32_t vectors) {
  if (rows <= 0) return;
  for (int32_t v = 0; v < vectors; ++v) {
    __m128i prev = LoadBytes16(s + 16 * v), cur = prev;
    for (int64_t i = 0; i < rows; ++i) {
      const __m128i next = i + 1 < rows ? LoadBytes16(s + (i + 1) * sp + 16 * v) : cur;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * dp + 16 * v), _mm_avg_epu8(cur, _mm_avg_epu8(prev, next)));
      prev = cur;
      cur = next;
    }
  }
}

// Splits 16 pairs (32 bytes) into their first and second bytes.
void ShuffleSplitPairs(const uint8_t* pairs, __m128i* first, __m128i* second) {
  const __m128i a = LoadBytes16(pairs), b = LoadBytes16(pairs + 16);
  const __m128i mask = _mm_set1_epi16(0x00FF);
  *first = _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
  *second = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

}  // namespace

void VU_Planar_SemiPlanar(MDConverterKernelCall* call) {
  CShuffleFrame f = ShuffleFrameOf(call);
  f.W = f.s.region.width;
  f.H = f.s.region.height;
  ShuffleCopyRows(f.s.planes[0], f.s.rowBytes[0], f.d.planes[0], f.d.rowBytes[0], f.H, f.W);
  const uint8_t* first = f.df == kFormatNV21 ? f.s.planes[2] : f.s.planes[1];
  const uint8_t* second = f.df == kFormatNV21 ? f.s.planes[1] : f.s.planes[2];
  const int64_t sp = f.s.rowBytes[1], dp = f.d.rowBytes[1];
  const int64_t n = f.W >> 1;
  // Sized by the whole picture: its luma rows were just copied with plain
  // stores.
  const CBaseStreamWriter w(f.d.planes[1], dp, (3 * int64_t(f.H)) >> 1);
  for (int64_t i = 0; i < (f.H >> 1); ++i) {
    const uint8_t* a = first + i * sp;
    const uint8_t* b = second + i * sp;
    uint8_t* d = f.d.planes[1] + i * dp;
    int64_t j = 0;
    WithStores(w, [&](const auto& stores) {
      // Two blocks a step: the loads of both run ahead of their stores, so
      // each step waits on one round of chroma loads, not two. A step fills
      // one 64-byte line; the line four steps on is asked for ahead.
      for (; j + 32 <= n; j += 32) {
        stores.Ahead(d + 2 * j + 256);
        const __m128i x0 = LoadBytes16(a + j), y0 = LoadBytes16(b + j);
        const __m128i x1 = LoadBytes16(a + j + 16), y1 = LoadBytes16(b + j + 16);
        stores.Store(d + 2 * j, _mm_unpacklo_epi8(x0, y0));
        stores.Store(d + 2 * j + 16, _mm_unpackhi_epi8(x0, y0));
        stores.Store(d + 2 * j + 32, _mm_unpacklo_epi8(x1, y1));
        stores.Store(d + 2 * j + 48, _mm_unpackhi_epi8(x1, y1));
      }
      for (; j + 16 <= n; j += 16) {
        const __m128i x = LoadBytes16(a + j), y = LoadBytes16(b + j);
        stores.Store(d + 2 * j, _mm_unpacklo_epi8(x, y));
        stores.Store(d + 2 * j + 16, _mm_unpackhi_epi8(x, y));
      }
    });
    for (; j < n; ++j) {
      d[2 * j] = a[j];
      d[2 * j + 1] = b[j];
    }
  }
  call->result = kKernelConverted;
}

void VU_SemiPlanar_Planar(MDConverterKernelCall* call) {
  CShuffleFrame f = ShuffleFrameOf(call);
  f.W = f.s.region.width;
  f.H = f.s.region.height;
  ShuffleCopyRows(f.s.planes[0], f.s.rowBytes[0], f.d.planes[0], f.d.rowBytes[0], f.H, f.W);
  uint8_t* first = f.sf == kFormatNV21 ? f.d.planes[2] : f.d.planes[1];
  uint8_t* second = f.sf == kFormatNV21 ? f.d.planes[1] : f.d.planes[2];
  const int64_t sp = f.s.rowBytes[1], dp = f.d.rowBytes[1];
  // Whole groups of 8 pairs; the pairs after the last group stay untouched.
  const int64_t pairs = 8 * ((2 * int64_t(f.W >> 1)) / 16);
  for (int64_t i = 0; i < (f.H >> 1); ++i) {
    const uint8_t* c = f.s.planes[1] + i * sp;
    uint8_t* a = first + i * dp;
    uint8_t* b = second + i * dp;
    int64_t j = 0;
    for (; j + 16 <= pairs; j += 16) {
      __m128i x, y;
      ShuffleSplitPairs(c + 2 * j, &x, &y);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j), x);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b + j), y);
    }
    if (j < pairs) {
      const __m128i v = LoadBytes16(c + 2 * j);
      const __m128i mask = _mm_set1_epi16(0x00FF);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(a + j), _mm_packus_epi16(_mm_and_si128(v, mask), mask));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(b + j), _mm_packus_epi16(_mm_srli_epi16(v, 8), mask));
    }
  }
  call->result = kKernelConverted;
}

void VU_SemiPlanar_Planar_Deint(MDConverterKernelCall* call) {
  CShuffleFrame f = ShuffleFrameOf(call);
  f.W = f.s.region.width;
  f.H = f.s.region.height;
  for (int64_t x = 0; x + 32 <= f.W; x += 32) {
    ShuffleBlendStrip(f.s.planes[0] + x, f.s.rowBytes[0], f.d.planes[0] + x, f.d.rowBytes[0], f.H, 2);
  }
  uint8_t* first = f.sf == kFormatNV21 ? f.d.planes[2] : f.d.planes[1];
  uint8_t* second = f.sf == kFormatNV21 ? f.d.planes[1] : f.d.planes[2];
  const int64_t sp = f.s.rowBytes[1], dp = f.d.rowBytes[1];
  const int64_t bytes = 2 * int64_t(f.W >> 1);
  const int64_t rows = f.H >> 1;
  // A region of one row still gets its first chroma row, unblended.
  const int64_t outRows = rows == 0 ? 1 : rows;
  for (int64_t x = 0; x + 32 <= bytes; x += 32) {
    __m128i prevA, prevB, curA, curB;
    ShuffleSplitPairs(f.s.planes[1] + x, &curA, &curB);
    prevA = curA;
    prevB = curB;
    for (int64_t i = 0; i < outRows; ++i) {
      __m128i nextA = curA, nextB = curB;
      if (i + 1 < rows) ShuffleSplitPairs(f.s.planes[1] + (i + 1) * sp + x, &nextA, &nextB);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i * dp + x / 2),
                       _mm_avg_epu8(curA, _mm_avg_epu8(prevA, nextA)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(second + i * dp + x / 2),
                       _mm_avg_epu8(curB, _mm_avg_epu8(prevB, nextB)));
      prevA = curA;
      prevB = curB;
      curA = nextA;
      curB = nextB;
    }
  }
  call->result = kKernelConverted;
}

void VU_SemiPlanar_Planar_OneFourth(MDConverterKernelCall* call) {
  CShuffleFrame f = ShuffleFrameOf(call);
  f.W = f.s.region.width;
  f.H = f.s.region.height;
  const int64_t lp = f.s.rowBytes[0], ldp = f.d.rowBytes[0];
  const int64_t lumaOut = 16 * (f.W / 32) + (f.W % 32 >= 16 ? 8 : 0);
  for (int64_t i = 0; i < (f.H >> 1); ++i) {
    const uint8_t* a = f.s.planes[0] + 2 * i * lp;
    uint8_t* d = f.d.planes[0] + i * ldp;
    int64_t x = 0;
    for (; x + 8 <= lumaOut; x += 8) {
      // Vertical averages first, then the horizontal pairs of them.
      const __m128i v = _mm_avg_epu8(LoadBytes8(a + 2 * x), LoadBytes8(a + lp + 2 * x));
      const __m128i v2 = _mm_avg_epu8(LoadBytes8(a + 2 * x + 8), LoadBytes8(a + lp + 2 * x + 8));
      const __m128i h = AverageBytePairs(_mm_unpacklo_epi64(v, v2));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(h, h));
    }
  }
  uint8_t* first = f.sf == kFormatNV21 ? f.d.planes[2] : f.d.planes[1];
  uint8_t* second = f.sf == kFormatNV21 ? f.d.planes[1] : f.d.planes[2];
  const int64_t cp = f.s.rowBytes[1], cdp = f.d.rowBytes[1];
  const int64_t bytes = 2 * int64_t(f.W >> 1);
  const int64_t chromaOut = 8 * (bytes / 32) + (bytes % 32 >= 16 ? 4 : 0);
  for (int64_t i = 0; i < ((f.H >> 1) >> 1); ++i) {
    const uint8_t* c = f.s.planes[1] + 2 * i * cp;
    for (int64_t x = 0; x < chromaOut; ++x) {
      const uint8_t* top = c + 4 * x;
      first[i * cdp + x] = ShuffleAvg(ShuffleAvg(top[0], top[cp]), ShuffleAvg(top[2], top[cp + 2]));
      second[i * cdp + x] = ShuffleAvg(ShuffleAvg(top[1], top[cp + 1]), ShuffleAvg(top[3], top[cp + 3]));
    }
  }
  call->result = kKernelConverted;
}

void VU_AnyPlanar_AnyPlanar(MDConverterKernelCall* call) {
  CShuffleFrame f = ShuffleFrameOf(call);
  f.W = f.s.region.width;
  f.H = f.s.region.height;
  const MDKernelFormatLayout& sl = KernelFormatLayout(f.sf);
  const MDKernelFormatLayout& dl = KernelFormatLayout(f.df);
  for (int32_t p = 0; p < sl.planeCount && p < 3; ++p) {
    const uint8_t* s = f.s.planes[p];
    uint8_t* d = f.d.planes[p];
    if (s == nullptr || d == nullptr) continue;
    const int32_t dh = dl.planes[p].widthCode - sl.planes[p].widthCode;
    const int32_t dv = dl.planes[p].heightCode - sl.planes[p].heightCode;
    if (dh < -1 || dh > 1 || dv < -1 || dv > 1) {
      call->result = kKernelCannotHandle;
      return;
    }
    const int64_t rows = int64_t(f.H) >> (3 - sl.planes[p].heightCode);
    const int64_t ws = int64_t(f.W) >> (3 - sl.planes[p].widthCode);
    const int64_t sp = f.s.rowBytes[p], dp = f.d.rowBytes[p];
    if (dh == 0 && dv == 0) {
      ShuffleCopyRows(s, sp, d, dp, rows, ws);
      continue;
    }
    const int64_t outRows = dv < 0 ? rows >> 1 : rows;
    const CBaseStreamWriter w(d, dp);
    for (int64_t i = 0; i < outRows; ++i) {
      const uint8_t* a = s + (dv < 0 ? 2 * i : i) * sp;
      uint8_t* out = d + (dv > 0 ? 2 * i : i) * dp;
      if (dh < 0) {
        for (int64_t x = 0; x + 32 <= ws; x += 32) {
          __m128i lo = LoadBytes16(a + x), hi = LoadBytes16(a + x + 16);
          if (dv < 0) {
            lo = _mm_avg_epu8(lo, LoadBytes16(a + sp + x));
            hi = _mm_avg_epu8(hi, LoadBytes16(a + sp + x + 16));
          }
          const __m128i v = _mm_packus_epi16(AverageBytePairs(lo), AverageBytePairs(hi));
          w.Store(out + x / 2, v);
          if (dv > 0) w.Store(out + dp + x / 2, v);
        }
      } else {
        for (int64_t x = 0; x + 16 <= ws; x += 16) {
          __m128i v = LoadBytes16(a + x);
          if (dv < 0) v = _mm_avg_epu8(v, LoadBytes16(a + sp + x));
          for (int64_t r = 0; r < (dv > 0 ? 2 : 1); ++r) {
            if (dh > 0) {
              w.Store(out + r * dp + 2 * x, _mm_unpacklo_epi8(v, v));
              w.Store(out + r * dp + 2 * x + 16, _mm_unpackhi_epi8(v, v));
            } else {
              w.Store(out + r * dp + x, v);
            }
          }
        }
      }
    }
  }
  call->result = kKernelConverted;
}

}  // namespace UMDCONVERTERBASE::KERNEL_NS
