// The slice loop of the CABAC single-pass kernels (I, P and B slices of
// frames and fields) and their entry stubs. The steps around the syntax
// (neighbour state, records, reconstruction) are the CAVLC loop's; what
// differs is the arithmetic decoder, mb_skip_flag per macroblock,
// end_of_slice_flag after each one and the CABAC neighbour caches.
#include <cstddef>
#include <cstring>

#include "h264/kernels/single/single_cabac_engine.h"
#include "h264/kernels/single/single_cabac_skip.h"
#include "h264/kernels/single/single_clear.h"
#include "h264/kernels/single/single_loop_steps.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

// Coded-block cache bytes of the CABAC kernels: both nibbles not
// available, not coded, I_PCM.
constexpr uint8_t kCabacLoopNotAvailable = 0x44;
constexpr uint8_t kCabacLoopPcm = 0x22;
constexpr int32_t kCabacLoopLeftMvdBytes = 16;
constexpr int32_t kCabacLoopTopMvdBytes = 16;

// Leaves the kernel: the bit position of the fetched words goes back.
int32_t CabacLoopLeave(SingleSlice& s, int32_t result) {
  s.bits.pos = CabacFinalBitPosition(s);
  return LoopFinish(s, result);
}

// The macroblock's samples and motion data, after its syntax and residual.
bool CabacLoopReconstruct(SingleSlice& s, SingleMacroblock& mb) {
  if (mb.kind == kMbIPcm) {
    LoopWriteIntraMotion(s);
    LoopWritePcm(s, mb);
    return true;
  }
  if ((mb.state & kStateIntra) != 0) {
    LoopWriteIntraMotion(s);
    ReconstructIntra(s, mb);
    return true;
  }
  const bool predicted = mb.kind >= kMbBDirect16x16 ? PredictBMacroblock(s, mb) : PredictPMacroblock(s, mb);
  if (!predicted) return false;
  AddInterResidual(s, mb);
  return true;
}

// A coded macroblock after mb_skip_flag: syntax, QP, residual, samples.
bool CabacLoopMacroblock(SingleSlice& s, SingleMacroblock& mb) {
  // The residual groups a macroblock reads are cleared by its residual
  // parse, by what its cbp codes.
  if (!ParseCabacMacroblock(s, mb)) return false;
  mb.state = LoopStateWord(mb);
  // B_Direct_16x16 carries both type bits that otherwise mark I_PCM and
  // I_NxN; mb_type contexts of later macroblocks test the pair.
  if (mb.kind == kMbBDirect16x16) mb.state |= kStatePcm | kStateNxN;
  if (mb.hasQpDelta) {
    const int32_t qp = (s.qp + mb.qpDelta) % 52;
    LoopSetQp(s, qp < 0 ? qp + 52 : qp);
  }
  if (mb.kind == kMbIPcm) {
    LoopFillTotalCoeff(s, kCabacLoopPcm);
  } else if ((mb.cbp & 0x3F) != 0 || mb.kind == kMbI16x16) {
    if (!ParseCabacResidual(s, mb)) return false;
  } else {
    LoopFillTotalCoeff(s, 0);
  }
  return CabacLoopReconstruct(s, mb);
}

