// The slice loop of the CAVLC kernels for frames coded in macroblock pairs
// (each pair two frame or two field macroblocks): the pair walk, the field
// decoding flag, the neighbour state and caches of two macroblocks per
// neighbouring pair, and the picture view each macroblock is addressed
// through. Inside a macroblock everything is the frame kernels' own stages,
// fed with the view, the caches and the neighbour bits of the macroblock.
#include <cstddef>
#include <cstring>

#include "base/system/kernel_builds.h"
#include "codec/bit_source.h"
#include "h264/kernels/d2idurori_struct_sizes.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

// Offsets of the left caches in the 32 left bytes of the scratch block:
// two macroblocks' worth of each (top macroblock first).
constexpr int32_t kLeftLuma = 0;
constexpr int32_t kLeftCb = 8;
constexpr int32_t kLeftCr = 12;
constexpr int32_t kLeftModes = 16;
constexpr uint8_t kPairPcmTotalCoeff = 16;
constexpr uint8_t kPairDcPredMode = 2;
// Reference-tag bit of a macroblock decoded as a field macroblock.
constexpr uint32_t kTagFieldBit = 1u << 5;

// The slice bits of the tags this slice writes; the field bit is added per
// macroblock.
uint32_t PairTagWord(int32_t sliceNumber) { return uint32_t(sliceNumber & 15) * 0x10001u; }

// The picture views of the frame being decoded: 0 frame, 1 top field,
// 2 bottom field.
struct PairViews {
  const D2IduroriVarSet* views;
  int32_t heightInPairs;
};

bool PairViewUsable(const D2IduroriVarSet& v) {
  return v.lumaBase != nullptr && v.cbBase != nullptr && v.crBase != nullptr && v.refWordsL0 != nullptr &&
         v.refWordsL1 != nullptr && v.vectorsL0 != nullptr && v.vectorsL1 != nullptr && v.motionStride > 0;
}

bool PairSetUp(D2IduroriSingleUnit* unit, int32_t kind, SingleSlice& s, PairViews* views) {
  if (!LoopSetUp(&unit->front, &unit->back, kind, s)) return false;
  const D2IduroriFrontUnit& front = unit->front;
  // Pairs only exist in frames; a frame has a whole number of pair rows.
  if ((s.sliceMode & kModeFieldPic) != 0 || front.heightInMbs <= 0 || (front.heightInMbs & 1) != 0) return false;
  if (s.picSizeInMbs != s.widthInMbs * front.heightInMbs) return false;
  // Two rows of every above cache and of the state words.
  const int32_t rowPitch = s.paddedWidthInMbs;
  if (rowPitch < s.widthInMbs + 2 || front.columnWords.count < 2 * rowPitch ||
      front.mbPairBytes.count < 8 * rowPitch || front.topNeighbourBytes.count < 16 * s.widthInMbs) {
    return false;
  }
  views->views = reinterpret_cast<const D2IduroriVarSet*>(front.deblockUnit->varSets + kH2VarSetHeaderBytes);
  for (int32_t k = 0; k < 3; ++k) {
    if (!PairViewUsable(views->views[k])) return false;
  }
  views->heightInPairs = front.heightInMbs / 2;
  return true;
}

// Addresses the macroblock at pair (p, c), position b, through view k.
void PairAddressMacroblock(SingleSlice& s, const PairViews& views, int32_t p, int32_t c, int32_t b, int32_t f) {
  const D2IduroriVarSet& v = views.views[f != 0 ? 1 + b : 0];
  const int32_t r = f != 0 ? p : 2 * p + b;
  s.fieldScan = f;
  s.planeY = v.lumaBase;
  s.planeCb = v.cbBase;
  s.planeCr = v.crBase;
  s.lumaPitch = v.lumaPitch;
  s.chromaPitch = v.chromaPitch;
  s.refTags[0] = v.refWordsL0;
  s.refTags[1] = v.refWordsL1;
  s.vectors[0] = v.vectorsL0;
  s.vectors[1] = v.vectorsL1;
  s.motionPitchMbs = v.motionStride;
  s.tagPitch = 2 * v.motionStride;
  s.vectorPitch = 4 * v.motionStride;
  s.viewHeightInMbs = f != 0 ? views.heightInPairs : 2 * views.heightInPairs;
  s.mbX = c;
  s.mbY = r;
  s.col = c + 1;
  s.lumaOut = s.planeY + 16 * (int64_t(r) * s.lumaPitch + c);
  s.cbOut = s.planeCb + 8 * (int64_t(r) * s.chromaPitch + c);
  s.crOut = s.planeCr + 8 * (int64_t(r) * s.chromaPitch + c);
  for (int32_t list = 0; list < 2; ++list) {
    s.tagsOut[list] = s.refTags[list] + int64_t(r + 1) * 2 * s.tagPitch + 2 * int64_t(s.col);
    s.vectorsOut[list] = s.vectors[list] + int64_t(r + 1) * 4 * s.vectorPitch + 4 * int64_t(s.col);
  }
  s.sliceTagWord = PairTagWord(s.sliceNumber) | (f != 0 ? kTagFieldBit * 0x10001u : 0u);
}

