// The slice loop of the kernels for frames coded in macroblock pairs (each
// pair two frame or two field macroblocks), CAVLC and CABAC alike: the pair
// walk, the field decoding flag, the neighbour state and caches of two
// macroblocks per neighbouring pair, and the picture view each macroblock
// is addressed through. Inside a macroblock everything is the frame
// kernels' own stages, fed with the view, the caches and the neighbour bits
// of the macroblock; the two entropy codings differ only in the syntax
// around the macroblock layer and in the caches their contexts read.
#include <cstddef>
#include <cstring>

#include "base/system/kernel_builds.h"
#include "codec/bit_source.h"
#include "h264/kernels/d2idurori_struct_sizes.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/kernel_prefetch.h"
#include "h264/kernels/single/single_bpartitions.h"
#include "h264/kernels/single/single_cabac_engine.h"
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
// CABAC coded-flag cache bytes: both halves not available, or I_PCM.
constexpr uint8_t kPairCabacNotAvailable = 0x44;
constexpr uint8_t kPairCabacPcm = 0x22;
// mb_field_decoding_flag's first context.
constexpr int32_t kPairCtxField = 70;
// The above mvd caches of a column: the first 16 bytes for frame and
// bottom field macroblocks, the next 16 for top field macroblocks.
constexpr int32_t kPairTopFieldMvd = 16;
constexpr uint8_t kPairDcPredMode = 2;
// Reference-tag bit of a macroblock decoded as a field macroblock, and of
// a direct block.
constexpr uint32_t kTagFieldBit = 1u << 5;
constexpr int16_t kPairDirectBit = 0x10;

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

bool PairSetUp(D2IduroriFrontUnit* frontUnit, D2IduroriBackUnit* back, int32_t kind, SingleSlice& s,
               PairViews* views) {
  if (!LoopSetUp(frontUnit, back, kind, s)) return false;
  const D2IduroriFrontUnit& front = *frontUnit;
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

// The lines of both lists' motion words of pair p from column c on, kPerMb
// words a macroblock and row (4 vectors, 2 tags), two macroblock rows, past
// the first 64 bytes.
template <bool kWrite, int32_t kPerMb, class T>
[[gnu::always_inline]] inline void PairPrefetchLines(const T* const (&lists)[2], int32_t pitchMbs, int32_t p,
                                                     int32_t c) {
  const int64_t pitch = kPerMb * int64_t(pitchMbs);
  const int64_t at = int64_t(2 * p + 1) * kPerMb * pitch + kPerMb * int64_t(c + 1);
  for (int32_t list = 0; list < 2; ++list) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(lists[list]) + 64;
    for (int32_t row = 0; row < 2 * kPerMb; ++row) {
      const uintptr_t line = base + uintptr_t(int64_t(sizeof(T)) * (at + row * pitch));
      if constexpr (kWrite) {
        H2KERNELLINES::KERNEL_NS::PrefetchToWrite(line);
      } else {
        H2KERNELLINES::KERNEL_NS::PrefetchToRead(line);
      }
    }
  }
}

// The motion words of the pairs ahead in the row. Every macroblock stores
// its tags and vectors, both lists, into the side buffer, and a direct
// macroblock of a B slice reads the co-located picture's: lines last touched
// pictures ago, on whose loads and stores the macroblock would wait. A pair's
// motion lies, in every view, in the frame view's macroblock rows 2p and
// 2p + 1 (the field views interleave their rows there), 16 bytes of vectors
// and 4 of tags per macroblock and row: every other pair asks for the vector
// lines 64 bytes on, so that every line is asked for twice before it is
// needed, and every eighth for the tag lines. Inlined by force, as the
// frame loop's motion prefetch is.
[[gnu::always_inline]] inline void PairPrefetchMotion(const D2IduroriVarSet& frame,
                                                      const SingleColocatedView* colocated, int32_t p, int32_t c) {
  if ((c & 1) != 0) return;
  const int32_t* const vectors[2] = {frame.vectorsL0, frame.vectorsL1};
  PairPrefetchLines<true, 4>(vectors, frame.motionStride, p, c);
  if (colocated != nullptr) PairPrefetchLines<false, 4>(colocated->vectors, colocated->motionPitchMbs, p, c);
  if ((c & 7) != 0) return;
  const int16_t* const tags[2] = {frame.refWordsL0, frame.refWordsL1};
  PairPrefetchLines<true, 2>(tags, frame.motionStride, p, c);
  if (colocated != nullptr) PairPrefetchLines<false, 2>(colocated->refTags, colocated->motionPitchMbs, p, c);
}

// Nothing on the left: coefficient and intra-mode caches (the CABAC
// coded-flag bytes with both halves marked), and the CABAC mvd caches of
// both macroblocks.
template <bool kCabac>
void PairFillLeftCaches(uint8_t* scratch, uint8_t* left) {
  std::memset(left, kNotAvailable, 24);
  if constexpr (kCabac) {
    std::memset(left, kPairCabacNotAvailable, kLeftModes);
    std::memset(scratch + kD2ScratchLeftMvd, 0, 32);
  }
}

// The CABAC parts of the left caches for a pair of the other kind than the
// left pair (after RemapPairLeftCaches): the mvd rows are remapped as the
// coefficient rows, and each macroblock's first coded-flag byte takes the
// DC flag of the left macroblock beside its first row, which for a frame
// pair beside a field pair is the top field macroblock for both.
void PairRemapCabacLeftCaches(uint8_t* scratch, uint8_t* left, bool currentField) {
  uint32_t rows[8];
  uint8_t* mvd = scratch + kD2ScratchLeftMvd;
  std::memcpy(rows, mvd, sizeof rows);
  for (int32_t i = 0; i < 8; ++i) {
    const uint32_t row = currentField ? rows[(2 * i) % 8] : rows[i / 2];
    std::memcpy(mvd + 4 * i, &row, 4);
  }
  if (!currentField) {
    left[kLeftLuma + 4] = uint8_t((left[kLeftLuma + 4] & 0xF0) | (left[kLeftLuma] & 0x0F));
    left[kLeftCb + 2] = uint8_t((left[kLeftCb + 2] & 0xF0) | (left[kLeftCb] & 0x0F));
    left[kLeftCr + 2] = uint8_t((left[kLeftCr + 2] & 0xF0) | (left[kLeftCr] & 0x0F));
  }
}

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

// What a P macroblock of a pair reads beyond the frame kernels' state:
// the views, its pair position and field flag, and the reference lists as
// its field references name them.
struct PairMotion {
  const PairViews* views;
  int32_t p, c, b, f;
};

// Field reference lists: entry 2i the field of frame i with the
// macroblock's parity, 2i + 1 the other field; one set per parity.
constexpr int32_t kPairFieldRefs = 32;
struct PairFieldLists {
  D2IduroriPictureBlock pictures[2];
  D2IduroriRefEntry entries[2][2][kPairFieldRefs];
};

void PairBuildFieldLists(const D2IduroriPictureBlock& frame, PairFieldLists* lists) {
  for (int32_t parity = 0; parity < 2; ++parity) {
    // Field by field: the slice counter is the decoder thread's, which
    // counts the picture's next slices while this one decodes.
    D2IduroriPictureBlock& picture = lists->pictures[parity];
    picture.dequantTables = frame.dequantTables;
    std::memcpy(picture.directModeVars, frame.directModeVars, sizeof picture.directModeVars);
    std::memcpy(picture.refLists, frame.refLists, sizeof picture.refLists);
    std::memcpy(picture.refListInfo, frame.refListInfo, sizeof picture.refListInfo);
    picture.sliceCounter = -1;
    picture.widthInMbs = frame.widthInMbs;
    picture.heightInMbs = frame.heightInMbs;
    picture.heightInMapUnits = frame.heightInMapUnits;
    for (int32_t list = 0; list < 2; ++list) {
      const D2IduroriRefList& frames = frame.refLists[list];
      D2IduroriRefEntry* fields = lists->entries[parity][list];
      int32_t count = frames.entries != nullptr && frames.count > 0 ? 2 * frames.count : 0;
      if (count > kPairFieldRefs) count = kPairFieldRefs;
      for (int32_t i = 0; i < count; ++i) {
        const D2IduroriRefEntry& entry = frames.entries[i >> 1];
        const bool same = (i & 1) == 0;
        const bool bottom = same ? parity == 1 : parity == 0;
        fields[i] = D2IduroriRefEntry{entry.planes, bottom ? 2 : 1, entry.marking};
      }
      picture.refLists[list] = D2IduroriRefList{fields, count, kPairFieldRefs};
    }
  }
}

struct PairNeighbour {
  bool available;
  int32_t refIdx;  // -1 for an intra block, a list not used or a missing block
  int32_t mvx;
  int32_t mvy;
  bool direct;  // a direct block of a B macroblock
};

int32_t PairBlockIndex(int32_t x, int32_t y) { return (x & 1) | (y & 1) << 1 | (x & 2) << 1 | (y & 2) << 2; }

