// What the reconstruction kernels do per macroblock: an intra record
// through the single-pass kernels' intra prediction, an inter record of a
// P slice through its prediction operations and the combination with the
// residual.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/back/back_whole_copy.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/single/single_recon.h"
#include "h264/kernels/single/single_weighted_rows.h"
#include "h264/kernels/single/single_whole_copy.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2BACK::KERNEL_NS {
namespace {

namespace single = H2SINGLE::KERNEL_NS;

constexpr uint32_t kFlagIntraNxN = 1u << 11;
constexpr int32_t kFlagIntra16x16ModeShift = 15;
constexpr uint8_t kCbpTransform8x8 = 0x80;
// Sample value of a block no list predicts.
constexpr uint8_t kNoPrediction = 128;

const D2IduroriResiduals* BackResiduals(const D2IduroriPredOnlyMB* record) {
  if ((record->info.mbFlags & H2FRONT::kRecordFull) == 0) return nullptr;
  return &reinterpret_cast<const D2IduroriFullMB*>(record)->residuals;
}

// The residual groups that the record carries (H2FRONT::RecordResidualGroups;
// none without residuals).
uint32_t BackResidualGroups(const D2IduroriPredOnlyMB* record) {
  if ((record->info.mbFlags & H2FRONT::kRecordFull) == 0) return 0;
  return H2FRONT::RecordResidualGroups(record->info.cbpByte);
}

// The samples of a luma quadrant without a residual, where rows of a coded
// quadrant beside it are added in the same vectors.
alignas(16) constexpr int16_t kNoResidual[64] = {};


// Copies `bytes` leading bytes of each of rows rows of the newer block to
// the columns from `column` on of the older block, in the Cb and Cr areas.
void BackChromaCopy(uint8_t* older, const uint8_t* newer, int32_t rows, int32_t column, int32_t bytes) {
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(older + 8 * r + column, newer + 8 * r, size_t(bytes));
    std::memcpy(older + kCrRows + 8 * r + column, newer + kCrRows + 8 * r, size_t(bytes));
  }
}

// The chroma stream's gathering: the block just written (its code and its
// start) against the stack of the codes of the blocks before it. Two
// blocks of 2 columns become one of 4, two of 4 columns and 2 rows stacked
// are one 4x4 block, two of 4 columns side by side one of 8. Returns the
// write position after the gathered block.
uint8_t* BackMergeChroma(int32_t* stack, int32_t* depth, int32_t code, uint8_t* start, uint8_t* end) {
  while (*depth > 0 && stack[*depth - 1] == code) {
    const int32_t width = code & 3, rowCode = code >> 2;
    const int32_t rows = 2 << rowCode;
    if (width >= 2) break;
    --*depth;
    uint8_t* older = start - 8 * rows;
    if (width == 0) {
      BackChromaCopy(older, start, rows, 2, 2);
      end = start;
      code = (code & ~3) | 1;
    } else if (rowCode == 0) {
      code = 5;  // stacked: 4 columns, 4 rows
    } else {
      BackChromaCopy(older, start, rows, 4, 4);
      end = start;
      code = (code & ~3) | 2;
    }
    start = older;
  }
  stack[(*depth)++] = code;
  return end;
}


// Whether lists used0 and used1 (at least one) combine in a plain form:
// the single pass's rule (InterPlainWeights).
[[gnu::always_inline]] inline bool BackPlainForm(const single::InterWeights& w, bool used0, bool used1) {
  return (used0 || used1) && single::InterPlainWeights(w, used0, used1);
}

constexpr uint16_t kComponentMasks[3] = {0x00FF, 0x0300, 0x0C00};

// Component c (0 luma, 1 Cb, 2 Cr) of a weight-table entry.
[[gnu::always_inline]] inline single::InterWeights BackEntryWeights(const H2WeightedPredVars& set,
                                                                    const H2WeightedPredEntry& entry,
                                                                    int32_t component) {
  const int16_t weights[3][2] = {{entry.weightL0Luma, entry.weightL1Luma},
                                 {entry.weightL0Cb, entry.weightL1Cb},
                                 {entry.weightL0Cr, entry.weightL1Cr}};
  single::InterWeights w;
  w.weight[0] = weights[component][0];
  w.weight[1] = weights[component][1];
  // The component's signed 10-bit offset field.
  w.offset = int32_t(entry.offsetSums << (22 - 10 * component)) >> 22;
  w.logWD = component == 0 ? set.lumaLog2Denom : set.chromaLog2Denom;
  w.on = true;
  return w;
}

