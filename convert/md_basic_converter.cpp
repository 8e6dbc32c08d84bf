#include "convert/md_basic_converter.h"

#include <algorithm>
#include <cstring>

#include "base/system/cpu_features.h"
#include "convert/converter_function_set.h"
#include "convert/converter_kernel_call.h"
#include "convert/converter_search.h"
#include "convert/kernels/base_unit_kernels.h"
#include "convert/plane_scan_kernels.h"
#include "convert/resampling_coefficients.h"
#include "media/color_matrix.h"
#include "media/color_packing.h"

// --- MDConverter ---------------------------------------------------------------

bool MDConverter::CanConvert(const CImageTraits&, const CImageTraits&, const CImageConversionPars&) const {
  return true;
}

double MDConverter::Convert(const CImageBufferSpec&, const CImageBufferSpec&, const CImageConversionPars&) {
  return 0.0;
}

double MDConverter::Convert(const CImageBufferSpec& source, const CImageBufferSpec& destination) {
  const CImageConversionPars defaults;
  return Convert(source, destination, defaults);
}

// --- Conversion ------------------------------------------------------------------

namespace {

// The taps of one part of a resample kind (1 Low, 2 Medium, 3 High).
int32_t HorizontalTaps(int32_t part) { return part == 3 ? 8 : 4; }
int32_t VerticalTaps(int32_t part) { return part == 3 ? 8 : (part == 2 ? 4 : 2); }

// The cached table for resizing inputSize samples into outputSize; empty
// when either size is not positive.
CCountedPtr<MDResamplingTable> FilterFor(double inputSize, int64_t outputSize, int32_t taps) {
  const int32_t in = TruncToInt32(inputSize);
  if (in <= 0 || outputSize <= 0 || outputSize > INT32_MAX) return nullptr;
  return LookUpResamplingTable(CResamplingFilterSpec(in, int32_t(outputSize), taps, HannWindow));
}

}  // namespace

bool MDBasicConverter::CanConvert(const CImageTraits& source, const CImageTraits& destination,
                                  const CImageConversionPars& pars) const {
  const MDBasicConverterSearch search(CImageBufferSpec(source), CImageBufferSpec(destination), pars, mLogger,
                                      false, nullptr);
  return search.found || CanCopyPlainly(source, destination, pars);
}

