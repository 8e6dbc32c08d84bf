// Inter prediction of P macroblocks in the single-pass kernels: the P_Skip
// vector, motion vector prediction from the neighbours' reference tags and
// vectors, the motion data the macroblock leaves for later macroblocks and
// pictures, the sample fetches through the interpolation kernels and
// explicit weighted prediction. The prediction goes straight into the
// picture planes; the residual is added afterwards.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <cstring>

#include "h264/interpolation_reference.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

// Sample value of a prediction without a usable reference picture.
constexpr uint8_t kInterNoReference = 128;
// Where the fetched blocks land in the back block: luma rows of 8 samples,
// chroma Cb rows with the Cr rows 256 bytes after them.
constexpr int32_t kInterLumaScratch = 0;
constexpr int32_t kInterChromaScratch = 1024;
constexpr int32_t kInterCrDistance = 256;

// The motion data of one neighbouring 4x4 block for list 0.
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
// Blocks of other slices are never read.
InterNeighbour InterFetchNeighbour(const SingleSlice& s, const SingleMacroblock& mb, int32_t x, int32_t y,
                                   int32_t t) {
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
  const int16_t tag = s.tagsOut[0][(y >> 1) * s.tagPitch + (x >> 1)];
  if (tag < 0 || (tag >> 6) == 0) return n;
  n.refIdx = (tag >> 6) - 1;
  const uint32_t word = uint32_t(s.vectorsOut[0][y * s.vectorPitch + x]);
  n.mvx = int16_t(word >> 16);
  n.mvy = int16_t(word & 0xFFFF);
  return n;
}

int32_t InterMedian(int32_t a, int32_t b, int32_t c) {
  const int32_t low = a < b ? a : b;
  const int32_t high = a < b ? b : a;
  return c < low ? low : c > high ? high : c;
}

// Motion vector prediction of a partition (top-left block t, w x h blocks)
// with reference index refIdx.
void InterPredictVector(const SingleSlice& s, const SingleMacroblock& mb, int32_t t, int32_t w, int32_t h,
                        int32_t refIdx, int32_t* mvx, int32_t* mvy) {
  const int32_t x = (t & 1) | ((t >> 1) & 2);
  const int32_t y = ((t >> 1) & 1) | ((t >> 2) & 2);
  const InterNeighbour a = InterFetchNeighbour(s, mb, x - 1, y, t);
  InterNeighbour b = InterFetchNeighbour(s, mb, x, y - 1, t);
  InterNeighbour c = InterFetchNeighbour(s, mb, x + w, y - 1, t);
  if (!c.available) c = InterFetchNeighbour(s, mb, x - 1, y - 1, t);
  if (!b.available && !c.available && a.available) b = c = a;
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
    *mvx = InterMedian(a.mvx, b.mvx, c.mvx);
    *mvy = InterMedian(a.mvy, b.mvy, c.mvy);
  }
}

// The P_Skip vector: zero next to a picture or slice edge or a still
// neighbour with reference 0, else the 16x16 prediction.
void InterSkipVector(const SingleSlice& s, const SingleMacroblock& mb, int32_t* mvx, int32_t* mvy) {
  *mvx = *mvy = 0;
  const InterNeighbour a = InterFetchNeighbour(s, mb, -1, 0, 0);
  const InterNeighbour b = InterFetchNeighbour(s, mb, 0, -1, 0);
  if (!a.available || !b.available) return;
  if (a.refIdx == 0 && a.mvx == 0 && a.mvy == 0) return;
  if (b.refIdx == 0 && b.mvx == 0 && b.mvy == 0) return;
  InterPredictVector(s, mb, 0, 4, 4, 0, mvx, mvy);
}

// The three plane origins of a reference (the plane record begins with
// them), or false when the reference or one of its planes is missing.
bool InterReferencePlanes(const SingleSlice& s, int32_t refIdx, const uint8_t* planes[3], int32_t* structure) {
  if (s.picture == nullptr) return false;
  const D2IduroriRefList& list = s.picture->refLists[0];
  if (refIdx < 0 || refIdx >= list.count || list.entries == nullptr) return false;
  const D2IduroriRefEntry& entry = list.entries[refIdx];
  if (entry.planes == nullptr) return false;
  uint8_t* const* origins = reinterpret_cast<uint8_t* const*>(entry.planes);
  for (int32_t p = 0; p < 3; ++p) {
    if (origins[p] == nullptr) return false;
    planes[p] = origins[p];
  }
  *structure = entry.structure;
  return true;
}