// The weighted-prediction table of the slice for the macroblock's structure
// and the reference indices of the macroblock's quadrants as its parse left
// them in the view's reference words (refIdx + 1 in bits 6-15), or in the
// record where it noted them (kOpMapRefIdx). A field macroblock of a frame
// in pairs counts fields, two per frame of the list: its table's rows are
// twice as long. A slice without weighting reads no reference word.
class BackWeights {
 public:
  // Inlined by force: out of line since PlanWholeForms makes one too, its
  // call cost the general routine more than the call saved.
  [[gnu::always_inline]] BackWeights(const D2IduroriBackUnit& unit, const BackWeightPlan& plan, int32_t structure,
                                     const D2IduroriVarSet& view, int32_t mbX, int32_t mbY,
                                     const D2IduroriMBInfo& info)
      : set_(unit.weightedPred[structure]),
        plan_(plan),
        pairStride_((int64_t(unit.numRefIdxL0) << (structure != 0 ? 1 : 0)) + 1) {
    if (!plan.weighted) return;
    const uint32_t lists = info.opMap;
    // A list that none of the eight luma blocks takes never weighs: its
    // words stay unread (and its quadrants alike).
    uint32_t taken = lists >> 16;
    taken |= taken >> 8;
    taken |= taken >> 4;
    taken |= taken >> 2;
    if ((lists & H2FRONT::kOpMapRefIdx) != 0) {
      // The record's own: the line of its head, which the reconstruction
      // has read already.
      const auto noted = [&](int32_t list) {
        const int16_t* idx = info.refIdx[list];
        const int32_t q0 = idx[0], q1 = idx[1], q2 = idx[2], q3 = idx[3];
        refIdx_[list][0] = q0;
        refIdx_[list][1] = q1;
        refIdx_[list][2] = q2;
        refIdx_[list][3] = q3;
        alike_ = alike_ & (q1 == q0) & (q2 == q0) & (q3 == q0);
      };
      if ((taken & 2) != 0) noted(0);
      if ((taken & 1) != 0) noted(1);
      return;
    }
    const int64_t pitch = 2 * int64_t(view.motionStride);
    const int64_t at = int64_t(mbY + 1) * 2 * pitch + 2 * int64_t(mbX + 1);
    // Both lists and the four quadrants written out: as a loop the word
    // addresses were formed anew for each quadrant and each comparison
    // branched, several times the work of the eight loads.
    const auto refIdx = [](const int16_t* word) {
      const int32_t idx = (__atomic_load_n(word, __ATOMIC_RELAXED) >> 6) - 1;
      return idx < -1 ? -1 : idx;
    };
    const auto read = [&](const int16_t* words, int32_t list) {
      const int16_t* origin = words + at;
      const int32_t q0 = refIdx(origin), q1 = refIdx(origin + 1);
      const int32_t q2 = refIdx(origin + pitch), q3 = refIdx(origin + pitch + 1);
      refIdx_[list][0] = q0;
      refIdx_[list][1] = q1;
      refIdx_[list][2] = q2;
      refIdx_[list][3] = q3;
      alike_ = alike_ & (q1 == q0) & (q2 == q0) & (q3 == q0);
    };
    if (view.refWordsL0 != nullptr && (taken & 2) != 0) read(view.refWordsL0, 0);
    if (view.refWordsL1 != nullptr && (taken & 1) != 0) read(view.refWordsL1, 1);
  }

  // Whether the four quadrants refer to the same entries of both lists:
  // their weights then differ only by the lists their bits take.
  bool QuadrantsAlike() const { return alike_; }

  // Whether neither chroma component is weighted by the slice (For gives
  // them no weights for any lists and indices, Combining and Half none
  // either): most weighted P slices weight luma alone.
  [[gnu::always_inline]] bool ChromaUnweighted() const {
    return !plan_.weighted || (set_.weightMask & (kComponentMasks[1] | kComponentMasks[2])) == 0;
  }

  // Whether component c of quadrant q predicted from the lists of bits (2
  // list 0, 1 list 1, both) combines in a plain form by the plan alone,
  // without looking at the table: For would give weights that BackPlainForm
  // takes for the lists of bits.
  [[gnu::always_inline]] bool KnownPlain(int32_t component, int32_t q, uint32_t bits) const {
    if (!plan_.weighted) return bits != 0;
    const int32_t refIdxL0 = refIdx_[0][q], refIdxL1 = refIdx_[1][q];
    switch (bits) {
      case 2:
        return refIdxL0 >= 0 && refIdxL0 < plan_.list0Limit && plan_.plainOne[component][0];
      case 1:
        return refIdxL1 >= 0 && plan_.plainOne[component][1];
      case 3:
        return refIdxL0 >= 0 && refIdxL0 < plan_.list0Limit && refIdxL1 >= 0 && plan_.plainBoth[component];
      default:
        return false;
    }
  }

  // Component c (0 luma, 1 Cb, 2 Cr) of quadrant q predicted from the
  // lists of bits (2 list 0, 1 list 1): a list the block does not take
  // counts as not used, as the single-pass prediction counts it.
  [[gnu::always_inline]] single::InterWeights For(int32_t component, int32_t q, uint32_t bits) const {
    single::InterWeights w{{0, 0}, 0, 0, false};
    if (!plan_.weighted || (set_.weightMask & kComponentMasks[component]) == 0 || bits == 0) return w;
    const int32_t refIdxL0 = (bits & 2) != 0 ? refIdx_[0][q] : -1;
    const int32_t refIdxL1 = (bits & 1) != 0 ? refIdx_[1][q] : -1;
    const int64_t index = int64_t(refIdxL1 + 1) * pairStride_ + (refIdxL0 + 1);
    if (index < 0 || index >= set_.count) return w;
    return BackEntryWeights(set_, set_.entries[index], component);
  }

  // The weights that combine like For's: none where the plan knows the
  // form plain.
  [[gnu::always_inline]] single::InterWeights Combining(int32_t component, int32_t q, uint32_t bits) const {
    if (KnownPlain(component, q, bits)) return single::InterWeights{{0, 0}, 0, 0, false};
    return For(component, q, bits);
  }

  // A chroma half of the lists of bits whose lists all have runs (runBits:
  // the lists with chroma operations) combines as the plan says; one
  // without the run of a list it takes has the table's weights. Inlined by
  // force: out of line, its result went through the stack and each read
  // of it waited for the stores.
  [[gnu::always_inline]] single::InterWeights Half(int32_t component, int32_t q, uint32_t bits,
                                                   uint32_t runBits) const {
    return (bits & runBits) == bits ? Combining(component, q, bits) : For(component, q, bits);
  }