double MDBasicConverter::Convert(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                                 const CImageConversionPars& pars) {
  CImageRect covered;
  MDBasicConverterSearch search(source, destination, pars, mLogger, true, &covered);
  if (!search.found || IsUsable(search.function) < 0) return 0.0;
  const MDConverterKernel entry =
      MDBasicConverterSet::PickBestFunction(search.function, mLogger, search.capabilities, search.request);
  if (entry == nullptr) return 0.0;

  alignas(32) uint8_t scratch[kConverterScratchBytes];
  MDConverterKernelCall call;
  call.source = &search.source;
  call.destination = &search.destination;
  call.flags = (HasFeature(kFeatureSSSE3) != 0 ? kKernelCallSSSE3 : 0u) |
               (uint32_t(pars.GetRotation()) << kKernelCallRotationShift);
  call.result = kKernelCannotHandle;
  call.work = scratch + kConverterMatrixBytes;

  // The resampling filters, held for the call.
  CCountedPtr<MDResamplingTable> horizontal, vertical;
  MDConverterResampling resampling;
  if (search.operation >= 1 && search.operation <= 15) {
    const int32_t across = search.operation & 3, down = (search.operation >> 2) & 3;
    if (across != 0) {
      horizontal = FilterFor(search.source.GetVisibleWidth(), search.destination.GetAllocationWidth(),
                             HorizontalTaps(across));
      if (!horizontal) return 0.0;
    }
    if (down != 0) {
      vertical = FilterFor(search.source.GetVisibleHeight(), search.destination.GetAllocationHeight(),
                           VerticalTaps(down));
      if (!vertical) return 0.0;
    }
    resampling.horizontal = horizontal.Get();
    resampling.vertical = vertical.Get();
    resampling.scratch = scratch + kConverterMatrixBytes;
    call.work = &resampling;
  }

  if ((search.capabilities & kPathMatrix) != 0) {
    CMatrix4x4 matrix;
    ComposeColorConversionMatrix(search.source.mColorSpec, &matrix, search.source.GetImageFormat(),
                                 search.destination.GetImageFormat(), search.destination.mColorSpec,
                                 MakeColorAdjustmentMatrix(pars.GetColorAdjustment()));
    int16_t* factors = reinterpret_cast<int16_t*>(scratch);
    CColorSpec::ScaleMatrixToMulHigh(factors, matrix, search.source.GetImageFormat(),
                                     search.destination.GetImageFormat());
    call.matrix = factors;
  }

  entry(&call);

  double ratio = 0.0;
  switch (call.result) {
    case kKernelConverted:
      ratio = search.source.GetPixelAspectRatio();
      break;
    case kKernelConvertedDoubleAspect:
      ratio = 2.0 * search.source.GetPixelAspectRatio();
      break;
    case kKernelConvertedHalfAspect:
      ratio = 0.5 * search.source.GetPixelAspectRatio();
      break;
    default:
      break;
  }

  const uint32_t fillMode = pars.mReserved;
  if (ratio > 0.0 && fillMode != kFillNone) {
    const CColor4F color = fillMode == kFillWhite ? CColor4F(1, 1, 1, 1) : CColor4F(0, 0, 0, 1);
    const uint64_t value = PackColorComponents(destination.GetImageFormat(), color,
                                               GetConverterComponentDepth(destination.GetFormatId()),
                                               destination.mColorSpec, CColorAdjustment(), true);
    CImageBufferSpec whole = destination;
    whole.FillOutsideRect(value, covered);
  }
  return ratio;
}

bool MDBasicConverter::DoubleFieldLines(const CImageBufferSpec& picture, int32_t field) {
  const int32_t left = TruncToInt32(picture.GetAllocationOverscanLeft());
  const int32_t top = TruncToInt32(picture.GetAllocationOverscanTop());
  const int64_t width = TruncToInt64(picture.GetVisibleWidth());
  const int64_t height = TruncToInt64(picture.GetVisibleHeight());
  for (int32_t p = 0; p < picture.GetPlaneCount() && p < 4; ++p) {
    uint8_t* start = picture.GetPixelPointer(left, top, p, 0, 0, false);
    if (start == nullptr) continue;
    const int64_t pitch = picture.GetPlanePitch(p);
    const int64_t length = picture.GetPlaneRowBytes(width, p, false);
    const int64_t rows = picture.GetPlaneElementHeight(height, p, false);
    if (rows < 2 || length <= 0) continue;
    for (int64_t k = 0; k < rows / 2; ++k) {
      uint8_t* even = start + 2 * k * pitch;
      uint8_t* odd = even + pitch;
      if (field == 0) {
        std::memmove(odd, even, size_t(length));
      } else {
        std::memmove(even, odd, size_t(length));
      }
    }
  }
  return true;
}

// --- Plane scans -----------------------------------------------------------------

// Both records hold the base unit's two builds from the start.
TKernelBuildRecord<MDPictureScanKernel>& PlaneChecksumKernel() {
  static TKernelBuildRecord<MDPictureScanKernel> record{
      {nullptr, nullptr, UMDCONVERTERBASE::build2::VU_PictureChecksum, UMDCONVERTERBASE::build3::VU_PictureChecksum}};
  return record;
}

TKernelBuildRecord<MDPictureScanKernel>& PlaneHistogramKernel() {
  static TKernelBuildRecord<MDPictureScanKernel> record{{nullptr, nullptr,
                                                         UMDCONVERTERBASE::build2::Scalar_PictureHistogram,
                                                         UMDCONVERTERBASE::build3::Scalar_PictureHistogram}};
  return record;
}

MDPictureScanKernel PickPlaneScanBuild(const TKernelBuildRecord<MDPictureScanKernel>& record) {
  return PickUnitBuild(record, kConverterUnitBase);
}

