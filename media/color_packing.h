#pragma once
// A colour as one packed sample value of a picture format: the value that
// CImageBufferSpec::FillPlanes spreads over every plane (component 0 in the
// lowest N bits, then 1, 2 and 3). Solid-colour frames, the picture
// converter's fills and on-screen statistics pack their colours this way.
#include <cstdint>

#include "media/color_spec.h"
#include "media/image_format.h"

// The bits per component that packing uses for a format: those of a sample of
// plane 0 (8 for every 8-bit format, 16 for P010 and RGBA64), 0 for a format
// without planes.
int32_t GetPackedComponentBits(const CImageFormat& format);

// Four sample values, each held between 0 and 2^bits - 1 and rounded half
// up, as c0 | c1 << bits | c2 << 2 bits | c3 << 3 bits. bits is at most 16.
uint64_t PackComponentValues(const CColor4F& values, int32_t bits);

// An RGBA colour (0 to 1) as the format's sample values under spec and the
// adjustment (ConvertColorToFormat, clamped to the studio range when clamp is
// set and the format is YUV in limited range), packed with bits per component.
uint64_t PackColorComponents(const CImageFormat& format, const CColor4F& color, int32_t bits, CColorSpec spec,
                             const CColorAdjustment& adjustment, bool clamp);
