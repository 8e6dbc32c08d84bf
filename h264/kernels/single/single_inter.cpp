// Inter prediction of P macroblocks in the single-pass kernels, and what B
// macroblocks share with them: the P_Skip vector, motion vector prediction
// from the neighbours' reference tags and vectors of either list, the motion
// data the macroblock leaves for later macroblocks and pictures, the sample
// fetches through the interpolation kernels, and the combination of one or
// two lists' predictions (copy, rounded average, weighted forms). The
// prediction goes straight into the picture planes; the residual is added
// afterwards.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "h264/kernels/kernel_prefetch.h"
#include "h264/reference/interpolation_reference.h"
#include "h264/kernels/single/single_output_prefetch.h"
#include "h264/kernels/single/single_skip_vector.h"
#include "h264/kernels/single/single_state.h"
#include "h264/kernels/single/single_weighted_rows.h"
#include "h264/kernels/single/single_whole_copy.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

// Sample value of a prediction without a usable reference picture.
constexpr uint8_t kInterNoReference = 128;
// Distance of the Cr rows from the Cb rows in a chroma kernel's output.
constexpr int32_t kInterCrDistance = 256;

// The motion data of one neighbouring 4x4 block for one list.
struct InterNeighbour {
  bool available;
  int32_t refIdx;  // -1 for an intra block or a missing one
  int32_t mvx;
  int32_t mvy;
};

int32_t InterBlockIndex(int32_t x, int32_t y) {
  return (x & 1) | (y & 1) << 1 | (x & 2) << 1 | (y & 2) << 2;
}

// The 4x4 block (x, y) in block units relative to the current macroblock,
// for a partition whose top-left block is t. Inside the macroblock a block
// is there once its partition came earlier in decoding order (a lower block
// index); outside it the macroblock's availability in this slice decides.
// Blocks of other slices are never read. Expanded in its one caller: as a
// call, each of the three or four per partition packed its answer into two
// registers and unpacked it again.
[[gnu::always_inline]] inline InterNeighbour InterFetchNeighbour(const SingleSlice& s, const SingleMacroblock& mb, int32_t list, int32_t x,
                                   int32_t y, int32_t t) {
  bool available;
  if (y < 0) {
    available = (mb.available & (x < 0 ? kNeighbourD : x < 4 ? kNeighbourB : kNeighbourC)) != 0;
  } else if (x < 0) {
    available = (mb.available & kNeighbourA) != 0;
  } else {
    available = x < 4 && InterBlockIndex(x, y) < t;
  }
  InterNeighbour n{available, -1, 0, 0};
  if (!available) return n;
  const int16_t tag = s.tagsOut[list][(y >> 1) * s.tagPitch + (x >> 1)];
  if (tag < 0 || (tag >> 6) == 0) return n;
  n.refIdx = (tag >> 6) - 1;
  const uint32_t word = uint32_t(s.vectorsOut[list][y * s.vectorPitch + x]);
  n.mvx = int16_t(word >> 16);
  n.mvy = int16_t(word & 0xFFFF);
  return n;
}

// Neighbours A, B and C of a partition (D standing in for a C that is not
// there), fetched once for every rule that reads them (InterPredictVector).
struct InterNeighbours {
  InterNeighbour a, b, c;
};

// The vector prediction from the neighbours of the partition at block t,
// w x h blocks, for reference refIdx.
[[gnu::always_inline]] inline void InterPredictFrom(InterNeighbours n, int32_t t, int32_t w, int32_t h,
                                                    int32_t refIdx, int32_t* mvx, int32_t* mvy) {
  const InterNeighbour& a = n.a;
  if (!n.b.available && !n.c.available && a.available) n.b = n.c = a;
  const InterNeighbour& b = n.b;
  const InterNeighbour& c = n.c;
  const InterNeighbour* chosen = nullptr;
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
    *mvx = Median3(a.mvx, b.mvx, c.mvx);
    *mvy = Median3(a.mvy, b.mvy, c.mvy);
  }
}

// PredictPartitionVector, expanded where the partition is a constant: the
// neighbours' places, their availability inside the macroblock and the
// shape's rules then fold away.
[[gnu::always_inline]] inline void InterPredictVector(const SingleSlice& s, const SingleMacroblock& mb, int32_t list,
                                                      int32_t t, int32_t w, int32_t h, int32_t refIdx, int32_t* mvx,
                                                      int32_t* mvy) {
  const int32_t x = (t & 1) | ((t >> 1) & 2);
  const int32_t y = ((t >> 1) & 1) | ((t >> 2) & 2);
  const InterNeighbour a = InterFetchNeighbour(s, mb, list, x - 1, y, t);
  const InterNeighbour b = InterFetchNeighbour(s, mb, list, x, y - 1, t);
  InterNeighbour c = InterFetchNeighbour(s, mb, list, x + w, y - 1, t);
  if (!c.available) c = InterFetchNeighbour(s, mb, list, x - 1, y - 1, t);
  InterPredictFrom(InterNeighbours{a, b, c}, t, w, h, refIdx, mvx, mvy);
}

}  // namespace

void PredictPartitionVector(const SingleSlice& s, const SingleMacroblock& mb, int32_t list, int32_t t, int32_t w,
                            int32_t h, int32_t refIdx, int32_t* mvx, int32_t* mvy) {
  InterPredictVector(s, mb, list, t, w, h, refIdx, mvx, mvy);
}

