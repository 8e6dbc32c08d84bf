// The slice loop of the single-pass kernels (CAVLC I, P and B slices of
// frames and fields), their entry stubs, the struct report and the slice-data
// reader. Compiled once per build; everything lives in the build's
// namespace or an anonymous one.
#include <cstddef>
#include <cstring>
#include <utility>

#include <immintrin.h>

#include "codec/bit_source.h"
#include "base/system/kernel_builds.h"
#include "h264/kernels/d2idurori_struct_sizes.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/kernel_prefetch.h"
#include "h264/kernels/single/single_bits.h"
#include "h264/kernels/single/single_clear.h"
#include "h264/kernels/single/single_loop_steps.h"
#include "h264/kernels/single/single_skip_vector.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

#define TARNIX_SINGLE_TEXT(x) #x
#define TARNIX_SINGLE_NUMBER(x) TARNIX_SINGLE_TEXT(x)
#if defined(NDEBUG)
#define TARNIX_SINGLE_MODE "Release"
#else
#define TARNIX_SINGLE_MODE "Debug"
#endif
#if defined(_WIN32)
#define TARNIX_SINGLE_OS "Windows"
#define TARNIX_SINGLE_OS_FLAG "_UP_WINDOWS"
#else
#define TARNIX_SINGLE_OS "Linux"
#define TARNIX_SINGLE_OS_FLAG "_UP_LINUX"
#endif
#if defined(__clang__)
#define TARNIX_SINGLE_TOOLCHAIN "clang, CompilerVersion = " __clang_version__
#else
#define TARNIX_SINGLE_TOOLCHAIN "GCC, CompilerVersion = " __VERSION__
#endif
#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
#define TARNIX_SINGLE_SETS \
  "_UP_SSE2 _UP_SSE3 _UP_SSSE3 _UP_SSE4_1 _UP_SSE4_2 _UP_SSE2_MMINTRIN _UP_AVX _UP_AVX2"
#else
#define TARNIX_SINGLE_SETS "_UP_SSE2 _UP_SSE3 _UP_SSSE3 _UP_SSE4_1 _UP_SSE4_2 _UP_SSE2_MMINTRIN"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

// Longest exp-Golomb prefix the reader accepts.
constexpr int32_t kMaxLeadingZeros = 24;
// total_coeff cache value of an I_PCM block.
constexpr uint8_t kPcmTotalCoeff = 16;
constexpr uint8_t kDcPredMode = 2;

uint32_t LoadBigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The slice ends here when the bits left up to end are exactly the
// rbsp_stop_one_bit and its alignment zeros.
bool LoopAtSliceEnd(const SingleBits& bits) {
  const int32_t left = bits.end - bits.pos;
  if (left <= 0 || left > 8) return false;
  return (PeekWord(bits) >> 24) == 0x80u;
}

uint8_t* MacroblockSamples(uint8_t* plane, int32_t pitch, int32_t size, int32_t x, int32_t y) {
  return plane + int64_t(size) * (int64_t(y) * pitch + x);
}

}  // namespace

// The loop steps below are shared with the CABAC slice loop
// (single_cabac_loop.cpp) and declared in single_functions.inc.

// The intra tags (slice bits only) in all four blocks and zero vectors in
// all sixteen, both lists.
void LoopWriteIntraMotion(SingleSlice& s) {
  const int16_t tag = int16_t(s.sliceTagWord & 0xFFFF);
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t row = 0; row < 2; ++row) {
      int16_t* tags = s.tagsOut[list] + int64_t(row) * s.tagPitch;
      __atomic_store_n(&tags[0], tag, __ATOMIC_RELAXED);
      __atomic_store_n(&tags[1], tag, __ATOMIC_RELAXED);
    }
    for (int32_t row = 0; row < 4; ++row) {
      std::memset(s.vectorsOut[list] + int64_t(row) * s.vectorPitch, 0, 4 * sizeof(int32_t));
    }
  }
}

void LoopWritePcm(SingleSlice& s, const SingleMacroblock& mb) {
  for (int32_t y = 0; y < 16; ++y) std::memcpy(s.lumaOut + int64_t(y) * s.lumaPitch, mb.pcm + 16 * y, 16);
  for (int32_t y = 0; y < 8; ++y) {
    std::memcpy(s.cbOut + int64_t(y) * s.chromaPitch, mb.pcm + 256 + 8 * y, 8);
    std::memcpy(s.crOut + int64_t(y) * s.chromaPitch, mb.pcm + 320 + 8 * y, 8);
  }
}

