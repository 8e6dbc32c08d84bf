#pragma once
// The reconstruction's copy of a whole macroblock that one list predicts,
// shared by the per-record routine (back_reconstruct.cpp) and the
// macroblock loop (back_loop.cpp), which copies such a record without the
// call: most records of the service's P pictures are skipped macroblocks
// that take this copy, and for them the call's set-up (fourteen arguments,
// eight of them on the stack, and a frame of some 700 bytes) was a fifth
// of the routine's instructions.
//
// Included only by the reconstruction unit's sources, once per build.
#include <immintrin.h>

#include <cstdint>

#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/single/single_whole_copy.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2BACK::KERNEL_NS {
namespace {

// The size code of a chroma operation of 8 x 8.
constexpr int32_t kChroma8x8 = 2 | 2 << 2;

// The 4-bit size code of an operation (width code, plus four times the row
// code) and its rows.
inline int32_t BackMergeCode(int32_t fetch) { return (fetch >> 6) & 15; }

// The whole-sample bits the parse left in opMap for list: bit 0 its luma
// run, bit 1 its chroma run.
[[gnu::always_inline]] inline uint32_t BackWholeRuns(const D2IduroriPredOnlyMB* record, int32_t list) {
  // List 1's bits lie one lower than list 0's.
  const uint32_t bits = record->info.opMap << list;
  return ((bits & H2FRONT::kOpMapWholeLuma) >> 1) | ((bits & H2FRONT::kOpMapWholeChroma) >> 2);
}

// The kernel table entry of a chroma operation's fetch word.
inline int32_t BackChromaEntry(int32_t fetch) {
  return ((fetch >> 10) & 1) * 4 + ((fetch & 0x38) != 0 ? 2 : 0) + ((fetch & 7) != 0 ? 1 : 0);
}

// Where one list's prediction of a whole macroblock lies: the luma rows
// (lumaPitch apart), the chroma rows of each plane (chromaStride apart).
struct BackWholeRows {
  const uint8_t* luma;
  const uint8_t* cb;
  const uint8_t* cr;
  int64_t chromaStride;
};

// Whether a list's luma run (from lumaOps on) is one 16x16 block of whole
// samples that needs no clamping and its chroma run (chromaOps..chromaEnd)
// one block of 8 x 8 with planes, as the parse marked them (whole, the
// list's BackWholeRuns): *rows then holds where the luma lies in the
// reference plane and where the chroma does, there too when whole, else in
// block (8 rows of 8 a plane, Cr kCrRows after Cb), fetched once.
[[gnu::always_inline]] inline bool BackWholeListRows(const D2IduroriBackUnit& unit, uint32_t whole,
                                                     const D2IduroriPredOp* lumaOps,
                                                     const D2IduroriPredOp* chromaOps,
                                                     const D2IduroriPredOp* chromaEnd, uint8_t* block,
                                                     int32_t chromaPitch, BackWholeRows* rows) {
  if ((whole & 1) == 0) return false;
  rows->luma = lumaOps->lumaSource;
  if ((whole & 2) != 0) {
    rows->cb = chromaOps->cbSource;
    rows->cr = chromaOps->crSource;
    rows->chromaStride = chromaPitch;
    return true;
  }
  if (chromaEnd - chromaOps != 1 || chromaOps->cbSource == nullptr ||
      BackMergeCode(chromaOps->chromaFetch) != kChroma8x8) {
    return false;
  }
  const D2IduroriInterpKernel kernel = unit.chromaInterp[BackChromaEntry(chromaOps->chromaFetch)];
  if (kernel == nullptr) return false;
  kernel(block, chromaOps, chromaPitch);
  rows->cb = block;
  rows->cr = block + kCrRows;
  rows->chromaStride = 8;
  return true;
}

// Whether the record has no residual and its eight luma blocks all take
// the lists of its first block's bits (at least one).
[[gnu::always_inline]] inline bool BackWholeShape(const D2IduroriPredOnlyMB* record) {
  const uint32_t lists = record->info.opMap;
  const uint32_t bits = lists >> 30;
  return (record->info.mbFlags & H2FRONT::kRecordFull) == 0 && bits != 0 && (lists >> 16) == bits * 0x5555u;
}

// Whether the unit has the kernels a whole-sample block is read without
// (the macroblock loop asks once per call).
[[gnu::always_inline]] inline bool BackWholeKernels(const D2IduroriBackUnit& unit) {
  return unit.lumaInterp[0] != nullptr && unit.chromaInterp[0] != nullptr;
}

// BackWholeShape, with those kernels.
[[gnu::always_inline]] inline bool BackWholeCandidate(const D2IduroriBackUnit& unit,
                                                      const D2IduroriPredOnlyMB* record) {
  return BackWholeShape(record) && BackWholeKernels(unit);
}

// Whether the record notes its reference indices (kOpMapRefIdx) and list
// alone with the index of all four quadrants leaves every component plain
// by the plan's mask (the weights For gives take the plain forms). Records
// that do not note them go the way that reads the reference words.
[[gnu::always_inline]] inline bool BackPlainAlone(const BackWeightPlan& plan, const D2IduroriPredOnlyMB* record,
                                                  int32_t list) {
  if ((record->info.opMap & H2FRONT::kOpMapRefIdx) == 0) return false;
  const int16_t* idx = record->info.refIdx[list];
  const uint32_t q0 = uint32_t(int32_t(idx[0]));
  if (idx[1] != idx[0] || idx[2] != idx[0] || idx[3] != idx[0] || q0 >= 32) return false;
  return ((plan.plainAlone[list] >> q0) & 1) != 0;
}

// The list (0 or 1) of a record that BackCopyWholeRecord copies with both
// its luma and its chroma where they lie in the reference planes (the
// parse marked both runs whole), -1 for every other record: the run of
// such records that the macroblock loop copies in a loop of its own. The
// tests of BackWholeShape and BackWholeRuns in one compare per list: all
// eight luma blocks' bits of the one list, its two whole bits.
[[gnu::always_inline]] inline int32_t BackPlainCopyList(const BackWeightPlan& plan,
                                                        const D2IduroriPredOnlyMB* record) {
  constexpr uint32_t kWhole = H2FRONT::kOpMapWholeLuma | H2FRONT::kOpMapWholeChroma;
  constexpr uint32_t kList0 = 0xAAAAu << 16 | kWhole;
  constexpr uint32_t kList1 = 0x5555u << 16 | kWhole >> 1;
  const uint32_t lists = record->info.opMap;
  if ((record->info.mbFlags & (H2FRONT::kRecordIntra | H2FRONT::kRecordFull)) != 0) return -1;
  int32_t list;
  if ((lists & (0xFFFFu << 16 | kWhole)) == kList0) {
    list = 0;
  } else if ((lists & (0xFFFFu << 16 | kWhole >> 1)) == kList1) {
    list = 1;
  } else {
    return -1;
  }
  if (plan.weighted && !BackPlainAlone(plan, record, list)) return -1;
  return list;
}

// A macroblock without a residual that one list predicts whole on a slice
// without weights, or with weights that leave its list's entry plain
// (BackPlainAlone), its luma one 16x16 block of whole samples that needs no
// clamping (most skipped macroblocks of a still scene): copied from where
// it lies in the reference planes (BackWholeListRows) as the single pass
// copies such a macroblock, without the prediction buffer's luma runs and
// the combination's set-up. false, having written nothing into the
// picture, for every other record. The unit's kernels are known to be
// there (BackWholeKernels).
[[gnu::always_inline]] inline bool BackCopyWholeRecord(const D2IduroriBackUnit& unit, const BackWeightPlan& plan,
                                                       const D2IduroriPredOnlyMB* record, const D2IduroriPredOp* first,
                                                       uint8_t* work, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                                                       int32_t lumaPitch, int32_t chromaPitch) {
  const uint32_t bits = record->info.opMap >> 30;
  if (bits == 3 || !BackWholeShape(record)) return false;
  // List 1's luma and chroma runs start where list 0's end.
  const int32_t list = bits == 2 ? 0 : 1;
  if (plan.weighted && !BackPlainAlone(plan, record, list)) return false;
  const D2IduroriPredOp* lumaOps = list == 0 ? first : record->predOps[0].lumaEnd;
  const D2IduroriPredOp* chromaOps = list == 0 ? first : record->predOps[0].chromaEnd;
  BackWholeRows rows;
  if (!BackWholeListRows(unit, BackWholeRuns(record, list), lumaOps, chromaOps, record->predOps[list].chromaEnd,
                         work + kPredictionBuffer, chromaPitch, &rows)) {
    return false;
  }
  H2SINGLE::KERNEL_NS::InterCopyMacroblockRows(rows.luma, rows.cb, rows.cr, rows.chromaStride, luma, cb, cr,
                                               lumaPitch, chromaPitch);
  return true;
}

// The rows of each list of bits (2 list 0, 1 list 1) that a record of
// whole luma blocks takes (BackWholeListRows), into rows[list]; each list's
// chroma block, if fetched, in 8 rows of 8 of its own. false when a list's
// rows cannot be described.
[[gnu::always_inline]] inline bool BackWholeListsRows(const D2IduroriBackUnit& unit, const D2IduroriPredOnlyMB* record,
                                                      const D2IduroriPredOp* first, uint32_t bits, uint8_t* work,
                                                      int32_t chromaPitch, BackWholeRows rows[2]) {
  // Each list's luma and chroma runs start where the list before ends.
  const D2IduroriPredOp* const lumaRuns[2] = {first, record->predOps[0].lumaEnd};
  const D2IduroriPredOp* const chromaRuns[3] = {first, record->predOps[0].chromaEnd, record->predOps[1].chromaEnd};
  for (int32_t list = 0; list < 2; ++list) {
    rows[list] = {};
    if (((bits >> (1 - list)) & 1) == 0) continue;
    if (!BackWholeListRows(unit, BackWholeRuns(record, list), lumaRuns[list], chromaRuns[list], chromaRuns[list + 1],
                           work + kPredictionBuffer + 64 * list, chromaPitch, &rows[list])) {
      return false;
    }
  }
  return true;
}

// A macroblock without a residual whose eight luma blocks take the same
// lists, not copied by BackCopyWholeRecord: both lists averaged on a slice
// without weights, or, on a weighted slice with its quadrants' reference
// indices noted alike, the lists combined by the forms of their entry
// (forms keeps the last entry's, found once by PlanWholeForms), each list's
// luma one 16x16 block of whole samples needing no clamping, straight from
// where the rows lie (BackWholeListRows) as the single pass combines such a
// macroblock: without the general routine's weights, prediction buffer and
// form tests per row. false, having written nothing into the picture, for
// every other record (the general way then takes it). The unit's kernels
// are known to be there (BackWholeKernels).
[[gnu::always_inline]] inline bool BackCombineWholeRecord(const D2IduroriBackUnit& unit, const BackWeightPlan& plan,
                                                          int32_t structure, BackWholeForms* forms,
                                                          const D2IduroriPredOnlyMB* record,
                                                          const D2IduroriPredOp* first, uint8_t* work, uint8_t* luma,
                                                          uint8_t* cb, uint8_t* cr, int32_t lumaPitch,
                                                          int32_t chromaPitch) {
  if (!BackWholeShape(record)) return false;
  const uint32_t bits = record->info.opMap >> 30;
  // Each list's luma run one block of whole samples (BackWholeListRows
  // asks first), before the weights are looked for.
  if (((bits & 2) != 0 && (BackWholeRuns(record, 0) & 1) == 0) ||
      ((bits & 1) != 0 && (BackWholeRuns(record, 1) & 1) == 0)) {
    return false;
  }
  int32_t form = 0;
  if (plan.weighted) {
    if ((record->info.opMap & H2FRONT::kOpMapRefIdx) == 0) return false;
    // A taken list's index, the same in all four quadrants; -1 for a list
    // not taken.
    int32_t refIdx[2] = {-1, -1};
    for (int32_t list = 0; list < 2; ++list) {
      if (((bits >> (1 - list)) & 1) == 0) continue;
      const int16_t* idx = record->info.refIdx[list];
      if (idx[1] != idx[0] || idx[2] != idx[0] || idx[3] != idx[0]) return false;
      refIdx[list] = idx[0];
    }
    // (Indices of 127 and more go the general way: the key holds 7 bits.)
    if (uint32_t(refIdx[0] + 1) >= 128 || uint32_t(refIdx[1] + 1) >= 128) return false;
    const uint32_t key = 1u << 31 | uint32_t(structure) << 16 | uint32_t(refIdx[1] + 1) << 9 |
                         uint32_t(refIdx[0] + 1) << 2 | bits;
    if (key != forms->key) PlanWholeForms(unit, plan, structure, bits, refIdx[0], refIdx[1], key, forms);
    form = forms->form;
    if (form == 2) return false;
  } else if (bits != 3) {
    return false;
  }
  BackWholeRows rows[2];
  if (!BackWholeListsRows(unit, record, first, bits, work, chromaPitch, rows)) return false;
  // The first list that predicts, then the second (the first again for one
  // list).
  const BackWholeRows& a = rows[bits == 1 ? 1 : 0];
  const BackWholeRows& b = bits == 3 ? rows[1] : a;
  const H2SINGLE::KERNEL_NS::InterWholeSource one{a.luma, a.cb, a.cr, a.chromaStride};
  const H2SINGLE::KERNEL_NS::InterWholeSource other{b.luma, b.cb, b.cr, b.chromaStride};
  if (form == 0) {
    if (bits == 3) {
      H2SINGLE::KERNEL_NS::InterWholeMacroblockRows<true>(one, other, luma, cb, cr, lumaPitch, chromaPitch);
    } else {
      H2SINGLE::KERNEL_NS::InterWholeMacroblockRows<false>(one, one, luma, cb, cr, lumaPitch, chromaPitch);
    }
    return true;
  }
  const auto lanes = [&](int32_t c) {
    return H2SINGLE::KERNEL_NS::InterShortWeights{
        _mm_load_si128(reinterpret_cast<const __m128i*>(forms->lanes[c][0])),
        _mm_load_si128(reinterpret_cast<const __m128i*>(forms->lanes[c][1])),
        _mm_load_si128(reinterpret_cast<const __m128i*>(forms->lanes[c][2]))};
  };
  const H2SINGLE::KERNEL_NS::InterShortWeights pairs[3] = {lanes(0), lanes(1), lanes(2)};
  H2SINGLE::KERNEL_NS::InterWeightedWholeRows(one, other, pairs, luma, cb, cr, lumaPitch, chromaPitch);
  return true;
}

// The same, asking for the kernels first.
[[gnu::always_inline]] inline bool BackCopyWholeMacroblock(const D2IduroriBackUnit& unit, const BackWeightPlan& plan,
                                                           const D2IduroriPredOnlyMB* record,
                                                           const D2IduroriPredOp* first, uint8_t* work, uint8_t* luma,
                                                           uint8_t* cb, uint8_t* cr, int32_t lumaPitch,
                                                           int32_t chromaPitch) {
  return BackWholeKernels(unit) &&
         BackCopyWholeRecord(unit, plan, record, first, work, luma, cb, cr, lumaPitch, chromaPitch);
}

}  // namespace
}  // namespace H2BACK::KERNEL_NS