 private:
  const H2WeightedPredVars& set_;
  const BackWeightPlan& plan_;
  int64_t pairStride_;
  int32_t refIdx_[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
  bool alike_ = true;
};

// body(std::bool_constant<flag>): a test of flag made once, before the
// row loops that body runs, which the compiler does not take out of them
// at -O2.
template <class Body>
[[gnu::always_inline]] inline void BackWithFlag(bool flag, const Body& body) {
  if (flag) return body(std::true_type{});
  return body(std::false_type{});
}

// rows rows (at most 8) of kWidth samples (8, or 4 for a chroma half) of a
// block from the prediction rows p0 and p1 (stride0 and stride1 bytes
// apart; null: the list does not predict it) into dst: no list 128, one
// list copied or weighted, two lists averaged or weighted, as the single
// pass combines them; the residual (8 values a row) added with the clip
// when there is one. Each row goes from its loads to the picture in
// registers.
template <int32_t kWidth>
[[gnu::always_inline]] inline void BackCombine(uint8_t* dst, int32_t pitch, const uint8_t* p0, int64_t stride0,
                                               const uint8_t* p1, int64_t stride1, const int16_t* res,
                                               const single::InterWeights& w, int32_t rows) {
  BackWithFlag(res != nullptr, [&](auto added) __attribute__((always_inline)) {
    const __m128i zero = _mm_setzero_si128();
    // The saturating add keeps every sum's side of 0..255, so the byte pack
    // is the clip.
    const auto store = [&](__m128i samples, int32_t r) __attribute__((always_inline)) {
      if constexpr (decltype(added)::value) {
        const __m128i residual = kWidth == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 8 * r))
                                             : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(res + 8 * r));
        const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(samples, zero), residual);
        samples = _mm_packus_epi16(sum, sum);
      }
      single::InterStoreVector<kWidth>(dst + int64_t(r) * pitch, samples);
    };
    if (BackPlainForm(w, p0 != nullptr, p1 != nullptr)) {
      // The plain forms: a copy of one list, or the rounded average of both.
      const H2SINGLE::InterSource first{p0 != nullptr ? p0 : p1, int32_t(p0 != nullptr ? stride0 : stride1), 0};
      const H2SINGLE::InterSource second{p1, int32_t(stride1), 0};
      BackWithFlag(p0 != nullptr && p1 != nullptr, [&](auto both) __attribute__((always_inline)) {
        for (int32_t r = 0; r < rows; ++r) {
          __m128i samples = single::InterLoadRow<kWidth>(first, r);
          if constexpr (decltype(both)::value) {
            samples = _mm_avg_epu8(samples, single::InterLoadRow<kWidth>(second, r));
          }
          store(samples, r);
        }
      });
      return;
    }
    if (p0 == nullptr && p1 == nullptr) {
      for (int32_t r = 0; r < rows; ++r) store(_mm_set1_epi8(char(kNoPrediction)), r);
      return;
    }
    const single::CInterCombiner combiner(w, H2SINGLE::InterSource{p0, int32_t(stride0), 0},
                                          H2SINGLE::InterSource{p1, int32_t(stride1), 0});
    for (int32_t r = 0; r < rows; ++r) store(combiner.Row<kWidth>(r), r);
  });
}

// Where one list's 16 rows of a whole luma block lie: row r at rows +
// (r >> 3) band + (r AND 7) step, its right 8 samples half bytes further.
// A run in the buffer holds the quadrants 64 bytes apart (rows 8 apart); a
// block of whole samples that needs no clamping lies in the reference
// plane.
struct BackLumaRows {
  const uint8_t* rows;
  int64_t band;
  int64_t step;
  int64_t half;
};

// Where one list's 8 rows of each chroma plane lie: a run in the buffer
// (Cr 256 bytes after Cb, rows 8 apart), or a block of whole samples in
// the reference planes.
struct BackChromaRows {
  const uint8_t* cb;
  const uint8_t* cr;
  int64_t pitch;
};

// Whether two halves' weights combine alike.
[[gnu::always_inline]] inline bool BackSameWeights(const single::InterWeights& a, const single::InterWeights& b) {
  if (!a.on || !b.on) return a.on == b.on;
  return a.weight[0] == b.weight[0] && a.weight[1] == b.weight[1] && a.offset == b.offset && a.logWD == b.logWD;
}

// The whole luma block of a macroblock whose eight 8x4 blocks all take the
// lists of in[0] and in[1] (rows null: not taken; at least one is) with one
// weight-table entry, combined as combiner (made for those lists), with
// the residual laid out as the runs (64 values a quadrant, 8 a row) of the
// quadrants whose bits coded sets added with the clip. Rows of 16 samples,
// each from its loads to the picture in registers.
void BackCombineLuma16(uint8_t* dst, int32_t pitch, const BackLumaRows in[2], const int16_t* res, uint32_t coded,
                       const single::CInterCombiner& shared) {
  // Local copies: the picture stores may alias whatever the loop reads
  // through a reference, which would then be read again for every row.
  const single::CInterCombiner combiner = shared;
  const bool two = in[0].rows != nullptr && in[1].rows != nullptr;
  const BackLumaRows first = in[0].rows != nullptr ? in[0] : in[1];
  const BackLumaRows second = two ? in[1] : first;
  const __m128i zero = _mm_setzero_si128();
  const auto load = [](const uint8_t* left, int64_t half) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + half)));
  };
  // The form, the second list and the residual tested once, not every row.
  combiner.WithForm([&](auto form) __attribute__((always_inline)) {
    BackWithFlag(two, [&](auto twoLists) __attribute__((always_inline)) {
      BackWithFlag(coded != 0, [&](auto added) __attribute__((always_inline)) {
        for (int32_t band = 0; band < 2; ++band) {
          const uint8_t* rowA = first.rows + band * first.band;
          const uint8_t* rowB = second.rows + band * second.band;
          uint8_t* out = dst + int64_t(8 * band) * pitch;
          // The band's left and right quadrants.
          const int16_t* leftRows = ((coded >> (2 * band)) & 1) != 0 ? res + 128 * band : kNoResidual;
          const int16_t* rightRows = ((coded >> (2 * band)) & 2) != 0 ? res + 128 * band + 64 : kNoResidual;
          for (int32_t r = 0; r < 8; ++r, rowA += first.step, rowB += second.step, out += pitch) {
            const __m128i a = load(rowA, first.half);
            const __m128i b = decltype(twoLists)::value ? load(rowB, second.half) : a;
            __m128i samples = combiner.CombineAs<decltype(form)::value, 16>(a, b);
            if constexpr (decltype(added)::value) {
              const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leftRows + 8 * r));
              const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rightRows + 8 * r));
              samples = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(samples, zero), left),
                                         _mm_adds_epi16(_mm_unpackhi_epi8(samples, zero), right));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), samples);
          }
        }
      });
    });
  });
}

