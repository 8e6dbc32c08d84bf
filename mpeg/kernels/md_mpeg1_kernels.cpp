// The MPEG-1 slice kernels, compiled once per vector build: 28 kernels (I
// pictures with and without the content map, P pictures and B pictures,
// each plain and in the six output variants) behind their entry stubs, the
// struct-size report, and the fixed-point inverse transform every kernel
// inlines.
//
// Two guards go beyond what the bitstream promises:
// - The slice data is read through a bounded window: a load that would reach
//   past the readable bytes is assembled from the bytes that are there, with
//   zeros behind them, and a position past the data's end stops the slice
//   with an error result. No load touches memory behind the reader's buffer.
// - A motion vector is used only when the whole area it reads, luma and
//   chroma, lies inside the reference planes (with the one line and one
//   sample of margin the picture buffers carry). A vector pointing left of
//   the first column or below the last row drops its direction instead of
//   reading in front of or behind the planes.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "base/system/kernel_builds.h"
#include "codec/bit_source.h"
#include "mpeg/kernels/md_mpeg1_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UMDMPEG1::KERNEL_NS {
namespace {

#include "mpeg/kernels/md_slice_kernel_common.inc"
#include "mpeg/kernels/md_post_output_common.inc"

// ---- Inverse quantisation ---------------------------------------------------

// An even magnitude becomes the next smaller odd one, then at most 2047;
// the sign goes on last, so the most negative value is -2047.
int32_t Oddified(int32_t magnitude, bool negative) {
  if (magnitude != 0) magnitude = (magnitude - 1) | 1;
  if (magnitude > 2047) magnitude = 2047;
  return negative ? -magnitude : magnitude;
}

// Intra AC: |level| x scale x W >> 4.
int32_t IntraValue(int32_t level, int32_t scale, int32_t weight) {
  const int32_t magnitude = level < 0 ? -level : level;
  return Oddified((magnitude * scale * weight) >> 4, level < 0);
}

// Non-intra: (2 |level| + 1) x scale x W >> 5, also for a level of 0.
int32_t NonIntraValue(int32_t level, int32_t scale, int32_t weight) {
  const int32_t magnitude = level < 0 ? -level : level;
  return Oddified(((2 * magnitude + 1) * scale * weight) >> 5, level < 0);
}

// ---- Coefficient codes -------------------------------------------------------

enum class ECode { kCoefficient, kEnd, kInvalid };

// The next run and level of a block through table; first: the block's first
// non-intra code, where "1s" is a level of 1 and not an end of block.
ECode NextCoefficient(CSliceBits& bits, const uint16_t* table, bool first, int32_t& run, int32_t& level) {
  const uint32_t w = bits.Peek32();
  if (first && (w & 0x80000000u) != 0) {
    run = 0;
    level = (w & 0x40000000u) != 0 ? -1 : 1;
    bits.pos += 2;
    return ECode::kCoefficient;
  }
  const uint16_t e = table[CoefficientIndex(w)];
  if (e < kMDCoefficientEscape) {
    const int32_t length = e >> 11;
    run = e & 31;
    level = (e >> 5) & 63;
    if (((w << length) & 0x80000000u) != 0) level = -level;
    bits.pos += length + 1;
    return ECode::kCoefficient;
  }
  switch (e) {
    case kMDCoefficientEscape: {
      // 6-bit escape, 6-bit run, a signed level byte; a byte of 0 or 0x80
      // says a second byte carries the level.
      run = int32_t((w >> 20) & 63u);
      const int32_t b = int8_t(uint8_t(w >> 12));
      if ((b & 0x7F) != 0) {
        level = b;
        bits.pos += 20;
      } else {
        // 28 bits are more than one window holds: the second byte is
        // peeked on its own.
        bits.pos += 20;
        const int32_t second = int32_t(bits.Peek32() >> 24);
        level = b == 0 ? second : second - 256;
        bits.pos += 8;
      }
      return ECode::kCoefficient;
    }
    case kMDCoefficientOne:
      run = 0;
      level = (w & 0x20000000u) != 0 ? -1 : 1;
      bits.pos += 3;
      return ECode::kCoefficient;
    case kMDCoefficientEOB2:
      bits.pos += 2;
      return ECode::kEnd;
    case kMDCoefficientEOB4:
      bits.pos += 4;
      return ECode::kEnd;
    default:
      return ECode::kInvalid;
  }
}

// One intra block into block: DC through its size and differential against
// the component's predictor, AC through table; false on an invalid code or
// a run past the last position.
bool DecodeIntraBlock(CSliceBits& bits, const MDSliceBlitterConstants& k, const uint16_t* table,
                      const uint8_t* scan, const uint8_t* weights, int32_t component, int32_t* predictor,
                      int32_t dcShift, int32_t scale, int16_t* block) {
  ClearBlock(block);
  const MDDCSizeTable& dc = k.mDCSizeTables[component];
  const uint32_t w = bits.Peek32();
  int32_t size = dc.sizes[w >> 29];
  if (size < 9) {
    bits.pos += dc.lengths[size];
  } else {
    // Long codes: the leading ones within the window say the size.
    const int32_t width = int32_t(dc.width);
    int32_t n = __builtin_clz(~w | (1u << (31 - width)));
    if (n > width) n = width;
    size = n + (width & 1) + 1;
    bits.pos += n == width ? n : n + 1;
  }
  int32_t difference = 0;
  if (size != 0) {
    const uint32_t d = bits.Peek32() >> (32 - size);
    bits.pos += size;
    difference = (d >> (size - 1)) != 0 ? int32_t(d) : int32_t(d) - ((1 << size) - 1);
  }
  *predictor += difference;
  block[0] = int16_t(int16_t(uint32_t(*predictor) << dcShift) + 1024);
  int32_t c = 0;
  for (;;) {
    int32_t run = 0, level = 0;
    const ECode code = NextCoefficient(bits, table, false, run, level);
    if (code == ECode::kEnd) return true;
    if (code == ECode::kInvalid) return false;
    c += run + 1;
    if (c > 63) return false;
    block[scan[c]] = int16_t(IntraValue(level, scale, weights[c]));
  }
}

// One coded non-intra block into block, through the first table whatever
// the picture says; false on an invalid code or a run past the last
// position.
bool DecodeNonIntraBlock(CSliceBits& bits, const uint16_t* table, const uint8_t* scan, const uint8_t* weights,
                         int32_t scale, int16_t* block) {
  ClearBlock(block);
  int32_t c = -1;
  for (;;) {
    int32_t run = 0, level = 0;
    const ECode code = NextCoefficient(bits, table, c < 0, run, level);
    if (code == ECode::kEnd) return true;
    if (code == ECode::kInvalid) return false;
    c += run + 1;
    if (c > 63) return false;
    block[scan[c]] = int16_t(NonIntraValue(level, scale, weights[c]));
  }
}

// ---- Motion vectors ---------------------------------------------------------

// One vector component: the motion_code and its residual added to the
// predictor, wrapped into the f_code range. r: f_code - 1; full: a
// full-sample component (the predictor holds it doubled). False for a code
// without an entry.
bool DecodeComponent(CSliceBits& bits, const MDSliceBlitterConstants& k, int32_t r, bool full, int32_t& pmv) {
  const uint32_t w = bits.Peek32();
  int32_t delta = 0;
  if ((w & 0x80000000u) != 0) {
    bits.pos += 1;
  } else {
    const uint8_t v = k.mMotionCodes[(w >> 21) & 1023u];
    if (v == kMDMotionInvalid) return false;
    bits.pos += k.mMotionCodeLengths[v];
    const int32_t m = int32_t(v) - 16;
    if (m == 0 || r == 0) {
      delta = m * (1 << r);
    } else {
      const int32_t residual = int32_t(bits.Peek32() >> (32 - r));
      bits.pos += r;
      const int32_t magnitude = ((m < 0 ? -m : m) - 1) * (1 << r) + residual + 1;
      delta = m < 0 ? -magnitude : magnitude;
    }
  }
  const int32_t shift = full ? 1 : 0;
  const int32_t sum = (pmv >> shift) + delta;
  // The low 5 + r bits, sign-extended.
  const int32_t wrapped = int32_t(uint32_t(sum) << (27 - r)) >> (27 - r);
  pmv = wrapped * (1 << shift);
  return true;
}

// Halved toward zero: the 4:2:0 chroma vector of a luma component.
int32_t ChromaComponent(int32_t x) { return x < 0 ? (x + 1) >> 1 : x >> 1; }

// ---- Prediction ---------------------------------------------------------------

// Where one direction predicts a macroblock from, and how (mode bits: 2 a
// horizontal half sample, 1 a vertical one).
struct CDirection {
  bool used;
  const uint8_t* even[3];  // Y, Cb, Cr at the macroblock's reference area
  const uint8_t* odd[3];
  int32_t mode[2];  // luma, chroma
};

// Eight rows of one block from a reference area into prediction (added).
// Even rows come from even, odd rows from odd, two strides apart each; the
// vertical neighbour is one stride below. A row reads 8 samples, 9 for a
// horizontal half sample. The one-dimensional halves are the byte average,
// which rounds half up; the two-dimensional one is summed in 16 bits.
__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

void AddPrediction(int16_t* prediction, const uint8_t* even, const uint8_t* odd, intptr_t stride, int32_t mode) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = 0; y < 8; ++y) {
    const uint8_t* r = ((y & 1) != 0 ? odd : even) + intptr_t(y >> 1) * 2 * stride;
    __m128i row;
    switch (mode) {
      case 0:
        row = _mm_unpacklo_epi8(Load8(r), zero);
        break;
      case 2:
        row = _mm_unpacklo_epi8(_mm_avg_epu8(Load8(r), Load8(r + 1)), zero);
        break;
      case 1:
        row = _mm_unpacklo_epi8(_mm_avg_epu8(Load8(r), Load8(r + stride)), zero);
        break;
      default: {
        const __m128i a = _mm_add_epi16(_mm_unpacklo_epi8(Load8(r), zero), _mm_unpacklo_epi8(Load8(r + 1), zero));
        const __m128i b = _mm_add_epi16(_mm_unpacklo_epi8(Load8(r + stride), zero),
                                        _mm_unpacklo_epi8(Load8(r + stride + 1), zero));
        row = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(2)), 2);
        break;
      }
    }
    __m128i* out = reinterpret_cast<__m128i*>(prediction + 8 * y);
    _mm_store_si128(out, _mm_add_epi16(_mm_load_si128(out), row));
  }
}

