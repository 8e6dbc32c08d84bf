// The loop-filter kernel under the kernel checker: each build against the
// plain reference on random pictures (frames with field macroblocks, top and
// bottom fields; 1-9 macroblocks wide, 1-6 or 15-24 high; random slice
// tables with idc 0, 1 and 2 and filter offsets; SP/SI slices; undecoded
// macroblocks; skip levels 0-4; a macroblock end below the picture size now
// and then). Outputs: the
// three frame planes with guard bytes around every row (a field touches only
// its own rows) and the strength counts the run added.
#include "tests/kernels/h264_deblock_check.h"

#include <memory>

#include "base/system/cpu_features.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/testing/deblock_fixture.h"

namespace kernel_check {
namespace {

class CDeblockAdapter : public CKernelAdapter {
 public:
  const char* Unit() const override { return "H2_DEBLOCK"; }
  const char* Name() const override { return "DeblockEntry"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &D2IduroriUnitPreference(kD2DeblockUnit); }
  int32_t DispatchedBuild() const override {
    // The build the loop-filter task's dispatch calls.
    return KernelBuildOf(H2DeblockKernelTable[0], D2IduroriChooseDeblockKernel());
  }

  // width: macroblock columns 1..9 (cycled); variant: 0 frame, 1 field,
  // 2 frame with a random skip level, 3 anything.
  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const bool bench = variant == kBenchVariant;
    const int32_t columns = bench ? 120 : 1 + (width - 1) % 9;
    int32_t structure = 3;
    if (variant == 1 || (variant == 3 && rng.Below(2))) structure = 1 + rng.Below(2);
    int32_t rows = bench ? 68 : 1 + rng.Below(6);
    // Now and then a taller picture: more macroblocks than the kernel
    // counts strengths for in its vector lanes between two flushes.
    if (!bench && rng.Below(8) == 0) rows = 15 + rng.Below(10);
    if (structure != 3) rows = 2 * ((rows + 1) / 2);
    fixture_ = std::make_unique<CDeblockFixture>(columns, rows, structure);
    if (!bench) fixture_->Randomize(rng.Next());
    if (bench) {
      // A P picture of one slice, every macroblock decoded.
      fixture_->SetSlice(0, 0, 0);
      fixture_->SetIdentities(0, {7, 9});
      for (int32_t y = 0; y < fixture_->heightInMbs(); ++y) {
        for (int32_t x = 0; x < columns; ++x) {
          fixture_->SetMb(x, y, 0, 28 + rng.Below(8), rng.Below(8) == 0,
                          uint16_t(rng.Below(3) == 0 ? rng.Next() : 0));
        }
      }
    }
    int32_t skip = 0;
    if (variant >= 2) skip = rng.Below(3) == 0 ? 0 : rng.Below(5);
    fixture_->unit().filterSkipLevel = skip;

    const int32_t misalign = rng.Below(64);
    planes_[0].Reset(16 * rows, 16 * columns, 16 * columns + rng.Below(48), misalign);
    planes_[1].Reset(8 * rows, 8 * columns, 8 * columns + rng.Below(48), misalign);
    planes_[2].Reset(8 * rows, 8 * columns, planes_[1].stride(), rng.Below(64));
    for (CGuardedRows& plane : planes_) {
      CDeblockFixture::FillSamples(plane.Row(0), plane.stride(), plane.width(), plane.rows(),
                                   rng.Next());
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override {
    return {&planes_[0], &planes_[1], &planes_[2]};
  }

  void PrepareOutputs(CKernelOutput* out) override { out->buffers.assign(planes_, planes_ + 3); }

  void Run(int32_t build, CKernelOutput* out) override {
    CDeblockPlanes planes;
    planes.luma = out->buffers[0].Row(0);
    planes.lumaPitch = out->buffers[0].stride();
    planes.cb = out->buffers[1].Row(0);
    planes.cr = out->buffers[2].Row(0);
    planes.chromaPitch = out->buffers[1].stride();
    fixture_->SetPlanes(planes);
    const int32_t slot = build < 0 ? -1 : DispatchedBuild();
    if (build >= 0 && slot < 0) {
      out->values.push_back(-2);  // no build to run: the dispatch check reports it
      return;
    }
    for (int32_t count : fixture_->Run(slot)) out->values.push_back(count);
  }

 private:
  std::unique_ptr<CDeblockFixture> fixture_;
  CGuardedRows planes_[3];
};

// The strength derivation alone, each build against the reference's
// strengths, on pictures like the filter's and on pictures where the
// motion test decides: no intra macroblocks, no coded blocks, no SP or SI
// slices and skip level 0, so that every segment inside a decoded
// macroblock comes down to references and vectors (the fixture's vectors
// differ by 0..5 in each component, where the limits lie, or by wrapping
// amounts, and in bands of even motion; field macroblocks halve the
// vertical limit).
class CStrengthAdapter : public CKernelAdapter {
 public:
  const char* Unit() const override { return "H2_DEBLOCK"; }
  const char* Name() const override { return "DeriveStrengths"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &D2IduroriUnitPreference(kD2DeblockUnit); }
  int32_t DispatchedBuild() const override {
    return KernelBuildOf(H2DeblockKernelTable[0], D2IduroriChooseDeblockKernel());
  }