// Eight rows of 8 samples of a chroma plane from the rows of one list (a,
// row r at a + r strideA) or of two (b not null), combined as combiner
// (made for those lists), the residual (8 values a row; null: none) added
// with the clip.
[[gnu::always_inline]] inline void BackCombine8x8(uint8_t* dst, int32_t pitch, const uint8_t* a, int64_t strideA,
                                                  const uint8_t* b, int64_t strideB, const int16_t* res,
                                                  const single::CInterCombiner& shared) {
  // A local copy, for the reason BackCombineLuma16 gives.
  const single::CInterCombiner combiner = shared;
  const __m128i zero = _mm_setzero_si128();
  combiner.WithForm([&](auto form) __attribute__((always_inline)) {
    BackWithFlag(b != nullptr, [&](auto twoLists) __attribute__((always_inline)) {
      BackWithFlag(res != nullptr, [&](auto added) __attribute__((always_inline)) {
        for (int32_t r = 0; r < 8; ++r) {
          const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * strideA));
          const __m128i second = decltype(twoLists)::value
                                     ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + r * strideB))
                                     : first;
          __m128i samples = combiner.CombineAs<decltype(form)::value, 8>(first, second);
          if constexpr (decltype(added)::value) {
            const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(samples, zero),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 8 * r)));
            samples = _mm_packus_epi16(sum, sum);
          }
          _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + int64_t(r) * pitch), samples);
        }
      });
    });
  });
}

// The same for a macroblock whose eight luma blocks take both lists, or
// one list on a weighted slice, with one weight-table entry (the quadrants
// alike): each list's rows read as BackWholeListRows finds them, luma two
// rows a step with a row of each chroma plane, combined (averaged, or
// weighted) on their way to the picture, without the prediction buffer's
// luma runs and the block-by-block combination. Out of line: the common
// copy stays short.
[[gnu::noinline]] bool BackCombineWholeMacroblock(const D2IduroriBackUnit& unit, const BackWeightPlan& plan,
                                                  const BackWeights& weights, const D2IduroriPredOnlyMB* record,
                                                  const D2IduroriPredOp* first, uint8_t* work, uint8_t* luma,
                                                  uint8_t* cb, uint8_t* cr, int32_t lumaPitch, int32_t chromaPitch) {
  const uint32_t bits = record->info.opMap >> 30;
  if (!weights.QuadrantsAlike()) return false;
  BackWholeRows rows[2];
  if (!BackWholeListsRows(unit, record, first, bits, work, chromaPitch, rows)) return false;
  single::InterWeights w[3] = {};
  if (plan.weighted) {
    for (int32_t c = 0; c < 3; ++c) w[c] = weights.Combining(c, 0, bits);
  }
  const bool two = bits == 3;
  // The first list that predicts, then the second (the first again for one
  // list), as the combiners take them.
  const BackWholeRows a = rows[bits == 1 ? 1 : 0];
  const BackWholeRows b = two ? rows[1] : a;
  // Weights that leave every component as the plain forms do (no weights,
  // most B macroblocks averaging both lists) take the single pass's rows of
  // the copy or average, as its whole macroblocks do: the combiners' form
  // tests stay out of the rows.
  const bool used0 = (bits & 2) != 0, used1 = (bits & 1) != 0;
  if (single::InterPlainWeights(w[0], used0, used1) && single::InterPlainWeights(w[1], used0, used1) &&
      single::InterPlainWeights(w[2], used0, used1)) {
    const single::InterWholeSource first{a.luma, a.cb, a.cr, a.chromaStride};
    const single::InterWholeSource second{b.luma, b.cb, b.cr, b.chromaStride};
    if (two) {
      single::InterWholeMacroblockRows<true>(first, second, luma, cb, cr, lumaPitch, chromaPitch);
    } else {
      single::InterWholeMacroblockRows<false>(first, first, luma, cb, cr, lumaPitch, chromaPitch);
    }
    return true;
  }
  const auto source = [](const uint8_t* p) { return H2SINGLE::InterSource{p, 0, 0}; };
  const single::CInterCombiner lumaCombiner(w[0], source(rows[0].luma), source(rows[1].luma));
  const single::CInterCombiner cbCombiner(w[1], source(rows[0].cb), source(rows[1].cb));
  const single::CInterCombiner crCombiner(w[2], source(rows[0].cr), source(rows[1].cr));
  const int64_t pitch = lumaPitch, outChroma = chromaPitch;
  const auto load16 = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto load8 = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  for (int32_t r = 0; r < 8; ++r) {
    const int64_t lumaRow = 2 * r * pitch;
    const uint8_t* lumaA = a.luma + lumaRow;
    const uint8_t* lumaB = b.luma + lumaRow;
    const __m128i top = lumaCombiner.Combine<16>(load16(lumaA), load16(lumaB));
    const __m128i bottom = lumaCombiner.Combine<16>(load16(lumaA + pitch), load16(lumaB + pitch));
    const __m128i u = cbCombiner.Combine<8>(load8(a.cb + r * a.chromaStride), load8(b.cb + r * b.chromaStride));
    const __m128i v = crCombiner.Combine<8>(load8(a.cr + r * a.chromaStride), load8(b.cr + r * b.chromaStride));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + lumaRow), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + lumaRow + pitch), bottom);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + r * outChroma), u);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + r * outChroma), v);
  }
  return true;
}

}  // namespace

