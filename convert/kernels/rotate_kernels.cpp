// The rotate unit's kernels, compiled once per build: row copies, row
// reverses and transposes of one strip of a plane. The strip's alignment
// level says which unit sizes divide its counts, so every kernel works in
// whole units; loads and stores are unaligned-safe, since only a strip's
// first row is aligned.
#include <immintrin.h>

#include <cstring>

#include "base/system/kernel_builds.h"
#include "convert/converter_kernel_call.h"
#include "convert/kernels/rotate_unit_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UMDCONVERTERROTATE::KERNEL_NS {
namespace {

// Build 3 holds 4-byte transposes to 4 x 4 blocks and reverses to 16-byte
// chunks; build 2 has 32-byte vectors for both.
constexpr bool kWideVectors = TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2;

__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
void Store8High(uint8_t* p, __m128i v) { _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v)); }

// --- Copies ------------------------------------------------------------------

// Scalar_CopyElements: columns x B / E units of E bytes per row.
template <int E>
void Scalar_CopyElements(RotateStrip* s) {
  const int32_t units = s->columns * s->elementBytes / E;
  const uint8_t* from = s->source;
  uint8_t* to = s->destination;
  for (int32_t r = 0; r < s->rows; ++r, from += s->sourcePitch, to += s->destinationPitch) {
    for (int32_t i = 0; i < units; ++i) std::memcpy(to + i * E, from + i * E, E);
  }
}

template <int C>
void VU_CopyChunks(RotateStrip* s) {
  const int32_t chunks = s->columns * s->elementBytes / C;
  const uint8_t* from = s->source;
  uint8_t* to = s->destination;
  if constexpr (C == 32) {
    // A strip this aligned is a plane's bulk: each row's chunks go in one
    // library copy, whose string-move path for long runs writes whole lines
    // without reading the destination first (the vector loop below reads
    // every destination line before it writes it: a third more memory
    // traffic, which a frame-sized flip pays in full).
    const size_t bytes = size_t(chunks) * C;
    for (int32_t r = 0; r < s->rows; ++r, from += s->sourcePitch, to += s->destinationPitch) {
      std::memcpy(to, from, bytes);
    }
  } else {
    for (int32_t r = 0; r < s->rows; ++r, from += s->sourcePitch, to += s->destinationPitch) {
      for (int32_t i = 0; i < chunks; ++i) {
        if constexpr (C == 8) {
          Store8(to + 8 * i, Load8(from + 8 * i));
        } else {
          Store16(to + 16 * i, Load16(from + 16 * i));
        }
      }
    }
  }
}

// --- Reverses ----------------------------------------------------------------

template <int B>
void Scalar_ReverseElements(RotateStrip* s) {
  const int32_t columns = s->columns;
  const uint8_t* from = s->source;
  uint8_t* to = s->destination;
  for (int32_t r = 0; r < s->rows; ++r, from += s->sourcePitch, to += s->destinationPitch) {
    for (int32_t j = 0; j < columns; ++j) std::memcpy(to + j * B, from + (columns - 1 - j) * B, B);
  }
}

// Destination chunk j = source chunk (count - 1 - j), its bytes reordered by
// the shuffle table (destination byte i = source byte table[i]).
template <int C>
void VU_ReverseChunks(RotateStrip* s) {
  const int32_t count = s->columns * s->elementBytes / C;
  const uint8_t* from = s->source;
  uint8_t* to = s->destination;
  const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(s->shuffle));
  if constexpr (C == 32) {
    // A 32-byte chunk: each half picks its bytes from whichever source half
    // the table names.
    const __m128i low = table, high = _mm_load_si128(reinterpret_cast<const __m128i*>(s->shuffle + 16));
    const __m128i sixteen = _mm_set1_epi8(16), fifteen = _mm_set1_epi8(15);
    const __m128i lowFromHigh = _mm_cmpeq_epi8(_mm_and_si128(low, sixteen), sixteen);
    const __m128i highFromHigh = _mm_cmpeq_epi8(_mm_and_si128(high, sixteen), sixteen);
    const __m128i lowIndex = _mm_and_si128(low, fifteen), highIndex = _mm_and_si128(high, fifteen);
    for (int32_t r = 0; r < s->rows; ++r, from += s->sourcePitch, to += s->destinationPitch) {
      for (int32_t j = 0; j < count; ++j) {
        const uint8_t* chunk = from + 32 * (count - 1 - j);
        const __m128i a = Load16(chunk), b = Load16(chunk + 16);
        Store16(to + 32 * j, _mm_blendv_epi8(_mm_shuffle_epi8(a, lowIndex), _mm_shuffle_epi8(b, lowIndex), lowFromHigh));
        Store16(to + 32 * j + 16,
                _mm_blendv_epi8(_mm_shuffle_epi8(a, highIndex), _mm_shuffle_epi8(b, highIndex), highFromHigh));
      }
    }
  } else {
    for (int32_t r = 0; r < s->rows; ++r, from += s->sourcePitch, to += s->destinationPitch) {
      for (int32_t j = 0; j < count; ++j) {
        const uint8_t* chunk = from + C * (count - 1 - j);
        if constexpr (C == 8) {
          Store8(to + 8 * j, _mm_shuffle_epi8(Load8(chunk), table));
        } else {
          Store16(to + 16 * j, _mm_shuffle_epi8(Load16(chunk), table));
        }
      }
    }
  }
}

