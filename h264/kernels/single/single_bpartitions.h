#pragma once
// The coded partitions of a B macroblock, shared by the frame and the
// macroblock-pair kernels of one build.
#include <cstdint>

#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

constexpr int32_t kBMaxPartitions = 16;

// A coded (not direct) partition: top-left 4x4 block t (luma4x4BlkIdx),
// w x h blocks, the lists it predicts from (kBListL0 / kBListL1 bits).
struct BPartition {
  int32_t t;
  int32_t w;
  int32_t h;
  uint32_t lists;
};

int32_t BBlockX(int32_t t) { return (t & 1) | ((t >> 1) & 2); }
int32_t BBlockY(int32_t t) { return ((t >> 1) & 1) | ((t >> 2) & 2); }

// The 8x8 blocks (bit per block, raster order) a partition covers.
uint32_t BPartitionBlocks(const BPartition& part) {
  const uint32_t columns = part.w == 4 ? 3u : 1u << (BBlockX(part.t) >> 1);
  const uint32_t rows = part.h == 4 ? 3u : 1u << (BBlockY(part.t) >> 1);
  return ((rows & 1) != 0 ? columns : 0u) | ((rows & 2) != 0 ? columns << 2 : 0u);
}

// The coded partitions of mb in decoding order; -1 for a type out of range.
int32_t BCodedPartitions(const SingleMacroblock& mb, BPartition parts[kBMaxPartitions]) {
  const int32_t type = mb.mbType;
  switch (mb.kind) {
    case kMbBDirect16x16:
    case kMbBSkip:
      return 0;
    case kMbB16x16:
      if (type < 1 || type > 3) return -1;
      parts[0] = {0, 4, 4, kBMbTypeLists[type][0]};
      return 1;
    case kMbB16x8:
    case kMbB8x16: {
      if (type < 4 || type > 21) return -1;
      const bool wide = mb.kind == kMbB16x8;
      parts[0] = {0, wide ? 4 : 2, wide ? 2 : 4, kBMbTypeLists[type][0]};
      parts[1] = {wide ? 8 : 4, wide ? 4 : 2, wide ? 2 : 4, kBMbTypeLists[type][1]};
      return 2;
    }
    case kMbB8x8:
      break;
    default:
      return -1;
  }
  int32_t count = 0;
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t sub = mb.subMbType[b];
    if (sub < 0 || sub > 12) return -1;
    if (sub == kBSubDirect) continue;
    const uint32_t lists = kBSubLists[sub];
    const int32_t t = 4 * b;
    switch (kBSubShape[sub]) {
      case 0:
        parts[count++] = {t, 2, 2, lists};
        break;
      case 1:
        parts[count++] = {t, 2, 1, lists};
        parts[count++] = {t + 2, 2, 1, lists};
        break;
      case 2:
        parts[count++] = {t, 1, 2, lists};
        parts[count++] = {t + 1, 1, 2, lists};
        break;
      default:
        for (int32_t k = 0; k < 4; ++k) parts[count++] = {t + k, 1, 1, lists};
        break;
    }
  }
  return count;
}

int32_t BPartitionRefIdx(const SingleMacroblock& mb, const BPartition& part, int32_t list) {
  if ((part.lists & (1u << list)) == 0) return -1;
  return list == 0 ? mb.refIdx[part.t >> 2] : mb.refIdxL1[part.t >> 2];
}

// Appends the coded partition with its two lists' vectors (x, y) to the
// prediction's list.
void AppendBiPartition(SingleBiPartition* out, int32_t* outCount, const SingleMacroblock& mb, const BPartition& part,
                       const int32_t (&vectors)[2][2]) {
  SingleBiPartition& bi = out[(*outCount)++];
  bi.x = int8_t(BBlockX(part.t));
  bi.y = int8_t(BBlockY(part.t));
  bi.w = int8_t(part.w);
  bi.h = int8_t(part.h);
  for (int32_t list = 0; list < 2; ++list) {
    bi.refIdx[list] = int8_t(BPartitionRefIdx(mb, part, list));
    bi.mv[list][0] = int16_t(vectors[list][0]);
    bi.mv[list][1] = int16_t(vectors[list][1]);
  }
}

}  // namespace
}  // namespace H2SINGLE::KERNEL_NS
