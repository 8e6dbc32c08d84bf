#include "frames/interop/interop_signatures.h"

#include "frames/cuda/cuda_adapter_id.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/amf/amf_frame.h"
#include "frames/interop/interop_adapter_ids.h"
#include "frames/interop/interop_amf_contexts.h"
#include "frames/interop/interop_cuda_devices.h"
#include "frames/interop/interop_library_loader_set.h"
#include "frames/interop/interop_spawning_device_set.h"
#include "frames/interop/interop_statics.h"
#include "frames/interop/interop_support_factory.h"

namespace {

template <class Identity, bool kAtStartUp>
constexpr CFrameSignature InteropCreatorRow() {
  return {kCreatorEntryName, &Identity::Text, &Identity::Get, kAtStartUp};
}
template <class T>
constexpr CFrameSignature InteropCastRow() {
  return {kDynamicCastEntryName, &TInteropCast<T>::Text, &TInteropCast<T>::Get, true};
}

constexpr bool kInteropStartUp = true;
constexpr bool kInteropFirstUse = false;

// Creators that serve other modules come first, then the ones the back-end's
// own code registers by using them, then the casts; the start-up step walks
// this table, so its order is the order of registration.
const CFrameSignature kInteropSignatures[] = {
    InteropCreatorRow<UInteropHubCreator, kInteropStartUp>(),
    InteropCreatorRow<UInteropStaticsCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropSpawningDeviceSetChildCopyCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropSpawningDeviceSetCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropSupportFactoryCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropSupportFactoryNoWindowCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropLibraryLoaderSetCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropCudaDirectXIntelAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropAliasedCudaFrameCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropCudaMappedResourceCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirect3D11CudaFrameDeviceCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirect3D9CudaFrameDeviceCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropCudaFrameDeviceCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirectXCudaAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirectXIntelAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirectXAMFContextCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirect3D11AMFContextCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirect3D9AMFContextCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirectXATIAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<CIntelAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<UInteropHubFromFactoryCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropSpawningDeviceSetOnFactoryCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropSpawningDeviceSetChildCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropCudaDirectXIntelAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirectXCudaAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirectXIntelAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirectXATIAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CCudaAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CDirectXAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropAliasedCudaFrameNodeCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirect3D11CudaFrameDeviceSpawnCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirect3D9CudaFrameDeviceSpawnCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirectXAMFContextSpawnCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirect3D11AMFContextSpawnCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirect3D9AMFContextSpawnCreator, kInteropFirstUse>(),
    InteropCreatorRow<CAMFFrameInteropAliasCreator, kInteropFirstUse>(),
    InteropCastRow<UInteropHub>(),
    InteropCastRow<UInteropStatics>(),
    InteropCastRow<CInteropSpawningDeviceSet>(),
    InteropCastRow<CInteropSupportFactory>(),
    InteropCastRow<CInteropLibraryLoaderSet>(),
    InteropCastRow<CInteropCudaDirectXIntelAdapterID>(),
    InteropCastRow<CInteropAliasedCudaFrame>(),
    InteropCastRow<CInteropCudaMappedResource>(),
    InteropCastRow<CInteropDirect3D11CudaFrameDevice>(),
    InteropCastRow<CInteropDirect3D9CudaFrameDevice>(),
    InteropCastRow<CInteropCudaFrameDevice>(),
    InteropCastRow<CInteropDirectXCudaAdapterID>(),
    InteropCastRow<CInteropDirectXIntelAdapterID>(),
    InteropCastRow<CInteropDirectXAMFContext>(),
    InteropCastRow<CInteropDirect3D11AMFContext>(),
    InteropCastRow<CInteropDirect3D9AMFContext>(),
    InteropCastRow<CInteropDirectXATIAdapterID>(),
    InteropCastRow<CIntelAdapterID>(),
};

}  // namespace

std::span<const CFrameSignature> GetInteropSignatures() { return kInteropSignatures; }

void RegisterInteropSignatureIDs() {
  // Each getter registers once and answers at once afterwards.
  for (const CFrameSignature& signature : kInteropSignatures) {
    if (signature.atStartUp) signature.get();
  }
}
