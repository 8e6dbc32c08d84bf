// YUV pictures (4:2:0 planar, 4:4:4 planar, 4:2:0 semi-planar in either
// chroma order) into 32-bit pixels through the job's factor block,
// compiled once per build. Every output byte is a multiply-high weighted
// sum of luma, the two chroma bytes and the constant alpha; the block
// decides channels, byte order and offsets. The chroma and alpha part is
// computed once per chroma sample.
#include "convert/converter_kernel_call.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/kernels/base_unit_vectors.h"

namespace UMDCONVERTERBASE::KERNEL_NS {
namespace {

enum : int32_t { kMatPlanar420, kMatPlanar444, kMatSemi };
enum : int32_t { kMatPlain, kMatDeint, kMatOneFourth };

// Factor k broadcast into eight lanes.
struct CMatFactors {
  explicit CMatFactors(const int16_t* m) {
    for (int32_t k = 0; k < 16; ++k) f[k] = _mm_set1_epi16(m[k]);
  }
  __m128i f[16];
};

// 2 x mulhi(x x 128, factor), eight words of bytes x.
inline __m128i MatTerm(__m128i x, __m128i factor) {
  const __m128i p = _mm_mulhi_epi16(_mm_slli_epi16(x, 7), factor);
  return _mm_add_epi16(p, p);
}

// The chroma and alpha part of output byte j for eight chroma samples.
struct CMatChroma {
  __m128i part[4];
};
inline CMatChroma MatChromaPart(const CMatFactors& k, __m128i c1, __m128i c2, const __m128i (&alphaPart)[4]) {
  CMatChroma c;
  for (int32_t j = 0; j < 4; ++j) {
    c.part[j] = _mm_add_epi16(_mm_add_epi16(MatTerm(c1, k.f[4 + j]), MatTerm(c2, k.f[8 + j])), alphaPart[j]);
  }
  return c;
}

// Each chroma part twice: the parts of pixels 0-7 and of pixels 8-15.
inline void MatDuplicate(const CMatChroma& c, CMatChroma* lo, CMatChroma* hi) {
  for (int32_t j = 0; j < 4; ++j) {
    lo->part[j] = _mm_unpacklo_epi16(c.part[j], c.part[j]);
    hi->part[j] = _mm_unpackhi_epi16(c.part[j], c.part[j]);
  }
}

// Eight pixels (32 bytes) from eight luma words and their chroma parts.
inline void MatStore8(const CBaseStreamWriter& w, uint8_t* dst, const CMatFactors& k, __m128i luma,
                      const CMatChroma& c) {
  __m128i out[4];
  for (int32_t j = 0; j < 4; ++j) out[j] = _mm_srai_epi16(_mm_add_epi16(MatTerm(luma, k.f[j]), c.part[j]), 5);
  __m128i lo, hi;
  PackPixels(out[0], out[1], out[2], out[3], &lo, &hi);
  w.Store(dst, lo);
  w.Store(dst + 16, hi);
}

inline __m128i MatWidenLow(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
inline __m128i MatWidenHigh(__m128i bytes) { return _mm_unpackhi_epi8(bytes, _mm_setzero_si128()); }

// The two chroma inputs of eight chroma samples as words: eight bytes of
// each chroma plane, or eight pairs of the semi-planar plane.
template <int32_t Src>
inline void MatChromaInputs(const uint8_t* c1, const uint8_t* c2, int64_t first, __m128i* x1, __m128i* x2) {
  if constexpr (Src == kMatSemi) {
    const __m128i pairs = LoadBytes16(c1 + 2 * first);
    *x1 = _mm_and_si128(pairs, _mm_set1_epi16(0x00FF));
    *x2 = _mm_srli_epi16(pairs, 8);
  } else {
    *x1 = MatWidenLow(LoadBytes8(c1 + first));
    *x2 = MatWidenLow(LoadBytes8(c2 + first));
  }
}

inline __m128i MatBlend(__m128i p, __m128i c, __m128i n) { return _mm_avg_epu8(_mm_avg_epu8(p, n), c); }

// Copies a step's rows into the slow-memory staging buffer between two
// full fences; each copy ends at the last byte the step reads.
inline void MatStage(uint8_t* staging, const uint8_t* from, int64_t chunkBytes, int64_t readBytes) {
  StageSlowBytes(staging, from, chunkBytes < readBytes ? chunkBytes : readBytes);
}

template <int32_t Src, int32_t Variant>
void MatrixYuvToRgb32(MDConverterKernelCall* call) {
  const MDKernelPicture s = MakeKernelSource(*call);
  const MDKernelPicture d = MakeKernelDestination(*call);
  const int64_t W = s.region.width, H = s.region.height;
  const int64_t yp = s.rowBytes[0], dp = d.rowBytes[0];
  const int64_t cp1 = s.rowBytes[1], cp2 = Src == kMatSemi ? 0 : s.rowBytes[2];
  const CMatFactors k(call->matrix);
  __m128i alphaPart[4];
  const __m128i alpha = _mm_set1_epi16(int16_t(KernelSourceAlphaWord(*call->source) & 0xFF));
  for (int32_t j = 0; j < 4; ++j) alphaPart[j] = MatTerm(alpha, k.f[12 + j]);
  const bool slowPath = Src != kMatPlanar420 && Variant != kMatDeint;
  uint8_t* staging = slowPath ? KernelSlowStaging(*call->source) : nullptr;
  call->result = kKernelConverted;

  if constexpr (Src == kMatPlanar444) {
    const int64_t blocks = W / 8;
    if (blocks <= 0 || H <= 0) return;
    const CBaseStreamWriter w(d.planes[0], dp);
    const int64_t c0 = SlowChunkBytes(yp), c1 = SlowChunkBytes(cp1);
    for (int64_t r = 0; r < H; ++r) {
      const uint8_t* y = s.planes[0] + r * yp;
      const uint8_t* u = s.planes[1] + r * cp1;
      const uint8_t* v = s.planes[2] + r * cp2;
      if (staging != nullptr) {
        const int64_t read = 8 * blocks;
        _mm_mfence();
        MatStage(staging, y, c0, read);
        MatStage(staging + c0, u, c1, read);
        MatStage(staging + c0 + c1, v, SlowChunkBytes(cp2), read);
        _mm_mfence();
        y = staging;
        u = staging + c0;
        v = staging + c0 + c1;
      }
      for (int64_t b = 0; b < blocks; ++b) {
        const CMatChroma c =
            MatChromaPart(k, MatWidenLow(LoadBytes8(u + 8 * b)), MatWidenLow(LoadBytes8(v + 8 * b)), alphaPart);
        MatStore8(w, d.planes[0] + r * dp + 32 * b, k, MatWidenLow(LoadBytes8(y + 8 * b)), c);
      }
    }
    return;
  } else {
    const int64_t pairs = H / 2;
    const int64_t blocks = W / 16;
    // Only the plain semi-planar kernel finishes a partial last block.
    const int64_t tail = Src == kMatSemi && Variant == kMatPlain ? W % 16 : 0;
    if (pairs <= 0 || (blocks <= 0 && tail == 0)) return;
    const CBaseStreamWriter w(d.planes[0], dp);
    const int64_t stagedLuma = 2 * SlowChunkBytes(yp);
    for (int64_t p = 0; p < pairs; ++p) {
      const uint8_t* y0 = s.planes[0] + 2 * p * yp;
      const uint8_t* y1 = y0 + yp;
      const uint8_t* u = s.planes[1] + p * cp1;
      const uint8_t* v = Src == kMatSemi ? nullptr : s.planes[2] + p * cp2;
      if (staging != nullptr) {
        const int64_t lumaRead = Variant == kMatPlain ? W : 16 * blocks;
        const int64_t chromaRead = Variant == kMatPlain ? 2 * ((W + 1) / 2) : 16 * blocks;
        _mm_mfence();
        MatStage(staging, y0, stagedLuma, yp + lumaRead);
        MatStage(staging + stagedLuma, u, SlowChunkBytes(cp1), chromaRead);
        _mm_mfence();
        y0 = staging;
        y1 = staging + yp;
        u = staging + stagedLuma;
      }
      uint8_t* dst0 = d.planes[0] + (Variant == kMatOneFourth ? p : 2 * p) * dp;
      uint8_t* dst1 = dst0 + dp;
      if constexpr (Variant == kMatOneFourth) {
        for (int64_t b = 0; b < blocks; ++b) {
          // Luma: rows first, then the column pairs.
          const __m128i luma = AverageBytePairs(_mm_avg_epu8(LoadBytes16(y0 + 16 * b), LoadBytes16(y1 + 16 * b)));
          __m128i x1, x2;
          MatChromaInputs<Src>(u, v, 8 * b, &x1, &x2);
          MatStore8(w, dst0 + 32 * b, k, luma, MatChromaPart(k, x1, x2, alphaPart));
        }
      } else {
        for (int64_t b = 0; b < blocks; ++b) {
          __m128i l0 = LoadBytes16(y0 + 16 * b), l1 = LoadBytes16(y1 + 16 * b);
          __m128i x1, x2;
          if constexpr (Variant == kMatDeint) {
            // Luma rows 0 to 2N - 1 and chroma rows 0 to N - 1 blended
            // vertically, each edge row standing in for its missing
            // neighbour.
            const __m128i above = p > 0 ? LoadBytes16(y0 - yp + 16 * b) : l0;
            const __m128i below = p + 1 < pairs ? LoadBytes16(y1 + yp + 16 * b) : l1;
            const __m128i b0 = MatBlend(above, l0, l1), b1 = MatBlend(l0, l1, below);
            l0 = b0;
            l1 = b1;
            const auto chromaRow = [&](const uint8_t* plane, int64_t pitch, int64_t bytes) {
              const uint8_t* row = plane + 16 * b * bytes / 16;
              const auto load = [&](const uint8_t* q) { return bytes == 16 ? LoadBytes16(q) : LoadBytes8(q); };
              const __m128i c = load(row);
              const __m128i cu = p > 0 ? load(row - pitch) : c;
              const __m128i cd = p + 1 < pairs ? load(row + pitch) : c;
              return MatBlend(cu, c, cd);
            };
            if constexpr (Src == kMatSemi) {
              const __m128i pairsBlend = chromaRow(u, cp1, 16);
              x1 = _mm_and_si128(pairsBlend, _mm_set1_epi16(0x00FF));
              x2 = _mm_srli_epi16(pairsBlend, 8);
            } else {
              x1 = MatWidenLow(chromaRow(u, cp1, 8));
              x2 = MatWidenLow(chromaRow(v, cp2, 8));
            }
          } else {
            MatChromaInputs<Src>(u, v, 8 * b, &x1, &x2);
          }
          CMatChroma lo, hi;
          MatDuplicate(MatChromaPart(k, x1, x2, alphaPart), &lo, &hi);
          MatStore8(w, dst0 + 64 * b, k, MatWidenLow(l0), lo);
          MatStore8(w, dst0 + 64 * b + 32, k, MatWidenHigh(l0), hi);
          MatStore8(w, dst1 + 64 * b, k, MatWidenLow(l1), lo);
          MatStore8(w, dst1 + 64 * b + 32, k, MatWidenHigh(l1), hi);
        }
        if (tail > 0) {
          // The last W mod 16 pixels of both rows, converted as a whole
          // block from a copy of just the bytes the region holds, so that
          // nothing past the rows' ends is read.
          alignas(16) uint8_t in[3][16] = {};
          alignas(16) uint8_t out[2][64];
          const int64_t from = 16 * blocks;
          for (int64_t x = 0; x < tail; ++x) {
            in[0][x] = y0[from + x];
            in[1][x] = y1[from + x];
          }
          for (int64_t x = 0; x < 2 * ((tail + 1) / 2); ++x) in[2][x] = u[from + x];
          const CBaseStreamWriter plain(out[1] + 1, 1);  // plain stores into the local block
          __m128i x1, x2;
          MatChromaInputs<kMatSemi>(in[2], nullptr, 0, &x1, &x2);
          CMatChroma lo, hi;
          MatDuplicate(MatChromaPart(k, x1, x2, alphaPart), &lo, &hi);
          for (int32_t r = 0; r < 2; ++r) {
            const __m128i l = LoadBytes16(in[r]);
            MatStore8(plain, out[r], k, MatWidenLow(l), lo);
            MatStore8(plain, out[r] + 32, k, MatWidenHigh(l), hi);
          }
          for (int64_t x = 0; x < tail; ++x) {
            for (int32_t i = 0; i < 4; ++i) {
              dst0[4 * (from + x) + i] = out[0][4 * x + i];
              dst1[4 * (from + x) + i] = out[1][4 * x + i];
            }
          }
        }
      }
    }
  }
}

}  // namespace

void VU_Matrix_420Planar_Interleaved32(MDConverterKernelCall* call) {
  MatrixYuvToRgb32<kMatPlanar420, kMatPlain>(call);
}
void VU_Matrix_420Planar_Interleaved32_Deint(MDConverterKernelCall* call) {
  MatrixYuvToRgb32<kMatPlanar420, kMatDeint>(call);
}
void VU_Matrix_420Planar_Interleaved32_OneFourth(MDConverterKernelCall* call) {
  MatrixYuvToRgb32<kMatPlanar420, kMatOneFourth>(call);
}
void VU_Matrix_444Planar_Interleaved32(MDConverterKernelCall* call) { MatrixYuvToRgb32<kMatPlanar444, kMatPlain>(call); }
void VU_Matrix_420SemiPlanar_Interleaved32(MDConverterKernelCall* call) { MatrixYuvToRgb32<kMatSemi, kMatPlain>(call); }
void VU_Matrix_420SemiPlanar_Interleaved32_Deint(MDConverterKernelCall* call) {
  MatrixYuvToRgb32<kMatSemi, kMatDeint>(call);
}
void VU_Matrix_420SemiPlanar_Interleaved32_OneFourth(MDConverterKernelCall* call) {
  MatrixYuvToRgb32<kMatSemi, kMatOneFourth>(call);
}

}  // namespace UMDCONVERTERBASE::KERNEL_NS