  // width: macroblock columns 1..9 (cycled); variant: 0 frame, 1 field,
  // 2 motion only (frame or field), 3 anything with a random skip level.
  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const bool bench = variant == kBenchVariant;
    const int32_t columns = bench ? 120 : 1 + (width - 1) % 9;
    int32_t structure = 3;
    if (variant == 1 || (variant >= 2 && rng.Below(2))) structure = 1 + rng.Below(2);
    int32_t rows = bench ? 68 : 1 + rng.Below(6);
    if (structure != 3) rows = 2 * ((rows + 1) / 2);
    fixture_ = std::make_unique<CDeblockFixture>(columns, rows, structure);
    fixture_->Randomize(rng.Next());
    D2IduroriDeblockUnit& unit = fixture_->unit();
    if (bench || variant == 2) {
      for (int32_t n = 0; n < unit.sliceCount; ++n) {
        const int32_t type = unit.slices[n].sliceInfo & 7;
        if (type > 1) unit.slices[n].sliceInfo = uint16_t((unit.slices[n].sliceInfo & ~7) | (type & 1));
      }
      for (int32_t y = 0; y < fixture_->heightInMbs(); ++y) {
        for (int32_t x = 0; x < columns; ++x) {
          D2IduroriMacroblock& mb = fixture_->Mb(x, y);
          mb.qpAndField &= 0x7F;
          mb.deblockFlags = 0;
        }
      }
      // Areas that move in one piece, where every block around a
      // macroblock is alike but for now and then one.
      if (variant == 2) fixture_->AddBands(rng.Next(), 4);
    }
    if (bench) unit.maxMbEnd = columns * fixture_->heightInMbs();
    unit.filterSkipLevel = variant == 3 ? rng.Below(5) : 0;
    // The planes stay unread: the derivation reads motion only.
    fixture_->SetPlanes(CDeblockPlanes{});
    const int32_t end = unit.maxMbEnd > 0 ? unit.maxMbEnd : 1;
    strengths_.Reset(1, 32 * end, 32 * end, rng.Below(64));
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {}; }

  void PrepareOutputs(CKernelOutput* out) override { out->buffers.assign(1, strengths_); }

  void Run(int32_t build, CKernelOutput* out) override {
    uint8_t* strengths = out->buffers[0].Row(0);
    if (build < 0) {
      H2DeblockReferenceStrengths(H2DeblockPictureOfUnit(fixture_->unit()), strengths);
      out->values.push_back(fixture_->unit().maxMbEnd);
      return;
    }
    const int32_t slot = DispatchedBuild();
    if (slot == kBuildAvx2) {
      out->values.push_back(H2DEBLOCK::build2::DeriveStrengths(&fixture_->unit(), strengths));
    } else if (slot == kBuildSse) {
      out->values.push_back(H2DEBLOCK::build3::DeriveStrengths(&fixture_->unit(), strengths));
    } else {
      out->values.push_back(-2);  // no build to run: the dispatch check reports it
    }
  }