namespace {

// The P_Skip vector of the macroblock.
void InterSkipVector(const SingleSlice& s, const SingleMacroblock& mb, int32_t* mvx, int32_t* mvy) {
  const uint32_t word = SkipVectorWord(s, mb.available);
  *mvx = int16_t(word >> 16);
  *mvy = int16_t(word & 0xFFFF);
}

// The three components' weights (luma, Cb, Cr) of the entry of
// (refIdxL0, refIdxL1), -1 for a list not used.
[[gnu::always_inline]] inline void InterComponentWeights(const SingleSlice& s, int32_t refIdxL0, int32_t refIdxL1,
                                                         InterWeights* w) {
  for (int32_t c = 0; c < 3; ++c) w[c] = InterWeights{{0, 0}, 0, 0, false};
  const H2WeightedPredVars& set = s.back->weightedPred[0];
  if (set.weightMask == 0 || set.entries == nullptr) return;
  const int64_t index = int64_t(refIdxL1 + 1) * (s.front->maxRefIdxL0 + 2) + (refIdxL0 + 1);
  if (index < 0 || index >= set.count) return;
  const H2WeightedPredEntry& entry = set.entries[index];
  static constexpr uint16_t kStripMasks[3] = {0x00FF, 0x0300, 0x0C00};
  const int16_t weights[3][2] = {{entry.weightL0Luma, entry.weightL1Luma},
                                 {entry.weightL0Cb, entry.weightL1Cb},
                                 {entry.weightL0Cr, entry.weightL1Cr}};
  for (int32_t c = 0; c < 3; ++c) {
    if ((set.weightMask & kStripMasks[c]) == 0) continue;
    w[c].weight[0] = weights[c][0];
    w[c].weight[1] = weights[c][1];
    // Signed 10-bit offset field of the component.
    w[c].offset = int32_t(entry.offsetSums << (22 - 10 * c)) >> 22;
    w[c].logWD = c == 0 ? set.lumaLog2Denom : set.chromaLog2Denom;
    w[c].on = true;
  }
}

// Whether the slice's entry for (refIdxL0, refIdxL1) (-1 for a list not
// used, at least one used) leaves every component's samples as the plain
// forms do (the rule of InterPlainWeights for each component that
// InterComponentWeights gives), read straight from the entry: each
// component on has offset 0 and both weights 1 << logWD, or the one list's
// weight 2 << logWD. Most macroblocks of weighted slices ask it, and most
// of them are plain.
[[gnu::always_inline]] inline bool InterPlainEntryWeights(const SingleSlice& s, int32_t refIdxL0, int32_t refIdxL1) {
  const H2WeightedPredVars& set = s.back->weightedPred[0];
  if (set.weightMask == 0 || set.entries == nullptr) return true;
  const int64_t index = int64_t(refIdxL1 + 1) * (s.front->maxRefIdxL0 + 2) + (refIdxL0 + 1);
  if (index < 0 || index >= set.count) return true;
  const H2WeightedPredEntry& entry = set.entries[index];
  const uint32_t mask = set.weightMask;
  // A shift of 14 or more (no 16-bit weight is 2 << logWD) is left to the
  // weighted path, whose combiner takes the plain form where it holds.
  if (set.lumaLog2Denom >= 14 || set.chromaLog2Denom >= 14) return false;
  // The weight pair a plain component holds, for the lists used; a list not
  // used keeps whatever weight its entry has.
  const bool both = refIdxL0 >= 0 && refIdxL1 >= 0;
  const uint32_t lanes = both ? 0xFFFFFFFFu : refIdxL0 >= 0 ? 0x0000FFFFu : 0xFFFF0000u;
  const auto plainPair = [&](int32_t logWD) { return ((both ? 1u : 2u) << logWD) * 0x10001u & lanes; };
  const auto word = [&](int16_t w0, int16_t w1) {
    return (uint32_t(uint16_t(w0)) | uint32_t(uint16_t(w1)) << 16) & lanes;
  };
  const uint32_t luma = plainPair(set.lumaLog2Denom), chroma = plainPair(set.chromaLog2Denom);
  const bool lumaPlain = (mask & 0x00FF) == 0 ||
                         (word(entry.weightL0Luma, entry.weightL1Luma) == luma && (entry.offsetSums & 0x3FF) == 0);
  const bool cbPlain = (mask & 0x0300) == 0 || (word(entry.weightL0Cb, entry.weightL1Cb) == chroma &&
                                                ((entry.offsetSums >> 10) & 0x3FF) == 0);
  const bool crPlain = (mask & 0x0C00) == 0 || (word(entry.weightL0Cr, entry.weightL1Cr) == chroma &&
                                                ((entry.offsetSums >> 20) & 0x3FF) == 0);
  return lumaPlain && cbPlain && crPlain;
}

// Writes one component of a prediction (width 2, 4, 8 or 16) into the
// plane; a list-not-used source has null rows.
void InterStore(uint8_t* out, int32_t pitch, const InterSource& in0, const InterSource& in1, int32_t width,
                int32_t rows, const InterWeights& w) {
  switch (width) {
    case 16:
      InterStoreRows<16>(out, pitch, in0, in1, rows, w);
      break;
    case 8:
      InterStoreRows<8>(out, pitch, in0, in1, rows, w);
      break;
    case 4:
      InterStoreRows<4>(out, pitch, in0, in1, rows, w);
      break;
    default:
      InterStoreRows<2>(out, pitch, in0, in1, rows, w);
      break;
  }
}

// Writes the three components of a partition's prediction (luma kWidth
// samples wide, chroma half that) into the planes; a list-not-used source
// has null rows. One width decision for all three.
template <int32_t kWidth>
void InterStorePartition(const SingleSlice& s, uint8_t* lumaOut, uint8_t* cbOut, uint8_t* crOut,
                         const SinglePrediction* in0, const SinglePrediction* in1, int32_t rows,
                         const InterWeights* w) {
  const InterSource none{nullptr, 0, 0};
  InterStoreRows<kWidth>(lumaOut, s.lumaPitch, in0 != nullptr ? in0->lumaSource : none,
                         in1 != nullptr ? in1->lumaSource : none, rows, w[0]);
  InterStoreRows<kWidth / 2>(cbOut, s.chromaPitch, in0 != nullptr ? in0->cbSource : none,
                             in1 != nullptr ? in1->cbSource : none, rows / 2, w[1]);
  InterStoreRows<kWidth / 2>(crOut, s.chromaPitch, in0 != nullptr ? in0->crSource : none,
                             in1 != nullptr ? in1->crSource : none, rows / 2, w[2]);
}

void InterFill(uint8_t* out, int32_t pitch, int32_t width, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) std::memset(out + int64_t(r) * pitch, kInterNoReference, size_t(width));
}

// The picture's size in samples of one plane (luma, or chroma halved).
struct InterPlaneSize {
  int32_t width;
  int32_t height;
};

InterPlaneSize InterLumaSize(const SingleSlice& s) {
  return {16 * s.widthInMbs, s.widthInMbs > 0 ? 16 * (s.picSizeInMbs / s.widthInMbs) : 0};
}

// The fetch of a block: the interior form when no edge is near, else the
// full description with its clamping. The interior test is expanded where
// it is asked (its row count and its component known there); a call cost
// about as much as the test.
[[gnu::always_inline]] inline bool InterDescribe(bool chroma, const InterPlaneSize& size, int32_t stride, int32_t x0,
                                                   int32_t y0, int32_t xFrac, int32_t yFrac, int32_t rows,
                                                   H2InterpolationFetch* fetch) {
  return H2DescribeInteriorBlock(chroma, size.width, size.height, stride, x0, y0, xFrac, yFrac, rows, fetch) ||
         H2DescribeInterpolationBlock(chroma, size.width, size.height, stride, x0, y0, xFrac, yFrac, rows, fetch);
}

// Asks for the reference rows that the macroblocks four to the right will
// read if they move as this one does, a quarter of those rows per
// macroblock: the rows of consecutive macroblocks share cache lines, and a
// line asked for this early is there when they come. Addresses are formed
// as integers (a vector far outside the picture points nowhere); a
// prefetch never faults. Inlined by force and prefetching directly: GCC
// takes a function of nothing but prefetches for a pure one and drops its
// calls.
// The lines that a 16x16 prediction reads a quarter of a row of
// macroblocks ahead: four luma rows from the block's luma start and two of
// each chroma plane from its chroma offset in the reference (as integers:
// the lines may lie outside the planes).
[[gnu::always_inline]] inline void InterPrefetchRows(const SingleSlice& s, const SingleReference& reference,
                                                     uintptr_t luma, int64_t chromaOffset) {
  using H2KERNELLINES::KERNEL_NS::PrefetchToRead;
  const int64_t quarter = s.mbX & 3;
  const uintptr_t ahead = luma + uintptr_t(4 * quarter * s.lumaPitch + 64);
  // Written out: as a loop the four prefetches cost four instructions each.
  const uintptr_t pitch = uintptr_t(int64_t(s.lumaPitch));
  PrefetchToRead(ahead);
  PrefetchToRead(ahead + pitch);
  PrefetchToRead(ahead + 2 * pitch);
  PrefetchToRead(ahead + 3 * pitch);
  const uintptr_t chroma = uintptr_t(chromaOffset + 2 * quarter * s.chromaPitch + 64);
  const uintptr_t cb = reinterpret_cast<uintptr_t>(reference.planes[1]) + chroma;
  const uintptr_t cr = reinterpret_cast<uintptr_t>(reference.planes[2]) + chroma;
  for (int32_t r = 0; r < 2; ++r) {
    PrefetchToRead(cb + uintptr_t(int64_t(r) * s.chromaPitch));
    PrefetchToRead(cr + uintptr_t(int64_t(r) * s.chromaPitch));
  }
}

// The chroma offset of the macroblock's 16x16 block at vector (mvx, mvy)
// in the reference's chroma planes.
[[gnu::always_inline]] inline int64_t InterChromaOffset(const SingleSlice& s, const SingleReference& reference,
                                                        int32_t mvx, int32_t mvy) {
  return int64_t(8 * s.mbY + ((mvy + reference.chromaOffset) >> 3)) * s.chromaPitch + 8 * s.mbX + (mvx >> 3);
}