namespace {

// LoopFillTotalCoeff, expanded in the skipped macroblocks' steps. The
// places are read before the first store: a byte store may alias s, and
// each place read after one waited for it.
[[gnu::always_inline]] inline void LoopFillCoeffCaches(SingleSlice& s, uint8_t value) {
  uint8_t* const top = s.topNnz;
  uint8_t* const left = s.leftNnz;
  uint8_t* const leftCb = s.leftNnzCb;
  uint8_t* const leftCr = s.leftNnzCr;
  std::memset(top, value, 8);
  std::memset(left, value, 4);
  std::memset(leftCb, value, 2);
  std::memset(leftCr, value, 2);
}

}  // namespace

void LoopFillTotalCoeff(SingleSlice& s, uint8_t value) { LoopFillCoeffCaches(s, value); }

void LoopSetQp(SingleSlice& s, int32_t qp) {
  const D2IduroriFrontUnit& front = *s.front;
  s.qp = qp;
  s.qpCb = s.constants->chromaQp[qp + front.chromaQpOffset];
  s.qpCr = s.constants->chromaQp[qp + front.secondChromaQpOffset];
}

// Sets up s from the unit; false when the unit lacks what a kernel needs
// (no picture view, no slice data), which fails the slice at its first
// macroblock.
bool LoopSetUp(D2IduroriFrontUnit* frontUnit, D2IduroriBackUnit* backUnit, int32_t kind, SingleSlice& s) {
  D2IduroriFrontUnit& front = *frontUnit;
  D2IduroriBackUnit& back = *backUnit;
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  s.front = frontUnit;
  s.back = backUnit;
  s.constants = front.constants;
  s.picture = front.directModeVars;
  s.sliceMode = front.sliceMode;
  s.sliceKind = kind;
  s.sliceNumber = front.sliceIndex;
  s.sliceTagWord = uint32_t(front.sliceIndex & 15) * 0x10001u;
  s.widthInMbs = front.widthInMbs;
  s.picSizeInMbs = front.picSizeInMbs;
  s.paddedWidthInMbs = front.paddedWidthInMbs;
  s.addr = front.firstMbAddr;
  s.skipRun = -1;
  s.claimsAlone = front.claimsAlone != 0;
  s.claimWord = uint32_t(uint8_t(s.sliceNumber)) << 24;
  s.skipModeWord = uint32_t((s.sliceMode & kModeInterIntraPred) != 0 ? kDcPredMode : kNotAvailable) * 0x01010101u;
  s.backBlock = back.work;
  CBitSource* source = front.bitSource;
  const D2IduroriDeblockUnit* deblock = front.deblockUnit;
  if (source == nullptr || source->data == nullptr || deblock == nullptr ||
      deblock->varSets == nullptr || s.constants == nullptr || back.nextMbMap == nullptr ||
      s.widthInMbs <= 0 || front.columnWords.items == nullptr) {
    return false;
  }
  s.bits.data = source->data;
  s.bits.pos = source->bitOffset;
  s.bits.end = source->bitCount;
  if (s.bits.pos < 0 || s.bits.end < 0) return false;
  s.bits.endByte = int32_t((int64_t(s.bits.end) + 7) >> 3);

  const int32_t fieldPicture = (s.sliceMode & kModeFieldPic) != 0 ? 1 : 0;
  const int32_t bottom = (s.sliceMode & kModeBottomField) != 0 ? 1 : 0;
  const D2IduroriVarSet& view = reinterpret_cast<const D2IduroriVarSet*>(
      deblock->varSets + kH2VarSetHeaderBytes)[fieldPicture + (fieldPicture & bottom)];
  s.fieldScan = fieldPicture;
  s.planeY = view.lumaBase;
  s.planeCb = view.cbBase;
  s.planeCr = view.crBase;
  s.lumaPitch = view.lumaPitch;
  s.chromaPitch = view.chromaPitch;
  s.refTags[0] = view.refWordsL0;
  s.refTags[1] = view.refWordsL1;
  s.vectors[0] = view.vectorsL0;
  s.vectors[1] = view.vectorsL1;
  s.motionPitchMbs = view.motionStride;
  s.viewHeightInMbs = front.heightInMbs;
  s.tagPitch = 2 * view.motionStride;
  s.vectorPitch = 4 * view.motionStride;
  if (s.planeY == nullptr || s.refTags[0] == nullptr || s.vectors[0] == nullptr) return false;

  uint8_t* scratch = front.scratch;
  s.leftNnz = scratch + kD2ScratchLeftBytes;
  s.leftNnzCb = s.leftNnz + 8;
  s.leftNnzCr = s.leftNnz + 12;
  s.leftModes = s.leftNnz + 16;
  LoopSetQp(s, front.sliceQp);
  return true;
}