 private:
  std::unique_ptr<CDeblockFixture> fixture_;
  CGuardedRows strengths_;
};

// The filter of frames coded in macroblock pairs, each build's vector walk
// against the same walk filtering one sample line at a time, on random
// pair pictures: variant 0 pairs of either kind (both macroblocks of a
// pair alike, as streams have them), 1 field pairs only, 2 any kind per
// macroblock, 3 pairs of either kind with a random skip level. Every
// mixed edge appears: left edges between pairs of two kinds, frame
// macroblocks under field pairs, field macroblocks under frame pairs.
// Half the pictures but those of field pairs only have bands of even
// motion and many inter macroblocks without coefficients.
// Outputs: the three frame planes with guard bytes around every row, the
// strength counts the run added and the walk's return value.
class CPairDeblockAdapter : public CKernelAdapter {
 public:
  const char* Unit() const override { return "H2_DEBLOCK"; }
  const char* Name() const override { return "DeblockMbaffPicture"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &D2IduroriUnitPreference(kD2DeblockUnit); }
  int32_t DispatchedBuild() const override {
    return KernelBuildOf(H2DeblockKernelTable[0], D2IduroriChooseDeblockKernel());
  }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const bool bench = variant == kBenchVariant;
    const int32_t columns = bench ? 120 : 1 + (width - 1) % 9;
    int32_t rows = bench ? 68 : 2 * (1 + rng.Below(4));
    // Now and then a taller picture, as for the frame walk.
    if (!bench && rng.Below(8) == 0) rows = 2 * (8 + rng.Below(5));
    fixture_ = std::make_unique<CDeblockFixture>(columns, rows, 3);
    D2IduroriDeblockUnit& unit = fixture_->unit();
    unit.pictureStructure |= kH2MbaffPictureBit;
    fixture_->Randomize(rng.Next());
    if (bench) unit.maxMbEnd = columns * rows;
    if (variant != 2) {
      for (int32_t pair = 0; pair < rows / 2; ++pair) {
        for (int32_t x = 0; x < columns; ++x) {
          const bool field = variant == 1 || rng.Below(2) == 1;
          for (int32_t b = 0; b < 2; ++b) {
            D2IduroriMacroblock& mb = fixture_->Mb(x, 2 * pair + b);
            mb.qpAndField = uint8_t((mb.qpAndField & ~0x40) | (field ? 0x40 : 0));
          }
        }
      }
    }
    unit.filterSkipLevel = variant == 3 ? rng.Below(4) : 0;
    if (!bench && variant != 1 && rng.Below(2) == 0) {
      // Areas that move in one piece, with pairs of inter macroblocks
      // without coefficients: the walk finds nothing to filter there
      // before it derives the strengths.
      fixture_->AddBands(rng.Next(), 4);
      for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
          D2IduroriMacroblock& mb = fixture_->Mb(x, y);
          if (rng.Below(2) == 0) {
            mb.qpAndField &= 0x7F;
            mb.deblockFlags = 0;
          }
        }
      }
    }

    const int32_t misalign = rng.Below(64);
    planes_[0].Reset(16 * rows, 16 * columns, 16 * columns + rng.Below(48), misalign);
    planes_[1].Reset(8 * rows, 8 * columns, 8 * columns + rng.Below(48), misalign);
    planes_[2].Reset(8 * rows, 8 * columns, planes_[1].stride(), rng.Below(64));
    for (CGuardedRows& plane : planes_) {
      CDeblockFixture::FillSamples(plane.Row(0), plane.stride(), plane.width(), plane.rows(), rng.Next());
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&planes_[0], &planes_[1], &planes_[2]}; }

  void PrepareOutputs(CKernelOutput* out) override { out->buffers.assign(planes_, planes_ + 3); }

  void Run(int32_t build, CKernelOutput* out) override {
    CDeblockPlanes planes;
    planes.luma = out->buffers[0].Row(0);
    planes.lumaPitch = out->buffers[0].stride();
    planes.cb = out->buffers[1].Row(0);
    planes.cr = out->buffers[2].Row(0);
    planes.chromaPitch = out->buffers[1].stride();
    fixture_->SetPlanes(planes);
    D2IduroriDeblockUnit& unit = fixture_->unit();
    int32_t before[5];
    for (int32_t s = 0; s < 5; ++s) before[s] = unit.stats.filterStrengthCounts[s];
    int32_t end = -2;  // no build to run: the dispatch check reports it
    if (build < 0) {
      end = H2DEBLOCK::build3::DeblockMbaffPictureScalar(&unit);
    } else {
      const int32_t slot = DispatchedBuild();
      if (slot == kBuildAvx2) end = H2DEBLOCK::build2::DeblockMbaffPicture(&unit);
      if (slot == kBuildSse) end = H2DEBLOCK::build3::DeblockMbaffPicture(&unit);
    }
    out->values.push_back(end);
    for (int32_t s = 0; s < 5; ++s) out->values.push_back(unit.stats.filterStrengthCounts[s] - before[s]);
  }

 private:
  std::unique_ptr<CDeblockFixture> fixture_;
  CGuardedRows planes_[3];
};

}  // namespace

void AddH264DeblockKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  adapters->push_back(std::make_unique<CDeblockAdapter>());
  adapters->push_back(std::make_unique<CStrengthAdapter>());
  adapters->push_back(std::make_unique<CPairDeblockAdapter>());
}

}  // namespace kernel_check