void ReconstructIntraRecord(const D2IduroriPredOnlyMB* record, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                            int32_t lumaPitch, int32_t chromaPitch, const D2IduroriConstants* constants) {
  const uint32_t flags = record->info.mbFlags;
  const D2IduroriResiduals* r = BackResiduals(record);
  if ((flags & H2FRONT::kRecordPcm) != 0) {
    if (r == nullptr) return;
    const uint8_t* samples = reinterpret_cast<const uint8_t*>(r);
    for (int32_t y = 0; y < 16; ++y) std::memcpy(luma + int64_t(y) * lumaPitch, samples + 16 * y, 16);
    for (int32_t y = 0; y < 8; ++y) {
      std::memcpy(cb + int64_t(y) * chromaPitch, samples + 256 + 8 * y, 8);
      std::memcpy(cr + int64_t(y) * chromaPitch, samples + 320 + 8 * y, 8);
    }
    return;
  }
  const uint32_t chromaByte = record->info.chromaModeByte;
  const uint32_t groups = BackResidualGroups(record);
  const bool chromaCoded = (groups & H2FRONT::kRecordChromaGroups) != 0;
  single::PredictIntraChroma(cb, chromaPitch, chromaByte, chromaCoded ? r->chromaAc[0] : nullptr);
  single::PredictIntraChroma(cr, chromaPitch, chromaByte, chromaCoded ? r->chromaAc[1] : nullptr);
  if ((flags & kFlagIntraNxN) == 0) {
    // Intra16x16 with a residual carries every quadrant.
    single::PredictIntra16x16(luma, lumaPitch, int32_t((flags >> kFlagIntra16x16ModeShift) & 3), chromaByte,
                              r != nullptr ? r->coeffs : nullptr);
  } else if ((record->info.cbpByte & kCbpTransform8x8) != 0) {
    for (int32_t b = 0; b < 4; ++b) {
      uint8_t* dst = luma + 8 * (b & 1) + int64_t(8 * (b >> 1)) * lumaPitch;
      single::PredictIntra8x8(dst, lumaPitch, record->info.intraModes[b],
                              ((groups >> b) & 1) != 0 ? r->coeffs + 64 * b : nullptr, constants);
    }
  } else {
    for (int32_t n = 0; n < 16; ++n) {
      const int32_t bx = (n & 1) + 2 * ((n >> 2) & 1);
      const int32_t by = ((n >> 1) & 1) + 2 * (n >> 3);
      uint8_t* dst = luma + 4 * bx + int64_t(4 * by) * lumaPitch;
      const int16_t* rows =
          ((groups >> (n >> 2)) & 1) != 0 ? r->coeffs + 64 * (n >> 2) + 32 * ((n >> 1) & 1) + 4 * (n & 1) : nullptr;
      single::PredictIntra4x4(dst, lumaPitch, record->info.intraModes[n], rows, constants);
    }
  }
}

void ReconstructInterRecord(const D2IduroriBackUnit& unit, const D2IduroriVarSet& view, int32_t mbX, int32_t mbY,
                            uint8_t* work, const D2IduroriPredOnlyMB* record, const D2IduroriPredOp* first,
                            uint8_t* luma, uint8_t* cb, uint8_t* cr, int32_t lumaPitch, int32_t chromaPitch) {
  ReconstructPlannedInterRecord(unit, PlanStructureWeights(unit, 0), 0, view, mbX, mbY, work, record, first, luma, cb,
                                cr, lumaPitch, chromaPitch);
}

BackWeightPlan PlanStructureWeights(const D2IduroriBackUnit& unit, int32_t structure) {
  BackWeightPlan plan{};
  const H2WeightedPredVars& set = unit.weightedPred[structure];
  if (set.weightMask == 0 || set.entries == nullptr) return plan;
  plan.weighted = true;
  const int64_t stride = (int64_t(unit.numRefIdxL0) << (structure != 0 ? 1 : 0)) + 1;
  // A table without rows leaves everything to the macroblocks.
  const int64_t count = stride > 0 ? set.count : 0;
  // List 0 alone stays in the first row, entries 1 .. stride - 1; list 1
  // alone takes the first entry of the rows after it, both lists the
  // others of those rows. Entries past the table give no weights, which is
  // plain.
  plan.list0Limit = stride <= 0 ? 0 : int32_t(stride - 1 < 0x7FFFFFFF ? stride - 1 : 0x7FFFFFFF);
  for (int32_t c = 0; c < 3; ++c) {
    const bool weighted = (set.weightMask & kComponentMasks[c]) != 0;
    bool one0 = !weighted || stride > 0, one1 = one0, both = one0;
    if (weighted) {
      for (int64_t index = 1; index < count; ++index) {
        const single::InterWeights w = BackEntryWeights(set, set.entries[index], c);
        const int64_t column = index % stride;
        if (index < stride) {
          one0 = one0 && BackPlainForm(w, true, false);
        } else if (column == 0) {
          one1 = one1 && BackPlainForm(w, false, true);
        } else {
          both = both && BackPlainForm(w, true, true);
        }
      }
    }
    plan.plainOne[c][0] = one0;
    plan.plainOne[c][1] = one1;
    plan.plainBoth[c] = both;
  }
  // The entries BackWeights::For takes for one list alone: list 0's index
  // i at i + 1, list 1's at (i + 1) stride; none past the table, which is
  // plain.
  for (int32_t list = 0; list < 2; ++list) {
    uint32_t mask = 0;
    for (int32_t i = 0; i < 32; ++i) {
      const int64_t index = list == 0 ? int64_t(i) + 1 : (int64_t(i) + 1) * stride;
      bool plain = true;
      if (index >= 0 && index < set.count) {
        for (int32_t c = 0; c < 3 && plain; ++c) {
          if ((set.weightMask & kComponentMasks[c]) == 0) continue;
          plain = single::InterPlainWeights(BackEntryWeights(set, set.entries[index], c), list == 0, list == 1);
        }
      }
      mask |= uint32_t(plain ? 1 : 0) << i;
    }
    plan.plainAlone[list] = mask;
  }
  return plan;
}