namespace {

// Step 2 of a macroblock and the addresses of step 3: coordinates, the left
// caches reset at the start of a row, the macroblock's places in the planes,
// the motion arrays and the coefficient and intra-mode rows.
[[gnu::always_inline]] inline void LoopPlace(SingleSlice& s, D2IduroriFrontUnit& front) {
  while (s.addr - s.mbY * s.widthInMbs >= s.widthInMbs) ++s.mbY;
  s.mbX = s.addr - s.mbY * s.widthInMbs;
  s.col = s.mbX + 1;
  // Addresses only grow, so the column stops growing only at the first
  // macroblock of the slice or of a new row: nothing on the left then.
  // (Not "falls": in a picture one macroblock wide every column is 1.)
  if (s.col <= front.lastMbInRow) {
    front.leftInfo[0] = front.topLeftInfo[0] = uint16_t(kStateNone);
    std::memset(s.leftNnz, kNotAvailable, 4);
    std::memset(s.leftNnzCb, kNotAvailable, 2);
    std::memset(s.leftNnzCr, kNotAvailable, 2);
    std::memset(s.leftModes, kNotAvailable, 4);
  }
  front.lastMbInRow = s.col;
  s.topNnz = front.topNeighbourBytes.items + 8 * int64_t(s.mbX);
  s.topModes = front.mbPairBytes.items + 4 * int64_t(s.col);
  s.lumaOut = MacroblockSamples(s.planeY, s.lumaPitch, 16, s.mbX, s.mbY);
  s.cbOut = MacroblockSamples(s.planeCb, s.chromaPitch, 8, s.mbX, s.mbY);
  s.crOut = MacroblockSamples(s.planeCr, s.chromaPitch, 8, s.mbX, s.mbY);
  for (int32_t list = 0; list < 2; ++list) {
    s.tagsOut[list] = s.refTags[list] + int64_t(s.mbY + 1) * 2 * s.tagPitch + 2 * int64_t(s.col);
    s.vectorsOut[list] =
        s.vectors[list] + int64_t(s.mbY + 1) * 4 * s.vectorPitch + 4 * int64_t(s.col);
  }
  LoopPrefetchMotion(s);
}

// LoopPlace, where the macroblock right of the last one placed in its row
// (stepRight: the address is the last one's plus one) takes the last one's
// places moved one macroblock on: no coordinates, no products of pitches,
// no new row. True when it stepped so.
[[gnu::always_inline]] inline bool LoopPlaceNext(SingleSlice& s, D2IduroriFrontUnit& front, bool stepRight) {
  if (!stepRight || s.mbX + 1 >= s.widthInMbs) {
    LoopPlace(s, front);
    return false;
  }
  LoopStepRight(s, front);
  return true;
}

// Steps 2-4 for a CAVLC macroblock, which reads none of the CABAC
// neighbour data.
[[gnu::always_inline]] inline void LoopEnterCavlc(SingleSlice& s, SingleMacroblock& mb, bool stepRight) {
  D2IduroriFrontUnit& front = *s.front;
  LoopPlaceNext(s, front, stepRight);
  uint32_t available = 0, intraAvailable = 0;
  LoopNeighbours(s, front, &available, &intraAvailable);
  mb.available |= available;
  mb.intraAvailable |= intraAvailable;
}

}  // namespace

namespace {

// LoopClaimMacroblock, expanded in the loops' own macroblock steps.
[[gnu::always_inline]] inline bool LoopClaim(SingleSlice& s) {
  D2IduroriDeblockUnit& deblock = *s.front->deblockUnit;
  const int64_t at = int64_t(s.mbY + 1) * s.paddedWidthInMbs + s.col;
  if (at < 0 || at >= deblock.macroblocks.count) return false;
  return LoopClaimEntry(s, reinterpret_cast<uint32_t*>(&deblock.macroblocks.items[at]));
}

// Steps 2-4 of a CABAC macroblock but the left coded_block_pattern bits.
// The CABAC neighbour data of a frame or field macroblock: one left and one
// above mvd cache, which a macroblock stepped right of the last one takes
// moved on as its other places.
[[gnu::always_inline]] inline void LoopEnterCabac(SingleSlice& s, bool stepRight, uint32_t* available,
                                                  uint32_t* intraAvailable) {
  D2IduroriFrontUnit& front = *s.front;
  if (LoopPlaceNext(s, front, stepRight)) {
    if (s.topMvd != nullptr) s.topMvd += 32;
  } else {
    s.leftMvd = front.scratch + kD2ScratchLeftMvd;
    s.topMvd = front.topCabacBytes.items != nullptr ? front.topCabacBytes.items + 32 * int64_t(s.mbX) : nullptr;
  }
  LoopNeighbours(s, front, available, intraAvailable);
}

}  // namespace

// Steps 2-4 of a macroblock: coordinates, output addresses, neighbour state,
// and the left macroblock's 8x8 blocks 1 and 3 for coded_block_pattern.
void LoopEnterCabacMacroblock(SingleSlice& s, uint32_t* available, uint32_t* intraAvailable) {
  LoopEnterCabac(s, false, available, intraAvailable);
  s.leftLumaCbp = CabacLeftLumaCbp(s.leftState, 1, s.leftState, 3);
}

