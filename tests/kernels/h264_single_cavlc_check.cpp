// The CAVLC residual parse of the single-pass kernels under the kernel
// checker: each build against the plain reference on macroblock residuals
// written from the standard's code tables (4x4, Intra16x16 and 8x8
// transform blocks, frame and field scans, neighbour counts 0..16 or
// unavailable, Main and High level escapes); every second case cut short
// or with flipped bits. The slice data sits in a guarded row, which the
// parse must not read past; outputs: the levels, the total_coeff caches,
// the coded mask, the bits used and the outcome.
#include "tests/kernels/h264_single_cavlc_check.h"

#include <cstring>
#include <memory>
#include <random>

#include "base/system/cpu_features.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/testing/cavlc_writer.h"

namespace kernel_check {
namespace {

class CSingleCavlcAdapter : public CKernelAdapter {
 public:
  static constexpr int32_t kCachesBytes = 16 + 8;  // left and above total_coeff caches

  const char* Unit() const override { return "H2_SINGLE"; }
  const char* Name() const override { return "ParseCavlcResidual"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &D2IduroriUnitPreference(kD2SingleUnit); }
  int32_t DispatchedBuild() const override {
    // The residual parse runs inside the kernel of record 0 (CAVLC I): the
    // build the single-pass task's dispatch calls for that record.
    return KernelBuildOf(H2SingleKernelTable[0], D2IduroriChooseSingleKernel(0));
  }

  // width and variant only vary the seed; variant & 3 picks the transform
  // shape, odd widths damage the data.
  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    std::mt19937 generator(rng.Next());
    const int32_t shape = variant == kBenchVariant ? 0 : variant & 3;
    input_ = cavlc_testing::RandomResidualInput(generator, shape);
    H2BitWriter writer;
    cavlc_testing::WriteResidual(writer, generator, input_);
    writer.Trailing();
    std::vector<uint8_t> bytes = writer.Bytes();
    if (variant != kBenchVariant && width % 2 == 1) {
      if (generator() % 2 == 0) {
        bytes.resize(1 + generator() % bytes.size());
      } else {
        bytes[generator() % bytes.size()] ^= uint8_t(1u << (generator() % 8));
      }
    }
    data_.Reset(1, int32_t(bytes.size()), 0, rng.Below(64));
    std::memcpy(data_.Row(0), bytes.data(), bytes.size());
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&data_}; }

  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(1);
    out->buffers[0].Reset(1, kCachesBytes + int32_t(sizeof(D2IduroriResiduals)), 0, 0);
  }

  void Run(int32_t build, CKernelOutput* out) override {
    cavlc_testing::ResidualRun run;
    if (build < 0) {
      run = cavlc_testing::RunReferenceResidual(data_.Row(0), data_.width(), input_);
    } else {
      const int32_t slot = DispatchedBuild();
      if (slot < 0) {
        out->values.push_back(-2);  // no build to run: the dispatch check reports it
        return;
      }
      run = cavlc_testing::RunKernelResidual(
          slot == 2 ? H2SINGLE::build2::ParseCavlcResidual : H2SINGLE::build3::ParseCavlcResidual,
          data_.Row(0), data_.width(), input_);
    }
    out->values.push_back(run.ok ? 1 : 0);
    if (!run.ok) return;  // what a failed parse leaves is unspecified
    out->values.push_back(run.pos);
    out->values.push_back(run.codedMask);
    uint8_t* row = out->buffers[0].Row(0);
    std::memcpy(row, run.left, sizeof(run.left));
    std::memcpy(row + sizeof(run.left), run.above, sizeof(run.above));
    std::memcpy(row + kCachesBytes, &run.residuals, sizeof(run.residuals));
  }

 private:
  H2ReferenceResidualInput input_;
  CGuardedRows data_;
};

}  // namespace

void AddH264SingleCavlcKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  adapters->push_back(std::make_unique<CSingleCavlcAdapter>());
}

}  // namespace kernel_check
