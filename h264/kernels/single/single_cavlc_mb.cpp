// CAVLC macroblock syntax of I and P slices in the single-pass kernels:
// macroblock_layer() from mb_type up to mb_qp_delta (mb_skip_run is the
// slice loop's). mb_type becomes the type descriptor of the constant block;
// every later decision tests its bits. Every value read is checked against
// its range before it indexes anything.
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "h264/kernels/single/single_bits.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

// Type descriptor bits (the same vocabulary as h264/tables/cavlc_tables.h).
constexpr uint32_t kMbClassMask = 0xF;
constexpr uint32_t kMbClassPcm = 2, kMbClassNxN = 3, kMbClass16x16 = 4, kMbClassP8x8 = 6;
constexpr uint32_t kMbClassBDirect = 7, kMbClassB8x8 = 9;
constexpr uint32_t kMbTypeIntra = 1u << 10;
constexpr uint32_t kMbTypeLuma16x16 = 1u << 12;
constexpr uint32_t kMbTypeRefIdxZero = 1u << 17;

constexpr int32_t kMbDescriptorI = 23;  // + I mb_type
constexpr int32_t kMbDescriptorP = 49;  // + P mb_type 0..4
constexpr int32_t kMbDescriptorPIntra = 18;  // + P mb_type 5..30

constexpr int32_t kPcmBits = 384 * 8;

// Sub-partitions of 8x8 block b (by shape: 8x8, 8x4, 4x8, 4x4) cover blocks
// 4b..4b+3: 8x8 all four, 8x4 two rows, 4x8 two columns, 4x4 one each.
constexpr uint8_t kMbSubMasks[4][4] = {{0xF}, {0x3, 0xC}, {0x5, 0xA}, {0x1, 0x2, 0x4, 0x8}};
constexpr int32_t kMbSubCounts[4] = {1, 2, 2, 4};

// ref_idx_l0 with num_ref_idx_l0_active_minus1 = maxRef: nothing (0), one
// inverted bit (te(v) of range 1), or ue(v) no larger than maxRef.
bool MbReadRefIdx(SingleBits& bits, int32_t maxRef, int8_t* refIdx) {
  if (maxRef <= 0) {
    *refIdx = 0;
    return true;
  }
  if (maxRef == 1) {
    *refIdx = int8_t(1 - int32_t(BitsRead(bits, 1)));
    return true;
  }
  uint32_t value = 0;
  if (!BitsReadUe(bits, &value) || value > uint32_t(maxRef)) return false;
  *refIdx = int8_t(value);
  return true;
}

// One mvd_l0 pair into the 4x4 blocks of mask (bit n: luma4x4BlkIdx n).
// No range check: the sum with the prediction wraps in 16 bits. Expanded
// where it is called: the 16x16, 16x8 and 8x16 partitions' masks are
// constants there, and their selects fold to plain stores.
[[gnu::always_inline]] inline bool MbReadMvd(SingleBits& bits, uint32_t mask, int16_t (*mvd)[2]) {
  int32_t x = 0, y = 0;
  if (!BitsReadSe(bits, &x) || !BitsReadSe(bits, &y)) return false;
  // Four blocks a step, each lane taking the pair where its mask bit is set
  // (a branch per block mispredicts on the partition shapes).
  const __m128i pair = _mm_set1_epi32(int32_t(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16));
  const __m128i lanes = _mm_set1_epi32(int32_t(mask));
  __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
  for (int32_t q = 0; q < 4; ++q) {
    const __m128i select = _mm_cmpeq_epi32(_mm_and_si128(lanes, bit), bit);
    __m128i* const at = reinterpret_cast<__m128i*>(mvd + 4 * q);
    const __m128i kept = _mm_andnot_si128(select, _mm_loadu_si128(at));
    _mm_storeu_si128(at, _mm_or_si128(kept, _mm_and_si128(select, pair)));
    bit = _mm_slli_epi32(bit, 4);
  }
  return true;
}