// --- Transposes --------------------------------------------------------------

// Destination column c is source row c, read left to right.
template <int B>
void Scalar_TransposeElements(RotateStrip* s) {
  for (int32_t c = 0; c < s->columns; ++c) {
    const uint8_t* row = s->source + int64_t(c) * s->sourcePitch;
    uint8_t* to = s->destination + int64_t(c) * B;
    for (int32_t r = 0; r < s->rows; ++r, to += s->destinationPitch) std::memcpy(to, row + r * B, B);
  }
}

// One 8 x 8 block of bytes: rows at from + i x sp, written to rows at
// to + i x dp.
void TransposeBlock8x8Bytes(const uint8_t* from, int64_t sp, uint8_t* to, int64_t dp) {
  // Named registers throughout: arrays here end up on the stack.
  const __m128i t0 = _mm_unpacklo_epi8(Load8(from), Load8(from + sp));
  const __m128i t1 = _mm_unpacklo_epi8(Load8(from + 2 * sp), Load8(from + 3 * sp));
  const __m128i t2 = _mm_unpacklo_epi8(Load8(from + 4 * sp), Load8(from + 5 * sp));
  const __m128i t3 = _mm_unpacklo_epi8(Load8(from + 6 * sp), Load8(from + 7 * sp));
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i v0 = _mm_unpacklo_epi32(u0, u2), v1 = _mm_unpackhi_epi32(u0, u2);
  const __m128i v2 = _mm_unpacklo_epi32(u1, u3), v3 = _mm_unpackhi_epi32(u1, u3);
  Store8(to, v0);
  Store8High(to + dp, v0);
  Store8(to + 2 * dp, v1);
  Store8High(to + 3 * dp, v1);
  Store8(to + 4 * dp, v2);
  Store8High(to + 5 * dp, v2);
  Store8(to + 6 * dp, v3);
  Store8High(to + 7 * dp, v3);
}

void TransposeBlock8x8Words(const uint8_t* from, int64_t sp, uint8_t* to, int64_t dp) {
  const __m128i a0 = Load16(from), a1 = Load16(from + sp), a2 = Load16(from + 2 * sp), a3 = Load16(from + 3 * sp);
  const __m128i a4 = Load16(from + 4 * sp), a5 = Load16(from + 5 * sp), a6 = Load16(from + 6 * sp);
  const __m128i a7 = Load16(from + 7 * sp);
  const __m128i t0 = _mm_unpacklo_epi16(a0, a1), t1 = _mm_unpackhi_epi16(a0, a1);
  const __m128i t2 = _mm_unpacklo_epi16(a2, a3), t3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i t4 = _mm_unpacklo_epi16(a4, a5), t5 = _mm_unpackhi_epi16(a4, a5);
  const __m128i t6 = _mm_unpacklo_epi16(a6, a7), t7 = _mm_unpackhi_epi16(a6, a7);
  // Rows 0-3 and 4-7 of columns (0, 1), (2, 3), (4, 5), (6, 7).
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i w0 = _mm_unpacklo_epi32(t4, t6), w1 = _mm_unpackhi_epi32(t4, t6);
  const __m128i w2 = _mm_unpacklo_epi32(t5, t7), w3 = _mm_unpackhi_epi32(t5, t7);
  Store16(to, _mm_unpacklo_epi64(u0, w0));
  Store16(to + dp, _mm_unpackhi_epi64(u0, w0));
  Store16(to + 2 * dp, _mm_unpacklo_epi64(u1, w1));
  Store16(to + 3 * dp, _mm_unpackhi_epi64(u1, w1));
  Store16(to + 4 * dp, _mm_unpacklo_epi64(u2, w2));
  Store16(to + 5 * dp, _mm_unpackhi_epi64(u2, w2));
  Store16(to + 6 * dp, _mm_unpacklo_epi64(u3, w3));
  Store16(to + 7 * dp, _mm_unpackhi_epi64(u3, w3));
}

