// Motion of B macroblocks in the single-pass kernels: reference tags of both
// lists, the direct blocks' derived motion, the vectors of the coded
// partitions (all list-0 ones before all list-1 ones, partitions in order,
// as the neighbour rules need them), then the prediction of every partition
// from one list or both into the planes. The residual is added afterwards.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "h264/kernels/single/single_bpartitions.h"
#include "h264/kernels/single/single_direct_motion.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

// Tags hold refIdx + 1 in ten bits; the lists hold at most 32 entries.
constexpr int32_t kBMaxRefIdx = 31;

// One 16-bit tag in each of a word's four lanes (lane = 8x8 block), and
// the lanes of each set of 8x8 blocks.
constexpr uint64_t kBTagLanes = 0x0001000100010001ull;
constexpr uint64_t BBlockLanes(uint32_t blocks) {
  uint64_t lanes = 0;
  for (int32_t b = 0; b < 4; ++b) lanes |= ((blocks >> b) & 1) != 0 ? uint64_t(0xFFFF) << (16 * b) : 0;
  return lanes;
}
constexpr uint64_t kBBlockLanes[16] = {
    BBlockLanes(0),  BBlockLanes(1),  BBlockLanes(2),  BBlockLanes(3),  BBlockLanes(4),  BBlockLanes(5),
    BBlockLanes(6),  BBlockLanes(7),  BBlockLanes(8),  BBlockLanes(9),  BBlockLanes(10), BBlockLanes(11),
    BBlockLanes(12), BBlockLanes(13), BBlockLanes(14), BBlockLanes(15)};

// Fills w x h vectors of a list from 4x4 block (x, y) on with one word:
// a whole row of four in one 16-byte store, a half row in one 8-byte one.
void BFillVectors(SingleSlice& s, int32_t list, int32_t x, int32_t y, int32_t w, int32_t h, int32_t word) {
  const __m128i words = _mm_set1_epi32(word);
  for (int32_t row = y; row < y + h; ++row) {
    int32_t* out = s.vectorsOut[list] + int64_t(row) * s.vectorPitch + x;
    if (w == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
    } else if (w == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), words);
    } else {
      *out = word;
    }
  }
}

// The prediction blocks of the direct 8x8 block `block` from the motion the
// derivation formed: one 8x8 block when its four vectors agree in both
// lists (uniform, as the derivation found), else one per 4x4 block (raster
// order).
void BDirectPartitions(const SingleDirectMotion& m, int32_t block, bool uniform, SingleBiPartition* out,
                       int32_t* count) {
  const int32_t x = 2 * (block & 1), y = block & 2;
  const int32_t size = uniform || m.single ? 2 : 1;
  for (int32_t k = 0; k < (size == 2 ? 1 : 4); ++k) {
    const int32_t bx = x + (k & 1), by = y + (k >> 1);
    SingleBiPartition& part = out[(*count)++];
    part.x = int8_t(bx);
    part.y = int8_t(by);
    part.w = part.h = int8_t(size);
    for (int32_t list = 0; list < 2; ++list) {
      const uint32_t word = uint32_t(m.single ? m.pair[list] : m.vectors[list][by][bx]);
      part.refIdx[list] = m.refIdx[list][block];
      part.mv[list][0] = int16_t(word >> 16);
      part.mv[list][1] = int16_t(word & 0xFFFF);
    }
  }
}

