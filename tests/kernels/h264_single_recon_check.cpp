// The reconstruction pieces of the single-pass kernels under the kernel
// checker, each build against the plain models of the standard
// (h264/reference/single_recon_reference.h). Residual stage: random levels and
// patterns (4x4, 8x8, Intra16x16 DC, chroma DC and AC) with flat, random
// and large scaling weights at random QPs; the record after the stage is
// the output. Intra prediction: one block of each kind (4x4, 8x8, 16x16,
// chroma) in a small guarded plane, every mode into its own output, random
// neighbour availability, random residuals; variant 3 uses samples of 0
// and 255 only.
#include "tests/kernels/h264_single_recon_check.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/system/cpu_features.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/reference/residual_layout.h"
#include "h264/reference/single_recon_reference.h"
#include "h264/testing/single_recon_fixture.h"

namespace kernel_check {
namespace {

enum ReconPiece : int32_t { kResidual = 0, kIntra4x4, kIntra8x8, kIntra16x16, kIntraChroma };

class CSingleReconAdapter : public CKernelAdapter {
 public:
  explicit CSingleReconAdapter(int32_t piece) : piece_(piece) {
    const char* names[] = {"ResidualStage", "PredictIntra4x4", "PredictIntra8x8",
                           "PredictIntra16x16", "PredictIntraChroma"};
    name_ = names[piece];
  }

  const char* Unit() const override { return "H2_SINGLE"; }
  const char* Name() const override { return name_.c_str(); }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &D2IduroriUnitPreference(kD2SingleUnit); }
  int32_t DispatchedBuild() const override {
    // The build the single-pass task's dispatch calls for the CAVLC I record.
    return KernelBuildOf(H2SingleKernelTable[0], D2IduroriChooseSingleKernel(0));
  }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    if (piece_ == kResidual) {
      MakeResidualInputs(rng, variant);
    } else {
      MakeIntraInputs(rng, width, variant);
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&input_}; }

  void PrepareOutputs(CKernelOutput* out) override {
    const int32_t outputs = piece_ == kResidual ? 1 : Modes();
    out->buffers.assign(size_t(outputs), input_);
  }

  void Run(int32_t build, CKernelOutput* out) override {
    if (build >= 0) {
      build = DispatchedBuild();
      if (build < 0) {
        out->values.push_back(-2);  // no build to run: the dispatch check reports it
        return;
      }
    }
    if (piece_ == kResidual) {
      auto* record = reinterpret_cast<D2IduroriResiduals*>(out->buffers[0].Row(0));
      if (build < 0) {
        H2ResidualStageReference(record, lists_, qp_, pattern_, intra_);
      } else {
        ReconBuild(build).residualStage(record, store_->scales(), qp_, pattern_, intra_);
      }
      return;
    }
    for (int32_t mode = 0; mode < Modes(); ++mode) {
      CGuardedRows& plane = out->buffers[size_t(mode)];
      uint8_t* dst = plane.Row(1) + 1;
      const int16_t* res = residualOn_ ? residual_ : nullptr;
      if (build < 0) {
        RunReference(mode, res, dst, plane.stride());
        continue;
      }
      const CReconBuild kernels = ReconBuild(build);
      const uint32_t byte = uint32_t(mode) | missing_;
      const D2IduroriConstants* constants = &D2IduroriSharedConstants();
      switch (piece_) {
        case kIntra4x4:
          kernels.intra4x4(dst, plane.stride(), byte, res, constants);
          break;
        case kIntra8x8:
          kernels.intra8x8(dst, plane.stride(), byte, res, constants);
          break;
        case kIntra16x16:
          kernels.intra16x16(dst, plane.stride(), mode, missing_, residual_);
          break;
        default:
          kernels.intraChroma(dst, plane.stride(), byte, res);
          break;
      }
    }
  }

 private:
  int32_t Size() const { return piece_ == kIntra4x4 ? 4 : (piece_ == kIntra16x16 ? 16 : 8); }
  int32_t Modes() const { return piece_ == kIntra4x4 || piece_ == kIntra8x8 ? 9 : 4; }

