#include "frames/directx/directx_signatures.h"

#include "base/logging/relay_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_store.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/directx/direct2d1_context.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d11_query.h"
#include "frames/directx/direct3d11_shader_blob.h"
#include "frames/directx/direct3d11_shader_modules.h"
#include "frames/directx/direct3d11_video_decoder.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/directx/directx_library_loader_set.h"
#include "frames/directx/directx_spawning_device_set.h"
#include "frames/directx/directx_support_factory.h"
#include "frames/directx/directx_support_window.h"

namespace directx_creators {

UlqResult MakeHardwareDirect3D9Adapter(CDirect3D9Adapter** out,
                                       CCountedPtr<CDirectXAdapterID>& adapterID,
                                       CCountedPtr<CDirect3D9Library>& library) {
  return SafeNewRaw<CDirect3D9Adapter>(out, adapterID, library, D3DDEVTYPE_HAL);
}

UlqResult MakeDirect3D9DeviceWithoutLogger(CDirect3D9Device** out,
                                           CCountedPtr<CDirect3D9Adapter>& adapter,
                                           CCountedPtr<CDirectXSupportWindow>& window,
                                           int32_t width, int32_t height, int32_t backBuffers) {
  return SafeNewRaw<CDirect3D9Device>(out, adapter, window, width, height, backBuffers,
                                      CRelayLoggerPtr());
}

UlqResult MakeDirect3D11DeviceWithoutLogger(CDirect3D11Device** out,
                                            CCountedPtr<CDirect3D11Library>& library,
                                            CCountedPtr<CDirectXAdapterID>& adapterID,
                                            CCountedPtr<CDXGILibrary>& dxgi) {
  return SafeNewRaw<CDirect3D11Device>(out, library, CAbstractAdapterIDPtr(adapterID), dxgi,
                                       CRelayLoggerPtr());
}

UlqResult MakeDirect3D11FrameOpenedFromSource(CDirect3D11Frame** out,
                                              CCountedPtr<CDirect3D11Device>& device,
                                              CFrameAliasLock source) {
  return SafeNewRaw<CDirect3D11Frame>(out, device, source, GetUseNTHandleSharing());
}

}  // namespace directx_creators