[[gnu::always_inline]] inline void InterPrefetchAhead(const SingleSlice& s, const SingleReference& reference,
                                                      int32_t mvx, int32_t mvy) {
  const int64_t lumaOffset = int64_t(16 * s.mbY + (mvy >> 2)) * s.lumaPitch + 16 * s.mbX + (mvx >> 2);
  InterPrefetchRows(s, reference, reinterpret_cast<uintptr_t>(reference.planes[0]) + uintptr_t(lumaOffset),
                    InterChromaOffset(s, reference, mvx, mvy));
}

}  // namespace

bool InterReference(const SingleSlice& s, int32_t list, int32_t refIdx, SingleReference* reference) {
  if (s.picture == nullptr) return false;
  const D2IduroriRefList& refs = s.picture->refLists[list];
  if (refIdx < 0 || refIdx >= refs.count || refs.entries == nullptr) return false;
  const D2IduroriRefEntry& entry = refs.entries[refIdx];
  if (entry.planes == nullptr) return false;
  // The plane record begins with the three plane origins.
  uint8_t* const* origins = reinterpret_cast<uint8_t* const*>(entry.planes);
  for (int32_t p = 0; p < 3; ++p) {
    if (origins[p] == nullptr) return false;
    reference->planes[p] = origins[p];
  }
  reference->chromaOffset = 0;
  if ((s.sliceMode & kModeFieldPic) != 0) {
    // A bottom field starts one frame line down (half the field pitch); a
    // field of the other parity sits a quarter chroma line up or down.
    if (entry.structure == 2) {
      reference->planes[0] += s.lumaPitch / 2;
      reference->planes[1] += s.chromaPitch / 2;
      reference->planes[2] += s.chromaPitch / 2;
    }
    const bool bottom = (s.sliceMode & kModeBottomField) != 0;
    if (!bottom && entry.structure == 2) reference->chromaOffset = -2;
    if (bottom && entry.structure == 1) reference->chromaOffset = 2;
  }
  return true;
}

bool InterLumaTile(const SingleSlice& s, const SingleReference& reference, int32_t px, int32_t py,
                   int32_t columns, int32_t rows, int32_t mvx, int32_t mvy, D2IduroriPredOp* op) {
  H2InterpolationFetch fetch;
  const int32_t x0 = 16 * s.mbX + px + (mvx >> 2);
  const int32_t y0 = 16 * s.mbY + py + (mvy >> 2);
  if (!InterDescribe(false, InterLumaSize(s), s.lumaPitch, x0, y0, mvx & 3, mvy & 3, rows, &fetch)) return false;
  op->lumaSource = reference.planes[0] + fetch.sourceOffset;
  op->lumaFetch = fetch.fetchWord | (columns >= 8 ? 1 << 6 : 0);
  return true;
}

bool InterChromaBlock(const SingleSlice& s, const SingleReference& reference, int32_t px, int32_t py,
                      int32_t width, int32_t height, int32_t mvx, int32_t mvy, D2IduroriPredOp* op) {
  const InterPlaneSize luma = InterLumaSize(s);
  const int32_t mvCy = mvy + reference.chromaOffset;
  H2InterpolationFetch fetch;
  const int32_t x0 = 8 * s.mbX + px / 2 + (mvx >> 3);
  const int32_t y0 = 8 * s.mbY + py / 2 + (mvCy >> 3);
  if (!InterDescribe(true, {luma.width / 2, luma.height / 2}, s.chromaPitch, x0, y0, mvx & 7, mvCy & 7, height / 2,
                     &fetch)) {
    return false;
  }
  op->cbSource = reference.planes[1] + fetch.sourceOffset;
  op->crSource = reference.planes[2] + fetch.sourceOffset;
  op->chromaFetch = fetch.fetchWord | (width == 16 ? 2 : width == 8 ? 1 : 0) << 6;
  return true;
}

namespace {

// Entry refIdx of a list as InterReference gives it, looked up once per
// slice (an index the slice state has no room for is looked up into spare
// each time); null without a usable reference. Inlined by force: the fetch
// of every partition asks, and the parse kernels' operations call it
// through InterSliceReference.
[[gnu::always_inline]] inline const SingleReference* InterKnownReference(SingleSlice& s, int32_t list,
                                                                         int32_t refIdx, SingleReference* spare) {
  const bool keeps = refIdx >= 0 && refIdx < 32;
  if (keeps && ((s.referencesKnown[list] >> refIdx) & 1) != 0) return &s.references[list][refIdx];
  if (!InterReference(s, list, refIdx, spare)) return nullptr;
  if (!keeps) return spare;
  s.references[list][refIdx] = *spare;
  s.referencesKnown[list] |= 1u << refIdx;
  return &s.references[list][refIdx];
}

}  // namespace

const SingleReference* InterSliceReference(SingleSlice& s, int32_t list, int32_t refIdx, SingleReference* spare) {
  return InterKnownReference(s, list, refIdx, spare);
}