// I_PCM: pcm_alignment_zero_bits, then 384 samples.
bool MbReadPcm(SingleBits& bits, SingleMacroblock& mb) {
  const int32_t misalign = bits.pos & 7;
  if (misalign != 0 && BitsRead(bits, 8 - misalign) != 0) return false;
  if (bits.end - bits.pos < kPcmBits) return false;
  std::memcpy(mb.pcm, bits.data + (bits.pos >> 3), sizeof(mb.pcm));
  bits.pos += kPcmBits;
  return true;
}

// prev_intra_pred_mode_flag and rem_intra_pred_mode of each block, and the
// derived modes (clauses 8.3.1.1, 8.3.2.1).
void MbReadIntraModes(SingleSlice& s, SingleMacroblock& mb) {
  for (int32_t n = 0; n < (mb.transform8x8 != 0 ? 4 : 16); ++n) {
    const bool usePredicted = BitsRead(s.bits, 1) != 0;
    const int32_t rem = usePredicted ? 0 : int32_t(BitsRead(s.bits, 3));
    StoreIntraMode(s, mb, n, usePredicted, rem);
  }
}

// mb_pred / sub_mb_pred of a P macroblock: sub_mb_type, ref_idx_l0, mvd_l0.
bool MbReadInterPrediction(SingleSlice& s, SingleMacroblock& mb) {
  SingleBits& bits = s.bits;
  const int32_t maxRef = s.front->maxRefIdxL0;
  switch (mb.kind) {
    case kMbP16x16:
      if (!MbReadRefIdx(bits, maxRef, &mb.refIdx[0])) return false;
      std::memset(mb.refIdx, mb.refIdx[0], 4);
      return MbReadMvd(bits, 0xFFFF, mb.mvd);
    case kMbP16x8:
      if (!MbReadRefIdx(bits, maxRef, &mb.refIdx[0]) || !MbReadRefIdx(bits, maxRef, &mb.refIdx[2])) {
        return false;
      }
      mb.refIdx[1] = mb.refIdx[0];
      mb.refIdx[3] = mb.refIdx[2];
      return MbReadMvd(bits, 0x00FF, mb.mvd) && MbReadMvd(bits, 0xFF00, mb.mvd);
    case kMbP8x16:
      if (!MbReadRefIdx(bits, maxRef, &mb.refIdx[0]) || !MbReadRefIdx(bits, maxRef, &mb.refIdx[1])) {
        return false;
      }
      mb.refIdx[2] = mb.refIdx[0];
      mb.refIdx[3] = mb.refIdx[1];
      return MbReadMvd(bits, 0x0F0F, mb.mvd) && MbReadMvd(bits, 0xF0F0, mb.mvd);
    default:
      break;
  }
  // P_8x8 and P_8x8ref0.
  for (int32_t b = 0; b < 4; ++b) {
    uint32_t subType = 0;
    if (!BitsReadUe(bits, &subType) || subType > 3) return false;
    mb.subMbType[b] = int8_t(subType);
  }
  const bool refZero = (mb.typeWord & kMbTypeRefIdxZero) != 0;
  for (int32_t b = 0; b < 4; ++b) {
    if (refZero) {
      mb.refIdx[b] = 0;
    } else if (!MbReadRefIdx(bits, maxRef, &mb.refIdx[b])) {
      return false;
    }
  }
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t subType = mb.subMbType[b];
    for (int32_t part = 0; part < kMbSubCounts[subType]; ++part) {
      if (!MbReadMvd(bits, uint32_t(kMbSubMasks[subType][part]) << (4 * b), mb.mvd)) return false;
    }
  }
  return true;
}

