// The base unit's conversion kernels under the kernel checker: random
// pictures in the formats of the kernel's table rows, with a region cut out
// by overscan (sometimes with decoder-overscan padding), odd heights,
// pitches wider than the picture, any alignment, every plane a set of
// guarded rows; sometimes a slow-memory source with its staging buffer, a
// custom alpha level, the SSSE3 bit and a vertical flip. Each build's
// destination bytes, guards and untouched bytes must equal the reference's.
#include "tests/kernels/convert_picture_check.h"

#include <cstring>
#include <string>
#include <utility>

#include "base/system/cpu_features.h"
#include "convert/base_conversion_reference.h"
#include "convert/converter_function_set.h"
#include "convert/converter_table.h"
#include "convert/kernel_frame.h"
#include "media/image_buffer_spec.h"
#include "media/image_format.h"

namespace kernel_check {
namespace {

// Formats the same-format kernels are checked on.
constexpr int32_t kCopyFormats[] = {1, 2, 3, 4, 5, 6, 9, 12, 13, 16, 17, 18, 19};
constexpr int32_t kBlendFormats[] = {1, 2, 3, 4, 5, 6, 12, 16, 19};

// The table function of a name (the first of its rows), and the format
// pairs of every row that holds it.
const MDConverterFunction* FindFunction(const char* name, std::vector<std::pair<int32_t, int32_t>>* pairs) {
  const MDConverterFunction* found = nullptr;
  const MDConverterTableRecord* table = GetConverterTable();
  for (int32_t r = 0; r < kConverterTableRows; ++r) {
    for (const MDConverterFunction& f : table[r].functions) {
      if (f.name == nullptr || std::strcmp(f.name, name) != 0) continue;
      if (found == nullptr) found = &f;
      pairs->emplace_back(table[r].sourceFormat, table[r].destinationFormat);
    }
  }
  const MDConverterFunction* identity = GetConverterIdentityTable();
  for (int32_t i = 0; i < kIdentityEntries; ++i) {
    if (identity[i].name == nullptr || std::strcmp(identity[i].name, name) != 0) continue;
    found = &identity[i];
    const bool copy = i == kIdentityCopy;
    for (int32_t format : copy ? std::vector<int32_t>(std::begin(kCopyFormats), std::end(kCopyFormats))
                               : std::vector<int32_t>(std::begin(kBlendFormats), std::end(kBlendFormats))) {
      pairs->emplace_back(format, format);
    }
  }
  return found;
}

// Planes 0-2 of one picture as guarded rows, with the spec over them.
struct CCheckedPicture {
  CImageBufferSpec spec;
  CGuardedRows planes[3];
  int32_t planeCount = 0;
  int32_t pitchPixels = 0;
  int32_t rows = 0, width = 0;  // stored pixels

  // Rows of rows x width stored pixels at pitchPixels (which leaves room
  // for the guards: 64 pixels or more beyond the width), each plane
  // misaligned by misalign bytes.
  void Lay(int32_t format, int32_t misalign) {
    const MDKernelFormatLayout& layout = KernelFormatLayout(format);
    if (format == kFormatNV12Tiled64x16) {
      // 64x16 tiles: each band of 16 rows (16 chroma rows for plane 1) is
      // one guarded row of whole 1024-byte tiles, 16 pitches apart, so the
      // guards sit between the bands' last tile and the next band.
      planeCount = 2;
      const int32_t tiles = (width + 63) / 64;
      for (int32_t p = 0; p < 2; ++p) {
        const int32_t planeRows = p == 0 ? rows : (rows + 1) / 2;
        planes[p].Reset((planeRows + 15) / 16, 1024 * tiles, 16 * pitchPixels, misalign);
        spec.mPlaneAllocWidth[p] = pitchPixels;
        spec.SetPlane(p, planes[p].Row(0));
      }
      return;
    }
    planeCount = layout.planeCount < 3 ? layout.planeCount : 3;
    for (int32_t p = 0; p < planeCount; ++p) {
      const MDKernelPlaneLayout& plane = layout.planes[p];
      const int32_t hs = 3 - plane.widthCode, vs = 3 - plane.heightCode;
      int32_t planeRows = (rows + (1 << vs) - 1) >> vs;
      // A Z-tiled chroma plane holds whole 32-row tile rows: one for every
      // two luma tile rows, rounded up.
      if (format == kFormatNV12Tiled64x32 && p == 1) planeRows = 32 * ((rows / 32 + 1) / 2);
      const int32_t bytes = ((width + (1 << hs) - 1) >> hs) * plane.bytes;
      const int32_t stride = (pitchPixels >> hs) * plane.bytes;
      planes[p].Reset(planeRows, bytes, stride, misalign);
      spec.mPlaneAllocWidth[p] = pitchPixels;
      spec.SetPlane(p, planes[p].Row(0));
    }
  }
};

class CPictureAdapter : public CKernelAdapter {
 public:
  CPictureAdapter(const char* name, const MDConverterFunction& function, std::vector<std::pair<int32_t, int32_t>> pairs)
      : name_(name), function_(function), pairs_(std::move(pairs)), reference_(BaseConversionReference(name)) {}

