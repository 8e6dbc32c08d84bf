#pragma once
// The platform-free rules of the DirectX conversion nodes: whether a
// conversion transform can be used (and why not), the source area a copy
// reads, when a copy has nothing to do, and the unordered-access format rule
// with its fall-back.
#include <cstdint>

#include "media/image_conversion_pars.h"

class CStringBuilder;

// True when transform cannot be used: only when its scaling is
// kScalingImpossible. With message, appends the reason: an empty destination
// rectangle; a rectangle inside the destination's allocation (a failure of
// the scaling adjustment); else the size that does not fit the allocation.
bool CheckConversionTransform(const CImageConversionTransform& transform, CStringBuilder* message);

// The area a copy reads: the source traits' allocation rectangle less their
// allocation overscan.
CImageRect SourceVisibleArea(const CImageConversionTransform& transform);

// Whether a copy between the transform's pictures cannot run as one GPU
// copy: the source area or the destination rectangle is empty, or the
// transform scales (anything but kScalingNone and kScalingAuto).
bool IsUnfitForCopy(const CImageConversionTransform& transform);

// IsUnorderedAccessFormat; for B8G8R8A8_UNORM (87), which typed unordered
// access refuses, *alternative becomes R8G8B8A8_UNORM (28), for every other
// refused format 0. Left untouched when the format passes.
bool IsUnorderedAccessFormat(uint32_t dxgiFormat, uint32_t* alternative);

// How long an aliasing lock may wait, from a conversion's aliasing time-out
// (negative: no limit; 0: no waiting; else a deadline on the program clock)
// at time now: -1, 0, or the nanoseconds left (0 once the deadline passed).
int64_t AliasWaitFromDeadline(int64_t timeout, int64_t now);