// The CABAC enter and claim for a macroblock that is not stepped right of the last
// one, or whose row the last claim found not wholly inside the grid.
[[gnu::noinline]] int32_t LoopEnterClaimCabacChecked(SingleSlice& s, bool stepRight) {
  D2IduroriFrontUnit& front = *s.front;
  uint32_t available = 0;
  int32_t stepped = 0;
  if (LoopPlaceNext(s, front, stepRight)) {
    if (s.topMvd != nullptr) s.topMvd += 32;
    stepped = kEnterSteppedRight;
  } else {
    s.leftMvd = front.scratch + kD2ScratchLeftMvd;
    s.topMvd = front.topCabacBytes.items != nullptr ? front.topCabacBytes.items + 32 * int64_t(s.mbX) : nullptr;
  }
  LoopNeighbours<false>(s, front, &available, nullptr);
  const D2IduroriDeblockUnit& deblock = *front.deblockUnit;
  const int64_t row = int64_t(s.mbY + 1) * s.paddedWidthInMbs;
  const int64_t at = row + s.col;
  if (at < 0 || at >= deblock.macroblocks.count) return -1;
  uint32_t* const word = reinterpret_cast<uint32_t*>(&deblock.macroblocks.items[at]);
  const int64_t last = row + s.widthInMbs;
  uint8_t* const sizes = deblock.transformSizes.items;
  s.sizeEntry = sizes != nullptr && at < deblock.transformSizes.count ? sizes + at : nullptr;
  // Steps need no tests: the row lies inside the grid and the map, and the
  // above mvd cache is there.
  const bool rowInside = last < deblock.macroblocks.count && sizes != nullptr &&
                         last < deblock.transformSizes.count && s.topMvd != nullptr;
  s.stepEntry = rowInside ? word : nullptr;
  if (!LoopClaimEntry(s, word)) return -1;
  return int32_t(available) | stepped;
}

uint32_t LoopIntraAvailable(const SingleSlice& s, uint32_t available) {
  const D2IduroriFrontUnit& front = *s.front;
  const uint16_t* topRow = reinterpret_cast<const uint16_t*>(front.columnWords.items);
  return LoopIntraServing(s, available, s.leftState, s.topState, topRow[s.col + 1], front.topLeftInfo[0]);
}

void LoopEnterMacroblock(SingleSlice& s, SingleMacroblock& mb) {
  uint32_t available = 0, intraAvailable = 0;
  LoopEnterCabacMacroblock(s, &available, &intraAvailable);
  mb.available |= available;
  mb.intraAvailable |= intraAvailable;
}

// The state word of a decoded macroblock from its syntax (bits the syntax
// stage set itself are kept).
uint32_t LoopStateWord(const SingleMacroblock& mb) {
  uint32_t state = mb.state & 0xFFu;
  switch (mb.kind) {
    case kMbINxN:
      state |= kStateIntra | kStateNxN;
      break;
    case kMbI16x16:
      state |= kStateIntra | kStateIntra16x16;
      break;
    case kMbIPcm:
      state |= kStateIntra | kStatePcm;
      break;
    case kMbPSkip:
    case kMbBSkip:
      state |= kStateSkipped;
      break;
    default:
      break;
  }
  if ((state & kStateIntra) != 0 && mb.kind != kMbIPcm && mb.chromaPredMode == 0) {
    state |= kStateChromaDc;
  }
  state |= uint32_t(mb.cbp & 15) << kStateCbpLumaShift | uint32_t((mb.cbp >> 4) & 3)
                                                              << kStateCbpChromaShift;
  if (mb.transform8x8 != 0) state |= kStateTransform8x8;
  return state & 0xFFFFu;
}

bool LoopClaimMacroblock(SingleSlice& s) { return LoopClaim(s); }

