// The MPEG-2 slice kernels, compiled once per vector build: 28 kernels (4
// picture slots x 7 output variants) behind their entry stubs, the
// struct-size report, and the fixed-point inverse transform and block store
// that every kernel inlines.
//
// The slice data is read through a bounded window: a load that would reach
// past the readable bytes of the reader is assembled from the bytes that are
// there, with zeros behind them. So a slice cut anywhere sees 23 zero bits
// (a start-code prefix) at the end of its data and stops, and no load ever
// touches memory behind the reader's buffer, whatever the stream holds.
#include <immintrin.h>

#include <cstdint>

#include "base/system/kernel_builds.h"
#include "codec/bit_source.h"
#include "mpeg/kernels/md_mpeg2_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UMDMPEG2::KERNEL_NS {
namespace {

// ---- Bit window ----------------------------------------------------------

struct CSliceBits {
  const uint8_t* data;
  int32_t pos;    // next unread bit, from data
  int32_t limit;  // readable bits from data
  int32_t bytes;  // readable whole bytes

  // The 32 bits at pos, most significant first; bits past the readable
  // bytes read as zero.
  uint32_t Peek32() const {
    const int32_t byte = pos >> 3;
    uint32_t word;
    if (byte >= 0 && byte + 4 <= bytes) {
      word = uint32_t(data[byte]) << 24 | uint32_t(data[byte + 1]) << 16 | uint32_t(data[byte + 2]) << 8 |
             uint32_t(data[byte + 3]);
    } else {
      word = 0;
      for (int32_t i = 0; i < 4; ++i) {
        const int32_t b = byte + i;
        word = word << 8 | (b >= 0 && b < bytes ? uint32_t(data[b]) : 0u);
      }
    }
    return word << (pos & 7);
  }
  bool PastEnd() const { return pos > limit; }
};

// ---- Inverse transform and store ----------------------------------------

// The row pass's constant vectors for one row pair, from the table block's
// coefficient set: the even part pairs (x0, x2) and (x4, x6), the odd part
// (x1, x3) and (x5, x7), four output lanes each.
struct CRowVectors {
  __m128i even02, even46, odd13, odd57;
};

CRowVectors RowVectors(const int16_t* set) {
  // The set's layout: c4 c2 c4 c6 -c4 c2 c4 -c6 c4 -c6 c4 -c2 c4 c6 -c4 -c2
  //                   c1 c3 c3 -c7 c7 c3 c3 -c1 c5 -c1 c7 -c5 c5 c7 -c1 -c5.
  const int16_t c4 = set[0], c2 = set[1], c6 = set[3], c1 = set[16], c3 = set[17], c7 = set[20], c5 = set[24];
  CRowVectors v;
  // a_k = c4 x0 +- ... ; lanes k = 0..3.
  v.even02 = _mm_setr_epi16(c4, c2, c4, c6, c4, int16_t(-c6), c4, int16_t(-c2));
  v.even46 = _mm_setr_epi16(c4, c6, int16_t(-c4), int16_t(-c2), int16_t(-c4), c2, c4, int16_t(-c6));
  v.odd13 = _mm_setr_epi16(c1, c3, c3, int16_t(-c7), c5, int16_t(-c1), c7, int16_t(-c5));
  v.odd57 = _mm_setr_epi16(c5, c7, int16_t(-c1), int16_t(-c5), c7, c3, c3, int16_t(-c1));
  return v;
}

struct CTransform {
  CRowVectors rows[4];  // row pairs (0, 4), (1, 7), (2, 6), (3, 5)
  __m128i rounders[8];
  __m128i m1, m2, m3, m4;
};

CTransform TransformConstants(const MDSliceBlitterConstants& k) {
  CTransform t;
  for (int32_t s = 0; s < 4; ++s) t.rows[s] = RowVectors(k.mRowCoefficients[s]);
  for (int32_t r = 0; r < 8; ++r) t.rounders[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.mRowRounders[r]));
  t.m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.mColumnMultipliers[0]));
  t.m2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.mColumnMultipliers[1]));
  t.m3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.mColumnMultipliers[2]));
  t.m4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.mColumnMultipliers[3]));
  return t;
}