uint8_t InterClip(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One component's weights of the macroblock's reference, or null when the
// component takes the plain prediction.
struct InterWeights {
  int32_t weight;
  int32_t offset;
  int32_t logWD;
  bool on;
};

InterWeights InterComponentWeights(const SingleSlice& s, int32_t refIdx, int32_t component) {
  InterWeights w{0, 0, 0, false};
  const H2WeightedPredVars& set = s.unit->back.weightedPred[0];
  static constexpr uint16_t kStripMasks[3] = {0x00FF, 0x0300, 0x0C00};
  if ((set.weightMask & kStripMasks[component]) == 0 || set.entries == nullptr) return w;
  const int32_t index = refIdx + 1;  // list 1 not used
  if (index >= set.count) return w;
  const H2WeightedPredEntry& entry = set.entries[index];
  const int16_t weights[3] = {entry.weightL0Luma, entry.weightL0Cb, entry.weightL0Cr};
  w.weight = weights[component];
  // Signed 10-bit offset field of the component.
  w.offset = int32_t(entry.offsetSums << (22 - 10 * component)) >> 22;
  w.logWD = component == 0 ? set.lumaLog2Denom : set.chromaLog2Denom;
  w.on = true;
  return w;
}

// Copies (or weights) a fetched block of 8-sample rows into the plane.
void InterStore(uint8_t* out, int32_t pitch, const uint8_t* block, int32_t width, int32_t rows,
                const InterWeights& w) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = out + int64_t(r) * pitch;
    const uint8_t* in = block + 8 * r;
    if (!w.on) {
      std::memcpy(row, in, size_t(width));
      continue;
    }
    for (int32_t i = 0; i < width; ++i) {
      row[i] = InterClip(((((in[i] * w.weight) >> w.logWD) + 1) >> 1) + w.offset);
    }
  }
}

void InterFill(uint8_t* out, int32_t pitch, int32_t width, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) std::memset(out + int64_t(r) * pitch, kInterNoReference, size_t(width));
}

// Predicts the partition at block (x, y), w x h blocks, from reference
// refIdx with vector (mvx, mvy) into the planes. Without a usable reference
// (or a fetch the kernels cannot describe) the partition predicts 128.
void InterPredictSamples(SingleSlice& s, int32_t x, int32_t y, int32_t w, int32_t h, int32_t refIdx,
                         int32_t mvx, int32_t mvy) {
  const int32_t width = 4 * w, rows = 4 * h;
  uint8_t* lumaOut = s.lumaOut + int64_t(4 * y) * s.lumaPitch + 4 * x;
  uint8_t* cbOut = s.cbOut + int64_t(2 * y) * s.chromaPitch + 2 * x;
  uint8_t* crOut = s.crOut + int64_t(2 * y) * s.chromaPitch + 2 * x;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t structure = 3;
  const D2IduroriBackUnit& back = s.unit->back;
  const int32_t picWidth = 16 * s.widthInMbs;
  const int32_t picHeight = s.widthInMbs > 0 ? 16 * (s.picSizeInMbs / s.widthInMbs) : 0;
  bool usable = InterReferencePlanes(s, refIdx, planes, &structure);
  if (usable && (s.sliceMode & kModeFieldPic) != 0 && structure == 2) {
    // A bottom field starts one frame line down (half the field pitch).
    planes[0] += s.lumaPitch / 2;
    planes[1] += s.chromaPitch / 2;
    planes[2] += s.chromaPitch / 2;
  }

  // Luma: one fetch per 8-sample column of the partition.
  uint8_t* block = s.backBlock + kInterLumaScratch;
  const InterWeights lumaWeights = usable ? InterComponentWeights(s, refIdx, 0) : InterWeights{};
  for (int32_t column = 0; usable && column < width; column += 8) {
    H2InterpolationFetch fetch;
    const int32_t x0 = 16 * s.mbX + 4 * x + column + (mvx >> 2);
    const int32_t y0 = 16 * s.mbY + 4 * y + (mvy >> 2);
    usable = H2DescribeInterpolationBlock(false, picWidth, picHeight, s.lumaPitch, x0, y0, mvx & 3, mvy & 3, rows,
                                          &fetch);
    const int32_t entry = (mvx & 3) | (mvy & 3) << 2 | ((fetch.fetchWord >> 10) & 1) << 4;
    const D2IduroriInterpKernel kernel = back.lumaInterp[entry];
    if (!usable || kernel == nullptr) {
      usable = false;
      break;
    }
    D2IduroriPredOp op{};
    op.lumaSource = planes[0] + fetch.sourceOffset;
    op.lumaFetch = fetch.fetchWord | (width >= 8 ? 1 << 6 : 0);
    kernel(block, &op, s.lumaPitch);
    InterStore(lumaOut + column, s.lumaPitch, block, width < 8 ? width : 8, rows, lumaWeights);
  }

  // Chroma: one fetch for both planes, the vector in eighth samples; a field
  // of the other parity sits a quarter chroma line up or down.
  int32_t mvCy = mvy;
  if ((s.sliceMode & kModeFieldPic) != 0) {
    const bool bottom = (s.sliceMode & kModeBottomField) != 0;
    if (!bottom && structure == 2) mvCy -= 2;
    if (bottom && structure == 1) mvCy += 2;
  }
  if (usable) {
    H2InterpolationFetch fetch;
    const int32_t x0 = 8 * s.mbX + 2 * x + (mvx >> 3);
    const int32_t y0 = 8 * s.mbY + 2 * y + (mvCy >> 3);
    usable = H2DescribeInterpolationBlock(true, picWidth / 2, picHeight / 2, s.chromaPitch, x0, y0, mvx & 7,
                                          mvCy & 7, rows / 2, &fetch);
    const int32_t entry = ((mvx & 7) != 0) | ((mvCy & 7) != 0) << 1 | ((fetch.fetchWord >> 10) & 1) << 2;
    const D2IduroriInterpKernel kernel = back.chromaInterp[entry];
    if (usable && kernel != nullptr) {
      uint8_t* chroma = s.backBlock + kInterChromaScratch;
      D2IduroriPredOp op{};
      op.cbSource = planes[1] + fetch.sourceOffset;
      op.crSource = planes[2] + fetch.sourceOffset;
      op.chromaFetch = fetch.fetchWord | (width == 16 ? 2 : width == 8 ? 1 : 0) << 6;
      kernel(chroma, &op, s.chromaPitch);
      InterStore(cbOut, s.chromaPitch, chroma, width / 2, rows / 2, InterComponentWeights(s, refIdx, 1));
      InterStore(crOut, s.chromaPitch, chroma + kInterCrDistance, width / 2, rows / 2,
                 InterComponentWeights(s, refIdx, 2));
      return;
    }
  }
  InterFill(lumaOut, s.lumaPitch, width, rows);
  InterFill(cbOut, s.chromaPitch, width / 2, rows / 2);
  InterFill(crOut, s.chromaPitch, width / 2, rows / 2);
}