void PairFillLeftCaches(uint8_t* left) { std::memset(left, kNotAvailable, 24); }

// The loop-filter record of the macroblock at frame row `frameRow`: claimed
// before anything of it is written, stored when it is done.
bool PairClaim(SingleSlice& s, int32_t frameRow) {
  const int32_t viewRow = s.mbY;
  s.mbY = frameRow;
  const bool claimed = LoopClaimMacroblock(s);
  s.mbY = viewRow;
  return claimed;
}

void PairLeaveMacroblock(SingleSlice& s, const SingleMacroblock& mb, int32_t frameRow, int32_t b) {
  D2IduroriFrontUnit& front = *s.front;
  const bool intra = (mb.state & kStateIntra) != 0;
  if (mb.kind != kMbINxN || !intra) {
    const bool servesIntra = intra || (s.sliceMode & kModeInterIntraPred) != 0;
    const uint8_t mode = servesIntra ? kPairDcPredMode : kNotAvailable;
    std::memset(s.leftModes, mode, 4);
    std::memset(s.topModes, mode, 4);
  }
  D2IduroriMacroblock record;
  record.deblockFlags = uint16_t(mb.codedMask);
  // The loop filter takes an I_PCM macroblock's QP as 0; the running QP
  // stays for the macroblocks after it.
  const int32_t filterQp = mb.kind == kMbIPcm ? 0 : s.qp;
  record.qpAndField = uint8_t(filterQp | (mb.state & kStateField) << 6 | (mb.state & kStateIntra) << 6);
  record.sliceIndex = uint8_t(s.sliceNumber);
  D2IduroriDeblockUnit& deblock = *front.deblockUnit;
  const int64_t at = int64_t(frameRow + 1) * s.paddedWidthInMbs + s.col;
  uint32_t word;
  std::memcpy(&word, &record, sizeof(record));
  __atomic_store_n(reinterpret_cast<uint32_t*>(&deblock.macroblocks.items[at]), word, __ATOMIC_RELAXED);
  s.claimedEntry = nullptr;
  if (deblock.transformSizes.items != nullptr && at < deblock.transformSizes.count) {
    deblock.transformSizes.items[at] = mb.transform8x8 != 0 ? 1 : 0;
  }

  uint16_t* rows = reinterpret_cast<uint16_t*>(front.columnWords.items);
  uint16_t* own = rows + int64_t(b) * s.paddedWidthInMbs + s.col;
  front.topLeftInfo[b] = *own;
  *own = uint16_t(mb.state);
  if (b == 1) {
    front.leftInfo[0] = rows[s.col];
    front.leftInfo[1] = uint16_t(mb.state);
  }
  ++s.finishedMbs;
}

