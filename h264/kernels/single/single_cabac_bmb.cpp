// CABAC syntax of B macroblocks in the single-pass kernels: mb_type and
// sub_mb_type of B slices, then ref_idx_l0/l1 and mvd_l0/l1 of every
// partition that is not direct, in the order of the standard's mb_pred and
// sub_mb_pred. The direct derivation and the prediction run afterwards
// (PredictBMacroblock); everything else is shared with the P syntax.
#include <cstdint>

#include "h264/tables/cabac_bin_tables.h"
#include "h264/kernels/single/single_cabac_engine.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

constexpr int32_t kCtxMbTypeB = 27, kCtxSubTypeB = 36;
constexpr int32_t kBmbDirect16x16 = 0, kBmb8x8 = 22;

// mb_type of a B slice from the tree: code - 1, or -1 for the intra prefix.
int32_t BmbReadType(SingleSlice& s) {
  // A neighbour counts when it is there, not skipped and not B_Direct_16x16.
  const auto counts = [](uint32_t state) {
    return (state & (kStateNone | kStateSkipped)) == 0 &&
           (state & (kStatePcm | kStateNxN)) != (kStatePcm | kStateNxN);
  };
  const uint8_t* tree = s.constants->bMbTypeTree;
  const int32_t inc = (counts(s.leftState) ? 1 : 0) + (counts(s.topState) ? 1 : 0);
  SingleCabac c = s.cabac;
  int32_t key = int32_t(2 | CabacDecision(c, kCtxMbTypeB + inc));
  uint32_t bin1 = 0;
  for (int32_t bin = 1; tree[key - 2] == 0 && bin < 7; ++bin) {
    const int32_t ctxIdx = bin == 1 ? kCtxMbTypeB + 3 : bin == 2 ? kCtxMbTypeB + (bin1 != 0 ? 4 : 5) : kCtxMbTypeB + 5;
    const uint32_t value = CabacDecision(c, ctxIdx);
    if (bin == 1) bin1 = value;
    key = key << 1 | int32_t(value);
  }
  CabacKeep(s.cabac, c);
  const int32_t code = tree[key - 2];
  return code == kH2CabacBIntraPrefix ? -1 : code - 1;
}

[[gnu::always_inline]] inline int32_t BmbReadSubType(const uint8_t* tree, SingleCabac& c) {
  int32_t key = int32_t(2 | CabacDecision(c, kCtxSubTypeB));
  uint32_t bin1 = 0;
  for (int32_t bin = 1; tree[key - 2] == 0 && bin < 6; ++bin) {
    const int32_t ctxIdx = bin == 1 ? kCtxSubTypeB + 1 : bin == 2 ? kCtxSubTypeB + (bin1 != 0 ? 2 : 3) : kCtxSubTypeB + 3;
    const uint32_t value = CabacDecision(c, ctxIdx);
    if (bin == 1) bin1 = value;
    key = key << 1 | int32_t(value);
  }
  return tree[key - 2] - 1;
}

// ref_idx of one list for every partition that uses it; the value is
// repeated over the 8x8 blocks the partition covers.
bool BmbReadRefIndices(SingleSlice& s, SingleMacroblock& mb, int32_t list) {
  const int32_t maxRef = list == 0 ? s.front->maxRefIdxL0 : s.front->maxRefIdxL1;
  int8_t* refIdx = list == 0 ? mb.refIdx : mb.refIdxL1;
  const uint8_t bit = uint8_t(1 << list);
  int8_t value = 0;
  switch (mb.kind) {
    case kMbB16x16:
      if ((kBMbTypeLists[mb.mbType][0] & bit) == 0) return true;
      if (!ReadCabacRefIdx(s, mb, list, 0, maxRef, &value)) return false;
      for (int32_t b = 0; b < 4; ++b) refIdx[b] = value;
      return true;
    case kMbB16x8:
    case kMbB8x16: {
      const int32_t second = mb.kind == kMbB16x8 ? 2 : 1;
      for (int32_t part = 0; part < 2; ++part) {
        if ((kBMbTypeLists[mb.mbType][part] & bit) == 0) continue;
        const int32_t b8 = part == 0 ? 0 : second;
        if (!ReadCabacRefIdx(s, mb, list, b8, maxRef, &value)) return false;
        refIdx[b8] = value;
        refIdx[b8 + (mb.kind == kMbB16x8 ? 1 : 2)] = value;
      }
      return true;
    }
    default:
      break;
  }
  for (int32_t b = 0; b < 4; ++b) {
    if ((kBSubLists[mb.subMbType[b]] & bit) == 0) continue;
    if (!ReadCabacRefIdx(s, mb, list, b, maxRef, &refIdx[b])) return false;
  }
  return true;
}

