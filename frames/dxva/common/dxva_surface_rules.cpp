/*
 * Maps Direct3D 9 frame subtypes to DXVA2 render-target types and picture traits to a surface
 * size, with stateless functions.
 */
#include "frames/dxva/common/dxva_surface_rules.h"

#include <limits>

#include "media/image_traits.h"

int32_t RenderTargetTypeForSubtype(CAbstractFrameSubtype subtype) {
  switch (subtype) {
    case kFrameSubtypeAny:
    case kFrameSubtypeD3D9VideoProcessor:
      return kDXVARenderTargetProcessor;
    case kFrameSubtypeD3D9VideoDecoder:
      return kDXVARenderTargetDecoder;
    case kFrameSubtypeD3D9Software:
      return kDXVARenderTargetSoftware;
    default:
      return kDXVARenderTargetNone;
  }
}

// Narrower than having a render-target type: kFrameSubtypeAny maps to the processor type yet is
// false here.
bool IsDXVASubtype(CAbstractFrameSubtype subtype) {
  return subtype == kFrameSubtypeD3D9VideoProcessor || subtype == kFrameSubtypeD3D9VideoDecoder ||
         subtype == kFrameSubtypeD3D9Software;
}

bool CDXVASurfaceSize::IsUsable() const {
  constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
  return width > 0 && height > 0 && width <= kMost && height <= kMost;
}

// Nothing is checked here, so call IsUsable before narrowing either side to 32 bits.
CDXVASurfaceSize DXVASurfaceSizeOf(const CImageTraits& traits) {
  return {traits.GetPlaneAllocationWidth(0), traits.GetPlaneAllocationHeight(0)};
}