namespace {

// The chroma of the partition at block (x, y), rows luma rows high, for
// FetchPartitionSamples and the whole-sample copy: one fetch for both
// planes, the vector in eighth samples; whole samples inside the picture
// read from the planes. false when the fetch cannot be described.
[[gnu::always_inline]] inline bool FetchPartitionChroma(const SingleSlice& s, const SingleReference& reference,
                                                        int32_t x, int32_t y, int32_t rows, int32_t mvx,
                                                        int32_t mvy, const InterPlaneSize& luma,
                                                        SinglePrediction& out) {
  H2InterpolationFetch fetch;
  const int32_t mvCy = mvy + reference.chromaOffset;
  const int32_t cxFrac = mvx & 7, cyFrac = mvCy & 7;
  const int32_t cx0 = 8 * s.mbX + 2 * x + (mvx >> 3);
  const int32_t cy0 = 8 * s.mbY + 2 * y + (mvCy >> 3);
  const InterPlaneSize chroma{luma.width / 2, luma.height / 2};
  if ((cxFrac | cyFrac) == 0 && cx0 >= 0 && cy0 >= 0 && cx0 + 8 <= chroma.width && cy0 + rows / 2 <= chroma.height) {
    const int64_t offset = int64_t(cy0) * s.chromaPitch + cx0;
    out.cbSource = InterSource{reference.planes[1] + offset, s.chromaPitch, 0};
    out.crSource = InterSource{reference.planes[2] + offset, s.chromaPitch, 0};
    return true;
  }
  if (!InterDescribe(true, chroma, s.chromaPitch, cx0, cy0, cxFrac, cyFrac, rows / 2, &fetch)) return false;
  D2IduroriPredOp op;
  op.cbSource = reference.planes[1] + fetch.sourceOffset;
  op.crSource = reference.planes[2] + fetch.sourceOffset;
  op.chromaFetch = fetch.fetchWord;
  const int32_t entry = (cxFrac != 0) | (cyFrac != 0) << 1 | ((fetch.fetchWord >> 10) & 1) << 2;
  const D2IduroriInterpKernel kernel = s.back->chromaInterp[entry];
  if (kernel == nullptr) return false;
  kernel(out.chroma, &op, s.chromaPitch);
  out.cbSource = InterSource{out.chroma, 8, 0};
  out.crSource = InterSource{out.chroma + kInterCrDistance, 8, 0};
  return true;
}

// The prediction of the partition at block (x, y), w x h blocks, from entry
// refIdx of reference list `list` with vector (mvx, mvy), into out. false
// without a usable reference or when the fetch cannot be described.
// Expanded in its one caller, which then keeps the sources it describes in
// registers.
[[gnu::always_inline]] inline bool FetchPartitionSamples(SingleSlice& s, int32_t list, int32_t x, int32_t y,
                                                         int32_t w, int32_t h, int32_t refIdx, int32_t mvx,
                                                         int32_t mvy, SinglePrediction& out) {
  const int32_t width = 4 * w, rows = 4 * h;
  const D2IduroriBackUnit& back = *s.back;
  SingleReference spare;
  const SingleReference* known = InterKnownReference(s, list & 1, refIdx, &spare);
  if (known == nullptr) return false;
  const SingleReference& reference = *known;
  if (s.interLumaHeight <= 0) s.interLumaHeight = InterLumaSize(s).height;
  const InterPlaneSize luma{16 * s.widthInMbs, s.interLumaHeight};
  if (x == 0 && y == 0) InterPrefetchAhead(s, reference, mvx, mvy);

  // Luma: one fetch per column of 8 samples over the partition's rows, or
  // per 8-row band of it where one fetch cannot describe the column (the
  // bands' rows lie within the column's, so a column that fails in bands
  // fails whole too). A block of whole samples that needs no clamping is
  // the plane itself: the combination reads it there.
  const int32_t xFrac = mvx & 3, yFrac = mvy & 3;
  const int32_t x0 = 16 * s.mbX + 4 * x + (mvx >> 2);
  const int32_t y0 = 16 * s.mbY + 4 * y + (mvy >> 2);
  H2InterpolationFetch fetch;
  if ((xFrac | yFrac) == 0 && x0 >= 0 && y0 >= 0 && x0 + (width < 8 ? 8 : width) <= luma.width &&
      y0 + rows <= luma.height) {
    out.lumaSource = InterSource{reference.planes[0] + int64_t(y0) * s.lumaPitch + x0, s.lumaPitch, 8};
  } else {
    const int32_t kernelBase = xFrac | yFrac << 2;
    const auto run = [&](uint8_t* block) -> uint8_t* {
      D2IduroriPredOp op;
      op.lumaSource = reference.planes[0] + fetch.sourceOffset;
      op.lumaFetch = fetch.fetchWord;
      const D2IduroriInterpKernel kernel = back.lumaInterp[kernelBase | ((fetch.fetchWord >> 10) & 1) << 4];
      return kernel != nullptr ? kernel(block, &op, s.lumaPitch) : nullptr;
    };
    for (int32_t column = 0; column < width; column += 8) {
      // Columns of 8 samples 128 bytes apart, rows 8 bytes apart.
      uint8_t* block = out.luma + 16 * column;
      if (InterDescribe(false, luma, s.lumaPitch, x0 + column, y0, xFrac, yFrac, rows, &fetch)) {
        if (run(block) == nullptr) return false;
        continue;
      }
      if (rows <= 8) return false;
      for (int32_t band = 0; band < rows; band += 8) {
        if (!InterDescribe(false, luma, s.lumaPitch, x0 + column, y0 + band, xFrac, yFrac, 8, &fetch)) return false;
        block = run(block);
        if (block == nullptr) return false;
      }
    }
    out.lumaSource = InterSource{out.luma, 8, 128};
  }

  return FetchPartitionChroma(s, reference, x, y, rows, mvx, mvy, luma, out);
}

}  // namespace

void CombineInterRows(uint8_t* out, int32_t pitch, const uint8_t* in0, int32_t stride0, const uint8_t* in1,
                      int32_t stride1, int32_t width, int32_t rows, const int32_t weights[2], int32_t offset,
                      int32_t logWD, bool weighted) {
  const InterWeights w{{weights[0], weights[1]}, offset, logWD, weighted};
  InterStore(out, pitch, InterSource{in0, stride0, 8}, InterSource{in1, stride1, 8}, width, rows, w);
}