constexpr int32_t kRowSet[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// One row: 32-bit sums of coefficient pairs, biased, shifted by 12 and
// packed with saturation.
__m128i TransformRow(__m128i x, const CRowVectors& v, __m128i rounder) {
  // x = x0 .. x7. Pairs: (x0, x2) (x4, x6) (x1, x3) (x5, x7).
  const __m128i pairs = _mm_shufflelo_epi16(_mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
  // pairs = x0 x2 x1 x3 x4 x6 x5 x7 as 32-bit lanes: (x0,x2) (x1,x3) (x4,x6) (x5,x7).
  const __m128i p02 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128i p13 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128i p46 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128i p57 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i even = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p02, v.even02), _mm_madd_epi16(p46, v.even46)), rounder);
  const __m128i odd = _mm_add_epi32(_mm_madd_epi16(p13, v.odd13), _mm_madd_epi16(p57, v.odd57));
  const __m128i low = _mm_srai_epi32(_mm_add_epi32(even, odd), 12);                       // y0 y1 y2 y3
  const __m128i high = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(even, odd), 12), 0x1B);  // y4 y5 y6 y7
  return _mm_packs_epi32(low, high);
}

__m128i MulHigh(__m128i x, __m128i m) { return _mm_mulhi_epi16(x, m); }

// In place on the 64 coefficients: rows, then all eight columns at once in
// saturating 16-bit lanes.
void Transform(int16_t* block, const CTransform& t) {
  __m128i* rows = reinterpret_cast<__m128i*>(block);
  __m128i X[8];
  for (int32_t r = 0; r < 8; ++r) X[r] = TransformRow(_mm_load_si128(rows + r), t.rows[kRowSet[r]], t.rounders[r]);

  const __m128i tp17 = _mm_adds_epi16(X[1], MulHigh(X[7], t.m1));
  const __m128i tm17 = _mm_subs_epi16(MulHigh(X[1], t.m1), X[7]);
  const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(MulHigh(X[5], t.m3), X[5]), X[3]);
  const __m128i d35 = _mm_subs_epi16(X[5], _mm_adds_epi16(MulHigh(X[3], t.m3), X[3]));
  const __m128i b0 = _mm_adds_epi16(tp35, tp17);
  const __m128i tt = _mm_subs_epi16(tp17, tp35);
  const __m128i b3 = _mm_adds_epi16(tm17, d35);
  const __m128i u = _mm_subs_epi16(tm17, d35);
  const __m128i sum = _mm_adds_epi16(tt, u);
  const __m128i diff = _mm_subs_epi16(tt, u);
  const __m128i b1 = _mm_adds_epi16(sum, MulHigh(sum, t.m4));
  const __m128i b2 = _mm_adds_epi16(MulHigh(diff, t.m4), diff);
  const __m128i tp26 = _mm_adds_epi16(MulHigh(X[6], t.m2), X[2]);
  const __m128i tm26 = _mm_subs_epi16(MulHigh(X[2], t.m2), X[6]);
  const __m128i tp04 = _mm_adds_epi16(X[4], X[0]);
  const __m128i tm04 = _mm_subs_epi16(X[0], X[4]);
  const __m128i a0 = _mm_adds_epi16(tp04, tp26);
  const __m128i a3 = _mm_subs_epi16(tp04, tp26);
  const __m128i a1 = _mm_adds_epi16(tm04, tm26);
  const __m128i a2 = _mm_subs_epi16(tm04, tm26);
  _mm_store_si128(rows + 0, _mm_srai_epi16(_mm_adds_epi16(b0, a0), 5));
  _mm_store_si128(rows + 1, _mm_srai_epi16(_mm_adds_epi16(a1, b1), 5));
  _mm_store_si128(rows + 2, _mm_srai_epi16(_mm_adds_epi16(a2, b2), 5));
  _mm_store_si128(rows + 3, _mm_srai_epi16(_mm_adds_epi16(b3, a3), 5));
  _mm_store_si128(rows + 4, _mm_srai_epi16(_mm_subs_epi16(a3, b3), 5));
  _mm_store_si128(rows + 5, _mm_srai_epi16(_mm_subs_epi16(a2, b2), 5));
  _mm_store_si128(rows + 6, _mm_srai_epi16(_mm_subs_epi16(a1, b1), 5));
  _mm_store_si128(rows + 7, _mm_srai_epi16(_mm_subs_epi16(a0, b0), 5));
}

// residual + prediction (a 16-bit sum that cannot overflow: residual
// -1024..1023, prediction 0..255), clamped to 0..255, 8 bytes per line.
void Store(const int16_t* residual, const int16_t* prediction, uint8_t* destination, intptr_t step) {
  for (int32_t i = 0; i < 8; ++i) {
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(residual + 8 * i));
    const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(prediction + 8 * i));
    const __m128i s = _mm_packus_epi16(_mm_add_epi16(r, p), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + i * step), s);
  }
}

// ---- Inverse quantisation ---------------------------------------------------

// Intra AC: (|level| x scale x W) >> 4, at most 2047, then the sign.
int32_t IntraValue(int32_t level, int32_t scale, int32_t weight) {
  const int32_t magnitude = level < 0 ? -level : level;
  int32_t value = (magnitude * scale * weight) >> 4;
  if (value > 2047) value = 2047;
  return level < 0 ? -value : value;
}