  const char* Unit() const override { return "MDCONVERTER_BASE"; }
  const char* Name() const override { return name_.c_str(); }
  // A function compiled once for the baseline processor sits in both slots
  // and runs wherever the dispatch is: it is checked once, as build 3.
  uint32_t Builds() const override { return Baseline() ? 1u << kBuildSse : kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &ConverterUnitPreference(function_.unit); }
  // The build the converter's pick of a found function calls.
  int32_t DispatchedBuild() const override {
    const MDConverterKernel picked = Picked();
    if (Baseline()) return picked != nullptr && picked == function_.builds.builds[kBuildSse] ? kBuildSse : -1;
    return KernelBuildOf(function_.builds, picked);
  }
  std::vector<int32_t> ExtraWidths(CCheckRandom& rng) const override {
    std::vector<int32_t> widths = {72, 80, 96, 127, 128, 129, 200};
    for (int32_t i = 0; i < 3; ++i) widths.push_back(68 + rng.Below(300));
    return widths;
  }
  int32_t BenchWidth() const override { return 1920; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const bool bench = variant == kBenchVariant;
    const std::pair<int32_t, int32_t> formats =
        pairs_[bench ? 0 : size_t(width + variant + rng.Below(int32_t(pairs_.size()))) % pairs_.size()];
    sourceFormat_ = formats.first;
    destinationFormat_ = formats.second;

    // The source: overscan around a region of width x height, sometimes
    // with decoder-overscan padding the planes do not hold.
    // Tiled 64x32 sources need a few tile rows to convert anything.
    const bool zTiled = sourceFormat_ == kFormatNV12Tiled64x32;
    const int32_t height = bench ? 64 : (zTiled ? 1 + rng.Below(100) : 1 + rng.Below(8));
    const bool padded = !bench && rng.Below(4) == 0;
    const int32_t left = bench ? 0 : (padded ? 16 * (1 + rng.Below(2)) : rng.Below(40)) + rng.Below(3);
    const int32_t top = bench ? 0 : (padded ? 16 : 0) + rng.Below(3);
    const int32_t right = bench ? 0 : (padded ? 16 : 0) + rng.Below(5);
    const int32_t bottom = bench ? 0 : (padded ? 16 : 0) + rng.Below(3);
    source_.spec = CImageBufferSpec();
    source_.spec.SetFormat(CImageFormat(sourceFormat_));
    source_.spec.SetSize(left + width + right, top + height + bottom);
    source_.spec.SetOverscan(CImageRect(left, top, right, bottom));
    source_.spec.mFlags = padded ? kImageFlagDecoderOverscan : 0u;
    if (!bench && rng.Below(4) == 0) source_.spec.mFlags |= kImageFlagAlignTo64;
    const int32_t alpha = !bench && rng.Below(3) == 0 ? rng.Below(65536) : 0xFFFF;
    source_.spec.SetAlpha(uint32_t(alpha));
    const MDKernelRegion region = ComputeKernelRegion(source_.spec);
    source_.width = region.allocWidth;
    source_.rows = region.allocHeight;
    // Pitch: the allocation or wider; a multiple of 16 pixels more often.
    const int32_t extra = bench ? 0 : (rng.Below(2) ? 16 * rng.Below(3) : 2 * rng.Below(20));
    source_.pitchPixels = ((source_.width + 31) & ~31) + 64 + extra;
    if (zTiled) {
      // Whole tiles (now and then a pitch or a height that breaks the
      // layout), the chroma plane in whole tile rows.
      source_.pitchPixels = ((source_.width + 63) & ~63) + 64 * rng.Below(2) + (rng.Below(8) == 0 ? 16 : 0);
      source_.rows = (source_.rows + 31) & ~31;
      if (rng.Below(8) != 0) {
        source_.spec.mPlaneAllocHeight[0] = source_.spec.mPlaneAllocHeight[1] = source_.rows;
      }
    }
    const int32_t misalign = bench || rng.Below(2) ? 0 : 1 + rng.Below(15);
    source_.Lay(sourceFormat_, misalign);
    for (int32_t p = 0; p < source_.planeCount; ++p) {
      for (int32_t r = 0; r < source_.planes[p].rows(); ++r) {
        rng.Fill(source_.planes[p].Row(r), source_.planes[p].width());
      }
    }
    // The slow-memory flag, with a staging buffer where the kernel has the
    // path (and sometimes without one).
    staging_.assign(0, 0);
    if (!bench && rng.Below(3) == 0) {
      source_.spec.mFlags |= kImageFlagSlowMemory;
      if (rng.Below(4) != 0) {
        int64_t pitch = 0;
        for (int32_t p = 0; p < source_.planeCount; ++p) pitch += source_.planes[p].stride();
        staging_.assign(size_t(64 * (3 * ((pitch + 63) / 64) + 2)), 0);
        source_.spec.SetPlane(3, Aligned(staging_.data()));
      }
    }
    flags_ = !bench && rng.Below(2) ? kKernelCallSSSE3 : 0u;
    // Now and then a vertical flip: the kernels that write bottom up when
    // asked must do so as their references do, and the others ignore it.
    if (!bench && rng.Below(3) == 0) flags_ |= kKernelCallVerticalFlip << kKernelCallRotationShift;
    // The colour-matrix kernels' factor block: sometimes a plausible one
    // (diagonal gains with small cross terms and offsets), sometimes any
    // 16-bit values, whose sums wrap.
    const bool plausible = bench || rng.Below(2) == 0;
    for (int32_t i = 0; i < 16; ++i) {
      const bool diagonal = i % 5 == 0;
      matrix_[i] = plausible ? int16_t((diagonal ? 6000 : -3000) + rng.Below(diagonal ? 12000 : 6000))
                             : int16_t(rng.Below(65536) - 32768);
    }

    // The destination: as wide and high as the region, at its own pitch.
    destination_.spec = CImageBufferSpec();
    destination_.spec.SetFormat(CImageFormat(destinationFormat_));
    destination_.spec.SetSize(width, height);
    destination_.width = width;
    destination_.rows = height;
    destination_.pitchPixels =
        ((width + 15) & ~15) + 64 + (bench ? 0 : (rng.Below(2) ? 16 * rng.Below(3) : 2 * rng.Below(8)));
    // Tiles: a pitch of whole tiles with at least one tile's width to spare
    // for the guards, and whole 16-row bands (now and then not).
    if (destinationFormat_ == kFormatNV12Tiled64x16) {
      destination_.pitchPixels = ((width + 63) & ~63) + 64 + (!bench && rng.Below(8) == 0 ? 16 : 0);
      if (bench || rng.Below(8) != 0) destination_.spec.mPlaneAllocHeight[0] = (height + 15) & ~15;
    }
    if (zTiled) {
      // The readers write whole tile columns where the pitch has room for
      // them, and whole tile rows where the allocation height has.
      destination_.width = (width + 63) & ~63;
      destination_.pitchPixels = destination_.width + 64;
      const int32_t a = (height + 31) / 32;
      if (bench || rng.Below(2) == 0) destination_.spec.mPlaneAllocHeight[0] = 64 * ((a + 1) / 2);
      destination_.spec.mPlaneAllocWidth[0] = destination_.pitchPixels;
      const int32_t allocated = int32_t(destination_.spec.GetPlaneAllocationHeight(0));
      destination_.rows = allocated > height ? allocated : height;
    }
    destinationMisalign_ = bench || rng.Below(2) ? 0 : 1 + rng.Below(15);
    // Every other case writes with the streamed stores the kernels keep for
    // large pictures, so that both store kinds meet the reference.
    streamed_ = !bench && ((width + variant) & 1) == 0;
  }

