/*
 * Checks the library, device and version lookups row by row against tables of expected answers.
 * The rows cover the kinds with a route of their own and also mismatched pairs and plain DirectX
 * or memory kinds, which must fall back to kDXVA. A new route needs a row here as well as a branch
 * in the lookup.
 */
#include "frames/interop/common/interop_routes.h"

#include <gtest/gtest.h>

namespace {

using L = CInteropLibraryRoute;
using D = CInteropDeviceRoute;

TEST(InteropRoutes, LibraryKindsGoToTheirLoaders) {
  const struct {
    CAbstractFrameType type;
    // Held as a plain integer so that the first row can give the bare 22, which pins the value of
    // kFrameSubtypeNVidiaVideo apart from its name; the loop casts it back for the call.
    int32_t subtype;
    L route;
  } cases[] = {
      {kFrameTypeAbstract, 22, L::kNVidiaVideo},
      {kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype, L::kDXVA},  // DXGI: DirectX loader
      {kFrameTypeAbstract, kFrameSubtypeDefault, L::kDXVA},
      {kFrameTypeCuda, kFrameSubtypeAny, L::kCuda},
      {kFrameTypeCuda, kFrameSubtypeDefault, L::kCuda},
      {kFrameTypeCuda, kFrameSubtypeCudaD3D9Aliased, L::kCuda},
      {kFrameTypeCuda, kFrameSubtypeCudaD3D11Aliased, L::kCuda},
      {kFrameTypeCuda, kFrameSubtypeCudaHostMapAliased, L::kCuda},
      {kFrameTypeCuda, kFrameSubtypeAMFD3D9Aliased, L::kDXVA},
      {kFrameTypeAMF, kFrameSubtypeAny, L::kAMF},
      {kFrameTypeAMF, kFrameSubtypeDefault, L::kAMF},
      {kFrameTypeAMF, kFrameSubtypeAMFD3D9Aliased, L::kAMF},
      {kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased, L::kAMF},
      {kFrameTypeAMF, kFrameSubtypeCudaD3D11Aliased, L::kDXVA},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoDecoder, L::kDXVA},
      {kFrameTypeDirect3D11, kFrameSubtypeDefault, L::kDXVA},
      {kFrameTypeMemoryBuffer, kFrameSubtypeDefault, L::kDXVA},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since every row fails at the same source line.
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.subtype);
    EXPECT_EQ(InteropLibraryRouteFor(c.type, static_cast<CAbstractFrameSubtype>(c.subtype)), c.route);
  }
}

TEST(InteropRoutes, DeviceKindsGoToTheirMakers) {
  const struct {
    CAbstractFrameType type;
    CAbstractFrameSubtype subtype;
    D route;
    int32_t version;
  } cases[] = {
      {kFrameTypeAMF, kFrameSubtypeDefault, D::kAMFContextD3D11, 11},
      {kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased, D::kAMFContextD3D11, 11},
      {kFrameTypeAMF, kFrameSubtypeAMFD3D9Aliased, D::kAMFContextD3D9, 9},
      {kFrameTypeAMF, kFrameSubtypeAny, D::kDXVA, 0},
      {kFrameTypeCuda, kFrameSubtypeDefault, D::kCudaDeviceD3D11, 11},
      {kFrameTypeCuda, kFrameSubtypeCudaD3D11Aliased, D::kCudaDeviceD3D11, 11},
      {kFrameTypeCuda, kFrameSubtypeCudaHostMapAliased, D::kCudaDeviceD3D11, 11},
      {kFrameTypeCuda, kFrameSubtypeCudaD3D9Aliased, D::kCudaDeviceD3D9, 9},
      {kFrameTypeCuda, kFrameSubtypeAny, D::kDXVA, 0},  // not the CUDA part's
      {kFrameTypeDirect3D9, kFrameSubtypeDefault, D::kDXVA, 0},
      {kFrameTypeDirect3D11, kFrameSubtypeDefault, D::kDXVA, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.subtype);
    EXPECT_EQ(InteropDeviceRouteFor(c.type, c.subtype), c.route);
    // Takes the expected route, not the one just computed, so a wrong route fails only the check
    // above and the version lookup is judged by itself.
    EXPECT_EQ(InteropDeviceRouteDirect3DVersion(c.route), c.version);
  }
}

}  // namespace