void PlanWholeForms(const D2IduroriBackUnit& unit, const BackWeightPlan& plan, int32_t structure, uint32_t bits,
                    int32_t refIdxL0, int32_t refIdxL1, uint32_t key, BackWholeForms* forms) {
  // The weights as the general way finds them for such a record: a head
  // whose eight luma blocks take the lists of bits, with its indices noted
  // (the view's reference words are then not read).
  D2IduroriMBInfo info{};
  info.opMap = (bits * 0x5555u) << 16 | H2FRONT::kOpMapRefIdx;
  for (int32_t q = 0; q < 4; ++q) {
    info.refIdx[0][q] = int16_t(refIdxL0);
    info.refIdx[1][q] = int16_t(refIdxL1);
  }
  const D2IduroriVarSet view{};
  const BackWeights weights(unit, plan, structure, view, 0, 0, info);
  single::InterWeights w[3];
  for (int32_t c = 0; c < 3; ++c) w[c] = weights.Combining(c, 0, bits);
  forms->key = key;
  const bool used0 = (bits & 2) != 0, used1 = (bits & 1) != 0, both = used0 && used1;
  forms->form = 0;
  if (single::InterPlainWeights(w[0], used0, used1) && single::InterPlainWeights(w[1], used0, used1) &&
      single::InterPlainWeights(w[2], used0, used1)) {
    return;
  }
  // Each component as the combiner would take it: the plain forms as the
  // short form's average (1, 1) or copy (2, 0) of rows read twice, which
  // give the same samples; weights outside the short form go the general
  // way.
  single::InterShortWeights pairs[3];
  for (int32_t c = 0; c < 3; ++c) {
    bool ok;
    if (single::InterPlainWeights(w[c], used0, used1)) {
      ok = single::InterShortWeightsOf(both ? 1 : 2, both ? 1 : 0, 0, 0, &pairs[c]);
    } else {
      const int32_t w0 = used0 ? w[c].weight[0] : w[c].weight[1];
      const int32_t w1 = both ? w[c].weight[1] : 0;
      ok = single::InterShortWeightsOf(w0, w1, w[c].logWD, w[c].offset, &pairs[c]);
    }
    if (!ok) {
      forms->form = 2;
      return;
    }
  }
  for (int32_t c = 0; c < 3; ++c) {
    _mm_store_si128(reinterpret_cast<__m128i*>(forms->lanes[c][0]), pairs[c].weights);
    _mm_store_si128(reinterpret_cast<__m128i*>(forms->lanes[c][1]), pairs[c].offset);
    _mm_store_si128(reinterpret_cast<__m128i*>(forms->lanes[c][2]), pairs[c].shift);
  }
  forms->form = 1;
}