// mvd of one list for every partition and sub-partition that uses it.
bool BmbReadVectorDifferences(SingleSlice& s, SingleMacroblock& mb, int32_t list) {
  const uint8_t bit = uint8_t(1 << list);
  switch (mb.kind) {
    case kMbB16x16:
      return (kBMbTypeLists[mb.mbType][0] & bit) == 0 || ReadCabacMvd<4, 4>(s, mb, list, 0, 0);
    case kMbB16x8:
      return ((kBMbTypeLists[mb.mbType][0] & bit) == 0 || ReadCabacMvd<4, 2>(s, mb, list, 0, 0)) &&
             ((kBMbTypeLists[mb.mbType][1] & bit) == 0 || ReadCabacMvd<4, 2>(s, mb, list, 0, 2));
    case kMbB8x16:
      return ((kBMbTypeLists[mb.mbType][0] & bit) == 0 || ReadCabacMvd<2, 4>(s, mb, list, 0, 0)) &&
             ((kBMbTypeLists[mb.mbType][1] & bit) == 0 || ReadCabacMvd<2, 4>(s, mb, list, 2, 0));
    default:
      break;
  }
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t sub = mb.subMbType[b];
    if ((kBSubLists[sub] & bit) == 0) continue;
    const int32_t x = 2 * (b & 1), y = b & 2;
    bool ok = true;
    switch (kBSubShape[sub]) {
      case 0:
        ok = ReadCabacMvd<2, 2>(s, mb, list, x, y);
        break;
      case 1:
        ok = ReadCabacMvd<2, 1>(s, mb, list, x, y) && ReadCabacMvd<2, 1>(s, mb, list, x, y + 1);
        break;
      case 2:
        ok = ReadCabacMvd<1, 2>(s, mb, list, x, y) && ReadCabacMvd<1, 2>(s, mb, list, x + 1, y);
        break;
      default:
        for (int32_t k = 0; k < 4 && ok; ++k) ok = ReadCabacMvd<1, 1>(s, mb, list, x + (k & 1), y + (k >> 1));
        break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool ParseCabacBPrediction(SingleSlice& s, SingleMacroblock& mb, bool* intra) {
  const int32_t mbType = BmbReadType(s);
  if (mbType < 0) {
    mb.mbType = ReadCabacIntraType(s, 2);
    *intra = true;
    return true;
  }
  *intra = false;
  mb.mbType = mbType;
  if (mbType == kBmbDirect16x16) {
    mb.kind = kMbBDirect16x16;
    mb.directMask = 0xF;
    return true;
  }
  if (mbType == kBmb8x8) {
    mb.kind = kMbB8x8;
    // The four on one engine copy.
    SingleCabac c = s.cabac;
    for (int32_t b = 0; b < 4; ++b) {
      mb.subMbType[b] = int8_t(BmbReadSubType(s.constants->bSubMbTypeTree, c));
      if (mb.subMbType[b] == kBSubDirect) mb.directMask |= 1u << b;
    }
    CabacKeep(s.cabac, c);
  } else {
    mb.kind = mbType <= 3 ? kMbB16x16 : (mbType & 1) == 0 ? kMbB16x8 : kMbB8x16;
  }
  return BmbReadRefIndices(s, mb, 0) && BmbReadRefIndices(s, mb, 1) && BmbReadVectorDifferences(s, mb, 0) &&
         BmbReadVectorDifferences(s, mb, 1);
}

}  // namespace H2SINGLE::KERNEL_NS