// Vector, motion data and samples of one partition.
void InterPartition(SingleSlice& s, const SingleMacroblock& mb, int32_t t, int32_t w, int32_t h, bool skip) {
  const int32_t refIdx = skip ? 0 : mb.refIdx[t >> 2];
  int32_t mvx = 0, mvy = 0;
  if (skip) {
    InterSkipVector(s, mb, &mvx, &mvy);
  } else {
    InterPredictVector(s, mb, t, w, h, refIdx, &mvx, &mvy);
    mvx = int16_t(mvx + mb.mvd[t][0]);
    mvy = int16_t(mvy + mb.mvd[t][1]);
  }
  const int32_t x = (t & 1) | ((t >> 1) & 2);
  const int32_t y = ((t >> 1) & 1) | ((t >> 2) & 2);
  const int32_t word = int32_t(uint32_t(uint16_t(mvx)) << 16 | uint16_t(mvy));
  for (int32_t row = y; row < y + h; ++row) {
    int32_t* vectors = s.vectorsOut[0] + int64_t(row) * s.vectorPitch;
    for (int32_t column = x; column < x + w; ++column) vectors[column] = word;
  }
  InterPredictSamples(s, x, y, w, h, refIdx, mvx, mvy);
}

}  // namespace

bool PredictPMacroblock(SingleSlice& s, SingleMacroblock& mb) {
  const bool skip = mb.kind == kMbPSkip;
  if (!skip && (mb.kind < kMbP16x16 || mb.kind > kMbP8x8)) return false;
  const int32_t refCount = s.unit->front.maxRefIdxL0 + 1;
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
    std::memset(s.vectorsOut[1] + int64_t(row) * s.vectorPitch, 0, 4 * sizeof(int32_t));
  }
  switch (skip ? int32_t(kMbP16x16) : mb.kind) {
    case kMbP16x16:
      InterPartition(s, mb, 0, 4, 4, skip);
      break;
    case kMbP16x8:
      InterPartition(s, mb, 0, 4, 2, false);
      InterPartition(s, mb, 8, 4, 2, false);
      break;
    case kMbP8x16:
      InterPartition(s, mb, 0, 2, 4, false);
      InterPartition(s, mb, 4, 2, 4, false);
      break;
    default:
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t t = 4 * b;
        switch (mb.subMbType[b]) {
          case 0:
            InterPartition(s, mb, t, 2, 2, false);
            break;
          case 1:
            InterPartition(s, mb, t, 2, 1, false);
            InterPartition(s, mb, t + 2, 2, 1, false);
            break;
          case 2:
            InterPartition(s, mb, t, 1, 2, false);
            InterPartition(s, mb, t + 1, 1, 2, false);
            break;
          case 3:
            for (int32_t k = 0; k < 4; ++k) InterPartition(s, mb, t + k, 1, 1, false);
            break;
          default:
            return false;
        }
      }
      break;
  }
  return true;
}

}  // namespace H2SINGLE::KERNEL_NS