#if TARNIX_KERNEL_BUILD != TARNIX_BUILD_AVX2
// The blocks of 4-byte elements where no 256-bit registers are there.
void TransposeBlock4x4Dwords(const uint8_t* from, int64_t sp, uint8_t* to, int64_t dp) {
  const __m128i a0 = Load16(from), a1 = Load16(from + sp), a2 = Load16(from + 2 * sp), a3 = Load16(from + 3 * sp);
  const __m128i t0 = _mm_unpacklo_epi32(a0, a1), t1 = _mm_unpacklo_epi32(a2, a3);
  const __m128i t2 = _mm_unpackhi_epi32(a0, a1), t3 = _mm_unpackhi_epi32(a2, a3);
  Store16(to, _mm_unpacklo_epi64(t0, t1));
  Store16(to + dp, _mm_unpackhi_epi64(t0, t1));
  Store16(to + 2 * dp, _mm_unpacklo_epi64(t2, t3));
  Store16(to + 3 * dp, _mm_unpackhi_epi64(t2, t3));
}
#endif

#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
__m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

void TransposeBlock8x8Dwords(const uint8_t* from, int64_t sp, uint8_t* to, int64_t dp) {
  const __m256i a0 = Load32(from), a1 = Load32(from + sp), a2 = Load32(from + 2 * sp), a3 = Load32(from + 3 * sp);
  const __m256i a4 = Load32(from + 4 * sp), a5 = Load32(from + 5 * sp), a6 = Load32(from + 6 * sp);
  const __m256i a7 = Load32(from + 7 * sp);
  const __m256i t0 = _mm256_unpacklo_epi32(a0, a1), t1 = _mm256_unpackhi_epi32(a0, a1);
  const __m256i t2 = _mm256_unpacklo_epi32(a2, a3), t3 = _mm256_unpackhi_epi32(a2, a3);
  const __m256i t4 = _mm256_unpacklo_epi32(a4, a5), t5 = _mm256_unpackhi_epi32(a4, a5);
  const __m256i t6 = _mm256_unpacklo_epi32(a6, a7), t7 = _mm256_unpackhi_epi32(a6, a7);
  // Rows 0-3 (u) and 4-7 (w) of columns (0, 4), (1, 5), (2, 6), (3, 7).
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i w0 = _mm256_unpacklo_epi64(t4, t6), w1 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i w2 = _mm256_unpacklo_epi64(t5, t7), w3 = _mm256_unpackhi_epi64(t5, t7);
  Store32(to, _mm256_permute2x128_si256(u0, w0, 0x20));
  Store32(to + dp, _mm256_permute2x128_si256(u1, w1, 0x20));
  Store32(to + 2 * dp, _mm256_permute2x128_si256(u2, w2, 0x20));
  Store32(to + 3 * dp, _mm256_permute2x128_si256(u3, w3, 0x20));
  Store32(to + 4 * dp, _mm256_permute2x128_si256(u0, w0, 0x31));
  Store32(to + 5 * dp, _mm256_permute2x128_si256(u1, w1, 0x31));
  Store32(to + 6 * dp, _mm256_permute2x128_si256(u2, w2, 0x31));
  Store32(to + 7 * dp, _mm256_permute2x128_si256(u3, w3, 0x31));
}
#endif

template <int B, int N>
void TransposeBlock(const uint8_t* from, int64_t sp, uint8_t* to, int64_t dp) {
  if constexpr (B == 1) {
    TransposeBlock8x8Bytes(from, sp, to, dp);
  } else if constexpr (B == 2) {
    TransposeBlock8x8Words(from, sp, to, dp);
  } else if constexpr (N == 4) {
#if TARNIX_KERNEL_BUILD != TARNIX_BUILD_AVX2
    TransposeBlock4x4Dwords(from, sp, to, dp);
#endif
  } else {
#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
    TransposeBlock8x8Dwords(from, sp, to, dp);
#endif
  }
}

