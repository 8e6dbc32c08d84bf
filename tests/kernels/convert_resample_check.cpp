// The resize and rotate units under the kernel checker. Each resample
// kernel resizes a guarded plane (any pitch and alignment) into a guarded
// plane of the checker's width, with real and random filter tables, sample
// positions that reach past every edge of the source, and steps larger than
// the taps; the rotate entry turns a guarded plane of 1-, 2- or 4-byte
// elements by every code, with and without SSSE3, into destinations at any
// alignment, so that every strip cut and kernel of the unit runs.
#include "tests/kernels/convert_resample_check.h"

#include <string>

#include "base/system/cpu_features.h"
#include "convert/converter_kernel_call.h"
#include "convert/converter_table.h"
#include "convert/kernels/resample_unit_kernels.h"
#include "convert/kernels/rotate_unit_kernels.h"
#include "convert/resample_plane.h"
#include "convert/resampling_coefficients.h"
#include "convert/rotate_strip.h"
#include "media/image_buffer_spec.h"

namespace kernel_check {
namespace {

// Output / input ratios of the filters (before the gcd), from up-scales to
// steps well beyond the taps.
constexpr int32_t kRatios[][2] = {{2, 3}, {3, 2}, {1, 2}, {4, 3}, {9, 16}, {3, 17}, {5, 7}, {7, 5}};

// Run compares one plane resize done by ResamplePlaneReference with the same resize done by a
// kernel. MakeInputs draws the geometry, coefficients and source once; PrepareOutputs and Run only
// read them, so the reference and each build work on the same case.
class CResampleAdapter : public CKernelAdapter {
 public:
  // One index selects the shape and both builds' kernels, so the shape list and the two
  // kResampleKernels arrays must keep the same order.
  explicit CResampleAdapter(int32_t index) : shape_(GetResampleKernelShape(index)) {
    record_.builds[kBuildAvx2] = UMDCONVERTERRESAMPLE::build2::kResampleKernels[index];
    record_.builds[kBuildSse] = UMDCONVERTERRESAMPLE::build3::kResampleKernels[index];
  }
  const char* Unit() const override { return "MDCONVERTER_RESAMPLE"; }
  const char* Name() const override { return shape_.name; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &ConverterUnitPreference(kConverterUnitResample); }
  // The resample unit's dispatch, as for its entry in the conversion table.
  int32_t DispatchedBuild() const override {
    return KernelBuildOf(record_, PickUnitBuild(record_, kConverterUnitResample));
  }
  std::vector<int32_t> ExtraWidths(CCheckRandom& rng) const override { return {96, 129, 640 + rng.Below(64)}; }