  std::vector<const CGuardedRows*> Inputs() const override {
    std::vector<const CGuardedRows*> inputs;
    for (int32_t p = 0; p < source_.planeCount; ++p) inputs.push_back(&source_.planes[p]);
    return inputs;
  }

  void PrepareOutputs(CKernelOutput* out) override {
    destination_.Lay(destinationFormat_, destinationMisalign_);
    out->buffers.assign(destination_.planes, destination_.planes + destination_.planeCount);
  }

  void Run(int32_t build, CKernelOutput* out) override {
    CImageBufferSpec destination = destination_.spec;
    for (int32_t p = 0; p < destination_.planeCount; ++p) destination.SetPlane(p, out->buffers[size_t(p)].Row(0));
    MDConverterKernelCall call;
    call.source = &source_.spec;
    call.destination = &destination;
    call.flags = flags_;
    call.work = scratch_;
    call.matrix = matrix_;
    call.result = kKernelCannotHandle;
    const MDConverterKernel kernel = build < 0 ? reference_ : Picked();
    if (kernel == nullptr) {
      out->values.push_back(-100);
      return;
    }
    const int64_t before = SetKernelStreamedPictureBytes(streamed_ ? 0 : KernelStreamedPictureBytes());
    kernel(&call);
    SetKernelStreamedPictureBytes(before);
    out->values.push_back(call.result);
  }