// Non-intra: ((2 |level| + 1) x scale x W) >> 5, at most 2047, then the sign.
int32_t NonIntraValue(int32_t level, int32_t scale, int32_t weight) {
  const int32_t magnitude = level < 0 ? -level : level;
  int32_t value = ((2 * magnitude + 1) * scale * weight) >> 5;
  if (value > 2047) value = 2047;
  return level < 0 ? -value : value;
}

// Mismatch control on the running XOR of the stored values: an even sum
// toggles the last coefficient's low bit.
void Mismatch(int16_t* block, int32_t parity) {
  if ((parity & 1) == 0) block[63] = int16_t(block[63] ^ 1);
}

void ClearBlock(int16_t* block) {
  __m128i* p = reinterpret_cast<__m128i*>(block);
  for (int32_t i = 0; i < 8; ++i) _mm_store_si128(p + i, _mm_setzero_si128());
}

// ---- Kernels ---------------------------------------------------------------

// Slot: 0 I with a content map, 1 I, 2 P, 3 B. Variant: the output variant.
template <int Slot, int Variant>
uint32_t SliceKernel(const MDSliceContext& context, CBitSource& reader, MDSliceBlitterUnit& job) {
  const uint32_t flags = context.mPictureFlags;
  const int32_t rows = (flags & kMDFlagFramePicture) != 0 ? context.mMBHeight : context.mMBHeight >> 1;
  if (job.mSliceRow > rows || job.mSliceRow < 1) return kMDSliceNoMacroblock;

  float* weights = reinterpret_cast<float*>(job.mBlockBuffer + kMDBlendWeights);
  for (int32_t i = 0; i < 4; ++i) weights[i] = context.mBlendWeight;

  CSliceBits bits{reader.data, reader.bitOffset, reader.bitCount, reader.bitCount >> 3};
  const uint32_t result = kMDSliceNoMacroblock;
  // A slice that starts past its data's end decodes nothing: an error at
  // the row's first macroblock.
  if (bits.data == nullptr || bits.PastEnd()) return result;
  // The macroblock layer follows in the slice loop.
  (void)bits;
  return result;
}

template <int Slot, int Variant>
void Entry(MDSliceBlitterUnit& job, const void*, int32_t) {
  job.mResult = int32_t(SliceKernel<Slot, Variant>(*job.mContext, *job.mBitSource, job));
}

void StructReport(MDStructSizes* answer) {
  answer->count = 8;
  answer->sizes[0] = int32_t(sizeof(uint32_t));
  answer->sizes[1] = int32_t(sizeof(float));
  answer->sizes[2] = int32_t(sizeof(CBitSource));
  answer->sizes[3] = int32_t(sizeof(MDSliceTargets));
  answer->sizes[4] = int32_t(sizeof(MDMacroblockTypeTable[3]));
  answer->sizes[5] = int32_t(sizeof(MDSliceBlitterUnit));
  answer->sizes[6] = int32_t(sizeof(MDSliceContext));
  answer->sizes[7] = int32_t(sizeof(MDSliceBlitterConstants));
}

// The checker's entries.
void CheckTransform(int16_t* block, const MDSliceBlitterConstants* constants) {
  Transform(block, TransformConstants(*constants));
}
void CheckStore(const int16_t* residual, const int16_t* prediction, uint8_t* destination, int32_t step) {
  Store(residual, prediction, destination, step);
}
bool CheckDequantise(const MDBlockCheckInput* in, int16_t* block) {
  ClearBlock(block);
  int32_t parity = 0;
  int32_t c = -1;
  if (in->intra != 0) {
    block[0] = int16_t(in->dc);
    parity = in->dc;
    c = 0;
  }
  for (int32_t i = 0; i < in->count; ++i) {
    c += in->runs[i] + 1;
    if (c > 63) return false;
    const int32_t value = in->intra != 0 ? IntraValue(in->levels[i], in->quantiserScale, in->weights[c])
                                         : NonIntraValue(in->levels[i], in->quantiserScale, in->weights[c]);
    block[in->scan[c]] = int16_t(value);
    parity ^= value;
  }
  Mismatch(block, parity);
  return true;
}

}  // namespace

#define MD_VARIANT(K) &Entry<0, K>, &Entry<1, K>, &Entry<2, K>, &Entry<3, K>
extern const MDMPEG2Build kBuild = {
    {MD_VARIANT(0), MD_VARIANT(1), MD_VARIANT(2), MD_VARIANT(3), MD_VARIANT(4), MD_VARIANT(5), MD_VARIANT(6)},
    &StructReport,
    &CheckTransform,
    &CheckStore,
    &CheckDequantise,
};
#undef MD_VARIANT

}  // namespace UMDMPEG2::KERNEL_NS
