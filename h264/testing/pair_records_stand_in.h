#pragma once
// A stand-in reconstruction kernel for frames coded in macroblock pairs:
// the pair records are reconstructed by the frame kernels one macroblock
// at a time, each placed as its pair puts it (a field macroblock as a
// macroblock of the field picture of its parity, with that field's weights
// and twice the references), so that the parse kernels of pairs can be held
// to reference pictures on their own.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "h264/kernels/front/front_kernels.h"
#include "h264/testing/kernel_tables_scope.h"

namespace h264_testing {

inline bool PairParseKernelsExist() {
  for (int32_t record = 8; record <= 15; ++record) {
    if (D2IduroriChooseFrontKernel(record) == nullptr) return false;
  }
  return true;
}

// The frame reconstruction kernel the stand-in runs per macroblock.
inline std::atomic<D2IduroriBackKernel> sPairFrameBack{nullptr};

inline constexpr int32_t kFieldPictureBit = 1 << 5;
inline constexpr int32_t kBottomFieldBit = 1 << 6;

// Reconstructs the pair records in the ring, one frame-kernel call per
// record: the call sees the macroblock's view as its picture, its place in
// that view as the only address, the view's weights and the references of
// its kind. Only for split tasks that run one after the other (mode 2):
// the unit's own members stand in for the call.
inline int32_t PairRecordsByFrameKernel(D2IduroriBackUnit* unit) {
  const D2IduroriBackKernel frame = sPairFrameBack.load();
  const int32_t width = unit->widthInMbs;
  const int32_t* pairMap = unit->nextMbMap;
  const int32_t sliceMode = unit->sliceMode;
  const int32_t references = unit->numRefIdxL0;
  const H2WeightedPredVars frameWeights = unit->weightedPred[0];
  // Every address leads to the end: one record per call.
  std::vector<int32_t> once(size_t(unit->picSizeInMbs) + 1, unit->picSizeInMbs);
  int32_t addr = unit->progressPos;
  int32_t result = addr;
  for (;;) {
    D2IduroriRing& ring = unit->mbRing;
    if (std::atomic_ref<int32_t>(ring.writePos).load(std::memory_order_acquire) == ring.readPos) {
      unit->starved = 1;
      break;
    }
    const auto* record = reinterpret_cast<const D2IduroriMBInfo*>(ring.storage + int64_t(ring.readPos) * ring.unitSize);
    const int32_t field = (record->mbFlags & H2FRONT::kRecordField) != 0 ? 1 : 0;
    const int32_t bottom = addr & 1, pair = addr >> 1;
    const int32_t view = field != 0 ? 1 + bottom : 0;
    const int32_t row = field != 0 ? pair / width : 2 * (pair / width) + bottom;
    unit->sliceMode = (sliceMode & ~(kFieldPictureBit | kBottomFieldBit)) | (view != 0 ? kFieldPictureBit : 0) |
                      (view == 2 ? kBottomFieldBit : 0);
    unit->progressPos = row * width + pair % width;
    unit->nextMbMap = once.data();
    unit->weightedPred[0] = unit->weightedPred[view];
    unit->numRefIdxL0 = references << field;
    // The tables changed: the kernel's plans of the last ones go.
    unit->weightPlansMade = 0;
    frame(unit);
    unit->sliceMode = sliceMode;
    unit->nextMbMap = pairMap;
    unit->weightedPred[0] = frameWeights;
    unit->numRefIdxL0 = references;
    unit->weightPlansMade = 0;
    const int32_t next = pairMap[addr];
    const int32_t end = std::atomic_ref<int32_t>(unit->parseEndPos).load(std::memory_order_acquire);
    if (next <= addr) {
      result = std::max(end, unit->picSizeInMbs);
      break;
    }
    result = addr = next;
    if (next >= end) break;
  }
  unit->progressPos = result;
  unit->result = result;
  return result;
}

// Puts PairRecordsByFrameKernel into the reconstruction records of pairs
// for the scope.
class CPairStandInScope {
 public:
  CPairStandInScope() {
    sPairFrameBack = D2IduroriChooseBackKernel(2);
    for (int32_t record = 8; record <= 15; ++record) {
      H2BackKernelTable[record].builds[kBuildAvx2] = H2BackKernelTable[record].builds[kBuildSse] =
          PairRecordsByFrameKernel;
    }
  }
  bool Installed() const { return sPairFrameBack.load() != nullptr; }

 private:
  CKernelTablesScope tables_;
};

}  // namespace h264_testing