uint32_t MDBasicConverter::Checksum(const CImageBufferSpec& picture, int32_t trimWidth, int32_t trimHeight) {
  for (int32_t p = 0; p < picture.GetPlaneCount() && p < 4; ++p) {
    if (picture.GetPlane(p) == nullptr) return 0;
  }
  const MDPictureScanKernel kernel = PickPlaneScanBuild(PlaneChecksumKernel());
  if (kernel == nullptr) return 0;
  MDPictureScanJob job;
  job.source = &picture;
  job.result = 0;
  job.trimWidth = trimWidth;
  job.trimHeight = trimHeight;
  kernel(&job);
  return uint32_t(job.result);
}

bool MDBasicConverter::Histogram(uint64_t* histograms, const CImageBufferSpec& picture, int32_t trimWidth,
                                 int32_t trimHeight) {
  const MDPictureScanKernel kernel = PickPlaneScanBuild(PlaneHistogramKernel());
  if (kernel == nullptr || histograms == nullptr) return false;
  MDPictureScanJob job;
  job.source = &picture;
  job.counters = histograms;
  job.result = -1;
  job.trimWidth = trimWidth;
  job.trimHeight = trimHeight;
  kernel(&job);
  return job.result == 0;
}

// --- The plain copy --------------------------------------------------------------

bool MDBasicConverter::CanCopyPlainly(const CImageTraits& source, const CImageTraits& destination,
                                      const CImageConversionPars& pars) const {
  if (source.GetFormatId() != destination.GetFormatId() ||
      source.GetPlaneOrder() != destination.GetPlaneOrder()) {
    return false;
  }
  if (source.GetPlaneCount() <= 0 || destination.GetWidth() <= 0 || destination.GetHeight() <= 0)
    return false;
  if (destination.GetWidth() > source.GetWidth() || destination.GetHeight() > source.GetHeight())
    return false;
  // Both pictures must start at the same place in their allocations.
  if (!(source.GetOverscan() == destination.GetOverscan()) ||
      source.HasDecoderOverscan() != destination.HasDecoderOverscan()) {
    return false;
  }
  return pars.GetRotation() == kRotationUnchanged && pars.GetColorAdjustment().IsZero() &&
         (pars.GetBlend() == kBlendNone || pars.GetBlend() == kBlendOpaque);
}

double MDBasicConverter::ConvertWithPars(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                                         const CImageConversionPars& pars) {
  if (!CanCopyPlainly(source, destination, pars)) return 0.0;
  const int32_t planes = destination.GetPlaneCount();
  // The rows both allocations hold, each as wide as both pitches allow: the
  // picture and its padding (a crop keeps the source's top-left corner).
  // Every plane is checked before any is written, so a refused picture is
  // left untouched.
  for (int32_t p = 0; p < planes && p < 4; ++p) {
    if (source.GetPlane(p) == nullptr || destination.GetPlane(p) == nullptr) return 0.0;
    const int64_t rows = std::min(source.GetPlaneRows(p), destination.GetPlaneRows(p));
    const int64_t bytes = std::min(source.GetPlanePitch(p), destination.GetPlanePitch(p));
    // The picture itself must fit in what is copied.
    if (rows < destination.GetPlaneElementHeight(destination.GetHeight(), p, true) ||
        bytes < destination.GetPlaneRowBytes(destination.GetWidth(), p, true)) {
      return 0.0;
    }
  }
  for (int32_t p = 0; p < planes && p < 4; ++p) {
    const int64_t rows = std::min(source.GetPlaneRows(p), destination.GetPlaneRows(p));
    const size_t bytes = size_t(std::min(source.GetPlanePitch(p), destination.GetPlanePitch(p)));
    const int64_t from = source.GetPlanePitch(p);
    const int64_t to = destination.GetPlanePitch(p);
    const uint8_t* s = source.GetPlane(p);
    uint8_t* d = destination.GetPlane(p);
    for (int64_t y = 0; y < rows; ++y) std::memmove(d + y * to, s + y * from, bytes);
  }
  return 1.0;
}