template <int32_t kKind>
int32_t CabacLoopDecodeSlice(D2IduroriSingleUnit* unit) {
  SingleSlice s;
  // Without what a kernel needs nothing is read: the position stays.
  if (!LoopSetUp(&unit->front, &unit->back, kKind, s)) return ~unit->front.firstMbAddr;
  s.prefetchSamples = true;
  if (s.addr < 0 || s.addr >= s.picSizeInMbs) return LoopFinish(s, ~(s.addr < 0 ? 0 : s.addr));
  if (!CabacStart(s)) return CabacLoopLeave(s, ~s.addr);
  D2IduroriFrontUnit& front = unit->front;
  const int32_t* nextMb = unit->back.nextMbMap;
  SingleMacroblock mb;
  bool stepRight = false;
  // The macroblock left just before was skipped (with skipWord its P
  // vector word): with a step right it is the left neighbour, whose caches
  // a skipped macroblock finds as it would write them.
  bool lastSkipped = false;
  uint32_t skipWord = 0;
  for (;;) {
    const int32_t presence = LoopEnterClaimCabacInline(s, stepRight);
    if (presence < 0) return CabacLoopLeave(s, ~s.addr);
    const uint32_t available = uint32_t(presence) & 0xF;
    if ((s.leftState & kStateNone) != 0) {
      // A row (or the slice) starts: nothing on the left.
      std::memset(s.leftNnz, kCabacLoopNotAvailable, 4);
      std::memset(s.leftNnzCb, kCabacLoopNotAvailable, 2);
      std::memset(s.leftNnzCr, kCabacLoopNotAvailable, 2);
      std::memset(front.scratch + kD2ScratchLeftMvd, 0, kCabacLoopLeftMvdBytes);
    }
    front.qpDeltaTracker = uint8_t((front.qpDeltaTracker >> 1) | 2);
    if (kKind != kKindI && CabacSkipFlag(s, kKind)) {
      // What the next macroblocks' contexts read of a skipped one: its
      // state word, no coefficients and no mvd. Nothing of the record.
      const bool leftSkipped = lastSkipped && (presence & kEnterSteppedRight) != 0;
      if (!leftSkipped) std::memset(s.leftMvd, 0, kCabacLoopLeftMvdBytes);
      std::memset(s.topMvd, 0, kCabacLoopTopMvdBytes);
      if (kKind == kKindP) {
        skipWord = SkipPredictP(s, available, leftSkipped, skipWord);
        LoopLeaveSkippedCabac(s, leftSkipped);
      } else {
        // Direct prediction reads of the record no more than these.
        mb.kind = kMbBSkip;
        mb.directMask = 0xF;
        mb.available = available;
        PredictBDirectMacroblock(s, mb);
        LoopLeaveSkippedCabac(s, leftSkipped);
      }
      lastSkipped = true;
    } else {
      lastSkipped = false;
      s.leftLumaCbp = CabacLeftLumaCbp(s.leftState, 1, s.leftState, 3);
      ClearMacroblockSyntax(mb);
      mb.available = available;
      mb.intraAvailable = LoopIntraAvailable(s, available);
      if (!CabacLoopMacroblock(s, mb)) return CabacLoopLeave(s, ~s.addr);
      KeepCabacMvdCaches(s, mb);
      LoopLeaveMacroblock(s, mb);
    }
    const int32_t next = nextMb[s.addr];
    const int32_t end = next > s.addr ? next : s.picSizeInMbs;
    if (CabacTerminate(s) != 0) return CabacLoopLeave(s, end);
    if (CabacOverrun(s)) return CabacLoopLeave(s, ~end);
    // A slice that reaches the end of the picture needs no final flag of 1.
    if (next >= s.picSizeInMbs || next <= s.addr) return CabacLoopLeave(s, end);
    stepRight = next == s.addr + 1;
    s.addr = next;
  }
}

}  // namespace

void CabacClearMacroblockSyntax(SingleMacroblock& mb) { ClearMacroblockSyntax(mb); }
int32_t CabacFinish(SingleSlice& s, int32_t result) { return CabacLoopLeave(s, result); }

int32_t DecodeCabacISlice(D2IduroriSingleUnit* unit) { return CabacLoopDecodeSlice<kKindI>(unit); }
int32_t DecodeCabacPSlice(D2IduroriSingleUnit* unit) { return CabacLoopDecodeSlice<kKindP>(unit); }
int32_t DecodeCabacBSpatialSlice(D2IduroriSingleUnit* unit) { return CabacLoopDecodeSlice<kKindBSpatial>(unit); }
int32_t DecodeCabacBTemporalSlice(D2IduroriSingleUnit* unit) { return CabacLoopDecodeSlice<kKindBTemporal>(unit); }

int32_t EntryCabacI(D2IduroriSingleUnit* unit) { return unit->front.result = DecodeCabacISlice(unit); }
int32_t EntryCabacP(D2IduroriSingleUnit* unit) { return unit->front.result = DecodeCabacPSlice(unit); }
int32_t EntryCabacBSpatial(D2IduroriSingleUnit* unit) { return unit->front.result = DecodeCabacBSpatialSlice(unit); }
int32_t EntryCabacBTemporal(D2IduroriSingleUnit* unit) {
  return unit->front.result = DecodeCabacBTemporalSlice(unit);
}

}  // namespace H2SINGLE::KERNEL_NS