// mb_pred / sub_mb_pred of a B macroblock: sub_mb_type, ref_idx_l0,
// ref_idx_l1, mvd_l0, mvd_l1, each over the partitions in order.
bool MbReadBPrediction(SingleSlice& s, SingleMacroblock& mb) {
  SingleBits& bits = s.bits;
  // Per partition: the 8x8 blocks it covers (bit b) and its 4x4 blocks.
  struct Part {
    uint32_t blocks;
    uint32_t mvdMask;
    uint32_t lists;
  };
  Part parts[16];
  int32_t count = 0;
  if (mb.kind == kMbB8x8) {
    for (int32_t b = 0; b < 4; ++b) {
      uint32_t subType = 0;
      if (!BitsReadUe(bits, &subType) || subType > 12) return false;
      mb.subMbType[b] = int8_t(subType);
      if (subType == uint32_t(kBSubDirect)) mb.directMask |= 1u << b;
    }
    for (int32_t b = 0; b < 4; ++b) {
      const int32_t subType = mb.subMbType[b];
      if (subType == kBSubDirect) continue;
      const int32_t shape = kBSubShape[subType];
      for (int32_t k = 0; k < kMbSubCounts[shape]; ++k) {
        parts[count++] = {1u << b, uint32_t(kMbSubMasks[shape][k]) << (4 * b), kBSubLists[subType]};
      }
    }
  } else if (mb.kind == kMbB16x16) {
    parts[count++] = {0xF, 0xFFFF, kBMbTypeLists[mb.mbType][0]};
  } else if (mb.kind == kMbB16x8 || mb.kind == kMbB8x16) {
    const bool wide = mb.kind == kMbB16x8;
    parts[count++] = {wide ? 0x3u : 0x5u, wide ? 0x00FFu : 0x0F0Fu, kBMbTypeLists[mb.mbType][0]};
    parts[count++] = {wide ? 0xCu : 0xAu, wide ? 0xFF00u : 0xF0F0u, kBMbTypeLists[mb.mbType][1]};
  }
  const int32_t maxRef[2] = {s.front->maxRefIdxL0, s.front->maxRefIdxL1};
  int8_t* refIdx[2] = {mb.refIdx, mb.refIdxL1};
  for (int32_t list = 0; list < 2; ++list) {
    // One ref_idx per 8x8 block at most: the sub-partitions of a B_8x8
    // sub-macroblock share theirs.
    uint32_t read = 0;
    for (int32_t p = 0; p < count; ++p) {
      if ((parts[p].lists & (1u << list)) == 0 || (parts[p].blocks & read) != 0) continue;
      int8_t value = 0;
      if (!MbReadRefIdx(bits, maxRef[list], &value)) return false;
      read |= parts[p].blocks;
      for (int32_t b = 0; b < 4; ++b) {
        if (((parts[p].blocks >> b) & 1) != 0) refIdx[list][b] = value;
      }
    }
  }
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t p = 0; p < count; ++p) {
      if ((parts[p].lists & (1u << list)) == 0) continue;
      if (!MbReadMvd(bits, parts[p].mvdMask, list == 0 ? mb.mvd : mb.mvdL1)) return false;
    }
  }
  return true;
}