// The neighbouring 4x4 block (x, y) (block units from the macroblock) of
// the partition whose top-left block is t. Outside the macroblock the
// sample the neighbour rule names (the block's last line for blocks above,
// its right column for blocks to the left) is found in the current view;
// when its macroblock is of the other kind it is read again through the
// view of that kind at the same sample, and its index and vertical
// component are brought to the current macroblock's units.
PairNeighbour PairFetchNeighbour(const SingleSlice& s, const PairMotion& m, const SingleMacroblock& mb, int32_t list,
                                 int32_t x, int32_t y, int32_t t, bool above) {
  bool available;
  const bool inside = x >= 0 && y >= 0;
  if (y < 0) {
    available = (mb.available & (x < 0 ? kNeighbourD : x < 4 ? kNeighbourB : kNeighbourC)) != 0;
  } else if (x < 0) {
    available = (mb.available & kNeighbourA) != 0;
  } else {
    available = x < 4 && PairBlockIndex(x, y) < t;
  }
  PairNeighbour n{available, -1, 0, 0, false};
  if (!available) return n;
  if (inside) {
    const int16_t tag = s.tagsOut[list][(y >> 1) * s.tagPitch + (x >> 1)];
    if (tag < 0 || (tag >> 6) == 0) return n;
    n.refIdx = (tag >> 6) - 1;
    const uint32_t word = uint32_t(s.vectorsOut[list][y * s.vectorPitch + x]);
    n.mvx = int16_t(word >> 16);
    n.mvy = int16_t(word & 0xFFFF);
    return n;
  }
  const int32_t xN = 4 * x + (x < 0 ? 3 : 0);
  const int32_t yN = 4 * y + (above ? 3 : 0);
  const int32_t r = m.f != 0 ? m.p : 2 * m.p + m.b;
  const int32_t px = 16 * (m.c + 1) + xN;
  int32_t py = 16 * (r + 1) + yN;
  const D2IduroriVarSet* view = &m.views->views[m.f != 0 ? 1 + m.b : 0];
  const auto tagAt = [list](const D2IduroriVarSet& v, int32_t sx, int32_t sy) {
    const int16_t* tags = list == 0 ? v.refWordsL0 : v.refWordsL1;
    return tags[int64_t(sy >> 3) * 2 * v.motionStride + (sx >> 3)];
  };
  const uint32_t sliceBits = uint32_t(s.sliceNumber & 15);
  int16_t tag = tagAt(*view, px, py);
  if (tag < 0 || (uint32_t(tag) & 15) != sliceBits) return PairNeighbour{false, -1, 0, 0, false};
  const int32_t kind = (tag >> 5) & 1;
  int32_t scale = 0;  // 1: frame neighbour of a field macroblock, 2: the other way
  if (kind != m.f) {
    if (m.f != 0) {
      py = 2 * py + m.b - 16;
      view = &m.views->views[0];
      scale = 1;
    } else {
      view = &m.views->views[1 + (py & 1)];
      py = ((py - 16) >> 1) + 16;
      scale = 2;
    }
    tag = tagAt(*view, px, py);
    if (tag < 0 || (uint32_t(tag) & 15) != sliceBits) return PairNeighbour{false, -1, 0, 0, false};
  }
  n.direct = (tag & kPairDirectBit) != 0;
  int32_t value = tag >> 6;
  if (value == 0) return n;
  const int32_t* vectors = list == 0 ? view->vectorsL0 : view->vectorsL1;
  const uint32_t word = uint32_t(vectors[int64_t(py >> 2) * 4 * view->motionStride + (px >> 2)]);
  n.mvx = int16_t(word >> 16);
  n.mvy = int16_t(word & 0xFFFF);
  if (scale == 1) {
    value = 2 * value - 1;
    n.mvy /= 2;
  } else if (scale == 2) {
    value = ((value - 1) >> 1) + 1;
    n.mvy *= 2;
  }
  n.refIdx = value - 1;
  return n;
}

int32_t PairMedian(int32_t a, int32_t b, int32_t c) {
  const int32_t low = a < b ? a : b;
  const int32_t high = a < b ? b : a;
  return c < low ? low : c > high ? high : c;
}

// The neighbours A, B and C (D where C is not there) of the partition whose
// top-left block is t, w blocks wide, in one list.
struct PairNeighbours {
  PairNeighbour a, b, c;
};

PairNeighbours PairFetchNeighbours(const SingleSlice& s, const PairMotion& m, const SingleMacroblock& mb, int32_t list,
                                   int32_t t, int32_t w) {
  const int32_t x = (t & 1) | ((t >> 1) & 2);
  const int32_t y = ((t >> 1) & 1) | ((t >> 2) & 2);
  PairNeighbours n;
  n.a = PairFetchNeighbour(s, m, mb, list, x - 1, y, t, false);
  n.b = PairFetchNeighbour(s, m, mb, list, x, y - 1, t, true);
  n.c = PairFetchNeighbour(s, m, mb, list, x + w, y - 1, t, true);
  if (!n.c.available) n.c = PairFetchNeighbour(s, m, mb, list, x - 1, y - 1, t, true);
  return n;
}

// The vector prediction from the fetched neighbours (a caller that has
// already read them for another rule passes them in rather than reading
// them again).
void PairPredictFromNeighbours(const PairNeighbours& fetched, int32_t t, int32_t w, int32_t h, int32_t refIdx,
                               int32_t* mvx, int32_t* mvy) {
  const PairNeighbour a = fetched.a;
  PairNeighbour b = fetched.b;
  PairNeighbour c = fetched.c;
  if (!b.available && !c.available && a.available) b = c = a;
  const PairNeighbour* chosen = nullptr;
  if (w == 4 && h == 2) {
    if (t == 0 && b.refIdx == refIdx) chosen = &b;
    if (t == 8 && a.refIdx == refIdx) chosen = &a;
  } else if (w == 2 && h == 4) {
    if (t == 0 && a.refIdx == refIdx) chosen = &a;
    if (t == 4 && c.refIdx == refIdx) chosen = &c;
  }
  if (chosen == nullptr) {
    const int32_t matches = (a.refIdx == refIdx) + (b.refIdx == refIdx) + (c.refIdx == refIdx);
    if (matches == 1) chosen = a.refIdx == refIdx ? &a : b.refIdx == refIdx ? &b : &c;
  }
  if (chosen != nullptr) {
    *mvx = chosen->mvx;
    *mvy = chosen->mvy;
  } else {
    *mvx = PairMedian(a.mvx, b.mvx, c.mvx);
    *mvy = PairMedian(a.mvy, b.mvy, c.mvy);
  }
}

void PairPredictVector(const SingleSlice& s, const PairMotion& m, const SingleMacroblock& mb, int32_t list, int32_t t,
                       int32_t w, int32_t h, int32_t refIdx, int32_t* mvx, int32_t* mvy) {
  PairPredictFromNeighbours(PairFetchNeighbours(s, m, mb, list, t, w), t, w, h, refIdx, mvx, mvy);
}

void PairSkipVector(const SingleSlice& s, const PairMotion& m, const SingleMacroblock& mb, int32_t* mvx,
                    int32_t* mvy) {
  *mvx = *mvy = 0;
  // A and B are the prediction's own: read once for both rules.
  PairNeighbours n;
  n.a = PairFetchNeighbour(s, m, mb, 0, -1, 0, 0, false);
  n.b = PairFetchNeighbour(s, m, mb, 0, 0, -1, 0, true);
  if (!n.a.available || !n.b.available) return;
  if (n.a.refIdx == 0 && n.a.mvx == 0 && n.a.mvy == 0) return;
  if (n.b.refIdx == 0 && n.b.mvx == 0 && n.b.mvy == 0) return;
  n.c = PairFetchNeighbour(s, m, mb, 0, 4, -1, 0, true);
  if (!n.c.available) n.c = PairFetchNeighbour(s, m, mb, 0, -1, -1, 0, true);
  PairPredictFromNeighbours(n, 0, 4, 4, 0, mvx, mvy);
}

void PairPartition(SingleSlice& s, const PairMotion& m, const SingleMacroblock& mb, int32_t t, int32_t w, int32_t h,
                   bool skip, SinglePartition* parts, int32_t* count) {
  const int32_t refIdx = skip ? 0 : mb.refIdx[t >> 2];
  int32_t mvx = 0, mvy = 0;
  if (skip) {
    PairSkipVector(s, m, mb, &mvx, &mvy);
  } else {
    PairPredictVector(s, m, mb, 0, t, w, h, refIdx, &mvx, &mvy);
    mvx = int16_t(mvx + mb.mvd[t][0]);
    mvy = int16_t(mvy + mb.mvd[t][1]);
  }
  const int32_t x = (t & 1) | ((t >> 1) & 2);
  const int32_t y = ((t >> 1) & 1) | ((t >> 2) & 2);
  const int32_t word = int32_t(uint32_t(uint16_t(mvx)) << 16 | uint16_t(mvy));
  for (int32_t row = y; row < y + h; ++row) {
    int32_t* vectors = s.vectorsOut[0] + int64_t(row) * s.vectorPitch + x;
    for (int32_t col = 0; col < w; ++col) vectors[col] = word;
  }
  parts[(*count)++] =
      SinglePartition{int8_t(x), int8_t(y), int8_t(w), int8_t(h), int8_t(refIdx), int16_t(mvx), int16_t(mvy)};
}