// ---- Kernels ---------------------------------------------------------------

// Slot: 0 I with a content map, 1 I, 2 P, 3 B. Variant: the output variant.
template <int Slot, int Variant>
uint32_t SliceKernel(const MDSliceContext& context, CBitSource& reader, MDSliceBlitterUnit& job) {
  const uint32_t flags = context.mPictureFlags;
  const int32_t rows = context.mMBHeight;
  if (job.mSliceRow > rows || job.mSliceRow < 1) return kMDSliceNoMacroblock;
  // Only MPEG-1 pictures reach this unit: frames in 4:2:0. Anything else
  // would be placed with the wrong geometry, so it decodes nothing.
  if ((flags & kMDFlagFramePicture) == 0 || (flags & kMDFlag420) == 0) return kMDSliceNoMacroblock;

  float* postWeights = reinterpret_cast<float*>(job.mBlockBuffer + kMDBlendWeights);
  for (int32_t i = 0; i < 4; ++i) postWeights[i] = context.mBlendWeight;

  CSliceBits bits{reader.data, reader.bitOffset, reader.bitCount, reader.bitCount >> 3};
  // A slice that starts past its data's end decodes nothing.
  if (bits.data == nullptr || bits.PastEnd()) return kMDSliceNoMacroblock;

  const MDSliceBlitterConstants& k = *context.mConstants;
  const CTransform transform = TransformConstants(k);
  int16_t* block = reinterpret_cast<int16_t*>(job.mBlockBuffer + kMDCoefficientBlock);
  int16_t* prediction = reinterpret_cast<int16_t*>(job.mBlockBuffer + kMDPredictionBlock);
  const int32_t mbWidth = context.mMBWidth;
  const int32_t mbCount = job.mAddressLimit < context.mMBCount ? job.mAddressLimit : context.mMBCount;
  const uint16_t* intraTable = k.mCoefficientTables[(flags & kMDFlagIntraVLC) != 0 ? 1 : 0];
  const uint16_t* nonIntraTable = k.mCoefficientTables[0];
  const uint8_t* scan = k.mScans + ((flags & kMDFlagAlternateScan) != 0 ? 64 : 0);
  const uint8_t* scales = k.mQuantiserScales + ((flags & kMDFlagQScaleType) != 0 ? 32 : 0);
  const int32_t dcShift = int32_t(flags & 3);
  const MDMacroblockTypeTable& types = *context.mMacroblockTypeTable;
  const int32_t typeShift = 32 - int32_t(types.width);
  const uint16_t* layout = context.mBlockLayout->frameDCT;
  const intptr_t lumaPitch = context.mTargets.mDestLumaPitch;
  const intptr_t chromaPitch = context.mTargets.mDestChromaPitch;
  const uint32_t fCodes = context.mFCodeNibbles;
  const uint32_t fullPel = context.mFullPelMask;
  int32_t* decoded = const_cast<int32_t*>(&context.mMacroblocksDecoded);
  // The last reference offsets whose whole read area (17 lines of 17
  // samples, 9 of 9 in chroma) lies inside the planes and their margin.
  const int64_t lumaLimit = int64_t(lumaPitch) * (16 * int64_t(rows) - 15) - 16;
  const int64_t chromaLimit = int64_t(chromaPitch) * (8 * int64_t(rows) - 7) - 8;

  // The direct output: B macroblocks are reconstructed into the scratch
  // macroblock, the only source of their output.
  constexpr bool kOutput = Variant != 0;
  constexpr bool kScratch = kOutput && Slot == 3;
  const CPostWindow window = kOutput ? MakePostWindow<Variant>(context, true, false, rows, true) : CPostWindow{};
  uint8_t* const scratch = job.mBlockBuffer + kMDScratchMacroblock;
  const __m128 combWeight = _mm_loadu_ps(postWeights);

  int64_t a = kMDSliceNoMacroblock;  // the expected address: the macroblock being decoded
  int64_t h = int64_t(job.mSliceRow - 1) * mbWidth - 1;  // the last decoded address
  int64_t nextAfterIntra = kMDSliceNoMacroblock;
  int64_t rowStart = 0;
  int64_t row = 0;
  int32_t dc[3] = {0, 0, 0};
  int32_t pmv[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  bool lastForward = false, lastBackward = false;  // the B kernel's remembered directions
  int32_t scale = job.mQuantiserScale;

  for (;;) {
    if (h < a) {
      if (bits.PastEnd()) return uint32_t(a);
      if ((bits.Peek32() >> 9) == 0) {
        reader.bitOffset = bits.pos;
        return uint32_t(a) | kMDSliceAtStartCode;
      }
      if (!ReadAddressIncrement(bits, k, h, mbCount)) return uint32_t(a);
      if (h >= mbCount) return uint32_t(a);
      if (a == kMDSliceNoMacroblock) {
        a = h;
        job.mFirstAddress = int32_t(h);
      }
    }
    if (a >= rowStart + mbWidth || a < rowStart) {
      row = a / mbWidth;
      rowStart = row * mbWidth;
    }
    const intptr_t column = intptr_t(a - rowStart);
    const intptr_t lumaOffset = (intptr_t(row) * lumaPitch << 4) + column * 16;
    const intptr_t chromaOffset = (intptr_t(row) * chromaPitch << 3) + (column << 3);
    const CPostPlace place = kOutput ? PostPlace<Variant>(window, column, row) : CPostPlace{};
    CInterlaceSigns signs{0, _mm_setzero_si128()};
    const bool measure = Variant == 5 && place.y != nullptr;

    bool intra = false;
    bool forward = false;
    bool backward = false;
    uint32_t pattern = 0;
    if (a < h) {
      // A skipped macroblock: I pictures have none.
      if (Slot < 2) return uint32_t(a);
      if (Slot == 2) {
        pmv[0] = pmv[1] = pmv[2] = pmv[3] = 0;
        forward = true;
      } else {
        if (a == nextAfterIntra) return uint32_t(a);
        forward = lastForward;
        backward = lastBackward;
      }
    } else {
      const uint16_t entry = types.entries[bits.Peek32() >> typeShift];
      if (entry == kMDInvalidEntry) return uint32_t(a);
      bits.pos += entry >> 12;
      if ((entry & kMBQuant) != 0) {
        const uint32_t code = bits.Peek32() >> 27;
        bits.pos += 5;
        if (code == 0) return uint32_t(a);
        scale = scales[code];
        job.mQuantiserScale = scale;
      }
      intra = (entry & kMBIntra) != 0;
      if (Slot >= 2) {
        if (intra && (flags & kMDFlagConcealment) == 0) {
          for (int32_t g = 0; g < (Slot == 2 ? 4 : 8); ++g) pmv[g] = 0;
        }
        forward = (entry & kMBForward) != 0;
        backward = (entry & kMBBackward) != 0;
        // A direction's full-sample flag covers both its components; it is
        // taken from the horizontal group alone.
        if (forward) {
          for (int32_t g = 0; g < 2; ++g) {
            const int32_t r = int32_t(fCodes >> (4 * g) & 15u);
            if (!DecodeComponent(bits, k, r, (fullPel & 2u) != 0, pmv[g])) return uint32_t(a);
          }
        }
        if (backward) {
          for (int32_t g = 4; g < 6; ++g) {
            const int32_t r = int32_t(fCodes >> (4 * g) & 15u);
            if (!DecodeComponent(bits, k, r, (fullPel >> 16 & 2u) != 0, pmv[g])) return uint32_t(a);
          }
        }
        if (intra) {
          pattern = 63;
        } else if ((entry & kMBPattern) != 0) {
          const uint8_t v = k.mCodedBlockPatternCodes[bits.Peek32() >> 23];
          if (v == kMDPatternInvalid) return uint32_t(a);
          bits.pos += k.mCodedBlockPatternLengths[v];
          pattern = v;
        }
        if (Slot == 2) {
          if (!intra && !forward) pmv[0] = pmv[1] = pmv[2] = pmv[3] = 0;
          forward = !intra;
          backward = false;
        } else {
          if (intra) forward = backward = false;
          lastForward = forward;
          lastBackward = backward;
        }
      } else {
        if (!intra) return uint32_t(a);
        pattern = 63;
      }
    }
    // Every non-intra macroblock resets the DC predictors; an intra one does
    // unless it follows an intra macroblock directly.
    if (!intra || a != nextAfterIntra) dc[0] = dc[1] = dc[2] = 0;
    if (intra) nextAfterIntra = a + 1;
    __atomic_fetch_add(decoded, 1, __ATOMIC_RELAXED);

    // Macroblock setup of the prediction: each direction's reference areas,
    // dropped when any of them would read outside the planes.
    CDirection directions[2] = {};
    if (!intra) {
      for (int32_t d = 0; d < 2; ++d) {
        if (!(d == 0 ? forward : backward)) continue;
        uint8_t* const* planes = d == 0 ? context.mTargets.mForwardPlanes : context.mTargets.mBackwardPlanes;
        if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr || planes[3] == nullptr ||
            planes[4] == nullptr || planes[5] == nullptr) {
          continue;
        }
        const int32_t x = pmv[4 * d], y = pmv[4 * d + 1];
        const int32_t cx = ChromaComponent(x), cy = ChromaComponent(y);
        const int64_t luma = int64_t(lumaOffset) + int64_t(y >> 1) * lumaPitch + (x >> 1);
        const int64_t chroma = int64_t(chromaOffset) + int64_t(cy >> 1) * chromaPitch + (cx >> 1);
        if (luma < 0 || luma > lumaLimit || chroma < 0 || chroma > chromaLimit) continue;
        CDirection& dir = directions[d];
        dir.used = true;
        for (int32_t c = 0; c < 3; ++c) {
          const intptr_t offset = intptr_t(c == 0 ? luma : chroma);
          dir.even[c] = planes[c] + offset;
          dir.odd[c] = planes[3 + c] + offset;
        }
        dir.mode[0] = (x & 1) << 1 | (y & 1);
        dir.mode[1] = (cx & 1) << 1 | (cy & 1);
      }
    }

    const uint8_t* matrix = context.mScanMatrices + (intra ? 0 : 128);
    intptr_t offset = lumaOffset;
    intptr_t pitch = lumaPitch;
    for (int32_t b = 0; b < 6; ++b) {
      const uint16_t le = layout[b];
      if ((le & 0x200u) != 0) {
        matrix += 64;
        offset = chromaOffset;
        pitch = chromaPitch;
      }
      const int32_t component = le & 3;
      if (component > 2) return uint32_t(a + 1);
      const intptr_t blockOffset = ((le & 4u) != 0 ? 8 : 0) + intptr_t((le >> 3) & 31u) * pitch;
      ClearBlock(prediction);
      int32_t sources = 0;
      for (const CDirection& dir : directions) {
        if (!dir.used) continue;
        AddPrediction(prediction, dir.even[component] + blockOffset, dir.odd[component] + blockOffset, pitch,
                      dir.mode[component == 0 ? 0 : 1]);
        ++sources;
      }
      if (sources == 2) {
        // The mean of the two directions, halves rounded up (the 16-bit
        // average with zero).
        __m128i* rows = reinterpret_cast<__m128i*>(prediction);
        for (int32_t i = 0; i < 8; ++i) rows[i] = _mm_avg_epu16(_mm_load_si128(rows + i), _mm_setzero_si128());
      }
      const bool coded = (pattern & (32u >> b)) != 0;
      if (!coded) {
        ClearBlock(block);
        if (measure && !intra) {
          // A block of prediction alone: its rows before the clamp.
          const __m128i* p = reinterpret_cast<const __m128i*>(prediction);
          const __m128i r[8] = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
          signs.comb = _mm_or_si128(signs.comb, PostCombTest(r, combWeight));
        }
      } else if (intra) {
        if (!DecodeIntraBlock(bits, k, intraTable, scan, matrix, component, &dc[component], dcShift, scale, block)) {
          return uint32_t(a + 1);
        }
        if (measure) signs.activity = std::max(signs.activity, PostBlockActivity(block));
        Transform(block, transform);
      } else {
        if (!DecodeNonIntraBlock(bits, nonIntraTable, scan, matrix, scale, block)) return uint32_t(a + 1);
        if (measure) signs.activity = std::max(signs.activity, PostBlockActivity(block));
        Transform(block, transform);
      }
      if (kScratch) {
        const intptr_t scratchOffset = 576 * component + ((le & 4u) != 0 ? 8 : 0) + intptr_t((le >> 3) & 31u) * 16;
        Store(block, prediction, scratch + scratchOffset, 16);
      } else {
        Store(block, prediction, context.mTargets.mDestPlanes[component] + offset + blockOffset, pitch);
      }
    }
    if (Slot == 0 && job.mContentMap != nullptr) {
      __atomic_fetch_or(job.mContentMap + (a >> 3), uint8_t(0x80u >> (a & 7)), __ATOMIC_RELAXED);
    }
    if (kOutput && place.y != nullptr) {
      CPostSource source;
      if (kScratch) {
        source = {scratch, scratch + 576, scratch + 1152, 16, 16, false, row == 0};
      } else {
        source = {context.mTargets.mDestPlanes[0] + lumaOffset, context.mTargets.mDestPlanes[1] + chromaOffset,
                  context.mTargets.mDestPlanes[2] + chromaOffset, lumaPitch, chromaPitch, true, row == 0};
      }
      const bool blend =
          Variant == 5 && PostBlendDecision(signs, true, (layout[6] & 0x1000u) != 0, context.mMotionThreshold);
      PostOutput<Variant>(window, place, source, blend);
    }
    a += 1;
  }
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
bool CheckDequantise(const MDBlockCheckInput* in, int16_t* block) {
  ClearBlock(block);
  int32_t c = -1;
  if (in->intra != 0) {
    block[0] = int16_t(in->dc);
    c = 0;
  }
  for (int32_t i = 0; i < in->count; ++i) {
    c += in->runs[i] + 1;
    if (c > 63) return false;
    const int32_t value = in->intra != 0 ? IntraValue(in->levels[i], in->quantiserScale, in->weights[c])
                                         : NonIntraValue(in->levels[i], in->quantiserScale, in->weights[c]);
    block[in->scan[c]] = int16_t(value);
  }
  return true;
}

}  // namespace

#define MD_VARIANT(K) &Entry<0, K>, &Entry<1, K>, &Entry<2, K>, &Entry<3, K>
extern const MDMPEG1Build kBuild = {
    {MD_VARIANT(0), MD_VARIANT(1), MD_VARIANT(2), MD_VARIANT(3), MD_VARIANT(4), MD_VARIANT(5), MD_VARIANT(6)},
    &StructReport,
    &CheckTransform,
    &CheckDequantise,
};
#undef MD_VARIANT

}  // namespace UMDMPEG1::KERNEL_NS