  void MakeResidualInputs(CCheckRandom& rng, int32_t variant) {
    const int32_t kind =
        variant == kBenchVariant ? 0 : variant;  // 0 flat, 1 random, 2 sixty, 3 255
    for (auto& list : lists_.lists4x4) {
      for (uint8_t& w : list)
        w = kind == 0 ? 16 : (kind == 1 ? uint8_t(1 + rng.Below(255)) : (kind == 2 ? 60 : 255));
    }
    for (auto& list : lists_.lists8x8) {
      for (uint8_t& w : list)
        w = kind == 0 ? 16 : (kind == 1 ? uint8_t(1 + rng.Below(255)) : (kind == 2 ? 60 : 255));
    }
    store_ = std::make_unique<CReconScaleStore>(lists_);
    intra_ = rng.Below(2) != 0;
    const bool transform8x8 = rng.Below(3) == 0;
    pattern_ = uint32_t(rng.Below(16)) | uint32_t(rng.Below(3)) << 4;
    if (transform8x8) {
      pattern_ |= H2SINGLE::kReconTransform8x8;
    } else if (intra_ && rng.Below(3) == 0) {
      pattern_ = (pattern_ & ~H2SINGLE::kReconLumaMask) | (rng.Below(2) ? 15u : 0u) |
                 H2SINGLE::kReconIntra16x16;
    }
    // The 8x8 butterflies work on 16 bits: one level per block and QPY up
    // to 29 keep every weight inside them, and with flat weights any QPY
    // does (every dequantisation shift is then reached); 4x4 takes any QP.
    qp_[0] = transform8x8 && kind != 0 ? rng.Below(30) : rng.Below(52);
    qp_[1] = rng.Below(40);
    qp_[2] = rng.Below(40);
    D2IduroriResiduals levels{};
    const int32_t range = kind == 0 ? 60 : 3;
    auto level = [&]() { return int16_t(rng.Below(2 * range + 1) - range); };
    for (int32_t b = 0; b < 4; ++b) {
      if (!(pattern_ & (1u << b))) continue;
      if (transform8x8) {
        levels.coeffs[64 * b + rng.Below(64)] = int16_t(rng.Below(3) - 1);
        continue;
      }
      for (int32_t i = 0; i < 64; ++i) {
        levels.coeffs[64 * b + i] =
            (pattern_ & H2SINGLE::kReconIntra16x16) && i % 32 < 2 ? 0 : level();  // DC positions
      }
    }
    // Now and then DC levels of any 16-bit value: their scaled sums leave
    // 32 bits, the path the DC transforms take apart.
    const bool extremeDc = variant != kBenchVariant && rng.Below(4) == 0;
    auto dcLevel = [&]() { return extremeDc ? int16_t(rng.Next()) : level(); };
    if (extremeDc && rng.Below(2) == 0) {
      // The largest chroma factors, which chroma sums of such levels need.
      qp_[1] = 36 + rng.Below(4);
      qp_[2] = 36 + rng.Below(4);
    }
    for (int16_t& v : levels.lumaDc) v = (pattern_ & H2SINGLE::kReconIntra16x16) ? dcLevel() : 0;
    for (int16_t& v : levels.chromaDc) v = (pattern_ & H2SINGLE::kReconChromaMask) ? dcLevel() : 0;
    for (auto& component : levels.chromaAc) {
      for (int32_t i = 0; i < 64; ++i) {
        component[i] = (pattern_ & H2SINGLE::kReconChromaAc) && i % 32 >= 2 ? level() : 0;
      }
    }
    input_.Reset(1, int32_t(sizeof(levels)), int32_t(sizeof(levels)) + CGuardedRows::kGuardBytes,
                 rng.Below(4) * 16);
    std::memcpy(input_.Row(0), &levels, sizeof(levels));
  }