// The motion of a P macroblock of a pair (P_Skip included): tags and
// vectors of both lists in its view, its partitions into parts.
bool PairDerivePMotion(SingleSlice& s, const PairMotion& m, SingleMacroblock& mb, SinglePartition* parts,
                       int32_t* count) {
  *count = 0;
  const bool skip = mb.kind == kMbPSkip;
  if (!skip && (mb.kind < kMbP16x16 || mb.kind > kMbP8x8)) return false;
  const int32_t refCount = s.front->maxRefIdxL0 + 1;
  const int16_t sliceBits = int16_t(s.sliceTagWord & 0xFFFF);
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t refIdx = skip ? 0 : mb.refIdx[q];
    if (refIdx < 0 || refIdx >= refCount || refIdx >= kPairFieldRefs) return false;
    const int64_t at = int64_t(q >> 1) * s.tagPitch + (q & 1);
    __atomic_store_n(&s.tagsOut[0][at], int16_t((refIdx + 1) << 6 | sliceBits), __ATOMIC_RELAXED);
    __atomic_store_n(&s.tagsOut[1][at], sliceBits, __ATOMIC_RELAXED);
  }
  for (int32_t row = 0; row < 4; ++row) std::memset(s.vectorsOut[1] + int64_t(row) * s.vectorPitch, 0, 16);
  switch (skip ? int32_t(kMbP16x16) : mb.kind) {
    case kMbP16x16:
      PairPartition(s, m, mb, 0, 4, 4, skip, parts, count);
      break;
    case kMbP16x8:
      PairPartition(s, m, mb, 0, 4, 2, false, parts, count);
      PairPartition(s, m, mb, 8, 4, 2, false, parts, count);
      break;
    case kMbP8x16:
      PairPartition(s, m, mb, 0, 2, 4, false, parts, count);
      PairPartition(s, m, mb, 4, 2, 4, false, parts, count);
      break;
    default:
      for (int32_t q = 0; q < 4; ++q) {
        const int32_t t = 4 * q;
        switch (mb.subMbType[q]) {
          case 0:
            PairPartition(s, m, mb, t, 2, 2, false, parts, count);
            break;
          case 1:
            PairPartition(s, m, mb, t, 2, 1, false, parts, count);
            PairPartition(s, m, mb, t + 2, 2, 1, false, parts, count);
            break;
          case 2:
            PairPartition(s, m, mb, t, 1, 2, false, parts, count);
            PairPartition(s, m, mb, t + 1, 1, 2, false, parts, count);
            break;
          case 3:
            for (int32_t k = 0; k < 4; ++k) PairPartition(s, m, mb, t + k, 1, 1, false, parts, count);
            break;
          default:
            return false;
        }
      }
      break;
  }
  return true;
}

// The inter stage keeps the references and the picture height it looked up
// for the rest of the slice; a field macroblock has references and a height
// of its own parity, so the kept ones go when it begins and when it ends.
void PairForgetInterLookUps(SingleSlice& s) {
  s.referencesKnown[0] = s.referencesKnown[1] = 0;
  s.interLumaHeight = 0;
}

// The slice as the frame kernels' prediction stages must see it for one
// macroblock: a field macroblock predicts as a macroblock of a field
// picture of its parity, from the field references and with the weights of
// its kind (weights null: the weights are not this kernel's to use, as
// when the reconstruction context is another kernel's and only read by
// it). Put back when the macroblock is done.
struct PairPredictionScope {
  PairPredictionScope(SingleSlice& slice, const PairMotion& m, const PairFieldLists& lists,
                      const H2WeightedPredVars* weights)
      : s(slice), sliceMode(slice.sliceMode), picSize(slice.picSizeInMbs), picture(slice.picture),
        frameWeights(slice.back->weightedPred[0]), swapWeights(weights != nullptr), field(m.f != 0) {
    if (swapWeights) s.back->weightedPred[0] = *weights;
    if (field) {
      s.sliceMode |= kModeFieldPic | (m.b != 0 ? kModeBottomField : 0);
      s.picSizeInMbs /= 2;
      s.picture = &lists.pictures[m.b];
      PairForgetInterLookUps(s);
    }
  }
  ~PairPredictionScope() {
    s.sliceMode = sliceMode;
    s.picSizeInMbs = picSize;
    s.picture = picture;
    if (swapWeights) s.back->weightedPred[0] = frameWeights;
    if (field) PairForgetInterLookUps(s);
  }
  SingleSlice& s;
  int32_t sliceMode;
  int32_t picSize;
  const D2IduroriPictureBlock* picture;
  H2WeightedPredVars frameWeights;
  bool swapWeights;
  bool field;
};

template <class Sink>
bool PairPredictP(SingleSlice& s, const PairMotion& m, SingleMacroblock& mb, const PairFieldLists& lists,
                  const H2WeightedPredVars& weights, Sink& sink) {
  SinglePartition parts[16];
  int32_t count = 0;
  if (!PairDerivePMotion(s, m, mb, parts, &count)) return false;
  SingleBiPartition both[16];
  for (int32_t i = 0; i < count; ++i) {
    const SinglePartition& part = parts[i];
    both[i] = SingleBiPartition{part.x, part.y, part.w, part.h, {part.refIdx, -1}, {{part.mvx, part.mvy}, {0, 0}}};
  }
  PairPredictionScope scope(s, m, lists, Sink::kResumes ? nullptr : &weights);
  return sink.Inter(s, mb, both, count);
}

// --- B macroblocks of pairs ---------------------------------------------

constexpr int32_t kPairLongTerm = 3;

int32_t PairVectorWord(int32_t mvx, int32_t mvy) { return int32_t(uint32_t(uint16_t(mvx)) << 16 | uint16_t(mvy)); }

void PairFillVectors(SingleSlice& s, int32_t list, int32_t x, int32_t y, int32_t w, int32_t h, int32_t word) {
  for (int32_t row = y; row < y + h; ++row) {
    int32_t* out = s.vectorsOut[list] + int64_t(row) * s.vectorPitch + x;
    for (int32_t col = 0; col < w; ++col) out[col] = word;
  }
}

// The co-located block of direct 8x8 block q of the current macroblock
// (direct_8x8_inference: the block's outer corner), by the kinds of the
// current and the co-sited pair, or, when the co-located picture is one
// field of a field pair (structure 1 top, 2 bottom), in that field.
struct PairColocatedMotion {
  int32_t refIdxCol;  // -1: no motion in either list; below -1: never written
  int32_t list;       // the co-located list it comes from
  int32_t mvx, mvy;   // as stored (units of the co-located macroblock)
  bool field;         // the co-located macroblock is a field macroblock
  bool fieldPicture;  // ... of a field picture: refIdxCol indexes its field list
};

PairColocatedMotion PairColocatedAt(const SingleColocatedBlock& col, int32_t structure, const PairMotion& m,
                                    int32_t nearerBottom, int32_t q) {
  const int32_t bx = q & 1, by = q >> 1;
  const SingleColocatedView& frame = col.views[0];
  // Every macroblock of a field picture is a field macroblock, though the
  // field kernels store their tags without the field bit; in a frame the
  // co-sited pair's kind comes from its first tag.
  const bool fieldPicture = structure != 3;
  const int64_t pairTag = int64_t(2 * m.p + 1) * 4 * frame.motionPitchMbs + 2 * int64_t(m.c + 1);
  const bool colField = fieldPicture || ((frame.refTags[0][pairTag] >> 5) & 1) != 0;
  // The field read: the picture's own, else for a frame macroblock the one
  // nearer in order, for a field macroblock its own parity.
  const int32_t parity = fieldPicture ? structure - 1 : m.f == 0 ? nearerBottom : m.b;
  const SingleColocatedView* view;
  int32_t mbRow, vectorRow, tagRow;
  if (m.f == 0 && !colField) {
    view = &frame;
    mbRow = 2 * m.p + m.b;
    vectorRow = by != 0 ? 3 : 0;
    tagRow = by;
  } else if (m.f == 0) {
    // A frame macroblock over a field pair: rows 2b and 2b + 1 of the
    // field macroblock at the pair's place.
    view = &col.views[1 + parity];
    mbRow = m.p;
    vectorRow = 2 * m.b + by;
    tagRow = m.b;
  } else if (!colField) {
    // A field macroblock over a frame pair: the upper half from the top,
    // the lower half from the bottom frame macroblock.
    view = &frame;
    mbRow = 2 * m.p + by;
    vectorRow = by != 0 ? 2 : 0;
    tagRow = by;
  } else {
    view = &col.views[1 + parity];
    mbRow = m.p;
    vectorRow = by != 0 ? 3 : 0;
    tagRow = by;
  }
  const int64_t tagPitch = 2 * int64_t(view->motionPitchMbs);
  const int64_t vectorPitch = 4 * int64_t(view->motionPitchMbs);
  const int64_t tagAt = int64_t(mbRow + 1) * 2 * tagPitch + 2 * int64_t(m.c + 1) + tagRow * tagPitch + bx;
  const int64_t vectorAt =
      int64_t(mbRow + 1) * 4 * vectorPitch + 4 * int64_t(m.c + 1) + vectorRow * vectorPitch + 3 * bx;
  const int32_t used0 = view->refTags[0][tagAt] >> 6;
  const int32_t used1 = view->refTags[1][tagAt] >> 6;
  PairColocatedMotion out{-1, 0, 0, 0, colField, fieldPicture};
  uint32_t word = 0;
  if (used0 != 0) {
    out.refIdxCol = used0 - 1;
    word = uint32_t(view->vectors[0][vectorAt]);
  } else if (used1 != 0) {
    out.refIdxCol = used1 - 1;
    out.list = 1;
    word = uint32_t(view->vectors[1][vectorAt]);
  }
  out.mvx = int16_t(word >> 16);
  out.mvy = int16_t(word & 0xFFFF);
  return out;
}