namespace {

// Steps 10-13 of a macroblock of the given kind, state word, coded-block
// mask and transform size: intra-mode caches, loop-filter record, state
// words, counter.
[[gnu::always_inline]] inline void LoopLeave(SingleSlice& s, int32_t kind, uint32_t state, uint32_t codedMask,
                                             bool transform8x8) {
  D2IduroriFrontUnit& front = *s.front;
  const bool intra = (state & kStateIntra) != 0;
  if (kind != kMbINxN || !intra) {
    const bool servesIntra = intra || (s.sliceMode & kModeInterIntraPred) != 0;
    const uint8_t mode = servesIntra ? kDcPredMode : kNotAvailable;
    std::memset(s.leftModes, mode, 4);
    std::memset(s.topModes, mode, 4);
  }
  D2IduroriMacroblock record;
  record.deblockFlags = uint16_t(codedMask);
  // The loop filter takes an I_PCM macroblock's QP as 0; the running QP
  // stays for the macroblocks after it.
  const int32_t filterQp = kind == kMbIPcm ? 0 : s.qp;
  record.qpAndField = uint8_t(filterQp | (state & kStateField) << 6 | (state & kStateIntra) << 6);
  record.sliceIndex = uint8_t(s.sliceNumber);
  D2IduroriDeblockUnit& deblock = *front.deblockUnit;
  const int64_t at = int64_t(s.mbY + 1) * s.paddedWidthInMbs + s.col;
  // The slice claimed the entry (LoopClaimMacroblock); other slices' claims
  // read it at the same time.
  uint32_t word;
  std::memcpy(&word, &record, sizeof(record));
  __atomic_store_n(reinterpret_cast<uint32_t*>(&deblock.macroblocks.items[at]), word, __ATOMIC_RELAXED);
  s.claimedEntry = nullptr;
  if (deblock.transformSizes.items != nullptr && at < deblock.transformSizes.count) {
    deblock.transformSizes.items[at] = transform8x8 ? 1 : 0;
  }

  uint16_t* topRow = reinterpret_cast<uint16_t*>(front.columnWords.items);
  front.topLeftInfo[0] = topRow[s.col];
  front.leftInfo[0] = uint16_t(state);
  topRow[s.col] = uint16_t(state);
  ++s.finishedMbs;
}

}  // namespace

void LoopLeaveMacroblock(SingleSlice& s, const SingleMacroblock& mb) {
  LoopLeave(s, mb.kind, mb.state, mb.codedMask, mb.transform8x8 != 0);
}

// Zeroes the residual groups that this macroblock's parse may write and its
// reconstruction reads: the 8x8 luma groups its cbp codes (all four with
// Intra16x16, whose DC reaches every block), the luma DC, and all chroma
// blocks once chroma is coded (the DC reaches the AC blocks). Groups
// outside these are neither written nor read, so clearing the whole block
// every macroblock would only cost stores.
namespace {
void LoopClearResiduals(SingleMacroblock& mb) {
  D2IduroriResiduals& r = mb.residuals;
  const bool intra16x16 = mb.kind == kMbI16x16;
  const uint32_t luma = intra16x16 ? 15u : uint32_t(mb.cbp) & 15u;
  for (int32_t b = 0; b < 4; ++b) {
    if (((luma >> b) & 1) != 0) ClearBytes<64 * sizeof(int16_t)>(r.coeffs + 64 * b);
  }
  if (intra16x16) ClearBytes<sizeof(r.lumaDc)>(r.lumaDc);
  if ((mb.cbp & 0x30) != 0) {
    ClearBytes<sizeof(r.chromaAc)>(r.chromaAc);
    ClearBytes<sizeof(r.chromaDc)>(r.chromaDc);
  }
}
}  // namespace