// Bands of N source rows (N destination columns), each walked in blocks of
// N source columns (N destination rows). Two bands go along together where
// the strip has them, so that each destination row takes 2 x N elements in
// a row per pass.
template <int B>
void VU_TransposeBlocks(RotateStrip* s) {
  constexpr int32_t n = (B == 4 && !kWideVectors) ? 4 : 8;
  const int64_t sp = s->sourcePitch, dp = s->destinationPitch;
  for (int32_t c = 0; c < s->columns;) {
    const int32_t bands = c + 2 * n <= s->columns ? 2 : 1;
    const uint8_t* band = s->source + int64_t(c) * sp;
    uint8_t* to = s->destination + int64_t(c) * B;
    for (int32_t r = 0; r < s->rows; r += n) {
      for (int32_t k = 0; k < bands; ++k) {
        TransposeBlock<B, n>(band + int64_t(k * n) * sp + int64_t(r) * B, sp, to + int64_t(k * n) * B + int64_t(r) * dp,
                             dp);
      }
    }
    c += bands * n;
  }
}

void RefuseStrip(RotateStrip* s) { s->call->result = kKernelCannotHandle; }

int32_t Log2Bytes(int32_t b) { return b == 1 ? 0 : b == 2 ? 1 : b == 4 ? 2 : -1; }

}  // namespace

void RotateCopyStrip(RotateStrip* s) {
  const int32_t log = Log2Bytes(s->elementBytes);
  if (log < 0) return RefuseStrip(s);
  switch (log + s->level) {
    case 0: return Scalar_CopyElements<1>(s);
    case 1: return Scalar_CopyElements<2>(s);
    case 2: return Scalar_CopyElements<4>(s);
    case 3: return VU_CopyChunks<8>(s);
    case 4: return VU_CopyChunks<16>(s);
    default: return VU_CopyChunks<32>(s);
  }
}

void RotateReverseStrip(RotateStrip* s) {
  const int32_t b = s->elementBytes, log = Log2Bytes(b);
  if (log < 0) return RefuseStrip(s);
  int32_t chunk = 0;
  if ((s->call->flags & kKernelCallSSSE3) != 0) {
    const int32_t most = (kWideVectors ? 5 : 4) - log;
    const int32_t e = s->level < most ? s->level : most;
    const int32_t n = 1 << e;
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t t = 0; t < b; ++t) s->shuffle[j * b + t] = uint8_t((n - 1 - j) * b + t);
    }
    chunk = b * n;
  }
  switch (chunk) {
    case 8: return VU_ReverseChunks<8>(s);
    case 16: return VU_ReverseChunks<16>(s);
    case 32: return VU_ReverseChunks<32>(s);
    default: break;
  }
  switch (b) {
    case 1: return Scalar_ReverseElements<1>(s);
    case 2: return Scalar_ReverseElements<2>(s);
    default: return Scalar_ReverseElements<4>(s);
  }
}

void RotateTransposeStrip(RotateStrip* s) {
  const int32_t b = s->elementBytes;
  if (Log2Bytes(b) < 0) return RefuseStrip(s);
  const int32_t blockLevel = (b == 4 && !kWideVectors) ? 2 : 3;
  const bool blocks = s->level >= blockLevel;
  switch (b) {
    case 1: return blocks ? VU_TransposeBlocks<1>(s) : Scalar_TransposeElements<1>(s);
    case 2: return blocks ? VU_TransposeBlocks<2>(s) : Scalar_TransposeElements<2>(s);
    default: return blocks ? VU_TransposeBlocks<4>(s) : Scalar_TransposeElements<4>(s);
  }
}

void VU_Identity8_Rotate(MDConverterKernelCall* call) {
  call->result = kKernelConverted;
  RotateEntryPlan plan;
  PlanRotateEntry(*call, &plan);
  const bool ssse3 = (call->flags & kKernelCallSSSE3) != 0;
  alignas(32) uint8_t work[64] = {};
  for (int32_t i = 0; i < plan.count; ++i) {
    RotateStrip strips[4];
    const int32_t count = CutRotatePlane(plan.planes[i], TARNIX_KERNEL_BUILD, ssse3, strips);
    for (int32_t k = 0; k < count; ++k) {
      RotateStrip& s = strips[k];
      s.shuffle = work;
      s.secondWork = work + 32;
      s.call = call;
      switch (plan.planes[i].family) {
        case kRotateCopy: RotateCopyStrip(&s); break;
        case kRotateReverse: RotateReverseStrip(&s); break;
        default: RotateTransposeStrip(&s); break;
      }
    }
  }
  if (plan.result != kKernelConverted) call->result = plan.result;
}

}  // namespace UMDCONVERTERROTATE::KERNEL_NS