 private:
  MDConverterKernel Picked() const { return MDBasicConverterSet::PickBestFunction(function_, CRelayLoggerPtr(), -1, 0); }
  bool Baseline() const { return function_.builds.builds[kBuildAvx2] == function_.builds.builds[kBuildSse]; }
  static uint8_t* Aligned(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
  }

  std::string name_;
  MDConverterFunction function_;
  std::vector<std::pair<int32_t, int32_t>> pairs_;
  MDConverterKernel reference_;
  bool streamed_ = false;
  int32_t sourceFormat_ = 0, destinationFormat_ = 0, destinationMisalign_ = 0;
  uint32_t flags_ = 0;
  CCheckedPicture source_, destination_;
  std::vector<uint8_t> staging_;
  alignas(32) uint8_t scratch_[kConverterScratchBytes] = {};
  alignas(32) int16_t matrix_[16] = {};
};

}  // namespace

void AddConvertPictureKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  for (const MDConverterKernelEntry* entry = BaseUnitConverterKernels(); entry->name != nullptr; ++entry) {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    const MDConverterFunction* listed = FindFunction(entry->name, &pairs);
    MDConverterFunction function;
    if (listed != nullptr) {
      function = *listed;
    } else {
      // A variant of the unit that no table record names (the planar
      // colour-matrix deinterlace) is still a kernel to hold to its
      // reference: its builds from the unit's own list, its pictures those
      // of its plain kernel's records.
      const std::string name = entry->name;
      const size_t variant = name.rfind('_');
      if (variant == std::string::npos || name.compare(0, 3, "VU_") != 0) continue;
      if (FindFunction(name.substr(0, variant).c_str(), &pairs) == nullptr) continue;
      function.kind = kConverterKindVector;
      function.name = entry->name;
      function.builds.builds[kBuildAvx2] = entry->build2;
      function.builds.builds[kBuildSse] = entry->build3;
    }
    if (pairs.empty() || BaseConversionReference(entry->name) == nullptr) continue;
    adapters->push_back(std::make_unique<CPictureAdapter>(entry->name, function, std::move(pairs)));
  }
}

}  // namespace kernel_check
