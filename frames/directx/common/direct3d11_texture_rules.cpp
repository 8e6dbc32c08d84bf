/*
 * Turns a frame's map mode into the numbers that create and map its texture. Creation and mapping
 * share the same two mode predicates, so the frames made as dynamic textures are exactly those a
 * write request maps with discard. The functions keep no state and can be called in any order.
 */
#include "frames/directx/common/direct3d11_texture_rules.h"

namespace {

bool IsWriteOnlyMode(uint32_t mode) { return mode == 2 || mode == 4 || mode == 6; }
bool IsReadWriteMode(uint32_t mode) { return mode == 3 || mode == 5 || mode == 7; }

}  // namespace

CDirect3D11TextureUsage Direct3D11TextureUsage(CAbstractFrameMapMode mapMode, uint32_t dxgiFormat,
                                               bool useNTHandle) {
  const uint32_t mode = uint32_t(mapMode) & kMapModeMask;
  CDirect3D11TextureUsage usage;
  if (mode == kMapModeRead) {
    usage.mUsage = kD3D11UsageStaging;
    usage.mCPUAccessFlags = kD3D11CPUAccessRead;
  } else if (IsReadWriteMode(mode)) {
    usage.mUsage = kD3D11UsageStaging;
    usage.mCPUAccessFlags = kD3D11CPUAccessRead | kD3D11CPUAccessWrite;
  } else if (IsWriteOnlyMode(mode)) {
    usage.mUsage = kD3D11UsageDynamic;
    usage.mBindFlags = kD3D11BindShaderResource;
    usage.mCPUAccessFlags = kD3D11CPUAccessWrite;
  } else {
    usage.mUsage = kD3D11UsageDefault;
    usage.mBindFlags = kD3D11BindShaderResource | kD3D11BindRenderTarget;
    // Format 28 ends with binding 0xA8, format 87 with 0x28.
    if (IsUnorderedAccessFormat(dxgiFormat)) usage.mBindFlags |= kD3D11BindUnorderedAccess;
    usage.mMiscFlags = kD3D11MiscShared | (useNTHandle ? kD3D11MiscSharedNTHandle : 0u);
  }
  return usage;
}

uint32_t Direct3D11MapType(CAbstractFrameMapMode requested, CAbstractFrameMapMode frameMode) {
  // Compared whole, unlike frameMode, which is masked first; a request with higher bits set
  // therefore ends at 0.
  const uint32_t mode = uint32_t(requested);
  if (mode == kMapModeRead) return kD3D11MapRead;
  if (IsReadWriteMode(mode)) return kD3D11MapReadWrite;
  // Direct3D does not accept a plain write map on a dynamic texture. Request 2 on a frame of mode
  // 4 gives 4 (discard), on a frame of mode 3 it gives 2.
  if (IsWriteOnlyMode(mode))
    return IsWriteOnlyMode(uint32_t(frameMode) & kMapModeMask) ? kD3D11MapWriteDiscard
                                                               : kD3D11MapWrite;
  return 0;
}

CAbstractFrameMapMode MapModeFromCPUAccess(uint32_t cpuAccessFlags) {
  const bool read = (cpuAccessFlags & kD3D11CPUAccessRead) != 0;
  const bool write = (cpuAccessFlags & kD3D11CPUAccessWrite) != 0;
  // Must come before the single tests, or 0x30000 would be taken for Read.
  if (read && write) return kMapModeReadWrite;
  if (read) return kMapModeRead;
  if (write) return kMapModeWrite;
  return kMapModeTarget;
}

// Any number not listed is refused, 0 and 87 among them.
bool IsUnorderedAccessFormat(uint32_t dxgiFormat) {
  switch (dxgiFormat) {
    case 2: case 3: case 4:
    case 10: case 11: case 12: case 13: case 14:
    case 16: case 17: case 18:
    case 24: case 25: case 28:
    case 30: case 31: case 32:
    case 34: case 35: case 36: case 37: case 38:
    case 41: case 42: case 43:
    case 49: case 50: case 51: case 52: case 54:
    case 56: case 57: case 58: case 59:
    case 61: case 62: case 63: case 64: case 65:
    case 85: case 86: case 100:
    case 103: case 104: case 105: case 107:
      return true;
    default:
      return false;
  }
}
