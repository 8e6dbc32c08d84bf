#pragma once
// Picture formats in the terms of the graphics and video APIs: four-character
// codes, Direct3D 9 surface formats, DXGI formats and their per-plane shader
// views, AMF surface formats, NVENC buffer formats, Core Video pixel format
// types and Metal pixel formats, in both directions. Values only: no API
// header is needed.
//
// A result of 0 means no matching format in every direction; a format result
// of 0 comes with the normal plane order. Where a function takes an extended
// flag, a set flag may also return API-order four-character codes (first
// character in the least significant byte) for formats the API has no value
// for.
#include <cstdint>

#include "media/image_format.h"

// Read-order code (first character in the most significant byte) to format;
// with trySwapped an unknown code is looked up once more byte-reversed.
CImageFormat ImageFormatFromFourCC(uint32_t code, bool trySwapped);

// Direct3D 9 (D3DFORMAT values; codes in API order).
uint32_t D3DFormatFromImageFormat(const CImageFormat& format, bool extended);
CImageFormat ImageFormatFromD3DFormat(uint32_t d3dFormat);

// DXGI (DXGI_FORMAT values, or API-order codes).
uint32_t DXGIFormatFromImageFormat(const CImageFormat& format, bool extended);
CImageFormat ImageFormatFromDXGIFormat(uint32_t value);
// The format of a shader resource view onto one plane of a texture; *found
// (when given) tells whether the combination is listed.
uint32_t DXGIFormatForPlane(const CImageFormat& format, int32_t view, bool* found);

// AMD AMF (AMF_SURFACE_FORMAT values, or codes).
uint32_t AMFSurfaceFormatFromImageFormat(const CImageFormat& format, bool extended);
CImageFormat ImageFormatFromAMFSurfaceFormat(uint32_t value);

// NVIDIA NVENC (NV_ENC_BUFFER_FORMAT values, or codes).
uint32_t NVEncBufferFormatFromImageFormat(const CImageFormat& format, bool extended);
CImageFormat ImageFormatFromNVEncBufferFormat(uint32_t value);

// Apple Core Video (OSType values, read order).
uint32_t CoreVideoFormatFromImageFormat(const CImageFormat& format, bool extended, bool fullRange);
CImageFormat ImageFormatFromCoreVideoFormat(uint32_t osType, bool* fullRange);

// Apple Metal (MTLPixelFormat values): the plane formats of a picture format
// (copied out when planeFormats is given) and the layout kind; returns the
// plane count.
int32_t MetalPlaneFormatsFromImageFormat(const CImageFormat& format, uint32_t planeFormats[3],
                                         int32_t* layoutKind, bool normalised, bool sRGB);
CImageFormat ImageFormatFromMetalPlaneFormats(int32_t planeCount, const uint32_t* planeFormats,
                                              int32_t layoutKind, bool* normalised, bool* sRGB);