  // Variants: 0 positions inside the plane, 1 past every edge, 2 random
  // tables (saturating sums and folds), 3 a plane of extremes.
  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const int32_t b = shape_.bytes, th = shape_.horizontalTaps, tv = shape_.verticalTaps;
    const bool bench = variant == kBenchVariant;
    wd_ = width;
    hd_ = bench ? 64 : 1 + rng.Below(9);
    const int32_t* across = kRatios[bench ? 0 : rng.Below(8)];
    const int32_t* down = kRatios[bench ? 0 : rng.Below(8)];
    // An axis with one tap is not filtered: it gets one phase and a step of one, and Coefficients
    // returns an empty table for it. The pairs in kRatios share no common factor, so the phase
    // count here is already the reduced one.
    lh_ = th > 1 ? across[0] : 1;
    mh_ = th > 1 ? across[1] : 1;
    lv_ = tv > 1 ? down[0] : 1;
    mv_ = tv > 1 ? down[1] : 1;
    // The source is at least as wide as the taps, but its width is not derived from the ratio.
    // With width 16 and 4 taps it is 4 to 47 columns, while 16 outputs at 3:17 step over about 90,
    // so positions can run off the right edge whatever the variant. The bench takes 3/2 of the
    // width plus the taps, which matches its fixed 2:3 ratio.
    ws_ = bench ? width * 3 / 2 + th : th + rng.Below(width * 2 + 12);
    // Unlike the width, the height may be smaller than the taps, down to a single row, so that a
    // vertical filter can need more rows than the plane has.
    hs_ = bench ? hd_ * 3 / 2 + tv : 1 + rng.Below(hd_ * 2 + 10);
    // In variant 1 the start itself may lie outside the plane: with 20 source columns it is 0 to
    // 31, up to 12 past the last column. The rows reach up to 6 past the last one.
    x_ = variant == 1 ? rng.Below(ws_ + 12) : (bench ? 0 : rng.Below(4));
    y_ = variant == 1 ? rng.Below(hs_ + 6) : (bench ? 0 : rng.Below(3));
    horizontal_ = Coefficients(rng, lh_, mh_, th, variant == 2);
    vertical_ = Coefficients(rng, lv_, mv_, tv, variant == 2);
    // At least 32 bytes separate the rows, and the stride need not be a multiple of any vector
    // size, so alignment can change from row to row.
    source_.Reset(hs_, ws_ * b, ws_ * b + 32 + rng.Below(40), rng.Below(64));
    for (int32_t r = 0; r < hs_; ++r) {
      uint8_t* row = source_.Row(r);
      if (variant == 3) {
        for (int32_t i = 0; i < ws_ * b; ++i) row[i] = (rng.Next() & 1) ? 255 : 0;
      } else {
        rng.Fill(row, ws_ * b);
      }
    }
    // The output's stride and alignment are drawn here because PrepareOutputs has no random
    // source; outputs prepared for one case thus share one layout.
    outputStride_ = wd_ * b + 32 + rng.Below(24);
    outputMisalign_ = bench ? 0 : rng.Below(64);
  }
  std::vector<const CGuardedRows*> Inputs() const override { return {&source_}; }
  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(1);
    out->buffers[0].Reset(hd_, wd_ * shape_.bytes, outputStride_, outputMisalign_);
  }
  void Run(int32_t build, CKernelOutput* out) override {
    // Scratch is left uninitialised and lives for one call, so a kernel must write what it later
    // reads there and can carry nothing over to the next run.
    alignas(32) uint8_t scratch[576];
    const uint8_t* columns[8] = {};
    ResamplePlane p{};
    p.source = source_.Row(0);
    p.destination = out->buffers[0].Row(0);
    // A null pointer marks the axis that has no filter, matching the single phase and step set in
    // MakeInputs.
    p.horizontalCoefficients = horizontal_.empty() ? nullptr : horizontal_.data();
    p.verticalCoefficients = vertical_.empty() ? nullptr : vertical_.data();
    p.scratch = scratch;
    p.columns = columns;
    p.horizontalPhases = lh_;
    p.verticalPhases = lv_;
    p.horizontalStep = mh_;
    p.verticalStep = mv_;
    p.sourceWidth = ws_;
    p.sourceHeight = hs_;
    p.destinationWidth = wd_;
    p.destinationHeight = hd_;
    p.sourceColumn = x_;
    p.sourceRow = y_;
    p.sourcePitch = source_.stride();
    p.destinationPitch = out->buffers[0].stride();
    p.bitsPerSample = 8 * shape_.bytes;
    if (build < 0) {
      ResamplePlaneReference(p, shape_);
      return;
    }
    // The build argument only tells the reference from the kernels. Which kernel runs is the
    // unit's own pick, so the choice has to be made through Preference() before this call.
    const ResampleKernel kernel = PickUnitBuild(record_, kConverterUnitResample);
    if (kernel == nullptr) {
      // The reference pushes no value at all, so this entry makes the outputs differ when there is
      // no kernel to run.
      out->values.push_back(-2);
      return;
    }
    kernel(&p);
  }
  int32_t BenchWidth() const override { return 640; }

