#include "convert/md_basic_converter.h"

#include <algorithm>
#include <cstring>

bool MDBasicConverter::CanConvert(const CImageTraits& source, const CImageTraits& destination,
                                  const CImageConversionPars& pars) const {
  if (source.GetFormatId() != destination.GetFormatId() || source.GetPlaneOrder() != destination.GetPlaneOrder()) {
    return false;
  }
  if (source.GetPlaneCount() <= 0 || destination.GetWidth() <= 0 || destination.GetHeight() <= 0) return false;
  if (destination.GetWidth() > source.GetWidth() || destination.GetHeight() > source.GetHeight()) return false;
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
  if (!CanConvert(source, destination, pars)) return 0.0;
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