// True when the co-located block refers to index 0 with both vector
// components in -1..1 (as stored, no field/frame scaling).
bool PairColocatedStill(const SingleColocatedBlock& col, int32_t structure, const PairMotion& m,
                        int32_t nearerBottom, int32_t q) {
  const PairColocatedMotion c = PairColocatedAt(col, structure, m, nearerBottom, q);
  return c.refIdxCol == 0 && c.mvx >= -1 && c.mvx <= 1 && c.mvy >= -1 && c.mvy <= 1;
}

// Temporal direct for a macroblock of a pair: list 0 refers to the picture
// the co-located block referred to, as an index of the macroblock's own
// kind, list 1 to index 0; the co-located vector is brought to the
// macroblock's units and scaled by the picture distances of its view.
void PairTemporalDirect(SingleSlice& s, const PairMotion& m, const SingleMacroblock& mb,
                        const SingleColocatedBlock* col) {
  const D2IduroriDirectModeVars& vars = s.picture->directModeVars[m.f != 0 ? 1 + m.b : 0];
  const int32_t nearerBottom = s.picture->directModeVars[0].colBottomNearer;
  const int16_t sliceBits = int16_t(s.sliceTagWord & 0xFFFF);
  for (int32_t q = 0; q < 4; ++q) {
    if (((mb.directMask >> q) & 1) == 0) continue;
    PairColocatedMotion c{-1, 0, 0, 0, false, false};
    if (col != nullptr) c = PairColocatedAt(*col, vars.colStructure, m, nearerBottom, q);
    int32_t mvy = c.mvy;
    if (m.f == 0 && c.field) mvy *= 2;
    if (m.f != 0 && !c.field) mvy /= 2;  // toward zero
    // Over a frame the maps name frames of list 0; a field co-located
    // macroblock's index names a field of frame refIdxCol >> 1 (its own
    // parity when even), and a field macroblock's list 0 counts fields (2i
    // its own parity). A field picture's maps have one entry per index of
    // its own field list, and name the field itself in a field
    // macroblock's list.
    int32_t refIdxL0 = 0;
    int32_t scale = 0;
    if (c.refIdxCol >= 0) {
      const CShortArray& map = vars.colRefMap[c.list];
      const int32_t index = c.field && !c.fieldPicture ? c.refIdxCol >> 1 : c.refIdxCol;
      if (map.items != nullptr && index < map.count && map.items[index] >= 0) {
        int32_t mapped = map.items[index];
        if (m.f != 0 && !c.fieldPicture) mapped = 2 * mapped + (c.field ? (c.refIdxCol & 1) : 0);
        // Within the macroblock's own list (twice the frames for a field
        // macroblock): the reconstruction looks the index up in its weight
        // table, which ends there.
        if (mapped <= kPairFieldRefs - 1 && mapped <= s.front->maxRefIdxL0) {
          refIdxL0 = mapped;
          if (vars.distScale.items != nullptr && refIdxL0 < vars.distScale.count) {
            scale = vars.distScale.items[refIdxL0] >> 5;
          }
        }
      }
    }
    const int32_t mvL0x = (scale * c.mvx + 128) >> 8;
    const int32_t mvL0y = (scale * mvy + 128) >> 8;
    const int64_t at = int64_t(q >> 1) * s.tagPitch + (q & 1);
    __atomic_store_n(&s.tagsOut[0][at], int16_t((refIdxL0 + 1) << 6 | kPairDirectBit | sliceBits), __ATOMIC_RELAXED);
    __atomic_store_n(&s.tagsOut[1][at], int16_t(1 << 6 | kPairDirectBit | sliceBits), __ATOMIC_RELAXED);
    PairFillVectors(s, 0, 2 * (q & 1), q & 2, 2, 2, PairVectorWord(mvL0x, mvL0y));
    PairFillVectors(s, 1, 2 * (q & 1), q & 2, 2, 2, PairVectorWord(mvL0x - c.mvx, mvL0y - mvy));
  }
}

// Whether the co-located motion of entry k can be read for this pair: a
// co-located frame or field with the current picture's geometry.
const SingleColocatedBlock* PairColocated(const SingleSlice& s, const PairMotion& m) {
  if (s.picture == nullptr) return nullptr;
  const D2IduroriDirectModeVars& vars = s.picture->directModeVars[m.f != 0 ? 1 + m.b : 0];
  if (vars.colocated == nullptr || vars.colStructure < 1 || vars.colStructure > 3) return nullptr;
  const auto* block = static_cast<const SingleColocatedBlock*>(vars.colocated);
  for (int32_t v = 0; v < 3; ++v) {
    const SingleColocatedView& view = block->views[v];
    if (view.refTags[0] == nullptr || view.refTags[1] == nullptr || view.vectors[0] == nullptr ||
        view.vectors[1] == nullptr || view.motionPitchMbs != (v == 0 ? 1 : 2) * s.paddedWidthInMbs) {
      return nullptr;
    }
  }
  if (2 * m.p + 2 >= block->views[0].rowsInMbs || m.p + 1 >= block->views[1].rowsInMbs ||
      m.p + 1 >= block->views[2].rowsInMbs) {
    return nullptr;
  }
  return block;
}

// Spatial direct for a macroblock of a pair: indices and vectors from the
// macroblock's neighbours (re-read and scaled across pair kinds), zeroed
// per 8x8 block where the co-located block is still and refers to index 0.
void PairSpatialDirect(SingleSlice& s, const PairMotion& m, const SingleMacroblock& mb) {
  int32_t refIdx[2];
  int32_t mv[2][2] = {{0, 0}, {0, 0}};
  // The neighbours of the whole macroblock, which both the indices and the
  // vector prediction read.
  PairNeighbours neighbours[2];
  for (int32_t list = 0; list < 2; ++list) {
    const PairNeighbours& n = neighbours[list] = PairFetchNeighbours(s, m, mb, list, 0, 4);
    // Unsigned: a neighbour without an index (-1) counts above every index.
    uint32_t least = uint32_t(n.a.refIdx);
    if (uint32_t(n.b.refIdx) < least) least = uint32_t(n.b.refIdx);
    if (uint32_t(n.c.refIdx) < least) least = uint32_t(n.c.refIdx);
    refIdx[list] = int32_t(least);
  }
  const bool noneReferenced = refIdx[0] < 0 && refIdx[1] < 0;
  if (noneReferenced) {
    refIdx[0] = refIdx[1] = 0;
  } else {
    for (int32_t list = 0; list < 2; ++list) {
      if (refIdx[list] >= 0) {
        PairPredictFromNeighbours(neighbours[list], 0, 4, 4, refIdx[list], &mv[list][0], &mv[list][1]);
      }
    }
  }
  const D2IduroriDirectModeVars& vars = s.picture->directModeVars[m.f != 0 ? 1 + m.b : 0];
  const SingleColocatedBlock* col = PairColocated(s, m);
  const bool stillTest = col != nullptr && !noneReferenced && vars.refPicList1Marking != kPairLongTerm &&
                         (refIdx[0] == 0 || refIdx[1] == 0);
  const int16_t sliceBits = int16_t(s.sliceTagWord & 0xFFFF);
  for (int32_t q = 0; q < 4; ++q) {
    if (((mb.directMask >> q) & 1) == 0) continue;
    const bool still =
        stillTest && PairColocatedStill(*col, vars.colStructure, m, s.picture->directModeVars[0].colBottomNearer, q);
    const int64_t at = int64_t(q >> 1) * s.tagPitch + (q & 1);
    for (int32_t list = 0; list < 2; ++list) {
      const int32_t used = refIdx[list] >= 0 ? refIdx[list] + 1 : 0;
      __atomic_store_n(&s.tagsOut[list][at], int16_t(used << 6 | kPairDirectBit | sliceBits), __ATOMIC_RELAXED);
      const bool zero = refIdx[list] < 0 || (refIdx[list] == 0 && still);
      PairFillVectors(s, list, 2 * (q & 1), q & 2, 2, 2, zero ? 0 : PairVectorWord(mv[list][0], mv[list][1]));
    }
  }
}