// DeriveBMotion of a B_L0_16x16, B_L1_16x16 or B_Bi_16x16 macroblock, most
// coded B macroblocks: one partition over the whole macroblock and no
// direct block, so each list's four tags are one value and its vectors one
// word. The same stores in the same order, and the same early stop on a
// bad index, as the general way.
bool DeriveB16x16Motion(SingleSlice& s, SingleMacroblock& mb, SingleBiPartition* out, int32_t* outCount) {
  const int32_t type = mb.mbType;
  if (type < 1 || type > 3) return false;
  mb.directMask = 0;
  const uint32_t lists = kBMbTypeLists[type][0];
  const int32_t maxRefIdx[2] = {s.front->maxRefIdxL0, s.front->maxRefIdxL1};
  const int32_t refIdx[2] = {(lists & 1u) != 0 ? mb.refIdx[0] : -1, (lists & 2u) != 0 ? mb.refIdxL1[0] : -1};
  const uint16_t sliceBits = uint16_t(s.sliceTagWord & 0xFFFF);
  // A row's two tags in one 32-bit word (aligned, as in DeriveBMotion).
  uint32_t tags[2] = {sliceBits * 0x10001u, sliceBits * 0x10001u};
  bool valid = true;
  for (int32_t list = 0; list < 2 && valid; ++list) {
    if (((lists >> list) & 1) == 0) continue;
    valid = refIdx[list] >= 0 && refIdx[list] <= maxRefIdx[list] && refIdx[list] <= kBMaxRefIdx;
    if (valid) tags[list] = uint16_t((refIdx[list] + 1) << 6 | sliceBits) * 0x10001u;
  }
  for (int32_t list = 0; list < 2; ++list) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(s.tagsOut[list]), tags[list], __ATOMIC_RELAXED);
    __atomic_store_n(reinterpret_cast<uint32_t*>(s.tagsOut[list] + s.tagPitch), tags[list], __ATOMIC_RELAXED);
  }
  if (!valid) return false;
  for (int32_t list = 0; list < 2; ++list) {
    if (refIdx[list] < 0) BFillVectors(s, list, 0, 0, 4, 4, 0);
  }
  SingleBiPartition& part = out[0];
  part.x = part.y = 0;
  part.w = part.h = 4;
  for (int32_t list = 0; list < 2; ++list) {
    part.refIdx[list] = int8_t(refIdx[list]);
    part.mv[list][0] = part.mv[list][1] = 0;
    if (refIdx[list] < 0) continue;
    int32_t mvx = 0, mvy = 0;
    PredictPartitionVector(s, mb, list, 0, 4, 4, refIdx[list], &mvx, &mvy);
    const int16_t(*mvd)[2] = list == 0 ? mb.mvd : mb.mvdL1;
    mvx = int16_t(mvx + mvd[0][0]);
    mvy = int16_t(mvy + mvd[0][1]);
    part.mv[list][0] = int16_t(mvx);
    part.mv[list][1] = int16_t(mvy);
    BFillVectors(s, list, 0, 0, 4, 4, int32_t(uint32_t(uint16_t(mvx)) << 16 | uint16_t(mvy)));
  }
  *outCount = 1;
  return true;
}

}  // namespace