namespace {

template <class Identity, bool kAtStartUp>
constexpr CDirectXSignature Creator() {
  return {kCreatorEntryName, &Identity::Text, &Identity::Get, kAtStartUp};
}
template <class T>
constexpr CDirectXSignature Cast() {
  return {kDynamicCastEntryName, &TDirectXCast<T>::Text, &TDirectXCast<T>::Get, true};
}

constexpr bool kStartUp = true;
constexpr bool kFirstUse = false;

// The creators grouped by class, the one of a class's own constructor first;
// then the casts, by key.
const CDirectXSignature kDirectXSignatures[] = {
    Creator<CDXGILibraryCreator, kStartUp>(),
    Creator<CDXGILibraryLoadingCreator, kFirstUse>(),
    Creator<CDXGILibraryOverModuleCreator, kStartUp>(),
    Creator<CDirect3D11LibraryCreator, kStartUp>(),
    Creator<CDirect3D11LibraryLoadingCreator, kFirstUse>(),
    Creator<CDirect3D11LibraryOverModuleCreator, kStartUp>(),
    Creator<CDirect3D9LibraryCreator, kStartUp>(),
    Creator<CDirect3D9LibraryLoadingCreator, kFirstUse>(),
    Creator<CDirect3D9LibraryOverModuleCreator, kStartUp>(),
    Creator<CDirectXAdapterIDCreator, kStartUp>(),
    Creator<CDirectXAdapterIDUnnamedCreator, kFirstUse>(),
    Creator<CDirect3D9AdapterCreator, kStartUp>(),
    Creator<CDirect3D9AdapterHardwareCreator, kFirstUse>(),
    Creator<CDirect3D9DeviceCreator, kStartUp>(),
    Creator<CDirect3D9DeviceOverDeviceCreator, kStartUp>(),
    Creator<CDirect3D9DeviceOverDeviceExCreator, kStartUp>(),
    Creator<CDirect3D9DeviceSpawnCreator, kFirstUse>(),
    Creator<CDirect3D11DeviceCreator, kStartUp>(),
    Creator<CDirect3D11DeviceOverDeviceCreator, kStartUp>(),
    Creator<CDirect3D11DeviceSpawnCreator, kFirstUse>(),
    Creator<CDirectXSupportWindowCreator, kStartUp>(),
    Creator<CDirectXSupportWindowDefaultCreator, kFirstUse>(),
    Creator<CDirectXLibraryLoaderSetCreator, kStartUp>(),
    Creator<CDirectXSpawningDeviceSetCreator, kStartUp>(),
    Creator<CDirectXSpawningDeviceSetChildCreator, kFirstUse>(),
    Creator<CDirect3D11FrameCreator, kStartUp>(),
    Creator<CDirect3D11FrameOverTextureCreator, kStartUp>(),
    Creator<CDirect3D11FrameForStoreCreator, kFirstUse>(),
    Creator<CDirect3D11FrameOnDevicePointerCreator, kFirstUse>(),
    Creator<CDirect3D11FrameDecoderSliceCreator, kFirstUse>(),
    Creator<CDirect3D11FrameSharedDecoderSliceCreator, kFirstUse>(),
    Creator<CDirect3D11FrameAliasCreator, kFirstUse>(),
    Creator<CDirect3D11FrameOpenedCreator, kFirstUse>(),
    Creator<CDirect2D1ContextCreator, kStartUp>(),
    Creator<CDirect2D1ContextOverContextCreator, kStartUp>(),
    Creator<CDirect2D1ContextSpawnCreator, kFirstUse>(),
    Creator<CDirect2D1FrameCreator, kStartUp>(),
    Creator<CDirect2D1FrameOverTraitsCreator, kStartUp>(),
    Creator<CDirect2D1FrameOverBitmapCreator, kStartUp>(),
    Creator<CDirect2D1FrameForStoreCreator, kFirstUse>(),
    Creator<CDirect2D1FrameOnContextPointerCreator, kFirstUse>(),
    Creator<CDirect3D9FrameCreator, kStartUp>(),
    Creator<CDirect3D9FrameOverSurfaceCreator, kStartUp>(),
    Creator<CDirect3D9FrameForStoreCreator, kFirstUse>(),
    Creator<CDirect3D9FrameOnDevicePointerCreator, kFirstUse>(),
    Creator<CDirect3D9FrameOpenedCreator, kFirstUse>(),
    Creator<CDirect3D11CommonTransformCreator, kFirstUse>(),
    Creator<CDirect3D11ComputeShaderCreator, kFirstUse>(),
    Creator<CDirect3D11RenderShadersCreator, kFirstUse>(),
    Creator<CDirect3D11QueryCreator, kFirstUse>(),
    Creator<CDirect3D9QueryCreator, kFirstUse>(),
    Cast<CDXGILibrary>(),
    Cast<CDirect2D1Context>(),
    Cast<CDirect2D1Frame>(),
    Cast<CDirect3D11CommonTransform>(),
    Cast<CDirect3D11ComputeShader>(),
    Cast<CDirect3D11Library>(),
    Cast<CDirect3D11Query>(),
    Cast<CDirect3D11RenderShaders>(),
    Cast<CDirect3D11ShaderBlob>(),
    Cast<CDirect3D11VideoDecoder>(),
    Cast<CDirect3D9Adapter>(),
    Cast<CDirect3D9Library>(),
    Cast<CDirect3D9Query>(),
    Cast<CDirectXLibraryLoaderSet>(),
    Cast<CDirectXSpawningDeviceSet>(),
    Cast<CDirectXSupportWindow>(),
    Cast<CDirect3D11Device>(),
    Cast<CDirect3D11Frame>(),
    Cast<CDirect3D9Device>(),
    Cast<CDirect3D9Frame>(),
    Cast<CDirectXAdapterID>(),
};

}  // namespace

std::span<const CDirectXSignature> GetDirectXSignatures() { return kDirectXSignatures; }

void InitDirectXSignatureRegistrations() {
  for (const CDirectXSignature& signature : kDirectXSignatures) {
    if (signature.atStartUp) signature.get();
  }
}