template <int32_t kKind>
int32_t PairDecodeSlice(D2IduroriSingleUnit* unit) {
  static_assert(kKind == kKindI, "pairs of P and B slices are not decoded yet");
  SingleSlice s;
  PairViews views;
  if (!PairSetUp(unit, kKind, s, &views)) return ~unit->front.firstMbAddr;
  D2IduroriFrontUnit& front = unit->front;
  const int32_t* nextMb = unit->back.nextMbMap;
  // A slice starts with a top macroblock.
  if (s.addr < 0 || s.addr >= s.picSizeInMbs || (s.addr & 1) != 0) {
    return LoopFinish(s, ~(s.addr < 0 ? 0 : s.addr));
  }
  uint8_t* left = front.scratch + kD2ScratchLeftBytes;
  uint16_t* stateRows = reinterpret_cast<uint16_t*>(front.columnWords.items);
  const int32_t rowPitch = s.paddedWidthInMbs;
  int32_t p = 0;
  SingleMacroblock mb;
  for (;;) {
    const int32_t b = s.addr & 1;
    const int32_t pair = s.addr >> 1;
    while (pair - p * s.widthInMbs >= s.widthInMbs) ++p;
    const int32_t c = pair - p * s.widthInMbs;
    const int32_t col = c + 1;
    // The first pair of the slice or of a pair row: nothing on the left.
    // (Top macroblocks only, as the column of a pair's bottom macroblock is
    // its top macroblock's; and "not growing" rather than "falling", for
    // pictures one pair wide.)
    const bool rowStart = b == 0 && col <= front.lastMbInRow;
    if (rowStart) {
      front.leftInfo[0] = front.leftInfo[1] = uint16_t(kStateNone);
      front.topLeftInfo[0] = front.topLeftInfo[1] = uint16_t(kStateNone);
    }
    if (LoopSliceDataEnds(s.bits)) return LoopFinish(s, s.addr);

    LoopClearMacroblockSyntax(mb);
    int32_t f;
    if (b == 0) {
      f = int32_t(ReadBits(s.bits, 1));
    } else {
      f = int32_t(stateRows[col] & kStateField);
    }
    mb.state = uint32_t(f);

    const uint16_t leftWords[2] = {front.leftInfo[0], front.leftInfo[1]};
    const uint16_t aboveWords[2] = {stateRows[col], stateRows[rowPitch + col]};
    const uint16_t aboveRightWords[2] = {stateRows[col + 1], stateRows[rowPitch + col + 1]};
    const uint16_t topLeftWords[2] = {front.topLeftInfo[0], front.topLeftInfo[1]};
    const PairNeighbourWords words = SelectPairNeighbours(b, f, leftWords, aboveWords, aboveRightWords, topLeftWords);
    s.leftState = words.left;
    s.topState = words.top;
    s.topRightState = words.topRight;
    s.topLeftState = words.topLeft;
    s.topLeftFlags = (words.topLeft & kStateNone) != 0 ? kNotAvailable : 0;
    front.topLeftUnavailable = s.topLeftFlags;
    const uint32_t states[4] = {words.left, words.top, words.topRight, words.topLeft};
    const bool interServesIntra = (s.sliceMode & kModeInterIntraPred) != 0;
    for (int32_t n = 0; n < 4; ++n) {
      if ((states[n] & kStateNone) != 0) continue;
      mb.available |= 1u << n;
      if (interServesIntra || (states[n] & kStateIntra) != 0) mb.intraAvailable |= 1u << n;
    }

    PairAddressMacroblock(s, views, p, c, b, f);
    const int32_t frameRow = 2 * p + b;

    if (b == 0 && f != int32_t(leftWords[0] & kStateField)) RemapPairLeftCaches(left, f != 0);
    // A top field macroblock over a frame pair sees that pair's bottom
    // macroblock above it, whose entries live in the second rows.
    const bool topField = b == 0 && f != 0;
    uint8_t* nnzRows = front.topNeighbourBytes.items;
    uint8_t* modeRows = front.mbPairBytes.items;
    if (topField && (aboveWords[1] & kStateField) == 0) {
      std::memcpy(nnzRows + 8 * int64_t(c), nnzRows + 8 * (int64_t(s.widthInMbs) + c), 8);
      std::memcpy(modeRows + 4 * int64_t(col), modeRows + 4 * (int64_t(rowPitch) + col), 4);
    }
    const int32_t aboveRow = topField ? 0 : 1;
    s.topNnz = nnzRows + 8 * (int64_t(aboveRow) * s.widthInMbs + c);
    s.topModes = modeRows + 4 * (int64_t(aboveRow) * rowPitch + col);
    if (rowStart) PairFillLeftCaches(left);
    front.lastMbInRow = col;
    s.leftNnz = left + kLeftLuma + 4 * b;
    s.leftNnzCb = left + kLeftCb + 2 * b;
    s.leftNnzCr = left + kLeftCr + 2 * b;
    s.leftModes = left + kLeftModes + 4 * b;

    if (!PairClaim(s, frameRow)) return LoopFinish(s, ~s.addr);
    if (!ParseCavlcMacroblock(s, mb)) return LoopFinish(s, ~s.addr);
    mb.typeWord |= uint32_t(f) << 25;
    LoopClearCodedResiduals(mb);
    mb.state = LoopStateWord(mb);
    if (mb.hasQpDelta) {
      const int64_t qp = (int64_t(s.qp) + mb.qpDelta) % 52;
      LoopSetQp(s, int32_t(qp < 0 ? qp + 52 : qp));
    }
    if (mb.kind == kMbIPcm) {
      LoopFillTotalCoeff(s, kPairPcmTotalCoeff);
    } else if (!ParseCavlcResidual(s, mb)) {
      return LoopFinish(s, ~s.addr);
    }
    // Bits read past the end of the slice data were zeros, not data.
    if (s.bits.pos > s.bits.end) return LoopFinish(s, ~s.addr);
    LoopWriteIntraMotion(s);
    if (mb.kind == kMbIPcm) {
      LoopWritePcm(s, mb);
    } else {
      ReconstructIntra(s, mb);
    }
    PairLeaveMacroblock(s, mb, frameRow, b);
    const int32_t next = nextMb[s.addr];
    if (next >= s.picSizeInMbs || next <= s.addr) return LoopFinish(s, next > s.addr ? next : s.picSizeInMbs);
    s.addr = next;
  }
}

}  // namespace

