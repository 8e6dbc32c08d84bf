// The base conversion unit under the kernel checker. The scan kernels read
// pictures of several formats whose planes are guarded rows at any
// alignment and pitch (plane allocation widths give the kernels the
// checker's strides); the pipeline writes its pixels into a guarded row,
// 16-byte aligned (streamed) or not (plain stores), and must leave every
// guard byte as it was.
#include "tests/kernels/convert_base_check.h"

#include <string>

#include "base/system/cpu_features.h"
#include "convert/converter_table.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/plane_scan_kernels.h"
#include "convert/plane_scan_reference.h"
#include "convert/yuv_rgb_fixed_point.h"
#include "media/image_buffer_spec.h"

namespace kernel_check {
namespace {

// The formats the scans are checked on: packed, planar, semi-planar, 16-bit.
constexpr int32_t kScanFormats[] = {19, 6, 9, 4, 16, 1, 2, 12, 13, 17, 18, 5};

// One class covers both scans: the flag given at construction decides the name, the kernel record
// and whether Run hands over counters. MakeInputs must come before Inputs and Run, which work on
// the planes it leaves behind.
class CScanAdapter : public CKernelAdapter {
 public:
  explicit CScanAdapter(bool histogram) : histogram_(histogram) {}

  const char* Unit() const override { return "MDCONVERTER_BASE"; }
  const char* Name() const override { return histogram_ ? "Scalar_PictureHistogram" : "VU_PictureChecksum"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &ConverterUnitPreference(kConverterUnitBase); }
  // The build the converter's checksum and histogram operations call.
  int32_t DispatchedBuild() const override {
    const auto& record = histogram_ ? PlaneHistogramKernel() : PlaneChecksumKernel();
    // Run picks through the same function, so the build reported here is the one that Run executes
    // for a build number of zero or more.
    return KernelBuildOf(record, PickPlaneScanBuild(record));
  }
  std::vector<int32_t> ExtraWidths(CCheckRandom& rng) const override {
    // 127 to 129 and 255 to 257-style edges matter most: a width just below, at or above a power
    // of two shows errors in how a kernel handles leftover pixels.
    std::vector<int32_t> widths = {96, 127, 128, 129, 255, 256, 1920};
    for (int32_t i = 0; i < 6; ++i) widths.push_back(68 + rng.Below(700));
    return widths;
  }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    constexpr size_t kScanFormatCount = sizeof kScanFormats / sizeof kScanFormats[0];
    // Adding width and variant rotates the formats over the widths. Width 96 with variant 1 gives
    // 97 % 12 = 1, so format 6. A negative variant fixes the format and the height, which makes
    // its picture shape depend on the width alone.
    const int32_t format =
        variant < 0 ? kFormatY800 : kScanFormats[(size_t(width) + size_t(variant)) % kScanFormatCount];
    const int32_t height = variant < 0 ? 16 : 2 + rng.Below(5);
    spec_ = CImageBufferSpec();
    spec_.SetFormat(CImageFormat(format));
    spec_.SetSize(width, height);
    spec_.mFlags = kImageFlagAlphaMask;  // alpha all ones, nothing else
    // Trims, sometimes beyond the region.
    trimWidth_ = rng.Below(4) == 0 ? rng.Below(width + 2) : 0;
    trimHeight_ = rng.Below(4) == 0 ? rng.Below(3) : 0;
    // Counted in pixels, not bytes, and at least 32 more than the width. Each plane derives its
    // byte stride from this one number.
    const int32_t pitchPixels = width + 32 + 2 * rng.Below(24);
    const MDKernelFormatLayout& layout = KernelFormatLayout(format);
    for (int32_t p = 0; p < layout.planeCount; ++p) {
      const MDKernelPlaneLayout& plane = layout.planes[p];
      // A code of 3 means full size, 2 half and 1 a quarter, rounded down: height 5 with code 2
      // gives 5 >> 1 = 2 rows. Widths work the same way, before the multiplication by bytes.
      const int32_t rows = height >> (3 - plane.heightCode);
      const int32_t bytes = (width >> (3 - plane.widthCode)) * plane.bytes;
      const int32_t stride = (pitchPixels >> (3 - plane.widthCode)) * plane.bytes;
      planes_[p].Reset(rows, bytes, stride, rng.Below(64));
      for (int32_t r = 0; r < rows; ++r) {
        if (variant == 1) {
          for (int32_t i = 0; i < bytes; ++i) planes_[p].Row(r)[i] = 255;  // largest chunk sums
        } else {
          rng.Fill(planes_[p].Row(r), bytes);
        }
      }
      // This stays the unscaled pixel pitch even for a subsampled plane. It has to be the value
      // used for the stride above, or the kernel would step to the wrong rows.
      spec_.mPlaneAllocWidth[p] = pitchPixels;
      spec_.SetPlane(p, planes_[p].Row(0));
    }
    planeCount_ = layout.planeCount;
  }

  std::vector<const CGuardedRows*> Inputs() const override {
    std::vector<const CGuardedRows*> inputs;
    // Planes past planeCount_ may still hold rows of an earlier format, so they are left out.
    for (int32_t p = 0; p < planeCount_; ++p) inputs.push_back(&planes_[p]);
    return inputs;
  }