bool DeriveBMotion(SingleSlice& s, SingleMacroblock& mb, SingleBiPartition* out, int32_t* outCount) {
  *outCount = 0;
  if (mb.kind == kMbB16x16) return DeriveB16x16Motion(s, mb, out, outCount);
  BPartition parts[kBMaxPartitions];
  const int32_t count = BCodedPartitions(mb, parts);
  if (count < 0) return false;
  uint32_t direct = 0;
  if (mb.kind == kMbBSkip || mb.kind == kMbBDirect16x16) direct = 0xF;
  if (mb.kind == kMbB8x8) {
    for (int32_t b = 0; b < 4; ++b) direct |= uint32_t(mb.subMbType[b] == kBSubDirect) << b;
  }
  mb.directMask = direct;
  const int32_t maxRefIdx[2] = {s.front->maxRefIdxL0, s.front->maxRefIdxL1};
  const int16_t sliceBits = int16_t(s.sliceTagWord & 0xFFFF);

  // Tags first (list not used everywhere, then each coded partition's
  // index), formed here, a list's four in the 16-bit lanes of one word,
  // and stored once each: later partitions and the direct derivation read
  // them.
  uint64_t tags[2] = {uint16_t(sliceBits) * kBTagLanes, uint16_t(sliceBits) * kBTagLanes};
  // The 8x8 blocks whose vectors of a list the macroblock writes: direct
  // ones, and those of coded partitions that predict from the list.
  uint32_t written[2] = {mb.directMask & 0xF, mb.directMask & 0xF};
  auto storeTags = [&]() {
    // A row's two tags in one 32-bit word: a macroblock's tags start at an
    // even index of rows of even length, so the pairs are aligned.
    for (int32_t list = 0; list < 2; ++list) {
      auto* row0 = reinterpret_cast<uint32_t*>(s.tagsOut[list]);
      auto* row1 = reinterpret_cast<uint32_t*>(s.tagsOut[list] + s.tagPitch);
      __atomic_store_n(row0, uint32_t(tags[list]), __ATOMIC_RELAXED);
      __atomic_store_n(row1, uint32_t(tags[list] >> 32), __ATOMIC_RELAXED);
    }
  };
  for (int32_t p = 0; p < count; ++p) {
    const uint32_t blocks = BPartitionBlocks(parts[p]);
    const uint64_t lanes = kBBlockLanes[blocks];
    for (int32_t list = 0; list < 2; ++list) {
      if ((parts[p].lists & (1u << list)) == 0) continue;
      const int32_t refIdx = BPartitionRefIdx(mb, parts[p], list);
      if (refIdx < 0 || refIdx > maxRefIdx[list] || refIdx > kBMaxRefIdx) {
        // The tags of the partitions before the bad index still go out.
        storeTags();
        return false;
      }
      const uint64_t tag = uint16_t((refIdx + 1) << 6 | sliceBits) * kBTagLanes;
      tags[list] = (tags[list] & ~lanes) | (tag & lanes);
      written[list] |= blocks;
    }
  }
  storeTags();
  // A list has zero vectors where no partition predicts from it; the direct
  // derivation writes every vector of its blocks itself.
  for (int32_t list = 0; list < 2; ++list) {
    if (written[list] != 0xF) BFillVectors(s, list, 0, 0, 4, 4, 0);
  }
  SingleDirectMotion directMotion;
  const uint32_t uniform = (mb.directMask & 0xF) != 0 ? DeriveDirectMotion(s, mb, directMotion) : 0;

  // Vectors of the coded partitions, list 0 first.
  int32_t vectors[kBMaxPartitions][2][2];
  for (int32_t list = 0; list < 2; ++list) {
    const int16_t(*mvd)[2] = list == 0 ? mb.mvd : mb.mvdL1;
    for (int32_t p = 0; p < count; ++p) {
      const BPartition& part = parts[p];
      const int32_t refIdx = BPartitionRefIdx(mb, part, list);
      vectors[p][list][0] = vectors[p][list][1] = 0;
      if (refIdx < 0) continue;
      int32_t mvx = 0, mvy = 0;
      PredictPartitionVector(s, mb, list, part.t, part.w, part.h, refIdx, &mvx, &mvy);
      mvx = int16_t(mvx + mvd[part.t][0]);
      mvy = int16_t(mvy + mvd[part.t][1]);
      vectors[p][list][0] = mvx;
      vectors[p][list][1] = mvy;
      const int32_t word = int32_t(uint32_t(uint16_t(mvx)) << 16 | uint16_t(mvy));
      BFillVectors(s, list, BBlockX(part.t), BBlockY(part.t), part.w, part.h, word);
    }
  }

  // The prediction blocks, quadrant by quadrant: a direct quadrant's, or
  // the coded partitions that start in it (a 16x16, 16x8 or 8x16 one
  // starts in quadrant 0 or in its second one). The coded partitions come
  // in quadrant order, so each direct quadrant goes in before the first
  // partition past it.
  uint32_t directLeft = mb.directMask & 0xF;
  const auto directBefore = [&](int32_t quadrant) {
    for (uint32_t before = directLeft & ((1u << quadrant) - 1); before != 0; before &= before - 1) {
      const int32_t block = __builtin_ctz(before);
      BDirectPartitions(directMotion, block, ((uniform >> block) & 1) != 0, out, outCount);
    }
    directLeft &= ~((1u << quadrant) - 1);
  };
  for (int32_t p = 0; p < count; ++p) {
    if (directLeft != 0) directBefore(parts[p].t >> 2);
    AppendBiPartition(out, outCount, mb, parts[p], vectors[p]);
  }
  if (directLeft != 0) directBefore(4);
  return true;
}

namespace {

// Whether two prediction blocks take the same samples of the same pictures
// (both lists' indices and vectors).
bool BSameMotion(const SingleBiPartition& a, const SingleBiPartition& b) {
  return a.refIdx[0] == b.refIdx[0] && a.refIdx[1] == b.refIdx[1] && a.mv[0][0] == b.mv[0][0] &&
         a.mv[0][1] == b.mv[0][1] && a.mv[1][0] == b.mv[1][0] && a.mv[1][1] == b.mv[1][1];
}

// Four 8x8 blocks in quadrant order (what every direct macroblock gives)
// that move alike are predicted as one 16x16 block, or as two 16x8 or 8x16
// halves: a prediction is the same sample for sample whatever block it is
// made in, and one call for a larger block costs about what one call for a
// quadrant does. Returns the new count.
int32_t BJoinQuadrants(SingleBiPartition* parts, int32_t count) {
  if (count != 4) return count;
  for (int32_t q = 0; q < 4; ++q) {
    const SingleBiPartition& part = parts[q];
    if (part.w != 2 || part.h != 2 || part.x != 2 * (q & 1) || part.y != (q & 2)) return count;
  }
  const bool top = BSameMotion(parts[0], parts[1]), bottom = BSameMotion(parts[2], parts[3]);
  if (top && bottom) {
    if (BSameMotion(parts[0], parts[2])) {
      parts[0].w = parts[0].h = 4;
      return 1;
    }
    parts[0].w = parts[2].w = 4;
    parts[1] = parts[2];
    return 2;
  }
  if (BSameMotion(parts[0], parts[2]) && BSameMotion(parts[1], parts[3])) {
    parts[0].h = parts[1].h = 4;
    return 2;
  }
  return count;
}

// The samples of the prediction blocks, joined where they move alike.
void BPredictParts(SingleSlice& s, SingleBiPartition* parts, int32_t count) {
  count = BJoinQuadrants(parts, count);
  for (int32_t p = 0; p < count; ++p) {
    const SingleBiPartition& part = parts[p];
    const int32_t refIdx[2] = {part.refIdx[0], part.refIdx[1]};
    const int32_t mv[2][2] = {{part.mv[0][0], part.mv[0][1]}, {part.mv[1][0], part.mv[1][1]}};
    PredictPartitionSamples(s, part.x, part.y, part.w, part.h, refIdx, mv);
  }
}

}  // namespace

