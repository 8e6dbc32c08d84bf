/*
 * Chooses, for a frame type and subtype, which library loader and which device maker serve it.
 * Both lookups are plain branches that end at kDXVA for a pair they don't name, so no input fails.
 * They are not the same table: (Cuda, Any) gets the kCuda library but the kDXVA device. A device
 * route can then be turned into its Direct3D version.
 */
#include "frames/interop/common/interop_routes.h"

CInteropLibraryRoute InteropLibraryRouteFor(CAbstractFrameType type, CAbstractFrameSubtype subtype) {
  switch (type) {
    case kFrameTypeAbstract:
      if (subtype == kFrameSubtypeNVidiaVideo) return CInteropLibraryRoute::kNVidiaVideo;
      break;
    case kFrameTypeCuda:
      switch (subtype) {
        case kFrameSubtypeAny:
        case kFrameSubtypeDefault:
        case kFrameSubtypeCudaD3D9Aliased:
        case kFrameSubtypeCudaD3D11Aliased:
        case kFrameSubtypeCudaHostMapAliased:
          return CInteropLibraryRoute::kCuda;
        // A subtype of the other interface lands here: (Cuda, AMFD3D9Aliased) leaves both switches
        // and gets kDXVA.
        default:
          break;
      }
      break;
    case kFrameTypeAMF:
      switch (subtype) {
        case kFrameSubtypeAny:
        case kFrameSubtypeDefault:
        case kFrameSubtypeAMFD3D9Aliased:
        case kFrameSubtypeAMFD3D11Aliased:
          return CInteropLibraryRoute::kAMF;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return CInteropLibraryRoute::kDXVA;
}

CInteropDeviceRoute InteropDeviceRouteFor(CAbstractFrameType type, CAbstractFrameSubtype subtype) {
  if (type == kFrameTypeAMF) {
    // Any is absent here, unlike in the library switch, so (AMF, Any) ends at kDXVA.
    if (subtype == kFrameSubtypeDefault || subtype == kFrameSubtypeAMFD3D11Aliased)
      return CInteropDeviceRoute::kAMFContextD3D11;
    if (subtype == kFrameSubtypeAMFD3D9Aliased) return CInteropDeviceRoute::kAMFContextD3D9;
  } else if (type == kFrameTypeCuda) {
    if (subtype == kFrameSubtypeDefault || subtype == kFrameSubtypeCudaD3D11Aliased ||
        subtype == kFrameSubtypeCudaHostMapAliased)
      return CInteropDeviceRoute::kCudaDeviceD3D11;
    if (subtype == kFrameSubtypeCudaD3D9Aliased) return CInteropDeviceRoute::kCudaDeviceD3D9;
  }
  return CInteropDeviceRoute::kDXVA;
}

int32_t InteropDeviceRouteDirect3DVersion(CInteropDeviceRoute route) {
  switch (route) {
    case CInteropDeviceRoute::kAMFContextD3D11:
    case CInteropDeviceRoute::kCudaDeviceD3D11:
      return 11;
    case CInteropDeviceRoute::kAMFContextD3D9:
    case CInteropDeviceRoute::kCudaDeviceD3D9:
      return 9;
    // Listed instead of a default label, so that a compiler which checks enum switches can point
    // at a route added without a version.
    case CInteropDeviceRoute::kDXVA:
      break;
  }
  return 0;
}