// Whether an inter macroblock has an 8x8 block split below 8x8 (then
// transform_size_8x8_flag is not read). A direct block counts as split
// unless direct_8x8_inference_flag is set.
bool MbSplitBelow8x8(const SingleSlice& s, const SingleMacroblock& mb) {
  const bool directSplit = (s.sliceMode & kModeDirect8x8Inference) == 0;
  switch (mb.kind) {
    case kMbP8x8:
      return (mb.subMbType[0] | mb.subMbType[1] | mb.subMbType[2] | mb.subMbType[3]) != 0;
    case kMbBDirect16x16:
      return directSplit;
    case kMbB8x8:
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t subType = mb.subMbType[b];
        if (subType == kBSubDirect ? directSplit : kBSubShape[subType] != 0) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

void StoreIntraMode(SingleSlice& s, SingleMacroblock& mb, int32_t n, bool usePredicted, int32_t rem) {
  const bool blocks8x8 = mb.transform8x8 != 0;
  const int32_t x = blocks8x8 ? 2 * (n & 1) : (n & 1) + ((n >> 1) & 2);
  const int32_t y = blocks8x8 ? (n & 2) : ((n >> 1) & 1) + ((n >> 2) & 2);
  const uint8_t left = s.leftModes[y], above = s.topModes[x];
  const int32_t predicted = ((left | above) & kNotAvailable) != 0 ? 2 : (left < above ? left : above);
  const int32_t mode = usePredicted ? predicted : (rem < predicted ? rem : rem + 1);
  if (blocks8x8) {
    s.leftModes[y] = s.leftModes[y + 1] = uint8_t(mode);
    s.topModes[x] = s.topModes[x + 1] = uint8_t(mode);
    std::memset(mb.intraModes + 4 * n, mode, 4);
  } else {
    s.leftModes[y] = s.topModes[x] = uint8_t(mode);
    mb.intraModes[n] = uint8_t(mode);
  }
}

bool ParseCavlcMacroblock(SingleSlice& s, SingleMacroblock& mb) {
  SingleBits& bits = s.bits;
  uint32_t mbType = 0;
  if (!BitsReadUe(bits, &mbType)) return false;
  int32_t index;
  if (s.sliceKind == kKindI) {
    if (mbType > 25) return false;
    index = kMbDescriptorI + int32_t(mbType);
  } else if (s.sliceKind != kKindP) {
    // B: 0-22 inter, 23-48 the I types.
    if (mbType > 48) return false;
    index = int32_t(mbType);
  } else {
    if (mbType > 30) return false;
    index = int32_t(mbType) + (mbType < 5 ? kMbDescriptorP : kMbDescriptorPIntra);
  }
  const uint32_t type = s.constants->mbTypeDescriptors[index];
  mb.typeWord = type;
  mb.mbType = int32_t(mbType);

  const bool intra = (type & kMbTypeIntra) != 0;
  switch (type & kMbClassMask) {
    case kMbClassPcm:
      mb.kind = kMbIPcm;
      return MbReadPcm(bits, mb);
    case kMbClassNxN:
      mb.kind = kMbINxN;
      break;
    case kMbClass16x16:
      mb.kind = kMbI16x16;
      break;
    case kMbClassP8x8:
      mb.kind = kMbP8x8;
      break;
    case kMbClassBDirect:
      mb.kind = kMbBDirect16x16;
      mb.directMask = 0xF;
      break;
    case kMbClassB8x8:
      mb.kind = kMbB8x8;
      break;
    default:
      if (s.sliceKind != kKindP) {
        // B_x_16x16, then 16x8 and 8x16 alternating.
        mb.kind = mbType <= 3 ? kMbB16x16 : (mbType & 1) == 0 ? kMbB16x8 : kMbB8x16;
        break;
      }
      // P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16 in mb_type order.
      mb.kind = kMbP16x16 + int32_t(mbType);
      break;
  }

  if (intra) {
    if (mb.kind == kMbINxN) {
      if ((s.sliceMode & kModeTransform8x8) != 0) mb.transform8x8 = int32_t(BitsRead(bits, 1));
      MbReadIntraModes(s, mb);
    } else {
      mb.intra16x16Mode = int32_t((type >> 15) & 3);
      mb.cbp = ((type & kMbTypeLuma16x16) != 0 ? 15 : 0) | int32_t((type >> 13) & 3) << 4;
    }
    uint32_t chromaMode = 0;
    if (!BitsReadUe(bits, &chromaMode) || chromaMode > 3) return false;
    mb.chromaPredMode = int32_t(chromaMode);
  } else if (mb.kind >= kMbBDirect16x16) {
    if (!MbReadBPrediction(s, mb)) return false;
  } else if (!MbReadInterPrediction(s, mb)) {
    return false;
  }

  if (mb.kind != kMbI16x16) {
    uint32_t codeNum = 0;
    if (!BitsReadUe(bits, &codeNum) || codeNum > 47) return false;
    mb.cbp = intra ? s.constants->cbpIntra[codeNum] : s.constants->cbpInter[codeNum];
    // transform_size_8x8_flag of inter macroblocks whose 8x8 blocks are
    // not split.
    if (!intra && (s.sliceMode & kModeTransform8x8) != 0 && (mb.cbp & 15) != 0 && !MbSplitBelow8x8(s, mb)) {
      mb.transform8x8 = int32_t(BitsRead(bits, 1));
    }
  }

  if ((mb.cbp & 0x3F) != 0 || mb.kind == kMbI16x16) {
    int32_t delta = 0;
    // +26 wraps to the same QP as -26.
    if (!BitsReadSe(bits, &delta) || delta < -26 || delta > 26) return false;
    mb.qpDelta = delta;
    mb.hasQpDelta = 1;
  }
  return true;
}

}  // namespace H2SINGLE::KERNEL_NS
