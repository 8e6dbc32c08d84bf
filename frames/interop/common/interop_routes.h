#pragma once
// Which back-end serves a frame kind in the interop loader and spawning sets.
// The sets themselves are Windows-only; the tables are not, so that every
// build checks them.
#include <cstdint>

#include "frames/frame_kinds.h"

// The NVENC library's kind, (Abstract, 22).
inline constexpr CAbstractFrameSubtype kFrameSubtypeNVidiaVideo = static_cast<CAbstractFrameSubtype>(22);

// The part of the interop library loader set that loads a kind.
enum class CInteropLibraryRoute : int32_t {
  kNVidiaVideo,  // (Abstract, 22): the NVENC library
  kCuda,         // Cuda with any, Default or one of the three aliased subtypes
  kAMF,          // AMF with any, Default or one of the two aliased subtypes
  kDXVA,         // everything else: DXVA, then DirectX, then the base
};

CInteropLibraryRoute InteropLibraryRouteFor(CAbstractFrameType type, CAbstractFrameSubtype subtype);

// The device the interop spawning set makes for a kind, when the frame spec's
// adapter is of the kind the device needs (an ATI identity for the AMF
// contexts, a DirectX-and-CUDA identity for the CUDA devices).
enum class CInteropDeviceRoute : int32_t {
  kAMFContextD3D11,  // AMF with Default or AMFD3D11Aliased
  kAMFContextD3D9,   // AMF with AMFD3D9Aliased
  kCudaDeviceD3D11,  // Cuda with Default, CudaD3D11Aliased or CudaHostMapAliased
  kCudaDeviceD3D9,   // Cuda with CudaD3D9Aliased
  kDXVA,             // everything else: the DXVA set's attempt
};

CInteropDeviceRoute InteropDeviceRouteFor(CAbstractFrameType type, CAbstractFrameSubtype subtype);

// The Direct3D version (9 or 11) a route's device stands on; 0 for kDXVA.
int32_t InteropDeviceRouteDirect3DVersion(CInteropDeviceRoute route);