namespace {

// Whether the weights of the slice's entry for (refIdxL0, refIdxL1) (-1 for
// a list not used) leave every component's samples as the plain forms do.
[[gnu::noinline]] bool InterPlainWeightedEntry(const SingleSlice& s, int32_t refIdxL0, int32_t refIdxL1) {
  if (InterPlainEntryWeights(s, refIdxL0, refIdxL1)) return true;
  InterWeights weights[3];
  InterComponentWeights(s, refIdxL0, refIdxL1, weights);
  for (int32_t c = 0; c < 3; ++c) {
    if (!InterPlainWeights(weights[c], refIdxL0 >= 0, refIdxL1 >= 0)) return false;
  }
  return true;
}

// The same, always true on a slice without weights.
[[gnu::always_inline]] inline bool InterPlainEntry(const SingleSlice& s, int32_t refIdxL0, int32_t refIdxL1) {
  const H2WeightedPredVars& set = s.back->weightedPred[0];
  return set.weightMask == 0 || set.entries == nullptr || InterPlainWeightedEntry(s, refIdxL0, refIdxL1);
}

// The macroblock's rows from one list's prediction, or as the rounded
// average of both lists' (kBoth): the luma rows lie whole in the reference
// planes, the chroma rows where the predictions found them.
template <bool kBoth>
[[gnu::always_inline]] inline void InterWholeRows(const SingleSlice& s, const uint8_t* luma0, const uint8_t* luma1,
                                                  const SinglePrediction& chroma0, const SinglePrediction& chroma1) {
  const InterWholeSource a{luma0, chroma0.cbSource.rows, chroma0.crSource.rows, chroma0.cbSource.stride};
  const InterWholeSource b{luma1, chroma1.cbSource.rows, chroma1.crSource.rows, chroma1.cbSource.stride};
  InterWholeMacroblockRows<kBoth>(a, b, s.lumaOut, s.cbOut, s.crOut, s.lumaPitch, s.chromaPitch);
}

// The copy of InterCopyWholeMacroblock when its chroma rows need the
// kernels (fractional, or near an edge): out of line, so that its
// prediction buffer and descriptions stay off the plain copy's path. false,
// having written nothing, when the chroma fetch cannot be described.
[[gnu::noinline]] bool InterCopyFetchedChroma(SingleSlice& s, const SingleReference& reference, int32_t mvx,
                                              int32_t mvy, const InterPlaneSize& size, const uint8_t* luma) {
  SinglePrediction prediction;
  if (!FetchPartitionChroma(s, reference, 0, 0, 16, mvx, mvy, size, prediction)) return false;
  InterWholeRows<false>(s, luma, luma, prediction, prediction);
  return true;
}

// A list-0 16x16 partition whose luma vector is whole samples inside the
// picture, on a slice without weights or with weights that leave its
// samples as they are (most skipped macroblocks): its luma rows are copied
// from where they lie in the reference plane, four a step with two rows of
// each chroma plane (read in place too when whole and inside, else fetched
// once for both), without the luma fetch descriptions and the combiner's
// set-up. false, having written nothing, for every other partition.
[[gnu::always_inline]] inline bool InterCopyWholeMacroblock(SingleSlice& s, int32_t refIdx, int32_t mvx,
                                                            int32_t mvy) {
  if ((mvx & 3) != 0 || (mvy & 3) != 0 || !InterPlainEntry(s, refIdx, -1)) return false;
  SingleReference spare;
  const SingleReference* known = InterKnownReference(s, 0, refIdx, &spare);
  if (known == nullptr) return false;
  if (s.interLumaHeight <= 0) s.interLumaHeight = InterLumaSize(s).height;
  const InterPlaneSize size{16 * s.widthInMbs, s.interLumaHeight};
  const int32_t x0 = 16 * s.mbX + (mvx >> 2), y0 = 16 * s.mbY + (mvy >> 2);
  if (x0 < 0 || y0 < 0 || x0 + 16 > size.width || y0 + 16 > size.height) return false;
  const int64_t lumaPitch = s.lumaPitch, chromaPitch = s.chromaPitch;
  const uint8_t* luma = known->planes[0] + int64_t(y0) * lumaPitch + x0;
  const int32_t mvCy = mvy + known->chromaOffset;
  const int32_t cy0 = 8 * s.mbY + (mvCy >> 3);
  // The chroma column 8 * mbX + (mvx >> 3) is x0 >> 1: floor shifts compose.
  const int64_t chromaOffset = int64_t(cy0) * chromaPitch + (x0 >> 1);
  InterPrefetchRows(s, *known, reinterpret_cast<uintptr_t>(luma), chromaOffset);
  if (((mvx | mvCy) & 7) != 0 || cy0 < 0 || 2 * (cy0 + 8) > size.height) {
    return InterCopyFetchedChroma(s, *known, mvx, mvy, size, luma);
  }
  // Whole chroma columns lie inside when the luma ones do (cx0 = x0 / 2).
  const InterWholeSource a{luma, known->planes[1] + chromaOffset, known->planes[2] + chromaOffset, chromaPitch};
  InterWholeMacroblockRows<false>(a, a, s.lumaOut, s.cbOut, s.crOut, lumaPitch, chromaPitch);
  return true;
}

// Whether a bi-predicted component with weights w takes the short form the
// combiner would choose for it, into out. A component the combiner
// averages (off, or an even split without offset) takes the pair (1, 1)
// with logWD 0: ((a + b) 2^14 + 2^14) >> 15 is the rounded average.
[[gnu::always_inline]] inline bool InterShortForm(const InterWeights& w, InterShortWeights& out) {
  const bool average = !w.on || (w.offset == 0 && w.logWD >= 0 && w.logWD < 16 && w.weight[0] == 1 << w.logWD &&
                                  w.weight[1] == w.weight[0]);
  if (average) return InterShortWeightsOf(1, 1, 0, 0, &out);
  return InterShortWeightsOf(w.weight[0], w.weight[1], w.logWD, w.offset, &out);
}

// The weighted macroblock from a and b by the entry of (refIdx[0],
// refIdx[1]) when its components do not all take the short form:
// component by component through the combiner.
[[gnu::noinline]] void InterWeightedWholeOther(const SingleSlice& s, const int32_t refIdx[2],
                                               const InterWholeSource& a, const InterWholeSource& b) {
  InterWeights weights[3];
  InterComponentWeights(s, refIdx[0], refIdx[1], weights);
  InterStoreRows<16>(s.lumaOut, s.lumaPitch, InterSource{a.luma, s.lumaPitch, 8}, InterSource{b.luma, s.lumaPitch, 8},
                     16, weights[0]);
  const int32_t strideA = int32_t(a.chromaStride), strideB = int32_t(b.chromaStride);
  InterStoreRows<8>(s.cbOut, s.chromaPitch, InterSource{a.cb, strideA, 0}, InterSource{b.cb, strideB, 0}, 8,
                    weights[1]);
  InterStoreRows<8>(s.crOut, s.chromaPitch, InterSource{a.cr, strideA, 0}, InterSource{b.cr, strideB, 0}, 8,
                    weights[2]);
}

// Looks up the form of the entry of (refIdx[0], refIdx[1]), both used, at
// entry under key into the slice's kept weights. Once per entry a slice
// asks, so out of line.
[[gnu::noinline]] void InterKeepBiWeights(SingleSlice& s, const int32_t refIdx[2], const H2WeightedPredEntry* entry,
                                          uint32_t key) {
  s.interBiEntry = entry;
  s.interBiKey = key;
  s.interBiForm = 0;
  if (InterPlainEntryWeights(s, refIdx[0], refIdx[1])) return;
  InterWeights weights[3];
  InterComponentWeights(s, refIdx[0], refIdx[1], weights);
  s.interBiForm = 2;
  InterShortWeights pairs[3];
  for (int32_t c = 0; c < 3; ++c) {
    if (!InterShortForm(weights[c], pairs[c])) return;
  }
  for (int32_t c = 0; c < 3; ++c) {
    _mm_store_si128(reinterpret_cast<__m128i*>(s.interBiLanes[c][0]), pairs[c].weights);
    _mm_store_si128(reinterpret_cast<__m128i*>(s.interBiLanes[c][1]), pairs[c].offset);
    _mm_store_si128(reinterpret_cast<__m128i*>(s.interBiLanes[c][2]), pairs[c].shift);
  }
  s.interBiForm = 1;
}

// The form of the weights of (refIdx[0], refIdx[1]), both used: 0 plain
// (no weights, an entry the table does not hold, or weights that leave the
// rounded average), 1 the short form kept in s.interBiLanes, 2 neither.
// Looked up once per entry and slice: most macroblocks ask for the entry
// the one before asked for.
[[gnu::always_inline]] inline int32_t InterBiWeightForm(SingleSlice& s, const int32_t refIdx[2]) {
  const H2WeightedPredVars& set = s.back->weightedPred[0];
  if (set.weightMask == 0 || set.entries == nullptr) return 0;
  const int64_t index = int64_t(refIdx[1] + 1) * (s.front->maxRefIdxL0 + 2) + (refIdx[0] + 1);
  if (index < 0 || index >= set.count) return 0;
  const H2WeightedPredEntry* entry = set.entries + index;
  const uint32_t key =
      uint32_t(set.weightMask) | uint32_t(set.lumaLog2Denom) << 16 | uint32_t(set.chromaLog2Denom) << 24;
  if (entry != s.interBiEntry || key != s.interBiKey) InterKeepBiWeights(s, refIdx, entry, key);
  return s.interBiForm;
}

// The bi-predicted macroblock from a and b by weights of form 1 or 2 (as
// InterBiWeightForm gives it).
[[gnu::always_inline]] inline void InterWeightedWhole(const SingleSlice& s, const int32_t refIdx[2], int32_t form,
                                                      const InterWholeSource& a, const InterWholeSource& b) {
  if (form != 1) return InterWeightedWholeOther(s, refIdx, a, b);
  const auto lanes = [&](int32_t c) {
    return InterShortWeights{_mm_load_si128(reinterpret_cast<const __m128i*>(s.interBiLanes[c][0])),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(s.interBiLanes[c][1])),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(s.interBiLanes[c][2]))};
  };
  const InterShortWeights pairs[3] = {lanes(0), lanes(1), lanes(2)};
  InterWeightedWholeRows(a, b, pairs, s.lumaOut, s.cbOut, s.crOut, s.lumaPitch, s.chromaPitch);
}

// The weighted form of InterBiWholeMacroblock (form 1 or 2, as
// InterBiWeightForm gives it) for rows at a and b: out of line, so that its
// weight lanes are no cost of the plain average's registers.
[[gnu::noinline]] void InterBiWholeWeighted(const SingleSlice& s, const int32_t refIdx[2], int32_t form,
                                            const InterWholeSource& a, const InterWholeSource& b) {
  InterWeightedWhole(s, refIdx, form, a, b);
}

