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

#include <algorithm>
#include <cstdint>

#include "base/system/kernel_builds.h"
#include "codec/bit_source.h"
#include "mpeg/kernels/md_mpeg2_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UMDMPEG2::KERNEL_NS {
namespace {

#include "mpeg/kernels/md_slice_kernel_common.inc"
#include "mpeg/kernels/md_post_output_common.inc"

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

// ---- Kernels ---------------------------------------------------------------

// One vector component: motion_code, motion_residual and the wrap into the
// range of rSize (sign extension to 5 + rSize bits); false for a code
// without a valid entry.
bool MotionComponent(CSliceBits& bits, const MDSliceBlitterConstants& k, int32_t rSize, int32_t predictor,
                     int32_t* value) {
  const uint32_t w = bits.Peek32();
  int32_t delta = 0;
  if ((w & 0x80000000u) != 0) {
    bits.pos += 1;
  } else {
    const uint8_t v = k.mMotionCodes[(w >> 21) & 1023u];
    if (v == kMDMotionInvalid) return false;
    bits.pos += k.mMotionCodeLengths[v];
    const int32_t code = int32_t(v) - 16;
    if (rSize == 0 || code == 0) {
      delta = code;
    } else {
      const int32_t residual = int32_t(bits.Peek32() >> (32 - rSize));
      bits.pos += rSize;
      const int32_t magnitude = ((code < 0 ? -code : code) - 1) * (1 << rSize) + residual + 1;
      delta = code < 0 ? -magnitude : magnitude;
    }
  }
  const int32_t bitsInRange = 5 + rSize;
  *value = int32_t(uint32_t(predictor + delta) << (32 - bitsInRange)) >> (32 - bitsInRange);
  return true;
}

// dmvector: 0 -> 0, 10 -> +1, 11 -> -1.
int32_t DualPrimeComponent(CSliceBits& bits) {
  const uint32_t w = bits.Peek32();
  if ((w & 0x80000000u) == 0) {
    bits.pos += 1;
    return 0;
  }
  bits.pos += 2;
  return (w & 0x40000000u) != 0 ? -1 : 1;
}

// The motion-vector predictors of one slice: [direction][vector][component],
// and the field selects [direction][vector]. In frame pictures a field
// vector's vertical component is kept doubled, as a frame value.
struct CMotion {
  int32_t pmv[2][2][2];
  int32_t select[2][2];
  int32_t dmv[2];
};

// The vectors of one direction as the entry's layout calls for them.
bool ReadVectors(CSliceBits& bits, const MDSliceBlitterConstants& k, uint16_t entry, bool frame, int32_t s,
                 uint32_t fCodes, CMotion& m) {
  const int32_t rx = int32_t(fCodes >> (16 * s) & 15u);
  const int32_t ry = int32_t(fCodes >> (16 * s + 4) & 15u);
  const int32_t count = (entry & kMBTwoVectors) != 0 ? 2 : 1;
  const bool fieldFormat = (entry & kMBFieldFormat) != 0;
  const bool dual = (entry & kMBDualPrime) != 0;
  for (int32_t r = 0; r < count; ++r) {
    if ((entry & kMBFieldSelect) != 0) {
      m.select[s][r] = int32_t(bits.Peek32() >> 31);
      bits.pos += 1;
    }
    if (!MotionComponent(bits, k, rx, m.pmv[s][r][0], &m.pmv[s][r][0])) return false;
    if (dual) m.dmv[0] = DualPrimeComponent(bits);
    const bool halve = frame && fieldFormat;
    int32_t y = 0;
    if (!MotionComponent(bits, k, ry, halve ? m.pmv[s][r][1] >> 1 : m.pmv[s][r][1], &y)) return false;
    m.pmv[s][r][1] = halve ? y * 2 : y;
    if (dual) m.dmv[1] = DualPrimeComponent(bits);
  }
  if (count == 1) {
    m.pmv[s][1][0] = m.pmv[s][0][0];
    m.pmv[s][1][1] = m.pmv[s][0][1];
  }
  return true;
}

// ---- Prediction ----------------------------------------------------------

// One source of a prediction: where the macroblock's top-left sample is
// predicted from in luma and chroma, and the half-sample flags (bit 0
// vertical, bit 1 horizontal).
struct CSource {
  bool present;
  const uint8_t* y;
  const uint8_t* cb;
  const uint8_t* cr;
  int32_t lumaFlags, chromaFlags;
};

// [prediction][source]: prediction 0 forward, 1 backward or dual prime's
// opposite parity; source 0 the top-field or upper lines, 1 the others.
struct CPlan {
  CSource s[2][2];
  intptr_t lumaDistance, chromaDistance;  // to the sample below in the same frame or field
  intptr_t lumaPitch, chromaPitch;
};

struct CPlaneGeometry {
  intptr_t lumaPitch, chromaPitch;
  intptr_t lmax;
  bool halfX, halfY;  // chroma subsampled horizontally, vertically
};

int32_t HalveTowardZero(int32_t c) { return (c + (c < 0 ? 1 : 0)) >> 1; }

// A vector (x, y) in half samples from the reference set, field-line units
// when field is set; lumaLines and chromaLines move the source down (the
// lower half of a field macroblock).
CSource MakeSource(uint8_t* const* set, int32_t x, int32_t y, bool field, intptr_t posY, intptr_t posC,
                   const CPlaneGeometry& g, intptr_t lumaLines, intptr_t chromaLines) {
  CSource src{};
  const intptr_t lines = field ? intptr_t(y & ~1) : intptr_t(y >> 1);
  const intptr_t o = lines * g.lumaPitch + posY + (x >> 1) + lumaLines * g.lumaPitch;
  if (o < 0 || o > g.lmax || set[0] == nullptr) return src;
  const int32_t cx = g.halfX ? HalveTowardZero(x) : x;
  const int32_t cy = g.halfY ? HalveTowardZero(y) : y;
  const intptr_t clines = field ? intptr_t(cy & ~1) : intptr_t(cy >> 1);
  const intptr_t oc = clines * g.chromaPitch + posC + (cx >> 1) + chromaLines * g.chromaPitch;
  src.present = true;
  src.y = set[0] + o;
  src.cb = set[1] + oc;
  src.cr = set[2] + oc;
  src.lumaFlags = (y & 1) | (x & 1) << 1;
  src.chromaFlags = (cy & 1) | (cx & 1) << 1;
  return src;
}

// The lower half of a field macroblock predicted with the upper half's
// vector: present exactly when the upper half is (its start alone is
// tested), the reference margin covering its reads.
CSource Lower(const CSource& upper, const CPlaneGeometry& g, intptr_t lumaLines, intptr_t chromaLines) {
  CSource src = upper;
  if (!src.present) return src;
  src.y += lumaLines * g.lumaPitch;
  src.cb += chromaLines * g.chromaPitch;
  src.cr += chromaLines * g.chromaPitch;
  return src;
}

// Adds one predicted row of 8 samples to out.
void AddRow(const uint8_t* s, int32_t flags, intptr_t d, int16_t* out) {
  for (int32_t j = 0; j < 8; ++j) {
    int32_t v;
    switch (flags) {
      case 0: v = s[j]; break;
      case 2: v = (s[j] + s[j + 1] + 1) >> 1; break;
      case 1: v = (s[j] + s[j + d] + 1) >> 1; break;
      default: v = (s[j] + s[j + 1] + s[j + d] + s[j + d + 1] + 2) >> 2; break;
    }
    out[j] = int16_t(out[j] + v);
  }
}

const uint8_t* SourcePlane(const CSource& s, int32_t plane) { return plane == 0 ? s.y : plane == 1 ? s.cb : s.cr; }

// The prediction block of one block of the macroblock.
void FetchBlock(const CPlan& plan, uint16_t e, bool splitChroma, int16_t* prediction) {
  for (int32_t i = 0; i < 64; ++i) prediction[i] = 0;
  const bool chroma = (e & 0x400u) != 0;
  const int32_t plane = e & 3;
  const intptr_t c = (e & 4u) != 0 ? 8 : 0;
  const intptr_t d = chroma ? plan.chromaDistance : plan.lumaDistance;
  const intptr_t q = chroma ? plan.chromaPitch : plan.lumaPitch;
  bool halve[8] = {};
  for (int32_t p = 0; p < 2; ++p) {
    for (int32_t r = 0; r < 8; ++r) {
      const CSource* src;
      intptr_t offset;
      if (splitChroma && chroma) {
        // 4:2:0 chroma of a field picture: the upper four lines follow
        // source 0, the lower four source 1.
        src = &plan.s[p][r >> 2];
        offset = c + intptr_t(r & 3) * 2 * q;
      } else if ((e & 0x800u) != 0) {
        src = &plan.s[p][(e >> 8) & 1];
        offset = c + intptr_t(r) * 2 * q;
      } else {
        // Frame-organised: source 0 the even rows, source 1 the odd ones,
        // each from the block's own lines of its field.
        src = &plan.s[p][r & 1];
        offset = c + intptr_t((e >> 3) & 31u) * q + intptr_t(r >> 1) * 2 * q;
      }
      if (!src->present) continue;
      AddRow(SourcePlane(*src, plane) + offset, chroma ? src->chromaFlags : src->lumaFlags, d, prediction + 8 * r);
    }
  }
  // Both predictions present in the source of the even rows (or of each
  // half of a split chroma block): their sum is averaged.
  for (int32_t r = 0; r < 8; ++r) {
    int32_t k;
    if (splitChroma && chroma) {
      k = r >> 2;
    } else if ((e & 0x800u) != 0) {
      k = (e >> 8) & 1;
    } else {
      k = 0;
    }
    halve[r] = plan.s[0][k].present && plan.s[1][k].present;
  }
  for (int32_t r = 0; r < 8; ++r) {
    if (!halve[r]) continue;
    for (int32_t j = 0; j < 8; ++j) prediction[8 * r + j] = int16_t((prediction[8 * r + j] + 1) >> 1);
  }
}

struct CPlanInput {
  uint8_t* const* forward;   // six planes: set 0 then set 1
  uint8_t* const* backward;
  CPlaneGeometry geometry;
  bool frame, bottom, topFieldFirst;
  uint32_t fullPelMask;
};

// The sources of a macroblock predicted with kind (0 frame, 1 field, 2
// dual prime, 3 16x8) in the directions dirs (entry bits 3 forward and 2
// backward).
CPlan BuildPlan(const CPlanInput& in, int32_t kind, uint16_t dirs, const CMotion& m, intptr_t posY, intptr_t posC) {
  CPlan plan{};
  const CPlaneGeometry& g = in.geometry;
  plan.lumaPitch = g.lumaPitch;
  plan.chromaPitch = g.chromaPitch;
  plan.lumaDistance = kind == 0 && in.frame ? g.lumaPitch : 2 * g.lumaPitch;
  plan.chromaDistance = kind == 0 && in.frame ? g.chromaPitch : 2 * g.chromaPitch;
  // The lower half of a field macroblock: 8 field lines of luma, of chroma
  // 4 (4:2:0) or 8.
  const intptr_t lowerLuma = 16;
  const intptr_t lowerChroma = g.halfY ? 8 : 16;
  const int32_t parity = in.bottom ? 1 : 0;
  for (int32_t s = 0; s < 2; ++s) {
    if ((dirs & (s == 0 ? kMBForward : kMBBackward)) == 0) continue;
    uint8_t* const* planes = s == 0 ? in.forward : in.backward;
    const auto set = [&](int32_t n) { return planes + 3 * (n & 1); };
    const int32_t scale = (in.fullPelMask >> (16 * s) & 0xFu) != 0 ? 2 : 1;
    const int32_t x0 = m.pmv[s][0][0] * scale, y0 = m.pmv[s][0][1] * scale;
    const int32_t x1 = m.pmv[s][1][0] * scale, y1 = m.pmv[s][1][1] * scale;
    CSource* out = plan.s[s];
    if (in.frame) {
      if (kind == 0) {
        out[0] = MakeSource(set(0), x0, y0, false, posY, posC, g, 0, 0);
        out[1] = MakeSource(set(1), x0, y0, false, posY, posC, g, 0, 0);
      } else if (kind == 1) {
        out[0] = MakeSource(set(m.select[s][0]), x0, y0 >> 1, true, posY, posC, g, 0, 0);
        out[1] = MakeSource(set(m.select[s][1]), x1, y1 >> 1, true, posY, posC, g, 0, 0);
      } else if (kind == 2 && s == 0) {
        const int32_t y = y0 >> 1;
        out[0] = MakeSource(set(0), x0, y, true, posY, posC, g, 0, 0);
        out[1] = MakeSource(set(1), x0, y, true, posY, posC, g, 0, 0);
        const int32_t k = in.topFieldFirst ? 3 : 1;
        const auto dx = [&](int32_t mm) { return ((x0 * mm + (x0 >= 0 ? 1 : 0)) >> 1) + m.dmv[0]; };
        const auto dy = [&](int32_t mm, int32_t e) { return ((y * mm + (y >= 0 ? 1 : 0)) >> 1) + e + m.dmv[1]; };
        // The top field from the bottom reference field, the bottom field
        // from the top one.
        plan.s[1][0] = MakeSource(set(1), dx(4 - k), dy(4 - k, -1), true, posY, posC, g, 0, 0);
        plan.s[1][1] = MakeSource(set(0), dx(k), dy(k, 1), true, posY, posC, g, 0, 0);
      }
    } else {
      if (kind == 1) {
        out[0] = MakeSource(set(m.select[s][0]), x0, y0, true, posY, posC, g, 0, 0);
        out[1] = Lower(out[0], g, lowerLuma, lowerChroma);
      } else if (kind == 3) {
        out[0] = MakeSource(set(m.select[s][0]), x0, y0, true, posY, posC, g, 0, 0);
        out[1] = MakeSource(set(m.select[s][1]), x1, y1, true, posY, posC, g, lowerLuma, lowerChroma);
      } else if (kind == 2 && s == 0) {
        out[0] = MakeSource(set(parity), x0, y0, true, posY, posC, g, 0, 0);
        out[1] = Lower(out[0], g, lowerLuma, lowerChroma);
        const int32_t e = in.bottom ? 1 : -1;
        const int32_t x = ((x0 + (x0 >= 0 ? 1 : 0)) >> 1) + m.dmv[0];
        const int32_t y = ((y0 + (y0 >= 0 ? 1 : 0)) >> 1) + e + m.dmv[1];
        plan.s[1][0] = MakeSource(set(1 - parity), x, y, true, posY, posC, g, 0, 0);
        plan.s[1][1] = Lower(plan.s[1][0], g, lowerLuma, lowerChroma);
      }
    }
  }
  return plan;
}

// One non-intra block into block: Table B-14 with its first-code form,
// the non-intra dequantisation and mismatch control; false on a run past
// the last position.
bool DecodeNonIntraBlock(CSliceBits& bits, const uint16_t* table, const uint8_t* scan, const uint8_t* weights,
                         int32_t scale, int16_t* block) {
  ClearBlock(block);
  int32_t parity = 0;
  int32_t c = -1;
  bool first = true;
  for (;;) {
    const uint32_t w = bits.Peek32();
    const uint16_t e = table[CoefficientIndex(w)];
    int32_t run;
    int32_t level;
    if (e == kMDCoefficientEOB2) {
      if (first) {
        run = 0;
        level = 1;
        bits.pos += 2;
      } else {
        bits.pos += 2;
        break;
      }
    } else if (e == kMDCoefficientOne) {
      run = 0;
      if (first) {
        level = (w & 0x40000000u) != 0 ? -1 : 1;
        bits.pos += 2;
      } else {
        level = (w & 0x20000000u) != 0 ? -1 : 1;
        bits.pos += 3;
      }
    } else if (e == kMDCoefficientEscape) {
      const uint32_t x = w << 6;
      run = int32_t(x >> 26);
      level = int32_t(x << 6) >> 20;
      bits.pos += 24;
    } else if (e < kMDCoefficientEscape) {
      const int32_t length = e >> 11;
      run = e & 31;
      level = (e >> 5) & 63;
      if (((w << length) & 0x80000000u) != 0) level = -level;
      bits.pos += length + 1;
    } else {
      return false;
    }
    first = false;
    c += run + 1;
    if (c > 63) return false;
    const int32_t v = NonIntraValue(level, scale, weights[c]);
    block[scan[c]] = int16_t(v);
    parity ^= v;
  }
  Mismatch(block, parity);
  return true;
}

// One intra block into block: DC through its size and differential, AC
// through the picture's table; false on an invalid code or a run past the
// last position.
bool DecodeIntraBlock(CSliceBits& bits, const MDSliceBlitterConstants& k, const uint16_t* table,
                      const uint8_t* scan, const uint8_t* weights, int32_t component, int32_t* predictor,
                      int32_t dcShift, int32_t scale, int16_t* block) {
  ClearBlock(block);
  const MDDCSizeTable& dc = k.mDCSizeTables[component];
  uint32_t w = bits.Peek32();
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
  const int32_t value = int16_t(uint32_t(*predictor) << dcShift) + 1024;
  block[0] = int16_t(value);
  int32_t parity = block[0];
  int32_t c = 0;
  for (;;) {
    w = bits.Peek32();
    const uint16_t e = table[CoefficientIndex(w)];
    int32_t run;
    int32_t level;
    if (e < kMDCoefficientEscape) {
      const int32_t length = e >> 11;
      run = e & 31;
      level = (e >> 5) & 63;
      if (((w << length) & 0x80000000u) != 0) level = -level;
      bits.pos += length + 1;
    } else if (e == kMDCoefficientEscape) {
      const uint32_t x = w << 6;
      run = int32_t(x >> 26);
      level = int32_t(x << 6) >> 20;
      bits.pos += 24;
    } else if (e == kMDCoefficientOne) {
      run = 0;
      level = (w & 0x20000000u) != 0 ? -1 : 1;
      bits.pos += 3;
    } else if (e == kMDCoefficientEOB2) {
      bits.pos += 2;
      break;
    } else if (e == kMDCoefficientEOB4) {
      bits.pos += 4;
      break;
    } else {
      return false;
    }
    c += run + 1;
    if (c > 63) return false;
    const int32_t v = IntraValue(level, scale, weights[c]);
    block[scan[c]] = int16_t(v);
    parity ^= v;
  }
  Mismatch(block, parity);
  return true;
}

// Slot: 0 I with a content map, 1 I, 2 P, 3 B. Variant: the output variant.
template <int Slot, int Variant>
uint32_t SliceKernel(const MDSliceContext& context, CBitSource& reader, MDSliceBlitterUnit& job) {
  const uint32_t flags = context.mPictureFlags;
  const bool frame = (flags & kMDFlagFramePicture) != 0;
  // Rows decoded, the coded ones; rows shown and mapped, the window's.
  const int32_t rows = frame ? context.mCodedMBHeight : context.mCodedMBHeight >> 1;
  const int32_t windowRows = frame ? context.mMBHeight : context.mMBHeight >> 1;
  if (job.mSliceRow > rows || job.mSliceRow < 1) return kMDSliceNoMacroblock;

  float* weights = reinterpret_cast<float*>(job.mBlockBuffer + kMDBlendWeights);
  for (int32_t i = 0; i < 4; ++i) weights[i] = context.mBlendWeight;

  CSliceBits bits{reader.data, reader.bitOffset, reader.bitCount, reader.bitCount >> 3};
  // A slice that starts past its data's end decodes nothing: an error at
  // the row's first macroblock.
  if (bits.data == nullptr || bits.PastEnd()) return kMDSliceNoMacroblock;

  const MDSliceBlitterConstants& k = *context.mConstants;
  const CTransform transform = TransformConstants(k);
  int16_t* block = reinterpret_cast<int16_t*>(job.mBlockBuffer + kMDCoefficientBlock);
  int16_t* prediction = reinterpret_cast<int16_t*>(job.mBlockBuffer + kMDPredictionBlock);
  const int32_t mbWidth = context.mMBWidth;
  const int32_t mbCount = job.mAddressLimit < context.mMBCount ? job.mAddressLimit : context.mMBCount;
  const int32_t lumaShift = frame ? 4 : 5;
  const int32_t chromaRowShift = (flags & kMDFlag420) != 0 ? lumaShift - 1 : lumaShift;
  const int32_t chromaColumnShift = (flags & kMDFlagNot444) != 0 ? 3 : 4;
  const int32_t blockCount = (flags & kMDFlag420) != 0 ? 6 : (flags & kMDFlagNot444) != 0 ? 8 : 12;
  const uint16_t* intraTable = k.mCoefficientTables[(flags & kMDFlagIntraVLC) != 0 ? 1 : 0];
  const uint8_t* scan = k.mScans + ((flags & kMDFlagAlternateScan) != 0 ? 64 : 0);
  const uint8_t* scales = k.mQuantiserScales + ((flags & kMDFlagQScaleType) != 0 ? 32 : 0);
  const int32_t dcShift = int32_t(flags & 3);
  const MDMacroblockTypeTable& types = *context.mMacroblockTypeTable;
  const int32_t typeShift = 16 - int32_t(types.width);
  const intptr_t lumaPitch = context.mTargets.mDestLumaPitch;
  const intptr_t chromaPitch = context.mTargets.mDestChromaPitch;
  const uint32_t fCodes = context.mFCodeNibbles;
  int32_t* decoded = const_cast<int32_t*>(&context.mMacroblocksDecoded);
  const bool bottom = !frame && ((flags >> kMDFlagStructureShift) & 3u) == 2u;
  const CPlanInput planInput{context.mTargets.mForwardPlanes,
                             context.mTargets.mBackwardPlanes,
                             {lumaPitch, chromaPitch, (intptr_t(context.mCodedMBHeight) * 16 - 15) * lumaPitch - 16,
                              (flags & kMDFlagNot444) != 0, (flags & kMDFlag420) != 0},
                             frame,
                             bottom,
                             (flags & kMDFlagTopFieldFirst) != 0,
                             context.mFullPelMask};
  // 4:2:0 chroma of a field picture: each half of a chroma block follows
  // its own half of the macroblock's prediction.
  const bool splitChroma = !frame && (flags & kMDFlag420) != 0;
  CMotion motion{};
  uint16_t previous = 0;  // the last entry, for skipped macroblocks

  // The direct output: B macroblocks are reconstructed into the scratch
  // macroblock, the only source of their output.
  constexpr bool kOutput = Variant != 0;
  constexpr bool kScratch = kOutput && Slot == 3;
  const CPostWindow window =
      kOutput ? MakePostWindow<Variant>(context, frame, bottom, windowRows, false) : CPostWindow{};
  uint8_t* const scratch = job.mBlockBuffer + kMDScratchMacroblock;
  const __m128 combWeight = _mm_loadu_ps(weights);

  int64_t a = kMDSliceNoMacroblock;  // the macroblock being decoded, then the next one
  int64_t h = int64_t(job.mSliceRow - 1) * mbWidth - 1;
  int64_t nextAfterIntra = kMDSliceNoMacroblock;
  int64_t rowStart = 0;
  int64_t row = 0;
  int32_t dc[3] = {0, 0, 0};
  int32_t scale = job.mQuantiserScale;
  alignas(16) int16_t zero[64] = {};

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
        // The one-fourth output serves frame pictures only.
        if (IsQuarterVariant(Variant) && !frame) return uint32_t(a);
      }
    }
    if (a >= rowStart + mbWidth || a < rowStart) {
      row = a / mbWidth;
      rowStart = row * mbWidth;
    }
    const intptr_t column = intptr_t(a - rowStart);
    const intptr_t lumaOffset = (intptr_t(row) * lumaPitch << lumaShift) + column * 16;
    const intptr_t chromaOffset = (intptr_t(row) * chromaPitch << chromaRowShift) + (column << chromaColumnShift);
    // A coded row below the window has no place in the output (in a field
    // picture the window's rows are counted in the frame's).
    const CPostPlace place = kOutput && row < windowRows ? PostPlace<Variant>(window, column, row) : CPostPlace{};
    CInterlaceSigns signs{0, _mm_setzero_si128()};
    const bool measure = Variant == 5 && place.y != nullptr;
    uint16_t entry;
    uint32_t pattern;
    if (a < h) {
      // Skipped: the previous macroblock's entry without its type bits,
      // predicted frame-based in a frame picture and field-based from the
      // current field in a field picture; no coefficients.
      if (Slot < 2) return uint32_t(a);
      entry = uint16_t((previous & ~0x7Fu) | (frame ? 0u : 1u << kMBKindShift));
      if (Slot == 2) {
        motion.pmv[0][0][0] = motion.pmv[0][0][1] = motion.pmv[0][1][0] = motion.pmv[0][1][1] = 0;
        entry |= kMBForward;
      } else {
        if (a == nextAfterIntra) return uint32_t(a);
        entry |= previous & (kMBForward | kMBBackward);
      }
      motion.select[0][0] = motion.select[0][1] = motion.select[1][0] = motion.select[1][1] = bottom ? 1 : 0;
      pattern = 0;
    } else {
      entry = types.entries[(bits.Peek32() >> 16) >> typeShift];
      if (entry == kMDInvalidEntry) return uint32_t(a);
      bits.pos += entry >> 12;
      if ((entry & kMBQuant) != 0) {
        const uint32_t code = bits.Peek32() >> 27;
        bits.pos += 5;
        if (code == 0) return uint32_t(a);
        scale = scales[code];
        job.mQuantiserScale = scale;
      }
      if ((entry & kMBIntra) != 0) {
        if ((flags & kMDFlagConcealment) != 0) {
          // One forward vector in the picture's own format, then a marker
          // bit that is not tested.
          if (!frame) {
            motion.select[0][0] = int32_t(bits.Peek32() >> 31);
            bits.pos += 1;
          }
          if (!ReadVectors(bits, k, 0, frame, 0, fCodes, motion)) return uint32_t(a);
          bits.pos += 1;
        } else if (Slot >= 2) {
          for (int32_t s0 = 0; s0 < 2; ++s0) {
            for (int32_t r = 0; r < 2; ++r) motion.pmv[s0][r][0] = motion.pmv[s0][r][1] = 0;
          }
        }
        pattern = 0xFFFu;
      } else {
        if ((entry & kMBForward) != 0 && !ReadVectors(bits, k, entry, frame, 0, fCodes, motion)) {
          return uint32_t(a);
        }
        if ((entry & kMBBackward) != 0 && !ReadVectors(bits, k, entry, frame, 1, fCodes, motion)) {
          return uint32_t(a);
        }
        pattern = 0;
        if ((entry & kMBPattern) != 0) {
          const uint32_t index = bits.Peek32() >> 23;
          const uint8_t v = k.mCodedBlockPatternCodes[index];
          if (v < 64) {
            bits.pos += k.mCodedBlockPatternLengths[v];
            pattern = v;
          } else if (index == 1 && (flags & kMDFlag420) == 0) {
            bits.pos += 9;
          } else {
            return uint32_t(a);
          }
          if ((flags & kMDFlag420) == 0) {
            const int32_t extra = (flags & kMDFlagNot444) != 0 ? 2 : 6;
            pattern = pattern << extra | bits.Peek32() >> (32 - extra);
            bits.pos += extra;
          }
        }
        if (Slot == 2 && (entry & kMBForward) == 0) {
          // A P macroblock without motion compensation: forward, zero
          // vector, from the current field.
          motion.pmv[0][0][0] = motion.pmv[0][0][1] = motion.pmv[0][1][0] = motion.pmv[0][1][1] = 0;
          motion.select[0][0] = motion.select[0][1] = bottom ? 1 : 0;
          entry |= kMBForward;
        }
      }
    }
    const bool intra = (entry & kMBIntra) != 0;
    if (!intra || a != nextAfterIntra) dc[0] = dc[1] = dc[2] = 0;
    if (intra) nextAfterIntra = a + 1;
    __atomic_fetch_add(decoded, 1, __ATOMIC_RELAXED);
    previous = entry;

    const uint16_t* layout = (entry & kMBFieldDCT) != 0 && context.mBlockLayout->fieldDCT != nullptr
                                 ? context.mBlockLayout->fieldDCT
                                 : context.mBlockLayout->frameDCT;
    CPlan plan{};
    if (Slot >= 2 && !intra) {
      plan = BuildPlan(planInput, (entry >> kMBKindShift) & 3, entry, motion, lumaOffset, chromaOffset);
    }
    const uint8_t* matrix = context.mScanMatrices + (intra ? 0 : 128);
    intptr_t offset = lumaOffset;
    intptr_t pitch = lumaPitch;
    bool content = false;
    uint32_t mask = 1u << (blockCount - 1);
    for (int32_t b = 0; b < blockCount; ++b, mask >>= 1) {
      const uint16_t le = layout[b];
      if ((le & 0x200u) != 0) {
        matrix += 64;
        offset = chromaOffset;
        pitch = chromaPitch;
      }
      const int32_t component = le & 3;
      if (component > 2) return uint32_t(a + 1);
      uint8_t* destination;
      intptr_t step;
      if (kScratch) {
        destination = scratch + 576 * component + ((le & 4u) != 0 ? 8 : 0) + intptr_t((le >> 3) & 31u) * 16;
        step = (le & 0x800u) != 0 ? 32 : 16;
      } else {
        destination = context.mTargets.mDestPlanes[component] + offset + ((le & 4u) != 0 ? 8 : 0) +
                      intptr_t((le >> 3) & 31u) * pitch;
        step = (le & 0x800u) != 0 ? pitch * 2 : pitch;
      }
      if (intra) {
        if (!DecodeIntraBlock(bits, k, intraTable, scan, matrix, component, &dc[component], dcShift, scale,
                              block)) {
          return uint32_t(a + 1);
        }
        if (measure) signs.activity = std::max(signs.activity, PostBlockActivity(block));
        Transform(block, transform);
        Store(block, zero, destination, step);
      } else {
        FetchBlock(plan, le, splitChroma, prediction);
        if ((pattern & mask) != 0) {
          if (!DecodeNonIntraBlock(bits, k.mCoefficientTables[0], scan, matrix, scale, block)) {
            return uint32_t(a + 1);
          }
          if (measure) signs.activity = std::max(signs.activity, PostBlockActivity(block));
          Transform(block, transform);
        } else {
          ClearBlock(block);
        }
        if (measure && (le & 0x800u) == 0) {
          // The block's rows as reconstructed, before the clamp: residual
          // plus prediction in wrapping 16-bit lanes.
          const __m128i* res = reinterpret_cast<const __m128i*>(block);
          const __m128i* pre = reinterpret_cast<const __m128i*>(prediction);
          __m128i r[8];
          for (int32_t i = 0; i < 8; ++i) r[i] = _mm_add_epi16(_mm_load_si128(res + i), _mm_load_si128(pre + i));
          signs.comb = _mm_or_si128(signs.comb, PostCombTest(r, combWeight));
        }
        Store(block, prediction, destination, step);
      }
      if (Slot == 0 && component == 0 && !content) {
        // A luma block with any sample above the reference holds content.
        const uint8_t reference = uint8_t(k.mSlot0Reference[0]);
        for (int32_t y = 0; y < 8 && !content; ++y) {
          for (int32_t x = 0; x < 8; ++x) content |= destination[y * step + x] > reference;
        }
      }
    }
    // The map covers the window's macroblocks only.
    if (Slot == 0 && content && job.mContentMap != nullptr && a < int64_t(windowRows) * mbWidth) {
      __atomic_fetch_or(job.mContentMap + (a >> 3), uint8_t(0x80u >> (a & 7)), __ATOMIC_RELAXED);
    }
    if (kOutput && place.y != nullptr) {
      // A field's rows are every other row of the frame, the bottom field's
      // one row down.
      CPostSource source;
      if (kScratch) {
        const intptr_t first = bottom ? 16 : 0;
        const intptr_t rowStep = frame ? 16 : 32;
        source = {scratch + first, scratch + 576 + first, scratch + 1152 + first, rowStep, rowStep, false, row == 0};
      } else {
        const intptr_t lumaFirst = bottom ? lumaPitch : 0, chromaFirst = bottom ? chromaPitch : 0;
        source = {context.mTargets.mDestPlanes[0] + lumaOffset + lumaFirst,
                  context.mTargets.mDestPlanes[1] + chromaOffset + chromaFirst,
                  context.mTargets.mDestPlanes[2] + chromaOffset + chromaFirst,
                  frame ? lumaPitch : 2 * lumaPitch,
                  frame ? chromaPitch : 2 * chromaPitch,
                  true,
                  row == 0};
      }
      // The list entry after the macroblock's last block marks the field-DCT
      // lists of frame pictures.
      const bool blend = Variant == 5 && PostBlendDecision(signs, frame, (layout[blockCount] & 0x1000u) != 0,
                                                           context.mMotionThreshold);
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
