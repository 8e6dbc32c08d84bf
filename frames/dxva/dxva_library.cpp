#include "frames/dxva/dxva_library.h"

#include "frames/dxva/common/dxva_surface_rules.h"

namespace {

constexpr const char* kDXVAFileName = "dxva2.dll";
constexpr char kCreateManagerName[] = "DXVA2CreateDirect3DDeviceManager9";

}  // namespace

CDXVALibrary::CDXVALibrary(const CRelayLoggerPtr& logger, _Dynamic)
    : CAbstractFrameLibrary(kDXVAFileName, true, false, logger) {
  Resolve();
}

CDXVALibrary::CDXVALibrary(MxLibraryHandle module, bool owned, const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kDXVAFileName, module, owned, logger) {
  Resolve();
}

void CDXVALibrary::Resolve() {
  mCreateDeviceManager = reinterpret_cast<CreateManagerFn>(FindFunction(kCreateManagerName, false));
}

bool CDXVALibrary::IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const {
  return type == kFrameTypeDirect3D9 && IsDXVASubtype(subtype);
}

HRESULT CDXVALibrary::CreateDirect3DDeviceManager9(UINT* resetToken,
                                                   IDirect3DDeviceManager9** manager) const {
  return mCreateDeviceManager(resetToken, manager);
}