// The motion of a B macroblock of a pair: tags and vectors of both lists
// (direct blocks derived), its prediction blocks into out.
bool PairDeriveBMotion(SingleSlice& s, const PairMotion& m, SingleMacroblock& mb, SingleBiPartition* out,
                       int32_t* outCount) {
  *outCount = 0;
  BPartition parts[16];
  const int32_t count = BCodedPartitions(mb, parts);
  if (count < 0) return false;
  uint32_t direct = 0;
  if (mb.kind == kMbBSkip || mb.kind == kMbBDirect16x16) direct = 0xF;
  if (mb.kind == kMbB8x8) {
    for (int32_t q = 0; q < 4; ++q) direct |= uint32_t(mb.subMbType[q] == kBSubDirect) << q;
  }
  mb.directMask = direct;
  const int32_t maxRefIdx[2] = {s.front->maxRefIdxL0, s.front->maxRefIdxL1};
  const int16_t sliceBits = int16_t(s.sliceTagWord & 0xFFFF);
  int16_t tags[2][4];
  for (int32_t q = 0; q < 4; ++q) tags[0][q] = tags[1][q] = sliceBits;
  bool valid = true;
  for (int32_t i = 0; i < count && valid; ++i) {
    for (int32_t list = 0; list < 2; ++list) {
      if ((parts[i].lists & (1u << list)) == 0) continue;
      const int32_t refIdx = BPartitionRefIdx(mb, parts[i], list);
      if (refIdx < 0 || refIdx > maxRefIdx[list] || refIdx >= kPairFieldRefs) {
        valid = false;
        break;
      }
      const int32_t x = BBlockX(parts[i].t), y = BBlockY(parts[i].t);
      for (int32_t by = y >> 1; by <= (y + parts[i].h - 1) >> 1; ++by) {
        for (int32_t bx = x >> 1; bx <= (x + parts[i].w - 1) >> 1; ++bx) {
          tags[list][2 * by + bx] = int16_t((refIdx + 1) << 6 | sliceBits);
        }
      }
    }
  }
  for (int32_t q = 0; q < 4; ++q) {
    const int64_t at = int64_t(q >> 1) * s.tagPitch + (q & 1);
    __atomic_store_n(&s.tagsOut[0][at], tags[0][q], __ATOMIC_RELAXED);
    __atomic_store_n(&s.tagsOut[1][at], tags[1][q], __ATOMIC_RELAXED);
  }
  if (!valid) return false;
  const bool haveColocated = s.picture != nullptr &&
                             s.picture->directModeVars[m.f != 0 ? 1 + m.b : 0].colocated != nullptr;
  // Zero vectors where nothing below writes them: a macroblock all direct
  // with co-located motion has every vector of both lists derived.
  if (direct != 0xF || !haveColocated) {
    for (int32_t list = 0; list < 2; ++list) PairFillVectors(s, list, 0, 0, 4, 4, 0);
  }
  if (direct != 0 && haveColocated) {
    if (s.sliceKind == kKindBSpatial) {
      PairSpatialDirect(s, m, mb);
    } else {
      PairTemporalDirect(s, m, mb, PairColocated(s, m));
    }
  } else if (direct != 0) {
    // Without co-located motion the direct blocks predict from entry 0 of
    // both lists with zero vectors.
    for (int32_t q = 0; q < 4; ++q) {
      if (((direct >> q) & 1) == 0) continue;
      const int64_t at = int64_t(q >> 1) * s.tagPitch + (q & 1);
      for (int32_t list = 0; list < 2; ++list) {
        __atomic_store_n(&s.tagsOut[list][at], int16_t(1 << 6 | kPairDirectBit | sliceBits), __ATOMIC_RELAXED);
      }
    }
  }

  int32_t vectors[16][2][2];
  for (int32_t list = 0; list < 2; ++list) {
    const int16_t(*mvd)[2] = list == 0 ? mb.mvd : mb.mvdL1;
    for (int32_t i = 0; i < count; ++i) {
      const BPartition& part = parts[i];
      const int32_t refIdx = BPartitionRefIdx(mb, part, list);
      vectors[i][list][0] = vectors[i][list][1] = 0;
      if (refIdx < 0) continue;
      int32_t mvx = 0, mvy = 0;
      PairPredictVector(s, m, mb, list, part.t, part.w, part.h, refIdx, &mvx, &mvy);
      mvx = int16_t(mvx + mvd[part.t][0]);
      mvy = int16_t(mvy + mvd[part.t][1]);
      vectors[i][list][0] = mvx;
      vectors[i][list][1] = mvy;
      PairFillVectors(s, list, BBlockX(part.t), BBlockY(part.t), part.w, part.h, PairVectorWord(mvx, mvy));
    }
  }

  // Prediction blocks quadrant by quadrant: a direct quadrant as one 8x8
  // block when its vectors agree in both lists, else per 4x4 block; the
  // coded partitions that start in a quadrant.
  for (int32_t q = 0; q < 4; ++q) {
    if (((direct >> q) & 1) != 0) {
      int32_t refIdx[2];
      for (int32_t list = 0; list < 2; ++list) {
        refIdx[list] = (s.tagsOut[list][int64_t(q >> 1) * s.tagPitch + (q & 1)] >> 6) - 1;
        if (refIdx[list] < -1) refIdx[list] = -1;
      }
      const int32_t x = 2 * (q & 1), y = q & 2;
      bool uniform = true;
      for (int32_t list = 0; list < 2; ++list) {
        const int32_t* v = s.vectorsOut[list] + int64_t(y) * s.vectorPitch + x;
        uniform = uniform && v[1] == v[0] && v[s.vectorPitch] == v[0] && v[s.vectorPitch + 1] == v[0];
      }
      for (int32_t k = 0; k < (uniform ? 1 : 4); ++k) {
        const int32_t bx = x + (k & 1), by = y + (k >> 1);
        SingleBiPartition& part = out[(*outCount)++];
        part.x = int8_t(bx);
        part.y = int8_t(by);
        part.w = part.h = int8_t(uniform ? 2 : 1);
        for (int32_t list = 0; list < 2; ++list) {
          const uint32_t word = uint32_t(s.vectorsOut[list][int64_t(by) * s.vectorPitch + bx]);
          part.refIdx[list] = int8_t(refIdx[list]);
          part.mv[list][0] = int16_t(word >> 16);
          part.mv[list][1] = int16_t(word & 0xFFFF);
        }
      }
      continue;
    }
    for (int32_t i = 0; i < count; ++i) {
      if ((parts[i].t >> 2) == q) AppendBiPartition(out, outCount, mb, parts[i], vectors[i]);
    }
  }
  return true;
}

template <class Sink>
bool PairPredictB(SingleSlice& s, const PairMotion& m, SingleMacroblock& mb, const PairFieldLists& lists,
                  const H2WeightedPredVars& weights, Sink& sink) {
  SingleBiPartition parts[16];
  int32_t count = 0;
  if (!PairDeriveBMotion(s, m, mb, parts, &count)) return false;
  PairPredictionScope scope(s, m, lists, Sink::kResumes ? nullptr : &weights);
  return sink.Inter(s, mb, parts, count);
}

// The single pass: every macroblock is reconstructed into the picture as
// soon as it is parsed.
class PairReconstruction final {
 public:
  static constexpr bool kResumes = false;
  bool Room(SingleSlice&) { return true; }
  void Pcm(SingleSlice& s, SingleMacroblock& mb) { LoopWritePcm(s, mb); }
  // The above-left sample is read on the line directly above the
  // macroblock, also for a bottom frame macroblock beside a field pair, as
  // libavcodec (and the encoders it is held to) read it.
  void Intra(SingleSlice& s, SingleMacroblock& mb) { ReconstructIntra(s, mb); }
  bool Inter(SingleSlice& s, SingleMacroblock& mb, const SingleBiPartition* parts, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const SingleBiPartition& part = parts[i];
      const int32_t refIdx[2] = {part.refIdx[0], part.refIdx[1]};
      const int32_t mv[2][2] = {{part.mv[0][0], part.mv[0][1]}, {part.mv[1][0], part.mv[1][1]}};
      PredictPartitionSamples(s, part.x, part.y, part.w, part.h, refIdx, mv);
    }
    AddInterResidual(s, mb);
    return true;
  }
  void Publish() {}
};

// Puts the unit's reference count and frame weights back when the call
// ends, however it ends.
struct PairUnitRestore {
  D2IduroriFrontUnit* front;
  D2IduroriBackUnit* back;  // null: the weights were left alone
  int32_t maxRefIdxL0;
  int32_t maxRefIdxL1;
  H2WeightedPredVars weights;
  ~PairUnitRestore() {
    front->maxRefIdxL0 = maxRefIdxL0;
    front->maxRefIdxL1 = maxRefIdxL1;
    if (back != nullptr) back->weightedPred[0] = weights;
  }
};

// How the loop reads the syntax around the macroblock layer: CAVLC skip
// runs, a field flag bit and more_rbsp_data(); or CABAC skip and field
// flags with their pair contexts, end_of_slice_flag after each pair and
// the arithmetic decoder's own end.
template <bool kCabac>
int32_t PairFinish(SingleSlice& s, int32_t result) {
  if constexpr (kCabac) {
    return CabacFinish(s, result);
  } else {
    return LoopFinish(s, result);
  }
}