// The rest of InterBiWholeMacroblock for chroma rows that need the
// kernels (fractional, or near an edge; few macroblocks): the luma rows
// found again from the vectors, each list's chroma fetched once for both
// planes, then the rows averaged, or combined by the entry's weights.
// false, having written nothing, when a chroma fetch cannot be described.
// Reached only from InterBiWholeMacroblock, once it has found both
// references kept and both luma blocks whole and inside.
[[gnu::noinline]] bool InterBiWholeFetched(SingleSlice& s, const int32_t refIdx[2], const int32_t mv[2][2]) {
  const InterPlaneSize size{16 * s.widthInMbs, s.interLumaHeight};
  SinglePrediction prediction[2];
  const uint8_t* luma[2];
  for (int32_t list = 0; list < 2; ++list) {
    const SingleReference& known = s.references[list][refIdx[list]];
    const int32_t x = 16 * s.mbX + (mv[list][0] >> 2), y = 16 * s.mbY + (mv[list][1] >> 2);
    luma[list] = known.planes[0] + int64_t(y) * s.lumaPitch + x;
    if (!FetchPartitionChroma(s, known, 0, 0, 16, mv[list][0], mv[list][1], size, prediction[list])) return false;
  }
  const int32_t form = InterBiWeightForm(s, refIdx);
  if (form == 0) {
    InterWholeRows<true>(s, luma[0], luma[1], prediction[0], prediction[1]);
    return true;
  }
  const InterWholeSource a{luma[0], prediction[0].cbSource.rows, prediction[0].crSource.rows,
                           prediction[0].cbSource.stride};
  const InterWholeSource b{luma[1], prediction[1].cbSource.rows, prediction[1].crSource.rows,
                           prediction[1].cbSource.stride};
  InterWeightedWhole(s, refIdx, form, a, b);
  return true;
}

// Looks up the entries refIdx[0] of list 0 and refIdx[1] of list 1 (both
// below 32) into the slice's kept references; false when one has no usable
// reference. Once per entry and slice, so out of line.
[[gnu::noinline]] bool InterBiKeepReferences(SingleSlice& s, const int32_t refIdx[2]) {
  for (int32_t list = 0; list < 2; ++list) {
    SingleReference spare;
    if (InterKnownReference(s, list, refIdx[list], &spare) == nullptr) return false;
  }
  return true;
}

// A bi-predicted 16x16 partition whose luma vectors are whole samples
// inside the picture (most skipped and direct macroblocks of B slices):
// its luma rows are combined straight from where they lie in the two
// reference planes, without the luma fetch descriptions. Where the weights
// leave the samples as the rounded average (or the slice has none) and the
// chroma rows lie whole inside the planes too, all rows are averaged in
// place, four luma rows a step with two of each chroma plane; other
// weights go on in InterBiWholeWeighted, chroma rows that need the kernels
// in InterBiWholeFetched. false, having written nothing, for every other
// partition. Expanded into PredictMacroblockSamples, whose frame it shares.
[[gnu::always_inline]] inline bool InterBiWholeMacroblock(SingleSlice& s, const int32_t refIdx[2], const int32_t mv[2][2]) {
  // Both lists' vectors in one register (x0, y0, x1, y1): their tests and
  // the blocks' corners for both lists at once.
  const __m128i vectors = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv));
  if (!_mm_testz_si128(vectors, _mm_set1_epi32(3))) return false;
  // Indices the slice keeps no reference for (32 and up) go the general way.
  const uint32_t ref0 = uint32_t(refIdx[0]), ref1 = uint32_t(refIdx[1]);
  if ((ref0 | ref1) >= 32) return false;
  if ((((s.referencesKnown[0] >> ref0) & (s.referencesKnown[1] >> ref1)) & 1) == 0 &&
      !InterBiKeepReferences(s, refIdx)) {
    return false;
  }
  if (s.interLumaHeight <= 0) s.interLumaHeight = InterLumaSize(s).height;
  const int32_t height = s.interLumaHeight;
  // Both blocks inside: each corner coordinate at 0 or more and 16 short
  // of the size at most, as unsigned lanes against limits of 0 or more (a
  // plane narrower or lower than 16 holds no block).
  const int32_t xLimit = 16 * s.widthInMbs - 16, yLimit = height - 16;
  if ((xLimit | yLimit) < 0) return false;
  const auto inside = [](__m128i corners, __m128i limits) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_min_epu32(corners, limits), corners)) == 0xFFFF;
  };
  const __m128i limits = _mm_setr_epi32(xLimit, yLimit, xLimit, yLimit);
  const __m128i corners = _mm_add_epi32(_mm_setr_epi32(16 * s.mbX, 16 * s.mbY, 16 * s.mbX, 16 * s.mbY),
                                        _mm_srai_epi32(vectors, 2));
  if (!inside(corners, limits)) return false;
  const int32_t x0 = _mm_cvtsi128_si32(corners), y0 = _mm_extract_epi32(corners, 1);
  const int32_t x1 = _mm_extract_epi32(corners, 2), y1 = _mm_extract_epi32(corners, 3);
  const SingleReference& known0 = s.references[0][ref0];
  const SingleReference& known1 = s.references[1][ref1];
  // Whether the chroma rows lie whole inside the planes: eighth-sample
  // vectors (a field's offset in the vertical ones) without fractions, and
  // top rows 0 to (height - 16) / 2. Their columns, 8 mbX + (mvx >> 3) = x
  // >> 1 (floor shifts compose), lie inside when the luma ones do. The
  // others are fetched out of line, which finds the luma rows again.
  const __m128i chromaVectors = _mm_add_epi32(vectors, _mm_setr_epi32(0, known0.chromaOffset, 0, known1.chromaOffset));
  const __m128i chromaCorners = _mm_add_epi32(_mm_setr_epi32(8 * s.mbX, 8 * s.mbY, 8 * s.mbX, 8 * s.mbY),
                                              _mm_srai_epi32(chromaVectors, 3));
  const bool inPlace =
      _mm_testz_si128(chromaVectors, _mm_set1_epi32(7)) && inside(chromaCorners, _mm_srai_epi32(limits, 1));
  const int32_t cx0 = _mm_cvtsi128_si32(chromaCorners), cy0 = _mm_extract_epi32(chromaCorners, 1);
  const int32_t cx1 = _mm_extract_epi32(chromaCorners, 2), cy1 = _mm_extract_epi32(chromaCorners, 3);
  const int64_t lumaPitch = s.lumaPitch, chromaPitch = s.chromaPitch;
  const uint8_t* const luma0 = known0.planes[0] + int64_t(y0) * lumaPitch + x0;
  const uint8_t* const luma1 = known1.planes[0] + int64_t(y1) * lumaPitch + x1;
  const int64_t chromaOffset0 = int64_t(cy0) * chromaPitch + cx0;
  const int64_t chromaOffset1 = int64_t(cy1) * chromaPitch + cx1;
  // The lines ahead.
  InterPrefetchRows(s, known0, reinterpret_cast<uintptr_t>(luma0), chromaOffset0);
  InterPrefetchRows(s, known1, reinterpret_cast<uintptr_t>(luma1), chromaOffset1);
  if (!inPlace) return InterBiWholeFetched(s, refIdx, mv);
  const InterWholeSource a{luma0, known0.planes[1] + chromaOffset0, known0.planes[2] + chromaOffset0, chromaPitch};
  const InterWholeSource b{luma1, known1.planes[1] + chromaOffset1, known1.planes[2] + chromaOffset1, chromaPitch};
  // The entry's weights as the slice keeps them: where they leave the
  // samples as the rounded average the plain form runs.
  const int32_t form = InterBiWeightForm(s, refIdx);
  if (form != 0) {
    InterBiWholeWeighted(s, refIdx, form, a, b);
    return true;
  }
  InterWholeMacroblockRows<true>(a, b, s.lumaOut, s.cbOut, s.crOut, lumaPitch, chromaPitch);
  return true;
}

