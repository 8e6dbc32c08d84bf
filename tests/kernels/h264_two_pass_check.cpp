// The inter reconstruction of the two-pass path under the kernel checker:
// the prediction operations of a P macroblock built by the dispatched parse
// build, run through the interpolation kernels, merged and combined with
// the residual by the dispatched reconstruction build, against the plain
// interpolation model with the reference coordinates clamped into the
// picture (h264/testing/p_inter_case.h: random partitions, references and
// vectors, frames and fields, pictures one macroblock tall). The output is
// the macroblock's samples, luma, Cb and Cr rows packed.
#include "tests/kernels/h264_two_pass_check.h"

#include <cstring>
#include <memory>
#include <random>

#include "base/system/cpu_features.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/testing/p_inter_case.h"

namespace kernel_check {
namespace {

class CPInterAdapter : public CKernelAdapter {
 public:
  CPInterAdapter() : unit_(nullptr) { FillInterpolationEntries(&unit_.back); }

  const char* Unit() const override { return "H2_BACK"; }
  const char* Name() const override { return "ReconstructInterRecord"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &D2IduroriUnitPreference(kD2BackUnit); }
  int32_t DispatchedBuild() const override {
    // The build the reconstruction task's dispatch calls for P slices.
    return KernelBuildOf(H2BackKernelTable[1], D2IduroriChooseBackKernel(1));
  }

  // width and variant only vary the seed.
  void MakeInputs(CCheckRandom& rng, int32_t, int32_t) override {
    std::mt19937 generator(rng.Next());
    case_.Make(generator);
    const int32_t bytes = int32_t(case_.Parts().size() * sizeof(H2SINGLE::SinglePartition));
    parts_.Reset(1, bytes, 0, rng.Below(64));
    std::memcpy(parts_.Row(0), case_.Parts().data(), size_t(bytes));
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&parts_}; }

  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(1);
    out->buffers[0].Reset(3, 256, 0, 0);
  }

  void Run(int32_t build, CKernelOutput* out) override {
    CPInterCase::Samples samples;
    std::memset(&samples, 0, sizeof(samples));
    if (build < 0) {
      case_.Expected(&samples);
    } else {
      const int32_t back = DispatchedBuild();
      const int32_t front = KernelBuildOf(H2FrontKernelTable[1], D2IduroriChooseFrontKernel(1));
      if (back < 0 || front < 0) {
        out->values.push_back(-2);  // no build to run: the dispatch check reports it
        return;
      }
      out->values.push_back(case_.Run(front, back, unit_.back, &samples) ? 0 : -1);
    }
    if (build < 0) out->values.push_back(0);
    for (int32_t p = 0; p < 3; ++p) std::memcpy(out->buffers[0].Row(p), samples.planes[p], 256);
  }

 private:
  D2IduroriSingleUnit unit_;
  CPInterCase case_;
  CGuardedRows parts_;
};

// The averaged and weighted blocks of B and weighted P macroblocks: the
// operations of both lists built by the dispatched B parse build, combined
// by the dispatched B reconstruction build, against the weighted sample
// prediction of the standard (h264/testing/p_inter_case.h).
class CWeightedAdapter : public CKernelAdapter {
 public:
  CWeightedAdapter() : unit_(nullptr) { FillInterpolationEntries(&unit_.back); }

  const char* Unit() const override { return "H2_BACK"; }
  const char* Name() const override { return "ReconstructInterRecord/weighted"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &D2IduroriUnitPreference(kD2BackUnit); }
  int32_t DispatchedBuild() const override {
    // The build the reconstruction task's dispatch calls for CABAC B slices.
    return KernelBuildOf(H2BackKernelTable[6], D2IduroriChooseBackKernel(6));
  }

  // width and variant only vary the seed.
  void MakeInputs(CCheckRandom& rng, int32_t, int32_t) override {
    const uint32_t seed = rng.Next();
    std::mt19937 generator(seed);
    case_.Make(generator);
    seed_.Reset(1, int32_t(sizeof(seed)), 0, rng.Below(64));
    std::memcpy(seed_.Row(0), &seed, sizeof(seed));
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&seed_}; }

  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(1);
    out->buffers[0].Reset(3, 256, 0, 0);
  }

  void Run(int32_t build, CKernelOutput* out) override {
    CPInterCase::Samples samples;
    std::memset(&samples, 0, sizeof(samples));
    if (build < 0) {
      case_.Expected(&samples);
      out->values.push_back(0);
    } else {
      const int32_t back = DispatchedBuild();
      const int32_t front = KernelBuildOf(H2FrontKernelTable[6], D2IduroriChooseFrontKernel(6));
      if (back < 0 || front < 0) {
        out->values.push_back(-2);  // no build to run: the dispatch check reports it
        return;
      }
      out->values.push_back(case_.Run(front, back, unit_.back, &samples) ? 0 : -1);
    }
    for (int32_t p = 0; p < 3; ++p) std::memcpy(out->buffers[0].Row(p), samples.planes[p], 256);
  }

 private:
  D2IduroriSingleUnit unit_;
  CWeightedCase case_;
  CGuardedRows seed_;
};

}  // namespace

void AddH264TwoPassKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  adapters->push_back(std::make_unique<CPInterAdapter>());
  adapters->push_back(std::make_unique<CWeightedAdapter>());
}

}  // namespace kernel_check