  void MakeIntraInputs(CCheckRandom& rng, int32_t width, int32_t variant) {
    const int32_t size = Size();
    // Row 0 the line above, column 0 the column left; room for the 2 x size
    // samples above and right, and a width the checker varies.
    const int32_t columns = 1 + 2 * size + width % 8;
    input_.Reset(size + 1, columns, columns + CGuardedRows::kGuardBytes + rng.Below(16),
                 rng.Below(64));
    for (int32_t r = 0; r <= size; ++r) {
      uint8_t* row = input_.Row(r);
      for (int32_t i = 0; i < columns; ++i)
        row[i] = variant == 3 ? (rng.Below(2) ? 255 : 0) : uint8_t(rng.Next());
    }
    const uint32_t availability = variant == kBenchVariant ? 15u : uint32_t(rng.Below(16));
    missing_ = 0;
    if (!(availability & 1)) missing_ |= H2SINGLE::kIntraLeftMissing;
    if (!(availability & 2)) missing_ |= H2SINGLE::kIntraAboveMissing;
    if ((availability & 6) != 6) missing_ |= H2SINGLE::kIntraAboveRightMissing;
    if (!(availability & 8)) missing_ |= H2SINGLE::kIntraAboveLeftMissing;
    // 16x16 and chroma blocks: now and then one half of the left column.
    const bool spansHalves = piece_ == kIntra16x16 || piece_ == kIntraChroma;
    if (spansHalves && (availability & 1) && variant != kBenchVariant && rng.Below(3) == 0) {
      missing_ |= rng.Below(2) ? H2SINGLE::kIntraLeftUpperMissing : H2SINGLE::kIntraLeftLowerMissing;
    }
    // The intra 16x16 residual always applies; the others only now and then.
    residualOn_ = piece_ == kIntra16x16 || rng.Below(2) != 0;
    for (int16_t& r : residual_) r = int16_t(rng.Below(601) - 300);
  }

  void RunReference(int32_t mode, const int16_t* res, uint8_t* dst, int32_t pitch) {
    const int32_t size = Size();
    H2IntraNeighbours n{};
    n.leftAvailable = !(missing_ & H2SINGLE::kIntraLeftMissing);
    n.aboveAvailable = !(missing_ & H2SINGLE::kIntraAboveMissing);
    n.aboveRightAvailable = !(missing_ & H2SINGLE::kIntraAboveRightMissing);
    n.cornerAvailable = !(missing_ & H2SINGLE::kIntraAboveLeftMissing);
    n.leftUpperMissing = (missing_ & H2SINGLE::kIntraLeftUpperMissing) != 0;
    n.leftLowerMissing = (missing_ & H2SINGLE::kIntraLeftLowerMissing) != 0;
    for (int32_t i = 0; i < 2 * size && i < 32; ++i) n.above[i] = dst[-pitch + i];
    for (int32_t i = 0; i < size; ++i) n.left[i] = dst[i * pitch - 1];
    n.corner = dst[-pitch - 1];
    uint8_t model[256];
    switch (piece_) {
      case kIntra4x4:
        H2Intra4x4Reference(mode, n, model);
        break;
      case kIntra8x8:
        H2Intra8x8Reference(mode, n, model);
        break;
      case kIntra16x16:
        H2Intra16x16Reference(mode, n, model);
        break;
      default:
        H2IntraChromaReference(mode, n, model);
        break;
    }
    for (int32_t y = 0; y < size; ++y) {
      for (int32_t x = 0; x < size; ++x) {
        // 4x4, 8x8 and chroma: rows of 8 entries; 16x16: four quadrants.
        const int32_t at = piece_ == kIntra16x16 ? H2LumaResidualEntry(x, y) : 8 * y + x;
        const int32_t v = model[size * y + x] + (res ? res[at] : 0);
        dst[y * pitch + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }

  int32_t piece_;
  std::string name_;
  CGuardedRows input_;
  // Residual stage.
  H2ReconScalingLists lists_{};
  std::unique_ptr<CReconScaleStore> store_;
  int32_t qp_[3] = {};
  uint32_t pattern_ = 0;
  bool intra_ = false;
  // Intra prediction.
  uint32_t missing_ = 0;
  bool residualOn_ = false;
  int16_t residual_[256] = {};
};

}  // namespace

void AddH264SingleReconKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  for (int32_t piece = kResidual; piece <= kIntraChroma; ++piece) {
    adapters->push_back(std::make_unique<CSingleReconAdapter>(piece));
  }
}

}  // namespace kernel_check