  void Run(int32_t build, CKernelOutput* out) override {
    MDPictureScanJob job;
    job.source = &spec_;
    job.trimWidth = trimWidth_;
    job.trimHeight = trimHeight_;
    // Fresh zeros for each run keep one build's counts from adding to those of another.
    std::vector<uint64_t> counters(1024, 0);
    MDPictureScanKernel kernel;
    if (histogram_) {
      job.counters = counters.data();
      job.result = -1;
      // The build number only separates the reference, below zero, from the dispatched kernel; its
      // value selects nothing further.
      kernel = build < 0 ? PictureHistogramReference : PickPlaneScanBuild(PlaneHistogramKernel());
    } else {
      kernel = build < 0 ? PictureChecksumReference : PickPlaneScanBuild(PlaneChecksumKernel());
    }
    if (kernel == nullptr) {
      // With no kernel to call, the single value -2 stands as the output.
      out->values.push_back(-2);
      return;
    }
    kernel(&job);
    out->values.push_back(job.result);
    if (histogram_) {
      for (size_t i = 0; i < counters.size(); ++i) {
        // The index goes in the upper 32 bits and the count in the lower: counter 3 holding 5
        // becomes 3 x 2^32 + 5 = 12884901893. Counts must stay below 2^32 or they would run into
        // the index. Zero counters can be skipped because the index travels with each value.
        if (counters[i] != 0) out->values.push_back(int64_t(i) << 32 | int64_t(counters[i]));
      }
    }
  }

  int32_t BenchWidth() const override { return 1920; }

 private:
  bool histogram_;
  // Holds pointers into the rows of planes_, so it is valid only until those are reset.
  CImageBufferSpec spec_;
  CGuardedRows planes_[3];
  int32_t planeCount_ = 0;
  int32_t trimWidth_ = 0, trimHeight_ = 0;
};

using PixelsKernel = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                              int32_t, int32_t, uint8_t*);

class CYuvRgbPixelsAdapter : public CKernelAdapter {
 public:
  CYuvRgbPixelsAdapter() {
    // These kernels are put in a record of the adapter's own, from which both DispatchedBuild and
    // Run pick.
    record_.builds[kBuildAvx2] = UMDCONVERTERBASE::build2::YuvToRgbPixels;
    record_.builds[kBuildSse] = UMDCONVERTERBASE::build3::YuvToRgbPixels;
  }
  const char* Unit() const override { return "MDCONVERTER_BASE"; }
  const char* Name() const override { return "YuvToRgbPixels"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &ConverterUnitPreference(kConverterUnitBase); }
  // The base unit's dispatch, as for the unit's kernels outside the table.
  int32_t DispatchedBuild() const override { return KernelBuildOf(record_, PickUnitBuild(record_, kConverterUnitBase)); }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    // Variants cycle through three forms, so variant 4 runs form 1.
    form_ = variant < 0 ? kYuvRgbShift : variant % 3;
    format_ = 6 + rng.Below(3);
    // Some draws exceed 255, so the way a kernel narrows alpha is compared too.
    alpha_ = rng.Below(4) == 0 ? rng.Below(65536) : 0xFF;
    // Four rows, one for each source pointer that Run passes.
    input_.Reset(4, width, width + 32 + rng.Below(16), rng.Below(64));
    for (int32_t r = 0; r < 4; ++r) rng.Fill(input_.Row(r), width);
    // Aligned rows take the streaming stores, the others plain stores.
    outputMisalign_ = variant < 0 || rng.Below(2) ? 0 : 1 + rng.Below(15);
  }
  std::vector<const CGuardedRows*> Inputs() const override { return {&input_}; }
  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(1);
    // Four bytes per pixel. The offset was drawn in MakeInputs, so preparing again for the same
    // input keeps the same alignment and with it the same kind of store.
    out->buffers[0].Reset(1, 4 * input_.width(), 4 * input_.width() + 32, outputMisalign_);
  }
  void Run(int32_t build, CKernelOutput* out) override {
    const PixelsKernel kernel = build < 0 ? YuvToRgbPixelsReference : PickUnitBuild(record_, kConverterUnitBase);
    kernel(input_.Row(0), input_.Row(1), input_.Row(2), input_.Row(3), input_.width(), form_, alpha_, format_,
           out->buffers[0].Row(0));
  }
  int32_t BenchWidth() const override { return 1920; }

 private:
  TKernelBuildRecord<PixelsKernel> record_;
  CGuardedRows input_;
  int32_t form_ = 0, format_ = 6, alpha_ = 0xFF, outputMisalign_ = 0;
};

}  // namespace

void AddConvertBaseKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  // False selects the checksum, true the histogram.
  adapters->push_back(std::make_unique<CScanAdapter>(false));
  adapters->push_back(std::make_unique<CScanAdapter>(true));
  adapters->push_back(std::make_unique<CYuvRgbPixelsAdapter>());
}

}  // namespace kernel_check
