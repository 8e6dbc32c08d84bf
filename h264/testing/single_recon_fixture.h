/*
 * Prepares a real picture from a minimal slice, so the dequantization tables come from the
 * decoder's own Prepare, and gathers the reconstruction functions of each kernel build behind one
 * set of pointers. A caller builds the store, checks ok(), and only then reads scales() or
 * block(). Both read from the picture the store holds, so the store should outlive their use.
 */
#pragma once
// Helpers of the tests and the kernel checker of the single-pass
// reconstruction: a level-scale store built from given scaling lists the
// way the blitter builds a picture's (D2IduroriPicture from the PPS at
// picture start), and the reconstruction pieces of each kernel build.
#include <cstdint>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/blitter/blitter_base.h"
#include "h264/blitter/d2idurori_picture.h"
#include "h264/kernels/single/single_recon.h"
#include "h264/kernels/single/single_state.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/reference/single_recon_reference.h"
#include "h264/syntax/slice_header.h"

class CReconScaleStore {
 public:
  explicit CReconScaleStore(const H2ReconScalingLists& lists)
      : picture_(new D2IduroriPicture(CRecycledCountedObjectStorePtr())) {
    CCountedPtr<H2Slice> slice(new H2Slice());
    slice->sliceType = 2;
    slice->pps = new H2PictureParSet(0);
    slice->pps->transform_8x8_mode_flag = true;
    for (int32_t i = 0; i < 6; ++i) {
      slice->pps->scalingLists[i] = H2ScalingList(16);
      // Entries are copied index for index with no scan reordering, so the caller's lists must
      // already be in the order scalingLists uses.
      for (int32_t k = 0; k < 16; ++k)
        slice->pps->scalingLists[i].entries[k] = lists.lists4x4[i][k];
    }
    // Lists 6 and 7: the 8x8 intra and inter Y lists.
    for (int32_t i = 0; i < 2; ++i) {
      slice->pps->scalingLists[6 + i] = H2ScalingList(64);
      for (int32_t k = 0; k < 64; ++k)
        slice->pps->scalingLists[6 + i].entries[k] = lists.lists8x8[i][k];
    }
    H2RefPicLists refLists;
    // The && keeps Prepare from running when the picture has no tables; ok_ is then false, as it
    // is when Prepare returns nonzero.
    ok_ = picture_->HasTables() &&
          picture_->Prepare(CCountedPtr<H2Picture>(new H2Picture()), slice.Get(), refLists) == 0;
  }

  bool ok() const { return ok_; }
  const int16_t* scales() const { return picture_->block.dequantTables; }
  const D2IduroriPictureBlock* block() const { return &picture_->block; }

 private:
  CCountedPtr<D2IduroriPicture> picture_;
  bool ok_ = false;
};

// The reconstruction pieces of one kernel build.
struct CReconBuild {
  int32_t build;
  void (*residualStage)(D2IduroriResiduals*, const int16_t*, const int32_t*, uint32_t, bool);
  void (*intra4x4)(uint8_t*, int32_t, uint32_t, const int16_t*, const D2IduroriConstants*);
  void (*intra8x8)(uint8_t*, int32_t, uint32_t, const int16_t*, const D2IduroriConstants*);
  void (*intra16x16)(uint8_t*, int32_t, int32_t, uint32_t, const int16_t*);
  void (*intraChroma)(uint8_t*, int32_t, uint32_t, const int16_t*);
  void (*reconstructIntra)(H2SINGLE::SingleSlice&, H2SINGLE::SingleMacroblock&);
  void (*addInterResidual)(H2SINGLE::SingleSlice&, H2SINGLE::SingleMacroblock&);
};

// The number is pasted into the namespace name, so 2 gives build2::ResidualStage; it must be a
// literal, since a constant's name would be pasted unexpanded. Values are matched to fields by
// position, and intra4x4 and intra8x8 share a signature, so swapping them would still compile.
#define TARNIX_RECON_BUILD(number)                                                                \
  CReconBuild {                                                                                   \
    number, &H2SINGLE::build##number::ResidualStage, &H2SINGLE::build##number::PredictIntra4x4,   \
        &H2SINGLE::build##number::PredictIntra8x8, &H2SINGLE::build##number::PredictIntra16x16,   \
        &H2SINGLE::build##number::PredictIntraChroma, &H2SINGLE::build##number::ReconstructIntra, \
        &H2SINGLE::build##number::AddInterResidual                                                \
  }

// The builds this processor runs.
inline std::vector<CReconBuild> ReconRunnableBuilds() {
  std::vector<CReconBuild> builds;
  // The mask has one bit per build, at the build's own index. With neither bit set the list is
  // empty.
  if ((RunnableKernelBuilds() >> kBuildAvx2) & 1) builds.push_back(TARNIX_RECON_BUILD(2));
  if ((RunnableKernelBuilds() >> kBuildSse) & 1) builds.push_back(TARNIX_RECON_BUILD(3));
  return builds;
}

// Any value but kBuildAvx2 selects build 3, and the processor is not consulted, so the caller must
// know that the build can run.
inline CReconBuild ReconBuild(int32_t build) {
  return build == kBuildAvx2 ? TARNIX_RECON_BUILD(2) : TARNIX_RECON_BUILD(3);
}

#undef TARNIX_RECON_BUILD