bool PredictBMacroblock(SingleSlice& s, SingleMacroblock& mb) {
  if (mb.kind == kMbBSkip || mb.kind == kMbBDirect16x16) {
    mb.directMask = 0xF;
    PredictBDirectMacroblock(s, mb);
    return true;
  }
  SingleBiPartition parts[kBMaxPartitions];
  int32_t count = 0;
  if (!DeriveBMotion(s, mb, parts, &count)) return false;
  BPredictParts(s, parts, count);
  return true;
}

namespace {

// A macroblock all of whose blocks are direct (no coded partition: the
// derivation writes every tag and vector of the macroblock, so none is
// stored ahead of it) as prediction blocks: one 16x16 block when one
// vector pair holds for the whole macroblock, else one or four per 8x8
// block. *count 0 with single set: the caller predicts the pair itself.
[[gnu::always_inline]] inline void BDirectMotion(SingleSlice& s, const SingleMacroblock& mb, SingleDirectMotion& direct,
                                                 SingleBiPartition* parts, int32_t* count) {
  const uint32_t uniform = DeriveDirectMotion(s, mb, direct);
  *count = 0;
  if (direct.single) return;
  for (int32_t block = 0; block < 4; ++block) {
    BDirectPartitions(direct, block, ((uniform >> block) & 1) != 0, parts, count);
  }
}

// The 16x16 block of a single vector pair (for the two-pass parse's
// operations) into *part: its 14 bytes as two overlapping 8-byte stores of
// words formed in registers (x, y, w, h, the indices and list 0's x; the
// four vector components). Built field by field in a record on the stack
// and copied, the compiler's narrow stores met wide loads that waited for
// them (a store-forwarding stall), and the readers of the block waited in
// turn: most macroblocks of a B slice, some 3 % of the two-pass decode.
void BDirectWhole(const SingleDirectMotion& direct, SingleBiPartition* part) {
  static_assert(sizeof(SingleBiPartition) == 14 && offsetof(SingleBiPartition, refIdx) == 4 &&
                    offsetof(SingleBiPartition, mv) == 6,
                "the words below follow the layout");
  // pair: x in the upper 16 bits, y in the lower; the block stores x first.
  const auto components = [](int32_t pair) {
    const uint32_t word = uint32_t(pair);
    return uint64_t((word >> 16) | (word << 16));
  };
  const uint64_t vectors = components(direct.pair[0]) | components(direct.pair[1]) << 32;
  const uint64_t head = uint64_t(4) << 16 | uint64_t(4) << 24 | uint64_t(uint8_t(direct.refIdx[0][0])) << 32 |
                        uint64_t(uint8_t(direct.refIdx[1][0])) << 40 | (vectors & 0xFFFF) << 48;
  auto* bytes = reinterpret_cast<unsigned char*>(part);
  std::memcpy(bytes, &head, sizeof(head));
  std::memcpy(bytes + 6, &vectors, sizeof(vectors));
}

}  // namespace

// The prediction of a direct macroblock without one vector pair: one or
// four blocks per 8x8 block, joined where they move alike. Out of line, so
// that its records are not the frame of the whole-pair case.
void PredictDirectBlocks(SingleSlice& s, const SingleDirectMotion& direct, uint32_t uniform) {
  SingleBiPartition parts[kBMaxPartitions];
  int32_t count = 0;
  for (int32_t block = 0; block < 4; ++block) {
    BDirectPartitions(direct, block, ((uniform >> block) & 1) != 0, parts, &count);
  }
  BPredictParts(s, parts, count);
}

void DeriveBDirectMotion(SingleSlice& s, const SingleMacroblock& mb, SingleBiPartition* parts, int32_t* count) {
  SingleDirectMotion direct;
  BDirectMotion(s, mb, direct, parts, count);
  if (direct.single) BDirectWhole(direct, &parts[(*count)++]);
}

}  // namespace H2SINGLE::KERNEL_NS