 private:
  // The cached Hann table of the ratio, or random taps within +-32767.
  static std::vector<int16_t> Coefficients(CCheckRandom& rng, int32_t n, int32_t m, int32_t taps, bool random) {
    if (taps <= 1) return {};
    // One run of taps for each output phase: a 9:16 ratio with 4 taps needs 36 coefficients.
    std::vector<int16_t> set(size_t(n) * size_t(taps));
    if (random) {
      for (int16_t& c : set) c = int16_t(rng.Below(65535) - 32767);
      return set;
    }
    CResamplingFilterSpec spec;
    spec.window = HannWindow;
    spec.outputCount = n;
    spec.inputCount = m;
    spec.taps = taps;
    const CCountedPtr<MDResamplingTable> table = LookUpResamplingTable(spec);
    // The values are copied out because the counted pointer to the table is released on return.
    for (size_t i = 0; i < set.size(); ++i) set[i] = table->coefficients[i];
    return set;
  }

  // Held by reference, so the shape must outlive the adapter.
  const ResampleKernelShape& shape_;
  TKernelBuildRecord<ResampleKernel> record_;
  CGuardedRows source_;
  std::vector<int16_t> horizontal_, vertical_;
  // Sizes and start positions count samples, not bytes; they are multiplied by shape_.bytes
  // wherever a plane is laid out.
  int32_t wd_ = 0, hd_ = 0, ws_ = 0, hs_ = 0, x_ = 0, y_ = 0;
  int32_t lh_ = 1, mh_ = 1, lv_ = 1, mv_ = 1;
  int32_t outputStride_ = 0, outputMisalign_ = 0;
};

using RotateEntryKernel = void (*)(MDConverterKernelCall*);

// A one-plane format with elements of the given size.
int32_t RotateFormatOf(int32_t bytes) { return bytes == 1 ? 19 : bytes == 2 ? 9 : 8; }