void RemapPairLeftCaches(uint8_t* left, bool currentField) {
  const auto remap = [currentField](uint8_t* x, int32_t n) {
    uint8_t o[8];
    std::memcpy(o, x, size_t(n));
    // A frame macroblock beside a field pair takes each row of the left
    // field macroblocks twice (top frame macroblock the upper rows, bottom
    // the lower); a field macroblock beside a frame pair every other row of
    // both left frame macroblocks.
    for (int32_t i = 0; i < n; ++i) x[i] = currentField ? o[(2 * i) % n] : o[i / 2];
  };
  remap(left + kLeftLuma, 8);
  remap(left + kLeftCb, 4);
  remap(left + kLeftCr, 4);
  remap(left + kLeftModes, 8);
}

PairNeighbourWords SelectPairNeighbours(int32_t b, int32_t f, const uint16_t left[2], const uint16_t above[2],
                                        const uint16_t aboveRight[2], const uint16_t topLeft[2]) {
  const auto isField = [](uint16_t word) { return (word & kStateField) != 0; };
  PairNeighbourWords words;
  // Left: the pair beside; a frame macroblock beside a field pair reads
  // samples of both its macroblocks, so both must serve intra prediction.
  uint32_t leftWord = left[b];
  if (f != int32_t(left[0] & kStateField)) {
    leftWord = left[0];
    if ((left[1] & kStateIntra) == 0) leftWord &= ~kStateIntra;
  }
  words.left = leftWord;
  if (b == 0) {
    // The above pair's bottom macroblock, or for a field macroblock over a
    // field pair its field of the same parity.
    words.top = f != 0 && isField(above[1]) ? above[0] : above[1];
    words.topRight = f != 0 && isField(aboveRight[1]) ? aboveRight[0] : aboveRight[1];
    words.topLeft = f != 0 && isField(topLeft[1]) ? topLeft[0] : topLeft[1];
  } else if (f == 0) {
    // A bottom frame macroblock: its own top macroblock above, nothing to
    // the above right (not decoded yet), the left pair's top macroblock
    // above left.
    words.top = above[0];
    words.topRight = kStateNone;
    words.topLeft = left[0];
  } else {
    words.top = above[1];
    words.topRight = aboveRight[1];
    words.topLeft = topLeft[1];
  }
  return words;
}

int32_t DecodeCavlcMbaffISlice(D2IduroriSingleUnit* unit) { return PairDecodeSlice<kKindI>(unit); }

int32_t EntryCavlcMbaffI(D2IduroriSingleUnit* unit) {
  const int32_t result = DecodeCavlcMbaffISlice(unit);
  unit->front.result = result;
  return result;
}

}  // namespace H2SINGLE::KERNEL_NS