void ReconstructPlannedInterRecord(const D2IduroriBackUnit& unit, const BackWeightPlan& plan, int32_t structure,
                                   const D2IduroriVarSet& view, int32_t mbX, int32_t mbY, uint8_t* work,
                                   const D2IduroriPredOnlyMB* record, const D2IduroriPredOp* first, uint8_t* luma,
                                   uint8_t* cb, uint8_t* cr, int32_t lumaPitch, int32_t chromaPitch) {
  if (BackCopyWholeMacroblock(unit, plan, record, first, work, luma, cb, cr, lumaPitch, chromaPitch)) return;
  // The macroblock loop's combination of whole macroblocks, with forms of
  // this call's own (the loop tries it before the call, which then fails
  // at its first tests; a record alone, as the kernel checker sends one,
  // takes it here).
  if (BackWholeKernels(unit)) {
    BackWholeForms forms;
    forms.key = 0;
    if (BackCombineWholeRecord(unit, plan, structure, &forms, record, first, work, luma, cb, cr, lumaPitch,
                               chromaPitch)) {
      return;
    }
  }
  const uint32_t lists = record->info.opMap;
  const BackWeights weights(unit, plan, structure, view, mbX, mbY, record->info);
  if (((lists >> 30) == 3 || plan.weighted) && BackWholeCandidate(unit, record) &&
      BackCombineWholeMacroblock(unit, plan, weights, record, first, work, luma, cb, cr, lumaPitch, chromaPitch)) {
    return;
  }
  uint8_t* const buffer = work + kPredictionBuffer;
  uint8_t* write = buffer;
  // Quadrants alike take the weights of the one before them with the same
  // lists.
  const bool alike = weights.QuadrantsAlike();
  // One prediction for the whole luma block: all eight blocks take the
  // same lists and, the quadrants alike, the same weights; every list it
  // takes has a run of all eight blocks. Such a list whose operations are
  // one block of whole samples needing no clamping is read where it lies.
  const uint32_t wholeBits = lists >> 30;
  const bool lumaWhole = wholeBits != 0 && (lists >> 16) == wholeBits * 0x5555u && alike;
  BackLumaRows wholeRows[2] = {};
  // Luma: list 0's run, then list 1's.
  uint8_t* lumaStart[2] = {buffer, buffer};
  const D2IduroriPredOp* op = first;
  for (int32_t list = 0; list < 2; ++list) {
    lumaStart[list] = write;
    int32_t previous = -1;
    const D2IduroriPredOp* runEnd = record->predOps[list].lumaEnd;
    if (lumaWhole && ((wholeBits >> (1 - list)) & 1) != 0) {
      // A run of whole samples is its first tile alone: no kernel reads it.
      if ((BackWholeRuns(record, list) & 1) != 0) {
        wholeRows[list] = BackLumaRows{op->lumaSource, int64_t(8) * lumaPitch, lumaPitch, 8};
        op = runEnd;
        continue;
      }
      wholeRows[list] = BackLumaRows{write, 128, 8, 64};
    }
    for (; op < runEnd; ++op) {
      const int32_t fetch = op->lumaFetch;
      const int32_t rows = 4 << ((fetch >> 8) & 3);
      const int32_t entry = ((fetch >> 10) & 1) * 16 + ((fetch >> 3) & 3) * 4 + (fetch & 3);
      const D2IduroriInterpKernel kernel = unit.lumaInterp[entry];
      uint8_t* end = write + 8 * rows;
      if (kernel != nullptr) {
        end = kernel(write, op, lumaPitch);
      } else {
        std::memset(write, kNoPrediction, size_t(8 * rows));
      }
      const int32_t code = BackMergeCode(fetch);
      if (code == previous && (code & 3) == 0) {
        // A 4-column block beside the one before it: one 8-column block.
        uint8_t* older = write - 8 * rows;
        for (int32_t r = 0; r < rows; ++r) std::memcpy(older + 8 * r + 4, write + 8 * r, 4);
        previous = -1;
      } else {
        previous = code;
        write = end;
      }
    }
  }
  // Chroma: each half of an 8x4 block takes the lists (and the weights)
  // of the luma quadrant above it. A list without chroma operations has no
  // run, and nothing predicts from it. When all four quadrants take the
  // same lists and the same weights, each plane is one block of 8 x 8.
  const D2IduroriPredOp* const chromaRunStart[2] = {first, record->predOps[0].chromaEnd};
  const uint32_t runBits = (chromaRunStart[0] < record->predOps[0].chromaEnd ? 2u : 0u) |
                           (chromaRunStart[1] < record->predOps[1].chromaEnd ? 1u : 0u);
  uint32_t chromaBits[4];
  bool sameBits = true;
  for (int32_t q = 0; q < 4; ++q) {
    chromaBits[q] = (lists >> (30 - 4 * q)) & 3;
    sameBits = sameBits && chromaBits[q] == chromaBits[0];
  }
  const uint32_t takenBits = chromaBits[0] & runBits;
  const bool runTaken[2] = {(takenBits & 2) != 0, (takenBits & 1) != 0};
  single::InterWeights chromaWeights[2][4];
  // Whole planes also need a list to predict them and one weight-table
  // entry for all four quadrants: quadrants alike of the same lists have
  // it.
  bool wholePlanes = sameBits && takenBits != 0;
  if (weights.ChromaUnweighted()) {
    // No weights, whatever the quadrants' lists and indices: every half
    // combines alike, and whole planes need only the lists.
    const single::InterWeights none{{0, 0}, 0, 0, false};
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t q = 0; q < (wholePlanes ? 1 : 4); ++q) chromaWeights[c][q] = none;
    }
  } else if (wholePlanes && alike) {
    for (int32_t c = 0; c < 2; ++c) chromaWeights[c][0] = weights.Half(1 + c, 0, chromaBits[0], runBits);
  } else {
    for (int32_t q = 0; q < 4; ++q) {
      for (int32_t c = 0; c < 2; ++c) {
        const bool sameAsBefore = alike && q > 0 && chromaBits[q] == chromaBits[q - 1];
        chromaWeights[c][q] =
            sameAsBefore ? chromaWeights[c][q - 1] : weights.Half(1 + c, q, chromaBits[q], runBits);
      }
    }
    for (int32_t q = 1; q < 4 && wholePlanes; ++q) {
      for (int32_t c = 0; c < 2; ++c) {
        wholePlanes = wholePlanes && BackSameWeights(chromaWeights[c][q], chromaWeights[c][0]);
      }
    }
  }
  // Both planes per operation, Cr 256 bytes after Cb. A list whose run is
  // one block of whole samples is read where it lies.
  const uint8_t* chromaStart[2] = {nullptr, nullptr};
  BackChromaRows planeRows[2] = {};
  op = first;
  for (int32_t list = 0; list < 2; ++list) {
    const D2IduroriPredOp* runEnd = record->predOps[list].chromaEnd;
    if (op < runEnd) {
      chromaStart[list] = write;
      planeRows[list] = BackChromaRows{write, write + kCrRows, 8};
    }
    if (unit.chromaInterp[0] != nullptr && op < runEnd && (BackWholeRuns(record, list) & 2) != 0) {
      planeRows[list] = BackChromaRows{op->cbSource, op->crSource, chromaPitch};
      op = runEnd;
      continue;
    }
    int32_t stack[16];
    int32_t depth = 0;
    for (; op < runEnd; ++op) {
      const int32_t fetch = op->chromaFetch;
      const int32_t rows = 2 << ((fetch >> 8) & 3);
      uint8_t* end = write + 8 * rows;
      const D2IduroriInterpKernel kernel =
          op->cbSource != nullptr ? unit.chromaInterp[BackChromaEntry(fetch)] : nullptr;
      if (kernel != nullptr) {
        end = kernel(write, op, chromaPitch);
      } else {
        std::memset(write, kNoPrediction, size_t(8 * rows));
        std::memset(write + kCrRows, kNoPrediction, size_t(8 * rows));
      }
      write = BackMergeChroma(stack, &depth, BackMergeCode(fetch), write, end);
    }
  }

  // The twelve 8x4 blocks: luma quadrants top-left, top-right, bottom-left,
  // bottom-right (upper, then lower half each), Cb upper and lower, Cr
  // upper and lower. Luma blocks take the lists their bits set, each list's
  // blocks in order in its run; the left and right halves of a chroma block
  // take the lists of the luma quadrant above which they lie, at their
  // place in the list's chroma run (which covers the macroblock).
  // The residual of the groups the record carries (groups 0: none).
  const D2IduroriResiduals* residuals = BackResiduals(record);
  const int16_t* residual = residuals != nullptr ? residuals->coeffs : nullptr;
  const uint32_t groups = BackResidualGroups(record);
  const bool chromaCoded = (groups & H2FRONT::kRecordChromaGroups) != 0;
  const uint8_t* nextLuma[2] = {lumaStart[0], lumaStart[1]};
  uint32_t lumaBits = 4;  // no lists' bits
  single::InterWeights lumaWeights{};
  if (lumaWhole) {
    const single::CInterCombiner combiner(weights.Combining(0, 0, wholeBits),
                                          H2SINGLE::InterSource{wholeRows[0].rows, 0, 0},
                                          H2SINGLE::InterSource{wholeRows[1].rows, 0, 0});
    BackCombineLuma16(luma, lumaPitch, wholeRows, residual, groups & 15u, combiner);
  }
  for (int32_t b = 0; b < 8 && !lumaWhole;) {
    const uint32_t bits = (lists >> (30 - 2 * b)) & 3;
    // Both halves of a quadrant take the same lists (prediction flags are
    // per 8x8 block) unless one half could not be described. When they do,
    // the quadrant is one block of 8 rows: its lists' two runs of 32
    // samples lie one after the other, as its residual's do.
    const bool quadrant = (b & 1) == 0 && ((lists >> (28 - 2 * b)) & 3) == bits;
    const int32_t rows = quadrant ? 8 : 4;
    const uint8_t* prediction[2] = {nullptr, nullptr};
    for (int32_t list = 0; list < 2; ++list) {
      if (((bits >> (1 - list)) & 1) == 0) continue;
      prediction[list] = nextLuma[list];
      nextLuma[list] += 8 * rows;
    }
    const int32_t q = b >> 1;
    uint8_t* dst = luma + 8 * (q & 1) + int64_t(8 * (q >> 1) + 4 * (b & 1)) * lumaPitch;
    if (!alike || bits != lumaBits) {
      lumaWeights = weights.Combining(0, q, bits);
      lumaBits = bits;
    }
    BackCombine<8>(dst, lumaPitch, prediction[0], 8, prediction[1], 8,
                   ((groups >> q) & 1) != 0 ? residual + 32 * b : nullptr, lumaWeights, rows);
    b += rows / 4;
  }
  if (wholePlanes) {
    // Each plane's rows one after the other in the residual, 8 values a
    // row; each plane with its own weights.
    for (int32_t c = 0; c < 2; ++c) {
      const uint8_t* rows[2] = {nullptr, nullptr};
      for (int32_t list = 0; list < 2; ++list) {
        if (runTaken[list]) rows[list] = c == 0 ? planeRows[list].cb : planeRows[list].cr;
      }
      const single::CInterCombiner combiner(chromaWeights[c][0], H2SINGLE::InterSource{rows[0], 0, 0},
                                            H2SINGLE::InterSource{rows[1], 0, 0});
      const int32_t only = rows[0] != nullptr ? 0 : 1;
      BackCombine8x8(c == 0 ? cb : cr, chromaPitch, rows[only], planeRows[only].pitch, only == 0 ? rows[1] : nullptr,
                     planeRows[1].pitch, chromaCoded ? residual + 32 * (c == 0 ? 8 : 10) : nullptr, combiner);
    }
    return;
  }
  for (int32_t b = 8; b < 12; ++b) {
    const int32_t component = b < 10 ? 1 : 2;
    const int32_t row = b & 1;
    uint8_t* plane = component == 1 ? cb : cr;
    const single::InterWeights* halfWeights = chromaWeights[component - 1] + 2 * row;
    // Halves of the same lists and weights combine as one row of 8.
    const bool joined =
        chromaBits[2 * row] == chromaBits[2 * row + 1] && BackSameWeights(halfWeights[0], halfWeights[1]);
    for (int32_t half = 0; half < (joined ? 1 : 2); ++half) {
      const int32_t q = 2 * row + half;
      const uint32_t bits = chromaBits[q];
      const uint8_t* prediction[2] = {nullptr, nullptr};
      for (int32_t list = 0; list < 2; ++list) {
        if (((bits >> (1 - list)) & 1) == 0 || chromaStart[list] == nullptr) continue;
        const BackChromaRows& from = planeRows[list];
        prediction[list] = (component == 2 ? from.cr : from.cb) + 4 * row * from.pitch + 4 * half;
      }
      uint8_t* dst = plane + int64_t(4 * row) * chromaPitch + 4 * half;
      const int16_t* rows = chromaCoded ? residual + 32 * b + 4 * half : nullptr;
      if (joined) {
        BackCombine<8>(dst, chromaPitch, prediction[0], planeRows[0].pitch, prediction[1], planeRows[1].pitch, rows,
                       halfWeights[half], 4);
      } else {
        BackCombine<4>(dst, chromaPitch, prediction[0], planeRows[0].pitch, prediction[1], planeRows[1].pitch, rows,
                       halfWeights[half], 4);
      }
    }
  }
}

}  // namespace H2BACK::KERNEL_NS
