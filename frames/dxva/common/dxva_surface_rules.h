#pragma once
// The rules by which DXVA2 render targets are made from a frame spec, apart
// from the platform so that every build tests them: the render-target type of
// a Direct3D 9 subtype and the size of a surface for a picture's traits.
#include <cstdint>

#include "frames/frame_kinds.h"

class CImageTraits;

// DXVA2_VideoRenderTargetType values; kDXVARenderTargetNone: no type.
inline constexpr int32_t kDXVARenderTargetNone = -1;
inline constexpr int32_t kDXVARenderTargetDecoder = 0;
inline constexpr int32_t kDXVARenderTargetProcessor = 1;
inline constexpr int32_t kDXVARenderTargetSoftware = 2;

// The most surfaces one back-buffer store holds: the index of a decoder
// surface travels in 7 bits.
inline constexpr int32_t kDXVAMaxSurfaces = 128;

// Unset and D3D9VideoProcessor: processor; D3D9VideoDecoder: decoder;
// D3D9Software: software; any other subtype: none.
int32_t RenderTargetTypeForSubtype(CAbstractFrameSubtype subtype);

// Whether a Direct3D 9 subtype is one of the DXVA2 surface kinds
// (D3D9VideoProcessor, D3D9VideoDecoder, D3D9Software).
bool IsDXVASubtype(CAbstractFrameSubtype subtype);

// The size every DXVA2 surface and video description takes from traits: the
// allocation size of plane 0 (forced, else per plane, else derived from the
// size, alignment, decoder overscan and geometry).
struct CDXVASurfaceSize {
  int64_t width = 0;
  int64_t height = 0;
  // Both positive and within what a surface can be asked for (32 bits).
  bool IsUsable() const;
};
CDXVASurfaceSize DXVASurfaceSizeOf(const CImageTraits& traits);