// The pair's field flag when neither macroblock carries it: the left
// pair's, else the above pair's, else frame.
int32_t PairInferredField(const D2IduroriFrontUnit& front, const uint16_t* stateRows, int32_t rowPitch, int32_t col) {
  if ((front.leftInfo[0] & kStateNone) == 0) return int32_t(front.leftInfo[0] & kStateField);
  const uint16_t above = stateRows[rowPitch + col];
  if ((above & kStateNone) == 0) return int32_t(above & kStateField);
  return 0;
}

// The neighbours A and B whose words the skip flag's contexts read, before
// the pair's kind is known (f is then the inferred one): the macroblocks
// that hold the samples left of and above its first sample, as
// SelectPairNeighbours picks them. above0 and above1 are the column's
// words of rows 0 and 1 (for a bottom macroblock row 0 is its own top
// macroblock).
struct PairContextWords {
  uint32_t left;
  uint32_t top;
};

PairContextWords PairContextNeighbours(int32_t b, int32_t f, const uint16_t left[2], uint32_t above0,
                                       uint32_t above1) {
  PairContextWords words;
  words.left = f == int32_t(left[0] & kStateField) ? left[b] : left[0];
  if (b == 0) {
    words.top = f != 0 && (above1 & kStateField) != 0 ? above0 : above1;
  } else {
    words.top = f == 0 ? above0 : above1;
  }
  return words;
}

bool PairReadSkipFlag(SingleSlice& s, int32_t b, int32_t f, const uint16_t left[2], uint32_t above0,
                      uint32_t above1) {
  const PairContextWords words = PairContextNeighbours(b, f, left, above0, above1);
  s.leftState = words.left;
  s.topState = words.top;
  return ReadCabacSkipFlag(s);
}

// mb_field_decoding_flag: one context per field pair among the left and
// the above pair.
int32_t PairReadFieldFlag(SingleSlice& s, const D2IduroriFrontUnit& front, uint32_t abovePair) {
  const auto fieldPair = [](uint32_t word) { return (word & (kStateNone | kStateField)) == kStateField ? 1 : 0; };
  return int32_t(CabacDecision(s, kPairCtxField + fieldPair(front.leftInfo[0]) + fieldPair(abovePair)));
}

// ref_idx context bits of the macroblock's outer neighbours in both lists,
// each read where the pair mapping puts it and in the macroblock's units
// (SingleSlice::refOuterConds).
void PairReferenceContexts(SingleSlice& s, const PairMotion& m, const SingleMacroblock& mb) {
  uint32_t conds = 0;
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t k = 0; k < 2; ++k) {
      const PairNeighbour a = PairFetchNeighbour(s, m, mb, list, -1, 2 * k, 0, false);
      const PairNeighbour b = PairFetchNeighbour(s, m, mb, list, 2 * k, -1, 0, true);
      if (a.refIdx > 0 && !a.direct) conds |= 1u << (4 * list + k);
      if (b.refIdx > 0 && !b.direct) conds |= 1u << (4 * list + 2 + k);
    }
  }
  s.refOuterConds = conds;
}

// The CABAC neighbour data of macroblock b of a pair of kind f beyond the
// state words: the mvd caches and their vertical scales, and the left 8x8
// blocks of coded_block_pattern.
void PairCabacNeighbours(SingleSlice& s, uint8_t* topMvd, int32_t b, int32_t f, const uint16_t left[2],
                         uint32_t top) {
  D2IduroriFrontUnit& front = *s.front;
  s.leftMvd = front.scratch + kD2ScratchLeftMvd + 16 * b;
  s.topMvd = topMvd;
  const auto scale = [f](uint32_t word) {
    if ((word & kStateNone) != 0) return 0;
    const int32_t kind = int32_t(word & kStateField);
    return kind == f ? 0 : f != 0 ? -1 : 1;
  };
  s.mvdScaleLeft = scale(left[0]);
  s.mvdScaleTop = scale(top);
  const int32_t leftField = int32_t(left[0] & kStateField);
  if (leftField == f) {
    s.leftLumaCbp = CabacLeftLumaCbp(left[b], 1, left[b], 3);
  } else if (f == 0) {
    // Rows of the left top field macroblock: its upper half for the top
    // frame macroblock, its lower half for the bottom one.
    const int32_t block = b == 0 ? 1 : 3;
    s.leftLumaCbp = CabacLeftLumaCbp(left[0], block, left[0], block);
  } else {
    // The upper 8x8 rows of both left frame macroblocks.
    s.leftLumaCbp = CabacLeftLumaCbp(left[0], 1, left[1], 1);
  }
}

// One kernel per entropy coding and slice kind; everything outside the
// syntax reads is shared.
// A call that stops where the sink has no room: the pending skip run
// (CAVLC) or the bottom macroblock's skip decision read ahead by a skipped
// top macroblock (CABAC: 2 + field flag when skipped, the field flag when
// coded), and for CABAC the decoder's registers, stay in the unit.
template <bool kCabac>
int32_t PairStall(SingleSlice& s, bool bottomSkipped) {
  D2IduroriFrontUnit& front = *s.front;
  if constexpr (kCabac) {
    front.pendingSkipRun = -1;
    if ((s.addr & 1) != 0) {
      const int32_t col = (s.addr >> 1) % s.widthInMbs + 1;
      const uint16_t top = reinterpret_cast<const uint16_t*>(front.columnWords.items)[col];
      if ((top & kStateSkipped) != 0) front.pendingSkipRun = (bottomSkipped ? 2 : 0) + int32_t(top & kStateField);
    }
    return CabacSuspend(s, s.addr);
  } else {
    front.pendingSkipRun = s.skipRun;
    return LoopFinish(s, s.addr);
  }
}

// Whether macroblock address a can begin a call: a slice begins with a top
// macroblock, a resumed call anywhere past the slice's first.
template <class Sink>
bool PairCanBegin(const D2IduroriFrontUnit& front, int32_t a) {
  if constexpr (Sink::kResumes) {
    return a >= front.firstMbAddr && (front.firstMbAddr & 1) == 0;
  } else {
    return (a & 1) == 0;
  }
}

