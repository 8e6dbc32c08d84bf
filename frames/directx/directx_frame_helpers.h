#pragma once
// Small helpers that the DirectX frames share.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "frames/abstract_frame_spec.h"

// What a frame whose picture lives in GPU memory adds to its base usage:
// 32 main-memory bytes for the interface pointers it holds, and the
// picture's allocation (as one block) in video memory.
inline int64_t AddGPUFrameResourceUsage(int64_t usage, int32_t kind,
                                        const CAbstractFrameSpec& spec) {
  if (kind == kResourceMainMemoryBytes) usage += 32;
  if (kind == kResourceVideoMemoryBytes) {
    const uint32_t bytes = spec.GetTraits().GetAdjacentAllocationSize(0, 0, 0);
    if (bytes != kBadPlaneLayout) usage += bytes;
  }
  return usage;
}