namespace {

// Moves s on to the slice's next macroblock (*stepRight: it is the one on
// the right). false at the slice's end, with *end the address after it.
[[gnu::always_inline]] inline bool LoopStepNext(SingleSlice& s, const int32_t* nextMb, bool* stepRight, int32_t* end) {
  const int32_t next = nextMb[s.addr];
  if (next >= s.picSizeInMbs || next <= s.addr) {
    *end = next > s.addr ? next : s.picSizeInMbs;
    return false;
  }
  *stepRight = next == s.addr + 1;
  s.addr = next;
  return true;
}

// The skipped macroblocks of a run in the CAVLC P loop, count of them from
// s.addr on, each placed, claimed, predicted and left as the CABAC loop
// leaves one (SkipPredictP, LoopLeaveSkippedCabac), with what stays the
// same along the run worked out once: the loop-filter record and
// intra-mode byte, and the claim's entry kept for the record. A macroblock right of another of the run finds the left
// caches and state word as that one left them (no coefficients, the run's
// mode byte, skipped), so they are not written again, and its left
// neighbour is known without a load: reference 0 and the vector the last
// one took (with that vector zero its own is zero too). Only the
// neighbours' presence is formed: no step of a skipped macroblock reads
// the state words in s. *ended false: the run ended inside the slice, with
// s.addr at the macroblock after it; true: the result is the slice's.
int32_t LoopSkipPRun(SingleSlice& s, const int32_t* nextMb, uint32_t count, bool* stepRight, bool* ended) {
  D2IduroriFrontUnit& front = *s.front;
  D2IduroriDeblockUnit& deblock = *front.deblockUnit;
  const bool servesIntra = (s.sliceMode & kModeInterIntraPred) != 0;
  const uint32_t modeWord = uint32_t(servesIntra ? kDcPredMode : kNotAvailable) * 0x01010101u;
  const uint32_t claimed = uint32_t(uint8_t(s.sliceNumber)) << 24;
  uint32_t finished = 0;
  bool afterSkipped = false;  // the macroblock on the left is the run's last
  uint32_t leftWord = 0;
  int32_t result = 0;
  *ended = false;
  for (uint32_t i = 0;;) {
    const bool stepped = LoopPlaceNext(s, front, *stepRight);
    const bool leftKnown = stepped && afterSkipped;
    const uint16_t* topRow = reinterpret_cast<const uint16_t*>(front.columnWords.items);
    const uint32_t left = front.leftInfo[0], top = topRow[s.col], topRight = topRow[s.col + 1];
    const uint32_t topLeft = front.topLeftInfo[0];
    static_assert(kStateIntra == 2 && kStateNone == 4);
    const uint32_t missing = (left >> 2 & 1) | (top >> 1 & 2) | (topRight & 4) | (topLeft << 1 & 8);
    const uint32_t available = missing ^ 0xFu;

    const int64_t at = int64_t(s.mbY + 1) * s.paddedWidthInMbs + s.col;
    if (at < 0 || at >= deblock.macroblocks.count) {
      result = ~s.addr;
      break;
    }
    uint32_t* entry = reinterpret_cast<uint32_t*>(&deblock.macroblocks.items[at]);
    uint32_t expected = kLoopUndecoded;
    if (s.claimsAlone) {
      if (__atomic_load_n(entry, __ATOMIC_RELAXED) != expected) {
        result = ~s.addr;
        break;
      }
      __atomic_store_n(entry, claimed, __ATOMIC_RELAXED);
    } else if (!__atomic_compare_exchange_n(entry, &expected, claimed, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
      result = ~s.addr;
      break;
    }

    std::memset(s.topNnz, 0, 8);
    if (!leftKnown) {
      std::memset(s.leftNnz, 0, 4);
      std::memset(s.leftNnzCb, 0, 2);
      std::memset(s.leftNnzCr, 0, 2);
    }
    const uint32_t word = SkipPredictP(s, available, leftKnown, leftWord);

    std::memcpy(s.topModes, &modeWord, 4);
    if (!leftKnown) std::memcpy(s.leftModes, &modeWord, 4);
    // The record LoopLeave writes: no coded blocks, the running QP, neither
    // field nor intra.
    __atomic_store_n(entry, claimed | uint32_t(uint8_t(s.qp)) << 16, __ATOMIC_RELAXED);
    if (deblock.transformSizes.items != nullptr && at < deblock.transformSizes.count) {
      deblock.transformSizes.items[at] = 0;
    }
    uint16_t* row = reinterpret_cast<uint16_t*>(front.columnWords.items);
    front.topLeftInfo[0] = uint16_t(top);
    if (!leftKnown) front.leftInfo[0] = uint16_t(kStateSkipped);
    row[s.col] = uint16_t(kStateSkipped);
    ++finished;
    afterSkipped = true;
    leftWord = word;

    if (!LoopStepNext(s, nextMb, stepRight, &result)) {
      *ended = true;
      break;
    }
    if (++i == count) break;
  }
  s.finishedMbs += int32_t(finished);
  if (result < 0) *ended = true;  // a macroblock another slice has
  return result;
}

}  // namespace

void LoopLeaveSkippedB(SingleSlice& s, bool leftSkipped) { LoopLeaveSkippedCabac(s, leftSkipped); }

void LoopLeaveSkippedB(SingleSlice& s) {
  LoopFillCoeffCaches(s, 0);
  LoopLeave(s, kMbBSkip, kStateSkipped, 0, false);
}

// The same steps for the pair loop (single_mbaff_loop.cpp).
bool LoopSliceDataEnds(const SingleBits& bits) { return LoopAtSliceEnd(bits); }
void LoopClearMacroblockSyntax(SingleMacroblock& mb) { ClearMacroblockSyntax(mb); }
void LoopClearCodedResiduals(SingleMacroblock& mb) { LoopClearResiduals(mb); }

// What ends a call: the bit position goes back to the source.
int32_t LoopFinish(SingleSlice& s, int32_t result) {
  // A macroblock that failed is no macroblock of the slice: the loop filter
  // leaves it alone, as if no slice had reached it.
  if (s.claimedEntry != nullptr) __atomic_store_n(s.claimedEntry, kLoopUndecoded, __ATOMIC_RELAXED);
  s.claimedEntry = nullptr;
  if (s.finishedMbs != 0) {
    __atomic_fetch_add(&s.front->deblockUnit->stats.decodedMbCount, s.finishedMbs, __ATOMIC_RELAXED);
    s.finishedMbs = 0;
  }
  s.front->bitSource->bitOffset = s.bits.pos;
  s.front->sliceQp = s.qp;
  return result;
}

namespace {

// Every macroblock but a skipped one of a P slice, from its syntax to its
// leaving steps; false when it fails.
template <int32_t kKind>
bool LoopCodedMacroblock(SingleSlice& s, SingleMacroblock& mb, bool skipped, bool stepRight) {
  // The I_PCM samples are written whole by the one macroblock kind that
  // reads them, and the residuals are cleared per coded group below.
  ClearMacroblockSyntax(mb);
  LoopEnterCavlc(s, mb, stepRight);
  if (!LoopClaim(s)) return false;
  if (skipped) {
    mb.state = kStateSkipped;
    mb.kind = kMbBSkip;
    mb.directMask = 0xF;
    LoopFillTotalCoeff(s, 0);
    PredictBDirectMacroblock(s, mb);
  } else {
    if constexpr (kKind != kKindI) s.skipRun = -1;
    if (!ParseCavlcMacroblock(s, mb)) return false;
    LoopClearResiduals(mb);
    mb.state = LoopStateWord(mb);
    if (mb.hasQpDelta) {
      const int64_t qp = (int64_t(s.qp) + mb.qpDelta) % 52;
      LoopSetQp(s, int32_t(qp < 0 ? qp + 52 : qp));
    }
    if (mb.kind == kMbIPcm) {
      LoopFillTotalCoeff(s, kPcmTotalCoeff);
    } else if (!ParseCavlcResidual(s, mb)) {
      return false;
    }
    // Bits read past the end of the slice data were zeros, not data.
    if (s.bits.pos > s.bits.end) return false;
    if (mb.kind == kMbIPcm) {
      LoopWriteIntraMotion(s);
      LoopWritePcm(s, mb);
    } else if ((mb.state & kStateIntra) != 0) {
      LoopWriteIntraMotion(s);
      ReconstructIntra(s, mb);
    } else {
      const bool predicted = mb.kind >= kMbBDirect16x16 ? PredictBMacroblock(s, mb) : PredictPMacroblock(s, mb);
      if (!predicted) return false;
      AddInterResidual(s, mb);
    }
  }
  LoopLeave(s, mb.kind, mb.state, mb.codedMask, mb.transform8x8 != 0);
  return true;
}

// Sets s up for the slice of unit. false, with *result what the slice's
// loop returns, when no macroblock can be decoded: without what a kernel
// needs nothing is read and the position stays.
bool LoopBegin(D2IduroriSingleUnit* unit, int32_t kind, SingleSlice& s, int32_t* result) {
  if (!LoopSetUp(&unit->front, &unit->back, kind, s)) {
    *result = ~unit->front.firstMbAddr;
    return false;
  }
  s.prefetchSamples = true;
  if (s.addr < 0 || s.addr >= s.picSizeInMbs) {
    *result = LoopFinish(s, ~(s.addr < 0 ? 0 : s.addr));
    return false;
  }
  return true;
}

// mb_skip_run, false when it cannot be read or runs past the picture.
[[gnu::always_inline]] inline bool LoopReadSkipRun(SingleSlice& s, uint32_t* run) {
  return BitsReadUe(s.bits, run) && s.bits.pos <= s.bits.end && int64_t(*run) <= int64_t(s.picSizeInMbs) - s.addr;
}

template <int32_t kKind>
int32_t LoopDecodeSlice(D2IduroriSingleUnit* unit) {
  SingleSlice s;
  int32_t result = 0;
  if (!LoopBegin(unit, kKind, s, &result)) return result;
  const int32_t* nextMb = unit->back.nextMbMap;
  SingleMacroblock mb;
  bool stepRight = false;
  for (;;) {
    bool skipped = false;
    if constexpr (kKind == kKindP) {
      // Skipped macroblocks a run at a time, then a coded one.
      if (LoopAtSliceEnd(s.bits)) return LoopFinish(s, s.addr);
      uint32_t run = 0;
      if (!LoopReadSkipRun(s, &run)) return LoopFinish(s, ~s.addr);
      if (run > 0) {
        bool ended = false;
        const int32_t end = LoopSkipPRun(s, nextMb, run, &stepRight, &ended);
        if (ended) return LoopFinish(s, end);
        // The run that just ended was the last of the slice.
        if (LoopAtSliceEnd(s.bits)) return LoopFinish(s, s.addr);
      }
    } else if constexpr (kKind != kKindI) {
      if (s.skipRun < 0) {
        if (LoopAtSliceEnd(s.bits)) return LoopFinish(s, s.addr);
        uint32_t run = 0;
        if (!LoopReadSkipRun(s, &run)) return LoopFinish(s, ~s.addr);
        s.skipRun = int32_t(run);
        if (run > 0) {
          skipped = true;
          --s.skipRun;
        }
      } else if (s.skipRun > 0) {
        skipped = true;
        --s.skipRun;
      } else if (LoopAtSliceEnd(s.bits)) {
        // The run that just ended was the last of the slice.
        return LoopFinish(s, s.addr);
      }
    } else {
      if (LoopAtSliceEnd(s.bits)) return LoopFinish(s, s.addr);
    }

    if (!LoopCodedMacroblock<kKind>(s, mb, skipped, stepRight)) {
      return LoopFinish(s, ~s.addr);
    }
    int32_t end = 0;
    if (!LoopStepNext(s, nextMb, &stepRight, &end)) return LoopFinish(s, end);
  }
}

}  // namespace

namespace {

// The checked word near the end of the data: the bytes at and after
// endByte are never loaded, and the bits at and after end read as zero,
// also inside the last byte.
[[gnu::noinline]] uint32_t LoopPeekNearEnd(const SingleBits& bits) {
  const int32_t byte = bits.pos >> 3;
  const int32_t shift = bits.pos & 7;
  uint8_t window[5];
  for (int32_t i = 0; i < 5; ++i) {
    const int64_t at = int64_t(byte) + i;
    window[i] = at < bits.endByte ? bits.data[at] : 0;
  }
  uint32_t word = LoadBigEndian(window);
  if (shift != 0) word = word << shift | uint32_t(window[4]) >> (8 - shift);
  const int64_t valid = int64_t(bits.end) - bits.pos;
  if (valid < 32) word = valid <= 0 ? 0 : word & ~(0xFFFFFFFFu >> valid);
  return word;
}

}  // namespace

// One 64-bit load where the data allows it.
uint32_t PeekWord(const SingleBits& bits) {
  uint32_t word;
  return BitsPeekInside(bits, &word) ? word : LoopPeekNearEnd(bits);
}

uint32_t ReadBits(SingleBits& bits, int32_t n) {
  if (n <= 0) return 0;
  const uint32_t value = PeekWord(bits) >> (32 - n);
  bits.pos += n;
  return value;
}

bool ReadUe(SingleBits& bits, uint32_t* value) {
  const uint32_t word = PeekWord(bits);
  if (word == 0) return false;
  const int32_t zeros = __builtin_clz(word);
  if (zeros > kMaxLeadingZeros) return false;
  if (zeros <= 15) {
    const int32_t length = 2 * zeros + 1;
    *value = (word >> (32 - length)) - 1;
    bits.pos += length;
    return true;
  }
  bits.pos += zeros;
  *value = ReadBits(bits, zeros + 1) - 1;
  return true;
}

bool ReadSe(SingleBits& bits, int32_t* value) {
  uint32_t code = 0;
  if (!ReadUe(bits, &code)) return false;
  const int32_t magnitude = int32_t((code + 1) >> 1);
  *value = (code & 1) != 0 ? magnitude : -magnitude;
  return true;
}

int32_t DecodeCavlcISlice(D2IduroriSingleUnit* unit) { return LoopDecodeSlice<kKindI>(unit); }
int32_t DecodeCavlcPSlice(D2IduroriSingleUnit* unit) { return LoopDecodeSlice<kKindP>(unit); }
int32_t DecodeCavlcBSpatialSlice(D2IduroriSingleUnit* unit) { return LoopDecodeSlice<kKindBSpatial>(unit); }
int32_t DecodeCavlcBTemporalSlice(D2IduroriSingleUnit* unit) { return LoopDecodeSlice<kKindBTemporal>(unit); }

int32_t EntryCavlcI(D2IduroriSingleUnit* unit) {
  const int32_t result = DecodeCavlcISlice(unit);
  unit->front.result = result;
  return result;
}

int32_t EntryCavlcP(D2IduroriSingleUnit* unit) {
  const int32_t result = DecodeCavlcPSlice(unit);
  unit->front.result = result;
  return result;
}

int32_t EntryCavlcBSpatial(D2IduroriSingleUnit* unit) {
  const int32_t result = DecodeCavlcBSpatialSlice(unit);
  unit->front.result = result;
  return result;
}

int32_t EntryCavlcBTemporal(D2IduroriSingleUnit* unit) {
  const int32_t result = DecodeCavlcBTemporalSlice(unit);
  unit->front.result = result;
  return result;
}

const char* BuildTag() {
  return "Tag_" TARNIX_SINGLE_NUMBER(TARNIX_KERNEL_BUILD) ": Unit = H2_SINGLE, Mode = " TARNIX_SINGLE_MODE
         ", Platform = { " TARNIX_SINGLE_OS ", x86, 64-bit, " TARNIX_SINGLE_TOOLCHAIN
         ", Flags = (" TARNIX_SINGLE_SETS " _UP_LITTLE_ENDIAN _UP_X86 " TARNIX_SINGLE_OS_FLAG
         " _UP_64BIT) }";
}

void ReportStructSizes(D2IduroriStructCheckRecord* record) {
  record->count = D2IduroriStructCheckRecord::kEntries;
  for (int32_t i = 0; i < D2IduroriStructCheckRecord::kEntries; ++i) {
    record->sizes[i] = kD2KernelStructSizes[i];
  }
}

}  // namespace H2SINGLE::KERNEL_NS