template <int32_t kKind, bool kCabac, class Sink>
int32_t PairDecodeSlice(D2IduroriFrontUnit* frontUnit, D2IduroriBackUnit* backUnit, Sink& sink) {
  SingleSlice s;
  PairViews views;
  if (!PairSetUp(frontUnit, backUnit, kKind, s, &views)) {
    if constexpr (kCabac) frontUnit->cabacResume = 0;
    return ~(Sink::kResumes ? frontUnit->nextMbAddr : frontUnit->firstMbAddr);
  }
  D2IduroriFrontUnit& front = *frontUnit;
  const bool resumeCabac = kCabac && Sink::kResumes && front.cabacResume != 0;
  front.cabacResume = 0;
  int32_t pending = -1;
  if constexpr (Sink::kResumes) {
    // The reconstruction context's work block belongs to the reconstruction
    // kernel, which may run at this moment.
    s.backBlock = nullptr;
    s.addr = front.nextMbAddr;
    pending = front.pendingSkipRun;
    front.pendingSkipRun = -1;
    if constexpr (!kCabac && kKind != kKindI) s.skipRun = pending;
  }
  const PairUnitRestore restore{frontUnit, Sink::kResumes ? nullptr : backUnit, front.maxRefIdxL0, front.maxRefIdxL1,
                                backUnit->weightedPred[0]};
  const H2WeightedPredVars weights[3] = {backUnit->weightedPred[0], backUnit->weightedPred[1],
                                         backUnit->weightedPred[2]};
  // Built once per call, only where inter macroblocks need them.
  PairFieldLists fieldLists;
  if constexpr (kKind != kKindI) {
    if (s.picture == nullptr) return LoopFinish(s, ~s.addr);
    PairBuildFieldLists(*s.picture, &fieldLists);
  }
  const int32_t* nextMb = backUnit->nextMbMap;
  if (s.addr < 0 || s.addr >= s.picSizeInMbs || !PairCanBegin<Sink>(front, s.addr)) {
    return LoopFinish(s, ~(s.addr < 0 ? 0 : s.addr));
  }
  if constexpr (kCabac) {
    const bool started = resumeCabac ? CabacResume(s, front.cabacWindow, front.cabacRange, front.cabacLookahead)
                                     : CabacStart(s);
    if (!started) return CabacFinish(s, ~s.addr);
    s.refOuterKnown = true;
  }
  uint8_t* left = front.scratch + kD2ScratchLeftBytes;
  uint16_t* stateRows = reinterpret_cast<uint16_t*>(front.columnWords.items);
  const int32_t rowPitch = s.paddedWidthInMbs;
  // The co-located picture's frame view, for the prefetch of its motion
  // (its readers check it themselves).
  const SingleColocatedView* colocatedFrame = nullptr;
  if constexpr (kKind == kKindBSpatial || kKind == kKindBTemporal) {
    const D2IduroriDirectModeVars& vars = s.picture->directModeVars[0];
    if (vars.colocated != nullptr && vars.colStructure >= 1 && vars.colStructure <= 3) {
      colocatedFrame = &static_cast<const SingleColocatedBlock*>(vars.colocated)->views[0];
    }
  }
  int32_t p = 0;
  // CABAC: the bottom macroblock's mb_skip_flag, read ahead by a skipped
  // top macroblock.
  bool bottomSkipped = kCabac && pending >= 2;
  SingleMacroblock mb;
  for (;;) {
    if (!sink.Room(s)) return PairStall<kCabac>(s, bottomSkipped);
    const int32_t b = s.addr & 1;
    const int32_t pair = s.addr >> 1;
    while (pair - p * s.widthInMbs >= s.widthInMbs) ++p;
    const int32_t c = pair - p * s.widthInMbs;
    const int32_t col = c + 1;
    if (b == 0) PairPrefetchMotion(views.views[0], colocatedFrame, p, c);
    // The first pair of the slice or of a pair row: nothing on the left.
    // (Top macroblocks only, as the column of a pair's bottom macroblock is
    // its top macroblock's; and "not growing" rather than "falling", for
    // pictures one pair wide.)
    const bool rowStart = b == 0 && col <= front.lastMbInRow;
    if (rowStart) {
      front.leftInfo[0] = front.leftInfo[1] = uint16_t(kStateNone);
      front.topLeftInfo[0] = front.topLeftInfo[1] = uint16_t(kStateNone);
    }
    bool skipped = false;
    int32_t f;
    if constexpr (kCabac) {
      CabacClearMacroblockSyntax(mb);
      front.qpDeltaTracker = uint8_t((front.qpDeltaTracker >> 1) | 2);
      if (b == 0) {
        // Until the pair's flag is read its inferred value stands, also
        // for the contexts of the skip flags read before it.
        f = PairInferredField(front, stateRows, rowPitch, col);
        if constexpr (kKind != kKindI) {
          skipped = PairReadSkipFlag(s, 0, f, front.leftInfo, stateRows[col], stateRows[rowPitch + col]);
          if (skipped) {
            // The bottom macroblock's flag comes first: a coded bottom
            // macroblock carries the pair's field flag.
            bottomSkipped = PairReadSkipFlag(s, 1, f, front.leftInfo, kStateSkipped | uint32_t(f),
                                             stateRows[rowPitch + col]);
            if (!bottomSkipped) f = PairReadFieldFlag(s, front, stateRows[rowPitch + col]);
          } else {
            f = PairReadFieldFlag(s, front, stateRows[rowPitch + col]);
          }
        } else {
          f = PairReadFieldFlag(s, front, stateRows[rowPitch + col]);
        }
      } else {
        f = int32_t(stateRows[col] & kStateField);
        if constexpr (kKind != kKindI) {
          skipped = (stateRows[col] & kStateSkipped) != 0
                        ? bottomSkipped
                        : PairReadSkipFlag(s, 1, f, front.leftInfo, stateRows[col], stateRows[rowPitch + col]);
        }
      }
    } else {
      if constexpr (kKind != kKindI) {
        bool runRead = false;
        if (s.skipRun < 0) {
          if (LoopSliceDataEnds(s.bits)) return LoopFinish(s, s.addr);
          uint32_t run = 0;
          if (!ReadUe(s.bits, &run) || s.bits.pos > s.bits.end ||
              int64_t(run) > int64_t(s.picSizeInMbs) - s.addr) {
            return LoopFinish(s, ~s.addr);
          }
          s.skipRun = int32_t(run);
          runRead = true;
        }
        if (s.skipRun > 0) {
          skipped = true;
        } else if (!runRead && LoopSliceDataEnds(s.bits)) {
          // The run that just ended was the last of the slice.
          return LoopFinish(s, s.addr);
        }
      } else {
        if (LoopSliceDataEnds(s.bits)) return LoopFinish(s, s.addr);
      }
      LoopClearMacroblockSyntax(mb);
      // The pair's field flag: read by the top macroblock when it or the
      // bottom one is coded (a run ending at the top macroblock leaves the
      // flag bit to the pair), inferred when both are skipped.
      if (b == 1) {
        f = int32_t(stateRows[col] & kStateField);
      } else if (!skipped || s.skipRun == 1) {
        f = int32_t(ReadBits(s.bits, 1));
      } else {
        f = PairInferredField(front, stateRows, rowPitch, col);
      }
    }
    mb.state = uint32_t(f);
    // A field macroblock's reference indices name fields: twice as many.
    front.maxRefIdxL0 = f != 0 ? 2 * restore.maxRefIdxL0 + 1 : restore.maxRefIdxL0;
    front.maxRefIdxL1 = f != 0 ? 2 * restore.maxRefIdxL1 + 1 : restore.maxRefIdxL1;

    const uint16_t leftWords[2] = {front.leftInfo[0], front.leftInfo[1]};
    const uint16_t aboveWords[2] = {stateRows[col], stateRows[rowPitch + col]};
    const uint16_t aboveRightWords[2] = {stateRows[col + 1], stateRows[rowPitch + col + 1]};
    const uint16_t topLeftWords[2] = {front.topLeftInfo[0], front.topLeftInfo[1]};
    const PairNeighbourWords words = SelectPairNeighbours(b, f, leftWords, aboveWords, aboveRightWords, topLeftWords);
    // The contexts read the macroblocks A and B themselves (words.left is
    // the left macroblock's own word; its other half only limits intra
    // prediction, through PairIntraAvailability).
    s.leftState = words.left;
    s.topState = words.top;
    front.topLeftUnavailable = (words.topLeft & kStateNone) != 0 ? kNotAvailable : 0;
    const uint32_t states[4] = {words.left, words.top, words.topRight, words.topLeft};
    for (int32_t n = 0; n < 4; ++n) {
      if ((states[n] & kStateNone) == 0) mb.available |= 1u << n;
    }
    mb.intraAvailable = PairIntraAvailability(words, f, (s.sliceMode & kModeInterIntraPred) != 0);

    PairAddressMacroblock(s, views, p, c, b, f);
    const int32_t frameRow = 2 * p + b;

    if (b == 0 && f != int32_t(leftWords[0] & kStateField)) {
      RemapPairLeftCaches(left, f != 0);
      if constexpr (kCabac) PairRemapCabacLeftCaches(front.scratch, left, f != 0);
    }
    // A top field macroblock over a frame pair sees that pair's bottom
    // macroblock above it, whose entries live in the second rows.
    const bool topField = b == 0 && f != 0;
    uint8_t* nnzRows = front.topNeighbourBytes.items;
    uint8_t* modeRows = front.mbPairBytes.items;
    uint8_t* mvdColumn = front.topCabacBytes.items + 32 * int64_t(c);
    if (topField && (aboveWords[1] & kStateField) == 0) {
      std::memcpy(nnzRows + 8 * int64_t(c), nnzRows + 8 * (int64_t(s.widthInMbs) + c), 8);
      std::memcpy(modeRows + 4 * int64_t(col), modeRows + 4 * (int64_t(rowPitch) + col), 4);
      if constexpr (kCabac) std::memcpy(mvdColumn + kPairTopFieldMvd, mvdColumn, kPairTopFieldMvd);
    }
    const int32_t aboveRow = topField ? 0 : 1;
    s.topNnz = nnzRows + 8 * (int64_t(aboveRow) * s.widthInMbs + c);
    s.topModes = modeRows + 4 * (int64_t(aboveRow) * rowPitch + col);
    if (rowStart) PairFillLeftCaches<kCabac>(front.scratch, left);
    front.lastMbInRow = col;
    s.leftNnz = left + kLeftLuma + 4 * b;
    s.leftNnzCb = left + kLeftCb + 2 * b;
    s.leftNnzCr = left + kLeftCr + 2 * b;
    s.leftModes = left + kLeftModes + 4 * b;
    if constexpr (kCabac) {
      PairCabacNeighbours(s, mvdColumn + (topField ? kPairTopFieldMvd : 0), b, f, leftWords, words.top);
    }

    if (!PairClaim(s, frameRow)) return PairFinish<kCabac>(s, ~s.addr);
    const PairMotion motion{&views, p, c, b, f};
    const H2WeightedPredVars& mbWeights = weights[f != 0 ? 1 + b : 0];
    bool predicted = true;
    if (skipped) {
      if constexpr (kKind != kKindI) {
        if constexpr (!kCabac) --s.skipRun;
        mb.state |= kStateSkipped;
        LoopFillTotalCoeff(s, 0);
        mb.typeWord = uint32_t(f) << 25;
        if constexpr (kKind == kKindP) {
          mb.kind = kMbPSkip;
          predicted = PairPredictP(s, motion, mb, fieldLists, mbWeights, sink);
        } else {
          mb.kind = kMbBSkip;
          mb.directMask = 0xF;
          predicted = PairPredictB(s, motion, mb, fieldLists, mbWeights, sink);
        }
      }
    } else {
      if constexpr (kCabac) {
        if constexpr (kKind != kKindI) PairReferenceContexts(s, motion, mb);
        if (!ParseCabacMacroblock(s, mb)) return CabacFinish(s, ~s.addr);
      } else {
        s.skipRun = -1;
        if (!ParseCavlcMacroblock(s, mb)) return LoopFinish(s, ~s.addr);
      }
      mb.typeWord |= uint32_t(f) << 25;
      if constexpr (!kCabac) {
        // In place only the coded blocks are added; a record carries the
        // whole residual area, whose other blocks must be zeros.
        if constexpr (Sink::kResumes) {
          std::memset(static_cast<void*>(&mb.residuals), 0, sizeof(mb.residuals));
        } else {
          LoopClearCodedResiduals(mb);
        }
      }
      mb.state = LoopStateWord(mb);
      // B_Direct_16x16 carries both type bits that otherwise mark I_PCM and
      // I_NxN; mb_type contexts of later macroblocks test the pair.
      if (kCabac && mb.kind == kMbBDirect16x16) mb.state |= kStatePcm | kStateNxN;
      if (mb.hasQpDelta) {
        const int64_t qp = (int64_t(s.qp) + mb.qpDelta) % 52;
        LoopSetQp(s, int32_t(qp < 0 ? qp + 52 : qp));
      }
      if (mb.kind == kMbIPcm) {
        LoopFillTotalCoeff(s, kCabac ? kPairCabacPcm : kPairPcmTotalCoeff);
      } else if constexpr (kCabac) {
        if ((mb.cbp & 0x3F) != 0 || mb.kind == kMbI16x16) {
          if (!ParseCabacResidual(s, mb)) return CabacFinish(s, ~s.addr);
        } else {
          LoopFillTotalCoeff(s, 0);
        }
      } else if (!ParseCavlcResidual(s, mb)) {
        return LoopFinish(s, ~s.addr);
      }
      // Bits read past the end of the slice data were zeros, not data.
      if (!kCabac && s.bits.pos > s.bits.end) return LoopFinish(s, ~s.addr);
      if (mb.kind == kMbIPcm) {
        LoopWriteIntraMotion(s);
        sink.Pcm(s, mb);
      } else if ((mb.state & kStateIntra) != 0) {
        LoopWriteIntraMotion(s);
        sink.Intra(s, mb);
      } else {
        predicted = mb.kind >= kMbBDirect16x16 ? PairPredictB(s, motion, mb, fieldLists, mbWeights, sink)
                                               : PairPredictP(s, motion, mb, fieldLists, mbWeights, sink);
      }
    }
    if (!predicted) return PairFinish<kCabac>(s, ~s.addr);
    if constexpr (kCabac) KeepCabacMvdCaches(s, mb);
    PairLeaveMacroblock(s, mb, frameRow, b);
    sink.Publish();
    const int32_t next = nextMb[s.addr];
    const int32_t end = next > s.addr ? next : s.picSizeInMbs;
    if constexpr (kCabac) {
      // end_of_slice_flag follows every pair; past the data the slice
      // failed, unless it reached the end of the picture.
      if (b == 1) {
        if (CabacTerminate(s) != 0) return CabacFinish(s, end);
        if (CabacOverrun(s)) return CabacFinish(s, ~end);
      }
    }
    if (next >= s.picSizeInMbs || next <= s.addr) return PairFinish<kCabac>(s, end);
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
  // Left: the macroblock of the pair beside at the same place, or its top
  // macroblock when the pair is of the other kind, whose left column then
  // also holds samples of the bottom one.
  const bool mixed = f != int32_t(left[0] & kStateField);
  words.left = mixed ? left[0] : left[b];
  words.leftOther = mixed ? left[1] : left[b];
  if (b == 0) {
    // The above pair's bottom macroblock, or for a field macroblock over a
    // field pair its field of the same parity.
    words.top = f != 0 && isField(above[1]) ? above[0] : above[1];
    words.topRight = f != 0 && isField(aboveRight[1]) ? aboveRight[0] : aboveRight[1];
    words.topLeft = f != 0 && isField(topLeft[1]) ? topLeft[0] : topLeft[1];
  } else if (f == 0) {
    // A bottom frame macroblock: its own top macroblock above, nothing to
    // the above right (not decoded yet), above left the macroblock of the
    // left pair that holds the frame line above it: the top one of a frame
    // pair, the bottom one of a field pair (that line is the bottom field's
    // last of the pair's upper half, which the intra prediction reads).
    words.top = above[0];
    words.topRight = kStateNone;
    words.topLeft = mixed ? left[1] : left[0];
  } else {
    words.top = above[1];
    words.topRight = aboveRight[1];
    words.topLeft = topLeft[1];
  }
  return words;
}

uint32_t PairIntraAvailability(const PairNeighbourWords& words, int32_t f, bool interServesIntra) {
  const auto serves = [interServesIntra](uint32_t word) {
    return (word & kStateNone) == 0 && (interServesIntra || (word & kStateIntra) != 0);
  };
  uint32_t bits = 0;
  const bool upper = serves(words.left), other = serves(words.leftOther);
  if (upper && other) {
    bits |= kNeighbourA;
  } else if (f != 0 && (upper || other)) {
    // A field macroblock beside a frame pair: one half of its left column.
    // (Beside a field pair a frame macroblock's rows alternate between the
    // two, so no block has a usable left column.)
    bits |= upper ? kNeighbourAUpperOnly : kNeighbourALowerOnly;
  }
  if (serves(words.top)) bits |= kNeighbourB;
  if (serves(words.topRight)) bits |= kNeighbourC;
  if (serves(words.topLeft)) bits |= kNeighbourD;
  return bits;
}

namespace {

template <int32_t kKind, bool kCabac>
int32_t PairDecodeInPlace(D2IduroriSingleUnit* unit) {
  PairReconstruction sink;
  return PairDecodeSlice<kKind, kCabac>(&unit->front, &unit->back, sink);
}

template <bool kCabac>
int32_t PairParseKind(D2IduroriFrontUnit* front, D2IduroriBackUnit* back, int32_t kind, PairSink* sink) {
  switch (kind) {
    case kKindI:
      return PairDecodeSlice<kKindI, kCabac>(front, back, *sink);
    case kKindP:
      return PairDecodeSlice<kKindP, kCabac>(front, back, *sink);
    case kKindBSpatial:
      return PairDecodeSlice<kKindBSpatial, kCabac>(front, back, *sink);
    case kKindBTemporal:
      return PairDecodeSlice<kKindBTemporal, kCabac>(front, back, *sink);
    default:
      return ~front->nextMbAddr;
  }
}

}  // namespace

int32_t ParsePairSlice(D2IduroriFrontUnit* front, D2IduroriBackUnit* back, int32_t kind, bool cabac, PairSink* sink) {
  return cabac ? PairParseKind<true>(front, back, kind, sink) : PairParseKind<false>(front, back, kind, sink);
}

int32_t DecodeCavlcMbaffISlice(D2IduroriSingleUnit* unit) { return PairDecodeInPlace<kKindI, false>(unit); }
int32_t DecodeCavlcMbaffPSlice(D2IduroriSingleUnit* unit) { return PairDecodeInPlace<kKindP, false>(unit); }
int32_t DecodeCavlcMbaffBSpatialSlice(D2IduroriSingleUnit* unit) {
  return PairDecodeInPlace<kKindBSpatial, false>(unit);
}
int32_t DecodeCavlcMbaffBTemporalSlice(D2IduroriSingleUnit* unit) {
  return PairDecodeInPlace<kKindBTemporal, false>(unit);
}
int32_t DecodeCabacMbaffISlice(D2IduroriSingleUnit* unit) { return PairDecodeInPlace<kKindI, true>(unit); }
int32_t DecodeCabacMbaffPSlice(D2IduroriSingleUnit* unit) { return PairDecodeInPlace<kKindP, true>(unit); }
int32_t DecodeCabacMbaffBSpatialSlice(D2IduroriSingleUnit* unit) {
  return PairDecodeInPlace<kKindBSpatial, true>(unit);
}
int32_t DecodeCabacMbaffBTemporalSlice(D2IduroriSingleUnit* unit) {
  return PairDecodeInPlace<kKindBTemporal, true>(unit);
}

int32_t EntryCavlcMbaffI(D2IduroriSingleUnit* unit) { return unit->front.result = DecodeCavlcMbaffISlice(unit); }
int32_t EntryCavlcMbaffP(D2IduroriSingleUnit* unit) { return unit->front.result = DecodeCavlcMbaffPSlice(unit); }
int32_t EntryCavlcMbaffBSpatial(D2IduroriSingleUnit* unit) {
  return unit->front.result = DecodeCavlcMbaffBSpatialSlice(unit);
}
int32_t EntryCavlcMbaffBTemporal(D2IduroriSingleUnit* unit) {
  return unit->front.result = DecodeCavlcMbaffBTemporalSlice(unit);
}
int32_t EntryCabacMbaffI(D2IduroriSingleUnit* unit) { return unit->front.result = DecodeCabacMbaffISlice(unit); }
int32_t EntryCabacMbaffP(D2IduroriSingleUnit* unit) { return unit->front.result = DecodeCabacMbaffPSlice(unit); }
int32_t EntryCabacMbaffBSpatial(D2IduroriSingleUnit* unit) {
  return unit->front.result = DecodeCabacMbaffBSpatialSlice(unit);
}
int32_t EntryCabacMbaffBTemporal(D2IduroriSingleUnit* unit) {
  return unit->front.result = DecodeCabacMbaffBTemporalSlice(unit);
}

}  // namespace H2SINGLE::KERNEL_NS