// A single Run covers all eight rotation codes, each with its own output buffer, from one shared
// source. Buffers and result values are in code order for the reference and the builds alike, so a
// difference can be traced to its code.
class CRotateAdapter : public CKernelAdapter {
 public:
  explicit CRotateAdapter(int32_t bytes) : bytes_(bytes), name_("VU_Identity8_Rotate/" + std::to_string(bytes) + "-byte") {
    record_.builds[kBuildAvx2] = UMDCONVERTERROTATE::build2::VU_Identity8_Rotate;
    record_.builds[kBuildSse] = UMDCONVERTERROTATE::build3::VU_Identity8_Rotate;
  }
  const char* Unit() const override { return "MDCONVERTER_ROTATE"; }
  const char* Name() const override { return name_.c_str(); }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &ConverterUnitPreference(kConverterUnitRotate); }
  // The rotate unit's dispatch, as for its entry in the conversion table.
  int32_t DispatchedBuild() const override {
    return KernelBuildOf(record_, PickUnitBuild(record_, kConverterUnitRotate));
  }
  std::vector<int32_t> ExtraWidths(CCheckRandom& rng) const override { return {128, 200 + rng.Below(100)}; }

  // The checker's width is the source's; the height is drawn, odd and even.
  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const bool bench = variant == kBenchVariant;
    width_ = width;
    height_ = bench ? 1080 : 1 + rng.Below(40);
    ssse3_ = bench || (variant & 1) == 0;
    const int32_t gap = bench ? 0 : rng.Below(9);
    // The stride is kept a whole number of elements, because Spec passes it on as a pitch in
    // elements. For width 100, 4-byte elements and a gap of 3 it is 103 * 4 + 128 = 540 bytes, or
    // 135 elements. A stride that did not divide evenly would be rounded down there, and the rows
    // the entry sees would drift from the guarded ones.
    source_.Reset(height_, width_ * bytes_, (width_ + gap) * bytes_ + 32 * bytes_, rng.Below(64));
    for (int32_t r = 0; r < height_; ++r) rng.Fill(source_.Row(r), width_ * bytes_);
    for (int32_t code = 0; code < 8; ++code) {
      // The offset is in bytes and ignores the element size, so 2- and 4-byte elements may start
      // at odd addresses.
      misalign_[code] = bench ? 0 : rng.Below(64);
      gap_[code] = bench ? 0 : rng.Below(7);
    }
  }
  std::vector<const CGuardedRows*> Inputs() const override { return {&source_}; }
  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(8);
    for (int32_t code = 0; code < 8; ++code) {
      const bool turns = code >= 4;
      // Codes 4 to 7 swap the axes: a source 100 wide and 7 high needs a destination 7 wide and
      // 100 high. Run has to describe the destination by the same rule.
      const int32_t w = turns ? height_ : width_, h = turns ? width_ : height_;
      out->buffers[size_t(code)].Reset(h, w * bytes_, (w + gap_[code]) * bytes_ + 32 * bytes_, misalign_[code]);
    }
  }
  void Run(int32_t build, CKernelOutput* out) override {
    // The cast is there only because Spec takes a writable pointer. The source is shared by all
    // codes and builds, so it must not be modified.
    CImageBufferSpec source = Spec(width_, height_, source_.stride(), const_cast<uint8_t*>(source_.Row(0)));
    for (int32_t code = 0; code < 8; ++code) {
      CGuardedRows& to = out->buffers[size_t(code)];
      if (build < 0) {
        RotatePlaneReference(source_.Row(0), source_.stride(), to.Row(0), to.stride(), width_, height_, bytes_, code);
        // The reference records 0 for each code, so an entry must report 0 as its result for every
        // code to match, besides writing the same pixels.
        out->values.push_back(0);
        continue;
      }
      const bool turns = code >= 4;
      CImageBufferSpec destination = Spec(turns ? height_ : width_, turns ? width_ : height_, to.stride(), to.Row(0));
      const RotateEntryKernel entry = PickUnitBuild(record_, kConverterUnitRotate);
      MDConverterKernelCall call;
      call.source = &source;
      call.destination = &destination;
      // The rotation code sits in the flags above kKernelCallRotationShift, beside the SSSE3 bit,
      // which non-bench cases set for even variants only.
      call.flags = (uint32_t(code) << kKernelCallRotationShift) | (ssse3_ ? kKernelCallSSSE3 : 0u);
      entry(&call);
      out->values.push_back(call.result);
    }
  }
  int32_t BenchWidth() const override { return 1920; }

 private:
  CImageBufferSpec Spec(int32_t width, int32_t height, int32_t stride, uint8_t* plane) const {
    CImageBufferSpec spec;
    spec.SetFormat(CImageFormat(RotateFormatOf(bytes_)));
    spec.SetAlignBits(0, 0);
    spec.SetSize(width, height);
    // The pitch is given explicitly so that the entry steps by the guarded buffer's stride rather
    // than one worked out from the width.
    spec.SetPlaneAllocSize(0, stride / bytes_, 0);
    spec.SetPlane(0, plane);
    return spec;
  }

  int32_t bytes_;
  // Name() hands out a pointer into this string, so it must not change while the adapter is in
  // use.
  std::string name_;
  TKernelBuildRecord<RotateEntryKernel> record_;
  CGuardedRows source_;
  int32_t width_ = 0, height_ = 0;
  bool ssse3_ = true;
  int32_t misalign_[8] = {}, gap_[8] = {};
};

}  // namespace

void AddConvertResampleKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  for (int32_t i = 0; i < kResampleKernelCount; ++i) adapters->push_back(std::make_unique<CResampleAdapter>(i));
}

void AddConvertRotateKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  // RotateFormatOf treats every size other than 1 and 2 as 4 bytes, so a new element size needs a
  // format there as well.
  for (int32_t bytes : {1, 2, 4}) adapters->push_back(std::make_unique<CRotateAdapter>(bytes));
}

}  // namespace kernel_check