// One list's prediction copied into the planes, on a slice whose weights
// leave it as it is: kWidth luma samples (chroma half that) a row, from
// where the fetch left each component. Inline: the combiner's set-up and
// calls cost as much as the copy of a small partition.
template <int32_t kWidth, int32_t kRows>
[[gnu::always_inline]] inline void InterCopyPartition(const SingleSlice& s, uint8_t* lumaOut, uint8_t* cbOut,
                                                      uint8_t* crOut, const SinglePrediction& in) {
  // The sources in locals: the stores may alias anything, and the fields
  // would be read again for every row.
  const int64_t lumaPitch = s.lumaPitch, chromaPitch = s.chromaPitch;
  InterSource luma = in.lumaSource;
  InterSource cb = in.cbSource;
  InterSource cr = in.crSource;
  for (int32_t r = 0; r < kRows; ++r, luma.rows += luma.stride, lumaOut += lumaPitch) {
    InterStoreVector<kWidth>(lumaOut, InterLoadRow<kWidth>(luma, 0));
  }
  for (int32_t r = 0; r < kRows / 2; ++r, cb.rows += cb.stride, cr.rows += cr.stride) {
    InterStoreVector<kWidth / 2>(cbOut, InterLoadRow<kWidth / 2>(cb, 0));
    InterStoreVector<kWidth / 2>(crOut, InterLoadRow<kWidth / 2>(cr, 0));
    cbOut += chromaPitch;
    crOut += chromaPitch;
  }
}

// Both lists' predictions averaged into the planes, on a slice whose
// weights leave the rounded average: as InterCopyPartition, one rounding
// average a row.
template <int32_t kWidth, int32_t kRows>
[[gnu::always_inline]] inline void InterAveragePartition(const SingleSlice& s, uint8_t* lumaOut, uint8_t* cbOut,
                                                         uint8_t* crOut, const SinglePrediction& in0,
                                                         const SinglePrediction& in1) {
  const int64_t lumaPitch = s.lumaPitch, chromaPitch = s.chromaPitch;
  InterSource luma0 = in0.lumaSource, luma1 = in1.lumaSource;
  InterSource cb0 = in0.cbSource, cb1 = in1.cbSource;
  InterSource cr0 = in0.crSource, cr1 = in1.crSource;
  for (int32_t r = 0; r < kRows; ++r, lumaOut += lumaPitch) {
    InterStoreVector<kWidth>(lumaOut, _mm_avg_epu8(InterLoadRow<kWidth>(luma0, 0), InterLoadRow<kWidth>(luma1, 0)));
    luma0.rows += luma0.stride;
    luma1.rows += luma1.stride;
  }
  for (int32_t r = 0; r < kRows / 2; ++r, cbOut += chromaPitch, crOut += chromaPitch) {
    InterStoreVector<kWidth / 2>(cbOut,
                                 _mm_avg_epu8(InterLoadRow<kWidth / 2>(cb0, 0), InterLoadRow<kWidth / 2>(cb1, 0)));
    InterStoreVector<kWidth / 2>(crOut,
                                 _mm_avg_epu8(InterLoadRow<kWidth / 2>(cr0, 0), InterLoadRow<kWidth / 2>(cr1, 0)));
    cb0.rows += cb0.stride;
    cb1.rows += cb1.stride;
    cr0.rows += cr0.stride;
    cr1.rows += cr1.stride;
  }
}

// Every partition that the whole-macroblock paths leave, kW x kH blocks:
// fetched through the interpolation kernels and combined. One copy per
// partition shape, so that the fetch descriptions and the rows work with
// the shape's constants. Kept out of line, so that its frame and saved
// registers are not the cost of the copies of whole samples, most
// macroblocks of a P stream.
template <int32_t kW, int32_t kH>
[[gnu::noinline]] void InterPredictFetchedOf(SingleSlice& s, int32_t x, int32_t y, const int32_t refIdx[2],
                                             const int32_t mv[2][2]) {
  constexpr int32_t kWidth = 4 * kW, kRows = 4 * kH;
  uint8_t* lumaOut = s.lumaOut + int64_t(4 * y) * s.lumaPitch + 4 * x;
  uint8_t* cbOut = s.cbOut + int64_t(2 * y) * s.chromaPitch + 2 * x;
  uint8_t* crOut = s.crOut + int64_t(2 * y) * s.chromaPitch + 2 * x;
  SinglePrediction predictions[2];
  bool used[2] = {false, false};
  int32_t entry[2] = {-1, -1};
  for (int32_t list = 0; list < 2; ++list) {
    if (refIdx[list] < 0) continue;
    if (FetchPartitionSamples(s, list, x, y, kW, kH, refIdx[list], mv[list][0], mv[list][1], predictions[list])) {
      used[list] = true;
      entry[list] = refIdx[list];
    }
  }
  // Without a usable reference in any list the partition predicts 128; a
  // bi-predicted one with one usable list takes that list alone.
  if (!used[0] && !used[1]) {
    InterFill(lumaOut, s.lumaPitch, kWidth, kRows);
    InterFill(cbOut, s.chromaPitch, kWidth / 2, kRows / 2);
    InterFill(crOut, s.chromaPitch, kWidth / 2, kRows / 2);
    return;
  }
  const bool plain = InterPlainEntryWeights(s, entry[0], entry[1]);
  if (plain) {
    if (used[0] != used[1]) {
      InterCopyPartition<kWidth, kRows>(s, lumaOut, cbOut, crOut, predictions[used[0] ? 0 : 1]);
    } else {
      InterAveragePartition<kWidth, kRows>(s, lumaOut, cbOut, crOut, predictions[0], predictions[1]);
    }
    return;
  }
  InterWeights weights[3];
  InterComponentWeights(s, entry[0], entry[1], weights);
  const SinglePrediction* in0 = used[0] ? &predictions[0] : nullptr;
  const SinglePrediction* in1 = used[1] ? &predictions[1] : nullptr;
  InterStorePartition<kWidth>(s, lumaOut, cbOut, crOut, in0, in1, kRows, weights);
}

// The same for a partition that one list predicts (list, with refIdx and
// the vector (mvx, mvy)), most partitions of P slices: one fetch and its
// copy or weighted store, without the two lists' bookkeeping.
template <int32_t kW, int32_t kH>
[[gnu::noinline]] void InterPredictFetchedOneOf(SingleSlice& s, int32_t x, int32_t y, int32_t list, int32_t refIdx,
                                                int32_t mvx, int32_t mvy) {
  constexpr int32_t kWidth = 4 * kW, kRows = 4 * kH;
  uint8_t* lumaOut = s.lumaOut + int64_t(4 * y) * s.lumaPitch + 4 * x;
  uint8_t* cbOut = s.cbOut + int64_t(2 * y) * s.chromaPitch + 2 * x;
  uint8_t* crOut = s.crOut + int64_t(2 * y) * s.chromaPitch + 2 * x;
  SinglePrediction prediction;
  // Without a usable reference the partition predicts 128.
  if (!FetchPartitionSamples(s, list, x, y, kW, kH, refIdx, mvx, mvy, prediction)) {
    InterFill(lumaOut, s.lumaPitch, kWidth, kRows);
    InterFill(cbOut, s.chromaPitch, kWidth / 2, kRows / 2);
    InterFill(crOut, s.chromaPitch, kWidth / 2, kRows / 2);
    return;
  }
  const int32_t entry0 = list == 0 ? refIdx : -1, entry1 = list == 0 ? -1 : refIdx;
  if (InterPlainEntryWeights(s, entry0, entry1)) {
    InterCopyPartition<kWidth, kRows>(s, lumaOut, cbOut, crOut, prediction);
    return;
  }
  InterWeights weights[3];
  InterComponentWeights(s, entry0, entry1, weights);
  InterStorePartition<kWidth>(s, lumaOut, cbOut, crOut, list == 0 ? &prediction : nullptr,
                              list == 0 ? nullptr : &prediction, kRows, weights);
}

// One shape's partition: a partition that one list predicts takes its own
// path, one that both do the two lists' one.
template <int32_t kW, int32_t kH>
[[gnu::always_inline]] inline void InterPredictFetchedShape(SingleSlice& s, int32_t x, int32_t y,
                                                            const int32_t refIdx[2], const int32_t mv[2][2]) {
  if ((refIdx[0] < 0) != (refIdx[1] < 0)) {
    const int32_t list = refIdx[0] < 0 ? 1 : 0;
    return InterPredictFetchedOneOf<kW, kH>(s, x, y, list, refIdx[list], mv[list][0], mv[list][1]);
  }
  InterPredictFetchedOf<kW, kH>(s, x, y, refIdx, mv);
}

