/*
 * Builds the parameter object for a hardware decoding manager, chosen by API number and checked
 * against the actual type of the device. The install function registers the maker as a callback
 * for the socket. A mismatch gives a null result, whereas a failed creation goes through
 * ThrowIfFailed, so callers have two kinds of failure to handle.
 */
#include "libhwcodec/h2_hardware_parameters_maker_win32.h"

#include "base/objects/signature_id.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/dxva/dxva_library.h"
#include "frames/frame_kinds.h"
#include "libhwcodec/h2_d3d11_manager_win32.h"
#include "libhwcodec/h2_dxva_manager_win32.h"
#include "codec/hardware_decoding_spec.h"

namespace {

// Surfaces the socket asks for beyond the decoder's own.
constexpr int32_t kExtraSurfaces = 20;
// On-the-fly output straight into the output picture.
constexpr int32_t kMode = 1;
constexpr int64_t kDependencyBypassTime = 5000000;

CCountedPtr<CDXVALibrary> DXVALibraryOf(const UAbstractHubPtr& hub) {
  // The loader set is reached through one particular device set type, so a null hub, another kind
  // of device set or an absent loader set each give a null library.
  auto* set = hub ? dynamic_cast<CAbstractSpawningDeviceSet*>(hub->GetDeviceSet().Get()) : nullptr;
  if (set == nullptr || !set->GetLibraryLoaderSet()) return CCountedPtr<CDXVALibrary>();
  return SignatureDynamicCast<CDXVALibrary>(
      set->GetLibraryLoaderSet()->FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoDecoder));
}

}  // namespace

H2HardwareDecodingPathPtr MakeH2HardwareManagerParameters(const UAbstractHubPtr& hub, int32_t api,
                                                          const CAbstractFrameDevicePtr& device) {
  if (api == kHardwareDecodingD3D11) {
    // The cast is only a type test; the parameters are given the original device pointer.
    if (!SignatureDynamicCast<CDirect3D11Device>(device)) return H2HardwareDecodingPathPtr();
    H2D3D11ManagerParametersPtr parameters;
    ThrowIfFailed(SafeNew(parameters, device, true, H2HardwarePixelRetrieverPtr(), CDependencyStorePtr(), kMode,
                          false, kDependencyBypassTime, H2HardwareRefTagHubPtr(), static_cast<const char*>(nullptr),
                          kExtraSurfaces));
    // The hub is optional: without one the parameters are still returned, but no staging converter
    // is set on them here.
    if (hub) parameters->SetStagingConverter(hub->GetConverter());
    return H2HardwareDecodingPathPtr(parameters.Get());
  }
  if (api == kHardwareDecodingDXVA) {
    if (!SignatureDynamicCast<CDirect3D9Device>(device)) return H2HardwareDecodingPathPtr();
    H2DXVAManagerParametersPtr parameters;
    ThrowIfFailed(SafeNew(parameters, DXVALibraryOf(hub), device, true, H2HardwarePixelRetrieverPtr(),
                          CDependencyStorePtr(), kMode, false, kDependencyBypassTime, H2HardwareRefTagHubPtr(),
                          static_cast<const char*>(nullptr), kExtraSurfaces));
    return H2HardwareDecodingPathPtr(parameters.Get());
  }
  return H2HardwareDecodingPathPtr();
}

void InstallH2HardwareDecoding() { SetHardwareParametersMaker(&MakeH2HardwareManagerParameters); }