// The shapes a partition takes: 16x16 .. 4x4 (w x h in blocks).
void InterPredictFetched(SingleSlice& s, int32_t x, int32_t y, int32_t w, int32_t h, const int32_t refIdx[2],
                         const int32_t mv[2][2]) {
  switch (w << 4 | h) {
    case 0x44:
      return InterPredictFetchedShape<4, 4>(s, x, y, refIdx, mv);
    case 0x42:
      return InterPredictFetchedShape<4, 2>(s, x, y, refIdx, mv);
    case 0x24:
      return InterPredictFetchedShape<2, 4>(s, x, y, refIdx, mv);
    case 0x22:
      return InterPredictFetchedShape<2, 2>(s, x, y, refIdx, mv);
    case 0x21:
      return InterPredictFetchedShape<2, 1>(s, x, y, refIdx, mv);
    case 0x12:
      return InterPredictFetchedShape<1, 2>(s, x, y, refIdx, mv);
    default:
      return InterPredictFetchedShape<1, 1>(s, x, y, refIdx, mv);
  }
}

}  // namespace

void PredictMacroblockSamples(SingleSlice& s, const int32_t refIdx[2], const int32_t mv[2][2]) {
  PrefetchMacroblockOutput(s);
  if (refIdx[1] < 0) {
    // (A list-1 block goes the general way: B slices have few.)
    if (InterCopyWholeMacroblock(s, refIdx[0], mv[0][0], mv[0][1])) return;
  } else if (refIdx[0] >= 0 && InterBiWholeMacroblock(s, refIdx, mv)) {
    return;
  }
  InterPredictFetchedShape<4, 4>(s, 0, 0, refIdx, mv);
}

void PredictPartitionSamples(SingleSlice& s, int32_t x, int32_t y, int32_t w, int32_t h, const int32_t refIdx[2],
                             const int32_t mv[2][2]) {
  // Each macroblock's first partition starts at its top left.
  if ((x | y) == 0) {
    if ((w & h) == 4) return PredictMacroblockSamples(s, refIdx, mv);
    PrefetchMacroblockOutput(s);
  }
  InterPredictFetched(s, x, y, w, h, refIdx, mv);
}

namespace {

// Vector and motion data of one partition, noted in parts. Expanded for
// the macroblock partitions, whose t, w and h are constants there; the
// sub-macroblock partitions call InterSubPartition.
[[gnu::always_inline]] inline void InterPartition(SingleSlice& s, const SingleMacroblock& mb, int32_t t, int32_t w,
                                                  int32_t h, bool skip, SinglePartition* parts, int32_t* count) {
  const int32_t refIdx = skip ? 0 : mb.refIdx[t >> 2];
  int32_t mvx = 0, mvy = 0;
  if (skip) {
    InterSkipVector(s, mb, &mvx, &mvy);
  } else {
    InterPredictVector(s, mb, 0, t, w, h, refIdx, &mvx, &mvy);
    mvx = int16_t(mvx + mb.mvd[t][0]);
    mvy = int16_t(mvy + mb.mvd[t][1]);
  }
  const int32_t x = (t & 1) | ((t >> 1) & 2);
  const int32_t y = ((t >> 1) & 1) | ((t >> 2) & 2);
  // The partition's vector rows: four vectors in one 16-byte store, two in
  // one 8-byte one.
  const __m128i words = _mm_set1_epi32(int32_t(uint32_t(uint16_t(mvx)) << 16 | uint16_t(mvy)));
  for (int32_t row = y; row < y + h; ++row) {
    int32_t* vectors = s.vectorsOut[0] + int64_t(row) * s.vectorPitch + x;
    if (w == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(vectors), words);
    } else if (w == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(vectors), words);
    } else {
      *vectors = _mm_cvtsi128_si32(words);
    }
  }
  parts[(*count)++] = SinglePartition{int8_t(x), int8_t(y), int8_t(w), int8_t(h), int8_t(refIdx),
                                      int16_t(mvx), int16_t(mvy)};
}

// One copy per sub-macroblock shape: with w and h constants the shape's
// vector rules and row stores fold away; t stays a variable.
template <int32_t kW, int32_t kH>
[[gnu::noinline]] void InterSubPartition(SingleSlice& s, const SingleMacroblock& mb, int32_t t,
                                         SinglePartition* parts, int32_t* count) {
  InterPartition(s, mb, t, kW, kH, false, parts, count);
}

}  // namespace

bool DerivePMotion(SingleSlice& s, SingleMacroblock& mb, SinglePartition* parts, int32_t* count) {
  *count = 0;
  const bool skip = mb.kind == kMbPSkip;
  if (!skip && (mb.kind < kMbP16x16 || mb.kind > kMbP8x8)) return false;
  const int32_t refCount = s.front->maxRefIdxL0 + 1;
  const int16_t sliceBits = int16_t(s.sliceTagWord & 0xFFFF);
  // Tags first: later partitions of this macroblock read them.
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t refIdx = skip ? 0 : mb.refIdx[b];
    if (refIdx < 0 || refIdx >= refCount || refIdx > 31) return false;
    const int64_t at = int64_t(b >> 1) * s.tagPitch + (b & 1);
    __atomic_store_n(&s.tagsOut[0][at], int16_t((refIdx + 1) << 6 | sliceBits), __ATOMIC_RELAXED);
    __atomic_store_n(&s.tagsOut[1][at], sliceBits, __ATOMIC_RELAXED);
  }
  for (int32_t row = 0; row < 4; ++row) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.vectorsOut[1] + int64_t(row) * s.vectorPitch), _mm_setzero_si128());
  }
  switch (skip ? int32_t(kMbP16x16) : mb.kind) {
    case kMbP16x16:
      InterPartition(s, mb, 0, 4, 4, skip, parts, count);
      break;
    case kMbP16x8:
      InterPartition(s, mb, 0, 4, 2, false, parts, count);
      InterPartition(s, mb, 8, 4, 2, false, parts, count);
      break;
    case kMbP8x16:
      InterPartition(s, mb, 0, 2, 4, false, parts, count);
      InterPartition(s, mb, 4, 2, 4, false, parts, count);
      break;
    default:
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t t = 4 * b;
        switch (mb.subMbType[b]) {
          case 0:
            InterSubPartition<2, 2>(s, mb, t, parts, count);
            break;
          case 1:
            InterSubPartition<2, 1>(s, mb, t, parts, count);
            InterSubPartition<2, 1>(s, mb, t + 2, parts, count);
            break;
          case 2:
            InterSubPartition<1, 2>(s, mb, t, parts, count);
            InterSubPartition<1, 2>(s, mb, t + 1, parts, count);
            break;
          case 3:
            for (int32_t k = 0; k < 4; ++k) InterSubPartition<1, 1>(s, mb, t + k, parts, count);
            break;
          default:
            return false;
        }
      }
      break;
  }
  return true;
}

bool PredictPMacroblock(SingleSlice& s, SingleMacroblock& mb) {
  SinglePartition parts[16];
  int32_t count = 0;
  if (!DerivePMotion(s, mb, parts, &count)) return false;
  for (int32_t p = 0; p < count; ++p) {
    const SinglePartition& part = parts[p];
    const int32_t refIdxPair[2] = {part.refIdx, -1};
    const int32_t vectorPair[2][2] = {{part.mvx, part.mvy}, {0, 0}};
    PredictPartitionSamples(s, part.x, part.y, part.w, part.h, refIdxPair, vectorPair);
  }
  return true;
}

}  // namespace H2SINGLE::KERNEL_NS
